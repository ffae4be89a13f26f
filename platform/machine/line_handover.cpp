#include "platform/machine/line_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/serial/uart.h"

namespace pc {

// Moves bytes between the line and the child's pipes on its own thread. Writes to the
// child never block: what the child does not take yet waits in `to_child_`, and the
// line is read no further meanwhile, so its back pressure holds the far end.
class LineHandover::Pump : public LineListener {
 public:
  Pump(std::unique_ptr<SerialLine> line, int to_child_fd, int from_child_fd)
      : line_(std::move(line)), to_child_fd_(to_child_fd), from_child_fd_(from_child_fd) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    line_->SetListener(this);
    thread_ = std::thread([this] { Run(); });
  }

  ~Pump() override = default;

  // Stops the pump after passing on what the child wrote last; returns the line.
  std::unique_ptr<SerialLine> Finish() {
    stop_.store(true);
    Wake();
    thread_.join();
    line_->SetListener(nullptr);
    close(wake_fd_);
    return std::move(line_);
  }

  void OnReceiveReady() override { Wake(); }
  void OnModemStatusChanged() override {}

 private:
  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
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
        while (to_child_.size() < 4096 && line_->Receive(b)) to_child_.push_back(static_cast<char>(b.value));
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
        ssize_t n = read(wake_fd_, &count, sizeof count);
        (void)n;
      }
      FromChild();
      ToChild();
    }
    FromChild();
  }

  std::unique_ptr<SerialLine> line_;
  int to_child_fd_;
  int from_child_fd_;
  int wake_fd_ = -1;
  std::string to_child_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

LineHandover::LineHandover(std::array<Uart*, 8> uarts,
                           std::function<bool(const std::string&)> is_shell)
    : uarts_(uarts), is_shell_(std::move(is_shell)) {}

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
  pump_ = std::make_unique<Pump>(uart->DetachLine(), parent_to_child_, parent_from_child_);
  active_.store(true);
  return {child_in_read_, child_out_write_};
}

void LineHandover::AfterChild() {
  if (!pump_) return;
  // The child has ended: its ends of the pipes go first, so what it wrote last is read
  // to the end.
  close(child_in_read_);
  close(child_out_write_);
  uart_->AttachLine(pump_->Finish());
  pump_.reset();
  close(parent_to_child_);
  close(parent_from_child_);
  uart_ = nullptr;
  active_.store(false);
}

}  // namespace pc
