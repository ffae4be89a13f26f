// vamrix.cfg as the program reads it at start-up. The input is the file. Either the
// program ends with the malformed-configuration exit, or every string field is within
// its declared length, the file written back has the 69 lines, reading that file gives
// the same record (written again, the same bytes), and the start directory holds only
// the configuration and the first directory file, nothing outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/data_file.h"
#include "config/settings.h"
#include "support/fuzz_board.h"

namespace {

void CheckLength(const std::string& field, size_t max, const char* name) {
  FUZZ_CHECK(field.size() <= max, std::string(name) + " holds " + std::to_string(field.size()) +
                                      " characters");
}

void CheckLengths() {
  const SettingsRecord& s = Settings;
  CheckLength(s.InitString, InitStringMax, "InitString");
  for (const std::string& d : s.DialCommand) CheckLength(d, DialCommandMax, "DialCommand");
  CheckLength(s.Emulation, EmulationMax, "Emulation");
  for (const std::string& p : s.PrefixName) CheckLength(p, PrefixNameMax, "PrefixName");
  for (const std::string& l : s.ListName) CheckLength(l, ListNameMax, "ListName");
  for (const ExternalProtocolEntry& e : s.ExternalProtocol) {
    CheckLength(e.Name, ProtocolNameMax, "protocol Name");
    CheckLength(e.ProgramPath, ProtocolPathMax, "ProgramPath");
    CheckLength(e.SendArgs, ProtocolArgsMax, "SendArgs");
    CheckLength(e.ReceiveArgs, ProtocolArgsMax, "ReceiveArgs");
  }
  for (const std::string* r : {&s.ResultBusy, &s.ResultConnect, &s.ResultNoDial, &s.ResultFax,
                               &s.ResultVoice, &s.ResultRing, &s.ResultNoCarrier}) {
    CheckLength(*r, ResultStringMax, "a result string");
  }
  FUZZ_CHECK(ResultLength[0] == static_cast<int16_t>(s.ResultBusy.size()), "ResultLength");
}

void CheckNames(const fuzz::ScratchDrive& drive) {
  for (const std::string& name : drive.Names()) {
    FUZZ_CHECK(name == "vamrix.cfg" || name == "bbslist1.fon", "a stray file " + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TheDevices();
  fuzz::ScratchDrive drive;
  drive.Write("vamrix.cfg", std::string(reinterpret_cast<const char*>(data), size));
  HomeDir = "C:\\";
  const std::optional<int> exit = fuzz::RunProgram([] { LoadSettings(); });
  if (exit) {
    FUZZ_CHECK(*exit == ExitMalformedConfig, "exit code " + std::to_string(*exit));
    CheckNames(drive);
    drive.CheckNothingOutside();
    return 0;
  }
  CheckLengths();

  FUZZ_CHECK(!fuzz::RunProgram([] { SaveSettings(); }), "the configuration was not written");
  const std::optional<std::string> first = drive.Read("vamrix.cfg");
  FUZZ_CHECK(first.has_value(), "the configuration is not there");
  const std::vector<std::string> lines = fuzz::SplitCrLf(*first);
  FUZZ_CHECK(lines.size() == static_cast<size_t>(SettingsLineCount) &&
                 first->size() >= 2 && first->compare(first->size() - 2, 2, "\r\n") == 0,
             "the written file has " + std::to_string(lines.size()) + " lines");

  FUZZ_CHECK(!fuzz::RunProgram([] { LoadSettings(); }), "the written configuration is refused");
  FUZZ_CHECK(!fuzz::RunProgram([] { SaveSettings(); }), "the configuration was not written");
  FUZZ_CHECK(drive.Read("vamrix.cfg") == first, "read back, the configuration changed");
  CheckNames(drive);
  drive.CheckNothingOutside();
  return 0;
}
