// The parser of input scripts (--input). The input is the script. A script that parses
// gives events on lines that exist, in order, with their numbers in range; one that
// does not gives no events and the line of its first error. A text to wait for at a
// place is read back from a blank screen without reading outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/input_script.h"
#include "host/screen_text.h"
#include "support/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  for (char c : text) lines += c == '\n';
  const host::ParsedScript script = host::ParseInputScript(text);
  if (!script.ok()) {
    FUZZ_CHECK(script.events.empty(), "events kept from a script with an error");
    FUZZ_CHECK(script.error_line >= 1 && script.error_line <= lines,
               "an error on line " + std::to_string(script.error_line));
    return 0;
  }
  static std::vector<uint8_t> frame(640 * 480, 0);
  int previous = 0;
  for (const host::ScriptEvent& e : script.events) {
    FUZZ_CHECK(e.line > previous && e.line <= lines, "an event on line " + std::to_string(e.line));
    previous = e.line;
    switch (e.op) {
      case host::ScriptOp::Move:
      case host::ScriptOp::Click:
      case host::ScriptOp::RightClick:
        FUZZ_CHECK(e.x >= 0 && e.x < 640 && e.y >= 0 && e.y < 480, "a point off the screen");
        break;
      case host::ScriptOp::Wait:
        FUZZ_CHECK(e.ms >= 0 && e.ms <= 3600 * 1000, "a wait of " + std::to_string(e.ms));
        break;
      case host::ScriptOp::WaitText:
        FUZZ_CHECK(!e.text.empty() && e.ms >= 0, "an empty text to wait for");
        (void)host::FrameContainsText(frame.data(), e.text);
        break;
      case host::ScriptOp::WaitTextAt: {
        FUZZ_CHECK(!e.text.empty() && e.ms >= 0, "an empty text to wait for");
        FUZZ_CHECK(e.x >= 0 && e.x < 640 && e.y >= 0 && e.y < 480, "a place off the screen");
        const std::string seen =
            host::DecodeTextAt(frame.data(), e.x, e.y, static_cast<int>(e.text.size()));
        FUZZ_CHECK(seen.size() == e.text.size(), "read back a text of another length");
        break;
      }
      case host::ScriptOp::Snapshot:
        FUZZ_CHECK(!e.text.empty(), "a snapshot without a name");
        break;
      case host::ScriptOp::Type:
      case host::ScriptOp::Key:
      case host::ScriptOp::Quit:
        break;
    }
  }
  return 0;
}
