// The configuration record and vamrix.cfg.
#include "config/settings.h"

#include <limits>
#include <variant>
#include <vector>

#include "config/data_file.h"
#include "config/directory_files.h"
#include "config/directory_state.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"

SettingsRecord Settings;
std::array<int16_t, 6> ResultLength{};
std::string HomeDir;

namespace {

const char ConfigReadName[] = "vamrix.cfg";   // read from the current directory
const char ConfigWriteName[] = "Vamrix.cfg";  // written below HomeDir

// One line of vamrix.cfg: which field it holds and, for strings, the field's maximum.
struct ConfigLine {
  std::variant<int16_t*, int32_t*, char*, std::string*> field;
  size_t max = 0;
};

// The 69 lines in file order. The external protocols are stored field by field: all
// eight names, then all eight paths, then the send and the receive arguments.
std::vector<ConfigLine> ConfigLines() {
  SettingsRecord& s = Settings;
  std::vector<ConfigLine> lines = {
      {&s.ComPort},      {&s.BaudRate},     {&s.Parity},       {&s.DataBits},
      {&s.StopBits},     {&s.SpareNumber1}, {&s.SpareNumber2}, {&s.HardwareFlow},
      {&s.SoftwareFlow}, {&s.ShowHotKeys},  {&s.InitString, InitStringMax},
  };
  for (std::string& dial : s.DialCommand) lines.push_back({&dial, DialCommandMax});
  lines.push_back({&s.DialWaitSeconds});
  lines.push_back({&s.DialPauseSeconds});
  lines.push_back({&s.Emulation, EmulationMax});
  for (std::string& name : s.PrefixName) lines.push_back({&name, PrefixNameMax});
  for (std::string& name : s.ListName) lines.push_back({&name, ListNameMax});
  for (ExternalProtocolEntry& e : s.ExternalProtocol) lines.push_back({&e.Name, ProtocolNameMax});
  for (ExternalProtocolEntry& e : s.ExternalProtocol)
    lines.push_back({&e.ProgramPath, ProtocolPathMax});
  for (ExternalProtocolEntry& e : s.ExternalProtocol) lines.push_back({&e.SendArgs, ProtocolArgsMax});
  for (ExternalProtocolEntry& e : s.ExternalProtocol)
    lines.push_back({&e.ReceiveArgs, ProtocolArgsMax});
  for (std::string* result : {&s.ResultBusy, &s.ResultConnect, &s.ResultNoDial, &s.ResultFax,
                              &s.ResultVoice, &s.ResultRing, &s.ResultNoCarrier}) {
    lines.push_back({result, ResultStringMax});
  }
  lines.push_back({&s.AutoDownload});
  lines.push_back({&s.KermitSlots});
  return lines;
}

[[noreturn]] void MalformedLine(int line_number, const std::string& text,
                                const std::string& problem) {
  DataFileFatal(PathForMessage(ConfigReadName) + " line " + std::to_string(line_number) + ": " +
                    pc::QuoteForMessage(text) + " " + problem,
                ExitMalformedConfig);
}

// A decimal number as the run-time's Readln reads one: leading blanks, an optional
// sign, digits; a blank may separate what follows, which is skipped.
bool ParseDecimal(const std::string& text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits_start = i;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Past 11 digits the value is out of every field's range; stop growing it.
    if (i - digits_start < 11) value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digits_start) return false;
  if (i < text.size() && text[i] != ' ' && text[i] != '\t') return false;
  if (negative) value = -value;
  return true;
}

template <typename T>
void ReadNumber(T* field, int line_number, const std::string& text) {
  int64_t value = 0;
  if (!ParseDecimal(text, value)) MalformedLine(line_number, text, "is not a number");
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    MalformedLine(line_number, text,
                  "is out of range (" + std::to_string(std::numeric_limits<T>::min()) + ".." +
                      std::to_string(std::numeric_limits<T>::max()) + ")");
  }
  *field = static_cast<T>(value);
}

// A line of the file into its field.
void ReadConfigLine(const ConfigLine& line, int line_number, const std::string& text) {
  if (auto* p = std::get_if<int16_t*>(&line.field)) {
    ReadNumber(*p, line_number, text);
  } else if (auto* p = std::get_if<int32_t*>(&line.field)) {
    ReadNumber(*p, line_number, text);
  } else if (auto* p = std::get_if<char*>(&line.field)) {
    **p = text.empty() ? 0 : text[0];
  } else if (auto* p = std::get_if<std::string*>(&line.field)) {
    **p = text.substr(0, line.max);
  }
}

std::string ConfigLineText(const ConfigLine& line) {
  if (auto* p = std::get_if<int16_t*>(&line.field)) return std::to_string(**p);
  if (auto* p = std::get_if<int32_t*>(&line.field)) return std::to_string(**p);
  // A flag that was never set (a file that ended early) is written as an empty line.
  if (auto* p = std::get_if<char*>(&line.field)) return **p == 0 ? "" : std::string(1, **p);
  return *std::get<std::string*>(line.field);
}

// A file that ends early (an empty file after a crash, a hand edit, an older version)
// keeps the defaults of the lines it lacks: a port 0 or captions without hot letters
// would only be written back at exit.
void ReadSettingsFile(pc::dos::TextFile& file) {
  SetDefaultSettings();
  int line_number = 0;
  for (const ConfigLine& line : ConfigLines()) {
    ++line_number;
    if (file.Eof()) break;
    std::string text;
    uint16_t result = file.ReadLine(text);
    if (result != pc::dos::kOk) {
      DataFileFatal(PathForMessage(ConfigReadName) + " line " + std::to_string(line_number) +
                        ": " + DosErrorText(result),
                    ExitDataFileError);
    }
    ReadConfigLine(line, line_number, text);
  }
  file.Close();
}

// Parity, data bits and stop bits the port cannot be opened with make the file as
// malformed as a bad number: the line would otherwise silently run another format. So
// does a number of Kermit window slots outside what a transfer can offer.
void CheckLineSettings() {
  const SettingsRecord& s = Settings;
  const std::string parities = "noems";
  if (s.Parity == 0 || parities.find(s.Parity) == std::string::npos) {
    MalformedLine(3, std::string(s.Parity == 0 ? 0 : 1, s.Parity), "is not a parity (n, o, e, m, s)");
  }
  if (s.DataBits < 5 || s.DataBits > 8) {
    MalformedLine(4, std::to_string(s.DataBits), "is out of range (5..8)");
  }
  if (s.StopBits != 1 && s.StopBits != 2) {
    MalformedLine(5, std::to_string(s.StopBits), "is out of range (1..2)");
  }
  if (s.KermitSlots < KermitSlotsMin || s.KermitSlots > KermitSlotsMax) {
    MalformedLine(69, std::to_string(s.KermitSlots),
                  "is out of range (" + std::to_string(KermitSlotsMin) + ".." + std::to_string(KermitSlotsMax) + ")");
  }
}

}  // namespace

void SetDefaultSettings() {
  SettingsRecord& s = Settings;
  s = SettingsRecord{};
  s.ComPort = 1;
  s.BaudRate = 2400;
  s.Parity = 'n';
  s.DataBits = 8;
  s.StopBits = 1;
  s.SpareNumber1 = 4096;
  s.SpareNumber2 = 1024;
  s.HardwareFlow = 'y';
  s.SoftwareFlow = 'n';
  s.ShowHotKeys = 'y';
  s.InitString = "ATZ";
  s.DialCommand.fill("ATDT");
  s.DialWaitSeconds = 40;
  s.DialPauseSeconds = 2;
  s.Emulation = "ANSI";
  s.PrefixName.fill("Prefix 1");
  s.ListName.fill("list 1");
  s.ExternalProtocol[0] = {"Hslink", "c:\\hslink\\hslink.exe", "-P1", "-P1 -Uc:\\hslink"};
  s.ResultBusy = "BUSY";
  s.ResultConnect = "CONNECT";
  s.ResultNoDial = "NO DIAL";
  s.ResultFax = "FAX";
  s.ResultVoice = "VOICE";
  s.ResultRing = "RING";
  s.ResultNoCarrier = "NO CARRIER";
  s.AutoDownload = 'y';
  s.KermitSlots = 1;
}

void SaveSettings() {
  std::vector<std::string> text;
  for (const ConfigLine& line : ConfigLines()) text.push_back(ConfigLineText(line));
  WriteDataFile(HomeDir + ConfigWriteName, text);
}

void LoadSettings() {
  pc::dos::TextFile file;
  file.Assign(ConfigReadName);
  if (file.Reset() != pc::dos::kOk) {
    SetDefaultSettings();
    SaveSettings();
  } else {
    ReadSettingsFile(file);
    CheckLineSettings();
  }

  const std::array<const std::string*, 6> results = {
      &Settings.ResultBusy,  &Settings.ResultConnect, &Settings.ResultNoDial,
      &Settings.ResultFax,   &Settings.ResultVoice,   &Settings.ResultRing};
  for (size_t i = 0; i < results.size(); ++i) {
    ResultLength[i] = static_cast<int16_t>(results[i]->size());
  }

  // The dialing-directory state starts over with the first directory file.
  LastClickedRow = 0;
  ListPage = 0;
  ListRow = 1;
  DialingActive = false;
  ConnectedEntry.clear();
  Connected = false;
  DirectoryTablesReset();
  LoadDirectory("bbslist1.fon");
  CurrentList = 1;
  PreviousList = 1;
  TagFlags.fill(false);

  LoadAutoLogins();
  SearchText.clear();
}

