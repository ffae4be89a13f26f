#pragma once
// Telnet (RFC 854) for a terminal that carries 8-bit file transfers: the codec is a
// pure state machine, the line is a NetLine whose stream runs through it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/lines/net_stream.h"
#include "platform/serial/lines/tcp.h"

namespace pc {

namespace telnet {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kGa = 249;
constexpr uint8_t kNop = 241;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptBinary = 0;         // RFC 856
constexpr uint8_t kOptEcho = 1;           // RFC 857
constexpr uint8_t kOptSuppressGoAhead = 3;  // RFC 858
constexpr uint8_t kOptTerminalType = 24;  // RFC 1091

constexpr uint8_t kTtypeIs = 0;
constexpr uint8_t kTtypeSend = 1;

constexpr char kTerminalType[] = "ANSI";

// Wire bytes of one subnegotiation body after which the codec gives up waiting for its
// IAC SE and takes what follows as data.
constexpr size_t kSubnegotiationGiveUp = 4096;
}  // namespace telnet

// The option states of RFC 1143 ("the Q method"), without the queue bit: an option is
// only ever asked for once, so a request is never answered twice and no loop starts.
enum class TelnetOptionState : uint8_t { kNo, kYes, kWantNo, kWantYes };

enum class TelnetRxState : uint8_t {
  kData,
  kCr,        // a CR arrived outside binary mode: NUL after it is dropped
  kIac,
  kWill,
  kWont,
  kDo,
  kDont,
  kSbOption,  // IAC SB: the option byte comes next
  kSbData,
  kSbIac,
};

class TelnetCodec final : public NetCodec {
 public:
  TelnetCodec() = default;

  // Offers BINARY and SUPPRESS-GO-AHEAD both ways.
  std::string Greeting() override;
  void Decode(uint8_t wire, std::string& data, std::string& reply) override;
  void Encode(uint8_t byte, std::string& wire) override;

  TelnetRxState rx_state() const { return rx_state_; }
  // Our side of an option (what we do) and the peer's side (what it does).
  TelnetOptionState Us(uint8_t option) const { return us_[option]; }
  TelnetOptionState Him(uint8_t option) const { return him_[option]; }
  bool BinaryReceive() const { return him_[telnet::kOptBinary] == TelnetOptionState::kYes; }
  bool BinarySend() const { return us_[telnet::kOptBinary] == TelnetOptionState::kYes; }
  bool RemoteEcho() const { return him_[telnet::kOptEcho] == TelnetOptionState::kYes; }

 private:
  static bool WeAccept(uint8_t option);    // options we agree to perform (DO x)
  static bool HeAccepts(uint8_t option);  // options we let the peer perform (WILL x)
  void DecodeData(uint8_t wire, std::string& data);
  void OnWill(uint8_t option, std::string& reply);
  void OnWont(uint8_t option, std::string& reply);
  void OnDo(uint8_t option, std::string& reply);
  void OnDont(uint8_t option, std::string& reply);
  void OnSubnegotiation(std::string& reply);

  TelnetRxState rx_state_ = TelnetRxState::kData;
  std::array<TelnetOptionState, 256> us_{};
  std::array<TelnetOptionState, 256> him_{};
  uint8_t sb_option_ = 0;
  std::string sb_data_;
  size_t sb_length_ = 0;  // wire bytes of the body so far
};

// "telnet:HOST:PORT": each connection starts with a fresh codec.
class TelnetLine final : public NetLine {
 public:
  TelnetLine(const std::string& host, uint16_t port);
};

}  // namespace pc
