#include "platform/serial/lines/tcp.h"

#include "platform/serial/lines/net_socket.h"

namespace pc {

NetLine::NetLine(int fd, std::unique_ptr<NetCodec> codec, std::string description)
    : description_(std::move(description)),
      stream_(std::make_unique<NetStream>(fd, std::move(codec))) {
  stream_->Start([this] { listener_.ReceiveReady(); },
                 [this] { listener_.ModemStatusChanged(); },
                 [this] { listener_.ModemStatusChanged(); });
}

NetLine::~NetLine() { stream_.reset(); }

void NetLine::SetListener(LineListener* listener) { listener_.Set(listener); }

bool NetLine::Receive(RxByte& out) {
  uint8_t byte = 0;
  if (!stream_->Pop(byte)) return false;
  out = RxByte{byte, 0};
  return true;
}

bool NetLine::ReceiveReady() { return stream_->Ready(); }

void NetLine::Transmit(uint8_t byte) { stream_->Write(byte); }

// A socket has no control lines: DTR and RTS go nowhere.
void NetLine::SetModemControl(bool, bool) {}

uint8_t NetLine::ModemStatus() {
  // CTS falls while the send queue is long (NetStream::SendRoom).
  uint8_t bits = modem_in::kDsr;
  if (stream_->SendRoom()) bits |= modem_in::kCts;
  if (stream_->Connected()) bits |= modem_in::kDcd;
  return bits;
}

std::string NetLine::Describe() const { return description_; }

std::unique_ptr<TcpLine> TcpLine::Connect(const std::string& host, uint16_t port,
                                          std::string& error) {
  ConnectResult result = ConnectTcp(host, port, kConnectTimeoutMs);
  if (result.fd < 0) {
    error = "tcp:" + host + ":" + std::to_string(port) + ": " + result.message;
    return nullptr;
  }
  return std::make_unique<TcpLine>(result.fd, "tcp:" + host + ":" + std::to_string(port));
}

TcpLine::TcpLine(int fd, std::string description)
    : NetLine(fd, nullptr, std::move(description)) {}

}  // namespace pc
