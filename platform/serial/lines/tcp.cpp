#include "platform/serial/lines/tcp.h"

#include <unistd.h>

#include "platform/serial/lines/net_socket.h"

namespace pc {

NetLine::NetLine(std::string host, uint16_t port, CodecMaker codec, std::string description)
    : host_(std::move(host)),
      port_(port),
      dials_(true),
      codec_maker_(std::move(codec)),
      description_(std::move(description)),
      worker_([this] { WorkerLoop(); }) {}

NetLine::NetLine(int fd, std::unique_ptr<NetCodec> codec, std::string description)
    : dials_(false), description_(std::move(description)) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stream_ = std::make_unique<NetStream>(fd, std::move(codec));
    StartStreamLocked(-1);
  }
  worker_ = std::thread([this] { WorkerLoop(); });
}

NetLine::~NetLine() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cancel_.store(true);
    if (stream_) stream_->Shutdown();
  }
  wake_.notify_all();
  worker_.join();
  stream_.reset();
  retired_.clear();
}

// fd < 0: stream_ already holds the stream to start.
void NetLine::StartStreamLocked(int fd) {
  if (fd >= 0) stream_ = std::make_unique<NetStream>(fd, codec_maker_ ? codec_maker_() : nullptr);
  ++connections_;
  stream_->Start([this] { listener_.ReceiveReady(); },
                 [this] {
                   listener_.ModemStatusChanged();
                   std::lock_guard<std::mutex> lock(mu_);
                   wake_.notify_all();  // the worker retires the stream
                 },
                 [this] { listener_.ModemStatusChanged(); });
}

void NetLine::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // A connection that ended: its last bytes stay readable, the stream goes.
    if (stream_ && !stream_->Connected()) {
      const std::string rest = stream_->TakeAll();
      leftover_.insert(leftover_.end(), rest.begin(), rest.end());
      dropped_ += stream_->DroppedSendBytes();
      retired_.push_back(std::move(stream_));
      next_try_ = Clock::now() + std::chrono::milliseconds(kRetryMs);
    }
    if (!retired_.empty() || notify_) {
      std::vector<std::unique_ptr<NetStream>> old = std::move(retired_);
      retired_.clear();
      const bool notify = notify_;
      notify_ = false;
      lock.unlock();
      old.clear();  // joins the stream's threads
      if (notify) listener_.ModemStatusChanged();
      lock.lock();
      continue;
    }
    const bool want = dials_ && dtr_ && !stream_;
    if (want && Clock::now() >= next_try_) {
      cancel_.store(false);
      lock.unlock();
      ConnectResult result = ConnectTcp(host_, port_, kConnectTimeoutMs, &cancel_);
      lock.lock();
      if (result.fd >= 0 && dtr_ && !stop_) {
        StartStreamLocked(result.fd);
        last_error_.clear();
        notify_ = true;
        continue;
      }
      if (result.fd >= 0) close(result.fd);  // DTR fell meanwhile
      if (result.error != ConnectError::kCancelled) {
        last_error_ = result.message;
        next_try_ = Clock::now() + std::chrono::milliseconds(kRetryMs);
      }
      continue;
    }
    if (want) {
      wake_.wait_until(lock, next_try_);
    } else {
      wake_.wait(lock);
    }
  }
}

void NetLine::SetListener(LineListener* listener) { listener_.Set(listener); }

bool NetLine::PopLocked(uint8_t& out) {
  if (!leftover_.empty()) {
    out = leftover_.front();
    leftover_.pop_front();
    return true;
  }
  return stream_ && stream_->Pop(out);
}

bool NetLine::Receive(RxByte& out) {
  std::lock_guard<std::mutex> lock(mu_);
  uint8_t byte = 0;
  if (!PopLocked(byte)) return false;
  out = RxByte{byte, 0};
  return true;
}

size_t NetLine::ReceiveSome(RxByte* out, size_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t count = 0;
  uint8_t byte = 0;
  while (count < max && PopLocked(byte)) out[count++] = RxByte{byte, 0};
  return count;
}

bool NetLine::ReceiveReady() {
  std::lock_guard<std::mutex> lock(mu_);
  return !leftover_.empty() || (stream_ && stream_->Ready());
}

void NetLine::Transmit(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stream_ && stream_->Connected()) {
    stream_->Write(byte);
  } else {
    ++dropped_;
  }
}

// Called with the UART's lock held: what it brings about is told by the worker.
void NetLine::SetModemControl(bool dtr, bool) {
  if (!dials_) return;  // a socket handed in has no control lines
  std::lock_guard<std::mutex> lock(mu_);
  if (dtr == dtr_) return;
  dtr_ = dtr;
  if (dtr) {
    next_try_ = Clock::now();  // a rising DTR calls at once
  } else {
    cancel_.store(true);  // a call in progress is given up
    if (stream_) {
      const bool was_up = stream_->Connected();
      stream_->Shutdown();  // the hang-up: the stream is retired by the worker
      notify_ = notify_ || was_up;
    }
  }
  wake_.notify_all();
}

uint8_t NetLine::ModemStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!stream_) return modem_in::kCts;
  // CTS falls while the send queue is long (NetStream::SendRoom).
  uint8_t bits = stream_->SendRoom() ? modem_in::kCts : 0;
  if (stream_->Connected()) bits |= modem_in::kDsr | modem_in::kDcd;
  return bits;
}

std::string NetLine::Describe() const { return description_; }

bool NetLine::Connected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stream_ && stream_->Connected();
}

size_t NetLine::BufferedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return leftover_.size() + (stream_ ? stream_->Buffered() : 0);
}

size_t NetLine::DroppedSendBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_ + (stream_ ? stream_->DroppedSendBytes() : 0);
}

int NetLine::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

std::string NetLine::LastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_error_;
}

TcpLine::TcpLine(const std::string& host, uint16_t port)
    : NetLine(host, port, nullptr, "tcp:" + host + ":" + std::to_string(port)) {}

}  // namespace pc
