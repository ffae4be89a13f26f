#include "support/program_session.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "app/vamrix_main.h"
#include "platform/serial/lines/loopback.h"
#include "support/screen_text.h"
#include "ui/button_file.h"

namespace program_session {

using namespace std::chrono_literals;

namespace {

struct Rect {
  int x1, y1, x2, y2;
};

Rect ShippedButton(int n) {
  const std::string& file = ShippedButtonFile();
  const size_t at = static_cast<size_t>(n - 1) * 34;
  auto word = [&](size_t offset) {
    return static_cast<int16_t>(static_cast<uint8_t>(file[at + offset]) |
                                (static_cast<uint8_t>(file[at + offset + 1]) << 8));
  };
  return {word(0), word(2), word(4), word(6)};
}

}  // namespace

pc::MachineOptions Options(const std::string& com1) {
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = com1;
  return options;
}

bool StartToTerminal(host::TestSession& session) {
  session.machine().AddShippedFile("VAMRIX.BUT", ShippedButtonFile());
  session.Start(VamrixMain);
  if (!session.WaitFor([&] { return session.Pixel(15, 15) == 3; }, kWait)) return false;
  session.KeyName("enter");
  if (!session.WaitForScreenText("Vamrix IS READY.", kWait)) return false;
  if (pc::LoopbackLine* far = session.machine().Loopback(0)) {
    std::string seen;
    if (!FarReceives(*far, seen, "ATZ\r\r")) return false;
  }
  return true;
}

bool DrainPty(const std::string& link, const std::string& want, std::chrono::milliseconds timeout) {
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return seen.find(want) != std::string::npos;
}

bool FarReceives(pc::LoopbackLine& far, std::string& seen, const std::string& want,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    seen += far.FarRead();
    if (seen.find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void ClickButton(host::TestSession& session, int n) {
  const Rect r = ShippedButton(n);
  session.Click((r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2);
}

std::string Row(host::TestSession& session, int row) {
  return screen_text::TerminalRowTrimmed(session.machine().graphics(), row);
}

bool WaitForRow(host::TestSession& session, int row, const std::string& text,
                std::chrono::milliseconds timeout) {
  return session.WaitFor([&] { return Row(session, row) == text; }, timeout);
}

bool ButtonPressed(host::TestSession& session, int n) {
  const Rect r = ShippedButton(n);
  return session.Pixel((r.x1 + r.x2) / 2, r.y2 - 2) == 7;
}

int Exit(host::TestSession& session) {
  session.KeyName("alt-x");
  return session.WaitExit(kWait);
}

}  // namespace program_session
