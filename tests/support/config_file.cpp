#include "support/config_file.h"

#include "support/host_files.h"

namespace config_file {

Config DefaultConfig() {
  Config c;
  c.ComPort = "1";
  c.BaudRate = "2400";
  c.Parity = "n";
  c.DataBits = "8";
  c.StopBits = "1";
  c.SpareNumber1 = "4096";
  c.SpareNumber2 = "1024";
  c.HardwareFlow = "y";
  c.SoftwareFlow = "n";
  c.ShowHotKeys = "y";
  c.InitString = "ATZ";
  c.DialCommand.fill("ATDT");
  c.DialWaitSeconds = "40";
  c.DialPauseSeconds = "2";
  c.Emulation = "ANSI";
  c.PrefixName.fill("Prefix 1");
  c.ListName.fill("list 1");
  c.ExternalProtocol[0] = {"Hslink", "c:\\hslink\\hslink.exe", "-P1", "-P1 -Uc:\\hslink"};
  c.ResultBusy = "BUSY";
  c.ResultConnect = "CONNECT";
  c.ResultNoDial = "NO DIAL";
  c.ResultFax = "FAX";
  c.ResultVoice = "VOICE";
  c.ResultRing = "RING";
  c.ResultNoCarrier = "NO CARRIER";
  c.AutoDownload = "y";
  c.KermitSlots = "1";
  return c;
}

std::vector<std::string> Lines(const Config& c) {
  std::vector<std::string> lines = {c.ComPort,      c.BaudRate,     c.Parity,       c.DataBits,
                                    c.StopBits,     c.SpareNumber1, c.SpareNumber2, c.HardwareFlow,
                                    c.SoftwareFlow, c.ShowHotKeys,  c.InitString};
  lines.insert(lines.end(), c.DialCommand.begin(), c.DialCommand.end());
  lines.insert(lines.end(), {c.DialWaitSeconds, c.DialPauseSeconds, c.Emulation});
  lines.insert(lines.end(), c.PrefixName.begin(), c.PrefixName.end());
  lines.insert(lines.end(), c.ListName.begin(), c.ListName.end());
  for (const auto field : {&ExternalProtocolEntry::Name, &ExternalProtocolEntry::ProgramPath,
                           &ExternalProtocolEntry::SendArgs, &ExternalProtocolEntry::ReceiveArgs}) {
    for (const ExternalProtocolEntry& entry : c.ExternalProtocol) lines.push_back(entry.*field);
  }
  lines.insert(lines.end(),
               {c.ResultBusy, c.ResultConnect, c.ResultNoDial, c.ResultFax, c.ResultVoice,
                c.ResultRing, c.ResultNoCarrier, c.AutoDownload, c.KermitSlots});
  return lines;
}

void WriteConfig(const std::filesystem::path& dir, const Config& config) {
  host_files::WriteHostFile(dir / "vamrix.cfg", host_files::CrLfLines(Lines(config)));
}

}  // namespace config_file
