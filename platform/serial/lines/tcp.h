#pragma once
// A COM port wired to a TCP connection. NetLine moves bytes through a NetStream (raw or
// through a codec); TcpLine ("tcp:HOST:PORT") is the raw one.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/line.h"
#include "platform/serial/lines/net_stream.h"

namespace pc {

class NetLine : public SerialLine {
 public:
  static constexpr int kConnectTimeoutMs = 10000;

  // Takes a connected socket and starts moving bytes.
  NetLine(int fd, std::unique_ptr<NetCodec> codec, std::string description);
  ~NetLine() override;

  void SetListener(LineListener* listener) override;
  bool Receive(RxByte& out) override;
  bool ReceiveReady() override;
  void Transmit(uint8_t byte) override;
  void SetModemControl(bool dtr, bool rts) override;
  // DSR on; CTS on while the send queue has room; DCD on until the peer closes.
  uint8_t ModemStatus() override;
  std::string Describe() const override;

  bool Connected() const { return stream_->Connected(); }
  // Received bytes waiting for the UART (bounded by NetStream::kReceiveLimitBytes plus
  // one read).
  size_t BufferedBytes() const { return stream_->Buffered(); }
  size_t DroppedSendBytes() const { return stream_->DroppedSendBytes(); }

 private:
  ListenerSlot listener_;
  std::string description_;
  std::unique_ptr<NetStream> stream_;
};

class TcpLine final : public NetLine {
 public:
  // Resolves and connects (IPv4 or IPv6); nullptr with error on failure.
  static std::unique_ptr<TcpLine> Connect(const std::string& host, uint16_t port,
                                          std::string& error);
  TcpLine(int fd, std::string description);
};

}  // namespace pc
