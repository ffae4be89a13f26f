// Buttons as pixels (raised and pressed drawings, caption and hot letter), the strict hit
// test, loading the button file, the generated VAMRIX.BUT, the soft pointer and the mouse
// calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "platform/core/mouse.h"
#include "platform/graphics/graphics.h"
#include "support/host_files.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "ui/button_file.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

ScreenButton MakeButton(int x1, int y1, int x2, int y2, const std::string& caption, int colour,
                        const std::string& hot, int hot_pos) {
  ScreenButton b;
  std::memset(&b, 0, sizeof b);
  b.X1 = static_cast<int16_t>(x1);
  b.Y1 = static_cast<int16_t>(y1);
  b.X2 = static_cast<int16_t>(x2);
  b.Y2 = static_cast<int16_t>(y2);
  ShortStringSet(b.Caption, ButtonCaptionMax, caption);
  ShortStringSet(b.HotLetter, ButtonHotLetterMax, hot);
  b.CaptionColour = static_cast<int16_t>(colour);
  b.HotPos = static_cast<uint8_t>(hot_pos);
  return b;
}

std::string RecordBytes(const ScreenButton& b) {
  return std::string(reinterpret_cast<const char*>(&b), sizeof b);
}

class ButtonsTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("buttons");
    BindBoard(program_board::kGraphics | program_board::kMouse | program_board::kConsole);
    std::memset(Buttons, 0, sizeof Buttons);
    Settings.ShowHotKeys = 'y';
    NoMouse = false;
    LineEditActive = false;
    SelectedItem = 0;
    PointerOnButtons = true;
  }
  void TearDown() override {
    SoftPointerErase();
    NoMouse = false;
    UnbindBoard();
  }

  int CountColour(const ScreenButton& b, int colour) const {
    int n = 0;
    for (int y = b.Y1; y <= b.Y2; ++y)
      for (int x = b.X1; x <= b.X2; ++x) n += Pixel(x, y) == colour ? 1 : 0;
    return n;
  }
};

TEST_F(ButtonsTest, RecordLayoutIsTheFileLayout) {
  const ScreenButton b = MakeButton(0x0102, -2, 639, 479, "AB", 12, "X", 3);
  const std::string bytes = RecordBytes(b);
  ASSERT_EQ(bytes.size(), 34u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x01\xFE\xFF", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x7F\x02\xDF\x01", 4));
  EXPECT_EQ(bytes.substr(8, 2), std::string("\x01X", 2));
  EXPECT_EQ(bytes.substr(12, 3), std::string("\x02"
                                             "AB",
                                             3));
  EXPECT_EQ(bytes.substr(31, 3), std::string("\x0C\x00\x03", 3));
}

struct PixelExpect {
  int dx;  // from X1 or, when negative, from X2 (-1 = X2)
  int dy;
  int colour;
  const char* what;
};

int At(int edge1, int edge2, int d) { return d >= 0 ? edge1 + d : edge2 + d + 1; }

TEST_F(ButtonsTest, RaisedButtonBevelsFaceAndCaption) {
  Buttons[7] = MakeButton(100, 100, 260, 130, "HELLO", 1, "E", 2);
  ButtonDrawRaised(7);
  const ScreenButton& b = Buttons[7];
  const std::vector<PixelExpect> samples = {
      {0, 0, 0, "outline top-left"},
      {-1, -1, 0, "outline bottom-right"},
      {80, 0, 0, "outline top"},
      {0, 15, 0, "outline left"},
      {80, 5, 0, "inner top"},
      {80, -6, 0, "inner bottom"},
      {5, 15, 0, "inner left"},
      {-6, 15, 0, "inner right"},
      {2, 2, 0, "top-left diagonal"},
      {-3, -3, 0, "bottom-right diagonal"},
      {80, 2, 15, "top bevel white"},
      {2, 15, 15, "left bevel white"},
      {80, -3, 8, "bottom bevel dark"},
      {-3, 15, 8, "right bevel dark"},
      {150, 8, 7, "face light grey"},
      {7, 7, 7, "face corner"},
      {4, -3, 8, "bottom bevel fill seed"},
      {-3, -5, 8, "right bevel fill seed"},
      {-3, 8, 8, "right bevel near the top"},
      {8, -3, 8, "bottom bevel near the left"},
      {-3, 2, 0, "top-right diagonal"},
      {2, -3, 0, "bottom-left diagonal"},
  };
  for (const PixelExpect& s : samples) {
    EXPECT_EQ(Pixel(At(b.X1, b.X2, s.dx), At(b.Y1, b.Y2, s.dy)), s.colour) << s.what;
  }
  // Caption at X1 + 13 on row (100 + 130) / 2 - 3 = 112; the hot letter in light red.
  const std::string text = screen_text::TextAt(graphics_, 113, 112, 5);
  EXPECT_EQ(text, "HELLO");
  const screen_text::Cell h = screen_text::DecodeCellAt(graphics_, 113, 112);
  EXPECT_EQ(h.fg, 1);
  EXPECT_EQ(h.bg, 7);
  const screen_text::Cell e = screen_text::DecodeCellAt(graphics_, 121, 112);
  EXPECT_EQ(e.ch, 'E');
  EXPECT_EQ(e.fg, 12);
}

TEST_F(ButtonsTest, PressedButtonIsFlatInsideATwoPixelFrame) {
  Buttons[8] = MakeButton(100, 100, 260, 130, "HELLO", 1, "H", 1);
  ButtonDrawPressed(8);
  const ScreenButton& b = Buttons[8];
  EXPECT_EQ(Pixel(100, 100), 0);
  EXPECT_EQ(Pixel(101, 101), 0);
  EXPECT_EQ(Pixel(180, 101), 0);
  EXPECT_EQ(Pixel(180, 129), 0);
  EXPECT_EQ(Pixel(259, 115), 0);
  EXPECT_EQ(Pixel(180, 102), 7);
  EXPECT_EQ(Pixel(102, 115), 7);
  EXPECT_EQ(Pixel(103, 103), 7);     // no corner diagonals
  EXPECT_EQ(CountColour(b, 8), 0);   // no bevels
  EXPECT_EQ(CountColour(b, 15), 0);  // the face covers all the white
  // The caption sits exactly where the raised drawing puts it; HotPos 1 covers the first
  // caption character.
  EXPECT_EQ(screen_text::TextAt(graphics_, 113, 112, 5), "HELLO");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 113, 112).fg, 12);
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 121, 112).fg, 1);
}

TEST_F(ButtonsTest, NoHotLetterWhenHotKeysAreHidden) {
  Settings.ShowHotKeys = 'n';
  Buttons[9] = MakeButton(100, 100, 260, 130, "HELLO", 1, "H", 1);
  ButtonDrawRaised(9);
  EXPECT_EQ(CountColour(Buttons[9], 12), 0);
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 113, 112).fg, 1);
  Settings.ShowHotKeys = 'y';
  Buttons[9].HotPos = 0;
  ButtonDrawPressed(9);
  EXPECT_EQ(CountColour(Buttons[9], 12), 0);
}

TEST_F(ButtonsTest, EighteenCharacterCaptionEndsAtX1Plus157) {
  Buttons[10] = MakeButton(10, 200, 200, 230, std::string(18, 'M'), 0, "", 0);
  ButtonDrawRaised(10);
  EXPECT_EQ(screen_text::TextAt(graphics_, 23, 212, 18), std::string(18, 'M'));
  // Nothing of the caption at X1 + 13 + 144 and beyond.
  for (int y = 212; y < 220; ++y)
    for (int x = 10 + 13 + 144; x < 190; ++x) ASSERT_EQ(Pixel(x, y), 7) << x << "," << y;
}

TEST_F(ButtonsTest, CaptionRowRoundsHalvesAwayFromZero) {
  EXPECT_EQ(ButtonCaptionRow(MakeButton(0, 0, 10, 21, "", 0, "", 0)), 8);      // 7.5
  EXPECT_EQ(ButtonCaptionRow(MakeButton(0, 0, 10, 20, "", 0, "", 0)), 7);      // 7
  EXPECT_EQ(ButtonCaptionRow(MakeButton(0, -20, 10, -1, "", 0, "", 0)), -14);  // -13.5
  EXPECT_EQ(ButtonCaptionRow(MakeButton(0, -2, 10, 1, "", 0, "", 0)), -4);     // -3.5
}

TEST_F(ButtonsTest, HitTestIsStrictOnAllFourEdges) {
  Buttons[3] = MakeButton(100, 50, 200, 80, "", 0, "", 0);
  struct Case {
    int x, y;
    bool hit;
  };
  const std::vector<Case> cases = {{100, 65, false}, {101, 65, true},  {200, 65, false},
                                   {199, 65, true},  {150, 50, false}, {150, 51, true},
                                   {150, 80, false}, {150, 79, true},  {99, 65, false}};
  for (const Case& c : cases) {
    MouseX = static_cast<int16_t>(c.x);
    MouseY = static_cast<int16_t>(c.y);
    EXPECT_EQ(ButtonHit(3), c.hit) << c.x << "," << c.y;
  }
  // A button the file did not supply is all zero and cannot be hit.
  MouseX = 0;
  MouseY = 0;
  EXPECT_FALSE(ButtonHit(4));
  EXPECT_FALSE(ButtonHit(0));
  EXPECT_FALSE(ButtonHit(203));
}

TEST_F(ButtonsTest, MissingButtonFileLeavesTheTableAsItIs) {
  LoadButtonFile();
  for (int n = 1; n <= ButtonCount; ++n) {
    EXPECT_EQ(RecordBytes(Buttons[n]), std::string(34, '\0')) << n;
  }
  Buttons[5] = MakeButton(1, 2, 3, 4, "KEEP", 0, "", 0);
  LoadButtonFile();
  EXPECT_EQ(ButtonCaption(5), "KEEP");
}

TEST_F(ButtonsTest, FileWithMoreThan202RecordsUsesTheFirst202) {
  std::string file;
  for (int i = 1; i <= 205; ++i) {
    file += RecordBytes(MakeButton(i, 1, i + 10, 30, std::string("B").append(std::to_string(i)), 0, "", 0));
  }
  WriteHostFile("VAMRIX.BUT", file);
  LoadButtonFile();
  EXPECT_EQ(static_cast<int>(Buttons[1].X1), 1);
  EXPECT_EQ(static_cast<int>(Buttons[202].X1), 202);
  EXPECT_EQ(ButtonCaption(202), "B202");
  EXPECT_EQ(RecordBytes(Buttons[0]), std::string(34, '\0'));  // entry 0 is never written
}

// Over a table that holds every button (the shipped one, as after the start), a file of
// two records changes those two; the others keep what they held.
TEST_F(ButtonsTest, ShortFileFillsOnlyItsRecords) {
  std::memcpy(&Buttons[1], ShippedButtonFile().data(), ShippedButtonFile().size());
  const ScreenButton third = Buttons[3];
  std::string file = RecordBytes(MakeButton(1, 1, 50, 30, "ONE", 0, "", 0)) +
                     RecordBytes(MakeButton(2, 1, 50, 30, "TWO", 0, "", 0));
  WriteHostFile("vamrix.but", file);  // DOS names match in any case
  LoadButtonFile();
  EXPECT_EQ(ButtonCaption(1), "ONE");
  EXPECT_EQ(ButtonCaption(2), "TWO");
  EXPECT_EQ(RecordBytes(Buttons[3]), RecordBytes(third));
  EXPECT_EQ(console_.ErrorText(), "");
}

// Hostile button files: each is refused whole with one line on standard error naming the
// file and the record, and the table holds the shipped buttons.
TEST_F(ButtonsTest, AFileWhoseRecordsDoNotFitIsRefusedForTheShippedButtons) {
  const std::string& shipped = ShippedButtonFile();
  auto with_record = [&](int n, const ScreenButton& b) {
    std::string file = shipped;
    file.replace(static_cast<size_t>(n - 1) * 34, 34, RecordBytes(b));
    return file;
  };
  std::string random(202 * 34, '\0');
  uint32_t seed = 12345;
  for (char& c : random) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  struct Case {
    const char* what;
    std::string file;
    std::string reason;  // what the message says after the file's name
  };
  const Case cases[] = {
      {"all 0xFF", std::string(202 * 34, '\xFF'), "record 1 does not fit the screen: (-1,-1)-(-1,-1)"},
      {"random bytes", random, ""},
      {"cut in the middle of a record", shipped.substr(0, 40 * 34 + 20),
       "record 41 is cut off after 20 of its 34 bytes"},
      {"cut after whole records", shipped.substr(0, 12 * 34),
       "the file ends after 12 records; button 13 has none"},
      {"off the right edge", with_record(7, MakeButton(600, 23, 700, 44, "DIAL", 1, "D", 1)),
       "record 7 does not fit the screen: (600,23)-(700,44)"},
      {"above the top", with_record(14, MakeButton(10, -5, 100, 20, "X", 1, "", 0)),
       "record 14 does not fit the screen: (10,-5)-(100,20)"},
      {"turned inside out", with_record(100, MakeButton(630, 465, 515, 420, "EXIT", 0, "", 0)),
       "record 100 does not fit the screen: (630,465)-(515,420)"},
      {"too small for its bevels",
       with_record(185, MakeButton(10, 10, 10 + ButtonMinSize - 1, 40, "", 0, "", 0)),
       "record 185 does not fit the screen: (10,10)-(17,40)"},
      {"empty where a screen draws one", with_record(12, MakeButton(0, 0, 0, 0, "", 0, "", 0)),
       "record 12 does not fit the screen: (0,0)-(0,0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Buttons, 0, sizeof Buttons);
    const size_t before = console_.ErrorText().size();
    WriteHostFile("VAMRIX.BUT", c.file);
    LoadButtonFile();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Buttons[1]), 202 * 34), shipped);
    const std::string said = console_.ErrorText().substr(before);
    const std::string name = (dir_ / "VAMRIX.BUT").string();
    EXPECT_EQ(said.rfind("Vamrix: " + name + ": record ", 0) == 0 ||
                  said.rfind("Vamrix: " + name + ": the file ends", 0) == 0,
              true)
        << said;
    if (!c.reason.empty()) {
      EXPECT_EQ(said, "Vamrix: " + name + ": " + c.reason + "; the shipped buttons are used.\r\n");
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // Numbers no screen uses may be empty, as the shipped file leaves them; a file that
  // fits is taken as it is and nothing is said.
  ASSERT_FALSE(ButtonDrawnByProgram(155));
  ASSERT_TRUE(ButtonDrawnByProgram(154));
  std::memset(Buttons, 0, sizeof Buttons);
  const size_t before = console_.ErrorText().size();
  std::string fits = with_record(1, MakeButton(0, 0, ButtonMinSize, 479, "TALL", 4, "", 0));
  fits = fits.substr(0, 202 * 34);
  WriteHostFile("VAMRIX.BUT", fits);
  LoadButtonFile();
  EXPECT_EQ(ButtonCaption(1), "TALL");
  EXPECT_EQ(console_.ErrorText().substr(before), "");
}

// At the smallest size a file may give, and at the screen's edges, both drawings stay
// inside the button's rectangle.
TEST_F(ButtonsTest, AButtonThatFitsDrawsOnlyInsideItsRectangle) {
  const int m = ButtonMinSize;
  const ScreenButton cases[] = {
      MakeButton(100, 100, 100 + m, 100 + m, "", 0, "", 0),
      MakeButton(100, 100, 100 + m + 1, 100 + m + 3, "", 0, "", 0),
      MakeButton(0, 0, m, m, "", 0, "", 0),
      MakeButton(639 - m, 479 - m, 639, 479, "", 0, "", 0),
      MakeButton(0, 0, 639, 479, "", 0, "", 0),
      MakeButton(300, 0, 300 + m + 5, 479, "", 0, "", 0),
  };
  for (const ScreenButton& b : cases) {
    SCOPED_TRACE(::testing::Message() << b.X1 << "," << b.Y1 << "-" << b.X2 << "," << b.Y2);
    ASSERT_TRUE(ButtonFitsScreen(b));
    for (bool pressed : {false, true}) {
      pc::SetFillStyle(pc::SolidFill, 5);
      pc::Bar(0, 0, 639, 479);
      Buttons[20] = b;
      if (pressed) {
        ButtonDrawPressed(20);
      } else {
        ButtonDrawRaised(20);
      }
      int outside = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          const bool inside = b.X1 <= x && x <= b.X2 && b.Y1 <= y && y <= b.Y2;
          if (!inside && Pixel(x, y) != 5) ++outside;
        }
      EXPECT_EQ(outside, 0) << (pressed ? "pressed" : "raised");
    }
  }
  EXPECT_FALSE(ButtonFitsScreen(MakeButton(100, 100, 100 + m - 1, 200, "", 0, "", 0)));
  EXPECT_FALSE(ButtonFitsScreen(MakeButton(100, 100, 200, 100 + m - 1, "", 0, "", 0)));
  EXPECT_FALSE(ButtonFitsScreen(MakeButton(-1, 100, 200, 200, "", 0, "", 0)));
  EXPECT_FALSE(ButtonFitsScreen(MakeButton(100, 100, 640, 200, "", 0, "", 0)));
  EXPECT_FALSE(ButtonFitsScreen(MakeButton(100, 100, 200, 480, "", 0, "", 0)));
}

TEST_F(ButtonsTest, CaptionsAreCutToEighteen) {
  SetButtonCaption(12, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(ButtonCaption(12), "ABCDEFGHIJKLMNOPQR");
  // A length byte beyond the field is read as the field's maximum.
  Buttons[12].Caption[0] = 200;
  EXPECT_EQ(ButtonCaption(12).size(), 18u);
}

// ---- The generated button file. ----

class GeneratedButtonFileTest : public ButtonsTest {
 protected:
  void SetUp() override {
    ButtonsTest::SetUp();
    file_ = host_files::ReadHostFile(std::filesystem::path(VAMRIX_BINARY_DIR) / "VAMRIX.BUT");
    ASSERT_EQ(file_.size(), 202u * 34u);
    WriteHostFile("VAMRIX.BUT", file_);
    LoadButtonFile();
  }
  static bool Present(int n) {
    const ScreenButton& b = Buttons[n];
    return b.X1 != 0 || b.Y1 != 0 || b.X2 != 0 || b.Y2 != 0;
  }
  // The caption's cells lie inside the face of the raised drawing (5-pixel bevel).
  static bool Fits(int n, size_t length) {
    const ScreenButton& b = Buttons[n];
    const int ty = ButtonCaptionRow(b);
    const int right = b.X1 + 13 + 8 * static_cast<int>(length) - 1;
    return right <= b.X2 - 6 && ty >= b.Y1 + 6 && ty + 7 <= b.Y2 - 6;
  }
  std::string file_;
};

TEST_F(GeneratedButtonFileTest, EmbeddedCopyIsTheSameFile) {
  EXPECT_EQ(ShippedButtonFile(), file_);
}

// The names the program and the tests click by are the buttons of the numbers and
// captions the screens are drawn with: a name put on the wrong row of the table would
// otherwise move the program and its tests together.
TEST_F(GeneratedButtonFileTest, EachNameIsItsNumberAndCaption) {
  const struct {
    int16_t id;
    int number;
    const char* caption;
  } names[] = {
      {Button::MainExit, 1, "EXIT"},
      {Button::MainDosShell, 2, "DOS SHELL"},
      {Button::MainTextEdit, 3, "TEXT EDIT"},
      {Button::MainCapture, 4, "CAPTURE"},
      {Button::MainDoorWay, 5, "DOOR WAY"},
      {Button::MainSetup, 6, "SETUP"},
      {Button::MainDial, 7, "DIAL"},
      {Button::MainHangUp, 8, "HANG UP"},
      {Button::MainScrollBack, 9, "SCROLLBACK"},
      {Button::MainPath, 10, "PATH"},
      {Button::MainChat, 11, "CHAT"},
      {Button::MainFiles, 12, "FILES"},
      {Button::StopMacro, 13, "STOP MACRO (ESC)"},
      {Button::DirDelete, 14, "DELETE"},
      {Button::DirInsert, 15, "INSERT"},
      {Button::DirTagAll, 16, "TAG"},
      {Button::DirHome, 17, "HOME"},
      {Button::DirPageUp, 18, "PG UP"},
      {Button::DirEdit, 19, "EDIT"},
      {Button::DirReload, 20, "RELOAD"},
      {Button::DirUntagAll, 21, "UNTAG"},
      {Button::DirEnd, 22, "END"},
      {Button::DirPageDown, 23, "PG DN"},
      {Button::DirPrefix1, 24, "F1 PREFIX"},
      {Button::DirPrefix2, 25, "F2 PREFIX"},
      {Button::DirPrefix3, 26, "F3 PREFIX"},
      {Button::DirPrefix4, 27, "F4 PREFIX"},
      {Button::DirPrefix5, 28, "F5 PREFIX"},
      {Button::DirPrefixFromEntry, 29, "FROM ENTRY"},
      {Button::DirList1, 30, "1 LIST 1"},
      {Button::DirList2, 31, "2 LIST 2"},
      {Button::DirList3, 32, "3 LIST 3"},
      {Button::DirList4, 33, "4 LIST 4"},
      {Button::DirSearch, 34, "SEARCH"},
      {Button::DirExit, 35, "EXIT"},
      {Button::EntryNumber, 36, "PHONE NUMBER"},
      {Button::EntryName, 37, "BBS NAME"},
      {Button::EntryLoginName, 38, "LOGIN NAME"},
      {Button::EntryPassword, 39, "PASSWORD"},
      {Button::EntryMacro, 40, ""},
      {Button::EntryPrefix1, 41, "F1 PREFIX"},
      {Button::EntryPrefix2, 42, "F2 PREFIX"},
      {Button::EntryPrefix3, 43, "F3 PREFIX"},
      {Button::EntryPrefix4, 44, "F4 PREFIX"},
      {Button::EntryPrefix5, 45, "F5 PREFIX"},
      {Button::EntryExit, 46, "EXIT (ESC)"},
      {Button::EntryNoAutoLogin, 47, "NONE"},
      {Button::EntryAuto1, 48, "AUTO 1"},
      {Button::EntryAuto2, 49, "AUTO 2"},
      {Button::EntryAuto3, 50, "AUTO 3"},
      {Button::EntryAuto4, 51, "AUTO 4"},
      {Button::EntryAuto5, 52, "AUTO 5"},
      {Button::EntryAuto6, 53, "AUTO 6"},
      {Button::EntryAuto7, 54, "AUTO 7"},
      {Button::EntryAuto8, 55, "AUTO 8"},
      {Button::SetupTerminal, 56, "TERMINAL SETUP"},
      {Button::SetupModem, 57, "DIAL / MODEM"},
      {Button::SetupProtocols, 58, "PROTOCOLS"},
      {Button::SetupHotKeys, 59, "CHOOSE HOT KEYS"},
      {Button::SetupButtonNames, 60, "BUTTON NAMES"},
      {Button::SetupExit, 61, "EXIT (ESC)"},
      {Button::LineCom1, 62, "COM1"},
      {Button::LineCom2, 63, "COM2"},
      {Button::LineCom3, 64, "COM3"},
      {Button::LineCom4, 65, "COM4"},
      {Button::LineData8, 66, "8"},
      {Button::LineData7, 67, "7"},
      {Button::LineParityNone, 68, "NONE"},
      {Button::LineParityEven, 69, "EVEN"},
      {Button::LineParityOdd, 70, "ODD"},
      {Button::LineParityMark, 71, "MARK"},
      {Button::LineParitySpace, 72, "SPACE"},
      {Button::LineStop1, 73, "1"},
      {Button::LineStop2, 74, "2"},
      {Button::LineBaud300, 75, "300"},
      {Button::LineBaud1200, 76, "1200"},
      {Button::LineBaud2400, 77, "2400"},
      {Button::LineBaud4800, 78, "4800"},
      {Button::LineBaud9600, 79, "9600"},
      {Button::LineBaud19200, 80, "19200"},
      {Button::LineBaud38400, 81, "38400"},
      {Button::LineBaud57600, 82, "57600"},
      {Button::LineBaud115200, 83, "115200"},
      {Button::LineAnsi, 84, "ANSI"},
      {Button::LineTty, 85, "TTY"},
      {Button::LineHardwareFlowYes, 86, "YES"},
      {Button::LineHardwareFlowNo, 87, "NO"},
      {Button::LineSoftwareFlowYes, 88, "YES"},
      {Button::LineSoftwareFlowNo, 89, "NO"},
      {Button::ModemInit, 90, "INIT STRING"},
      {Button::ModemDial1, 91, "DIAL COMMAND 1"},
      {Button::ModemDial2, 92, "DIAL COMMAND 2"},
      {Button::ModemDial3, 93, "DIAL COMMAND 3"},
      {Button::ModemDial4, 94, "DIAL COMMAND 4"},
      {Button::ModemDial5, 95, "DIAL COMMAND 5"},
      {Button::ModemWait, 96, "WAIT SECONDS"},
      {Button::ModemPause, 97, "PAUSE SECONDS"},
      {Button::ModemConnect, 98, "CONNECT"},
      {Button::ModemBusy, 99, "BUSY"},
      {Button::CommonExit, 100, "EXIT (ESC)"},
      {Button::ModemVoice, 101, "VOICE"},
      {Button::ModemNoDialTone, 102, "NO DIALTONE"},
      {Button::ModemNoCarrier, 103, "NO CARRIER"},
      {Button::ModemFax, 104, "FAX"},
      {Button::ModemRing, 105, "RING"},
      {Button::DialPause, 106, "PAUSE"},
      {Button::DialStop, 107, "STOP (ESC)"},
      {Button::TaggedPause, 108, "PAUSE"},
      {Button::TaggedStop, 109, "STOP (ESC)"},
      {Button::TaggedUntagNext, 110, "UNTAG NEXT"},
      {Button::TaggedNext, 111, "NEXT (K)"},
      {Button::NamePrefix1, 112, "PREFIX 1"},
      {Button::NamePrefix2, 113, "PREFIX 2"},
      {Button::NamePrefix3, 114, "PREFIX 3"},
      {Button::NamePrefix4, 115, "PREFIX 4"},
      {Button::NamePrefix5, 116, "PREFIX 5"},
      {Button::NameList1, 117, "LIST 1"},
      {Button::NameList2, 118, "LIST 2"},
      {Button::NameList3, 119, "LIST 3"},
      {Button::NameList4, 120, "LIST 4"},
      {Button::ProtocolExternal1, 121, "EXTERNAL 1"},
      {Button::ProtocolExternal2, 122, "EXTERNAL 2"},
      {Button::ProtocolExternal3, 123, "EXTERNAL 3"},
      {Button::ProtocolExternal4, 124, "EXTERNAL 4"},
      {Button::ProtocolExternal5, 125, "EXTERNAL 5"},
      {Button::ProtocolExternal6, 126, "EXTERNAL 6"},
      {Button::ProtocolExternal7, 127, "EXTERNAL 7"},
      {Button::ProtocolExternal8, 128, "EXTERNAL 8"},
      {Button::AutoDownloadOn, 129, "ON"},
      {Button::AutoDownloadOff, 130, "OFF"},
      {Button::ProtocolName, 131, "NAME"},
      {Button::ProtocolPath, 132, "FILE PATH"},
      {Button::ProtocolUploadArgs, 133, "UPLOAD ARGS"},
      {Button::ProtocolDownloadArgs, 134, "DOWNLOAD ARGS"},
      {Button::HotKeysOn, 135, "ON"},
      {Button::HotKeysOff, 136, "OFF"},
      {Button::UploadAscii, 137, "ASCII"},
      {Button::UploadZmodem, 138, "ZMODEM"},
      {Button::UploadReserved, 139, "RESERVED"},
      {Button::UploadYmodem, 140, "YMODEM"},
      {Button::UploadYmodemG, 141, "YMODEM-G"},
      {Button::UploadXmodem, 142, "XMODEM"},
      {Button::UploadXmodem1K, 143, "XMODEM-1K"},
      {Button::UploadXmodem1KG, 144, "XMODEM-1K-G"},
      {Button::UploadKermit, 145, "KERMIT"},
      {Button::UploadCompuServeB, 146, "COMPUSERVE B+"},
      {Button::UploadExternal1, 147, "EXTERNAL 1"},
      {Button::UploadExternal2, 148, "EXTERNAL 2"},
      {Button::UploadExternal3, 149, "EXTERNAL 3"},
      {Button::UploadExternal4, 150, "EXTERNAL 4"},
      {Button::UploadExternal5, 151, "EXTERNAL 5"},
      {Button::UploadExternal6, 152, "EXTERNAL 6"},
      {Button::UploadExternal7, 153, "EXTERNAL 7"},
      {Button::UploadExternal8, 154, "EXTERNAL 8"},
      {Button::DownloadAscii, 157, "ASCII"},
      {Button::DownloadZmodem, 158, "ZMODEM"},
      {Button::DownloadReserved, 159, "RESERVED"},
      {Button::DownloadYmodem, 160, "YMODEM"},
      {Button::DownloadYmodemG, 161, "YMODEM-G"},
      {Button::DownloadXmodem, 162, "XMODEM"},
      {Button::DownloadXmodem1K, 163, "XMODEM-1K"},
      {Button::DownloadXmodem1KG, 164, "XMODEM-1K-G"},
      {Button::DownloadKermit, 165, "KERMIT"},
      {Button::DownloadCompuServeB, 166, "COMPUSERVE B+"},
      {Button::DownloadExternal1, 167, "EXTERNAL 1"},
      {Button::DownloadExternal2, 168, "EXTERNAL 2"},
      {Button::DownloadExternal3, 169, "EXTERNAL 3"},
      {Button::DownloadExternal4, 170, "EXTERNAL 4"},
      {Button::DownloadExternal5, 171, "EXTERNAL 5"},
      {Button::DownloadExternal6, 172, "EXTERNAL 6"},
      {Button::DownloadExternal7, 173, "EXTERNAL 7"},
      {Button::DownloadExternal8, 174, "EXTERNAL 8"},
      {Button::PickerUndo, 177, "UNDO (N)"},
      {Button::PickerPageUp, 178, "PG UP"},
      {Button::PickerPageDown, 179, "PG DN"},
      {Button::PickerPath, 180, "PATH"},
      {Button::PickerDone, 181, "LIST DONE"},
      {Button::PickerCancel, 182, "CANCEL (ESC)"},
      {Button::PickerTagAll, 183, "TAG ALL"},
      {Button::PickerUntag, 184, "UNTAG"},
      {Button::EditorExit, 185, "EXIT"},
      {Button::EditorNew, 186, "NEW"},
      {Button::EditorSearch, 187, "SEARCH"},
      {Button::EditorLoad, 188, "LOAD"},
      {Button::EditorSave, 189, "SAVE"},
      {Button::EditorSaveAs, 190, "SAVE AS"},
      {Button::EditorCancel, 191, "CANCEL"},
      {Button::EditorLoseIt, 192, "LOSE IT"},
      {Button::StatusTextEdit, 193, "TEXT EDIT"},
      {Button::StatusStop, 194, "STOP (ESC)"},
      {Button::ScrollLineUp, 195, "LINE UP"},
      {Button::ScrollLineDown, 196, "LINE DOWN"},
      {Button::ScrollPageUp, 197, "PAGE UP"},
      {Button::ScrollPageDown, 198, "PAGE DOWN"},
      {Button::CaptureAppendText, 199, "APPEND TEXT"},
      {Button::CaptureAppendRaw, 200, "APPEND RAW (K)"},
      {Button::CaptureNewText, 201, "OPEN NEW TEXT"},
      {Button::CaptureNewRaw, 202, "NEW RAW FILE (E)"},
  };
  EXPECT_EQ(std::size(names), 198u);  // every button but the four unused numbers
  for (const auto& n : names) {
    EXPECT_EQ(n.id, n.number) << n.caption;
    EXPECT_EQ(ButtonCaption(n.id), n.caption) << n.number;
  }
}

TEST_F(GeneratedButtonFileTest, EveryButtonOfTheScreensIsThereAndCaptionsFit) {
  std::vector<int> unused = {155, 156, 175, 176};
  for (int n = 1; n <= ButtonCount; ++n) {
    const bool expected = std::find(unused.begin(), unused.end(), n) == unused.end();
    EXPECT_EQ(Present(n), expected) << "button " << n;
    if (!Present(n)) continue;
    const ScreenButton& b = Buttons[n];
    EXPECT_TRUE(b.X1 >= 0 && b.Y1 >= 0 && b.X2 <= 639 && b.Y2 <= 479 && b.X1 < b.X2 && b.Y1 < b.Y2)
        << "button " << n;
    EXPECT_TRUE(Fits(n, ButtonCaption(n).size())) << "button " << n << " " << ButtonCaption(n);
    EXPECT_GE(static_cast<int>(b.CaptionColour), 0);
    EXPECT_LE(static_cast<int>(b.CaptionColour), 15);
  }
}

TEST_F(GeneratedButtonFileTest, CaptionsFilledFromTheSettingsFit) {
  // Names the program puts on buttons: prefix names (9), list names (10), protocol names
  // (12), each behind its hot letter on the dialing-directory and auto-login buttons.
  struct Range {
    int first, last;
    size_t length;
  };
  const std::vector<Range> ranges = {
      {112, 116, 9}, {117, 120, 10}, {121, 128, 12}, {147, 154, 12}, {167, 174, 12}};
  for (const Range& r : ranges)
    for (int n = r.first; n <= r.last; ++n) EXPECT_TRUE(Fits(n, r.length)) << "button " << n;
  for (int n : {24, 25, 26, 27, 28, 41, 42, 43, 44, 45})
    EXPECT_TRUE(Fits(n, ButtonHotLetter(n).size() + 9)) << "button " << n;
  for (int n : {30, 31, 32, 33})
    EXPECT_TRUE(Fits(n, ButtonHotLetter(n).size() + 10)) << "button " << n;
  EXPECT_TRUE(Fits(2, std::string("JSHELL").size()));
  EXPECT_TRUE(Fits(5, std::string("=DOOR WAY").size()));
}

TEST_F(GeneratedButtonFileTest, HotLettersSitOnTheirLetters) {
  // Buttons 2 and 5 show the program's captions when hot keys are shown.
  const std::map<int, std::string> program_captions = {{2, "JSHELL"}, {5, "=DOOR WAY"}};
  for (int n = 1; n <= ButtonCount; ++n) {
    const ScreenButton& b = Buttons[n];
    if (b.HotPos == 0) continue;
    std::string caption = ButtonCaption(n);
    if (program_captions.count(n) != 0) caption = program_captions.at(n);
    const std::string hot = ButtonHotLetter(n);
    ASSERT_FALSE(hot.empty()) << "button " << n;
    EXPECT_EQ(caption.substr(b.HotPos - 1, hot.size()), hot) << "button " << n;
  }
}

TEST_F(GeneratedButtonFileTest, MainRowHotKeys) {
  const std::vector<std::pair<int, std::string>> keys = {{1, "X"}, {2, "J"},  {3, "T"},  {4, "A"},
                                                         {5, "="}, {6, "S"},  {7, "D"},  {8, "H"},
                                                         {9, "B"}, {10, "P"}, {11, "C"}, {12, "F"}};
  for (const auto& [n, letter] : keys) {
    EXPECT_EQ(ButtonHotLetter(n), letter) << "button " << n;
    EXPECT_NE(Buttons[n].HotPos, 0) << "button " << n;
    EXPECT_GE(static_cast<int>(Buttons[n].Y1), 0);
    EXPECT_LE(static_cast<int>(Buttons[n].Y2), 44) << "button " << n;
  }
}

TEST_F(GeneratedButtonFileTest, ButtonsOfOneScreenDoNotOverlap) {
  auto range = [](int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::pair<const char*, std::vector<int>>> screens = {
      {"main row and capture window", join(range(1, 12), range(199, 202))},
      {"dialing directory", range(14, 35)},
      {"single dialer over the list", join(range(14, 23), join(range(34, 34), range(106, 107)))},
      {"tagged dialer over the list", join(range(14, 23), join(range(34, 34), range(108, 111)))},
      {"entry editor", range(36, 55)},
      {"setup menu", range(56, 61)},
      {"line setup", join(range(62, 89), {100})},
      {"modem setup", join(range(90, 99), range(100, 105))},
      {"button names", join(range(112, 120), {100})},
      {"external protocols", join(range(121, 130), {100})},
      {"protocol entry", join(range(131, 134), {100})},
      {"hot keys", join(range(135, 136), {100})},
      {"file-transfer menu", join(join(range(137, 154), range(157, 174)), {100})},
      {"file picker", range(177, 184)},
      {"editor", range(185, 190)},
      {"editor question", join(range(185, 190), range(191, 192))},
      {"transfer status", range(193, 194)},
      {"scroll-back", join(range(1, 1), range(195, 198))},
  };
  for (const auto& [name, buttons] : screens) {
    for (size_t i = 0; i < buttons.size(); ++i)
      for (size_t j = i + 1; j < buttons.size(); ++j) {
        const ScreenButton& a = Buttons[buttons[i]];
        const ScreenButton& b = Buttons[buttons[j]];
        const bool apart = a.X2 < b.X1 || b.X2 < a.X1 || a.Y2 < b.Y1 || b.Y2 < a.Y1;
        EXPECT_TRUE(apart) << name << ": " << buttons[i] << " and " << buttons[j];
      }
  }
}

TEST_F(GeneratedButtonFileTest, ScreensKeepTheirButtonsInsideTheirAreas) {
  auto inside = [](int n, int x1, int y1, int x2, int y2) {
    const ScreenButton& b = Buttons[n];
    return b.X1 >= x1 && b.Y1 >= y1 && b.X2 <= x2 && b.Y2 <= y2;
  };
  for (int n = 185; n <= 190; ++n) EXPECT_TRUE(inside(n, 0, 0, 235, 44)) << n;  // editor bar
  for (int n = 191; n <= 192; ++n) EXPECT_TRUE(inside(n, 200, 100, 400, 170)) << n;
  for (int n = 193; n <= 194; ++n) EXPECT_TRUE(inside(n, 0, 0, 110, 44)) << n;
  for (int n = 199; n <= 202; ++n) EXPECT_TRUE(inside(n, 150, 94, 490, 165)) << n;
  for (int n = 195; n <= 198; ++n) EXPECT_TRUE(inside(n, 0, 0, 639, 60)) << n;
  EXPECT_TRUE(inside(13, 0, 0, 639, 60));
  for (int n = 106; n <= 107; ++n) EXPECT_TRUE(inside(n, 390, 233, 620, 290)) << n;
  for (int n = 108; n <= 111; ++n) EXPECT_TRUE(inside(n, 390, 303, 620, 390)) << n;
  for (int n = 183; n <= 184; ++n) EXPECT_TRUE(inside(n, 450, 5, 640, 64)) << n;
}

// ---- Soft pointer and mouse calls. ----

TEST_F(ButtonsTest, SoftPointerMarksTheSelectedButtonOnlyWithoutAMouse) {
  Buttons[20] = MakeButton(100, 100, 260, 130, "", 0, "", 0);
  SoftPointerDraw(20);
  EXPECT_FALSE(SoftPointerDrawn);  // a mouse is installed
  NoMouse = true;
  pc::SetFillStyle(pc::SolidFill, 2);
  pc::Bar(0, 0, 639, 479);
  SoftPointerDraw(20);
  ASSERT_TRUE(SoftPointerDrawn);
  EXPECT_EQ(SoftPointerX, 130);
  EXPECT_EQ(SoftPointerY, 115);
  EXPECT_EQ(Pixel(130, 115), 0);  // tip of the black outline
  EXPECT_EQ(Pixel(130, 128), 0);
  EXPECT_EQ(Pixel(131, 118), 15);  // white face
  EXPECT_EQ(Pixel(138, 124), 15);  // the single white pixel (8,9)
  EXPECT_EQ(Pixel(140, 126), 2);   // outside the arrow
  SoftPointerErase();
  EXPECT_FALSE(SoftPointerDrawn);
  for (int y = 115; y <= 131; ++y)
    for (int x = 130; x <= 140; ++x) ASSERT_EQ(Pixel(x, y), 2);
}

TEST_F(ButtonsTest, SoftPointerSlotsOfThePicker) {
  NoMouse = true;
  PointerOnButtons = false;
  struct Case {
    int item, x, y;
  };
  const std::vector<Case> cases = {{1, 55, 10},     {26, 55, 385},   {27, 165, 10},
                                   {53, 275, 10},   {104, 385, 385}, {109, 560, 70},
                                   {130, 560, 385}, {106, 560, 385}};  // 106: no slot, kept
  for (const Case& c : cases) {
    SoftPointerDraw(static_cast<int16_t>(c.item));
    EXPECT_EQ(SoftPointerX, c.x) << c.item;
    EXPECT_EQ(SoftPointerY, c.y) << c.item;
  }
  // Drawing again erased the previous arrow first: only one arrow on screen.
  SoftPointerErase();
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(Pixel(x, y), 0) << x << "," << y;
}

TEST_F(ButtonsTest, MouseCallsGoToTheDriver) {
  EXPECT_TRUE(MouseReset());
  MouseShow();
  EXPECT_TRUE(mouse_.PointerVisible());
  MouseHide();
  EXPECT_FALSE(mouse_.PointerVisible());
  MouseShow();
  mouse_.HostMove(300, 200);
  MouseSetYRange(0, 44);
  MouseGetPos(MouseX, MouseY);
  EXPECT_EQ(MouseX, 300);
  EXPECT_EQ(MouseY, 44);
  // Two clicks between two polls count 2, which screens ignore.
  mouse_.HostButton(0, true);
  mouse_.HostButton(0, false);
  mouse_.HostButton(0, true);
  mouse_.HostButton(0, false);
  EXPECT_EQ(MousePressCount(0), 2);
  EXPECT_EQ(MousePressCount(0), 0);
  mouse_.HostButton(1, true);
  EXPECT_EQ(MousePressCount(1), 1);
  // While a free-standing field is open the hardware pointer is left alone.
  LineEditActive = true;
  MouseHide();
  EXPECT_TRUE(mouse_.PointerVisible());
  LineEditActive = false;
}

TEST_F(ButtonsTest, WithoutADriverMouseCallsAreInert) {
  pc::Mouse absent(false);
  board_.mouse = &absent;
  EXPECT_FALSE(MouseReset());
  NoMouse = true;
  absent.HostButton(0, true);
  EXPECT_EQ(MousePressCount(0), 0);
  MouseX = 7;
  MouseGetPos(MouseX, MouseY);
  EXPECT_EQ(MouseX, 7);
  board_.mouse = nullptr;  // no device at all: the reset still runs
  EXPECT_FALSE(MouseReset());
  board_.mouse = &mouse_;
}

}  // namespace
