/*
 * Records the exit code before running the procedures, so they can already read it.
 */
#include "platform/core/exit_chain.h"

namespace pc {

void ExitChain::Run(int exit_code) {
  exit_code_ = exit_code;
  ran_ = true;
  while (current_ != nullptr) {
    ExitProcedure procedure = current_;
    current_ = nullptr;
    procedure();
  }
}

}  // namespace pc
