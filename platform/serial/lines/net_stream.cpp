#include "platform/serial/lines/net_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pc {

NetStream::NetStream(int fd, std::unique_ptr<NetCodec> codec)
    : fd_(fd), codec_(codec ? std::move(codec) : std::make_unique<RawCodec>()) {}

NetStream::~NetStream() {
  Shutdown();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  close(fd_);
}

void NetStream::Start(std::function<void()> on_data, std::function<void()> on_closed,
                      std::function<void()> on_room) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    on_data_ = std::move(on_data);
    on_closed_ = std::move(on_closed);
    on_room_ = std::move(on_room);
    QueueLocked(codec_->Greeting());
  }
  writer_ = std::thread([this] { WriteLoop(); });
  reader_ = std::thread([this] { ReadLoop(); });
}

void NetStream::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    connected_ = false;
  }
  // Wakes a reader blocked in recv and a writer blocked in send.
  shutdown(fd_, SHUT_RDWR);
  room_cv_.notify_all();
  send_cv_.notify_all();
  sent_cv_.notify_all();
}

void NetStream::QueueLocked(std::string_view wire) {
  if (wire.empty() || !connected_) return;
  tx_.append(wire);
  send_cv_.notify_one();
}

void NetStream::Write(std::string_view bytes) {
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
  std::string wire;
  for (char c : bytes) codec_->Encode(static_cast<uint8_t>(c), wire);
  QueueLocked(wire);
  if (room_ && tx_.size() + in_flight_ >= kSendHighBytes) room_ = false;
}

bool NetStream::SendRoom() const {
  std::lock_guard<std::mutex> lock(mu_);
  return room_ || !connected_;
}

bool NetStream::Pop(uint8_t& out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (rx_.empty()) return false;
  out = rx_.front();
  rx_.pop_front();
  if (rx_.size() < kReceiveLimitBytes) room_cv_.notify_one();
  return true;
}

bool NetStream::Ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !rx_.empty();
}

size_t NetStream::Buffered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rx_.size();
}

std::string NetStream::TakeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string all(rx_.begin(), rx_.end());
  rx_.clear();
  room_cv_.notify_one();
  return all;
}

bool NetStream::Connected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connected_;
}

size_t NetStream::DroppedSendBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

void NetStream::ReadLoop() {
  uint8_t chunk[kReadChunkBytes];
  std::string data;
  std::string reply;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      room_cv_.wait(lock, [this] { return stopping_ || rx_.size() < kReceiveLimitBytes; });
      if (stopping_) break;
    }
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.clear();
    reply.clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (ssize_t i = 0; i < n; ++i) codec_->Decode(chunk[i], data, reply);
      rx_.insert(rx_.end(), data.begin(), data.end());
      QueueLocked(reply);
    }
    if (!data.empty() && on_data_) on_data_();
  }
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    report = !stopping_;  // a Shutdown of our own is not a loss of carrier
    connected_ = false;
  }
  send_cv_.notify_all();
  sent_cv_.notify_all();
  if (report && on_closed_) on_closed_();
}

void NetStream::WriteLoop() {
  std::string chunk;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      send_cv_.wait(lock, [this] { return stopping_ || !connected_ || !tx_.empty(); });
      if (stopping_ || !connected_) break;
      chunk.swap(tx_);
      tx_.clear();
      in_flight_ = chunk.size();
    }
    sent_cv_.notify_all();
    size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = send(fd_, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the reader sees the failure too and reports it
      done += static_cast<size_t>(n);
    }
    chunk.clear();
    bool reopened = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      in_flight_ = 0;
      if (!room_ && tx_.size() < kSendLowBytes) room_ = reopened = true;
    }
    if (reopened && on_room_) on_room_();
  }
}

}  // namespace pc
