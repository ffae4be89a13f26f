#pragma once
// The program a front-end executable starts on its machine. host/main.cpp (machine
// options, window or headless, input script) is shared by vamrix and listcomp; each
// executable links exactly one definition of HostedProgramToRun.
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"

namespace host {

struct HostedProgram {
  std::string name;      // the executable's name, in front-end messages and --help
  pc::ProgramMain main;  // runs on the machine's CPU thread
  // Files installed into the start directory when it has none of that name.
  std::vector<std::pair<std::string, std::string>> shipped_files;
  // For --help: what the program keeps in its start directory.
  std::string keeps;
};

HostedProgram HostedProgramToRun();

}  // namespace host
