#include "listcomp/conversion.h"

#include "listcomp/listcomp_state.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"

namespace {

// Name (columns 1-24) and the part of the number that is dialed (25-32).
constexpr size_t kKeptColumns = 32;

std::string ErrorText(uint16_t code) {
  switch (code) {
    case pc::dos::kFileNotFound: return "file not found";
    case pc::dos::kPathNotFound: return "path not found";
    case pc::dos::kTooManyOpenFiles: return "too many open files";
    case pc::dos::kAccessDenied: return "access denied";
    case pc::dos::kInvalidDrive: return "invalid drive";
    case pc::dos::kFileExists: return "file exists";
    case pc::dos::kDiskWrite: return "disk write error (disk full?)";
    default: return "DOS error " + std::to_string(code);
  }
}

[[noreturn]] void SaveFailed(const std::string& path, const std::string& what, uint16_t code,
                             const std::string& outcome) {
  ListcompFatal("cannot write " + path + ": " + what + " (" + ErrorText(code) + "); " + outcome,
                ExitSaveFailed);
}

}  // namespace

const std::string EntryDefaults = std::string(11, ' ') + "0 1";
const std::string EmptyEntryLine = std::string(43, ' ') + "0 1";

std::string ConvertListLine(const std::string& line) {
  std::string kept = line.substr(0, kKeptColumns);
  // A short line is padded: otherwise its "0 1" would land in the number's columns and
  // the entry would dial it.
  kept.resize(kKeptColumns, ' ');
  return kept + EntryDefaults;
}

bool ConvertListFile(const std::string& path) {
  pc::dos::TextFile file;
  file.Assign(path);
  if (file.Reset() != pc::dos::kOk) return false;
  int16_t count = 0;
  while (count < ConvLineCount && !file.Eof()) {
    std::string line;
    if (file.ReadLine(line) != pc::dos::kOk) break;  // a read error ends the list there
    if (line.size() > static_cast<size_t>(ConvLineMax)) line.resize(ConvLineMax);
    count = static_cast<int16_t>(count + 1);
    ConvLines[count] = line;
  }
  ConvCount = count;
  for (int16_t i = static_cast<int16_t>(ConvCount + 1); i <= ConvLineCount; ++i) {
    ConvLines[i] = EmptyEntryLine;
  }
  ConversionPending = true;
  file.Close();
  for (int16_t i = 1; i <= ConvCount; ++i) ConvLines[i] = ConvertListLine(ConvLines[i]);
  return true;
}

std::string SaveTempName(const std::string& path) {
  size_t name_start = path.find_last_of(":\\/");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  const size_t dot = path.find('.', name_start);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ".$$$";
}

void SaveDirectoryFile(const std::string& path) {
  const std::string temp = SaveTempName(path);
  const std::string kept = "the previous file was left as it was.";
  uint16_t result = pc::dos::kOk;
  {
    pc::dos::TextFile file;
    file.Assign(temp);
    result = file.Rewrite();
    if (result != pc::dos::kOk) SaveFailed(path, "creating " + temp, result, kept);
    for (int16_t i = 1; i <= ConvLineCount && result == pc::dos::kOk; ++i) {
      result = file.WriteLine(ConvLines[i]);
    }
    // Close writes the last buffer: its result counts as a write's.
    const uint16_t closed = file.Close();
    if (result == pc::dos::kOk) result = closed;
  }
  if (result != pc::dos::kOk) {
    pc::dos::Delete(temp);  // a half-written copy is worth nothing
    SaveFailed(path, "writing " + temp, result, kept);
  }
  // One step, under the old file's host name and mode.
  result = pc::dos::Replace(temp, path);
  if (result != pc::dos::kOk) {
    SaveFailed(path, "putting " + temp + " in its place", result,
               "the previous file was left as it was, the new contents are in " + temp + ".");
  }
}

void ListcompFatal(const std::string& message, int exit_code) {
  if (GraphicsOn) {
    pc::RestoreCrtMode();
    GraphicsOn = false;
  }
  pc::ConsoleWrite("Listcomp: " + message + "\r\n");
  pc::Halt(exit_code);
}
