// Dialing-directory and auto-login files.
#include "config/directory_files.h"

#include <vector>

#include "config/data_file.h"
#include "config/settings.h"
#include "platform/pc/dos.h"

const std::string DefaultDirectoryLine = std::string(43, ' ') + "1 1";

std::array<std::string, DirectoryLineCount + 1> DirectoryLines;
std::array<bool, DirectoryLineCount + 1> TagFlags{};
int EntryCount = 1;
int CurrentList = 1;
std::array<std::string, AutoLoginCount + 1> AutoLogins;

namespace {

// Columns 1..42 hold the name and the number; blank there means an unused entry.
constexpr size_t UsedColumns = 42;

[[noreturn]] void ReadFailed(const std::string& path, uint16_t code) {
  DataFileFatal("cannot read " + PathForMessage(path) + " (" + DosErrorText(code) + ")",
                ExitDataFileError);
}

// Reads up to max_lines lines of path into lines[1..], each cut to max_length. False
// when the file is missing; any other error is fatal.
bool ReadDataFile(const std::string& path, int max_lines, size_t max_length,
                  std::string* lines) {
  pc::dos::TextFile file;
  file.Assign(path);
  uint16_t result = file.Reset();
  if (IsMissingFile(result)) return false;
  if (result != pc::dos::kOk) ReadFailed(path, result);
  for (int k = 1; k <= max_lines && !file.Eof(); ++k) {
    std::string text;
    result = file.ReadLine(text);
    if (result != pc::dos::kOk) ReadFailed(path, result);
    lines[k] = text.substr(0, max_length);
  }
  file.Close();
  return true;
}

}  // namespace

void DirectoryTablesReset() {
  for (std::string& line : DirectoryLines) line.clear();
  TagFlags.fill(false);
  EntryCount = 1;
  CurrentList = 1;
  for (std::string& macro : AutoLogins) macro.clear();
}

int ComputeEntryCount() {
  const std::string blank(UsedColumns, ' ');
  for (int k = DirectoryEntries; k >= 2; --k) {
    const std::string& line = DirectoryLines[k];
    if (line.size() < UsedColumns || line.compare(0, UsedColumns, blank) != 0) return k;
  }
  return 1;
}

void LoadDirectory(const std::string& name) {
  for (std::string& line : DirectoryLines) line.clear();
  const std::string path = HomeDir + name;
  if (!ReadDataFile(path, DirectoryEntries, DirectoryLineMax, DirectoryLines.data())) {
    std::vector<std::string> lines;
    for (int k = 1; k <= DirectoryLineCount; ++k) {
      DirectoryLines[k] = DefaultDirectoryLine;
      lines.push_back(DefaultDirectoryLine);
    }
    WriteDataFile(path, lines);
    return;  // EntryCount keeps its value
  }
  EntryCount = ComputeEntryCount();
}

void SaveDirectory() {
  std::vector<std::string> lines(DirectoryLines.begin() + 1,
                                 DirectoryLines.begin() + 1 + DirectoryEntries);
  WriteDataFile(HomeDir + "bbslist" + std::to_string(CurrentList) + ".fon", lines);
}

void LoadAutoLogins() {
  for (std::string& macro : AutoLogins) macro.clear();
  if (ReadDataFile(HomeDir + "vamrix.aut", AutoLoginCount, AutoLoginMax, AutoLogins.data())) {
    return;
  }
  // Not created now: the exit action writes it.
  AutoLogins[1] = "<E<E<9<N<R<R<P<R{ slow maxiums bbs";
  AutoLogins[2] = "<E<E<2<N<R<R<R<P<R{ fast maxiums with 1 word name";
  AutoLogins[3] = "<E<E<N<3<R<R<P<N{ fast maxiums";
}

void SaveAutoLogins() {
  std::vector<std::string> lines(AutoLogins.begin() + 1, AutoLogins.end());
  WriteDataFile(HomeDir + "vamrix.aut", lines);
}
