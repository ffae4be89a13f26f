// Capture to disk through the whole program: the dialog, the numbered files as bytes on
// disk for each form, the choice of the next number, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/capture.h"
#include "config/settings.h"
#include "host/test_session.h"
#include "platform/serial/lines/loopback.h"
#include "shared/shell_state.h"
#include "support/host_files.h"
#include "support/program_board.h"
#include "support/program_session.h"
#include "support/screen_text.h"
#include "terminal/capture_output.h"
#include "terminal/emulation.h"
#include "ui/button_ids.h"
#include "ui/screen_helpers.h"

namespace fs = std::filesystem;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace program_session;

namespace {

const std::string kDialogTitle = "SAVE INCOMING TEXT TO DISK. NEW FILENAMES";

bool DialogShown(TestSession& s) { return s.DecodeText(160, 75, 41) == kDialogTitle; }

// Alt-A and one option letter; waits until the dialog has closed again.
void CaptureOption(TestSession& s, const std::string& letter) {
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitFor([&] { return DialogShown(s); }, kWait)) << "no capture dialog";
  s.Type(letter);
  ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait)) << "dialog stays";
}

// Alt-A while capturing: the file is closed and button 4 comes up.
void CaptureOff(TestSession& s) {
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainCapture); }, kWait));
}

// The far end sends the bytes; they are shown once the marker line is on the screen.
void FarSends(TestSession& s, const std::string& bytes, const std::string& marker) {
  s.machine().Loopback(0)->FarWrite(bytes);
  ASSERT_TRUE(s.WaitForScreenText(marker, kWait)) << marker;
}

// Colours, a cursor move, a tab, a form feed and a bell among the text.
const std::string kAnsiText = "\x1b[1;31mRED\x1b[0m plain\x1b[2C\r\n\tTAB\x07 \x1b[K";

TEST(Capture, EachFormWritesWhatItShouldByteForByte) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  const fs::path dir = s.StartDir();
  ExpectButtonPressed(s, Button::MainCapture, false);

  // O: a new text file. Only what the emulation shows is kept: no escape sequences, no
  // tab (it moves the cursor), but CR, LF and the bell.
  CaptureOption(s, "o");
  ExpectButtonPressed(s, Button::MainCapture);
  FarSends(s, kAnsiText + "ONE\r\n", "ONE");
  CaptureOff(s);
  EXPECT_EQ(ReadHostFile(dir / "screen.000"), "RED plain\r\nTAB\x07 ONE\r\n");

  // E: a new raw file, every byte as received.
  CaptureOption(s, "E");
  FarSends(s, kAnsiText + "TWO\r\n", "TWO");
  CaptureOff(s);
  EXPECT_EQ(ReadHostFile(dir / "screen.001"), kAnsiText + "TWO\r\n");
  EXPECT_EQ(ReadHostFile(dir / "screen.000"), "RED plain\r\nTAB\x07 ONE\r\n");

  // A and K append to the newest file, as text and raw.
  CaptureOption(s, "a");
  FarSends(s, "\x1b[32mTHREE\r\n", "THREE");
  CaptureOff(s);
  CaptureOption(s, "k");
  FarSends(s, "\x1b[33mFOUR\r\n", "FOUR");
  CaptureOff(s);
  EXPECT_EQ(ReadHostFile(dir / "screen.001"),
            kAnsiText + "TWO\r\nTHREE\r\n\x1b[33mFOUR\r\n");
  EXPECT_FALSE(fs::exists(dir / "screen.002"));
  // Nothing more is written once the capture is off.
  FarSends(s, "FIVE\r\n", "FIVE");
  EXPECT_EQ(ReadHostFile(dir / "screen.001"),
            kAnsiText + "TWO\r\nTHREE\r\n\x1b[33mFOUR\r\n");
  EXPECT_EQ(Exit(s), 0);
}

TEST(Capture, EscAndButtonFourLeaveTheDialogWithCaptureOff) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  for (bool by_button : {false, true}) {
    SCOPED_TRACE(by_button ? "button 4" : "Esc");
    s.KeyName("alt-a");
    ASSERT_TRUE(s.WaitFor([&] { return DialogShown(s); }, kWait));
    ExpectButtonPressed(s, Button::MainCapture);
    if (by_button) {
      ClickButton(s, Button::MainCapture);
    } else {
      s.KeyName("esc");
    }
    ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait));
    EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainCapture); }, kWait));
  }
  // A click on an option button works like its letter.
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitFor([&] { return DialogShown(s); }, kWait));
  ClickButton(s, Button::CaptureNewRaw);
  ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait));
  ExpectButtonPressed(s, Button::MainCapture);
  FarSends(s, "RAW\r\n", "RAW");
  CaptureOff(s);
  EXPECT_EQ(ReadHostFile(fs::path(s.StartDir()) / "screen.000"), "RAW\r\n");
  EXPECT_EQ(Exit(s), 0);
}

struct NamingCase {
  std::string name;
  std::vector<std::string> existing;  // host files made before the start
  std::string option;
  std::string written;  // the file the capture goes to; "" when none may be opened
  std::string message;  // shown in the dialog when none is opened
};

std::vector<NamingCase> NamingCases() {
  std::vector<NamingCase> cases = {
      {"none yet, new text", {}, "o", "screen.000", ""},
      {"none yet, new raw", {}, "e", "screen.000", ""},
      {"none yet, append text creates", {}, "a", "screen.000", ""},
      {"none yet, append raw creates", {}, "k", "screen.000", ""},
      {"newest is the highest", {"SCREEN.000", "SCREEN.007", "SCREEN.TXT"}, "o", "screen.008", ""},
      {"append goes to the newest", {"screen.003", "screen.010"}, "a", "screen.010", ""},
      {"three digits after 99", {"screen.099"}, "o", "screen.100", ""},
      // A directory is no capture file, but its name is not taken over either.
      {"the next name is a directory", {"screen.000", "screen.001/"}, "e", "screen.002", ""},
      // Short and long names are not capture files (nor is one with a longer number).
      {"only the full form counts", {"screen", "screen.1", "screen.05", "screen.004"}, "o",
       "screen.005", ""},
      {"999 taken", {"screen.999"}, "o", "", "SCREEN.999 EXISTS: NO NEW FILE"},
      {"999 taken, raw", {"screen.998", "screen.999"}, "e", "", "SCREEN.999 EXISTS: NO NEW FILE"},
  };
  // More capture files than a search used to keep: the number still goes above them all.
  NamingCase many{"more than 560 files", {}, "e", "screen.600", ""};
  for (int n = 0; n < 600; ++n) many.existing.push_back(CaptureFileName(n));
  cases.push_back(many);
  return cases;
}

TEST(Capture, TheNextNumberIsAboveEveryCaptureFileAndNoneIsReplaced) {
  for (const NamingCase& c : NamingCases()) {
    SCOPED_TRACE(c.name);
    TestSession s(Options("loopback"));
    const fs::path dir = s.StartDir();
    for (const std::string& name : c.existing) {
      if (name.back() == '/') {
        fs::create_directory(dir / name);
      } else {
        WriteHostFile(dir / name, "OLD " + name);
      }
    }
    ASSERT_TRUE(StartToTerminal(s));
    s.KeyName("alt-a");
    ASSERT_TRUE(s.WaitFor([&] { return DialogShown(s); }, kWait));
    s.Type(c.option);
    if (c.written.empty()) {
      EXPECT_TRUE(s.WaitForText(170, 102, c.message, kWait));
      ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait));
      ExpectButtonPressed(s, Button::MainCapture, false);
    } else {
      ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait));
      ExpectButtonPressed(s, Button::MainCapture);
    }
    FarSends(s, "NEW TEXT\r\n", "NEW TEXT");
    if (!c.written.empty()) CaptureOff(s);
    for (const std::string& name : c.existing) {
      if (name.back() == '/') {
        EXPECT_TRUE(fs::is_directory(dir / name));
        continue;
      }
      const std::string old = "OLD " + name;
      const std::string want = name == c.written ? old + "NEW TEXT\r\n" : old;
      EXPECT_EQ(ReadHostFile(dir / name), want) << name;
    }
    const bool created = !c.written.empty() && std::find(c.existing.begin(), c.existing.end(),
                                                         c.written) == c.existing.end();
    if (created) {
      EXPECT_EQ(ReadHostFile(dir / c.written), "NEW TEXT\r\n");
    }
    // No other capture file appeared.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (UpperCase(entry.path().filename().string()).rfind("SCREEN", 0) == 0) ++files;
    }
    EXPECT_EQ(files, c.existing.size() + (created ? 1 : 0));
    EXPECT_EQ(Exit(s), 0);
  }
}

TEST(Capture, AFileThatCannotBeOpenedIsReportedAndTheSessionGoesOn) {
  // Permission bits do not stop root, so the name is taken by a directory instead: the
  // file can be neither opened nor created.
  TestSession s(Options("loopback"));
  const fs::path dir = s.StartDir();
  fs::create_directory(dir / "screen.000");
  ASSERT_TRUE(StartToTerminal(s));
  for (const char* option : {"a", "k"}) {
    SCOPED_TRACE(option);
    s.KeyName("alt-a");
    ASSERT_TRUE(s.WaitFor([&] { return DialogShown(s); }, kWait));
    s.Type(option);
    EXPECT_TRUE(s.WaitForText(170, 102, "CAPTURE FILE CANNOT BE OPENED", kWait));
    ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait));
    ExpectButtonPressed(s, Button::MainCapture, false);
  }
  // Capture is off: the next Alt-A opens the dialog again instead of closing a file.
  s.KeyName("alt-a");
  ASSERT_TRUE(s.WaitFor([&] { return DialogShown(s); }, kWait));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !DialogShown(s); }, kWait));
  FarSends(s, "STILL HERE\r\n", "STILL HERE");
  EXPECT_TRUE(fs::is_directory(dir / "screen.000"));
  EXPECT_EQ(Exit(s), 0);
}

// A write that fails (the disk is full) ends the capture; the terminal then says so.
class CaptureWriteTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vamrix_capture_full_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    pc::DosConfig config;
    config.drives = {{'C', dir_.string()}};
    config.start_dir = "C:\\";
    config.disk_free_bytes = 5;
    dos_.emplace(config);
    BindBoard(program_board::kAllDevices);
    HomeDir = "C:\\";
    Settings.Emulation = "ANSI";
    EmulationReset();
    CaptureRaw = false;
    CaptureText = false;
  }
  void TearDown() override {
    CaptureStop();
    UnbindBoard();
  }
};

TEST_F(CaptureWriteTest, AFullDiskEndsTheCaptureAndIsReported) {
  std::string message;
  ASSERT_TRUE(CaptureStart('E', message));
  EXPECT_TRUE(CaptureRaw);
  for (char c : std::string("HELLO WORLD")) EmulateChar(static_cast<uint8_t>(c));
  EXPECT_TRUE(CaptureWriteFailed);
  EXPECT_FALSE(CaptureRaw);
  EXPECT_FALSE(CaptureText);
  EXPECT_EQ(CaptureHandle, CaptureNoHandle);
  EXPECT_EQ(HostFile("screen.000"), "HELLO");
  // The report waits three seconds with its message up; it runs on a thread of its own
  // bound to the same board, while this one watches the screen.
  std::thread report([this] {
    pc::BoardBinding binding(board_);
    CaptureReportFailure();
  });
  bool shown = false;
  for (int i = 0; i < 2000 && !shown; ++i) {
    shown = screen_text::TextAt(graphics_, 170, 102, 25) == "CAPTURE FILE WRITE FAILED";
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  report.join();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(CaptureWriteFailed);
  // The message box is gone again: what was under it is back.
  EXPECT_EQ(Pixel(170, 102), 0);
}

// A capture write that fails is reported wherever received text is shown: in the terminal
// loop and in chat mode, which reaches the report through the shell's hook. A first run
// leaves the data files, so that the second, on a disk with five bytes free, writes
// nothing before the capture.
TEST(Capture, AWriteThatFailsIsReportedInTheTerminalAndInChatMode) {
  for (bool in_chat : {false, true}) {
    SCOPED_TRACE(in_chat ? "chat mode" : "terminal");
    host_files::TempDir dir;
    {
      TestSession first(Options("loopback"), dir.path);
      ASSERT_TRUE(StartToTerminal(first));
      ASSERT_EQ(Exit(first), 0);
    }
    pc::MachineOptions options = Options("loopback");
    options.disk_free_bytes = 5;
    TestSession s(options, dir.path);
    ASSERT_TRUE(StartToTerminal(s));
    CaptureOption(s, "e");
    ASSERT_TRUE(s.WaitFor([&] { return ButtonPressed(s, Button::MainCapture); }, kWait));
    if (in_chat) {
      s.KeyName("alt-c");
      ASSERT_TRUE(s.WaitForText(50, 305, "CHAT MODE: Your on the botton half", kWait));
    }
    s.machine().Loopback(0)->FarWrite("HELLO WORLD");
    EXPECT_TRUE(s.WaitForText(170, 102, "CAPTURE FILE WRITE FAILED", kWait));
    EXPECT_TRUE(s.WaitFor([&] { return !ButtonPressed(s, Button::MainCapture); }, kWait));
    EXPECT_EQ(ReadHostFile(fs::path(dir.path) / "screen.000"), "HELLO");
  }
}

}  // namespace
