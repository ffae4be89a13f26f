// The telnet codec. The input is what a hostile peer sends. The codec must never answer
// more than one command per command it received (no negotiation loop), its replies must
// be well-formed commands, each wire byte gives at most one data byte, and the data path
// works: bytes encoded by one codec come out of another unchanged, in text mode and once
// both sides agreed on binary mode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial/lines/telnet.h"
#include "support/fuzz_board.h"

namespace {

using namespace pc::telnet;

// Replies are IAC WILL/WONT/DO/DONT option, or the terminal-type answer.
void CheckReply(const std::string& reply) {
  const std::string ttype = std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                                        static_cast<char>(kOptTerminalType),
                                        static_cast<char>(kTtypeIs)} +
                            kTerminalType +
                            std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
  size_t at = 0;
  while (at < reply.size()) {
    if (reply.compare(at, ttype.size(), ttype) == 0) {
      at += ttype.size();
      continue;
    }
    FUZZ_CHECK(at + 3 <= reply.size(), "a cut-off reply");
    FUZZ_CHECK(static_cast<uint8_t>(reply[at]) == kIac, "a reply without IAC");
    const uint8_t verb = static_cast<uint8_t>(reply[at + 1]);
    FUZZ_CHECK(verb == kWill || verb == kWont || verb == kDo || verb == kDont,
               "a reply verb " + std::to_string(verb));
    at += 3;
  }
}

// Data through an encoder and a decoder comes out as it went in.
void CheckRoundTrip(pc::TelnetCodec& sender, pc::TelnetCodec& receiver, const uint8_t* data,
                    size_t size) {
  std::string wire;
  for (size_t i = 0; i < size; ++i) sender.Encode(data[i], wire);
  std::string out;
  std::string reply;
  for (char c : wire) receiver.Decode(static_cast<uint8_t>(c), out, reply);
  FUZZ_CHECK(reply.empty(), "data bytes answered with a command");
  FUZZ_CHECK(out == std::string(reinterpret_cast<const char*>(data), size),
             "data changed on the way through");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pc::TelnetCodec codec;
  CheckReply(codec.Greeting());
  size_t commands = 0;  // option commands and subnegotiations received
  size_t answers = 0;
  for (size_t i = 0; i < size; ++i) {
    std::string out;
    std::string answer;
    const pc::TelnetRxState before = codec.rx_state();
    codec.Decode(data[i], out, answer);
    FUZZ_CHECK(out.size() <= 1, "one wire byte gave " + std::to_string(out.size()) + " bytes");
    if (before == pc::TelnetRxState::kWill || before == pc::TelnetRxState::kWont ||
        before == pc::TelnetRxState::kDo || before == pc::TelnetRxState::kDont ||
        (before == pc::TelnetRxState::kSbIac && data[i] == kSe)) {
      ++commands;
    } else {
      FUZZ_CHECK(answer.empty(), "an answer to a byte that ends no command");
    }
    if (!answer.empty()) ++answers;
    CheckReply(answer);
  }
  FUZZ_CHECK(answers <= commands, "more answers than commands");

  // The input as data, through a fresh pair in text mode and in binary mode.
  const size_t payload_size = size < 64 ? size : 64;
  pc::TelnetCodec text_sender;
  pc::TelnetCodec text_receiver;
  CheckRoundTrip(text_sender, text_receiver, data, payload_size);

  pc::TelnetCodec binary_sender;
  pc::TelnetCodec binary_receiver;
  std::string ignored;
  std::string sink;
  for (uint8_t b : {kIac, kDo, kOptBinary}) binary_sender.Decode(b, sink, ignored);
  for (uint8_t b : {kIac, kWill, kOptBinary}) binary_receiver.Decode(b, sink, ignored);
  FUZZ_CHECK(binary_sender.BinarySend() && binary_receiver.BinaryReceive(),
             "binary mode not agreed");
  CheckRoundTrip(binary_sender, binary_receiver, data, payload_size);
  return 0;
}
