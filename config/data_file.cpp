// The safe replacement of a data file and the fatal data-file error.
#include "config/data_file.h"

#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/rtl.h"

void DataFileFatal(const std::string& message, int exit_code) {
  pc::ConsoleWriteError("Vamrix: " + message + "\r\n");
  pc::Halt(exit_code);
}

std::string PathForMessage(const std::string& path) {
  std::string host = pc::dos::HostPathOf(path);
  return host.empty() ? path : host;
}


std::string DosErrorText(uint16_t code) {
  switch (code) {
    case pc::dos::kFileNotFound: return "file not found";
    case pc::dos::kPathNotFound: return "path not found";
    case pc::dos::kTooManyOpenFiles: return "too many open files";
    case pc::dos::kAccessDenied: return "access denied";
    case pc::dos::kInvalidHandle: return "invalid handle";
    case pc::dos::kInvalidDrive: return "invalid drive";
    case pc::dos::kNotSameDevice: return "not the same device";
    case pc::dos::kFileExists: return "file exists";
    case pc::dos::kDiskRead: return "disk read error";
    case pc::dos::kDiskWrite: return "disk write error (disk full?)";
    case pc::dos::kFileNotOpen: return "file not open";
    default: return "DOS error " + std::to_string(code);
  }
}

bool IsMissingFile(uint16_t result) {
  return result == pc::dos::kFileNotFound || result == pc::dos::kPathNotFound;
}

std::string TempFileName(const std::string& path) {
  size_t name_start = path.find_last_of(":\\/");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  size_t dot = path.find('.', name_start);
  if (dot == std::string::npos) return path + ".$$$";
  // The extension's first letter stays, so vamrix.cfg and vamrix.aut never share one.
  if (dot + 1 == path.size()) return path + "$$$";
  return path.substr(0, dot + 2) + "$$";
}

namespace {

[[noreturn]] void WriteFailed(const std::string& path, const std::string& what,
                              uint16_t code, const std::string& outcome) {
  DataFileFatal("cannot write " + PathForMessage(path) + ": " + what + " (" + DosErrorText(code) + "); " +
                    outcome,
                ExitDataFileError);
}

}  // namespace

void WriteDataFile(const std::string& path, const std::vector<std::string>& lines) {
  const std::string temp = TempFileName(path);
  const std::string kept = "the previous file was left as it was.";
  uint16_t result = pc::dos::kOk;
  {
    pc::dos::TextFile file;
    file.Assign(temp);
    result = file.Rewrite();
    if (result != pc::dos::kOk) {
      WriteFailed(path, "creating " + PathForMessage(temp), result, kept);
    }
    for (const std::string& line : lines) {
      result = file.WriteLine(line);
      if (result != pc::dos::kOk) break;
    }
    // Close flushes the last buffer: its result is the last write's.
    uint16_t closed = file.Close();
    if (result == pc::dos::kOk) result = closed;
  }
  if (result != pc::dos::kOk) {
    pc::dos::Delete(temp);  // the half-written copy is worth nothing
    WriteFailed(path, "writing " + PathForMessage(temp), result, kept);
  }
  // One step: the old file, under its own host name and mode, holds either its old
  // contents or the new ones.
  result = pc::dos::Replace(temp, path);
  if (result != pc::dos::kOk) {
    WriteFailed(path, "putting " + PathForMessage(temp) + " in its place", result,
                "the previous file was left as it was, the new contents are in " +
                    PathForMessage(temp) + ".");
  }
}
