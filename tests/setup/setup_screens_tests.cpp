// The setup screens on a bound board: clicks and keys queued before a screen runs, the
// Settings it leaves, the button table's captions and the pixels of its buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/pc/bios.h"
#include "setup/button_captions.h"
#include "setup/button_name_setup.h"
#include "setup/hot_key_setup.h"
#include "setup/line_setup.h"
#include "setup/modem_setup.h"
#include "setup/protocol_setup.h"
#include "setup/setup_menu.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "ui/button_file.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

pc::BiosKey Plain(char c) { return {static_cast<uint8_t>(c), 0}; }
const pc::BiosKey kLeft = {0, 75};
const pc::BiosKey kRight = {0, 77};
const pc::BiosKey kBackspace = {8, 14};
const pc::BiosKey kEnter = {13, 28};
const pc::BiosKey kEsc = {27, 1};

class SetupScreensTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("setup");
    BindBoard(program_board::kGraphics | program_board::kKeyboard | program_board::kMouse);
    // The shipped button file in the current directory, as at start-up.
    WriteHostFile("VAMRIX.BUT", ShippedButtonFile());
    SetDefaultSettings();
    for (ScreenButton& b : Buttons) b = ScreenButton{};
    LoadButtonFile();
    FillButtonCaptions();
    ASSERT_TRUE(MouseReset());
    NoMouse = false;
    LineEditActive = false;
    SelectedItem = 0;
    PointerOnButtons = true;
    MouseShow();
  }
  void TearDown() override {
    SoftPointerErase();
    NoMouse = false;
    SelectedItem = 0;
    EXPECT_EQ(keyboard_.Pending(), 0u) << "keys left over";
    EXPECT_TRUE(queued_.empty()) << "keys never fed";
    UnbindBoard();
  }

  // Keys are queued here and fed to the keyboard while a screen runs (the BIOS buffer
  // holds only 15).
  void Keys(const std::vector<pc::BiosKey>& keys) {
    queued_.insert(queued_.end(), keys.begin(), keys.end());
  }
  void Type(const std::string& text) {
    for (char c : text) queued_.push_back(Plain(c));
  }
  void Repeat(const pc::BiosKey& key, int times) { queued_.insert(queued_.end(), times, key); }
  // Runs the screen on this thread while another feeds it the queued keys in order.
  void Run(const std::function<void()>& screen) {
    std::vector<pc::BiosKey> keys;
    keys.swap(queued_);
    std::thread feeder([this, keys] {
      for (const pc::BiosKey& k : keys) {
        while (!keyboard_.Push(k)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    screen();
    feeder.join();
  }
  // One press and release in the middle of the button; the screen sees it at its next poll.
  void ClickButton(int n) {
    const ScreenButton& b = Buttons[n];
    mouse_.HostMove((b.X1 + b.X2) / 2, (b.Y1 + b.Y2) / 2);
    mouse_.HostButton(0, true);
    mouse_.HostButton(0, false);
  }
  std::vector<pc::BiosKey> queued_;
  std::string Text(int x, int y, int cells) const {
    return screen_text::TextAt(graphics_, x, y, cells);
  }
};

// ---- The line and terminal setup. ----

// What each choice must write, told independently of the screen's own table.
struct ChoiceCase {
  int button;
  int first, last;  // its group
  std::function<bool()> written;
};

std::vector<ChoiceCase> ChoiceCases() {
  const SettingsRecord& s = Settings;
  std::vector<ChoiceCase> cases;
  const int com[] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) cases.push_back({62 + i, 62, 65, [&s, v = com[i]] { return s.ComPort == v; }});
  cases.push_back({66, 66, 67, [&s] { return s.DataBits == 8; }});
  cases.push_back({67, 66, 67, [&s] { return s.DataBits == 7; }});
  const char parity[] = {'n', 'e', 'o', 'm', 's'};
  for (int i = 0; i < 5; ++i) cases.push_back({68 + i, 68, 72, [&s, v = parity[i]] { return s.Parity == v; }});
  cases.push_back({73, 73, 74, [&s] { return s.StopBits == 1; }});
  cases.push_back({74, 73, 74, [&s] { return s.StopBits == 2; }});
  const int32_t speed[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (int i = 0; i < 9; ++i) cases.push_back({75 + i, 75, 83, [&s, v = speed[i]] { return s.BaudRate == v; }});
  cases.push_back({84, 84, 85, [&s] { return s.Emulation == "ANSI"; }});
  cases.push_back({85, 84, 85, [&s] { return s.Emulation == "TTY"; }});
  cases.push_back({86, 86, 87, [&s] { return s.HardwareFlow == 'y'; }});
  cases.push_back({87, 86, 87, [&s] { return s.HardwareFlow == 'n'; }});
  cases.push_back({88, 88, 89, [&s] { return s.SoftwareFlow == 'y'; }});
  cases.push_back({89, 88, 89, [&s] { return s.SoftwareFlow == 'n'; }});
  return cases;
}

TEST_F(SetupScreensTest, EachChoiceSetsExactlyItsValueAndShowsAloneInItsGroup) {
  const std::vector<ChoiceCase> cases = ChoiceCases();
  ASSERT_EQ(cases.size(), 28u);
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE("button " + std::to_string(c.button));
    // Start from a value of the group that is not this choice.
    SetDefaultSettings();
    SetupInit();
    const int other = c.button == c.first ? c.last : c.first;
    ClickButton(other);
    Keys({kEsc});
    Run(LineSetup);
    SetupApply();
    ASSERT_FALSE(c.written());
    SetupInit();
    ClickButton(c.button);
    // The screen is still up when the click has been handled: Esc only then.
    Keys({kEsc});
    Run(LineSetup);
    for (int b = c.first; b <= c.last; ++b) {
      EXPECT_EQ(RadioSet[static_cast<size_t>(b - RadioFirst)], b == c.button) << b;
    }
    // Nothing reaches Settings before the menu is left.
    EXPECT_FALSE(c.written());
    SetupApply();
    EXPECT_TRUE(c.written());
  }
}

struct OffValueCase {
  const char* name;
  std::function<void()> set;
  std::function<bool()> kept;
  int first, last;
};

TEST_F(SetupScreensTest, AValueNoButtonOffersShowsNoChoiceAndIsKept) {
  SettingsRecord& s = Settings;
  const std::vector<OffValueCase> cases = {
      {"COM5", [&] { s.ComPort = 5; }, [&] { return s.ComPort == 5; }, 62, 65},
      {"6 data bits", [&] { s.DataBits = 6; }, [&] { return s.DataBits == 6; }, 66, 67},
      {"parity N", [&] { s.Parity = 'N'; }, [&] { return s.Parity == 'N'; }, 68, 72},
      {"3 stop bits", [&] { s.StopBits = 3; }, [&] { return s.StopBits == 3; }, 73, 74},
      {"110 bps", [&] { s.BaudRate = 110; }, [&] { return s.BaudRate == 110; }, 75, 83},
      {"115201 bps", [&] { s.BaudRate = 115201; }, [&] { return s.BaudRate == 115201; }, 75, 83},
      {"VT52", [&] { s.Emulation = "VT52"; }, [&] { return s.Emulation == "VT52"; }, 84, 85},
      {"ansi", [&] { s.Emulation = "ansi"; }, [&] { return s.Emulation == "ansi"; }, 84, 85},
      {"hardware Y", [&] { s.HardwareFlow = 'Y'; }, [&] { return s.HardwareFlow == 'Y'; }, 86, 87},
      {"software x", [&] { s.SoftwareFlow = 'x'; }, [&] { return s.SoftwareFlow == 'x'; }, 88, 89},
  };
  for (const OffValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultSettings();
    c.set();
    SetupInit();
    for (int b = c.first; b <= c.last; ++b) {
      EXPECT_FALSE(RadioSet[static_cast<size_t>(b - RadioFirst)]) << b;
    }
    // A choice in another group; this group is left alone.
    ClickButton(c.first == 62 ? 67 : 64);
    Keys({kEsc});
    Run(LineSetup);
    SetupApply();
    EXPECT_TRUE(c.kept());
    EXPECT_TRUE(c.first == 62 ? Settings.DataBits == 7 : Settings.ComPort == 3);
  }
}

TEST_F(SetupScreensTest, ComThreeThenComOneLeavesOnlyComOne) {
  SetupInit();
  ClickButton(Button::LineCom3);
  Keys({kEsc});
  Run(LineSetup);
  ClickButton(Button::LineCom1);
  Keys({kEsc});
  Run(LineSetup);
  SetupApply();
  EXPECT_EQ(Settings.ComPort, 1);
  for (int b = 62; b <= 65; ++b) EXPECT_EQ(RadioSet[static_cast<size_t>(b - RadioFirst)], b == 62);
}

TEST_F(SetupScreensTest, WithoutAMouseTheArrowsMoveTheSelectionOverTheRadioButtons) {
  NoMouse = true;
  SetupInit();
  // From 62: left stays on 62; three to the right is COM4; 21 more is 115200.
  Keys({kLeft, kEnter});
  Repeat(kRight, 3);
  Keys({kEnter});
  Repeat(kRight, 18);
  Keys({kEnter});
  Repeat(kRight, 10);  // past 89 it stays on 89
  Keys({kEnter, kEsc});
  Run(LineSetup);
  SetupApply();
  EXPECT_EQ(Settings.ComPort, 4);
  EXPECT_EQ(Settings.BaudRate, 115200);
  EXPECT_EQ(Settings.SoftwareFlow, 'n');
  EXPECT_EQ(SelectedItem, 0);  // the menu screen is up again
}

TEST_F(SetupScreensTest, WithAMouseEnterIsAClickWhereThePointerIs) {
  SetupInit();
  const ScreenButton& com3 = Buttons[Button::LineCom3];
  mouse_.HostMove((com3.X1 + com3.X2) / 2, (com3.Y1 + com3.Y2) / 2);
  // Arrows move the selection, but Enter goes by the pointer.
  Keys({kRight, kRight, kRight, kEnter, kEsc});
  Run(LineSetup);
  SetupApply();
  EXPECT_EQ(Settings.ComPort, 3);
}

TEST_F(SetupScreensTest, TheMenuTakesLettersInEitherCaseAndAppliesOnLeaving) {
  NoMouse = true;
  SetupInit();
  // "t": the line screen, where 115200 is chosen; Esc back; "D" the modem screen and
  // back; an extended key and other letters do nothing; Esc leaves and applies.
  Keys({Plain('t')});
  Repeat(kRight, 21);
  Keys({kEnter, kEsc, Plain('D'), kEsc, {0, 59}, Plain('z'), kEsc});
  Run(SetupMenu);
  EXPECT_TRUE(SetupDone);
  EXPECT_EQ(Settings.BaudRate, 115200);
}

TEST_F(SetupScreensTest, EnterOnTheMenuIsAClickWhereThePointerIs) {
  SetupInit();
  // On button 56 Enter opens the line screen: the first Esc leaves that, the second the
  // menu (a key left over would show that Enter did nothing).
  const ScreenButton& line = Buttons[Button::SetupTerminal];
  mouse_.HostMove((line.X1 + line.X2) / 2, (line.Y1 + line.Y2) / 2);
  Keys({kEnter, kEsc, kEsc});
  Run(SetupMenu);
  EXPECT_TRUE(SetupDone);
  // Beside the buttons Enter does nothing: one Esc leaves.
  SetupInit();
  mouse_.HostMove(100, 400);
  Keys({kEnter, kEsc});
  Run(SetupMenu);
  EXPECT_TRUE(SetupDone);
  // Button 61 leaves too, and applies.
  SetupInit();
  RadioSet.fill(false);
  RadioSet[83 - RadioFirst] = true;
  ClickButton(Button::SetupExit);
  Run(SetupMenu);
  EXPECT_TRUE(SetupDone);
  EXPECT_EQ(Settings.BaudRate, 115200);
  EXPECT_EQ(Text(220 + 13, 172, 14), "TERMINAL SETUP");
}

// ---- The modem setup. ----

TEST_F(SetupScreensTest, DialSecondsAreWholeNumbersFromOneTo9999) {
  struct Case {
    std::string text;
    bool ok;
    int16_t seconds;
  };
  const std::vector<Case> cases = {
      {"45", true, 45},  {"1", true, 1},     {"9999", true, 9999}, {"0045", true, 45},
      {"45  ", true, 45}, {"0", false, 0},   {"0000", false, 0},   {"-5", false, 0},
      {"-1", false, 0},  {"4x", false, 0},   {"", false, 0},       {"  ", false, 0},
      {" 45", false, 0}, {"+45", false, 0},  {"99999", false, 0},
  };
  for (const Case& c : cases) {
    int16_t seconds = -7;
    EXPECT_EQ(DialSecondsFromText(c.text, seconds), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST_F(SetupScreensTest, ModemFieldsAreCutToTheirLengthsAndNumbersAskedAgain) {
  NoMouse = true;
  // 90: the initialisation string replaced.
  Keys({kEnter});
  Repeat(kBackspace, 3);
  Type("ATE0V1");
  Keys({kEnter});
  // 91: 60 more characters after ATDT; the field takes 53 in all.
  Keys({kRight, kEnter});
  Type(std::string(60, '9'));
  Keys({kEnter});
  // 96: 0, -5, 4x and nothing are asked again; 45 is taken.
  Repeat(kRight, 5);
  Keys({kEnter});
  Repeat(kBackspace, 2);
  Type("0");
  Keys({kEnter, kBackspace});
  Type("-5");
  Keys({kEnter});
  Repeat(kBackspace, 2);
  Type("4x");
  Keys({kEnter});
  Repeat(kBackspace, 2);
  Keys({kEnter});
  Type("45");
  Keys({kEnter});
  // 97: 0 asked again, then 10000 cannot be typed whole (4 characters): 1000.
  Keys({kRight, kEnter, kBackspace});
  Type("0");
  Keys({kEnter, kBackspace});
  Type("10000");
  Keys({kEnter});
  // 98: CONNECT emptied (the dialer skips an empty result string).
  Keys({kRight, kEnter});
  Repeat(kBackspace, 7);
  Keys({kEnter});
  // 99 is BUSY; right from 99 is 101 (VOICE), left from 101 is 99 again.
  Keys({kRight, kRight, kEnter});
  Type(std::string(40, 'V'));
  Keys({kEnter, kLeft, kEnter});
  Type("!");
  Keys({kEnter});
  // Far right: 105 (RING); further right stays there.
  Repeat(kRight, 12);
  Keys({kEnter});
  Type("2");
  Keys({kEnter, kEsc});

  Run(ModemSetup);
  EXPECT_EQ(Settings.InitString, "ATE0V1");
  EXPECT_EQ(Settings.DialCommand[0], "ATDT" + std::string(49, '9'));
  EXPECT_EQ(Settings.DialCommand[1], "ATDT");
  EXPECT_EQ(Settings.DialWaitSeconds, 45);
  EXPECT_EQ(Settings.DialPauseSeconds, 1000);
  EXPECT_EQ(Settings.ResultConnect, "");
  EXPECT_EQ(Settings.ResultBusy, "BUSY!");
  EXPECT_EQ(Settings.ResultVoice, "VOICE" + std::string(33, 'V'));
  EXPECT_EQ(Settings.ResultRing, "RING2");
  EXPECT_EQ(Settings.ResultNoCarrier, "NO CARRIER");
}

// The fields of the modem setup: button, where the value is drawn, the right end of its
// bar, and how many characters it takes.
struct ModemFieldCase {
  int button;
  int y;
  int bar_right;
  size_t max;
  std::function<std::string()> stored;  // the value in Settings, as text
};

std::vector<ModemFieldCase> ModemFieldCases() {
  const SettingsRecord& s = Settings;
  std::vector<ModemFieldCase> cases = {
      {90, 23, 625, 53, [&s] { return s.InitString; }},
      {96, 203, 505, 4, [&s] { return std::to_string(s.DialWaitSeconds); }},
      {97, 233, 505, 4, [&s] { return std::to_string(s.DialPauseSeconds); }},
      {98, 263, 505, 38, [&s] { return s.ResultConnect; }},
      {99, 293, 505, 38, [&s] { return s.ResultBusy; }},
      {101, 323, 505, 38, [&s] { return s.ResultVoice; }},
      {102, 353, 505, 38, [&s] { return s.ResultNoDial; }},
      {103, 383, 505, 38, [&s] { return s.ResultNoCarrier; }},
      {104, 413, 505, 38, [&s] { return s.ResultFax; }},
      {105, 443, 505, 38, [&s] { return s.ResultRing; }},
  };
  for (int k = 0; k < 5; ++k) {
    cases.insert(cases.begin() + 1 + k,
                 {91 + k, 53 + 30 * k, 625, 53, [&s, k] { return s.DialCommand[k]; }});
  }
  return cases;
}

// Each of the fifteen fields takes as many characters as it may hold and no more: typed
// beyond, the rest is refused (for the numbers, 4 digits).
TEST_F(SetupScreensTest, EveryModemFieldTakesItsLimitAndNoMore) {
  const std::vector<ModemFieldCase> cases = ModemFieldCases();
  ASSERT_EQ(cases.size(), 15u);
  std::string typed;
  for (int i = 0; i < 70; ++i) typed += static_cast<char>('1' + i % 9);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ModemFieldCase& c = cases[i];
    SCOPED_TRACE(c.button);
    SetDefaultSettings();
    NoMouse = true;
    Repeat(kRight, static_cast<int>(i));  // 100 between 99 and 101 is passed over
    Keys({kEnter});
    Repeat(kBackspace, 12);
    Type(typed);
    Keys({kEnter, kEsc});
    Run(ModemSetup);
    EXPECT_EQ(c.stored(), typed.substr(0, c.max));
  }
}

// The screen holds the field buttons, the yellow bars with the values in black, and the
// cross-hatch: nothing else.
TEST_F(SetupScreensTest, TheModemSetupDrawsItsFieldsAndNothingElse) {
  const std::vector<ModemFieldCase> cases = ModemFieldCases();
  std::vector<uint8_t> frame;
  std::vector<std::string> values;  // the values as the screen shows them
  // A key the screen ignores shows that it is done drawing and polls; then the frame is
  // read and Esc ends the screen.
  std::thread reader([&] {
    while (!keyboard_.Push(Plain('x'))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (keyboard_.Pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) frame.push_back(static_cast<uint8_t>(Pixel(x, y)));
    for (const ModemFieldCase& c : cases) values.push_back(Text(190, c.y, static_cast<int>(c.stored().size())));
    while (!keyboard_.Push(kEsc)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ModemSetup();
  reader.join();
  ASSERT_EQ(frame.size(), 640u * 480u);
  auto in = [](int x, int y, int x1, int y1, int x2, int y2) {
    return x1 <= x && x <= x2 && y1 <= y && y <= y2;
  };
  int stray = 0;
  int first_x = -1;
  int first_y = -1;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t p = frame[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
      bool on_button = false;
      for (int b = 90; b <= 105; ++b) {
        on_button = on_button || in(x, y, Buttons[b].X1, Buttons[b].Y1, Buttons[b].X2, Buttons[b].Y2);
      }
      if (on_button) continue;
      bool ok = p == 0 || p == 9;  // the light blue cross-hatch on black
      for (const ModemFieldCase& c : cases) {
        if (!in(x, y, 185, c.y - 10, c.bar_right, c.y + 14)) continue;
        // The value's cells may hold black glyph pixels; the rest of the bar is yellow.
        const int text_end = 190 + 8 * static_cast<int>(c.stored().size());
        const bool in_text = in(x, y, 190, c.y, text_end - 1, c.y + 7);
        ok = p == 14 || (in_text && p == 0);
      }
      if (!ok && stray++ == 0) {
        first_x = x;
        first_y = y;
      }
    }
  }
  EXPECT_EQ(stray, 0) << "first at (" << first_x << "," << first_y << ")";
  ASSERT_EQ(values.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(values[i], cases[i].stored()) << cases[i].button;
}

// ---- External protocols, automatic download, button names and hot keys. ----

TEST_F(SetupScreensTest, AProtocolEntryIsEditedByItsKeysAndItsNameShowsOnThreeButtons) {
  Keys({Plain('n')});
  Repeat(kBackspace, 3);
  Type("ZEDZAP-PLUS-EXTRA");  // 17 characters: the field takes 12
  Keys({kEnter, Plain('F')});
  Type("c:\\tools\\zap.exe");
  Keys({kEnter, Plain('u')});
  Type("-s -p1 " + std::string(40, 's'));
  Keys({kEnter, Plain('D')});
  Type("-r -p1");
  // Enter, the arrows and other letters do nothing here.
  Keys({kEnter, kEnter, kLeft, kRight, Plain('x'), kEsc});
  Settings.ExternalProtocol[2].Name = "OLD";
  Run([] { ProtocolEntryEdit(3); });
  const ExternalProtocolEntry& e = Settings.ExternalProtocol[2];
  EXPECT_EQ(e.Name, "ZEDZAP-PLUS-");
  EXPECT_EQ(e.ProgramPath, "c:\\tools\\zap.exe");
  EXPECT_EQ(e.SendArgs, "-s -p1 " + std::string(33, 's'));
  EXPECT_EQ(e.ReceiveArgs, "-r -p1");
  for (int b : {123, 149, 169}) EXPECT_EQ(ButtonCaption(static_cast<int16_t>(b)), "ZEDZAP-PLUS-") << b;
  EXPECT_EQ(ButtonCaption(Button::ProtocolExternal1), "Hslink");
  EXPECT_EQ(Settings.ExternalProtocol[3].Name, "");
}

TEST_F(SetupScreensTest, TheProtocolScreenOpensEntriesAndSwitchesTheAutomaticDownload) {
  NoMouse = true;
  // Right twice: entry 3, its name typed; back on the list the selection is still 123.
  Keys({kRight, kRight, kEnter, Plain('N')});
  Type("GZ");
  Keys({kEnter, kEsc});
  // Seven further right is 130 (off); once more stays on 130.
  Repeat(kRight, 8);
  Keys({kEnter, kEsc});
  Run(ExternalProtocolSetup);
  EXPECT_EQ(Settings.ExternalProtocol[2].Name, "GZ");
  EXPECT_EQ(Settings.AutoDownload, 'n');
  // And on again with the mouse: the click on 129.
  NoMouse = false;
  ClickButton(Button::AutoDownloadOn);
  Keys({kEsc});
  Run(ExternalProtocolSetup);
  EXPECT_EQ(Settings.AutoDownload, 'y');
}

TEST_F(SetupScreensTest, NewButtonNamesAreCutAndShowOnTheDirectoryAndAutoLoginButtons) {
  NoMouse = true;
  // 112: a nine-character name; the tenth character cannot be typed.
  Keys({kEnter});
  Repeat(kBackspace, 8);
  Type("MCI MAIL9X");
  Keys({kEnter});
  // 117: list 1 renamed.
  Repeat(kRight, 5);
  Keys({kEnter});
  Repeat(kBackspace, 6);
  Type("BOARDS-USA!");
  Keys({kEnter, kEsc});
  Run(ButtonNameSetup);
  EXPECT_EQ(Settings.PrefixName[0], "MCI MAIL9");
  EXPECT_EQ(Settings.ListName[0], "BOARDS-USA");
  EXPECT_EQ(ButtonCaption(Button::NamePrefix1), "MCI MAIL9");
  EXPECT_EQ(ButtonCaption(Button::NameList1), "BOARDS-USA");
  // The hot letter and a nine-character name: 11 characters on the directory's button.
  EXPECT_EQ(ButtonCaption(Button::DirPrefix1), "F1MCI MAIL9");
  EXPECT_EQ(ButtonCaption(Button::EntryPrefix1), "F1MCI MAIL9");
  EXPECT_EQ(ButtonCaption(Button::DirList1), "1BOARDS-USA");
  EXPECT_EQ(ButtonCaption(Button::DirPrefix2), "F2Prefix 1");
  EXPECT_LE(ButtonCaption(Button::DirPrefix1).size(), 12u);
}

TEST_F(SetupScreensTest, HotKeysOffBringsBackTheFileCaptionsAndOnPutsTheNamesBack) {
  Settings.PrefixName[2] = "LOCAL";
  Settings.ListName[3] = "FOREIGN";
  Settings.ExternalProtocol[4].Name = "BIMODEM";
  FillButtonCaptions();
  ASSERT_EQ(ButtonCaption(Button::DirPrefix3), "F3LOCAL");
  NoMouse = true;
  // Right: 136 (off); Enter twice changes nothing more; Esc.
  Keys({kRight, kEnter, kEnter, kEsc});
  Run(HotKeySetup);
  EXPECT_EQ(Settings.ShowHotKeys, 'n');
  EXPECT_EQ(ButtonCaption(Button::DirPrefix3), "F3 PREFIX");  // from the button file
  EXPECT_EQ(ButtonCaption(Button::DirList4), "4 LIST 4");
  EXPECT_EQ(ButtonCaption(Button::MainDosShell), "DOS SHELL");
  EXPECT_EQ(ButtonCaption(Button::MainDoorWay), "DOOR WAY");
  EXPECT_EQ(ButtonCaption(Button::NamePrefix3), "LOCAL");
  EXPECT_EQ(ButtonCaption(Button::NameList4), "FOREIGN");
  EXPECT_EQ(ButtonCaption(Button::ProtocolExternal5), "BIMODEM");
  EXPECT_EQ(ButtonCaption(Button::UploadExternal5), "BIMODEM");
  // On again (135 is where the selection starts).
  Keys({kEnter, kEsc});
  Run(HotKeySetup);
  EXPECT_EQ(Settings.ShowHotKeys, 'y');
  EXPECT_EQ(ButtonCaption(Button::DirPrefix3), "F3LOCAL");
  EXPECT_EQ(ButtonCaption(Button::DirList4), "4FOREIGN");
  EXPECT_EQ(ButtonCaption(Button::EntryPrefix3), "F3LOCAL");
  EXPECT_EQ(ButtonCaption(Button::MainDosShell), "JSHELL");
  EXPECT_EQ(ButtonCaption(Button::MainDoorWay), "=DOOR WAY");
  EXPECT_EQ(ButtonCaption(Button::DownloadExternal5), "BIMODEM");
}

TEST_F(SetupScreensTest, AFlagOtherThanYOrNCanStillBeSwitchedOn) {
  Settings.ShowHotKeys = 'Y';  // hand-edited: counts as off
  ClickButton(Button::HotKeysOn);
  Keys({kEsc});
  Run(HotKeySetup);
  EXPECT_EQ(Settings.ShowHotKeys, 'y');
}

}  // namespace
