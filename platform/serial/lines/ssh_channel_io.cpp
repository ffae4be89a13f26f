#include "platform/serial/lines/ssh_channel_io.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace pc {

namespace {

// How long the far end is given to take a channel close and a disconnect when the call
// ends (only a far end that has stopped reading makes us wait).
constexpr int kCloseFlushMs = 200;

class LibsshChannelIo final : public SshChannelIo {
 public:
  LibsshChannelIo(ssh_session session, ssh_channel channel, int fd)
      : session_(session), channel_(channel), fd_(fd) {}
  ~LibsshChannelIo() override {
    if (event_ != nullptr) {
      if (wake_fd_ >= 0) ssh_event_remove_fd(event_, wake_fd_);
      ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
    }
    if (channel_ != nullptr) {  // never ended
      ssh_channel_free(channel_);
      fd_is_ours_ = ssh_get_fd(session_) == fd_;
      ssh_disconnect(session_);
    }
    ssh_free(session_);
    if (fd_is_ours_) close(fd_);
  }
  LibsshChannelIo(const LibsshChannelIo&) = delete;
  LibsshChannelIo& operator=(const LibsshChannelIo&) = delete;

  bool Begin(int wake_fd, std::function<void()> on_wake,
             std::function<void()> on_news) override {
    on_wake_ = std::move(on_wake);
    on_news_ = std::move(on_news);
    // The channel's callbacks only note that something came: returning 0 from the data
    // callback leaves the bytes buffered for Read, and takes no window.
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &LibsshChannelIo::OnData;
    callbacks_.channel_eof_function = &LibsshChannelIo::OnEnd;
    callbacks_.channel_close_function = &LibsshChannelIo::OnEnd;
    ssh_callbacks_init(&callbacks_);
    if (ssh_set_channel_callbacks(channel_, &callbacks_) != SSH_OK) return false;
    event_ = ssh_event_new();
    if (event_ == nullptr) return false;
    if (ssh_event_add_session(event_, session_) != SSH_OK) return false;
    if (ssh_event_add_fd(event_, wake_fd, POLLIN, &LibsshChannelIo::OnWake, this) != SSH_OK) {
      return false;
    }
    wake_fd_ = wake_fd;
    return true;
  }
  uint32_t SendWindow() override { return ssh_channel_window_size(channel_); }
  int Write(const char* data, uint32_t count) override {
    const int written = ssh_channel_write(channel_, data, count);
    return written == SSH_ERROR ? kError : written;
  }
  int Read(char* into, uint32_t count, bool is_stderr) override {
    const int n = ssh_channel_read_nonblocking(channel_, into, count, is_stderr ? 1 : 0);
    if (n == SSH_EOF) return kEof;
    return n < 0 ? kError : n;
  }
  bool FarEndDone() override {
    return ssh_channel_is_closed(channel_) != 0 || ssh_channel_is_eof(channel_) != 0;
  }
  bool Connected() override { return ssh_is_connected(session_) != 0; }
  void Wait() override { ssh_event_dopoll(event_, -1); }
  void End() override {
    // The channel's close and the disconnect leave through the event loop, which alone
    // finds the socket writable; a far end that does not read is given kCloseFlushMs.
    const bool connected = Connected();
    if (event_ != nullptr && connected) {
      if (wake_fd_ >= 0) ssh_event_remove_fd(event_, wake_fd_);
      wake_fd_ = -1;
      ssh_channel_close(channel_);
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
      while ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 &&
             std::chrono::steady_clock::now() < until && Connected()) {
        ssh_event_dopoll(event_, 20);
      }
    }
    ssh_channel_free(channel_);
    channel_ = nullptr;
    // libssh closes the socket itself when the connection fails, and gives it up (open)
    // at a disconnect: it is ours to close while libssh still holds it.
    fd_is_ours_ = ssh_get_fd(session_) == fd_;
    if (connected) ssh_disconnect(session_);
  }

 private:
  static int OnWake(socket_t /*fd*/, int /*revents*/, void* self) {
    auto* io = static_cast<LibsshChannelIo*>(self);
    if (io->on_wake_) io->on_wake_();
    return 0;
  }
  static int OnData(ssh_session, ssh_channel, void*, uint32_t, int, void* self) {
    auto* io = static_cast<LibsshChannelIo*>(self);
    if (io->on_news_) io->on_news_();
    return 0;
  }
  static void OnEnd(ssh_session, ssh_channel, void* self) {
    auto* io = static_cast<LibsshChannelIo*>(self);
    if (io->on_news_) io->on_news_();
  }

  ssh_session const session_;
  ssh_channel channel_;  // null once ended
  const int fd_;
  bool fd_is_ours_ = true;
  ssh_event event_ = nullptr;
  int wake_fd_ = -1;  // watched by event_
  ssh_channel_callbacks_struct callbacks_{};
  std::function<void()> on_wake_;
  std::function<void()> on_news_;
};

}  // namespace

std::unique_ptr<SshChannelIo> MakeLibsshChannelIo(ssh_session_struct* session,
                                                  ssh_channel_struct* channel, int fd) {
  return std::make_unique<LibsshChannelIo>(session, channel, fd);
}

}  // namespace pc
