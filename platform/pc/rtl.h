#pragma once
// The run-time's program-end services: the exit procedure chain and Halt.
#include <cstdint>

namespace pc {

// The exit chain: at program end the run-time calls the current exit procedure,
// repeatedly, until none is left. A handler chains itself by saving the current
// procedure and installing its own, and unchains itself by putting the saved one back
// before it does its work, so handlers run in reverse order of registration.
using ExitProcedure = void (*)();
ExitProcedure GetExitProc();
void SetExitProc(ExitProcedure procedure);
// The exit code the program is ending with (valid inside an exit procedure).
int ExitCode();

// Ends the program with the code: the exit chain runs, then the machine stops the
// program. Does not return.
[[noreturn]] void Halt(int exit_code);

// True once the front end has asked the program to end (the window was closed).
// The main loop answers with its own exit action; elsewhere the machine ends the
// program through the exit chain after a short grace period.
bool CloseRequested();

// Switches the keyboard break check off (Ctrl-Break never ends the program).
void SetBreakCheck(bool on);

}  // namespace pc
