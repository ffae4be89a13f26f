// Received bytes per second through the whole program: far end -> line -> UART ->
// interrupt handler -> receive ring -> main loop (one byte a pass) -> emulation ->
// terminal window; plain text that stays on the screen and text that scrolls. Then the
// processor share of the main loop when nothing arrives.
//
// The end of each run is found by asking the program for its cursor position (ESC [6n):
// its answer comes back only after every byte before it was drawn.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/vamrix_main.h"
#include "host/test_session.h"
#include "bench/cpu_time.h"
#include "platform/serial/lines/loopback.h"

namespace {

// Lines of 78 printable characters and CR LF.
std::string Text(size_t bytes, bool scroll) {
  std::string out;
  int row = 0;
  while (out.size() < bytes) {
    if (!scroll && row % 24 == 0) out += "\x1b[H";  // back to the top: nothing scrolls
    for (int i = 0; i < 78; ++i) out.push_back(static_cast<char>('!' + (i + row) % 90));
    out += "\r\n";
    ++row;
  }
  return out;
}

bool Run(host::TestSession& session, pc::LoopbackLine& far, const char* what, bool scroll,
         size_t bytes) {
  std::string text = Text(bytes, scroll);
  far.FarRead();
  auto start = std::chrono::steady_clock::now();
  far.FarWrite(text);
  far.FarWrite("\x1b[6n");
  std::string reply;
  bool done = session.WaitFor(
      [&] {
        reply += far.FarRead();
        return reply.find('R') != std::string::npos;
      },
      std::chrono::seconds(120));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::printf("%-28s no answer to the cursor query\n", what);
    return false;
  }
  std::printf("%-28s %8.0f bytes/s (%zu bytes in %.2f s)\n", what, text.size() / seconds,
              text.size(), seconds);
  return true;
}

}  // namespace

// Optional argument: the bytes of each run (400000 unless given).
int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? std::stoull(argv[1]) : 400000;
  pc::MachineOptions options;
  options.com[0] = "loopback";
  host::TestSession session(options);
  session.Start(VamrixMain);
  session.KeyName("enter");  // leaves the start-up screen
  pc::LoopbackLine* far = session.machine().Loopback(0);
  if (far == nullptr || !session.WaitForScreenText("IS READY", std::chrono::seconds(20))) {
    std::printf("the program did not come up\n");
    return 1;
  }
  // The modem initialisation (typed at 50 ms a character, then 100 ms) is over once the
  // main loop answers a cursor query: the clock starts after it.
  far->FarWrite("\x1b[6n");
  std::string reply;
  if (!session.WaitFor([&] {
        reply += far->FarRead();
        return reply.find('R') != std::string::npos;
      }, std::chrono::seconds(20))) {
    std::printf("the main loop did not answer\n");
    return 1;
  }
  bool ok = Run(session, *far, "plain text:", false, bytes) &&
            Run(session, *far, "text that scrolls:", true, bytes);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double cpu = CpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-28s %7.2f%% of a core\n", "idle main loop:", 100.0 * cpu / wall);

  session.KeyName("alt-x");
  session.WaitExit(std::chrono::seconds(10));
  return ok ? 0 : 1;
}
