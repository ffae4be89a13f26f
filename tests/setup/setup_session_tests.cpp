// The setup screens in the whole program: opened from the main screen, worked with the
// mouse and the keys, and what they change seen on the screen, on the line, in
// vamrix.cfg and at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/actions.h"
#include "app/vamrix_main.h"
#include "host/test_session.h"
#include "platform/graphics/font8x8.h"
#include "platform/machine/machine.h"
#include "platform/serial/line.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/uart.h"
#include "support/far_end.h"
#include "support/host_files.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using far_end::PtyFarEnd;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::SplitCrLf;
using program_session::ButtonRect;
using program_session::Options;
using program_session::Rect;
using screen_expect::ExpectPixels;
using screen_expect::ExpectTextAt;

namespace {

constexpr auto kWait = 10000ms;
// How long a far end watches for bytes that must not come.
constexpr auto kQuiet = 300ms;

// A start directory that outlives one session, so that a second start reads what the
// first one saved.
class StartDir {
 public:
  StartDir() {
    char pattern[] = "/tmp/vamrix-setup-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~StartDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> ConfigLines() const {
    return SplitCrLf(ReadHostFile(fs::path(path_) / "vamrix.cfg"));
  }

 private:
  std::string path_;
};

// Collects what a loopback far end receives for up to `wait`, until it holds `want`.
void FarRead(pc::LoopbackLine& far, std::string& seen, std::chrono::milliseconds wait,
             const std::string& want = {}) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    seen += far.FarRead();
    if (!want.empty() && seen.find(want) != std::string::npos) return;
    std::this_thread::sleep_for(5ms);
  }
}

class SetupSession {
 public:
  SetupSession(const std::string& com1, const std::string& dir, bool mouse = true)
      : session_(WithMouse(Options(com1), mouse), dir) {}
  static pc::MachineOptions WithMouse(pc::MachineOptions options, bool mouse) {
    options.mouse = mouse;
    return options;
  }

  TestSession& session() { return session_; }

  // Start-up screen, Enter, and the "Vamrix IS READY." line.
  ::testing::AssertionResult Start() { return program_session::StartToReady(session_); }
  int Exit() { return program_session::Exit(session_); }

  static int CaptionRow(const Rect& b) {
    return static_cast<int>(std::lround((b.y1 + b.y2) / 2.0 - 3.0));
  }
  std::string Caption(int n, int cells) {
    const Rect b = ButtonRect(n);
    return session_.DecodeText(b.x1 + 13, CaptionRow(b), cells);
  }
  bool WaitCaption(int n, const std::string& text) {
    return session_.WaitFor([&] { return Caption(n, static_cast<int>(text.size())) == text; },
                            kWait);
  }
  void ExpectCaption(int n, const std::string& text) {
    WaitCaption(n, text);
    EXPECT_EQ(Caption(n, static_cast<int>(text.size())), text) << "button " << n;
  }
  // Pressed: the light grey face reaches down to the two-pixel frame; raised: the bottom
  // bevel is dark grey there. Sampled near the right end, clear of the caption and of the
  // soft pointer (drawn 30 pixels into the button).
  bool Pressed(int n) {
    const Rect b = ButtonRect(n);
    return session_.Pixel(b.x2 - 10, b.y2 - 2) == 7;
  }
  bool Raised(int n) {
    const Rect b = ButtonRect(n);
    return session_.Pixel(b.x2 - 10, b.y2 - 2) == 8;
  }
  bool WaitPressed(int n) { return session_.WaitFor([&] { return Pressed(n); }, kWait); }
  bool WaitRaised(int n) { return session_.WaitFor([&] { return Raised(n); }, kWait); }
  void ExpectRaised(int n) {
    WaitRaised(n);
    EXPECT_TRUE(Raised(n)) << "button " << n;
  }
  // Of the choice buttons from..to, exactly those in `set` are drawn pressed, the others
  // raised.
  void ExpectChoices(int from, int to, const std::vector<int>& set) {
    for (int b = from; b <= to; ++b) {
      const bool is_set = std::find(set.begin(), set.end(), b) != set.end();
      session_.WaitFor([&] { return Pressed(b) == is_set; }, kWait);
      EXPECT_EQ(Pressed(b), is_set) << b;
      session_.WaitFor([&] { return Raised(b) == !is_set; }, kWait);
      EXPECT_EQ(Raised(b), !is_set) << b;
    }
  }
  void Click(int n) {
    const Rect b = ButtonRect(n);
    session_.Click((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  }
  // Alt-S, and the menu's first button.
  bool OpenSetup() {
    session_.KeyName("alt-s");
    return WaitCaption(Button::SetupTerminal, "TERMINAL SETUP");
  }
  // Esc on the menu: back on the main screen with its button row.
  bool LeaveSetup() {
    session_.KeyName("esc");
    return WaitCaption(Button::MainDial, "DIAL") &&
           session_.WaitFor([&] { return Raised(Button::MainSetup); }, kWait);
  }
  // Esc on a setup screen, back on the menu, and off the menu to the main screen.
  bool CloseScreenAndLeave() {
    session_.KeyName("esc");
    return WaitCaption(Button::SetupTerminal, "TERMINAL SETUP") && LeaveSetup();
  }
  // A field edit: the click, the field open (its button pressed), the keys, Enter, and
  // the button raised again.
  bool EditField(int button, int backspaces, const std::string& text) {
    Click(button);
    if (!WaitPressed(button)) return false;
    for (int i = 0; i < backspaces; ++i) session_.KeyName("backspace");
    session_.Type(text);
    session_.KeyName("enter");
    return WaitRaised(button);
  }
  // Text drawn straight onto the cross-hatch: the pixels of the colour must be exactly
  // the glyphs' (the hatch shows through everywhere else, so the cells have three colours).
  bool TextInColour(int x, int y, const std::string& text, int colour) {
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t* glyph = pc::kFont8x8[static_cast<uint8_t>(text[i])];
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
          const bool ink = (glyph[row] & (0x80 >> col)) != 0;
          const int px = x + 8 * static_cast<int>(i) + col;
          if ((session_.Pixel(px, y + row) == colour) != ink) return false;
        }
    }
    return true;
  }
  bool WaitTextInColour(int x, int y, const std::string& text, int colour) {
    return session_.WaitFor([&] { return TextInColour(x, y, text, colour); }, kWait);
  }
  void ExpectTextInColour(int x, int y, const std::string& text, int colour) {
    WaitTextInColour(x, y, text, colour);
    EXPECT_TRUE(TextInColour(x, y, text, colour)) << text;
  }
  // A red hot letter on button 1 of the main row ("X" of EXIT).
  bool ExitHotLetterShown() {
    const Rect b = ButtonRect(Button::MainExit);
    const int x = b.x1 + 5 + 8 * 2;
    const int y = CaptionRow(b);
    for (int dy = 0; dy < 8; ++dy)
      for (int dx = 0; dx < 8; ++dx)
        if (session_.Pixel(x + dx, y + dy) == 12) return true;
    return false;
  }

 private:
  TestSession session_;
};

TEST(SetupSession, LineSettingsAreSavedAndProgramTheUartAtTheNextStart) {
  StartDir dir;
  {
    SetupSession s("loopback", dir.path());
    TestSession& t = s.session();
    pc::Uart* uart = t.machine().ComUart(0);
    pc::LoopbackLine* far = t.machine().Loopback(0);
    // Hardware flow on (the default): with the far end's CTS low from the start, not even
    // the initialisation string goes out until CTS rises.
    far->SetModemStatus(pc::modem_in::kDsr | pc::modem_in::kDcd);
    ASSERT_TRUE(s.Start());
    // The defaults: 2400 bits/s (divisor 48), 8 data bits, no parity, 1 stop bit.
    pc::UartRegisters regs = uart->Registers();
    EXPECT_EQ(regs.dll, 48);
    EXPECT_EQ(regs.dlm, 0);
    EXPECT_EQ(regs.lcr, 0x03);
    std::string seen;
    t.Type("abc");
    FarRead(*far, seen, kQuiet);
    EXPECT_EQ(seen, "") << "CTS low did not hold the output";
    far->SetModemStatus(pc::modem_in::kCts | pc::modem_in::kDsr | pc::modem_in::kDcd);
    FarRead(*far, seen, kWait, "ATZ\r\rabc");
    EXPECT_EQ(seen, "ATZ\r\rabc");
    // Software flow off: an XOFF from the far end holds nothing.
    far->FarWrite("\x13MARK ONE\r\n");
    ASSERT_TRUE(t.WaitForScreenText("MARK ONE", kWait));
    seen.clear();
    t.Type("d");
    FarRead(*far, seen, kWait, "d");
    EXPECT_EQ(seen, "d");

    // The SETUP button of the main row opens the menu.
    s.Click(6);
    ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
    s.Click(56);
    // The set choices are drawn last; 89 is the last of them.
    ASSERT_TRUE(t.WaitFor([&] { return s.Pressed(Button::LineSoftwareFlowNo); }, kWait));
    ExpectTextAt(t, {{20, 20, "COM PORT"}, {420, 20, "BAND RATE"}, {20, 300, "FLOW CONTROL"}});
    s.ExpectChoices(62, 89, {62, 66, 68, 73, 77, 84, 86, 89});
    for (int b : {83, 69, 67, 74, 87, 88}) {
      s.Click(b);
      ASSERT_TRUE(s.WaitPressed(b)) << b;
    }
    // A second click on a set choice changes nothing.
    s.Click(83);
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Raised(Button::LineBaud2400) && s.Raised(Button::LineParityNone); }, kWait));
    s.ExpectChoices(62, 89, {62, 67, 69, 74, 83, 84, 87, 88});
    s.Click(100);
    ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
    ASSERT_TRUE(s.LeaveSetup());
    // The open port keeps its settings until the next start.
    regs = uart->Registers();
    EXPECT_EQ(regs.dll, 48);
    EXPECT_EQ(regs.lcr, 0x03);
    ASSERT_EQ(s.Exit(), 0);
  }
  std::vector<std::string> cfg = dir.ConfigLines();
  ASSERT_EQ(cfg.size(), 69u);
  EXPECT_EQ(cfg[0], "1");
  EXPECT_EQ(cfg[1], "115200");
  EXPECT_EQ(cfg[2], "e");
  EXPECT_EQ(cfg[3], "7");
  EXPECT_EQ(cfg[4], "2");
  EXPECT_EQ(cfg[7], "n");
  EXPECT_EQ(cfg[8], "y");
  EXPECT_EQ(cfg[18], "ANSI");

  {
    // On a pty: the UART as chosen, and an XOFF from the program there holds the output.
    const std::string link = dir.path() + "/com1";
    SetupSession s("pty:" + link, dir.path());
    ASSERT_TRUE(s.session().machine().ok()) << s.session().machine().error();
    PtyFarEnd far(link);
    ASSERT_TRUE(far.ok());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    const pc::UartRegisters regs = t.machine().ComUart(0)->Registers();
    // 115200 bits/s: divisor 1. 7 data bits (10), 2 stop bits (4), parity on (8), even (16).
    EXPECT_EQ(regs.dll, 1);
    EXPECT_EQ(regs.dlm, 0);
    EXPECT_EQ(regs.lcr, 0x02 | 0x04 | 0x08 | 0x10);
    std::string seen;
    far.ReadFor(seen, kWait, "ATZ\r\r");
    ASSERT_EQ(seen, "ATZ\r\r");
    far.Write("\x13MARK TWO\r\n");
    ASSERT_TRUE(t.WaitForScreenText("MARK TWO", kWait));
    seen.clear();
    t.Type("xyz");
    far.ReadFor(seen, kQuiet);
    EXPECT_EQ(seen, "") << "XOFF did not hold the output";
    far.Write("\x11");
    far.ReadFor(seen, kWait, "xyz");
    EXPECT_EQ(seen, "xyz");
    ASSERT_EQ(s.Exit(), 0);
  }
  {
    // Hardware flow off: CTS low from the far end holds nothing.
    SetupSession s("loopback", dir.path());
    TestSession& t = s.session();
    pc::LoopbackLine* far = t.machine().Loopback(0);
    far->SetModemStatus(pc::modem_in::kDsr | pc::modem_in::kDcd);
    ASSERT_TRUE(s.Start());
    std::string seen;
    t.Type("abc");
    FarRead(*far, seen, kWait, "ATZ\r\rabc");
    EXPECT_EQ(seen, "ATZ\r\rabc");
    ASSERT_EQ(s.Exit(), 0);
  }
}

TEST(SetupSession, EmulationSwitchedToTtyPaintsTheNextSequenceAsGlyphs) {
  StartDir dir;
  SetupSession s("loopback", dir.path());
  ASSERT_TRUE(s.Start());
  TestSession& t = s.session();
  pc::LoopbackLine* far = t.machine().Loopback(0);
  far->FarWrite("\x1b[1mANSI LINE\r\n");
  ASSERT_TRUE(t.WaitForScreenText("ANSI LINE", kWait));
  EXPECT_FALSE(t.ScreenContains("[1m"));

  ASSERT_TRUE(s.OpenSetup());
  t.Type("t");
  ASSERT_TRUE(t.WaitForText(520, 20, "EMULATION", kWait));
  ASSERT_TRUE(t.WaitFor([&] { return s.Pressed(Button::LineAnsi); }, kWait));
  s.Click(85);
  ASSERT_TRUE(s.WaitPressed(Button::LineTty));
  s.ExpectRaised(Button::LineAnsi);
  ASSERT_TRUE(s.CloseScreenAndLeave());
  // The terminal's rows are back, and nothing of the setup is left between them and the
  // button row.
  EXPECT_TRUE(t.WaitForScreenText("ANSI LINE", kWait));
  const auto hatch = [&] {
    int n = 0;
    for (int y = 45; y < 64; ++y)
      for (int x = 0; x < 640; ++x) n += t.Pixel(x, y) != 0 ? 1 : 0;
    return n;
  };
  // The rows may be shown before the band under the buttons is cleared.
  t.WaitFor([&] { return hatch() == 0; }, kWait);
  EXPECT_EQ(hatch(), 0);

  far->FarWrite("\x1b[1mTTY LINE\r\n");
  EXPECT_TRUE(t.WaitForScreenText("[1mTTY LINE", kWait));
  ASSERT_EQ(s.Exit(), 0);
  EXPECT_EQ(dir.ConfigLines()[18], "TTY");
}

TEST(SetupSession, ModemStringsAreEditedInPlaceAndTheInitialisationIsSentAtTheNextStart) {
  StartDir dir;
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    ASSERT_TRUE(s.OpenSetup());
    t.Type("D");
    // The last field's value is drawn last.
    ASSERT_TRUE(t.WaitForText(190, 443, "RING ", kWait));
    s.ExpectCaption(Button::ModemInit, "INIT STRING");
    ExpectTextAt(t, {{190, 23, "ATZ "},
                     {190, 203, "40 "},
                     {190, 263, "CONNECT "},
                     {190, 383, "NO CARRIER"}});
    // Nothing beside the fields: the bars are yellow after their values, and the band
    // right of the result bars is the background.
    EXPECT_EQ(t.DecodeText(250, 203, 17), std::string(17, ' '));
    EXPECT_EQ(t.DecodeText(250, 233, 17), std::string(17, ' '));
    int not_background = 0;
    for (int y = 253; y <= 307; ++y)
      for (int x = 510; x <= 635; ++x) not_background += (t.Pixel(x, y) != 0 && t.Pixel(x, y) != 9);
    EXPECT_EQ(not_background, 0);

    ASSERT_TRUE(s.EditField(90, 3, "ATE0V1"));
    // 60 more characters after ATDT: the field takes 53 in all.
    ASSERT_TRUE(s.EditField(91, 0, std::string(60, '5')));
    ExpectTextAt(t, {{190, 53, "ATDT" + std::string(49, '5') + " "}});
    // A wait of 0 is asked again at once; 45 is taken.
    s.Click(96);
    ASSERT_TRUE(s.WaitPressed(Button::ModemWait));
    t.KeyName("backspace");
    t.KeyName("backspace");
    t.Type("0");
    t.KeyName("enter");
    t.KeyName("backspace");
    t.Type("45");
    t.KeyName("enter");
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Raised(Button::ModemWait) && t.DecodeText(190, 203, 3) == "45 "; }, kWait));
    ASSERT_TRUE(s.EditField(98, 7, "CARRIER 2400"));
    // BUSY emptied: stored as it is (the dialer skips an empty string).
    ASSERT_TRUE(s.EditField(99, 4, ""));
    ASSERT_TRUE(s.CloseScreenAndLeave());
    ASSERT_EQ(s.Exit(), 0);
  }
  std::vector<std::string> cfg = dir.ConfigLines();
  ASSERT_EQ(cfg.size(), 69u);
  EXPECT_EQ(cfg[10], "ATE0V1");
  EXPECT_EQ(cfg[11], "ATDT" + std::string(49, '5'));
  EXPECT_EQ(cfg[16], "45");
  EXPECT_EQ(cfg[17], "2");
  EXPECT_EQ(cfg[60], "");  // ResultBusy
  EXPECT_EQ(cfg[61], "CARRIER 2400");
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    std::string seen;
    FarRead(*t.machine().Loopback(0), seen, kWait, "ATE0V1\r\r");
    EXPECT_EQ(seen, "ATE0V1\r\r");
    ASSERT_TRUE(s.OpenSetup());
    t.Type("d");
    ASSERT_TRUE(t.WaitForText(190, 443, "RING ", kWait));
    ExpectTextAt(t, {{190, 263, "CARRIER 2400"}, {190, 293, "    "}, {190, 203, "45 "}});
    ASSERT_TRUE(s.CloseScreenAndLeave());
    ASSERT_EQ(s.Exit(), 0);
  }
}

TEST(SetupSession, ProtocolEntriesAndAutomaticDownloadReachTheConfiguration) {
  StartDir dir;
  const std::string header = std::string("**") + '\x18' + "B00";
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    // On by default: the request starts a download.
    t.machine().Loopback(0)->FarWrite(header);
    ASSERT_TRUE(t.WaitFor([] { return AutoDownloadStarts.load() == 1; }, kWait));
    // No sender answers: once the receiver has announced itself, the far end cancels.
    std::string seen;
    ASSERT_TRUE(t.WaitFor(
        [&] {
          seen += t.machine().Loopback(0)->FarRead();
          return seen.find(std::string("**") + '\x18' + "B01") != std::string::npos;
        },
        kWait));
    t.machine().Loopback(0)->FarWrite(std::string(5, '\x18'));
    ASSERT_TRUE(t.WaitFor([] { return AutoDownloadEnds.load() == 1; }, kWait));

    ASSERT_TRUE(s.OpenSetup());
    t.Type("p");
    // The automatic-download buttons are drawn last.
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Pressed(Button::AutoDownloadOn) && s.Raised(Button::AutoDownloadOff); },
        kWait));
    ExpectTextAt(t, {{20, 20, "SETUP EXTERNAL"}, {20, 320, "AUTO DOWNLOAD"}});
    s.ExpectCaption(Button::ProtocolExternal1, "Hslink");
    s.Click(123);
    // The help lines in light green on the cross-hatch; the last is drawn last.
    ASSERT_TRUE(s.WaitTextInColour(10, 265, "run them from a shell to dos.", 10));
    s.ExpectTextInColour(10, 45, "Name of the protcol as it will appear on button", 10);
    s.ExpectTextInColour(10, 95, "Full path and name to protocol.eg, c:\\vindo\\hslink.exe", 10);
    s.ExpectTextInColour(10, 215, "Thous two commands are the once that can be put into a", 10);
    EXPECT_TRUE(s.TextInColour(10, 265, "run them from a shell to dos.", 10));
    EXPECT_FALSE(s.TextInColour(10, 265, "run them from a shell to DOS.", 10));
    // Entry 3 is empty: its bars show nothing.
    ExpectTextAt(t, {{180, 23, "    "}, {180, 73, "    "}});
    t.Type("n");
    ASSERT_TRUE(s.WaitPressed(Button::ProtocolName));
    t.Type("ZEDZAP-PLUS-EXTRA");
    t.KeyName("enter");
    ASSERT_TRUE(s.WaitRaised(Button::ProtocolName));
    for (const auto& [key, button, text] :
         std::vector<std::tuple<std::string, int, std::string>>{
             {"F", 132, "c:\\tools\\zap.exe"}, {"u", 133, "-s -p1"}, {"D", 134, "-r -p1"}}) {
      t.Type(key);
      ASSERT_TRUE(s.WaitPressed(button));
      t.Type(text);
      t.KeyName("enter");
      ASSERT_TRUE(s.WaitRaised(button));
    }
    ExpectTextAt(t, {{180, 23, "ZEDZAP-PLUS- "}});
    t.KeyName("esc");
    // Back on the list: the new name on the entry's button at once.
    ASSERT_TRUE(s.WaitCaption(Button::ProtocolExternal3, "ZEDZAP-PLUS-"));
    s.Click(130);
    ASSERT_TRUE(s.WaitPressed(Button::AutoDownloadOff));
    s.ExpectRaised(Button::AutoDownloadOn);
    s.Click(100);
    ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
    ASSERT_TRUE(s.LeaveSetup());
    // Off takes effect at once.
    t.machine().Loopback(0)->FarWrite(header + "\r\nAFTER THE HEADER\r\n");
    ASSERT_TRUE(t.WaitForScreenText("AFTER THE HEADER", kWait));
    EXPECT_EQ(AutoDownloadStarts.load(), 1u);
    ASSERT_EQ(s.Exit(), 0);
  }
  std::vector<std::string> cfg = dir.ConfigLines();
  ASSERT_EQ(cfg.size(), 69u);
  EXPECT_EQ(cfg[28], "Hslink");
  EXPECT_EQ(cfg[30], "ZEDZAP-PLUS-");
  EXPECT_EQ(cfg[38], "c:\\tools\\zap.exe");
  EXPECT_EQ(cfg[46], "-s -p1");
  EXPECT_EQ(cfg[54], "-r -p1");
  EXPECT_EQ(cfg[67], "n");
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    t.machine().Loopback(0)->FarWrite(header + "\r\nSTILL OFF\r\n");
    ASSERT_TRUE(t.WaitForScreenText("STILL OFF", kWait));
    EXPECT_EQ(AutoDownloadStarts.load(), 0u);
    ASSERT_EQ(s.Exit(), 0);
  }
}

TEST(SetupSession, ButtonNamesAndHotKeysChangeAtOnceAndSurviveARestart) {
  StartDir dir;
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    ASSERT_TRUE(s.WaitCaption(Button::MainDosShell, "JSHELL"));
    EXPECT_TRUE(s.ExitHotLetterShown());
    ASSERT_TRUE(s.OpenSetup());
    t.Type("b");
    // The names in their bars are drawn last.
    ASSERT_TRUE(t.WaitForText(140, 400, "list 1", kWait));
    s.ExpectCaption(Button::NamePrefix1, "Prefix 1");
    ExpectTextAt(t, {{20, 20, " DIAL TAGED"}, {140, 310, "list 1"}});
    ASSERT_TRUE(s.EditField(112, 8, "MCI MAIL9X"));
    ASSERT_TRUE(s.WaitCaption(Button::NamePrefix1, "MCI MAIL9 "));
    ASSERT_TRUE(s.EditField(120, 6, "FOREIGN"));
    ASSERT_TRUE(s.WaitCaption(Button::NameList4, "FOREIGN"));
    t.KeyName("esc");
    ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
    t.Type("C");
    ASSERT_TRUE(t.WaitForText(20, 20, "HOT KEYS", kWait));
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Pressed(Button::HotKeysOn) && s.Raised(Button::HotKeysOff); }, kWait));
    s.Click(136);
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Raised(Button::HotKeysOn) && s.Pressed(Button::HotKeysOff); }, kWait));
    ASSERT_TRUE(s.CloseScreenAndLeave());
    // The main row has the captions of the button file again, without the red letters.
    EXPECT_TRUE(s.WaitCaption(Button::MainDosShell, "DOS SHELL"));
    EXPECT_TRUE(s.WaitCaption(Button::MainDoorWay, "DOOR WAY"));
    EXPECT_FALSE(s.ExitHotLetterShown());
    ASSERT_EQ(s.Exit(), 0);
  }
  std::vector<std::string> cfg = dir.ConfigLines();
  ASSERT_EQ(cfg.size(), 69u);
  EXPECT_EQ(cfg[9], "n");
  EXPECT_EQ(cfg[19], "MCI MAIL9");
  EXPECT_EQ(cfg[27], "FOREIGN");
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    ASSERT_TRUE(s.WaitCaption(Button::MainDosShell, "DOS SHELL"));
    EXPECT_FALSE(s.ExitHotLetterShown());
    ASSERT_TRUE(s.OpenSetup());
    t.Type("B");
    ASSERT_TRUE(t.WaitForText(140, 400, "FOREIGN", kWait));
    s.ExpectCaption(Button::NamePrefix1, "MCI MAIL9");
    ExpectTextAt(t, {{140, 60, "MCI MAIL9"}});
    t.KeyName("esc");
    ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
    t.Type("c");
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Raised(Button::HotKeysOn) && s.Pressed(Button::HotKeysOff); }, kWait));
    s.Click(135);
    ASSERT_TRUE(t.WaitFor(
        [&] { return s.Pressed(Button::HotKeysOn) && s.Raised(Button::HotKeysOff); }, kWait));
    s.Click(100);
    ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
    ASSERT_TRUE(s.LeaveSetup());
    EXPECT_TRUE(s.WaitCaption(Button::MainDosShell, "JSHELL"));
    EXPECT_TRUE(s.WaitCaption(Button::MainDoorWay, "=DOOR WAY"));
    EXPECT_TRUE(s.ExitHotLetterShown());
    ASSERT_EQ(s.Exit(), 0);
  }
  EXPECT_EQ(dir.ConfigLines()[9], "y");
}

TEST(SetupSession, HotKeysOffAfterAChangeOfPathStillFindsTheButtonFile) {
  StartDir dir;
  fs::create_directories(fs::path(dir.path()) / "sub");
  SetupSession s("loopback", dir.path());
  ASSERT_TRUE(s.Start());
  TestSession& t = s.session();
  ASSERT_TRUE(s.WaitCaption(Button::MainDosShell, "JSHELL"));
  // Alt-P to a directory without a button file.
  t.KeyName("alt-p");
  ASSERT_TRUE(t.WaitForText(160, 75, "TYPE IN NEW CURRENT PATH", kWait));
  ASSERT_TRUE(t.WaitForText(170, 100, "V:\\ ", kWait));
  for (int i = 0; i < 3; ++i) t.KeyName("backspace");
  t.Type("V:\\SUB");
  t.KeyName("enter");
  ASSERT_TRUE(t.WaitFor([&] { return t.DecodeText(160, 75, 4) != "TYPE"; }, kWait));
  ASSERT_TRUE(s.OpenSetup());
  t.Type("c");
  ASSERT_TRUE(t.WaitFor(
      [&] { return s.Pressed(Button::HotKeysOn) && s.Raised(Button::HotKeysOff); }, kWait));
  s.Click(136);
  ASSERT_TRUE(t.WaitFor(
      [&] { return s.Raised(Button::HotKeysOn) && s.Pressed(Button::HotKeysOff); }, kWait));
  ASSERT_TRUE(s.CloseScreenAndLeave());
  // The captions of the start directory's button file, without the hot letters.
  EXPECT_TRUE(s.WaitCaption(Button::MainDosShell, "DOS SHELL"));
  EXPECT_TRUE(s.WaitCaption(Button::MainDoorWay, "DOOR WAY"));
  EXPECT_FALSE(s.ExitHotLetterShown());
  ASSERT_EQ(s.Exit(), 0);
  EXPECT_EQ(dir.ConfigLines()[9], "n");
}

TEST(SetupSession, WithoutAMouseTheSoftPointerMarksTheSelectedChoice) {
  StartDir dir;
  {
    SetupSession s("loopback", dir.path(), false);
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    ASSERT_TRUE(s.OpenSetup());
    t.Type("T");
    ASSERT_TRUE(t.WaitForText(20, 20, "COM PORT", kWait));
    // The arrow at X1 + 30, Y1 + 15 of button 62: its black tip, a white pixel inside.
    const Rect com1 = ButtonRect(Button::LineCom1);
    const Rect com2 = ButtonRect(Button::LineCom2);
    auto arrow_at = [&](const Rect& b) {
      return t.Pixel(b.x1 + 30, b.y1 + 15) == 0 && t.Pixel(b.x1 + 31, b.y1 + 17) == 15;
    };
    ASSERT_TRUE(t.WaitFor([&] { return arrow_at(com1); }, kWait));
    EXPECT_FALSE(arrow_at(com2));
    t.KeyName("left");  // stays on 62
    t.KeyName("right");
    ASSERT_TRUE(t.WaitFor([&] { return arrow_at(com2); }, kWait));
    // What was under the arrow is back.
    EXPECT_FALSE(arrow_at(com1));
    ExpectPixels(t, {{com1.x1 + 31, com1.y1 + 17, 7}});
    t.KeyName("enter");
    ASSERT_TRUE(s.WaitPressed(Button::LineCom2));
    s.ExpectRaised(Button::LineCom1);
    ASSERT_TRUE(s.CloseScreenAndLeave());
    ASSERT_EQ(s.Exit(), 0);
  }
  EXPECT_EQ(dir.ConfigLines()[0], "2");
}

TEST(SetupSession, ClosingTheWindowInTheSetupKeepsItsChanges) {
  StartDir dir;
  {
    SetupSession s("loopback", dir.path());
    ASSERT_TRUE(s.Start());
    TestSession& t = s.session();
    ASSERT_TRUE(s.OpenSetup());
    t.Type("t");
    ASSERT_TRUE(t.WaitForText(20, 20, "COM PORT", kWait));
    // A setup screen waiting for input waits as the main loop does (1 to 5 ms a wait):
    // a loop that spun would show none.
    const uint64_t before = t.machine().idle().Waits();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(t.machine().idle().Waits() - before, 20u);
    s.Click(79);
    ASSERT_TRUE(s.WaitPressed(Button::LineBaud9600));
    t.machine().RequestClose();
    EXPECT_EQ(t.WaitExit(kWait), 0);
  }
  EXPECT_EQ(dir.ConfigLines()[1], "9600");
}

TEST(SetupSession, ClosingTheWindowWithAFieldOpenKeepsTheFieldAndTheOtherChanges) {
  struct Case {
    int button;          // the modem field left open
    int y;               // its text row
    int backspaces;
    std::string typed;
    std::string shown;   // the field's text once the keys are in
    size_t cfg_line;
    std::string saved;
  };
  const std::vector<Case> cases = {
      {90, 23, 0, "E0", "ATZE0", 10, "ATZE0"},
      {96, 203, 2, "45", "45", 16, "45"},
      // Not a number the dialer can use: the last good one is kept.
      {96, 203, 2, "0", "0 ", 16, "40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.button) + " \"" + c.typed + "\"");
    StartDir dir;
    {
      SetupSession s("loopback", dir.path());
      ASSERT_TRUE(s.Start());
      TestSession& t = s.session();
      ASSERT_TRUE(s.OpenSetup());
      // A line choice, applied only when the menu is left.
      t.Type("t");
      ASSERT_TRUE(t.WaitFor([&] { return s.Pressed(Button::LineSoftwareFlowNo); }, kWait));
      s.Click(79);
      ASSERT_TRUE(s.WaitPressed(Button::LineBaud9600));
      t.KeyName("esc");
      ASSERT_TRUE(s.WaitCaption(Button::SetupTerminal, "TERMINAL SETUP"));
      t.Type("d");
      ASSERT_TRUE(t.WaitForText(190, 443, "RING ", kWait));
      s.Click(c.button);
      ASSERT_TRUE(s.WaitPressed(c.button));
      for (int i = 0; i < c.backspaces; ++i) t.KeyName("backspace");
      t.Type(c.typed);
      ASSERT_TRUE(t.WaitForText(190, c.y, c.shown, kWait));
      t.machine().RequestClose();
      EXPECT_EQ(t.WaitExit(kWait), 0);
    }
    const std::vector<std::string> cfg = dir.ConfigLines();
    ASSERT_EQ(cfg.size(), 69u);
    EXPECT_EQ(cfg[1], "9600");
    EXPECT_EQ(cfg[c.cfg_line], c.saved);
  }
}

}  // namespace
