#include "platform/machine/machine_options.h"

#include <cctype>
#include <cstdlib>

namespace pc {

namespace {

bool ParseInt(const std::string& text, int low, int high, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// "--name=value" or "--name value".
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& arg,
               const std::string& name, std::string& value) {
  if (arg == name) {
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

std::string MachineHelp(const std::string& name, const std::string& keeps) {
  return
      "usage: " + name + " [machine options]\n"
      "\n"
      "The options set up the emulated PC the program runs on; the program itself keeps\n" +
      keeps + " in its start directory.\n"
      "\n"
      "  --help               this text\n"
      "  --headless           no window and no sound (tones are only recorded); needed\n"
      "                       where there is no display (without it the program stops)\n"
      "  --scale N            window scale 1..8 (default: the largest that fits the screen)\n"
      "  --no-mouse           run without a mouse driver\n"
      "  --no-audio           window without sound\n"
      "  --home DIR           start directory (default: " + DefaultHomeDir() + ")\n"
      "  --input FILE         play a script of input events (see docs/input-scripts.md)\n"
      "  --comN=SPEC          line behind COMn (N = 1..8); SPEC is one of\n"
      "                         none                 no UART at that address\n"
      "                         loopback             a far end for tests\n"
      "                         pty:PATH             a pseudo-terminal, slave linked at PATH\n"
      "                         tty:DEVICE           a host serial device\n"
      "                         tcp:HOST:PORT        a raw TCP connection\n"
      "                         telnet:HOST:PORT     a telnet connection\n"
      "                                              Both are a cable to a device that can\n"
      "                                              come and go: the line connects while DTR\n"
      "                                              is on (again every second while nobody\n"
      "                                              answers, and after the peer hangs up);\n"
      "                                              carrier and DSR are on while connected;\n"
      "                                              DTR off hangs up\n"
      "                         modem[,OPTIONS]      a virtual Hayes modem (COM1's default)\n"
      "                                              that calls telnet, raw TCP and SSH\n"
      "                                              boards: ATDT host:port, ATDT\n"
      "                                              ssh:USER@HOST[:PORT], or a number of\n"
      "                                              the phone book, read at every dial;\n"
      "                                              its line NUMBER HOST[:PORT] ssh USER\n"
      "                                              [PASSWORD] is an SSH board\n"
      "                                              (docs/phonebook.md). SSH host keys\n"
      "                                              are kept in ssh_known_hosts in the\n"
      "                                              start directory.\n"
      "                                              OPTIONS, separated by commas:\n"
      "                                              phonebook=FILE  numbers to hosts\n"
      "                                                              (default: phonebook.txt\n"
      "                                                              in the start directory)\n"
      "                                              listen=PORT     take calls on PORT\n"
      "                                              dialtimeout=S   wait S s for an answer\n"
      "                                                              (1..255, register S7)\n"
      "                                              guard=N         escape guard time in\n"
      "                                                              1/50 s (0..255, S12)\n"
      "  --uart=TYPE          8250b, 16450, 16550 or 16550a (default)\n"
      "  --uart-fifo=on|off   the FIFOs of a 16550 as the firmware leaves them at power-on:\n"
      "                       on (default) or off\n"
      "  --paced              the UART keeps the programmed bit rate\n"
      "  --adapter=TYPE       vga (default), ega or none: what graphics detection finds\n"
      "  --model=TYPE         at (default) or ps2: the machine the BIOS reports\n"
      "  --drive X=DIR        map drive X: to a host directory (C: is /, D: your home,\n"
      "                       V: the start directory)\n";
}

std::string DefaultHomeDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/vamrix";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/vamrix";
  return "/tmp/vamrix";
}

bool ParseMachineOptions(const std::vector<std::string>& args, MachineOptions& options,
                         bool& show_help, std::string& error) {
  show_help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    for (const char* name : {"--scale", "--home", "--input", "--uart", "--uart-fifo", "--adapter",
                             "--model", "--drive"}) {
      if (arg == name && i + 1 >= args.size()) {
        error = arg + " needs a value (see --help)";
        return false;
      }
    }
    if (arg == "--help" || arg == "-h") {
      show_help = true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--no-mouse") {
      options.mouse = false;
    } else if (arg == "--no-audio") {
      options.audio = false;
    } else if (arg == "--paced") {
      options.paced = true;
    } else if (TakeValue(args, i, arg, "--scale", value)) {
      if (!ParseInt(value, 1, 8, options.scale)) {
        error = "--scale takes a number from 1 to 8";
        return false;
      }
    } else if (TakeValue(args, i, arg, "--home", value)) {
      if (value.empty()) {
        error = "--home takes a directory";
        return false;
      }
      options.home_dir = value;
    } else if (TakeValue(args, i, arg, "--input", value)) {
      options.input_script = value;
    } else if (TakeValue(args, i, arg, "--uart", value)) {
      if (value != "8250b" && value != "16450" && value != "16550" && value != "16550a") {
        error = "--uart takes 8250b, 16450, 16550 or 16550a";
        return false;
      }
      options.uart = value;
    } else if (TakeValue(args, i, arg, "--uart-fifo", value)) {
      if (value != "on" && value != "off") {
        error = "--uart-fifo takes on or off";
        return false;
      }
      options.uart_fifo = value == "on";
    } else if (TakeValue(args, i, arg, "--adapter", value)) {
      if (value != "vga" && value != "ega" && value != "none") {
        error = "--adapter takes vga, ega or none";
        return false;
      }
      options.adapter = value;
    } else if (TakeValue(args, i, arg, "--model", value)) {
      if (value == "at") {
        options.model = MachineModel::At;
      } else if (value == "ps2") {
        options.model = MachineModel::Ps2;
      } else {
        error = "--model takes at or ps2";
        return false;
      }
    } else if (TakeValue(args, i, arg, "--drive", value)) {
      if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        error = "--drive takes X=DIR";
        return false;
      }
      options.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])))] =
          value.substr(2);
    } else if (arg.rfind("--com", 0) == 0 && arg.size() >= 6 && arg[5] >= '1' && arg[5] <= '8' &&
               (arg.size() == 6 || arg[6] == '=')) {
      int n = arg[5] - '1';
      if (!TakeValue(args, i, arg, arg.substr(0, 6), value) || value.empty()) {
        error = arg.substr(0, 6) + " takes a line: none, loopback, pty:PATH, tty:DEVICE, "
                "tcp:HOST:PORT, telnet:HOST:PORT or modem";
        return false;
      }
      options.com[n] = value;
    } else {
      error = "unknown option " + arg + " (see --help)";
      return false;
    }
  }
  return true;
}

}  // namespace pc
