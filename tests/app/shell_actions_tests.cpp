// The DOS shell, the change of the current directory and the hang-up, through the whole
// program: a loopback far end, the virtual modem with a TCP test board, a test program as
// the command interpreter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/vamrix_main.h"
#include "host/test_session.h"
#include "platform/graphics/graphics.h"
#include "platform/serial/lines/loopback.h"
#include "platform/tcp_test_server.h"
#include "support/host_files.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_file.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace program_session;
using screen_expect::ExpectScreenText;
using namespace std::chrono_literals;

namespace {

// --- change path ---------------------------------------------------------------------

const std::string kPathTitle = "TYPE IN NEW CURRENT PATH";

bool PathDialogShown(TestSession& s) { return s.DecodeText(160, 75, 24) == kPathTitle; }

// The field's text at (170,100) without trailing blanks: the initial text is CurrentDir.
std::string FieldText(TestSession& s) {
  std::string text = s.DecodeText(170, 100, 28);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The field once it is drawn: the title comes first, and CurrentDir always ends in "\".
std::string ShownField(TestSession& s) {
  std::string text;
  EXPECT_TRUE(s.WaitFor(
      [&] {
        text = FieldText(s);
        return !text.empty() && text.back() == '\\';
      },
      kWait));
  return text;
}

// Alt-P, the initial text replaced by `answer`, Enter. Gives the CurrentDir the field
// showed at the start.
std::string ChangePathTo(TestSession& s, const std::string& answer) {
  s.KeyName("alt-p");
  EXPECT_TRUE(s.WaitFor([&] { return PathDialogShown(s); }, kWait));
  const std::string before = ShownField(s);
  for (size_t i = 0; i < before.size(); ++i) s.KeyName("backspace");
  s.Type(answer);
  s.KeyName("enter");
  return before;
}

// The CurrentDir the next Alt-P starts from; the dialog is left with Esc unchanged.
std::string CurrentDirShown(TestSession& s) {
  s.KeyName("alt-p");
  EXPECT_TRUE(s.WaitFor([&] { return PathDialogShown(s); }, kWait));
  const std::string dir = ShownField(s);
  s.KeyName("esc");
  EXPECT_TRUE(s.WaitFor([&] { return !PathDialogShown(s); }, kWait));
  return dir;
}

TEST(ChangePath, AbsoluteRelativeRootAndMissingPaths) {
  TestSession s(Options("loopback"));
  fs::create_directories(fs::path(s.StartDir()) / "sub" / "deeper");
  ASSERT_TRUE(StartToTerminal(s));
  EXPECT_EQ(CurrentDirShown(s), "V:\\");
  struct Case {
    std::string answer;
    std::string current_dir;  // afterwards
    bool found;
  };
  const std::vector<Case> cases = {
      {"V:\\SUB\\", "V:\\SUB\\", true},
      {"V:\\", "V:\\", true},  // a root keeps its backslash
      {"V:\\SUB", "V:\\SUB\\", true},
      {"DEEPER", "V:\\SUB\\DEEPER\\", true},  // relative to the current directory
      {"..\\", "V:\\SUB\\", true},
      {"V:\\NOPE", "V:\\SUB\\", false},
      {"", "V:\\SUB\\", false},
      {"\\", "V:\\", true},  // the root of the current drive
      {"v:\\sub\\deeper", "V:\\SUB\\DEEPER\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    ChangePathTo(s, c.answer);
    if (!c.found) {
      EXPECT_TRUE(s.WaitForText(170, 100, "PATH NOT FOUND", kWait));
    }
    ASSERT_TRUE(s.WaitFor([&] { return !PathDialogShown(s); }, kWait));
    EXPECT_EQ(CurrentDirShown(s), c.current_dir);
  }
  EXPECT_EQ(Exit(s), 0);
}

TEST(ChangePath, CaptureFilesStayInTheStartDirectory) {
  TestSession s(Options("loopback"));
  const fs::path dir = s.StartDir();
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(StartToTerminal(s));
  ChangePathTo(s, "V:\\SUB");
  ASSERT_TRUE(s.WaitFor([&] { return !PathDialogShown(s); }, kWait));
  EXPECT_EQ(CurrentDirShown(s), "V:\\SUB\\");
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitForText(160, 75, "SAVE INCOMING TEXT", kWait));
  s.Type("o");
  ASSERT_TRUE(s.WaitFor(
      [&] { return ButtonPressed(s, Button::MainCapture) && s.DecodeText(160, 75, 4) != "SAVE"; },
      kWait));
  s.machine().Loopback(0)->FarWrite("KEPT\r\n");
  ASSERT_TRUE(s.WaitForScreenText("KEPT", kWait));
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainCapture); }, kWait));
  EXPECT_EQ(ReadHostFile(dir / "screen.000"), "KEPT\r\n");
  EXPECT_FALSE(fs::exists(dir / "sub" / "screen.000"));
  EXPECT_EQ(Exit(s), 0);
}

// --- DOS shell -------------------------------------------------------------------------

// A command interpreter for the tests: notes where it started, then waits for the test.
class TestShell {
 public:
  TestShell() {
    char pattern[] = "/tmp/vamrix-shell-XXXXXX";
    dir_ = mkdtemp(pattern);
    script_ = dir_ / "shell.sh";
    WriteHostFile(script_, "#!/bin/sh\npwd > '" + (dir_ / "pwd").string() + "'\ntouch '" +
                               (dir_ / "started").string() + "'\nwhile [ ! -e '" +
                               (dir_ / "go").string() + "' ]; do sleep 0.02; done\nexit 3\n");
    chmod(script_.c_str(), 0755);
    // The machine's DOS takes the environment when it is built.
    const char* old = std::getenv("COMSPEC");
    if (old != nullptr) old_comspec_ = old;
    had_comspec_ = old != nullptr;
    setenv("COMSPEC", script_.c_str(), 1);
  }
  ~TestShell() {
    if (had_comspec_) {
      setenv("COMSPEC", old_comspec_.c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool Started() const { return fs::exists(dir_ / "started"); }
  void Finish() const { WriteHostFile(dir_ / "go", ""); }
  std::string Pwd() const { return ReadHostFile(dir_ / "pwd"); }

 private:
  fs::path dir_;
  fs::path script_;
  std::string old_comspec_;
  bool had_comspec_ = false;
};

std::vector<uint8_t> Frame(TestSession& s) {
  std::vector<uint8_t> frame(640 * 480);
  s.machine().graphics().CopyFrame(frame.data());
  return frame;
}

TEST(DosShell, RunsComspecInTheCurrentDirectoryAndLosesNoReceivedByte) {
  TestShell shell;
  TestSession s(Options("loopback"));
  fs::create_directories(fs::path(s.StartDir()) / "work");
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  far->FarWrite("\x1b[1;33mLINE 1\r\n\x1b[0;36mLINE 2\r\nLINE 3\r\n");
  ASSERT_TRUE(WaitForRow(s, 5, "LINE 3"));
  // The shell starts in the current directory.
  ChangePathTo(s, "V:\\WORK");
  ASSERT_TRUE(s.WaitFor([&] { return !PathDialogShown(s); }, kWait));

  // Raw capture on, so that every byte received while the shell runs is counted.
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitForText(160, 75, "SAVE INCOMING TEXT", kWait));
  s.Type("e");
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(160, 75, 4) != "SAVE"; }, kWait));

  s.KeyName("alt-j");
  ASSERT_TRUE(s.WaitFor([&] { return shell.Started(); }, kWait)) << "COMSPEC did not run";
  EXPECT_TRUE(s.machine().graphics().InTextMode());
  EXPECT_EQ(shell.Pwd(), (fs::path(s.StartDir()) / "work").string() + "\n");
  // More than the receive ring holds arrives meanwhile: flow control keeps the rest in
  // the line, and nothing is lost.
  std::string away;
  for (int i = 0; i < 60; ++i) {
    away += "AWAY " + std::to_string(100 + i) + std::string(60, '.') + "\r\n";
  }
  far->FarWrite(away);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(s.machine().graphics().InTextMode());
  shell.Finish();
  ASSERT_TRUE(s.WaitFor([&] { return !s.machine().graphics().InTextMode(); }, kWait));
  ASSERT_TRUE(s.WaitForScreenText("AWAY 159", kWait));
  // The rest of the last line may still be in the ring: once the line is empty and the
  // program has waited twice for events, every byte has been through the capture.
  ASSERT_TRUE(s.WaitFor([&] { return far->Pending() == 0; }, kWait));
  const uint64_t seen = s.machine().idle().Waits();
  ASSERT_TRUE(s.WaitFor([&] { return s.machine().idle().Waits() - seen >= 2; }, kWait));
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainCapture); }, kWait));
  EXPECT_EQ(ReadHostFile(fs::path(s.StartDir()) / "screen.000"), away);
  EXPECT_EQ(Exit(s), 0);
}

TEST(DosShell, TheScreenComesBackPixelForPixel) {
  TestShell shell;
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  far->FarWrite("\x1b[1;33mLINE 1\r\n\x1b[0;36mLINE 2\r\n\x1b[44mLINE\x1b[0m 3\r\n");
  ASSERT_TRUE(WaitForRow(s, 5, "LINE 3"));
  // Drawing is work: once the program has waited twice for events, the screen is done.
  const uint64_t drawn = s.machine().idle().Waits();
  ASSERT_TRUE(s.WaitFor([&] { return s.machine().idle().Waits() - drawn >= 2; }, kWait));
  const std::vector<uint8_t> before = Frame(s);
  s.KeyName("alt-j");
  ASSERT_TRUE(s.WaitFor([&] { return shell.Started(); }, kWait)) << "COMSPEC did not run";
  far->FarWrite("MEANWHILE\r\n");
  // Taken from the line while the shell runs.
  ASSERT_TRUE(s.WaitFor([&] { return far->Pending() == 0; }, kWait));
  shell.Finish();
  ASSERT_TRUE(WaitForRow(s, 6, "MEANWHILE"));
  const std::vector<uint8_t> after = Frame(s);
  // The button row and rows 1..5 (up to pixel 103); row 6 held only the caret before.
  int differing = 0;
  for (int y = 0; y < 8 * 6 + 56; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (before[y * 640 + x] != after[y * 640 + x]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  ExpectRows(s, {{3, "LINE 1"}, {7, ""}});
  EXPECT_EQ(Exit(s), 0);
}

TEST(DosShell, AMissingInterpreterReturnsAtOnce) {
  const char* old = std::getenv("COMSPEC");
  const std::string saved = old != nullptr ? old : "";
  setenv("COMSPEC", "/nonexistent/vamrix-shell", 1);
  {
    TestSession s(Options("loopback"));
    ASSERT_TRUE(StartToTerminal(s));
    s.KeyName("alt-j");
    // The marker goes out once the key is taken, so the loop cannot show it before the
    // shell attempt.
    ASSERT_TRUE(s.WaitFor([&] { return s.machine().keyboard().Pending() == 0; }, kWait));
    s.machine().Loopback(0)->FarWrite("BACK AGAIN\r\n");
    EXPECT_TRUE(s.WaitForScreenText("BACK AGAIN", kWait));
    EXPECT_FALSE(s.machine().graphics().InTextMode());
    ExpectScreenText(s, "Vamrix IS READY.");
    EXPECT_EQ(Exit(s), 0);
  }
  if (old != nullptr) {
    setenv("COMSPEC", saved.c_str(), 1);
  } else {
    unsetenv("COMSPEC");
  }
}

// --- hang-up ---------------------------------------------------------------------------

TEST(HangUp, SendsTheEscapeAfterTheGuardTimeThenTheReset) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  s.Type("x");
  s.KeyName("alt-h");
  EXPECT_TRUE(s.WaitFor([&] { return ButtonPressed(s, Button::MainHangUp); }, kWait));
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, "+++"));
  EXPECT_EQ(seen, "x+++");
  ASSERT_TRUE(FarReceives(*far, seen, "ATZ\r"));
  EXPECT_EQ(seen, "x+++ATZ\r");
  EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainHangUp); }, kWait));
  EXPECT_TRUE(far->Dtr());
  EXPECT_EQ(Exit(s), 0);
}

TEST(HangUp, OutputHeldInTheRingStartsTheGuardTimeWhenItLeaves) {
  // CTS low holds what is typed in the ring. It rises either while the hang-up waits for
  // the ring to drain, or before Alt-H, so that the ring is empty by the time the hang-up
  // looks; in both the bytes leave long after they were put, and the guard time must
  // count from when they left.
  using Clock = std::chrono::steady_clock;
  for (const bool rise_during_hang_up : {true, false}) {
    SCOPED_TRACE(rise_during_hang_up ? "CTS rises during the hang-up" : "CTS rises before it");
    TestSession s(Options("loopback"));
    pc::LoopbackLine* far = s.machine().Loopback(0);
    far->SetModemStatus(pc::modem_in::kDsr | pc::modem_in::kDcd);
    s.machine().AddShippedFile("VAMRIX.BUT", ShippedButtonFile());
    s.Start(VamrixMain);
    ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(15, 15) == 3; }, kWait));
    s.KeyName("enter");
    ASSERT_TRUE(s.WaitForScreenText("Vamrix IS READY.", kWait));
    s.Type("hello");
    // The bytes leave well after their puts, so that a guard counted from the puts would
    // be over when the hang-up looks.
    const auto cts_on = pc::modem_in::kCts | pc::modem_in::kDsr | pc::modem_in::kDcd;
    std::string seen;
    if (!rise_during_hang_up) {
      std::this_thread::sleep_for(1000ms);
      EXPECT_EQ(far->SentTotal(), 0u) << "CTS low did not hold the output";
      far->SetModemStatus(cts_on);
      ASSERT_TRUE(FarReceives(*far, seen, "hello"));
    }
    s.KeyName("alt-h");
    ASSERT_TRUE(s.WaitFor([&] { return ButtonPressed(s, Button::MainHangUp); }, kWait));
    if (rise_during_hang_up) {
      // Past the DTR drop (0.5 s): the hang-up is waiting for the ring.
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(far->SentTotal(), 0u) << "CTS low did not hold the output";
      far->SetModemStatus(cts_on);
    }
    ASSERT_TRUE(FarReceives(*far, seen, "hello+++ATZ\r"));
    EXPECT_TRUE(seen.ends_with("hello+++ATZ\r")) << seen;
    const std::vector<Clock::time_point> times = far->SendTimes();
    const size_t last_data = seen.size() - 1 - std::string("+++ATZ\r").size();
    ASSERT_GT(times.size(), last_data + 1);
    ASSERT_EQ(seen[last_data], 'o');
    // The modem's guard is one second of silence.
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
        times[last_data + 1] - times[last_data]);
    EXPECT_GE(quiet.count(), 1000) << "silence before the escape";
    EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainHangUp); }, kWait));
    EXPECT_EQ(Exit(s), 0);
  }
}

// Reads what the board receives until the program's side closes; false on time-out.
bool ReadUntilClosed(tcp_test::TestServer& board, std::string& received) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{board.client_fd(), POLLIN, 0};
    if (poll(&pfd, 1, 20) != 1) continue;
    char buffer[256];
    const ssize_t n = recv(board.client_fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

// What the board received without the telnet negotiation the modem opens the call with.
std::string WithoutTelnetOptions(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<uint8_t>(bytes[i]) == 0xFF && i + 2 < bytes.size()) {
      i += 2;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// Dials the board through the virtual modem with the given command prefix ("" or "&D0").
void Connect(TestSession& s, tcp_test::TestServer& board, const std::string& settings) {
  ASSERT_TRUE(StartToTerminal(s));
  ASSERT_TRUE(s.WaitForScreenText("OK", kWait));
  s.Type("AT" + settings + "DT127.0.0.1:" + std::to_string(board.port()) + "\r");
  ASSERT_TRUE(board.Accept(kWait));
  ASSERT_TRUE(s.WaitForScreenText("CONNECT", kWait));
  board.Send("WELCOME\r\n");
  ASSERT_TRUE(s.WaitForScreenText("WELCOME", kWait));
}

TEST(HangUp, TheVirtualModemDropsTheCallOnDtr) {
  tcp_test::TestServer board;
  TestSession s(Options("modem"));
  Connect(s, board, "");
  s.KeyName("alt-h");
  std::string received;
  EXPECT_TRUE(ReadUntilClosed(board, received));
  EXPECT_EQ(WithoutTelnetOptions(received), "");
  EXPECT_TRUE(s.WaitForScreenText("NO CARRIER", kWait));
  EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainHangUp); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

TEST(HangUp, AModemThatIgnoresDtrTakesTheEscapeRightAfterTyping) {
  // &D0: only "+++" and ATZ end the call. Without the guard time after the key typed
  // just before Alt-H the escape would be data: the board would receive "+++ATZ" and
  // the call would stay up.
  tcp_test::TestServer board;
  TestSession s(Options("modem"));
  Connect(s, board, "&D0");
  s.Type("hello");
  s.KeyName("alt-h");
  std::string received;
  EXPECT_TRUE(ReadUntilClosed(board, received));
  // The modem passes the escape on to the far end, as modems do; the reset it keeps.
  EXPECT_EQ(WithoutTelnetOptions(received), "hello+++");
  EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainHangUp); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

}  // namespace
