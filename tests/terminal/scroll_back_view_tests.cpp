// The scroll-back view through the whole program: what it shows of the ring after text
// scrolled away, the line and page steps by key and by button, the ring's wrap-around,
// and the way back to the live terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "platform/serial/lines/loopback.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_ids.h"

using host::TestSession;
using namespace program_session;
using screen_expect::ExpectPixels;
using screen_expect::ExpectScreenText;

namespace {

std::string Numbered(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "LINE %03d", n);
  return text;
}

// Lines "LINE 001" ... "LINE <count>", each ended by CR LF.
std::string NumberedLines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += Numbered(n) + "\r\n";
  return text;
}

bool ViewShown(TestSession& s) { return s.Pixel(5, 55) == 3; }

void OpenView(TestSession& s) {
  s.KeyName("alt-b");
  ASSERT_TRUE(s.WaitFor([&] { return ViewShown(s); }, kWait));
}

// Rows first..last read "LINE <from>", "LINE <from+1>", ...
bool RowsCount(TestSession& s, int first, int last, int from) {
  return s.WaitFor(
      [&] {
        for (int row = first; row <= last; ++row) {
          if (Row(s, row) != Numbered(from + row - first)) return false;
        }
        return true;
      },
      kWait);
}

TEST(ScrollBackView, ShowsTheRingByLinesAndPagesAndReturnsToTheLiveScreen) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  far->FarWrite(NumberedLines(200));
  ASSERT_TRUE(s.WaitForScreenText("LINE 200", kWait));
  OpenView(s);
  // Lines 50 down to 1: the newest line (after the last CR) is empty.
  EXPECT_TRUE(RowsCount(s, 1, 49, 152));
  ExpectRows(s, {{50, ""}});

  // Nothing newer than the newest page.
  s.KeyName("down");
  s.KeyName("pgdn");
  EXPECT_TRUE(RowsCount(s, 1, 49, 152));

  // Two lines back: the first step scrolls by two rows and fills the lower of them, the
  // second fills the top row.
  s.KeyName("up");
  EXPECT_TRUE(WaitForRow(s, 2, "LINE 151"));
  ExpectRows(s, {{1, ""}});
  s.KeyName("up");
  EXPECT_TRUE(RowsCount(s, 1, 50, 150));
  // And forward again by buttons 196 (line) twice.
  ClickButton(s, Button::ScrollLineDown);
  EXPECT_TRUE(WaitForRow(s, 49, "LINE 200"));
  ClickButton(s, Button::ScrollLineDown);
  EXPECT_TRUE(RowsCount(s, 1, 49, 152));

  // Pages: back by 50 lines, forward by 49.
  s.KeyName("pgup");
  EXPECT_TRUE(RowsCount(s, 1, 50, 102));
  ClickButton(s, Button::ScrollPageUp);
  EXPECT_TRUE(RowsCount(s, 1, 50, 52));
  ClickButton(s, Button::ScrollPageDown);
  EXPECT_TRUE(RowsCount(s, 1, 50, 101));
  ClickButton(s, Button::ScrollLineUp);
  EXPECT_TRUE(WaitForRow(s, 2, "LINE 100"));

  // Bytes received while the view is open wait in the port.
  far->FarWrite("MEANWHILE\r\n");
  s.KeyName("pgdn");
  s.KeyName("pgdn");
  EXPECT_TRUE(RowsCount(s, 1, 49, 152));
  ExpectScreenText(s, "MEANWHILE", false);

  // Esc: the live screen is back, the cyan band gone, and the waiting bytes shown. The
  // cursor was on row 50, so rows 30..50 come back as rows 1..21.
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !ViewShown(s); }, kWait));
  EXPECT_TRUE(WaitForRow(s, 21, "MEANWHILE"));
  EXPECT_TRUE(RowsCount(s, 1, 20, 181));
  ExpectPixels(s, {{105, 22, 0}, {105, 45, 0}, {105, 50, 0}, {105, 59, 0}});
  EXPECT_TRUE(s.WaitForText(214 + 13, 31, "SCROLLBACK", kWait));
  EXPECT_EQ(Exit(s), 0);
}

// A recorded TAB moves to column 8 * (column div 8) + 9: from columns 1 to 7 to 9, from
// 8 to 15 to 17.
TEST(ScrollBackView, ATabGoesToTheNextStopOfEight) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  far->FarWrite("\tA\r\nxyz\tB\r\nxyzabcd\tC\r\nxyzabcde\tD\r\nxy\t\tE\r\nLAST\r\n");
  ASSERT_TRUE(s.WaitForScreenText("LAST", kWait));
  OpenView(s);
  ASSERT_TRUE(WaitForRow(s, 49, "LAST"));
  const std::string blanks(24, ' ');
  EXPECT_EQ(Row(s, 44), blanks.substr(0, 8) + "A");
  EXPECT_EQ(Row(s, 45), "xyz" + blanks.substr(0, 5) + "B");
  EXPECT_EQ(Row(s, 46), "xyzabcd" + blanks.substr(0, 9) + "C");  // from column 8
  EXPECT_EQ(Row(s, 47), "xyzabcde" + blanks.substr(0, 8) + "D");
  EXPECT_EQ(Row(s, 48), "xy" + blanks.substr(0, 14) + "E");
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !ViewShown(s); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

TEST(ScrollBackView, LinesAreCutByCarriageReturnsAndByWidth) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  // On the live screen the bare CR overwrites; in the ring it ends a line. LF is never
  // kept, and 81 characters make a line of 80 and one of 1.
  far->FarWrite("ABC\rDE\r\n" + std::string(80, 'x') + "Y\r\n\x1b[31mRED\x1b[0m\r\nEND\r\n");
  ASSERT_TRUE(s.WaitForScreenText("END", kWait));
  EXPECT_EQ(Row(s, 3).substr(0, 2), "DE");
  OpenView(s);
  EXPECT_TRUE(WaitForRow(s, 49, "END"));
  ExpectRows(s, {{48, "RED"},
                 {47, "Y"},
                 {46, std::string(80, 'x')},
                 {45, "DE"},
                 {44, "ABC"},
                 {43, "Vamrix IS READY."},
                 {42, "Vamrix Vershion 1.00 was released FEB-27-1994."}});
  // Above that, the CRs the ring started with: empty lines.
  ExpectRows(s, {{41, ""}});
  // Button 1 leaves the view.
  ClickButton(s, Button::MainExit);
  ASSERT_TRUE(s.WaitFor([&] { return !ViewShown(s); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

TEST(ScrollBackView, AfterMoreTextThanTheRingHoldsTheOldestPageStartsInALine) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  // 500 lines of 9 recorded bytes: the ring keeps LINE 054 .. LINE 500 whole and the
  // last two bytes of LINE 053, "3" and its CR.
  s.machine().Loopback(0)->FarWrite(NumberedLines(500));
  ASSERT_TRUE(s.WaitForScreenText("LINE 500", kWait));
  OpenView(s);
  EXPECT_TRUE(RowsCount(s, 1, 49, 452));
  // Pages back to the oldest: 100, 150, ... 400, then the last line the ring has (449).
  for (int page = 0; page < 8; ++page) s.KeyName("pgup");
  EXPECT_TRUE(WaitForRow(s, 1, "3"));
  EXPECT_TRUE(RowsCount(s, 2, 50, 54));
  // Further back there is nothing: the same page again, and no line back either.
  s.KeyName("pgup");
  s.KeyName("up");
  EXPECT_TRUE(RowsCount(s, 2, 50, 54));
  ExpectRows(s, {{1, "3"}});
  // Forward to the newest again.
  for (int page = 0; page < 9; ++page) s.KeyName("pgdn");
  EXPECT_TRUE(RowsCount(s, 1, 49, 452));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !ViewShown(s); }, kWait));
  EXPECT_TRUE(RowsCount(s, 1, 20, 481));
  EXPECT_EQ(Exit(s), 0);
}

}  // namespace
