// The telnet codec. The input is what a hostile peer sends. The codec answers at most
// one command per command it received, and only when its view of the option turns on or
// off (or to refuse it); its replies are well-formed commands; each wire byte gives at
// most one data byte; and the data path works: bytes encoded by one codec come out of
// another unchanged, in text mode and once both sides agreed on binary mode.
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

// An answer to WILL/WONT/DO/DONT x comes only when our view of x turns on or off, or
// as the refusal of an option we do not take: never from a wanting state and never
// for a state that stays as it was, so a request is not answered twice and two sides
// cannot keep each other talking.
void CheckAnswerToCommand(uint8_t verb, uint8_t option, pc::TelnetOptionState was,
                          pc::TelnetOptionState now, const std::string& answer) {
  using S = pc::TelnetOptionState;
  if (answer.empty()) return;
  FUZZ_CHECK(answer.size() == 3 && static_cast<uint8_t>(answer[2]) == option,
             "an answer about another option");
  const uint8_t said = static_cast<uint8_t>(answer[1]);
  const bool positive = said == kWill || said == kDo;
  const bool changed = (was == S::kNo && now == S::kYes) || (was == S::kYes && now == S::kNo);
  const bool refusal = was == S::kNo && now == S::kNo && !positive;
  FUZZ_CHECK(changed || refusal, "an answer without a change of state");
  FUZZ_CHECK(positive == (now == S::kYes), "an answer that says the opposite of the state");
  const bool about_him = verb == kWill || verb == kWont;
  FUZZ_CHECK(about_him == (said == kDo || said == kDont), "an answer on the wrong side");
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
    const bool about_him = before == pc::TelnetRxState::kWill || before == pc::TelnetRxState::kWont;
    const pc::TelnetOptionState was = about_him ? codec.Him(data[i]) : codec.Us(data[i]);
    codec.Decode(data[i], out, answer);
    const pc::TelnetOptionState now = about_him ? codec.Him(data[i]) : codec.Us(data[i]);
    switch (before) {
      case pc::TelnetRxState::kWill: CheckAnswerToCommand(kWill, data[i], was, now, answer); break;
      case pc::TelnetRxState::kWont: CheckAnswerToCommand(kWont, data[i], was, now, answer); break;
      case pc::TelnetRxState::kDo: CheckAnswerToCommand(kDo, data[i], was, now, answer); break;
      case pc::TelnetRxState::kDont: CheckAnswerToCommand(kDont, data[i], was, now, answer); break;
      default: break;
    }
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
