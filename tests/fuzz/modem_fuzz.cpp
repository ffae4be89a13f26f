// The virtual modem's command interpreter. The input is a stream of bytes from the
// computer with call events mixed in: 0xFF starts an event, the byte after it says which
// (0xFF itself is a data 0xFF). After every step the modem's state agrees with what it
// told its owner: dialing only from command mode, with a call that was up hung up first
// and a line of bounded length; data to the far end only while online; carrier with a
// connection; a deadline while dialing; no more text than a command line can ask for.
// The command parser is also run on the raw input.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial/lines/modem_core.h"
#include "support/fuzz_board.h"

namespace {

using pc::ModemActions;
using pc::ModemCore;
using pc::ModemResult;
using pc::ModemState;

// ATI repeated over a whole line is the most text one line asks for.
constexpr size_t kMaxTextPerStep = (ModemCore::kMaxLineLength + 2) * 64;

void CheckParse(std::string_view body) {
  const auto commands = pc::ParseAtCommands(body);
  if (!commands) return;
  for (size_t k = 0; k < commands->size(); ++k) {
    const pc::AtCommand& c = (*commands)[k];
    FUZZ_CHECK(!c.name.empty() && c.name.size() <= 2, "a command name '" + c.name + "'");
    for (char ch : c.name) {
      FUZZ_CHECK(ch == '&' || (std::isupper(static_cast<unsigned char>(ch)) != 0),
                 "a command name not in upper case");
    }
    FUZZ_CHECK(c.name != "D" || k + 1 == commands->size(), "a command after the dial string");
    FUZZ_CHECK(c.value >= 0 && c.assign >= 0, "a negative number");
    FUZZ_CHECK(c.dial.size() <= body.size(), "a dial string longer than the line");
  }
}

void CheckStep(const ModemCore& modem, ModemState before, const ModemActions& out,
               bool data_byte) {
  FUZZ_CHECK(out.to_dte.size() <= kMaxTextPerStep,
             "one step gave " + std::to_string(out.to_dte.size()) + " bytes of text");
  if (out.dial) {
    FUZZ_CHECK(before == ModemState::kCommand || before == ModemState::kOnlineCommand,
               "dialing while not in command mode");
    // ATH0D...: a call that was up is closed before the next one is dialed.
    FUZZ_CHECK(before == ModemState::kCommand || out.hang_up,
               "dialing with the old call still up");
    FUZZ_CHECK(modem.state() == ModemState::kDialing, "dial asked for, not dialing");
    FUZZ_CHECK(out.dial_string.size() <= ModemCore::kMaxLineLength, "a dial string too long");
  }
  if (!out.to_remote.empty()) {
    FUZZ_CHECK(data_byte && before == ModemState::kOnline, "data to the far end while offline");
    FUZZ_CHECK(out.to_remote.size() == 1, "one byte became several to the far end");
  }
  if (modem.HasConnection()) FUZZ_CHECK(modem.Dcd(), "a connection without carrier");
  if (modem.state() == ModemState::kDialing) {
    FUZZ_CHECK(modem.NextDeadline().has_value(), "dialing without a deadline");
  }
  for (int n = 0; n < ModemCore::kRegisterCount; ++n) {
    FUZZ_CHECK(modem.Register(n) >= 0 && modem.Register(n) <= 255, "a register out of range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckParse(std::string_view(reinterpret_cast<const char*>(data), size));

  ModemCore modem;
  uint64_t now = 0;
  ModemActions first;
  modem.SetDtr(true, now, first);
  for (size_t i = 0; i < size; ++i) {
    ModemActions out;
    const ModemState before = modem.state();
    bool data_byte = false;
    now += 1;
    if (data[i] != 0xFF || i + 1 == size) {
      modem.FromDte(data[i], now, out);
      data_byte = true;
    } else {
      const uint8_t event = data[++i];
      switch (event) {
        case 0: modem.CallResult(ModemResult::kConnect, now, out); break;
        case 1: modem.CallResult(ModemResult::kBusy, now, out); break;
        case 2: modem.CallResult(ModemResult::kNoAnswer, now, out); break;
        case 3: modem.CarrierLost(out); break;
        case 4: modem.IncomingCall(now, out); break;
        case 5: modem.CallerGone(); break;
        case 6: modem.SetDtr(false, now, out); break;
        case 7: modem.SetDtr(true, now, out); break;
        case 0xFF:
          modem.FromDte(0xFF, now, out);
          data_byte = true;
          break;
        default: {
          // Time passes: up to a minute, and the modem is woken at its deadline.
          now += static_cast<uint64_t>(event) * 250;
          if (auto deadline = modem.NextDeadline(); deadline && *deadline <= now) {
            modem.Tick(now, out);
          }
          break;
        }
      }
    }
    CheckStep(modem, before, out, data_byte);
  }
  return 0;
}
