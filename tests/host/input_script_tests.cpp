// Input script parsing: every command, its operands, escapes, and errors with their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input_script.h"

namespace {

using host::ParseInputScript;
using host::ScriptEvent;
using host::ScriptOp;

// Sets only the operation and the line; every other field stays as ScriptEvent initialises it. The
// builders below fill in just the operands their command has, so an expected event also says that
// the remaining fields were left alone.
ScriptEvent Event(ScriptOp op, int line) {
  ScriptEvent e;
  e.op = op;
  e.line = line;
  return e;
}

TEST(InputScriptTest, GoodLines) {
  struct Case {
    const char* line;
    ScriptEvent want;
  };
  auto wait = [](int ms) { auto e = Event(ScriptOp::Wait, 1); e.ms = ms; return e; };
  auto type = [](std::string text) { auto e = Event(ScriptOp::Type, 1); e.text = text; return e; };
  // Keys without a character have ascii 0 and are told apart by scan alone: alt-x is {0, 45},
  // while ctrl-c has both, {3, 46}.
  auto key = [](uint8_t ascii, uint8_t scan) {
    auto e = Event(ScriptOp::Key, 1);
    e.key = {ascii, scan};
    return e;
  };
  auto point = [](ScriptOp op, int x, int y) { auto e = Event(op, 1); e.x = x; e.y = y; return e; };
  auto text_op = [](ScriptOp op, std::string text, int ms) {
    auto e = Event(op, 1);
    e.text = text;
    e.ms = ms;
    return e;
  };
  // Takes the text first, although the script line puts x and y before it.
  auto text_at = [](std::string text, int x, int y, int ms) {
    auto e = Event(ScriptOp::WaitTextAt, 1);
    e.text = text;
    e.x = x;
    e.y = y;
    e.ms = ms;
    return e;
  };
  // The compiler halves the backslashes first: "type atdt555\\r" reaches the parser with a
  // backslash and an r, which it must turn into one carriage return. Only the first space after
  // "type" separates, so a second one belongs to the text. A last number is the timeout only if
  // text is left before it: "Dialing directory 3000" waits 3000 ms, but "waittext 1200" looks for
  // the text 1200 with the default timeout.
  const Case cases[] = {
      {"wait 250", wait(250)},
      {"  wait\t0  ", wait(0)},
      {"WAIT 5", wait(5)},
      {"type atdt555\\r", type("atdt555\r")},
      {"type a\\\\b", type("a\\b")},
      {"type \\e[0m", type("\x1b[0m")},
      {"type \\x41\\x7e\\xFF", type("A~\xFF")},
      {"type \\t\\b\\n", type("\t\b\n")},
      {"type  two spaces", type(" two spaces")},
      {"type \"quoted text\"", type("quoted text")},
      {"type \"say \\\"hi\\\"\"", type("say \"hi\"")},
      {"type caf\xC3\xA9 \xE2\x96\x91", type("caf\x82 \xB0")},  // é and light shade in CP437
      {"key enter", key(13, 28)},
      {"key ESC", key(27, 1)},
      {"key alt-x", key(0, 45)},
      {"key alt-=", key(0, 131)},
      {"key f1", key(0, 59)},
      {"key pgdn", key(0, 81)},
      {"key ctrl-c", key(3, 46)},
      {"move 0 0", point(ScriptOp::Move, 0, 0)},
      {"click 639 479", point(ScriptOp::Click, 639, 479)},
      {"rclick 10 20", point(ScriptOp::RightClick, 10, 20)},
      {"snapshot out/screen one.png", text_op(ScriptOp::Snapshot, "out/screen one.png", 0)},
      {"waittext CONNECT", text_op(ScriptOp::WaitText, "CONNECT", host::kDefaultWaitTextMs)},
      {"waittext Dialing directory 3000", text_op(ScriptOp::WaitText, "Dialing directory", 3000)},
      {"waittext \"Port 1\"", text_op(ScriptOp::WaitText, "Port 1", host::kDefaultWaitTextMs)},
      {"waittext \"Port 1\" 200", text_op(ScriptOp::WaitText, "Port 1", 200)},
      {"waittext 1200", text_op(ScriptOp::WaitText, "1200", host::kDefaultWaitTextMs)},
      {"quit", Event(ScriptOp::Quit, 1)},
      {"waitat 455 250 FILE HAS BE SAVED", text_at("FILE HAS BE SAVED", 455, 250,
                                                    host::kDefaultWaitTextMs)},
      {"waitat 0 0 \"Port 1\" 300", text_at("Port 1", 0, 0, 300)},
      {"waitat 639 479 x", text_at("x", 639, 479, host::kDefaultWaitTextMs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    host::ParsedScript script = ParseInputScript(c.line);
    // ASSERT rather than EXPECT, because events[0] below may be read only once exactly one event
    // is known to exist.
    ASSERT_TRUE(script.ok()) << script.error;
    ASSERT_EQ(script.events.size(), 1u);
    EXPECT_EQ(script.events[0], c.want);
  }
}

TEST(InputScriptTest, BadLinesAreReportedWithTheirLineNumber) {
  struct Case {
    const char* script;
    int line;
    // A fragment looked for anywhere in the error, so the rest of the wording is free to change.
    const char* message_part;
  };
  const Case cases[] = {
      {"wait", 1, "wait"},
      {"wait -5", 1, "wait"},
      {"wait 10ms", 1, "wait"},
      {"# comment\n\nwait 1\nwait x", 4, "wait"},
      {"type", 1, "type"},
      {"type abc\\", 1, "lone"},
      {"type \\q", 1, "escape \\q"},
      {"type \\x4", 1, "\\x"},
      {"type \\xZZ", 1, "\\x"},
      {"type \xE2\x82", 1, "UTF-8"},
      {"type \xE2\x82\xAC", 1, "code page 437"},  // the euro sign
      {"key", 1, "key"},
      {"key enterr", 1, "unknown key name enterr"},
      // 2^32 + 5: a number that overflowed would come out as F5.
      {"key f4294967301", 1, "unknown key name f4294967301"},
      {"KEY F177777777777777w77777", 1, "unknown key name"},
      {"key alt-x y", 1, "key"},
      {"move 1", 1, "move"},
      {"click 640 0", 1, "click"},
      {"rclick 0 480", 1, "rclick"},
      {"move a b", 1, "move"},
      {"snapshot", 1, "snapshot"},
      {"waittext", 1, "waittext"},
      {"waittext \"\" 100", 1, "waittext"},
      {"quit now", 1, "quit"},
      {"waitat 10 20", 1, "waitat"},
      {"waitat 10 text", 1, "waitat"},
      {"waitat 640 0 text", 1, "waitat"},
      {"waitat 1 2 \"\" 100", 1, "waitat"},
      {"wait 1\r\nbeep 3\r\n", 2, "unknown command beep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    host::ParsedScript script = ParseInputScript(c.script);
    EXPECT_FALSE(script.ok());
    EXPECT_EQ(script.error_line, c.line);
    EXPECT_NE(script.error.find(c.message_part), std::string::npos) << script.error;
    // One bad line discards the whole script, even the valid "wait 1" before it.
    EXPECT_TRUE(script.events.empty());
  }
}

TEST(InputScriptTest, AWholeScriptKeepsOrderAndLineNumbers) {
  // Mixes CR LF and LF line ends. In "type name\\r\n" the parser sees an escape for a carriage
  // return and then a plain LF, so the return belongs to the typed text.
  const char* text =
      "# log in to the test board\r\n"
      "waittext Ready 2000\r\n"
      "\r\n"
      "   # indented comment\n"
      "type name\\r\n"
      "key alt-d\n"
      "click 12 34\n"
      "snapshot /tmp/x.png\n"
      "quit";  // no final newline
  host::ParsedScript script = ParseInputScript(text);
  ASSERT_TRUE(script.ok()) << script.error;
  std::vector<std::pair<ScriptOp, int>> got;
  for (const ScriptEvent& e : script.events) got.emplace_back(e.op, e.line);
  std::vector<std::pair<ScriptOp, int>> want = {
      {ScriptOp::WaitText, 2}, {ScriptOp::Type, 5},     {ScriptOp::Key, 6},
      {ScriptOp::Click, 7},    {ScriptOp::Snapshot, 8}, {ScriptOp::Quit, 9},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(script.events[1].text, "name\r");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(script.events[2].key, (pc::BiosKey{0, 32}));
}

// A failed parse leaves no events either, so ok() is what tells an empty script from a bad one.
TEST(InputScriptTest, EmptyScriptHasNoEvents) {
  for (const char* text : {"", "\n\n", "# only\n#comments\n"}) {
    host::ParsedScript script = ParseInputScript(text);
    EXPECT_TRUE(script.ok());
    EXPECT_TRUE(script.events.empty());
  }
}

}  // namespace
