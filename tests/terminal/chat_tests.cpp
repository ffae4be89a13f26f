// Chat mode through the whole program, as pixels and decoded cells: the remote half
// above, the local half below in light green, the separator, and the ways out.
#include <gtest/gtest.h>

#include <string>

#include "host/test_session.h"
#include "platform/graphics/graphics.h"
#include "platform/serial/lines/loopback.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "support/screen_text.h"
#include "ui/button_ids.h"

using host::TestSession;
using namespace program_session;
using screen_expect::ExpectPixels;
using screen_expect::ExpectScreenText;

namespace {

const std::string kSeparator = "CHAT MODE: Your on the botton half";

bool ChatShown(TestSession& s) { return s.DecodeText(50, 305, 34) == kSeparator; }

screen_text::Cell CellAt(TestSession& s, int column, int row) {
  return screen_text::DecodeTerminalCell(s.machine().graphics(), column, row);
}

void EnterChat(TestSession& s) {
  s.KeyName("alt-c");
  ASSERT_TRUE(s.WaitFor([&] { return ChatShown(s); }, kWait));
}

TEST(ChatMode, TwoHalvesTheSeparatorAndTyping) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  far->FarWrite("BEFORE CHAT\r\n");
  ASSERT_TRUE(s.WaitForScreenText("BEFORE CHAT", kWait));
  EnterChat(s);
  // The window is cleared; the separator is a yellow bar with the text in blue.
  ExpectScreenText(s, "BEFORE CHAT", false);
  ExpectButtonPressed(s, Button::MainChat);
  const host::Cell c = s.DecodeCell(50, 305);
  EXPECT_EQ(c.fg, 1);
  EXPECT_EQ(c.bg, 14);
  for (int y : {304, 313}) {
    ExpectPixels(s, {{0, y, 14}, {639, y, 14}});
  }
  ExpectPixels(s, {{0, 314, 0}});

  // Typed keys go out at once and show in light green from row 33.
  std::string seen;
  s.Type("hi\r");
  ASSERT_TRUE(FarReceives(*far, seen, "hi\r"));
  EXPECT_EQ(seen, "hi\r");
  ASSERT_TRUE(WaitForRow(s, 33, "hi"));
  EXPECT_EQ(CellAt(s, 1, 33).fg, 10);
  EXPECT_EQ(CellAt(s, 2, 33).ch, 'i');
  // Enter went to row 34, column 1; Backspace there does nothing, elsewhere it erases.
  s.KeyName("backspace");
  s.Type("xab");
  s.KeyName("backspace");
  ASSERT_TRUE(WaitForRow(s, 34, "xa"));
  s.Type("c");
  ASSERT_TRUE(FarReceives(*far, seen, "hi\r\bxab\bc"));
  ASSERT_TRUE(WaitForRow(s, 34, "xac"));

  // Remote text in the upper half: an 85-character line wraps, CR starts a new row.
  far->FarWrite(std::string(80, 'A') + "BCDEF\r");
  ASSERT_TRUE(WaitForRow(s, 2, "BCDEF"));
  ExpectRows(s, {{1, std::string(80, 'A')}});
  EXPECT_EQ(CellAt(s, 1, 1).fg, 15);
  // Rows 3..32 of text: the half scrolls by two rows past row 30, twice.
  std::string lines;
  for (int n = 3; n <= 32; ++n) lines += "R" + std::to_string(n) + "\r";
  far->FarWrite(lines);
  ASSERT_TRUE(WaitForRow(s, 28, "R32"));
  ExpectRows(s, {{1, "R5"}, {27, "R31"}, {29, ""}, {30, ""}});
  // Neither the separator nor the local half moved.
  EXPECT_TRUE(ChatShown(s));
  ExpectRows(s, {{33, "hi"}, {34, "xac"}});

  // The local half: 81 characters wrap, and past row 50 it scrolls by two rows.
  s.Type("\r" + std::string(80, 'w') + "W\r");
  ASSERT_TRUE(WaitForRow(s, 36, "W"));
  ExpectRows(s, {{35, std::string(80, 'w')}});
  std::string typed;
  for (int row = 37; row <= 50; ++row) typed += "L" + std::to_string(row) + "\r";
  s.Type(typed);
  ASSERT_TRUE(WaitForRow(s, 48, "L50"));
  ExpectRows(s, {{33, std::string(80, 'w')}});  // what was row 35
  ExpectRows(s, {{49, ""}});
  s.Type("NEXT");
  ASSERT_TRUE(WaitForRow(s, 49, "NEXT"));
  EXPECT_TRUE(ChatShown(s));
  ExpectRows(s, {{28, "R32"}});

  // Esc goes to the remote, then chat mode ends with a cleared window.
  seen.clear();
  s.Type("\x1b");
  ASSERT_TRUE(FarReceives(*far, seen, "NEXT\x1b"));
  ASSERT_TRUE(s.WaitFor([&] { return !ChatShown(s); }, kWait));
  ExpectPixels(s, {{0, 306, 0}});
  ExpectRows(s, {{1, ""}, {28, ""}, {33, ""}, {49, ""}});
  EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainChat); }, kWait));
  // The whole window is the terminal's again.
  far->FarWrite("AFTER CHAT\r\n");
  ASSERT_TRUE(WaitForRow(s, 1, "AFTER CHAT"));
  std::string many;
  for (int n = 2; n <= 40; ++n) many += "T" + std::to_string(n) + "\r\n";
  far->FarWrite(many);
  ASSERT_TRUE(WaitForRow(s, 40, "T40"));
  EXPECT_EQ(Exit(s), 0);
}

TEST(ChatMode, AltCAndButtonElevenEndItAndDoorwayModeSendsAltC) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  EnterChat(s);
  s.KeyName("alt-c");
  ASSERT_TRUE(s.WaitFor([&] { return !ChatShown(s); }, kWait));
  EnterChat(s);
  ClickButton(s, Button::MainChat);
  ASSERT_TRUE(s.WaitFor([&] { return !ChatShown(s); }, kWait));

  // In door-way mode Alt-C goes to the remote and chat goes on; Alt-= still toggles.
  EnterChat(s);
  s.KeyName("alt-=");
  ASSERT_TRUE(s.WaitFor([&] { return ButtonPressed(s, Button::MainDoorWay); }, kWait));
  s.KeyName("alt-c");
  s.KeyName("up");
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, std::string("\0\x2e\0\x48", 4)));
  EXPECT_EQ(seen, std::string("\0\x2e\0\x48", 4));
  EXPECT_TRUE(ChatShown(s));
  ClickButton(s, Button::MainDoorWay);
  ASSERT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainDoorWay); }, kWait));
  // Out of door-way mode the other extended keys are ignored, the arrows still sent.
  s.KeyName("f1");
  s.KeyName("down");
  ASSERT_TRUE(FarReceives(*far, seen, std::string("\0\x2e\0\x48\0\x50", 6)));
  EXPECT_EQ(seen, std::string("\0\x2e\0\x48\0\x50", 6));
  s.Type("\x1b");
  ASSERT_TRUE(s.WaitFor([&] { return !ChatShown(s); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

}  // namespace
