#include "platform/serial/lines/loopback.h"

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

bool LoopbackLine::Receive(RxByte& out) {
  std::lock_guard lock(mutex_);
  if (to_uart_.empty()) return false;
  out = to_uart_.front();
  to_uart_.pop_front();
  return true;
}

bool LoopbackLine::ReceiveReady() {
  std::lock_guard lock(mutex_);
  return !to_uart_.empty();
}

void LoopbackLine::Transmit(uint8_t byte) {
  {
    std::lock_guard lock(mutex_);
    from_uart_.push_back(static_cast<char>(byte));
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
  break_ = on;
}

std::string LoopbackLine::Describe() const { return "loopback"; }

void LoopbackLine::FarWrite(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (char c : bytes) to_uart_.push_back(RxByte{static_cast<uint8_t>(c), 0});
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

LineSettings LoopbackLine::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

size_t LoopbackLine::Pending() const {
  std::lock_guard lock(mutex_);
  return to_uart_.size();
}

}  // namespace pc
