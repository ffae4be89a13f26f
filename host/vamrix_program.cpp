// vamrix's executable: the terminal program, with the button file it ships.
#include "app/vamrix_main.h"
#include "host/hosted_program.h"
#include "ui/button_file.h"

host::HostedProgram host::HostedProgramToRun() {
  return {"vamrix", [] { VamrixMain(); }, {{"VAMRIX.BUT", ShippedButtonFile()}},
          "its settings in vamrix.cfg"};
}
