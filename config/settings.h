#pragma once
// The configuration record: every user choice, one field per line of vamrix.cfg.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct ExternalProtocolEntry {
  std::string Name;         // max 12
  std::string ProgramPath;  // max 40
  std::string SendArgs;     // max 40
  std::string ReceiveArgs;  // max 40
};

struct SettingsRecord {
  int16_t ComPort = 0;
  int32_t BaudRate = 0;
  char Parity = 0;
  int16_t DataBits = 0;
  int16_t StopBits = 0;
  int16_t SpareNumber1 = 0;
  int16_t SpareNumber2 = 0;
  char HardwareFlow = 0;
  char SoftwareFlow = 0;
  char ShowHotKeys = 0;
  std::string InitString;                 // max 53
  std::array<std::string, 5> DialCommand; // max 53 each, prefix 1..5 at index 0..4
  int16_t DialWaitSeconds = 0;
  int16_t DialPauseSeconds = 0;
  std::string Emulation;                  // max 80
  std::array<std::string, 5> PrefixName;  // max 9
  std::array<std::string, 4> ListName;    // max 10
  std::array<ExternalProtocolEntry, 8> ExternalProtocol;
  std::string ResultBusy;       // max 38
  std::string ResultConnect;
  std::string ResultNoDial;
  std::string ResultFax;
  std::string ResultVoice;
  std::string ResultRing;
  std::string ResultNoCarrier;
  char AutoDownload = 0;
  int16_t KermitSlots = 0;      // Kermit window slots, 1..27 (1: stop and wait, short packets)
};

// Declared maximum lengths of the string fields; a longer value is cut to them.
constexpr size_t InitStringMax = 53;
constexpr size_t DialCommandMax = 53;
constexpr size_t EmulationMax = 80;
constexpr size_t PrefixNameMax = 9;
constexpr size_t ListNameMax = 10;
constexpr size_t ProtocolNameMax = 12;
constexpr size_t ProtocolPathMax = 40;
constexpr size_t ProtocolArgsMax = 40;
constexpr size_t ResultStringMax = 38;

// vamrix.cfg has exactly this many lines, one per field.
constexpr int SettingsLineCount = 69;
// The range of KermitSlots.
constexpr int16_t KermitSlotsMin = 1;
constexpr int16_t KermitSlotsMax = 27;

// The one configuration record of the program.
extern SettingsRecord Settings;
// Lengths of result strings 1..6 (index 0..5), computed once after loading.
extern std::array<int16_t, 6> ResultLength;
// The directory the program started in, with a trailing backslash.
extern std::string HomeDir;

// Every field to its default (external protocols 2..8 empty).
void SetDefaultSettings();
// Loads vamrix.cfg from the current directory, or writes it with the defaults when it
// cannot be opened; then resets the run-time state that depends on it (the directory
// tables and the directory screen's state, auto-logins; StartUpFiles resets the mouse
// right after). A malformed line ends the program with an error exit.
void LoadSettings();
// Writes the record to HomeDir + "Vamrix.cfg", replacing the old file only once the new
// one is complete. A write error ends the program with an error exit.
void SaveSettings();
