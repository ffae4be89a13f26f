// A dialing-directory file (bbslist1.fon) as the program loads it. The input is the
// file. Every entry is within 80 characters, only 300 are taken, EntryCount names the
// last used one, the file written back has 300 lines and reads back to the same table
// (and the same bytes), and nothing but the file is created.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/directory_files.h"
#include "config/settings.h"
#include "support/fuzz_board.h"

namespace {

void CheckTable() {
  for (int k = 1; k <= DirectoryLineCount; ++k) {
    FUZZ_CHECK(DirectoryLines[k].size() <= DirectoryLineMax,
               "entry " + std::to_string(k) + " holds " +
                   std::to_string(DirectoryLines[k].size()) + " characters");
  }
  FUZZ_CHECK(DirectoryLines[0].empty(), "entry 0 was written");
  FUZZ_CHECK(EntryCount >= 1 && EntryCount <= DirectoryEntries,
             "EntryCount " + std::to_string(EntryCount));
  FUZZ_CHECK(EntryCount == ComputeEntryCount(), "EntryCount is not the last used entry");
}

void CheckNames(const fuzz::ScratchDrive& drive) {
  const std::vector<std::string> names = drive.Names();
  FUZZ_CHECK(names.size() == 1 && names[0] == "bbslist1.fon",
             "the start directory holds " + std::to_string(names.size()) + " names");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TheDevices();
  fuzz::ScratchDrive drive;
  drive.Write("bbslist1.fon", std::string(reinterpret_cast<const char*>(data), size));
  HomeDir = "C:\\";
  DirectoryTablesReset();
  FUZZ_CHECK(!fuzz::RunProgram([] { LoadDirectory("bbslist1.fon"); }), "the file was refused");
  CheckTable();
  const auto table = DirectoryLines;

  CurrentList = 1;
  FUZZ_CHECK(!fuzz::RunProgram([] { SaveDirectory(); }), "the file was not written");
  const std::optional<std::string> first = drive.Read("bbslist1.fon");
  FUZZ_CHECK(first.has_value(), "the file is not there");
  FUZZ_CHECK(fuzz::SplitCrLf(*first).size() == static_cast<size_t>(DirectoryEntries),
             "the written file does not have 300 lines");

  FUZZ_CHECK(!fuzz::RunProgram([] { LoadDirectory("bbslist1.fon"); }), "the file was refused");
  CheckTable();
  for (int k = 1; k <= DirectoryEntries; ++k) {
    FUZZ_CHECK(DirectoryLines[k] == table[k], "entry " + std::to_string(k) + " changed");
  }
  FUZZ_CHECK(!fuzz::RunProgram([] { SaveDirectory(); }), "the file was not written");
  FUZZ_CHECK(drive.Read("bbslist1.fon") == first, "written again, the file changed");
  CheckNames(drive);
  drive.CheckNothingOutside();
  return 0;
}
