// The main screen of the whole program on the emulated PC: the start-up screen and the
// clear after it, the line settings and flow control the port is opened with, the
// modem initialisation's pacing, the caret, the main buttons and the pointer, the alarm
// of a port that does not open and the order of the exit's saves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/vamrix_main.h"
#include "comm/port_record.h"
#include "config/data_file.h"
#include "host/test_session.h"
#include "platform/graphics/graphics.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/uart.h"
#include "shared/shell_state.h"
#include "support/config_file.h"
#include "support/host_files.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_file.h"
#include "ui/button_ids.h"
#include "ui/caret.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config_file::DefaultConfig;
using config_file::WriteConfig;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::SplitCrLf;
using program_session::ButtonRect;
using program_session::FarReceives;
using program_session::Options;
using program_session::Rect;
using program_session::StartToReady;
using program_session::StartToStartUpScreen;
using screen_expect::ExpectPixels;

namespace {

constexpr auto kWait = 10000ms;

// Received text on the screen proves that the loop has made at least as many passes
// as the text has bytes, so that a click before it has been polled.
void PassesGoBy(TestSession& session, const std::string& marker) {
  session.machine().Loopback(0)->FarWrite(marker + "\r\n");
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains(marker); }, kWait)) << marker;
}

int CountColour(const TestSession& session, int colour, int x1, int y1, int x2, int y2) {
  int count = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (session.Pixel(x, y) == colour) ++count;
  return count;
}

TEST(MainScreen, StartUpScreenPanelsAndColoursThenTheWholeScreenIsCleared) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  // The cross-hatch in light blue over the whole screen, black between its lines.
  EXPECT_GT(CountColour(session, 9, 310, 160, 450, 400), 1000);
  EXPECT_GT(CountColour(session, 0, 310, 160, 450, 400), 1000);
  EXPECT_EQ(CountColour(session, 9, 310, 160, 450, 400) + CountColour(session, 0, 310, 160, 450, 400),
            141 * 241);
  // Two solid cyan panels with their corners where they belong.
  const Rect panels[] = {{10, 10, 300, 145}, {460, 410, 630, 470}};
  for (const Rect& p : panels) {
    SCOPED_TRACE(p.x1);
    ExpectPixels(session, {{p.x1, p.y1, 3}, {p.x2, p.y1, 3}, {p.x1, p.y2, 3}, {p.x2, p.y2, 3}});
    EXPECT_NE(session.Pixel(p.x1 - 1, p.y1 - 1), 3);
    EXPECT_NE(session.Pixel(p.x2 + 1, p.y2 + 1), 3);
  }
  // The name and the version in black with a light blue copy over it.
  EXPECT_GT(CountColour(session, 0, 28, 18, 280, 60), 200);
  EXPECT_GT(CountColour(session, 9, 28, 18, 280, 60), 200);
  EXPECT_GT(CountColour(session, 0, 29, 59, 130, 68), 20);
  EXPECT_GT(CountColour(session, 9, 29, 59, 130, 68), 20);
  // The logo in the lower panel: blue and white lines.
  EXPECT_GT(CountColour(session, 1, 462, 412, 628, 468), 20);
  EXPECT_GT(CountColour(session, 15, 462, 412, 628, 468), 20);

  session.KeyName("enter");
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Vamrix IS READY."); }, kWait));
  // Below the button row nothing is left of the start-up screen.
  for (int colour : {1, 3, 9}) {
    EXPECT_EQ(CountColour(session, colour, 0, 45, 639, 479), 0) << colour;
  }
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

// The line settings of vamrix.cfg reach the UART's divisor and line-control register.
TEST(MainScreen, LineSettingsFromTheConfigurationReachTheUart) {
  const struct {
    const char* baud;
    const char* parity;
    const char* data_bits;
    const char* stop_bits;
    uint8_t dll, dlm, lcr;
    pc::Parity line_parity;
  } cases[] = {
      {"2400", "n", "8", "1", 48, 0, 0x03, pc::Parity::None},
      {"9600", "e", "7", "2", 12, 0, 0x1E, pc::Parity::Even},
      {"115200", "o", "8", "1", 1, 0, 0x0B, pc::Parity::Odd},
      {"300", "m", "7", "1", 0x80, 1, 0x2A, pc::Parity::Mark},
      {"19200", "s", "5", "2", 6, 0, 0x3C, pc::Parity::Space},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.baud) + c.parity + c.data_bits + c.stop_bits);
    TestSession session(Options("loopback"));
    config_file::Config config = DefaultConfig();
    config.BaudRate = c.baud;
    config.Parity = c.parity;
    config.DataBits = c.data_bits;
    config.StopBits = c.stop_bits;
    WriteConfig(session.StartDir(), config);
    ASSERT_TRUE(StartToReady(session));
    const pc::UartRegisters r = session.machine().ComUart(0)->Registers();
    EXPECT_EQ(r.dll, c.dll);
    EXPECT_EQ(r.dlm, c.dlm);
    EXPECT_EQ(r.lcr, c.lcr);
    const pc::LineSettings line = session.machine().Loopback(0)->Settings();
    EXPECT_EQ(line.baud, static_cast<uint32_t>(std::stoul(c.baud)));
    EXPECT_EQ(line.parity, c.line_parity);
    session.KeyName("alt-x");
    EXPECT_EQ(session.WaitExit(kWait), 0);
  }
}

// The flow control the port is opened with: CTS holds what is typed with hardware flow
// control, a received XOFF with software flow control, each only when configured; both
// at the levels 1800 and 278.
TEST(MainScreen, FlowControlFromTheConfiguration) {
  namespace modem_in = pc::modem_in;
  const struct {
    const char* hardware;
    const char* software;
  } cases[] = {{"y", "n"}, {"n", "y"}, {"y", "y"}, {"n", "n"}};
  for (const auto& c : cases) {
    const bool hardware = c.hardware[0] == 'y';
    const bool software = c.software[0] == 'y';
    SCOPED_TRACE(std::string("hardware ") + c.hardware + ", software " + c.software);
    TestSession session(Options("loopback"));
    config_file::Config config = DefaultConfig();
    config.HardwareFlow = c.hardware;
    config.SoftwareFlow = c.software;
    WriteConfig(session.StartDir(), config);
    ASSERT_TRUE(StartToReady(session));
    pc::LoopbackLine* far = session.machine().Loopback(0);
    std::string seen;
    ASSERT_TRUE(FarReceives(*far, seen, "ATZ\r\r"));

    // The record as the loop set it (its fields are the handler's atomics).
    PortRecord* port = Port;
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->HwRxMask.load(), hardware ? 0x02 : 0);
    EXPECT_EQ(port->HwTxMask.load(), hardware ? 0x10 : 0);
    EXPECT_EQ(port->SwFlowOptions.load(), software ? 3 : 0);
    if (hardware) {
      EXPECT_EQ(port->HwStopLevel.load(), 1800);
      EXPECT_EQ(port->HwStartLevel.load(), 278);
    }
    if (software) {
      EXPECT_EQ(port->XoffLevel.load(), 1800);
      EXPECT_EQ(port->XonLevel.load(), 278);
    }
    EXPECT_TRUE(far->Dtr());
    EXPECT_TRUE(far->Rts());

    far->SetModemStatus(modem_in::kDsr | modem_in::kDcd);  // CTS down
    PassesGoBy(session, "CTS DOWN");
    session.Type("1");
    PassesGoBy(session, "AFTER ONE");
    seen = far->FarRead();
    EXPECT_EQ(seen, hardware ? "" : "1");
    far->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
    if (hardware) {
      ASSERT_TRUE(FarReceives(*far, seen, "1"));
    }

    far->FarWrite("\x13");  // XOFF
    PassesGoBy(session, "XOFF SENT");
    session.Type("2");
    PassesGoBy(session, "AFTER TWO");
    seen = far->FarRead();
    EXPECT_EQ(seen, software ? "" : "2");
    far->FarWrite("\x11");  // XON
    if (software) {
      ASSERT_TRUE(FarReceives(*far, seen, "2"));
    }
    session.KeyName("alt-x");
    EXPECT_EQ(session.WaitExit(kWait), 0);
  }
}

// The initialisation string goes out one character every 50 ms, then a CR the same way,
// then the loop waits 100 ms before its first key.
TEST(MainScreen, TheInitialisationStringIsPacedAndFollowedByAPause) {
  TestSession session(Options("loopback"));
  config_file::Config config = DefaultConfig();
  config.InitString = "AT&F";
  WriteConfig(session.StartDir(), config);
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");  // the loop's first key, a CR after the pause
  pc::LoopbackLine* far = session.machine().Loopback(0);
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, "AT&F\r\r"));
  EXPECT_EQ(seen, "AT&F\r\r");
  const std::vector<std::chrono::steady_clock::time_point> at = far->SendTimes();
  ASSERT_EQ(at.size(), 6u);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_GE(at[i] - at[i - 1], 50ms) << i;
  }
  // 50 ms after the CR, then the 100 ms pause.
  EXPECT_GE(at[5] - at[4], 150ms);
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

// The caret at the cursor (column 1 of row 3, under the two messages) blinks once a
// second while the loop runs.
TEST(MainScreen, TheCaretBlinksInTheRunningLoop) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToReady(session));
  auto caret_shown = [&] {
    for (int x = 0; x < 8; ++x)
      if (session.Pixel(x, 8 * 3 + 62) != CaretColour) return false;
    return true;
  };
  for (int change = 0; change < 3; ++change) {
    const bool before = caret_shown();
    EXPECT_TRUE(session.WaitFor([&] { return caret_shown() != before; }, 3000ms)) << change;
  }
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

// A click on each main button runs its action and returns to the loop (buttons 2 to 12;
// a screen a button opens is left with its own key, button 5 switches door-way mode);
// a click on no button and extended keys the loop does not know do nothing; button 1
// ends the program. The pointer is kept on the button row.
TEST(MainScreen, EveryMainButtonAndTheKeysTheLoopIgnores) {
  TestSession session(Options("loopback"));
  ASSERT_TRUE(StartToReady(session));
  pc::LoopbackLine* far = session.machine().Loopback(0);
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, "ATZ\r\r"));

  // The pointer stays inside x 0..639, y 0..44.
  session.Move(320, 400);
  int x = 0, y = 0;
  ASSERT_TRUE(session.WaitFor([&] {
    session.machine().mouse().Position(x, y);
    return x == 320 && y == 44;
  }, kWait)) << x << "," << y;
  session.Move(700, -5);
  ASSERT_TRUE(session.WaitFor([&] {
    session.machine().mouse().Position(x, y);
    return x == 639 && y == 0;
  }, kWait)) << x << "," << y;

  const Rect five = ButtonRect(Button::MainDoorWay);
  auto door_way_shown = [&] { return session.Pixel(five.cx(), five.y2 - 2) == 7; };
  // The key that leaves the screen behind a button; the others return by themselves.
  auto leave_key = [](int n) -> const char* {
    switch (n) {
      case 3:   // text editor
      case 4:   // capture dialog
      case 6:   // setup menu
      case 7:   // dialing directory
      case 9:   // scroll-back view
      case 10:  // change path's question
      case 11:  // chat mode
      case 12:  // file-transfer menu
        return "esc";
      default:
        return nullptr;
    }
  };
  for (int n = 2; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const Rect b = ButtonRect(n);
    session.Click(b.cx(), b.cy());
    if (const char* key = leave_key(n)) {
      // The key only after the loop took the click, or the loop would read it first.
      ASSERT_TRUE(session.WaitFor(
          [&] { return session.machine().mouse().PendingPresses(0) == 0; }, kWait));
      session.KeyName(key);
      // And the marker only after the screen took its key: chat shows received text in
      // its own half, which the terminal's restore then covers.
      ASSERT_TRUE(session.WaitFor(
          [&] { return session.machine().keyboard().Pending() == 0; }, kWait));
    }
    PassesGoBy(session, "AFTER BUTTON " + std::to_string(n));
    EXPECT_TRUE(session.machine().Running());
    EXPECT_EQ(door_way_shown(), n >= 5);
  }
  // Door-way mode is on since button 5: an extended key goes to the remote.
  session.KeyName("f1");
  ASSERT_TRUE(FarReceives(*far, seen, std::string("\0\x3b", 2)));
  session.Click(five.cx(), five.cy());
  PassesGoBy(session, "DOOR WAY OFF");
  EXPECT_FALSE(door_way_shown());

  // Outside door-way mode the keys the loop does not know are ignored, and a click
  // between the buttons does nothing.
  seen = far->FarRead();
  for (const char* key : {"f1", "f10", "home", "end", "insert", "delete", "alt-q", "alt-z",
                          "ctrl-left"}) {
    session.KeyName(key);
  }
  session.Click(105, 10);
  session.Type("k");
  ASSERT_TRUE(FarReceives(*far, seen, "k"));
  EXPECT_EQ(seen, "k");
  EXPECT_TRUE(session.machine().Running());

  const Rect exit_button = ButtonRect(Button::MainExit);
  session.Click(exit_button.cx(), exit_button.cy());
  EXPECT_EQ(session.WaitExit(kWait), 0);
}

// A port that does not open sounds the alarm, 700 and 2000 Hz, not the click.
TEST(MainScreen, APortThatDoesNotOpenSoundsTheAlarm) {
  TestSession session(Options("none"));
  ASSERT_TRUE(StartToStartUpScreen(session));
  session.KeyName("enter");
  ASSERT_TRUE(session.WaitFor([&] { return session.ScreenContains("Failed to open port"); }, kWait));
  std::vector<uint16_t> tones;
  ASSERT_TRUE(session.WaitFor([&] {
    tones.clear();
    for (const pc::ToneEvent& e : session.machine().speaker().Events()) {
      if (e.hz != 0 && !e.bell) tones.push_back(e.hz);
    }
    return tones.size() >= 4;
  }, kWait));
  EXPECT_EQ(std::vector<uint16_t>(tones.begin(), tones.begin() + 4),
            (std::vector<uint16_t>{700, 2000, 700, 2000}));
  for (uint16_t hz : tones) EXPECT_TRUE(hz == 700 || hz == 2000) << hz;
  session.KeyName("alt-x");
  EXPECT_EQ(session.WaitExit(10000ms), 0);
}

// The exit saves vamrix.aut, vamrix.cfg and the directory file in this order: a save
// that fails ends the program there, so the files after it stay as they were.
TEST(MainScreen, TheExitSavesTheAutoLoginsThenTheConfigurationThenTheDirectory) {
  const struct {
    const char* blocked;  // the data file whose temporary name is taken
    bool aut_saved, cfg_saved, directory_saved;
    int exit_code;
  } cases[] = {
      {"", true, true, true, 0},
      {"bbslist1.fon", true, true, false, ExitDataFileError},
      {"vamrix.cfg", true, false, false, ExitDataFileError},
      {"vamrix.aut", false, false, false, ExitDataFileError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    TestSession session(Options("loopback"));
    const fs::path dir = session.StartDir();
    // Files a save rewrites visibly: a speed with a leading blank, three macro lines,
    // and the directory file with 301 lines as start-up creates it (a save writes 300).
    config_file::Config config = DefaultConfig();
    config.BaudRate = " 2400";
    WriteConfig(dir, config);
    host_files::WriteHostFile(dir / "vamrix.aut", "one\r\ntwo\r\nthree\r\n");
    std::string directory;
    for (int i = 0; i < 301; ++i) directory += std::string(43, ' ') + "1 1\r\n";
    host_files::WriteHostFile(dir / "bbslist1.fon", directory);
    if (*c.blocked != '\0') fs::create_directory(dir / TempFileName(c.blocked));
    ASSERT_TRUE(StartToReady(session));
    ASSERT_EQ(SplitCrLf(ReadHostFile(dir / "bbslist1.fon")).size(), 301u);
    session.KeyName("alt-x");
    EXPECT_EQ(session.WaitExit(kWait), c.exit_code);
    // Ended well or not, the screen is given back in text mode, where a message is read.
    EXPECT_TRUE(session.machine().graphics().InTextMode());
    EXPECT_EQ(SplitCrLf(ReadHostFile(dir / "vamrix.aut")).size(), c.aut_saved ? 8u : 3u);
    EXPECT_EQ(SplitCrLf(ReadHostFile(dir / "vamrix.cfg"))[1], c.cfg_saved ? "2400" : " 2400");
    EXPECT_EQ(SplitCrLf(ReadHostFile(dir / "bbslist1.fon")).size(),
              c.directory_saved ? 300u : 301u);
  }
}

// A hostile VAMRIX.BUT in the start directory: the program says which record it refused
// and draws the shipped main buttons, pixel for pixel as with the shipped file.
TEST(MainScreen, AButtonFileThatDoesNotFitGivesTheShippedButtonsAndSaysWhy) {
  auto main_row = [](TestSession& session) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 640; ++x) pixels.push_back(session.Pixel(x, y));
    return pixels;
  };
  std::vector<uint8_t> shipped_row;
  {
    TestSession session(Options("loopback"));
    ASSERT_TRUE(StartToReady(session));
    shipped_row = main_row(session);
    EXPECT_EQ(session.machine().console().ErrorText(), "");
    session.KeyName("alt-x");
    ASSERT_EQ(session.WaitExit(kWait), 0);
  }
  std::string random(202 * 34, '\0');
  uint32_t seed = 2024;
  for (char& c : random) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"all 0xFF", std::string(202 * 34, '\xFF')},
      {"random", random},
      {"cut", ShippedButtonFile().substr(0, 5 * 34 + 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSession session(Options("loopback"));
    host_files::WriteHostFile(fs::path(session.StartDir()) / "VAMRIX.BUT", c.file);
    ASSERT_TRUE(StartToReady(session));
    EXPECT_EQ(main_row(session), shipped_row);
    const std::string said = session.machine().console().ErrorText();
    const std::string name = (fs::path(session.StartDir()) / "VAMRIX.BUT").string();
    EXPECT_EQ(said.rfind("Vamrix: " + name + ": record ", 0), 0u) << said;
    EXPECT_NE(said.find("; the shipped buttons are used.\r\n"), std::string::npos) << said;
    // The user's file is left as it was.
    EXPECT_EQ(ReadHostFile(fs::path(session.StartDir()) / "VAMRIX.BUT"), c.file);
    session.KeyName("alt-x");
    EXPECT_EQ(session.WaitExit(kWait), 0);
  }
}

}  // namespace
