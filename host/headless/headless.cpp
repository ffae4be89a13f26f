// The headless front end: nothing to show, so it only waits for the program to end.
#include <chrono>

#include "host/front_end.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

class HeadlessFrontEnd : public FrontEnd {
 public:
  int Run(pc::Machine& machine) override {
    while (!machine.WaitStopped(std::chrono::milliseconds(200))) {
    }
    return machine.ExitCode();
  }
};

}  // namespace

std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd() { return std::make_unique<HeadlessFrontEnd>(); }

}  // namespace host
