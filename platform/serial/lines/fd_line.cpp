#include "platform/serial/lines/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

// The transmit ring is left uninitialised: its pages are touched only as far as bytes go.
FdLine::FdLine() : rx_ring_(std::make_unique<uint8_t[]>(kReceiveLimit)), tx_ring_(new uint8_t[kTransmitLimit]) {}

FdLine::~FdLine() { StopIo(); }

// Non-blocking mode keeps a read or write from stalling the thread while StopIo waits to join it.
bool FdLine::StartIo(int fd, std::chrono::milliseconds poll_interval, std::string& error) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    error = std::string("fcntl: ") + std::strerror(errno);
    return false;
  }
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  poll_interval_ = poll_interval;
  thread_ = std::thread([this] { IoThread(); });
  return true;
}

// The flag is set before the wake so the woken thread sees it, and the eventfd closes only after
// the join because the thread polls it. A repeated call finds nothing left to do.
void FdLine::StopIo() {
  stop_.store(true);
  if (thread_.joinable()) {
    Wake();
    thread_.join();
  }
  if (wake_fd_ >= 0) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
}

void FdLine::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void FdLine::SetListener(LineListener* listener) {
  // The callbacks run under this lock too, so once another thread's detach returns, no call to the
  // old listener is still running.
  std::lock_guard lock(listener_mutex_);
  listener_ = listener;
}

void FdLine::NotifyReceive() {
  std::lock_guard lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnReceiveReady();
}

void FdLine::NotifyModemStatusChanged() {
  std::lock_guard lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnModemStatusChanged();
}

void FdLine::ReceiveTaken(size_t n) {
  // The bytes are read before their room is given back. Either that store comes before
  // the I/O thread's second look at the room, or its pause mark is seen here: both are
  // sequentially consistent, so a pause at a full ring is never left without a wake. The
  // room goes back in blocks, and at once when the reader has taken all it saw: a paused
  // I/O thread waits at most for a block that the reader is about to take anyway.
  const size_t taken = rx_taken_.load(std::memory_order_relaxed) + n;
  rx_taken_.store(taken, std::memory_order_relaxed);
  if (taken - rx_read_.load(std::memory_order_relaxed) < kReturnBlock &&
      taken != rx_written_.load(std::memory_order_acquire)) {
    return;
  }
  rx_read_.store(taken);
  if (rx_paused_.load() && rx_paused_.exchange(false)) Wake();
}

size_t FdLine::ReceiveRoom() {
  // Only this thread adds to the ring: the room it sees can only grow meanwhile.
  const size_t written = rx_written_.load(std::memory_order_relaxed);
  size_t room = kReceiveLimit - (written - rx_read_.load(std::memory_order_acquire));
  if (room > 0) return room;
  rx_paused_.store(true);
  room = kReceiveLimit - (written - rx_read_.load());
  if (room > 0) rx_paused_.store(false);
  return room;
}

bool FdLine::Receive(RxByte& out) {
  const size_t waiting = ReceiveWaiting();
  if (waiting == 0) return false;
  out = RxByte{rx_ring_[rx_taken_.load(std::memory_order_relaxed) % kReceiveLimit], 0};
  ReceiveTaken(1);
  return true;
}

size_t FdLine::ReceiveSome(RxByte* out, size_t max) {
  const size_t waiting = ReceiveWaiting();
  const size_t count = std::min(max, waiting);
  if (count == 0) return 0;
  const size_t at = rx_taken_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) out[i] = RxByte{rx_ring_[(at + i) % kReceiveLimit], 0};
  ReceiveTaken(count);
  return count;
}

bool FdLine::ReceiveReady() { return ReceiveWaiting() > 0; }

bool FdLine::TransmitFits(size_t written, size_t count) {
  if (written + count - tx_read_seen_ < kTransmitHigh) return true;
  tx_read_seen_ = tx_read_.load(std::memory_order_acquire);
  const size_t queued = written - tx_read_seen_;
  if (queued + count > kTransmitLimit) return false;  // the cable drops what a sender pushes past this
  if (queued + count >= kTransmitHigh) {
    std::lock_guard lock(room_mutex_);
    if (written + count - tx_read_.load(std::memory_order_acquire) >= kTransmitHigh) {
      transmit_room_.store(false, std::memory_order_release);
    }
  }
  return true;
}

void FdLine::TransmitPublish(size_t written) {
  // The bytes are in the ring before the count that publishes them grows. Either this
  // store comes before the I/O thread's second look at what is pending, or its idle mark
  // is seen here: both sequentially consistent, so an idle I/O thread is always woken.
  tx_written_.store(written);
  if (tx_idle_.load() && tx_idle_.exchange(false)) Wake();
}

void FdLine::Transmit(uint8_t byte) {
  const size_t written = tx_written_.load(std::memory_order_relaxed);
  if (!TransmitFits(written, 1)) return;
  tx_ring_[written % kTransmitLimit] = byte;
  TransmitPublish(written + 1);
}

void FdLine::TransmitSome(const uint8_t* bytes, size_t count) {
  const size_t written = tx_written_.load(std::memory_order_relaxed);
  if (count == 0) return;
  if (!TransmitFits(written, count)) {
    for (size_t i = 0; i < count; ++i) Transmit(bytes[i]);  // what fits, byte by byte
    return;
  }
  const size_t at = written % kTransmitLimit;
  const size_t first = std::min(count, kTransmitLimit - at);
  std::memcpy(tx_ring_.get() + at, bytes, first);
  std::memcpy(tx_ring_.get(), bytes + first, count - first);
  TransmitPublish(written + count);
}

size_t FdLine::TransmitPending() {
  const size_t read = tx_read_.load(std::memory_order_relaxed);
  size_t pending = tx_written_.load(std::memory_order_acquire) - read;
  if (pending > 0) return pending;
  tx_idle_.store(true);
  pending = tx_written_.load() - read;
  if (pending > 0) tx_idle_.store(false);
  return pending;
}

void FdLine::TransmitWritten(size_t n) {
  // The bytes left the ring before their room is given back (release).
  const size_t read = tx_read_.load(std::memory_order_relaxed) + n;
  tx_read_.store(read, std::memory_order_release);
  if (transmit_room_.load(std::memory_order_acquire)) return;
  bool reopened = false;
  {
    std::lock_guard lock(room_mutex_);
    if (!transmit_room_.load(std::memory_order_relaxed) &&
        tx_written_.load(std::memory_order_acquire) - read < kTransmitLow) {
      transmit_room_.store(true, std::memory_order_release);
      reopened = true;
    }
  }
  if (reopened) NotifyModemStatusChanged();
}

size_t FdLine::Buffered() const { return ReceiveWaiting(); }

size_t FdLine::TransmitQueued() const {
  return tx_written_.load(std::memory_order_acquire) - tx_read_.load(std::memory_order_acquire);
}

void FdLine::SetFar(bool there) {
  // A far end never seen stays Unseen rather than Gone. Only moves into or out of Gone are
  // reported, so Unseen to There is silent.
  const Far now = there ? Far::There : far_.load() == Far::Unseen ? Far::Unseen : Far::Gone;
  const Far before = far_.exchange(now);
  if ((before == Far::Gone) != (now == Far::Gone)) NotifyModemStatusChanged();
}

void FdLine::WaitForWake(std::chrono::milliseconds limit) {
  // A sender must wake this sleep as it wakes the poll: marked idle (a byte sent during
  // the wait ends it, and is tried at once), unmarked again after.
  tx_idle_.store(true);
  pollfd wake{wake_fd_, POLLIN, 0};
  poll(&wake, 1, static_cast<int>(limit.count()));
  tx_idle_.store(false, std::memory_order_relaxed);
}

void FdLine::IoThread() {
  // A hung-up descriptor polls ready at once: between looks the thread waits this long
  // (or until there is something to send).
  constexpr std::chrono::milliseconds kHangUpRetry{10};
  while (!stop_.load()) {
    const size_t written = rx_written_.load(std::memory_order_relaxed);
    const size_t room_bytes = ReceiveRoom();
    const bool room = room_bytes > 0;
    const size_t pending = TransmitPending();
    pollfd fds[2] = {};
    fds[0].fd = fd_;
    fds[0].events = static_cast<short>((room ? POLLIN : 0) | (pending == 0 ? 0 : POLLOUT));
    fds[1].fd = wake_fd_;
    fds[1].events = POLLIN;
    const int ready = poll(fds, 2, static_cast<int>(poll_interval_.count()));
    OnPollTick();
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const bool hung_up = (fds[0].revents & POLLHUP) != 0;
    if (!hung_up) SetFar(true);
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    }
    tx_idle_.store(false, std::memory_order_relaxed);  // awake: the next loop looks anyway
    if (pending > 0 && (fds[0].revents & POLLOUT)) {
      // Straight from the ring, as far as its end: the rest goes with the next write.
      const size_t at = tx_read_.load(std::memory_order_relaxed) % kTransmitLimit;
      const ssize_t n = write(fd_, tx_ring_.get() + at, std::min(pending, kTransmitLimit - at));
      if (n > 0) TransmitWritten(static_cast<size_t>(n));
    }
    if (room && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      // Straight into the ring, as far as its end: the rest comes with the next read.
      const size_t at = written % kReceiveLimit;
      const size_t want = std::min(room_bytes, kReceiveLimit - at);
      const ssize_t n = read(fd_, rx_ring_.get() + at, want);
      if (n > 0) {
        rx_written_.store(written + static_cast<size_t>(n), std::memory_order_release);
        SetFar(true);  // bytes came: somebody was there, even if gone since
        NotifyReceive();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Nobody on the other side (a closed pty slave) and nothing left from them.
        if (hung_up) SetFar(false);
        WaitForWake(kHangUpRetry);
      }
    } else if (hung_up) {
      WaitForWake(kHangUpRetry);  // not reading now: a hang-up must not spin the thread
    }
  }
}

}  // namespace pc
