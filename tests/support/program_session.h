#pragma once
// The whole program in a TestSession, brought to its terminal screen: the shipped button
// file installed, the start-up screen passed and the modem's initialisation string seen
// by the far end. Helpers for the far end of a loopback line and for the buttons.
#include <chrono>
#include <string>

#include "host/test_session.h"
#include "platform/machine/machine_options.h"

namespace pc {
class LoopbackLine;
}

namespace program_session {

constexpr std::chrono::milliseconds kWait{10000};

// Headless, with COM1 as given ("loopback", "modem", ...).
pc::MachineOptions Options(const std::string& com1);
// Starts VamrixMain, passes the start-up screen with Enter and waits for
// "Vamrix IS READY.". With a loopback line the initialisation string is also taken from
// the far end, so FarRead starts empty.
bool StartToTerminal(host::TestSession& session);
// On a pty line: reads what the program sent from the link until `want` has passed (the
// modem string), so that a peer started afterwards sees only the transfer.
bool DrainPty(const std::string& link, const std::string& want,
              std::chrono::milliseconds timeout = kWait);
// Collects what the program sent until `seen` holds `want`.
bool FarReceives(pc::LoopbackLine& far, std::string& seen, const std::string& want,
                 std::chrono::milliseconds timeout = kWait);
// Clicks the middle of button n of the shipped button file.
void ClickButton(host::TestSession& session, int n);
// A terminal row (1..50) without trailing blanks; the caret is looked through.
std::string Row(host::TestSession& session, int row);
// Waits until the row reads exactly `text`.
bool WaitForRow(host::TestSession& session, int row, const std::string& text,
                std::chrono::milliseconds timeout = kWait);
// True when main button n is drawn pressed (its bottom bevel light grey, not dark grey).
bool ButtonPressed(host::TestSession& session, int n);
// Alt-X and the exit code.
int Exit(host::TestSession& session);

}  // namespace program_session
