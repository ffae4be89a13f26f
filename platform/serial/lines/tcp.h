#pragma once
// A COM port wired to a TCP connection. NetLine moves bytes through a NetStream (raw or
// through a codec); TcpLine ("tcp:HOST:PORT") is the raw one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/line.h"
#include "platform/serial/lines/net_stream.h"

namespace pc {

// The line behaves like a cable to a device that can come and go. A line with an
// address connects while the UART holds DTR on: at once when DTR rises, then every
// kRetryMs while nobody answers, and again kRetryMs after the peer hung up. DSR and DCD
// are on while a connection is up; DTR falling hangs up. Bytes sent with no connection
// are dropped (counted), as on a cable with nothing at its far end.
class NetLine : public SerialLine {
 public:
  static constexpr int kConnectTimeoutMs = 10000;
  static constexpr int kRetryMs = 1000;
  using CodecMaker = std::function<std::unique_ptr<NetCodec>()>;

  // Calls host:port while DTR is on; codec nullptr means raw. Nothing connects yet.
  NetLine(std::string host, uint16_t port, CodecMaker codec, std::string description);
  // An already connected socket, for as long as it lasts: there is nobody to call again
  // and no control line (DTR) to follow.
  NetLine(int fd, std::unique_ptr<NetCodec> codec, std::string description);
  ~NetLine() override;
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  void SetListener(LineListener* listener) override;
  bool Receive(RxByte& out) override;
  size_t ReceiveSome(RxByte* out, size_t max) override;
  bool ReceiveReady() override;
  void Transmit(uint8_t byte) override;
  void SetModemControl(bool dtr, bool rts) override;
  // DSR and DCD while connected; CTS on while the send queue has room.
  uint8_t ModemStatus() override;
  std::string Describe() const override;

  bool Connected() const;
  // Received bytes waiting for the UART (bounded by NetStream::kReceiveLimitBytes plus
  // one read), those of a connection that ended included.
  size_t BufferedBytes() const;
  size_t DroppedSendBytes() const;
  // Connections made so far, and why the last attempt failed (empty after a success).
  int Connections() const;
  std::string LastError() const;

 private:
  using Clock = std::chrono::steady_clock;

  void StartStreamLocked(int fd);
  void WorkerLoop();
  bool PopLocked(uint8_t& out);

  const std::string host_;
  const uint16_t port_ = 0;
  const bool dials_;
  const CodecMaker codec_maker_;
  const std::string description_;

  ListenerSlot listener_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::unique_ptr<NetStream> stream_;
  std::vector<std::unique_ptr<NetStream>> retired_;  // destroyed by the worker, unlocked
  std::deque<uint8_t> leftover_;  // what a connection that ended still had for the UART
  bool dtr_ = false;
  bool stop_ = false;
  bool notify_ = false;  // a status change the worker still has to tell
  Clock::time_point next_try_{};
  size_t dropped_ = 0;  // sent with no connection, or by connections that ended
  int connections_ = 0;
  std::string last_error_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

class TcpLine final : public NetLine {
 public:
  TcpLine(const std::string& host, uint16_t port);
};

}  // namespace pc
