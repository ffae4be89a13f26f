#pragma once
// The file-transfer menu driven as a user drives it: the program started to its terminal,
// Alt-F, the picker's names clicked, the name prompt answered, the status header and the
// outcome waited for, and the main row back once the menu has closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/test_session.h"
#include "support/program_session.h"

namespace menu_driver {

using program_session::kWait;

// The program to "Vamrix IS READY."; the line is left to the test.
void Start(host::TestSession& s);
// The same on a pty line, and what the program sent there read off until the modem
// string has passed, so that a peer started afterwards sees only the transfer.
::testing::AssertionResult StartOnPty(host::TestSession& s, const std::string& link);
// Alt-F, and the menu's first heading.
void OpenMenu(host::TestSession& s);
// The menu opened and button n of the shipped button file clicked.
void OpenMenuAndClick(host::TestSession& s, int button);
// Clicks a name in the picker's first column of page 1 once it is shown there; false
// when it is not.
bool ClickInPicker(host::TestSession& s, const std::string& name);
// The same, a failure when the name is not shown.
void PickName(host::TestSession& s, const std::string& name);
// The download prompt for a file name is up.
void WaitNamePrompt(host::TestSession& s);
// The prompt is up and answered with `name` and Enter.
void AnswerNamePrompt(host::TestSession& s, const std::string& name);
// The status header is up with the protocol's name.
void WaitStatus(host::TestSession& s, const std::string& title);
// The outcome line of the status display reads `outcome` ("TRANSFER COMPLETE", ...).
::testing::AssertionResult OutcomeShown(host::TestSession& s, const std::string& outcome,
                                        std::chrono::milliseconds timeout);
// The main button row is drawn: button 1's caption.
bool MainRowShown(host::TestSession& s);
// Waits for the main row, as when a transfer's screen has given the terminal back.
bool WaitMainRow(host::TestSession& s, std::chrono::milliseconds timeout);
// The menu has closed and the main row is back.
void WaitMenuClosed(host::TestSession& s, std::chrono::milliseconds timeout = kWait);

}  // namespace menu_driver
