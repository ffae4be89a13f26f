#pragma once
// vamrix.cfg as a test writes it or expects it: one string per line, the fields named
// as the configuration record names them. DefaultConfig() is the file the program writes
// when it finds none; a test changes the fields it is about by name.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace config_file {

struct ExternalProtocolEntry {
  std::string Name;
  std::string ProgramPath;
  std::string SendArgs;
  std::string ReceiveArgs;
};

// The 69 lines of vamrix.cfg, in file order but for ExternalProtocol: the file holds the
// eight names first, then the eight paths, the send arguments and the receive arguments.
struct Config {
  std::string ComPort;
  std::string BaudRate;
  std::string Parity;
  std::string DataBits;
  std::string StopBits;
  std::string SpareNumber1;
  std::string SpareNumber2;
  std::string HardwareFlow;
  std::string SoftwareFlow;
  std::string ShowHotKeys;
  std::string InitString;
  std::array<std::string, 5> DialCommand;  // prefix 1..5 at index 0..4
  std::string DialWaitSeconds;
  std::string DialPauseSeconds;
  std::string Emulation;
  std::array<std::string, 5> PrefixName;
  std::array<std::string, 4> ListName;
  std::array<ExternalProtocolEntry, 8> ExternalProtocol;
  std::string ResultBusy;
  std::string ResultConnect;
  std::string ResultNoDial;
  std::string ResultFax;
  std::string ResultVoice;
  std::string ResultRing;
  std::string ResultNoCarrier;
  std::string AutoDownload;
  std::string KermitSlots;
};

// What the program writes when there is no vamrix.cfg.
Config DefaultConfig();
// The file's lines, without their CR LF.
std::vector<std::string> Lines(const Config& config);
// Writes dir/vamrix.cfg.
void WriteConfig(const std::filesystem::path& dir, const Config& config);

}  // namespace config_file
