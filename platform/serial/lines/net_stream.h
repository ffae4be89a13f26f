#pragma once
// One connected TCP socket with its two threads: a reader that fills a bounded receive
// buffer (when it is full the reader stops, the kernel window closes and the peer is
// held back by TCP itself) and a writer that drains a send queue, so that callers never
// wait on the network. A codec sits between the wire and the data (raw or telnet).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial/line.h"
#include "platform/serial/lines/call_stream.h"

namespace pc {

// Turns wire bytes into data bytes and back. Called with the stream's lock held, from
// the reader thread (Decode) and the writer's callers (Encode).
class NetCodec {
 public:
  virtual ~NetCodec() = default;
  // One received wire byte: data for the user appended to data, protocol answers to reply.
  virtual void Decode(uint8_t wire, std::string& data, std::string& reply) = 0;
  // One data byte to send: its wire form appended to wire.
  virtual void Encode(uint8_t byte, std::string& wire) = 0;
  // Sent once when the stream starts (e.g. telnet option offers).
  virtual std::string Greeting() { return {}; }
};

class RawCodec final : public NetCodec {
 public:
  void Decode(uint8_t wire, std::string& data, std::string&) override {
    data.push_back(static_cast<char>(wire));
  }
  void Encode(uint8_t byte, std::string& wire) override {
    wire.push_back(static_cast<char>(byte));
  }
};

class NetStream final : public CallStream {
 public:
  // The reader stops reading the socket while this many data bytes wait.
  static constexpr size_t kReceiveLimitBytes = 4096;
  // Bytes read from the socket at a time; the buffer never holds more than
  // kReceiveLimitBytes plus the decoded form of one read.
  static constexpr size_t kReadChunkBytes = 1024;
  // Queued bytes at which Write waits for the writer, and how long at most.
  static constexpr size_t kSendLimitBytes = 256 * 1024;
  static constexpr int kSendWaitMs = 2000;
  // Flow control towards the UART: with this many bytes waiting to be sent the line
  // drops CTS, and raises it again once fewer than kSendLowBytes wait, so a driver that
  // watches CTS holds back long before anything would be dropped.
  static constexpr size_t kSendHighBytes = 64 * 1024;
  static constexpr size_t kSendLowBytes = 16 * 1024;

  // Takes ownership of a connected socket; codec nullptr means raw.
  NetStream(int fd, std::unique_ptr<NetCodec> codec);
  ~NetStream() override;  // Shutdown, then joins the threads. Never call it from a callback.
  NetStream(const NetStream&) = delete;
  NetStream& operator=(const NetStream&) = delete;

  // Starts the threads. on_data runs (on the reader thread, no lock held) after bytes
  // were added; on_closed runs once when the peer closed or the socket failed.
  // on_room runs (on the writer thread, no lock held) when SendRoom turns true again.
  void Start(std::function<void()> on_data, std::function<void()> on_closed,
             std::function<void()> on_room = {}) override;
  // False from kSendHighBytes waiting until fewer than kSendLowBytes wait (true once the
  // connection is gone: nothing is held back then).
  bool SendRoom() const override;

  bool Pop(uint8_t& out) override;
  bool Ready() const override;
  size_t Buffered() const;
  // Moves every buffered data byte out (used when the carrier is lost).
  std::string TakeAll() override;

  // Encodes and queues data bytes. Waits at most kSendWaitMs for room, then drops them
  // (counted) so that a stalled peer cannot hang the emulated machine.
  void Write(std::string_view bytes) override;
  void Write(uint8_t byte) { Write(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }

  bool Connected() const;  // false once the peer closed or Shutdown ran
  size_t DroppedSendBytes() const;
  // Stops both directions at once without joining (safe from a callback).
  void Shutdown() override;

 private:
  void ReadLoop();
  void WriteLoop();
  void QueueLocked(std::string_view wire);

  const int fd_;
  std::unique_ptr<NetCodec> codec_;
  mutable std::mutex mu_;
  std::condition_variable room_cv_;    // receive buffer drained below the limit / stop
  std::condition_variable send_cv_;    // send queue has bytes / stop
  std::condition_variable sent_cv_;    // send queue shrank
  std::deque<uint8_t> rx_;
  std::string tx_;
  bool stopping_ = false;
  bool connected_ = true;
  size_t dropped_ = 0;
  size_t in_flight_ = 0;  // bytes the writer took and is sending
  bool room_ = true;
  std::function<void()> on_room_;
  std::function<void()> on_data_;
  std::function<void()> on_closed_;
  std::thread reader_;
  std::thread writer_;
};

// Holds the line's listener; callbacks run with its own lock held so that detaching
// waits for a callback in flight. Do not call SetListener while holding a lock that the
// listener's callbacks take.
class ListenerSlot {
 public:
  void Set(LineListener* listener) {
    std::lock_guard<std::mutex> lock(mu_);
    listener_ = listener;
  }
  void ReceiveReady() {
    std::lock_guard<std::mutex> lock(mu_);
    if (listener_ != nullptr) listener_->OnReceiveReady();
  }
  void ModemStatusChanged() {
    std::lock_guard<std::mutex> lock(mu_);
    if (listener_ != nullptr) listener_->OnModemStatusChanged();
  }

 private:
  std::mutex mu_;
  LineListener* listener_ = nullptr;
};

}  // namespace pc
