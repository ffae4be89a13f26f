#pragma once
// The whole program in a TestSession, brought to its terminal screen: the shipped button
// file installed, the start-up screen passed and the modem's initialisation string seen
// by the far end. Helpers for the far end of a loopback or pty line and for the buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "platform/machine/machine_options.h"

namespace pc {
class LoopbackLine;
}

namespace program_session {

constexpr std::chrono::milliseconds kWait{10000};

// Headless, with COM1 and COM2 as given ("none", "loopback", "modem", "pty:PATH", ...).
pc::MachineOptions Options(const std::string& com1, const std::string& com2 = "none");

// Puts the shipped button file in place, starts VamrixMain and waits for its start-up
// screen (the cyan title panel).
::testing::AssertionResult StartToStartUpScreen(host::TestSession& session);
// Passes the start-up screen with Enter and waits for "Vamrix IS READY.". Nothing is
// read from the line: a far end sees the initialisation string itself.
::testing::AssertionResult StartToReady(host::TestSession& session);
// StartToReady; with a loopback line the initialisation string is also taken from the
// far end, so FarRead starts empty.
::testing::AssertionResult StartToTerminal(host::TestSession& session);

// On a pty line: reads what the program sent from the link until `want` has passed (the
// modem string), so that a peer started afterwards sees only the transfer.
bool DrainPty(const std::string& link, const std::string& want,
              std::chrono::milliseconds timeout = kWait);
// Collects what the program sent until `seen` holds `want`.
bool FarReceives(pc::LoopbackLine& far, std::string& seen, const std::string& want,
                 std::chrono::milliseconds timeout = kWait);

// A rectangle in screen pixels, its corners included.
struct Rect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int cx() const { return (x1 + x2) / 2; }
  int cy() const { return (y1 + y2) / 2; }
};
// Button n's rectangle in the shipped button file (the first four words of its record).
Rect ButtonRect(int n);
// Button n's caption in the shipped button file.
std::string ButtonCaption(int n);
// Clicks the middle of button n of the shipped button file.
void ClickButton(host::TestSession& session, int n);
// True when main button n is drawn pressed (its bottom bevel light grey, not dark grey).
bool ButtonPressed(host::TestSession& session, int n);
// Waits for main button n to be drawn pressed (or raised), then expects it.
void ExpectButtonPressed(host::TestSession& session, int n, bool pressed = true,
                         std::source_location where = std::source_location::current());

// A terminal row (1..50) without trailing blanks; the caret is looked through.
std::string Row(host::TestSession& session, int row);
// Waits until the row reads exactly `text`.
bool WaitForRow(host::TestSession& session, int row, const std::string& text,
                std::chrono::milliseconds timeout = kWait);
// A row and what it should read.
struct RowText {
  int row;
  std::string text;
};
// For each row in turn: waits for it to read its text, then expects it (the screen may
// still be drawing when the test looks).
void ExpectRows(host::TestSession& session, const std::vector<RowText>& rows,
                std::chrono::milliseconds timeout = kWait,
                std::source_location where = std::source_location::current());
// Alt-X and the exit code.
int Exit(host::TestSession& session);

}  // namespace program_session
