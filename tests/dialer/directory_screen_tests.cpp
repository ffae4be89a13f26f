// The dialing-directory screen and the entry editor on the test's own board: keys queued,
// the screen's loop run until its Esc, then the tables, the pixels and the files checked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/directory_files.h"
#include "config/directory_state.h"
#include "config/settings.h"
#include "dialer/auto_login.h"
#include "dialer/directory_screen.h"
#include "dialer/entry_editor.h"
#include "platform/core/keyboard.h"
#include "setup/button_captions.h"
#include "support/host_files.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "ui/button_file.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"

namespace {

using host_files::SplitCrLf;

pc::BiosKey Plain(char c) { return {static_cast<uint8_t>(c), 0}; }
pc::BiosKey Extended(uint8_t scan) { return {0, scan}; }
const pc::BiosKey kEnter = {13, 28};
const pc::BiosKey kEsc = {27, 1};
const pc::BiosKey kSpace = {' ', 57};
const pc::BiosKey kF3 = Extended(61);
const pc::BiosKey kHome = Extended(71);
const pc::BiosKey kUp = Extended(72);
const pc::BiosKey kPgUp = Extended(73);
const pc::BiosKey kEnd = Extended(79);
const pc::BiosKey kDown = Extended(80);
const pc::BiosKey kPgDn = Extended(81);
const pc::BiosKey kInsert = Extended(82);
const pc::BiosKey kDelete = Extended(83);

// A directory line in the file's columns, built here from the format itself.
std::string Entry(const std::string& name, const std::string& number, char autologin = '0',
                  char prefix = '1', const std::string& login = "",
                  const std::string& password = "") {
  std::string line = name;
  line.resize(24, ' ');
  line += number;
  line.resize(43, ' ');
  line += autologin;
  line += ' ';
  line += prefix;
  line += ' ';
  line += login;
  line.resize(66, ' ');
  return line + password;
}

int RowY(int r) { return 38 + 19 * r; }  // text row of list row r

class DirectoryScreenTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("dirscreen");
    BindBoard(program_board::kAllDevices);
    WriteHostFile("VAMRIX.BUT", ShippedButtonFile());
    SetDefaultSettings();
    Settings.ShowHotKeys = 'y';
    HomeDir = "C:\\";
    LoadButtonFile();
    FillButtonCaptions();
    ASSERT_TRUE(MouseReset());
    NoMouse = false;
    LineEditActive = false;
    DirectoryTablesReset();
    for (int k = 1; k <= DirectoryLineCount; ++k) DirectoryLines[k] = DefaultDirectoryLine;
    for (int k = 1; k <= 300; ++k) {
      DirectoryLines[k] = Entry("BOARD " + std::to_string(k), "555" + std::to_string(1000 + k));
    }
    EntryCount = ComputeEntryCount();
    ListPage = 0;
    ListRow = 1;
    LastClickedRow = 0;
    PreviousList = 1;
    SearchText.clear();
    DialingActive = false;
    Connected = false;
    ConnectedEntry.clear();
  }
  void TearDown() override { UnbindBoard(); }

  // Keys for the next Run.
  void Keys(const std::vector<pc::BiosKey>& keys) {
    queued_.insert(queued_.end(), keys.begin(), keys.end());
  }
  void Type(const std::string& text) {
    for (char c : text) queued_.push_back(Plain(c));
  }
  // Runs program code on a thread of its own bound to the board, and types the queued
  // keys into it as the BIOS buffer (15 keys) takes them. The code must end on them.
  template <typename F>
  void Run(F program) {
    std::thread thread([&] {
      pc::BoardBinding binding(board_);
      program();
    });
    for (const pc::BiosKey& k : queued_) {
      while (!keyboard_.Push(k)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queued_.clear();
    thread.join();
    EXPECT_EQ(keyboard_.Pending(), 0u);
  }
  // The screen runs the keys; the last one must leave it.
  void RunScreen(const std::vector<pc::BiosKey>& keys) {
    Keys(keys);
    Run([] { OpenDirectoryScreen(); });
  }
  std::string Text(int x, int y, int cells) const {
    return screen_text::TextAt(graphics_, x, y, cells);
  }
  // A pressed button is flat: its bottom edge is face grey, not the dark bevel.
  bool LooksPressed(int n) const { return Pixel(Buttons[n].X1 + 10, Buttons[n].Y2 - 2) == 7; }
  // Colours of the three cells of list row r.
  std::vector<pc::BiosKey> queued_;
  std::vector<int> RowColours(int r) const {
    const int y = 32 + 19 * r + 2;
    return {Pixel(22, y), Pixel(52, y), Pixel(388, y)};
  }
};

TEST_F(DirectoryScreenTest, TheScreenShowsThePageTheHighlightAndTheTags) {
  TagFlags[2] = true;
  TagFlags[1] = true;
  ListRow = 1;
  RunScreen({kEsc});
  // Panels, columns and the product word.
  EXPECT_EQ(Pixel(12, 12), 3);
  EXPECT_EQ(Pixel(412, 15), 3);
  EXPECT_EQ(Text(420, 20, 11), " DIAL TAGED");
  EXPECT_EQ(Text(420, 280, 10), " DIRECTORY");
  // Rows: entry text and numbers, each at its row.
  EXPECT_EQ(Text(55, RowY(3), 7), "BOARD 3");
  EXPECT_EQ(Text(55 + 24 * 8, RowY(3), 7), "5551003");
  EXPECT_EQ(Text(23, RowY(3), 1), "3");
  EXPECT_EQ(Text(23, RowY(20), 2), "20");
  // Normal, tagged, highlighted and tagged.
  EXPECT_EQ(RowColours(3), (std::vector<int>{9, 10, 14}));
  EXPECT_EQ(RowColours(2), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(RowColours(1), (std::vector<int>{6, 6, 6}));
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 23, RowY(3)).fg, 15) << "white number";
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 23, RowY(2)).fg, 0) << "black when tagged";
  // The file button of the list loaded is drawn pressed (no bevel), the others raised.
  EXPECT_TRUE(LooksPressed(Button::DirList1));
  EXPECT_FALSE(LooksPressed(Button::DirList2));
  for (int b = 14; b <= 29; ++b) EXPECT_FALSE(LooksPressed(b)) << b;
  EXPECT_NE(Text(Buttons[Button::DirList2].X1 + 13, ButtonCaptionRow(Buttons[Button::DirList2]), 7)
                .find("list 1"),
            std::string::npos);
  // The red letters of the product word.
  int red = 0;
  for (int y = 50; y < 82; ++y) red += Pixel(570 + 12, y) == 4 ? 1 : 0;
  EXPECT_GT(red, 0);
}

TEST_F(DirectoryScreenTest, ArrowsAndPagesMoveAndWrapAsTheyShould) {
  struct Case {
    int page, row;
    pc::BiosKey key;
    int want_page, want_row;
  };
  const Case cases[] = {
      {0, 1, kUp, 0, 20},
      {0, 20, kDown, 1, 1},
      {3, 1, kUp, 2, 20},
      {14, 20, kDown, 14, 1},
      {14, 5, kPgDn, 14, 5},
      {0, 5, kPgUp, 0, 5},
      {2, 7, kPgDn, 3, 7},
      {9, 4, kHome, 0, 4},
      {0, 6, kEnd, 14, 6},
      {5, 20, kSpace, 6, 1},
      // Entry 300: Space wraps to the first row of the last page, never to page 15.
      {14, 20, kSpace, 14, 1},
  };
  for (const Case& c : cases) {
    ListPage = c.page;
    ListRow = c.row;
    TagFlags.fill(false);
    RunScreen({c.key, kEsc});
    EXPECT_EQ(ListPage, c.want_page) << c.page << "/" << c.row;
    EXPECT_EQ(ListRow, c.want_row) << c.page << "/" << c.row;
    EXPECT_GE(CurrentEntry(), 1);
    EXPECT_LE(CurrentEntry(), 300);
    EXPECT_EQ(RowColours(c.want_row), (std::vector<int>{12, 12, 12}));
  }
  EXPECT_TRUE(TagFlags[300]) << "the last Space tagged entry 300";
  EXPECT_FALSE(TagFlags[301]);
}

TEST_F(DirectoryScreenTest, SpaceOnEntry300ThenDeleteStaysInTheTable) {
  ListPage = 14;
  ListRow = 20;
  const std::string spare = DirectoryLines[301];
  RunScreen({kSpace, kDelete, kEsc});
  EXPECT_EQ(CurrentEntry(), 281);
  EXPECT_EQ(DirectoryLines[281], Entry("BOARD 282", "5551282")) << "281 deleted, 282 moved up";
  EXPECT_EQ(DirectoryLines[301], spare);
}

TEST_F(DirectoryScreenTest, TagAllAndUntagAllSetEveryEntry) {
  RunScreen({Plain('t'), kEsc});
  for (int k = 1; k <= 300; ++k) ASSERT_TRUE(TagFlags[k]) << k;
  EXPECT_EQ(RowColours(5), (std::vector<int>{2, 2, 2}));
  RunScreen({Plain('U'), kEsc});
  for (int k = 1; k <= 300; ++k) ASSERT_FALSE(TagFlags[k]) << k;
  EXPECT_EQ(RowColours(5), (std::vector<int>{9, 10, 14}));
}

TEST_F(DirectoryScreenTest, ListRowsLieStrictlyBetweenTheSeparators) {
  EXPECT_EQ(ListRowAt(100, 51), 1);
  EXPECT_EQ(ListRowAt(100, 68), 1);
  EXPECT_EQ(ListRowAt(100, 69), 0) << "a separator";
  EXPECT_EQ(ListRowAt(100, 70), 2);
  EXPECT_EQ(ListRowAt(100, 429), 20);
  EXPECT_EQ(ListRowAt(100, 430), 0);
  EXPECT_EQ(ListRowAt(100, 50), 0);
  EXPECT_EQ(ListRowAt(20, 60), 0);
  EXPECT_EQ(ListRowAt(21, 60), 1);
  EXPECT_EQ(ListRowAt(389, 60), 1);
  EXPECT_EQ(ListRowAt(390, 60), 0);
}

TEST_F(DirectoryScreenTest, ASecondClickAfterAPageChangeOnlySelects) {
  DrawDirectoryScreen();
  MouseX = 100;
  MouseY = static_cast<int16_t>(RowY(3));
  EXPECT_FALSE(ListSelectClick());
  EXPECT_EQ(LastClickedRow, 3);
  EXPECT_TRUE(ListSelectClick()) << "a double click on the same entry";
  LastClickedRow = 0;
  EXPECT_FALSE(ListSelectClick());
  ShowListPage(1);
  EXPECT_EQ(LastClickedRow, 0) << "the page changed: the clicked row is forgotten";
  EXPECT_FALSE(ListSelectClick()) << "row 3 of page 1 is another entry";
  EXPECT_EQ(CurrentEntry(), 23);
  EXPECT_TRUE(ListSelectClick());
}

TEST_F(DirectoryScreenTest, SearchFindsNamesOnlyAndShowsTheirPage) {
  DirectoryLines[280] = Entry("Zeta Lounge", "5550280");
  DirectoryLines[281] = Entry("Omega Point", "5550281");
  DirectoryLines[40] = Entry("Number Board", "7777777", '0', '1', "ZETALOGIN");
  RunScreen({Plain('s'), Plain('z'), Plain('e'), Plain('t'), Plain('a'), kEnter, kEsc});
  EXPECT_EQ(SearchText, "ZETA");
  EXPECT_EQ(ListPage, 13);
  EXPECT_EQ(ListRow, 20);
  EXPECT_EQ(RowColours(20), (std::vector<int>{12, 12, 12}));
  EXPECT_EQ(Text(55, RowY(20), 11), "Zeta Lounge");

  // The field opens with the last text; backspace it away and look for another name.
  RunScreen({Plain('S'), {8, 14}, {8, 14}, {8, 14}, {8, 14}, Plain('o'), Plain('m'), kEnter, kEsc});
  EXPECT_EQ(ListPage, 14);
  EXPECT_EQ(ListRow, 1);

  // A number or a login name never matches.
  ListPage = 0;
  ListRow = 1;
  SearchText = "7777777";
  RunScreen({Plain('S'), kEnter, kEsc});
  EXPECT_EQ(ListPage, 0);
  EXPECT_EQ(ListRow, 1);
  EXPECT_EQ(Text(500, 450, 9), "NOT FOUND");
  EXPECT_EQ(FindEntryByName("ZETALOGIN", 1), 0);
  EXPECT_EQ(FindEntryByName("board 1", 1), 10) << "the scan starts after the current entry";
  EXPECT_EQ(FindEntryByName("board 1", 300), 1) << "at the end it scans from entry 1";
}

TEST_F(DirectoryScreenTest, InsertAndDeleteMoveEntriesWithTheirTags) {
  EntryCount = 10;
  for (int k = 11; k <= 300; ++k) DirectoryLines[k] = DefaultDirectoryLine;
  TagFlags[5] = true;
  ListRow = 5;
  RunScreen({kInsert, kEsc});
  EXPECT_EQ(EntryCount, 11);
  EXPECT_EQ(DirectoryLines[5], "");
  EXPECT_FALSE(TagFlags[5]);
  EXPECT_TRUE(TagFlags[6]) << "the tag moved with its entry";
  EXPECT_EQ(DirectoryLines[6], Entry("BOARD 5", "5551005"));
  EXPECT_EQ(DirectoryLines[11], Entry("BOARD 10", "5551010"));
  EXPECT_EQ(Text(23, RowY(5), 1), "5") << "an empty entry still shows its number";

  RunScreen({kDelete, kDelete, kEsc});
  EXPECT_EQ(EntryCount, 9);
  EXPECT_EQ(DirectoryLines[5], Entry("BOARD 6", "5551006"));
  EXPECT_FALSE(TagFlags[5]);

  // Delete beyond EntryCount and insert into a full table do nothing.
  ListPage = 1;
  ListRow = 1;
  const auto before = DirectoryLines;
  RunScreen({kDelete, kEsc});
  EXPECT_EQ(DirectoryLines, before);
  EntryCount = 300;
  RunScreen({kInsert, kEsc});
  EXPECT_EQ(DirectoryLines, before);
  EXPECT_EQ(EntryCount, 300);
}

TEST_F(DirectoryScreenTest, SwitchingFilesSavesTheOldOneAndLoadsTheNew) {
  WriteHostFile("bbslist2.fon", Entry("SECOND LIST", "5552222") + "\r\n");
  DirectoryLines[1] = Entry("EDITED", "5550001");
  TagFlags[3] = true;
  RunScreen({Plain('2'), kEsc});
  EXPECT_EQ(CurrentList, 2);
  EXPECT_EQ(PreviousList, 1);
  EXPECT_FALSE(TagFlags[3]);
  EXPECT_EQ(DirectoryLines[1], Entry("SECOND LIST", "5552222"));
  EXPECT_EQ(Text(55, RowY(1), 11), "SECOND LIST");
  const std::vector<std::string> saved = SplitCrLf(HostFile("bbslist1.fon"));
  ASSERT_EQ(saved.size(), 300u);
  EXPECT_EQ(saved[0], Entry("EDITED", "5550001"));
  EXPECT_TRUE(LooksPressed(Button::DirList2));
  EXPECT_FALSE(LooksPressed(Button::DirList1));

  // The file already loaded: nothing is saved or read.
  const std::string second = HostFile("bbslist2.fon");
  DirectoryLines[1] = "NOT SAVED";
  RunScreen({Plain('2'), kEsc});
  EXPECT_EQ(HostFile("bbslist2.fon"), second);
  EXPECT_EQ(DirectoryLines[1], "NOT SAVED");

  // Reload reads the file again and loses the edit and the tags.
  TagFlags[1] = true;
  RunScreen({Plain('r'), kEsc});
  EXPECT_EQ(DirectoryLines[1], Entry("SECOND LIST", "5552222"));
  EXPECT_FALSE(TagFlags[1]);
}

TEST_F(DirectoryScreenTest, BadLinesAreShownInTheirColumnsAndSavedAsTheyCame) {
  std::string odd = "A";
  for (char c : {'\x01', 'B', '\t', 'C', '\x7f', 'D', '\xff', 'E', '\0', 'F'}) odd += c;
  odd.resize(24, ' ');
  odd += "12345678";
  const std::string long_line = std::string(100, 'L');
  std::string file = odd + "\r\n" + "SHORT\r\n" + long_line + "\r\n" + "\r\n";
  WriteHostFile("bbslist1.fon", file);
  LoadDirectory("bbslist1.fon");
  ASSERT_EQ(DirectoryLines[1], odd);
  RunScreen({kEsc});
  // Every byte is one cell: the number starts in its own column.
  EXPECT_EQ(Text(55 + 24 * 8, RowY(1), 8), "12345678");
  EXPECT_EQ(Text(55, RowY(2), 5), "SHORT");
  EXPECT_EQ(Text(55, RowY(3), 23), std::string(23, 'L'));
  EXPECT_EQ(Text(23, RowY(4), 1), "4");
  const EntryFields f = SplitEntry("SHORT");
  EXPECT_EQ(f.Name, "SHORT");
  EXPECT_EQ(f.Number, "");
  EXPECT_EQ(f.AutoLogin, ' ');
  EXPECT_EQ(f.Prefix, ' ');
  SaveDirectory();
  const std::string saved = HostFile("bbslist1.fon");
  EXPECT_EQ(saved.substr(0, odd.size() + 2), odd + "\r\n");
  EXPECT_EQ(SplitCrLf(saved)[2], std::string(80, 'L')) << "cut to 80 on reading";
}

TEST_F(DirectoryScreenTest, TheEditorKeepsEveryFieldInItsColumnsAndMasksThePassword) {
  ListRow = 2;
  Keys({Plain('e')});
  Keys({Plain('b')});
  Type(std::string(8, '\b') + "A NAME LONGER THAN ITS TWENTY-TWO COLUMNS");
  Keys({kEnter, Plain('p')});
  Type(std::string(8, '\b') + "555-0199 EXT 12345678");
  Keys({kEnter, Plain('l')});
  Type("LOGIN NAME EIGHTEEN PLUS");
  Keys({kEnter, Plain('o')});
  Type("SECRET-PASSWORD-TOO-LONG");
  Keys({kEnter, kF3, Plain('5')});
  Keys({kEsc, kEsc});  // leave the editor, then the screen
  Run([] { OpenDirectoryScreen(); });
  const std::string line = DirectoryLines[2];
  EXPECT_EQ(line, Entry("A NAME LONGER THAN ITS", "555-0199 EXT 12345", '5', '3',
                        "LOGIN NAME EIGHTEE", "SECRET-PASSWO"));
  EXPECT_EQ(line.size(), 79u);
  const EntryFields f = SplitEntry(line);
  EXPECT_EQ(f.Name, "A NAME LONGER THAN ITS");
  EXPECT_EQ(f.LoginName, "LOGIN NAME EIGHTEE");
  EXPECT_EQ(f.Password, "SECRET-PASSWO");
  EXPECT_EQ(EntryPassword(line), "SECRET-PASSWO") << "the macro types all 13";
  EXPECT_EQ(EntryLoginName(line), "LOGIN NAME EIGHTEE");
}

TEST_F(DirectoryScreenTest, TheEditorScreenShowsTheFieldsAndAsterisks) {
  DirectoryLines[1] = Entry("THE BOARD", "5551234", '2', '4', "JOHN DOE", "HUSH");
  AutoLogins[2] = "<N<R<P<R{ second";
  Keys({kEsc});  // the editor draws itself, then reads the Esc
  Run([] { EditEntry(1); });
  EXPECT_EQ(Text(220, 30, 7), "5551234");
  EXPECT_EQ(Text(220, 60, 9), "THE BOARD");
  EXPECT_EQ(Text(220, 90, 8), "JOHN DOE");
  EXPECT_EQ(Text(220, 120, 5), "**** ");
  EXPECT_EQ(Text(220, 120, 13).find('H'), std::string::npos);
  EXPECT_EQ(Text(128, 265, 16), "<N<R<P<R{ second");
  int green = 0;  // the two green lines over the cross-hatch
  for (int x = 130; x < 130 + 35 * 8; ++x) green += Pixel(x, 193) == 2 ? 1 : 0;
  EXPECT_GT(green, 20);
  EXPECT_EQ(Text(430, 45, 20), "auto login. Click on");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 430, 30).fg, 4) << "the red E";
  // The entry's digits: auto-login 2 (button 49; 47 is none) and prefix 4 (44) pressed.
  EXPECT_TRUE(LooksPressed(Button::EntryAuto2));
  EXPECT_TRUE(LooksPressed(Button::EntryPrefix4));
  EXPECT_FALSE(LooksPressed(Button::EntryAuto3));
  EXPECT_FALSE(LooksPressed(Button::EntryNoAutoLogin));
  EXPECT_FALSE(LooksPressed(Button::EntryPrefix1));
  EXPECT_EQ(DirectoryLines[1], Entry("THE BOARD", "5551234", '2', '4', "JOHN DOE", "HUSH"));
}

TEST_F(DirectoryScreenTest, MacroEditModeChangesAMacroThatIsSavedWithTheOthers) {
  AutoLogins[4] = "OLD";
  AutoLogins[6] = std::string(80, 'm');
  DirectoryLines[1] = Entry("THE BOARD", "5551234", '4', '1');
  Keys({Plain('e'), Plain('4')});
  Type("\b\b\b<E<N<R<5<P<R{ new");
  Keys({kEnter});
  Keys({kEsc, kEsc});
  Run([] { EditEntry(1); });
  EXPECT_EQ(AutoLogins[4], "<E<N<R<5<P<R{ new");
  EXPECT_EQ(AutoLogins[6], std::string(80, 'm')) << "an unedited long macro stays whole";
  // The help box went away again; the entry's button 51 is pressed again.
  EXPECT_EQ(Text(430, 30, 19), "Enter edit mode for");
  EXPECT_TRUE(LooksPressed(Button::EntryAuto4));
  SaveAutoLogins();
  const std::vector<std::string> lines = SplitCrLf(HostFile("vamrix.aut"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "<E<N<R<5<P<R{ new");
  EXPECT_EQ(lines[5], std::string(80, 'm'));
}

}  // namespace
