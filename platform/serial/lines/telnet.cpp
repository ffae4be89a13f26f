#include "platform/serial/lines/telnet.h"

namespace pc {

using telnet::kIac;
using State = TelnetOptionState;

namespace {

constexpr size_t kSubnegotiationLimit = 256;  // longer bodies are cut, not buffered

void Command(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

bool TelnetCodec::WeAccept(uint8_t option) {
  return option == telnet::kOptBinary || option == telnet::kOptSuppressGoAhead ||
         option == telnet::kOptTerminalType;
}

bool TelnetCodec::HeAccepts(uint8_t option) {
  return option == telnet::kOptBinary || option == telnet::kOptSuppressGoAhead ||
         option == telnet::kOptEcho;
}

std::string TelnetCodec::Greeting() {
  std::string out;
  for (uint8_t option : {telnet::kOptBinary, telnet::kOptSuppressGoAhead}) {
    us_[option] = State::kWantYes;
    Command(out, telnet::kWill, option);
    him_[option] = State::kWantYes;
    Command(out, telnet::kDo, option);
  }
  return out;
}

void TelnetCodec::Encode(uint8_t byte, std::string& wire) {
  wire.push_back(static_cast<char>(byte));
  if (byte == kIac) {
    wire.push_back(static_cast<char>(kIac));  // RFC 854: data 255 is sent as IAC IAC
  } else if (byte == '\r' && !BinarySend()) {
    wire.push_back('\0');  // RFC 854: a bare CR in NVT mode is CR NUL
  }
}

void TelnetCodec::DecodeData(uint8_t wire, std::string& data) {
  if (wire == kIac) {
    rx_state_ = TelnetRxState::kIac;
  } else if (wire == '\r' && !BinaryReceive()) {
    data.push_back('\r');
    rx_state_ = TelnetRxState::kCr;
  } else {
    data.push_back(static_cast<char>(wire));
    rx_state_ = TelnetRxState::kData;
  }
}

void TelnetCodec::Decode(uint8_t wire, std::string& data, std::string& reply) {
  switch (rx_state_) {
    case TelnetRxState::kData:
      DecodeData(wire, data);
      return;
    case TelnetRxState::kCr:
      // CR NUL is a bare CR: the NUL is padding. CR LF stays as it is.
      if (wire == 0) {
        rx_state_ = TelnetRxState::kData;
      } else {
        DecodeData(wire, data);
      }
      return;
    case TelnetRxState::kIac:
      rx_state_ = TelnetRxState::kData;
      switch (wire) {
        case kIac:
          data.push_back(static_cast<char>(kIac));
          return;
        case telnet::kWill:
          rx_state_ = TelnetRxState::kWill;
          return;
        case telnet::kWont:
          rx_state_ = TelnetRxState::kWont;
          return;
        case telnet::kDo:
          rx_state_ = TelnetRxState::kDo;
          return;
        case telnet::kDont:
          rx_state_ = TelnetRxState::kDont;
          return;
        case telnet::kSb:
          rx_state_ = TelnetRxState::kSbOption;
          return;
        default:
          return;  // NOP, GA, DM, AYT, ... carry nothing for a terminal
      }
    case TelnetRxState::kWill:
      rx_state_ = TelnetRxState::kData;
      OnWill(wire, reply);
      return;
    case TelnetRxState::kWont:
      rx_state_ = TelnetRxState::kData;
      OnWont(wire, reply);
      return;
    case TelnetRxState::kDo:
      rx_state_ = TelnetRxState::kData;
      OnDo(wire, reply);
      return;
    case TelnetRxState::kDont:
      rx_state_ = TelnetRxState::kData;
      OnDont(wire, reply);
      return;
    case TelnetRxState::kSbOption:
      sb_option_ = wire;
      sb_data_.clear();
      sb_length_ = 0;
      rx_state_ = TelnetRxState::kSbData;
      return;
    case TelnetRxState::kSbData:
      // A body that never ends (no IAC SE: a service that is no telnet, line noise) would
      // swallow the rest of the call; past the bound the bytes are data again.
      if (++sb_length_ > telnet::kSubnegotiationGiveUp) {
        rx_state_ = TelnetRxState::kData;
        DecodeData(wire, data);
        return;
      }
      if (wire == kIac) {
        rx_state_ = TelnetRxState::kSbIac;
      } else if (sb_data_.size() < kSubnegotiationLimit) {
        sb_data_.push_back(static_cast<char>(wire));
      }
      return;
    case TelnetRxState::kSbIac:
      if (wire == telnet::kSe) {
        rx_state_ = TelnetRxState::kData;
        OnSubnegotiation(reply);
      } else {
        // IAC IAC inside a subnegotiation is a data 255; anything else is malformed and
        // taken as part of the body so that the parser resynchronises at IAC SE.
        if (sb_data_.size() < kSubnegotiationLimit) sb_data_.push_back(static_cast<char>(wire));
        rx_state_ = TelnetRxState::kSbData;
        ++sb_length_;
      }
      return;
  }
}

// RFC 1143 section 7: the receiving side of the Q method.
void TelnetCodec::OnWill(uint8_t option, std::string& reply) {
  State& s = him_[option];
  switch (s) {
    case State::kNo:
      if (HeAccepts(option)) {
        s = State::kYes;
        Command(reply, telnet::kDo, option);
      } else {
        Command(reply, telnet::kDont, option);
      }
      return;
    case State::kYes:
      return;  // already on: answering would start a loop
    case State::kWantNo:
      s = State::kNo;  // DONT answered by WILL is an error; the peer will see our DONT
      return;
    case State::kWantYes:
      s = State::kYes;
      return;
  }
}

void TelnetCodec::OnWont(uint8_t option, std::string& reply) {
  State& s = him_[option];
  switch (s) {
    case State::kNo:
      return;
    case State::kYes:
      s = State::kNo;
      Command(reply, telnet::kDont, option);
      return;
    case State::kWantNo:
    case State::kWantYes:
      s = State::kNo;
      return;
  }
}

void TelnetCodec::OnDo(uint8_t option, std::string& reply) {
  State& s = us_[option];
  switch (s) {
    case State::kNo:
      if (WeAccept(option)) {
        s = State::kYes;
        Command(reply, telnet::kWill, option);
      } else {
        Command(reply, telnet::kWont, option);
      }
      return;
    case State::kYes:
      return;
    case State::kWantNo:
      s = State::kNo;
      return;
    case State::kWantYes:
      s = State::kYes;
      return;
  }
}

void TelnetCodec::OnDont(uint8_t option, std::string& reply) {
  State& s = us_[option];
  switch (s) {
    case State::kNo:
      return;
    case State::kYes:
      s = State::kNo;
      Command(reply, telnet::kWont, option);
      return;
    case State::kWantNo:
    case State::kWantYes:
      s = State::kNo;
      return;
  }
}

// RFC 1091: IAC SB TERMINAL-TYPE SEND IAC SE is answered with IS "ANSI".
void TelnetCodec::OnSubnegotiation(std::string& reply) {
  if (sb_option_ != telnet::kOptTerminalType || us_[sb_option_] != State::kYes) return;
  if (sb_data_.size() != 1 || static_cast<uint8_t>(sb_data_[0]) != telnet::kTtypeSend) return;
  reply.push_back(static_cast<char>(kIac));
  reply.push_back(static_cast<char>(telnet::kSb));
  reply.push_back(static_cast<char>(telnet::kOptTerminalType));
  reply.push_back(static_cast<char>(telnet::kTtypeIs));
  reply.append(telnet::kTerminalType);
  reply.push_back(static_cast<char>(kIac));
  reply.push_back(static_cast<char>(telnet::kSe));
}

TelnetLine::TelnetLine(const std::string& host, uint16_t port)
    : NetLine(host, port, [] { return std::make_unique<TelnetCodec>(); },
              "telnet:" + host + ":" + std::to_string(port)) {}

}  // namespace pc
