// vamrix.aut as the program loads it. The input is the file. Every macro is within 80
// characters, only 8 are taken, the file written back has 8 lines and reads back to the
// same macros (and the same bytes), and nothing but the file is created.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/directory_files.h"
#include "config/settings.h"
#include "support/fuzz_board.h"

namespace {

void CheckMacros() {
  FUZZ_CHECK(AutoLogins[0].empty(), "macro 0 was written");
  for (int k = 1; k <= AutoLoginCount; ++k) {
    FUZZ_CHECK(AutoLogins[k].size() <= AutoLoginMax,
               "macro " + std::to_string(k) + " holds " + std::to_string(AutoLogins[k].size()) +
                   " characters");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TheDevices();
  fuzz::ScratchDrive drive;
  drive.Write("vamrix.aut", std::string(reinterpret_cast<const char*>(data), size));
  HomeDir = "C:\\";
  FUZZ_CHECK(!fuzz::RunProgram([] { LoadAutoLogins(); }), "the file was refused");
  CheckMacros();
  const auto macros = AutoLogins;

  FUZZ_CHECK(!fuzz::RunProgram([] { SaveAutoLogins(); }), "the file was not written");
  const std::optional<std::string> first = drive.Read("vamrix.aut");
  FUZZ_CHECK(first.has_value(), "the file is not there");
  FUZZ_CHECK(fuzz::SplitCrLf(*first).size() == static_cast<size_t>(AutoLoginCount),
             "the written file does not have 8 lines");
  FUZZ_CHECK(!fuzz::RunProgram([] { LoadAutoLogins(); }), "the file was refused");
  CheckMacros();
  FUZZ_CHECK(AutoLogins == macros, "read back, the macros changed");
  FUZZ_CHECK(!fuzz::RunProgram([] { SaveAutoLogins(); }), "the file was not written");
  FUZZ_CHECK(drive.Read("vamrix.aut") == first, "written again, the file changed");
  const std::vector<std::string> names = drive.Names();
  FUZZ_CHECK(names.size() == 1 && names[0] == "vamrix.aut", "a stray file");
  drive.CheckNothingOutside();
  return 0;
}
