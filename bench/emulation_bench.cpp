// Bytes per second through the emulation alone: bytes fed straight to EmulateChar on the
// machine's CPU thread, after the program's own start-up of the terminal (the real
// graphics, caret and scroll-back). Plain text that stays on the screen, text that
// scrolls, and coloured ANSI text (a colour change every few characters).
#include <chrono>
#include <cstdio>
#include <string>

#include "app/vamrix_main.h"
#include "comm/port_table.h"
#include "config/settings.h"
#include "host/test_session.h"
#include "terminal/emulation.h"
#include "terminal/scroll_back.h"
#include "terminal/terminal_window.h"

namespace {

// Bytes per run: 2 MB, or the first argument (smaller for an instruction-count profile);
// the second names the one run to make (plain, scroll, colour).
size_t kBytes = 2000000;
std::string only;

// Lines of 78 printable characters and CR LF.
std::string Text(bool scroll) {
  std::string out;
  int row = 0;
  while (out.size() < kBytes) {
    if (!scroll && row % 24 == 0) out += "\x1b[H";  // back to the top: nothing scrolls
    for (int i = 0; i < 78; ++i) out.push_back(static_cast<char>('!' + (i + row) % 90));
    out += "\r\n";
    ++row;
  }
  return out;
}

// A BBS menu's kind of text: a colour code every 6 characters, a bold one now and then,
// 40 lines at a time from the top of the screen.
std::string Coloured() {
  std::string out;
  int row = 0;
  while (out.size() < kBytes) {
    if (row % 40 == 0) out += "\x1b[H";
    for (int i = 0; i < 12; ++i) {
      out += "\x1b[" + std::string(i % 4 == 0 ? "1;" : "0;") + std::to_string(31 + (i + row) % 7) +
             ";4" + std::to_string((i + row) % 8) + "m";
      for (int k = 0; k < 6; ++k) out.push_back(static_cast<char>('A' + (i * 6 + k + row) % 26));
    }
    out += "\x1b[0m\r\n";
    ++row;
  }
  return out;
}

void Run(const char* what, const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  for (char c : text) EmulateChar(static_cast<uint8_t>(c));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-28s %8.2f MB/s (%zu bytes in %.2f s)\n", what, text.size() / seconds / 1e6,
              text.size(), seconds);
}

void BenchProgram() {
  PortLayerStartUp();  // no port: replies to queries go nowhere
  StartUpFiles();
  TermInit();
  EmulationReset();
  ScrollBackReset();
  TermSetForeground(15);
  if (only.empty() || only == "plain") Run("plain text:", Text(false));
  if (only.empty() || only == "scroll") Run("text that scrolls:", Text(true));
  if (only.empty() || only == "colour") Run("coloured ANSI text:", Coloured());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kBytes = std::stoul(argv[1]);
  if (argc > 2) only = argv[2];
  pc::MachineOptions options;
  host::TestSession session(options);
  session.Start(BenchProgram);
  return session.WaitExit(std::chrono::seconds(600));
}
