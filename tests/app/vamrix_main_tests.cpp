// The whole program on the emulated PC: start-up, the main loop against a loopback far
// end and the virtual modem, the exit action and the files it leaves behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/actions.h"
#include "app/vamrix_main.h"
#include "host/test_session.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/uart.h"
#include "support/config_file.h"
#include "support/far_end.h"
#include "support/host_files.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;

namespace {

constexpr auto kWait = 10000ms;

using far_end::PtyFarEnd;
using host_files::ReadHostFile;
using host_files::SplitCrLf;
using program_session::ButtonCaption;
using program_session::ButtonRect;
using program_session::FarReceives;
using program_session::Options;
using program_session::Rect;
using program_session::StartToStartUpScreen;
using screen_expect::ExpectPixels;
using screen_expect::ExpectScreenText;

// Writes vamrix.cfg with the default lines, line 68 (AutoDownload) as given.
void WriteConfig(const std::string& dir, char auto_download) {
  config_file::Config config = config_file::DefaultConfig();
  config.AutoDownload = std::string(1, auto_download);
  config_file::WriteConfig(dir, config);
}

TEST(VamrixMain, RunsAgainstALoopbackFarEndAndLeavesTheFilesAndTheUartAtExit) {
  TestSession session(Options("loopback"));
  pc::Uart* uart = session.machine().ComUart(0);
  pc::LoopbackLine* far = session.machine().Loopback(0);
  ASSERT_NE(uart, nullptr);
  ASSERT_NE(far, nullptr);
  const pc::UartRegisters before = uart->Registers();

  ASSERT_TRUE(StartToStartUpScreen(session));
  // The start-up screen waits: the port is not open yet and nothing is sent.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(far->SentTotal(), 0u);
  EXPECT_FALSE(session.ScreenContains("Vamrix IS READY."));

  // The key that ends the start-up screen is the main loop's first key: Enter, a CR
  // after the modem's initialisation string.
  session.KeyName("enter");
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, "ATZ\r\r")) << seen;
  EXPECT_EQ(seen, "ATZ\r\r");
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));
  ExpectScreenText(session, "Vamrix Vershion 1.00 was released FEB-27-1994.");
  EXPECT_TRUE(far->Dtr());

  // Received text goes through the emulation into the terminal rows.
  far->FarWrite("HELLO FROM THE FAR END\r\n");
  EXPECT_TRUE(session.WaitFor(
      [&] { return session.ScreenContains("HELLO FROM THE FAR END"); }, kWait));

  // Typed keys go out unchanged and are not echoed; cursor keys as 0 and the scan code.
  seen.clear();
  session.Type("abc");
  session.KeyName("up");
  session.KeyName("left");
  session.KeyName("right");
  session.KeyName("down");
  session.Type("\x1b");
  const std::string keys = std::string("abc") + '\0' + 'H' + '\0' + 'K' + '\0' + 'M' + '\0' +
                           'P' + '\x1b';
  ASSERT_TRUE(FarReceives(*far, seen, keys)) << seen.size();
  EXPECT_EQ(seen, keys);
  EXPECT_FALSE(session.ScreenContains("abc"));

  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);

  const fs::path dir = session.StartDir();
  const std::string cfg = ReadHostFile(dir / "vamrix.cfg");
  std::vector<std::string> lines = SplitCrLf(cfg);
  ASSERT_EQ(lines.size(), 69u);
  EXPECT_EQ(cfg.substr(0, 12), "1\r\n2400\r\nn\r\n");
  EXPECT_EQ(lines[28], "Hslink");
  EXPECT_EQ(lines[67], "y");
  EXPECT_EQ(lines[68], "1");
  EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\n'), 69);
  EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\r'), 69);
  // vamrix.aut did not exist before the exit; the directory file was created with 301
  // lines at start-up and the exit saved 300.
  std::vector<std::string> aut = SplitCrLf(ReadHostFile(dir / "vamrix.aut"));
  ASSERT_EQ(aut.size(), 8u);
  EXPECT_EQ(aut[0], "<E<E<9<N<R<R<P<R{ slow maxiums bbs");
  EXPECT_EQ(SplitCrLf(ReadHostFile(dir / "bbslist1.fon")).size(), 300u);

  // The port layer's exit handling gave the UART back as it was found.
  EXPECT_EQ(uart->Registers(), before);
  EXPECT_FALSE(far->Dtr());
}

TEST(VamrixMain, TalksToAProgramOnAPseudoTerminal) {
  char pattern[] = "/tmp/vamrix-pty-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string link = dir + "/com1";
  {
    TestSession session(Options("pty:" + link));
    ASSERT_TRUE(session.machine().ok()) << session.machine().error();
    PtyFarEnd far(link);
    ASSERT_TRUE(far.ok());
    ASSERT_TRUE(StartToStartUpScreen(session));
    session.KeyName("enter");
    std::string seen;
    ASSERT_TRUE(far.Receives(seen, "ATZ\r")) << seen;

    far.Write("TEXT FROM THE PTY\r\n");
    EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("TEXT FROM THE PTY"); },
                                kWait));
    seen.clear();
    session.Type("q");
    session.KeyName("up");
    session.KeyName("pgdn");  // a hot key: not sent
    session.KeyName("esc");   // it opened the file-transfer menu; Esc leaves it
    session.KeyName("right");
    const std::string keys = std::string("q") + '\0' + 'H' + '\0' + 'M';
    ASSERT_TRUE(far.Receives(seen, keys)) << seen.size();
    // The Enter that left the start-up screen came first, as a CR.
    EXPECT_EQ(seen.substr(seen.size() - keys.size()), keys);

    session.KeyName("alt-x");
    EXPECT_EQ(session.WaitExit(kWait), 0);
    EXPECT_EQ(SplitCrLf(ReadHostFile(fs::path(session.StartDir()) / "vamrix.cfg")).size(), 69u);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(VamrixMain, AnIdleMainLoopWaitsForEvents) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  std::string seen;
  ASSERT_TRUE(FarReceives(*session.machine().Loopback(0), seen, "ATZ\r\r"));
  // Left alone (the pause after the initialisation string included) the loop waits for
  // events, again and again: a loop that never waits would show none.
  const uint64_t before = session.machine().idle().Waits();
  EXPECT_TRUE(session.WaitFor([&] { return session.machine().idle().Waits() - before > 20; }, kWait))
      << session.machine().idle().Waits() - before;
  // Received text still comes through at once.
  session.machine().Loopback(0)->FarWrite("STILL AWAKE\r\n");
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("STILL AWAKE"); }, kWait));
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

TEST(VamrixMain, TheMainRowShowsTwelveCaptionsAndButtonOneEnds) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  // A click ends the start-up screen without leaving a key behind.
  session.Click(320, 240);
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));
  std::string seen;
  ASSERT_TRUE(FarReceives(*session.machine().Loopback(0), seen, "ATZ\r"));
  std::this_thread::sleep_for(100ms);
  seen += session.machine().Loopback(0)->FarRead();
  EXPECT_EQ(seen, "ATZ\r");

  for (int n = 1; n <= 12; ++n) {
    const Rect b = ButtonRect(n);
    std::string caption = n == 2 ? "JSHELL" : n == 5 ? "=DOOR WAY" : ButtonCaption(n);
    ASSERT_FALSE(caption.empty()) << n;
    ASSERT_TRUE(b.y2 <= 44) << n;
    // The caption starts 13 pixels into the button on the button's middle text row.
    const int y = (b.y1 + b.y2) / 2 - 3;
    bool found = false;
    for (int dy : {0, -1, 1}) {
      if (session.DecodeText(b.x1 + 13, y + dy, static_cast<int>(caption.size())) == caption) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << "button " << n << " \"" << caption << "\" reads \""
                       << session.DecodeText(b.x1 + 13, y, static_cast<int>(caption.size()))
                       << "\"";
  }

  const Rect exit_button = ButtonRect(Button::MainExit);
  session.Click((exit_button.x1 + exit_button.x2) / 2, (exit_button.y1 + exit_button.y2) / 2);
  EXPECT_EQ(session.WaitExit(kWait), 0);
  EXPECT_TRUE(fs::exists(fs::path(session.StartDir()) / "vamrix.aut"));
}

TEST(VamrixMain, DoorwayModePassesExtendedKeysAndShowsOnButtonFive) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  pc::LoopbackLine* far = session.machine().Loopback(0);
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, "ATZ\r\r"));
  // Raised, button 5's bottom bevel is dark grey; pressed, the face reaches down to the
  // two-pixel frame in light grey.
  const Rect five = ButtonRect(Button::MainDoorWay);
  const int x = (five.x1 + five.x2) / 2;
  const int y = five.y2 - 2;
  ExpectPixels(session, {{x, y, 8}});
  session.KeyName("alt-=");
  EXPECT_TRUE(session.WaitFor([&] { return session.Pixel(x, y) == 7; }, kWait));

  // Alt-X, PgUp and the cursor keys all go to the remote as 0 and the code.
  seen.clear();
  session.KeyName("alt-x");
  session.KeyName("pgup");
  session.KeyName("f1");
  session.KeyName("down");
  const std::string keys = std::string("\0\x2d\0\x49\0\x3b\0\x50", 8);
  ASSERT_TRUE(FarReceives(*far, seen, keys));
  EXPECT_EQ(seen, keys);
  EXPECT_TRUE(session.machine().Running());

  // Alt-= is the one key that is not sent: it ends the mode.
  session.KeyName("alt-=");
  EXPECT_TRUE(session.WaitFor([&] { return session.Pixel(x, y) == 8; }, kWait));
  session.KeyName("down");
  ASSERT_TRUE(FarReceives(*far, seen, keys + std::string("\0\x50", 2)));
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
  seen += far->FarRead();
  EXPECT_EQ(seen, keys + std::string("\0\x50", 2));
}

TEST(VamrixMain, ClosingTheWindowRunsTheExitAction) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));
  session.machine().RequestClose();
  EXPECT_EQ(session.WaitExit(kWait), 0);
  // The exit action's files, not the grace-period halt: vamrix.aut only appears at exit.
  EXPECT_EQ(SplitCrLf(ReadHostFile(fs::path(session.StartDir()) / "vamrix.aut")).size(), 8u);
  EXPECT_EQ(SplitCrLf(ReadHostFile(fs::path(session.StartDir()) / "bbslist1.fon")).size(), 300u);
}

// A close request while the start-up alarm sounds (the port did not open) outlives its
// grace there, not in the main loop: the files are written all the same, and a short
// vamrix.cfg comes back whole.
TEST(VamrixMain, AClosingRequestDuringTheStartUpAlarmStillWritesTheFiles) {
  TestSession session(Options("none"));
  host_files::WriteHostFile(fs::path(session.StartDir()) / "vamrix.cfg", "1\r\n2400\r\n");
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Failed to open port"); },
                              kWait));
  session.machine().RequestClose();
  EXPECT_EQ(session.WaitExit(kWait), 0);
  EXPECT_EQ(SplitCrLf(ReadHostFile(fs::path(session.StartDir()) / "vamrix.aut")).size(), 8u);
  const std::vector<std::string> config =
      SplitCrLf(ReadHostFile(fs::path(session.StartDir()) / "vamrix.cfg"));
  ASSERT_EQ(config.size(), 69u);
  EXPECT_EQ(config[2], "n");
  EXPECT_EQ(config[67], "y");
}

TEST(VamrixMain, APortThatDoesNotOpenIsReportedAndNeverUsed) {
  TestSession session(Options("none"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("Failed to open port"); },
                              kWait));
  // Keys have nowhere to go; the loop keeps running and the exit action still works.
  session.Type("xyz");
  session.KeyName("up");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(session.ScreenContains("Vamrix IS READY."));
  EXPECT_FALSE(session.machine().speaker().Events().empty()) << "no alarm";
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

TEST(VamrixMain, WithoutVgaOrWithABadConfigurationTheProgramEndsBeforeItsScreen) {
  struct Case {
    std::string adapter;
    bool bad_config;
    int exit_code;
    std::string console;
  };
  const std::vector<Case> cases = {
      {"ega", false, 0,
       "Vamrix did not detect a VGA card\r\nwhich is necessary to run Vamrix.\r\n"},
      {"none", false, 0, "Vamrix did not detect a VGA card"},
      {"vga", true, 2, "vamrix.cfg line 1: \"COM1\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    pc::MachineOptions options = Options("loopback");
    options.adapter = c.adapter;
    TestSession session(options);
    if (c.bad_config) {
      std::ofstream(fs::path(session.StartDir()) / "vamrix.cfg", std::ios::binary) << "COM1\r\n";
    }
    session.Start(VamrixMain);
    EXPECT_EQ(session.WaitExit(kWait), c.exit_code);
    EXPECT_NE(session.machine().console().Text().find(c.console), std::string::npos)
        << session.machine().console().Text();
    // Nothing reached the line: the port was never opened.
    EXPECT_EQ(session.machine().Loopback(0)->SentTotal(), 0u);
    // The lines are shown in text mode, whatever the detection switched to.
    EXPECT_TRUE(session.machine().graphics().InTextMode());
  }
}

// A second start in the same process begins as the first did, even when the first
// ended in the middle of an escape sequence with colours and a saved area in force.
TEST(VamrixMain, ASecondStartInTheSameProcessBeginsClean) {
  {
    TestSession session(Options("loopback"));
    ASSERT_TRUE(StartToStartUpScreen(session));
    session.KeyName("enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));
    session.machine().Loopback(0)->FarWrite("\x1b[44m\x1b[5;5");  // blue, then half a sequence
    ASSERT_TRUE(session.WaitFor([&] { return session.machine().Loopback(0)->Pending() == 0; },
                                kWait));
    std::this_thread::sleep_for(50ms);
    session.KeyName("alt-x");
    ASSERT_EQ(session.WaitExit(kWait), 0);
  }
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  ASSERT_TRUE(session.WaitFor(
      [&] { return session.ScreenContains("Vamrix Vershion 1.00 was released FEB-27-1994."); },
      kWait));
  // White on black, as at a first start: the cell under the V.
  const host::Cell v = session.DecodeCell(0, 64);
  EXPECT_EQ(v.code, 'V');
  EXPECT_EQ(v.fg, 15);
  EXPECT_EQ(v.bg, 0);
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

// Bytes from the far end in pieces; the count of automatic downloads afterwards.
uint32_t DownloadsAfter(char auto_download, const std::vector<std::string>& pieces) {
  TestSession session(Options("loopback"));
  WriteConfig(session.StartDir(), auto_download);
  EXPECT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  pc::LoopbackLine* far = session.machine().Loopback(0);
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));
  // No sender answers here: the far end cancels every download it sees start.
  const std::string header = std::string("**") + '\x18' + "B00";
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    std::string seen;
    const std::string ready = std::string("**") + '\x18' + "B01";
    while (!stop) {
      seen += far->FarRead();
      const size_t at = seen.find(ready);
      if (at != std::string::npos) {
        seen.erase(0, at + ready.size());
        far->FarWrite(std::string(5, '\x18'));
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  // The downloads the bytes so far should have started: each piece waits until they
  // have come and gone.
  std::string window;
  uint32_t started = 0;
  for (const std::string& piece : pieces) {
    far->FarWrite(piece);
    for (char ch : piece) {
      window += ch;
      if (window.size() > header.size()) window.erase(0, 1);
      if (window == header && auto_download == 'y') ++started;
    }
    // Each piece is in the UART before the next one is written.
    EXPECT_TRUE(session.WaitFor([&] { return far->Pending() == 0; }, kWait));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(session.WaitFor(
        [&] { return AutoDownloadStarts.load() >= started && AutoDownloadEnds.load() == AutoDownloadStarts.load(); },
        kWait));
  }
  stop = true;
  canceller.join();
  far->FarWrite("\r\nEND OF TEST\r\n");
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("END OF TEST"); }, kWait));
  uint32_t starts = AutoDownloadStarts.load();
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
  return starts;
}

TEST(VamrixMain, TheZmodemRequestStartsADownloadOnlyWhenAutoDownloadIsOn) {
  const std::string header = std::string("**") + '\x18' + "B00";
  struct Case {
    std::string name;
    char auto_download;
    std::vector<std::string> pieces;
    uint32_t downloads;
  };
  const std::vector<Case> cases = {
      {"whole header", 'y', {"text " + header + "\r\n"}, 1},
      {"split header", 'y', {"**", std::string(1, '\x18'), "B", "00"}, 1},
      {"auto download off", 'n', {header}, 0},
      {"upper-case Y is off", 'Y', {header}, 0},
      {"five bytes then another", 'y', {header.substr(0, 5) + "1"}, 0},
      {"two headers", 'y', {header, "x" + header}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DownloadsAfter(c.auto_download, c.pieces), c.downloads);
  }
}

// A TCP server on 127.0.0.1 that greets whoever connects.
class GreetingServer {
 public:
  explicit GreetingServer(std::string greeting) : greeting_(std::move(greeting)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      accepted_ = true;
      send(client, greeting_.data(), greeting_.size(), 0);
      char buffer[256];
      // Hold the line until the program hangs up.
      while (recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      close(client);
    });
  }
  ~GreetingServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  bool accepted() const { return accepted_; }

 private:
  std::string greeting_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

TEST(VamrixMain, TheVirtualModemAnswersAndDialsATcpServer) {
  GreetingServer server("WELCOME TO THE TEST BOARD\r\n");
  TestSession session(Options("modem"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  // The modem echoes the initialisation string and answers it.
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("ATZ"); }, kWait));
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("OK"); }, kWait));
  session.Type("ATDT 127.0.0.1:" + std::to_string(server.port()) + "\r");
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("CONNECT"); }, kWait));
  EXPECT_TRUE(session.WaitFor(
      [&] { return session.ScreenContains("WELCOME TO THE TEST BOARD"); }, kWait));
  EXPECT_TRUE(server.accepted());
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

// A board straight on the network (--com1=tcp:) that is down when the program starts: the
// program starts all the same, the line connects once the board is up, and after the board
// hangs up it is called again.
TEST(VamrixMain, ATcpBoardThatComesUpLaterAndComesBack) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto accept_call = [&]() {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    return accept(listener, nullptr, nullptr);
  };
  // Collects what the board receives until it holds want (true) or the line closes.
  auto read_until = [](int fd, const std::string& want, bool& closed) {
    std::string seen;
    closed = false;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buffer[256];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      seen.append(buffer, static_cast<size_t>(n));
    }
    return seen.find(want) != std::string::npos;
  };

  TestSession session(Options("tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));

  ASSERT_EQ(listen(listener, 1), 0);  // the board comes up
  int board = accept_call();
  ASSERT_GE(board, 0);
  send(board, "WELCOME\r\n", 9, 0);
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("WELCOME"); }, kWait));
  bool closed = false;
  session.Type("hi");
  EXPECT_TRUE(read_until(board, "hi", closed));

  close(board);  // the board hangs up, and is called again
  board = accept_call();
  ASSERT_GE(board, 0);
  send(board, "AGAIN\r\n", 7, 0);
  EXPECT_TRUE(session.WaitFor([&] { return session.ScreenContains("AGAIN"); }, kWait));
  session.Type("ok");
  EXPECT_TRUE(read_until(board, "ok", closed));

  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
  // The end of the program drops DTR: the board sees the hang-up.
  EXPECT_FALSE(read_until(board, "never sent", closed));
  EXPECT_TRUE(closed);
  close(board);
  close(listener);
}

}  // namespace
