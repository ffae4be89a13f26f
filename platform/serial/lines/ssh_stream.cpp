#include "platform/serial/lines/ssh_stream.h"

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

}  // namespace

SshStream::SshStream(ssh_session_struct* session, ssh_channel_struct* channel, int fd)
    : SshStream(MakeLibsshChannelIo(session, channel, fd)) {}

SshStream::SshStream(std::unique_ptr<SshChannelIo> io)
    : io_(std::move(io)), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SshStream::~SshStream() {
  Shutdown();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    notifier_stop_ = true;
  }
  notify_cv_.notify_all();
  if (notifier_.joinable()) notifier_.join();
  io_.reset();  // the channel and the connection, never started or ended by the thread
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

void SshStream::OnWake() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
  {
    std::lock_guard<std::mutex> lock(mu_);
    wake_signalled_ = false;
  }
  woken_ = true;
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
  // The thread found the buffer full and reads again once half of it is free.
  if (held_ && rx_.size() <= kReceiveLimitBytes / 2) {
    held_ = false;
    WakeLocked();
  }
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
  held_ = false;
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
    if (!room || !connected_) return;
  }
  tx_.append(bytes);
  if (room_ && tx_.size() + in_flight_ >= kSendHighBytes) room_ = false;
  WakeLocked();
}

bool SshStream::Send(std::string& out) {
  // As much as the far end's window takes.
  bool failed = false;
  size_t sent = 0;  // taken off the front once, after the writes
  while (sent < out.size()) {
    const uint32_t window = io_->SendWindow();
    if (window == 0) break;
    const uint32_t count = std::min(
        {static_cast<uint32_t>(std::min<size_t>(out.size() - sent, UINT32_MAX)), window, kWriteChunkBytes});
    const int written = io_->Write(out.data() + sent, count);
    if (written < 0) {
      failed = true;
      break;
    }
    if (written == 0) break;
    sent += static_cast<size_t>(written);
  }
  out.erase(0, sent);
  std::lock_guard<std::mutex> lock(mu_);
  in_flight_ = out.size();
  if (!room_ && tx_.size() + out.size() < kSendLowBytes) {
    room_ = true;
    NoteLocked(false, true, false);
  }
  return !failed;
}

SshStream::Received SshStream::Receive(std::vector<char>& buffer) {
  size_t taken = 0;
  for (;;) {
    size_t room = 0;
    {
      // The room as it is now, not as it was when the pass began: the computer may have
      // taken everything meanwhile, and then only a full buffer may stop the reading.
      std::lock_guard<std::mutex> lock(mu_);
      room = kReceiveLimitBytes - std::min(rx_.size(), kReceiveLimitBytes);
      held_ = room == 0;
    }
    if (room == 0) return Received::kHeld;
    // A buffer's worth at most, then the sending side has its turn.
    if (taken >= kReceiveLimitBytes) return Received::kMore;
    const uint32_t want = static_cast<uint32_t>(std::min(room, buffer.size()));
    int n = io_->Read(buffer.data(), want, false);
    if (n == 0) {
      n = io_->Read(buffer.data(), want, true);
      // The end of the error stream says nothing of the data stream's bytes, which this
      // very call may have taken in (the next pass reads them).
      if (n == SshChannelIo::kEof) n = 0;
    }
    if (n == SshChannelIo::kEof) return Received::kEnded;
    if (n < 0) return Received::kLost;
    if (n == 0) return Received::kDry;
    {
      std::lock_guard<std::mutex> lock(mu_);
      rx_.insert(rx_.end(), buffer.begin(), buffer.begin() + n);
      NoteLocked(true, false, false);
    }
    taken += static_cast<size_t>(n);
  }
}

void SshStream::Run() {
  // Only this thread calls io_ from here on; no lock of ours is held while it does, since
  // the callbacks run inside its calls and take mu_. It never calls out either (the
  // notifier does): the owner's Write may wait for it while holding the locks the owner's
  // callbacks take.
  bool lost = wake_fd_ < 0 ||
              !io_->Begin(wake_fd_, [this] { OnWake(); }, [this] { news_ = true; });
  std::string out;  // taken from tx_, not yet taken by the channel
  std::vector<char> buffer(kReadChunkBytes);
  while (!lost) {
    woken_ = false;
    news_ = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      if (out.empty()) {
        out.swap(tx_);
      } else {
        out.append(tx_);
      }
      tx_.clear();
      in_flight_ = out.size();
    }
    sent_cv_.notify_all();
    if (!Send(out)) break;
    const Received received = Receive(buffer);
    if (received == Received::kEnded || received == Received::kLost) break;
    if (received == Received::kMore) continue;
    // A window adjust taken in by the calls above.
    if (!out.empty() && io_->SendWindow() > 0) continue;
    // Nothing buffered and the far end has ended: it has said all it will.
    const bool ended = received == Received::kDry && io_->FarEndDone();
    const bool connected = io_->Connected();
    // Every call above may have read the wake descriptor or taken in the far end's bytes
    // (the session polls both in each of them), after the pass looked: the last look
    // comes after the last call.
    if (woken_ || news_) continue;
    if (ended) break;
    if (!connected) {
      // Gone, with bytes still in the channel: they are read once there is room.
      if (received != Received::kHeld) break;
      pollfd wake{wake_fd_, POLLIN, 0};
      if (poll(&wake, 1, -1) > 0) OnWake();
      continue;
    }
    io_->Wait();
  }
  io_->End();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A Shutdown of our own is not a loss of carrier.
    if (!stopping_) NoteLocked(false, false, true);
    connected_ = false;
  }
  sent_cv_.notify_all();
}

}  // namespace pc
