#include "platform/serial/lines/ssh_stream.h"

#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace pc {

namespace {

// Bytes handed to the channel at a time: one SSH data packet of OpenSSH's usual size.
constexpr uint32_t kWriteChunkBytes = 32 * 1024;
// How long the stream lets the far end take a channel close and a disconnect when the
// call ends (only a far end that has stopped reading makes us wait).
constexpr int kCloseFlushMs = 200;

}  // namespace

SshStream::SshStream(ssh_session_struct* session, ssh_channel_struct* channel, int fd)
    : session_(session),
      channel_(channel),
      fd_(fd),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SshStream::~SshStream() {
  Shutdown();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    notifier_stop_ = true;
  }
  notify_cv_.notify_all();
  if (notifier_.joinable()) notifier_.join();
  if (channel_ != nullptr) {  // never started
    ssh_channel_free(channel_);
    fd_is_ours_ = ssh_get_fd(session_) == fd_;
    ssh_disconnect(session_);
  }
  ssh_free(session_);
  if (fd_is_ours_) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void SshStream::Start(std::function<void()> on_data, std::function<void()> on_closed,
                      std::function<void()> on_room) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    on_data_ = std::move(on_data);
    on_closed_ = std::move(on_closed);
    on_room_ = std::move(on_room);
  }
  notifier_ = std::thread([this] { Notifier(); });
  thread_ = std::thread([this] { Run(); });
}

void SshStream::NoteLocked(bool data, bool room, bool closed) {
  notify_data_ = notify_data_ || data;
  notify_room_ = notify_room_ || room;
  notify_closed_ = notify_closed_ || closed;
  notify_cv_.notify_one();
}

void SshStream::Notifier() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    notify_cv_.wait(lock, [this] {
      return notify_data_ || notify_room_ || notify_closed_ || notifier_stop_;
    });
    const bool data = notify_data_;
    const bool room = notify_room_;
    const bool closed = notify_closed_;
    notify_data_ = notify_room_ = notify_closed_ = false;
    if (!data && !room && !closed) break;  // stopping, with nothing left to tell
    lock.unlock();
    if (room && on_room_) on_room_();
    if (data && on_data_) on_data_();
    if (closed && on_closed_) on_closed_();
    lock.lock();
  }
}

void SshStream::WakeLocked() {
  if (wake_signalled_ || wake_fd_ < 0) return;
  wake_signalled_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
}

int SshStream::OnWake(int fd, int /*revents*/, void* self) {
  auto* stream = static_cast<SshStream*>(self);
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
  {
    std::lock_guard<std::mutex> lock(stream->mu_);
    stream->wake_signalled_ = false;
  }
  stream->woken_ = true;
  return 0;
}

void SshStream::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    connected_ = false;
    WakeLocked();
  }
  sent_cv_.notify_all();
}

bool SshStream::SendRoom() const {
  std::lock_guard<std::mutex> lock(mu_);
  return room_ || !connected_;
}

bool SshStream::Pop(uint8_t& out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (rx_.empty()) return false;
  out = rx_.front();
  rx_.pop_front();
  // The thread stopped reading at the limit: half of it is free again.
  if (rx_.size() == kReceiveLimitBytes / 2) WakeLocked();
  return true;
}

bool SshStream::Ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !rx_.empty();
}

std::string SshStream::TakeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string all(rx_.begin(), rx_.end());
  rx_.clear();
  WakeLocked();
  return all;
}

void SshStream::Write(std::string_view bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!connected_) return;
  if (tx_.size() >= kSendLimitBytes) {
    const bool room = sent_cv_.wait_for(lock, std::chrono::milliseconds(kSendWaitMs), [this] {
      return tx_.size() < kSendLimitBytes || !connected_;
    });
    if (!room || !connected_) {
      dropped_ += bytes.size();
      return;
    }
  }
  tx_.append(bytes);
  if (room_ && tx_.size() + in_flight_ >= kSendHighBytes) room_ = false;
  WakeLocked();
}

size_t SshStream::DroppedSendBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

void SshStream::Run() {
  // Only this thread calls libssh from here on; no lock of ours is held while it does,
  // since the wake callback runs inside libssh's polls and takes mu_. It never calls out
  // either (the notifier does): the owner's Write may wait for it while holding the locks
  // the owner's callbacks take.
  ssh_event event = ssh_event_new();
  bool lost = event == nullptr;
  if (!lost) {
    lost = ssh_event_add_session(event, session_) != SSH_OK ||
           ssh_event_add_fd(event, wake_fd_, POLLIN, &SshStream::OnWake, this) != SSH_OK;
  }
  std::string out;  // taken from tx_, not yet taken by the channel
  std::vector<char> buffer(kReadChunkBytes);
  while (!lost) {
    woken_ = false;
    size_t room = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      out.append(tx_);
      tx_.clear();
      in_flight_ = out.size();
      room = kReceiveLimitBytes - std::min(rx_.size(), kReceiveLimitBytes);
    }
    sent_cv_.notify_all();

    // As much as the far end's window takes.
    while (!out.empty()) {
      const uint32_t window = ssh_channel_window_size(channel_);
      if (window == 0) break;
      const uint32_t count = std::min({static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX)),
                                       window, kWriteChunkBytes});
      const int written = ssh_channel_write(channel_, out.data(), count);
      if (written == SSH_ERROR) {
        lost = true;
        break;
      }
      if (written <= 0) break;
      out.erase(0, static_cast<size_t>(written));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      in_flight_ = out.size();
      if (!room_ && tx_.size() + out.size() < kSendLowBytes) {
        room_ = true;
        NoteLocked(false, true, false);
      }
    }

    // As much as there is room for; the far end's window grows only as we read.
    bool ended = false;
    while (!lost && room > 0) {
      const uint32_t want = static_cast<uint32_t>(std::min(room, buffer.size()));
      int n = ssh_channel_read_nonblocking(channel_, buffer.data(), want, 0);
      if (n == 0) n = ssh_channel_read_nonblocking(channel_, buffer.data(), want, 1);
      if (n == SSH_EOF) {
        ended = true;
        break;
      }
      if (n < 0) {
        lost = true;
        break;
      }
      if (n == 0) {
        // Nothing buffered: a far end that closed has said all it will.
        ended = ssh_channel_is_closed(channel_) != 0 || ssh_channel_is_eof(channel_) != 0;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        rx_.insert(rx_.end(), buffer.begin(), buffer.begin() + n);
        NoteLocked(true, false, false);
      }
      room -= static_cast<size_t>(n);
    }
    if (ended) lost = true;
    if (lost) break;
    // What libssh read from the socket inside the calls above (data, a window adjust) is
    // no longer on the socket: look at it before sleeping on the socket.
    if (room > 0 && (ssh_channel_poll(channel_, 1) != 0 || ssh_channel_poll(channel_, 0) != 0)) {
      continue;
    }
    if (!out.empty() && ssh_channel_window_size(channel_) > 0) continue;
    // Every libssh call above may have run the wake callback (the session polls the
    // event's descriptors too), taking the wake-up along: the last look comes after them.
    if (woken_) continue;
    if (ssh_is_connected(session_) == 0) {
      // Gone, with bytes still in the channel: they are read once there is room.
      if (room > 0) {
        lost = true;
        break;
      }
      pollfd wake{wake_fd_, POLLIN, 0};
      if (poll(&wake, 1, -1) > 0) OnWake(wake_fd_, POLLIN, this);
      continue;
    }
    ssh_event_dopoll(event, -1);
  }
  // The channel's close and the disconnect leave through the event loop, which alone
  // finds the socket writable; a far end that does not read is given kCloseFlushMs.
  const bool connected = ssh_is_connected(session_) != 0;
  if (event != nullptr && connected) {
    ssh_event_remove_fd(event, wake_fd_);
    ssh_channel_close(channel_);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
    while ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 &&
           std::chrono::steady_clock::now() < until && ssh_is_connected(session_) != 0) {
      ssh_event_dopoll(event, 20);
    }
  }
  ssh_channel_free(channel_);
  channel_ = nullptr;
  // libssh closes the socket itself when the connection fails, and gives it up (open) at
  // a disconnect: it is ours to close while libssh still holds it.
  fd_is_ours_ = ssh_get_fd(session_) == fd_;
  if (connected) ssh_disconnect(session_);
  if (event != nullptr) {
    ssh_event_remove_session(event, session_);
    ssh_event_free(event);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A Shutdown of our own is not a loss of carrier.
    if (!stopping_) NoteLocked(false, false, true);
    connected_ = false;
  }
  sent_cv_.notify_all();
}

}  // namespace pc
