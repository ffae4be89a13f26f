#include "platform/serial/lines/loopback.h"

#include <algorithm>

namespace pc {

namespace {
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrParity = 0x04;
}  // namespace

LoopbackLine::LoopbackLine() = default;
LoopbackLine::~LoopbackLine() = default;

void LoopbackLine::SetListener(LineListener* listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = listener;
}

void LoopbackLine::NotifyReceive() {
  std::lock_guard lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnReceiveReady();
}

bool LoopbackLine::TakeQueued() {
  std::lock_guard lock(mutex_);
  if (to_uart_.empty()) return false;
  // Both vectors keep their capacity: no allocation once a transfer is under way.
  taken_.clear();
  taken_.swap(to_uart_);
  taken_next_ = 0;
  taken_left_.store(taken_.size(), std::memory_order_relaxed);
  return true;
}

bool LoopbackLine::Receive(RxByte& out) {
  if (taken_next_ == taken_.size() && !TakeQueued()) return false;
  out = taken_[taken_next_++];
  taken_left_.store(taken_.size() - taken_next_, std::memory_order_relaxed);
  return true;
}

size_t LoopbackLine::ReceiveSome(RxByte* out, size_t max) {
  size_t count = 0;
  while (count < max) {
    if (taken_next_ == taken_.size() && !TakeQueued()) break;
    const size_t n = std::min(max - count, taken_.size() - taken_next_);
    // A UART asks for the few bytes its FIFO has room for: a plain loop beats a copy call.
    const RxByte* from = taken_.data() + taken_next_;
    for (size_t i = 0; i < n; ++i) out[count + i] = from[i];
    taken_next_ += n;
    count += n;
  }
  taken_left_.store(taken_.size() - taken_next_, std::memory_order_relaxed);
  return count;
}

bool LoopbackLine::ReceiveReady() {
  if (taken_left_.load(std::memory_order_relaxed) > 0) return true;
  std::lock_guard lock(mutex_);
  return !to_uart_.empty();
}

void LoopbackLine::Transmit(uint8_t byte) {
  {
    std::lock_guard lock(mutex_);
    from_uart_.push_back(static_cast<char>(byte));
    if (sent_total_ < kSendTimesKept) send_times_.push_back(std::chrono::steady_clock::now());
    ++sent_total_;
  }
  sent_cv_.notify_all();
}

void LoopbackLine::SetModemControl(bool dtr, bool rts) {
  std::lock_guard lock(mutex_);
  dtr_ = dtr;
  rts_ = rts;
}

uint8_t LoopbackLine::ModemStatus() {
  std::lock_guard lock(mutex_);
  return modem_in_;
}

void LoopbackLine::SetLineSettings(const LineSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

void LoopbackLine::SetBreak(bool on) {
  std::lock_guard lock(mutex_);
  if (on && !break_) {
    ++breaks_sent_;
    sent_before_break_ = sent_total_;
  }
  break_ = on;
}

std::string LoopbackLine::Describe() const { return "loopback"; }

void LoopbackLine::FarWrite(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mutex_);
    const size_t first = to_uart_.size();
    to_uart_.resize(first + bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) to_uart_[first + i] = RxByte{static_cast<uint8_t>(bytes[i]), 0};
  }
  NotifyReceive();
}

void LoopbackLine::FarWriteWithErrors(uint8_t byte, uint8_t lsr_error_bits) {
  {
    std::lock_guard lock(mutex_);
    to_uart_.push_back(RxByte{byte, static_cast<uint8_t>(lsr_error_bits & (kLsrParity | kLsrFraming | kLsrBreak))});
  }
  NotifyReceive();
}

void LoopbackLine::FarBreak() {
  // A break is a zero character whose stop bit never comes: the receiver reports BI.
  FarWriteWithErrors(0, kLsrBreak);
}

void LoopbackLine::InjectOverrun() {
  std::lock_guard lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnOverrun();
}

void LoopbackLine::SetModemStatus(uint8_t modem_in_bits) {
  modem_in_bits &= modem_in::kCts | modem_in::kDsr | modem_in::kRi | modem_in::kDcd;
  {
    std::lock_guard lock(mutex_);
    if (modem_in_ == modem_in_bits) return;
    modem_in_ = modem_in_bits;
  }
  std::lock_guard lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnModemStatusChanged();
}

std::string LoopbackLine::FarRead() {
  std::lock_guard lock(mutex_);
  std::string out;
  out.swap(from_uart_);
  return out;
}

bool LoopbackLine::WaitSent(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return sent_cv_.wait_for(lock, timeout, [&] { return from_uart_.size() >= count; });
}

size_t LoopbackLine::SentTotal() const {
  std::lock_guard lock(mutex_);
  return sent_total_;
}

bool LoopbackLine::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool LoopbackLine::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool LoopbackLine::BreakOn() const {
  std::lock_guard lock(mutex_);
  return break_;
}

std::vector<std::chrono::steady_clock::time_point> LoopbackLine::SendTimes() const {
  std::lock_guard lock(mutex_);
  return send_times_;
}

size_t LoopbackLine::BreaksSent() const {
  std::lock_guard lock(mutex_);
  return breaks_sent_;
}

size_t LoopbackLine::SentBeforeLastBreak() const {
  std::lock_guard lock(mutex_);
  return sent_before_break_;
}

LineSettings LoopbackLine::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

size_t LoopbackLine::Pending() const {
  std::lock_guard lock(mutex_);
  return to_uart_.size() + taken_left_.load(std::memory_order_relaxed);
}

}  // namespace pc
