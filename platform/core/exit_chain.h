#pragma once
// The run-time's end of program: the exit procedure chain and Halt. Halt runs the
// chain on the program thread and then unwinds the program's stack with ProgramHalt,
// which the machine catches where it started the program.
#include "platform/pc/rtl.h"

namespace pc {

struct ProgramHalt {
  int exit_code;
};

class ExitChain {
 public:
  ExitProcedure Get() const { return current_; }
  void Set(ExitProcedure procedure) { current_ = procedure; }
  int ExitCode() const { return exit_code_; }
  bool Ran() const { return ran_; }
  // Calls the current procedure until none is left; each is cleared before it is called,
  // so a procedure that unchains itself hands over to the one it saved.
  void Run(int exit_code);

 private:
  ExitProcedure current_ = nullptr;
  int exit_code_ = 0;
  bool ran_ = false;
};

}  // namespace pc
