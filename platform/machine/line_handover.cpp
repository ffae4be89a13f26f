#include "platform/machine/line_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

#include "platform/serial/uart.h"

namespace pc {

namespace {

// What stays behind the UART's connector while a child program has the line: the
// line's modem inputs and outputs, and none of its received bytes. So the terminal sees
// no carrier drop and a modem no DTR pulse while the child runs.
class HeldLine : public SerialLine {
 public:
  explicit HeldLine(uint8_t modem_inputs) : modem_inputs_(modem_inputs) {}

  void Hold(SerialLine* line) { line_.store(line); }
  // Passes on a modem-status change of the held line to the UART.
  void ModemStatusChanged() {
    std::lock_guard lock(mutex_);
    if (listener_ != nullptr) listener_->OnModemStatusChanged();
  }

  void SetListener(LineListener* listener) override {
    std::lock_guard lock(mutex_);
    listener_ = listener;
  }
  bool Receive(RxByte& /*out*/) override { return false; }
  bool ReceiveReady() override { return false; }
  void Transmit(uint8_t byte) override {
    if (SerialLine* line = line_.load()) line->Transmit(byte);
  }
  void TransmitSome(const uint8_t* bytes, size_t count) override {
    if (SerialLine* line = line_.load()) line->TransmitSome(bytes, count);
  }
  void SetModemControl(bool dtr, bool rts) override {
    if (SerialLine* line = line_.load()) line->SetModemControl(dtr, rts);
  }
  uint8_t ModemStatus() override {
    SerialLine* line = line_.load();
    return line != nullptr ? line->ModemStatus() : modem_inputs_;
  }
  void SetLineSettings(const LineSettings& settings) override {
    if (SerialLine* line = line_.load()) line->SetLineSettings(settings);
  }
  void SetBreak(bool on) override {
    if (SerialLine* line = line_.load()) line->SetBreak(on);
  }
  std::string Describe() const override {
    SerialLine* line = line_.load();
    return line != nullptr ? line->Describe() + " (held)" : "held line";
  }

 private:
  const uint8_t modem_inputs_;  // until the line is held
  std::atomic<SerialLine*> line_{nullptr};
  std::mutex mutex_;
  LineListener* listener_ = nullptr;
};

// The line back from a child program with the bytes the child left unread in front of
// what the line still has: they came for whoever has the line next.
class ReplayLine : public SerialLine {
 public:
  ReplayLine(std::unique_ptr<SerialLine> line, std::string unread)
      : line_(std::move(line)), unread_(std::move(unread)) {}

  // The line without the wrapper once nothing is left to replay, else nullptr.
  std::unique_ptr<SerialLine> Unwrap() {
    if (next_ < unread_.size()) return nullptr;
    return std::move(line_);
  }
  void Prepend(std::string unread) {
    unread_ = std::move(unread) + unread_.substr(next_);
    next_ = 0;
  }

  void SetListener(LineListener* listener) override { line_->SetListener(listener); }
  bool Receive(RxByte& out) override {
    if (next_ < unread_.size()) {
      out = RxByte{static_cast<uint8_t>(unread_[next_++]), 0};
      return true;
    }
    return line_->Receive(out);
  }
  size_t ReceiveSome(RxByte* out, size_t max) override {
    size_t n = 0;
    while (n < max && next_ < unread_.size()) {
      out[n++] = RxByte{static_cast<uint8_t>(unread_[next_++]), 0};
    }
    return n < max ? n + line_->ReceiveSome(out + n, max - n) : n;
  }
  bool ReceiveReady() override { return next_ < unread_.size() || line_->ReceiveReady(); }
  void Transmit(uint8_t byte) override { line_->Transmit(byte); }
  void TransmitSome(const uint8_t* bytes, size_t count) override { line_->TransmitSome(bytes, count); }
  void SetModemControl(bool dtr, bool rts) override { line_->SetModemControl(dtr, rts); }
  uint8_t ModemStatus() override { return line_->ModemStatus(); }
  void SetLineSettings(const LineSettings& settings) override { line_->SetLineSettings(settings); }
  void SetBreak(bool on) override { line_->SetBreak(on); }
  std::string Describe() const override { return line_->Describe(); }

 private:
  std::unique_ptr<SerialLine> line_;
  std::string unread_;  // read by one consumer at a time, as the UART and the pump do
  size_t next_ = 0;
};

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// Moves bytes between the line and the child's pipes on its own thread. Writes to the
// child never block: what the child does not take yet waits in `to_child_`, and the
// line is read no further meanwhile, so its back pressure holds the far end.
class LineHandover::Pump : public LineListener {
 public:
  Pump(std::unique_ptr<SerialLine> line, HeldLine* held, int to_child_fd, int from_child_fd)
      : line_(std::move(line)), held_(held), to_child_fd_(to_child_fd),
        from_child_fd_(from_child_fd) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    line_->SetListener(this);
    thread_ = std::thread([this] { Run(); });
  }

  ~Pump() override = default;

  // Stops the pump after passing on what the child wrote last; returns the line and the
  // bytes taken from it that the child was not given.
  std::unique_ptr<SerialLine> Finish(std::string& not_given) {
    stop_.store(true);
    Wake();
    thread_.join();
    line_->SetListener(nullptr);
    close(wake_fd_);
    not_given = std::move(to_child_);
    return std::move(line_);
  }

  void OnReceiveReady() override { Wake(); }
  void OnModemStatusChanged() override { held_->ModemStatusChanged(); }

 private:
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }

  void FromChild() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(from_child_fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) line_->Transmit(static_cast<uint8_t>(buffer[i]));
    }
  }

  void ToChild() {
    for (;;) {
      if (to_child_.empty()) {
        RxByte b;
        while (to_child_.size() < 4096 && line_->Receive(b)) {
          to_child_.push_back(static_cast<char>(b.value));
        }
        if (to_child_.empty()) return;
      }
      ssize_t n = write(to_child_fd_, to_child_.data(), to_child_.size());
      if (n <= 0) return;  // the child is full (EAGAIN) or gone
      to_child_.erase(0, static_cast<size_t>(n));
    }
  }

  void Run() {
    while (!stop_.load()) {
      pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {from_child_fd_, POLLIN, 0},
                       {to_child_fd_, static_cast<short>(to_child_.empty() ? 0 : POLLOUT), 0}};
      poll(fds, 3, 50);
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
      }
      FromChild();
      ToChild();
    }
    FromChild();
  }

  std::unique_ptr<SerialLine> line_;
  HeldLine* held_;  // owned by the UART until the line comes back
  int to_child_fd_;
  int from_child_fd_;
  int wake_fd_ = -1;
  std::string to_child_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

LineHandover::LineHandover(std::array<Uart*, 8> uarts,
                           std::function<bool(const std::string&)> is_shell)
    : uarts_(uarts), is_shell_(std::move(is_shell)) {
  // A pipe whose reader is gone must give an error, not end the machine: the child may
  // end while bytes for it are on their way.
  std::signal(SIGPIPE, SIG_IGN);
}

LineHandover::~LineHandover() {
  if (pump_) AfterChild();
}

ExecIo LineHandover::BeforeChild(const std::string& host_program) {
  if (is_shell_ && is_shell_(host_program)) return {};
  // The port the program has open is the one whose interrupt output is gated on.
  Uart* uart = nullptr;
  for (Uart* u : uarts_) {
    if (u != nullptr && u->HasLine() && (u->Registers().mcr & Mcr::kOut2) != 0) {
      uart = u;
      break;
    }
  }
  if (uart == nullptr) return {};
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return {};
  }
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  child_in_read_ = in_pipe[0];
  child_out_write_ = out_pipe[1];
  parent_to_child_ = in_pipe[1];
  parent_from_child_ = out_pipe[0];
  uart_ = uart;
  auto held = std::make_unique<HeldLine>(uart->ModemInputs());
  HeldLine* held_raw = held.get();
  std::unique_ptr<SerialLine> line = uart->SwapLine(std::move(held));
  held_raw->Hold(line.get());
  pump_ = std::make_unique<Pump>(std::move(line), held_raw, parent_to_child_, parent_from_child_);
  active_.store(true);
  return {child_in_read_, child_out_write_};
}

void LineHandover::AfterChild() {
  if (!pump_) return;
  // The child has ended. Its output end closes first, so what it wrote last is read to
  // the end; then what reached its input but was never read is kept for the terminal.
  close(child_out_write_);
  std::string not_given;
  std::unique_ptr<SerialLine> line = pump_->Finish(not_given);
  pump_.reset();
  fcntl(child_in_read_, F_SETFL, O_NONBLOCK);
  std::string unread = ReadAll(child_in_read_) + not_given;
  close(child_in_read_);
  close(parent_to_child_);
  close(parent_from_child_);
  if (auto* replay = dynamic_cast<ReplayLine*>(line.get())) {
    if (!unread.empty()) {
      replay->Prepend(std::move(unread));
    } else if (auto bare = replay->Unwrap()) {
      line = std::move(bare);
    }
  } else if (!unread.empty()) {
    line = std::make_unique<ReplayLine>(std::move(line), std::move(unread));
  }
  uart_->SwapLine(std::move(line));  // the held line goes
  uart_ = nullptr;
  active_.store(false);
}

}  // namespace pc
