// listcomp's executable: the directory-list converter. It ships no files.
#include "host/hosted_program.h"
#include "listcomp/listcomp_main.h"

host::HostedProgram host::HostedProgramToRun() {
  return {"listcomp", [] { ListcompMain(); }, {},
          "the directory files it writes (bbslist1.fon ... bbslist4.fon)"};
}
