#pragma once
// The options of the emulated PC. They belong to the machine, not to the program: the
// program reads no arguments and keeps its own settings in its configuration file.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/bios_clock.h"

namespace pc {

struct MachineOptions {
  bool headless = false;
  int scale = 0;  // window scale; 0: the largest that fits the display
  bool mouse = true;
  std::string home_dir;      // host directory the program starts in; empty = per-user default
  std::string input_script;  // events to play (see docs/input-scripts.md)
  // Line behind each COM port: "none", "loopback", "pty:PATH", "tty:DEVICE",
  // "tcp:HOST:PORT", "telnet:HOST:PORT", "modem[,OPTIONS]".
  std::array<std::string, 8> com = {"modem", "none", "none", "none",
                                    "none",  "none", "none", "none"};
  std::string uart = "16550a";  // 8250b, 16450, 16550, 16550a
  // What the firmware leaves in a 16550's FIFO control register at power-on: the FIFOs
  // on (8-byte receive trigger; a driver that keeps them sets its own), or off as the
  // chip resets.
  bool uart_fifo = true;
  bool paced = false;           // UART keeps the programmed bit rate
  std::string adapter = "vga";  // vga, ega, none: what graphics detection finds
  MachineModel model = MachineModel::At;
  std::map<char, std::string> drives;  // extra or replaced drives: letter -> host directory
  bool audio = true;
  // Bytes the drives still take, as on a disk that fills up (tests); unset: the host's.
  std::optional<uint64_t> disk_free_bytes;
};

// Parses the machine's command line. Returns false with a message for bad options;
// sets show_help for --help.
bool ParseMachineOptions(const std::vector<std::string>& args, MachineOptions& options,
                         bool& show_help, std::string& error);
// The help of the machine's options for the program `name`, which keeps `keeps` in its
// start directory.
std::string MachineHelp(const std::string& name = "vamrix",
                        const std::string& keeps = "its settings in vamrix.cfg");
// The per-user data directory that is the default start directory
// ($XDG_DATA_HOME/vamrix or ~/.local/share/vamrix).
std::string DefaultHomeDir();

}  // namespace pc
