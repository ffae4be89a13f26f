#include "platform/serial/lines/line_factory.h"

#include "platform/serial/lines/local_lines.h"
#include "platform/serial/lines/modem.h"
#include "platform/serial/lines/net_socket.h"
#include "platform/serial/lines/tcp.h"
#include "platform/serial/lines/telnet.h"

namespace pc {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::unique_ptr<SerialLine> MakeNetworkLine(const std::string& option, std::string& error,
                                            const std::string& start_dir) {
  error.clear();
  const bool tcp = StartsWith(option, "tcp:");
  const bool telnet = StartsWith(option, "telnet:");
  if (tcp || telnet) {
    const std::string address = option.substr(tcp ? 4 : 7);
    std::string host;
    uint16_t port = 0;
    // A raw connection has no usual port; telnet's is 23.
    if (!SplitHostPort(address, tcp ? 0 : 23, host, port)) {
      error = "bad address in '" + option + "' (expected HOST:PORT)";
      return nullptr;
    }
    // Connects once the UART raises DTR: a peer that is not there yet is no error.
    if (tcp) return std::make_unique<TcpLine>(host, port);
    return std::make_unique<TelnetLine>(host, port);
  }
  if (option == "modem" || StartsWith(option, "modem,") || StartsWith(option, "modem:")) {
    ModemLineOptions options;
    options.start_dir = start_dir;
    if (!ParseModemOption(option, options, error)) return nullptr;
    return ModemLine::Create(options, error);
  }
  return nullptr;
}

std::unique_ptr<SerialLine> MakeLine(const std::string& option, std::string& error,
                                     const std::string& start_dir) {
  error.clear();
  if (option == "none" || option.empty()) return nullptr;
  std::unique_ptr<SerialLine> line = MakeNetworkLine(option, error, start_dir);
  if (line || !error.empty()) return line;
  line = MakeLocalLine(option, error);
  if (line || !error.empty()) return line;
  error = "unknown line '" + option +
          "' (none, loopback, pty:PATH, tty:DEVICE, tcp:HOST:PORT, telnet:HOST:PORT, modem)";
  return nullptr;
}

}  // namespace pc
