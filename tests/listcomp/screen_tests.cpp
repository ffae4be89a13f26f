// The converter's screen on a headless machine: the grid, paging, conversion and the four
// destinations, the messages, the help, the path input and the error exits, seen as
// pixels and decoded text and as files on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "listcomp/conversion.h"
#include "listcomp/file_grid.h"
#include "listcomp/listcomp_main.h"
#include "listcomp/listcomp_state.h"
#include "listcomp/toolkit.h"
#include "platform/core/mouse.h"
#include "platform/pc/graph.h"
#include "support/screen_expect.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screen_expect::ExpectPixels;
using screen_expect::ExpectScreenText;
using screen_expect::ExpectTextAt;

namespace {

const fs::path kFixtures = fs::path(VAMRIX_SOURCE_DIR) / "tests" / "listcomp" / "fixtures";
constexpr auto kWait = 10000ms;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string TrimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The centre of grid cell (row, column), both from 0.
int CellX(int column) { return column * 110 + 60; }
int CellY(int row) { return row * 15 + 12; }
// The destination buttons, bbslist1.fon to bbslist4.fon, and Cancel.
constexpr int kSaveX = 545;
constexpr int kSaveY[4] = {315, 345, 375, 405};
constexpr int kCancelY = 285;

class ListcompScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (session_.machine().Running()) {
      session_.KeyName("esc");
      session_.WaitExit(kWait);
    }
  }

  fs::path Dir() const { return session_.StartDir(); }

  void StartProgram() {
    session_.Start(ListcompMain);
    // The pointer is shown once the screen is drawn, just before the loop starts.
    ASSERT_TRUE(session_.WaitFor([&] { return session_.machine().mouse().PointerVisible(); }, kWait));
  }

  // Clicks and waits until the program has taken the press.
  void Click(int x, int y) {
    session_.Click(x, y);
    ASSERT_TRUE(session_.WaitFor(
        [&] { return session_.machine().mouse().PendingPresses(0) == 0; }, kWait));
  }

  // The name in grid cell (row, column), from 0.
  std::string Cell(int row, int column) {
    return TrimRight(session_.DecodeText(column * 110 + 10, row * 15 + 10, 12));
  }

  bool WaitText(int x, int y, const std::string& text) {
    return session_.WaitForText(x, y, text, kWait);
  }

  // After a save: the message, then the area cleared to black.
  void WaitSaved() {
    ASSERT_TRUE(WaitText(455, 250, "FILE HAS BE SAVED"));
    ASSERT_TRUE(session_.WaitFor([&] { return session_.Pixel(kSaveX, kSaveY[0]) == 0 &&
                                              session_.Pixel(460, 252) == 0; }, kWait));
    ASSERT_TRUE(session_.WaitFor([&] { return session_.machine().mouse().PointerVisible(); }, kWait));
  }

  // Waits until the program handled everything before: F1 opens the help only once the
  // loop has come round, and a click closes it again.
  void Settle() {
    ASSERT_TRUE(session_.KeyName("f1"));
    ASSERT_TRUE(WaitText(110, 210, "This program will convert"));
    Click(620, 300);
    ASSERT_TRUE(session_.WaitFor([&] { return session_.Pixel(105, 205) != 1; }, kWait));
  }

  int End() {
    session_.KeyName("esc");
    return session_.WaitExit(kWait);
  }

  host::TestSession session_;
};

TEST_F(ListcompScreen, TheScreenShowsTheSortedGridTheNotesTheButtonsAndThePath) {
  for (const char* name : {"C", "A", "B"}) WriteFile(Dir() / name, "x\r\n");
  fs::create_directory(Dir() / "SUBDIR");  // directories are not listed
  StartProgram();
  // The grid: light blue, black lines every 110 and 15 pixels, the names in light grey.
  ExpectPixels(
      session_,
      {{300, 100, 9}, {5, 100, 0}, {115, 100, 0}, {445, 100, 0}, {300, 20, 0}, {300, 425, 0}});
  EXPECT_EQ(Cell(0, 0), "A");
  EXPECT_EQ(Cell(0, 1), "B");
  EXPECT_EQ(Cell(0, 2), "C");
  EXPECT_EQ(Cell(0, 3), "");
  EXPECT_EQ(session_.DecodeCell(10, 10).fg, 7);
  EXPECT_EQ(session_.DecodeCell(10, 10).bg, 9);
  // The title in light green at text size 2: the top bar of the D is two pixels high.
  ExpectPixels(session_, {{456, 10, 10}, {456, 11, 10}});
  // The notes in red.
  const struct {
    int y;
    const char* text;
  } notes[] = {{80, "Click on the text "},  {90, "file which contains"},
               {100, "the bbs list of"},    {110, "phone numbers and names"},  // the rest is off the screen
               {140, "WARNING!! When saving"}, {150, "old BBSLIST.FON files"},
               {160, "are over writen."},   {190, "Press (F1) for more "},
               {200, "info on compiling."}};
  for (const auto& note : notes) {
    SCOPED_TRACE(note.text);
    const std::string want = note.text;
    ExpectTextAt(session_, {{455, note.y, want}});
    EXPECT_EQ(session_.DecodeCell(455, note.y).fg, 4);
  }
  // The buttons raised: white top and left bevels, dark grey bottom and right ones, a
  // light grey face, the caption from x1 + 5 on the row (y1 + y2) / 2 - 3.
  const struct {
    int x1, y1, x2, y2;
    const char* caption;
    int colour;
  } buttons[] = {{5, 430, 100, 460, " PAGE UP", 0},
                 {100, 430, 194, 460, " PAGE DOWN", 0},
                 {194, 430, 250, 460, " PATH", 1},
                 {584, 430, 640, 460, " EXIT", 4}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.caption);
    const int mid_x = (b.x1 + b.x2) / 2;
    ExpectPixels(session_, {{mid_x, b.y1, 0},
                            {mid_x, b.y1 + 2, 15},
                            {b.x1 + 2, 445, 15},
                            {mid_x, b.y2 - 2, 8},
                            {b.x2 - 2, 445, 8},
                            {b.x1 + 7, b.y1 + 7, 7}});
    // The caption's leading blank lies on the inner bevel line: read from x1 + 13.
    const std::string caption = std::string(b.caption).substr(1);
    ExpectTextAt(session_, {{b.x1 + 13, 442, caption}});
    EXPECT_EQ(session_.DecodeCell(b.x1 + 13, 442).fg, b.colour);
  }
  // The path field: yellow, the current directory in black.
  ExpectPixels(session_, {{256, 436, 14}, {499, 454, 14}});
  ExpectTextAt(session_, {{260, 442, "V:\\ "}});
  EXPECT_EQ(session_.DecodeCell(260, 442).fg, 0);
  // No save choice yet.
  ExpectPixels(session_, {{kSaveX, kSaveY[1], 0}});
  ExpectScreenText(session_, "WHICH TO SAVE.", false);
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(FileCount, 3);
}

TEST_F(ListcompScreen, AConvertedListIsSavedToTheDestinationClicked) {
  fs::copy_file(kFixtures / "ottawa.lst", Dir() / "ottawa.lst");
  StartProgram();
  ASSERT_EQ(Cell(0, 0), "OTTAWA.LST");
  for (int k = 0; k < 4; ++k) {
    const std::string name = "bbslist" + std::to_string(k + 1) + ".fon";
    SCOPED_TRACE(name);
    Click(CellX(0), CellY(0));
    // The save choice: its two lines and five buttons.
    ASSERT_TRUE(WaitText(455, 245, "WHICH TO SAVE."));
    ExpectTextAt(session_, {{455, 235, "CLICK THE BUTTON IN "}});
    EXPECT_EQ(session_.DecodeCell(455, 235).fg, 10);
    // Captions from x1 + 5, their first blank on the bevel line.
    ExpectTextAt(session_, {{513, 282, "Cancel  "}});
    EXPECT_EQ(session_.DecodeCell(513, 282).fg, 4);
    ExpectTextAt(
        session_,
        {{513, 312, "OTTAWA "}, {513, 342, "   U"}, {513, 372, "   S"}, {513, 402, "   A"}});
    ExpectPixels(session_, {{545, 302, 15}});  // raised
    ExpectPixels(session_, {{545, 328, 8}});
    Click(kSaveX, kSaveY[k]);
    WaitSaved();
    const std::string file = ReadFile(Dir() / name);
    ASSERT_EQ(file.size(), 300u * 48);  // 300 lines of 46 characters and CR LF
    EXPECT_EQ(file.substr(0, 48), "Harbour Lights BBS      5550142            0 1\r\n");
    EXPECT_EQ(file.substr(48 * 10, 48), std::string(43, ' ') + "0 1\r\n");
    EXPECT_EQ(file.substr(48 * 299, 48), std::string(43, ' ') + "0 1\r\n");
    EXPECT_FALSE(fs::exists(Dir() / ("bbslist" + std::to_string(k + 1) + ".$$$")));
    // Only the one clicked.
    for (int other = k + 2; other <= 4; ++other) {
      EXPECT_FALSE(fs::exists(Dir() / ("bbslist" + std::to_string(other) + ".fon")));
    }
  }
  EXPECT_EQ(End(), 0);
}

TEST_F(ListcompScreen, ASecondSaveOrASaveAfterCancelWritesNothing) {
  fs::copy_file(kFixtures / "tabbed.txt", Dir() / "tabbed.txt");
  StartProgram();
  Click(CellX(0), CellY(0));
  ASSERT_TRUE(WaitText(455, 245, "WHICH TO SAVE."));
  Click(kSaveX, kSaveY[0]);
  WaitSaved();
  ASSERT_TRUE(fs::exists(Dir() / "bbslist1.fon"));
  fs::remove(Dir() / "bbslist1.fon");
  Click(kSaveX, kSaveY[0]);
  Settle();
  EXPECT_FALSE(fs::exists(Dir() / "bbslist1.fon"));

  // Cancel clears the choice; a save button then writes nothing.
  Click(CellX(0), CellY(0));
  ASSERT_TRUE(WaitText(455, 245, "WHICH TO SAVE."));
  Click(kSaveX, kCancelY);
  ASSERT_TRUE(session_.WaitFor([&] { return session_.Pixel(kSaveX, kCancelY) == 0 &&
                                            session_.Pixel(kSaveX, 424) == 0; }, kWait));
  ExpectScreenText(session_, "WHICH TO SAVE.", false);
  Click(kSaveX, kSaveY[2]);
  Settle();
  EXPECT_FALSE(fs::exists(Dir() / "bbslist3.fon"));
  EXPECT_EQ(End(), 0);
}

TEST_F(ListcompScreen, FivePagesOverlapByOneRowAndShowNoNameAfterThe544th) {
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    WriteFile(Dir() / name, "");
  }
  StartProgram();
  std::vector<std::vector<std::string>> pages;
  auto page = [&] {
    std::vector<std::string> names;
    for (int r = 0; r < 28; ++r) {
      for (int c = 0; c < 4; ++c) names.push_back(Cell(r, c));
    }
    return names;
  };
  pages.push_back(page());
  for (int p = 2; p <= 6; ++p) {
    const std::string before = Cell(0, 0);
    Click(147, 445);  // PAGE DOWN
    if (p <= 5) {
      ASSERT_TRUE(session_.WaitFor([&] { return Cell(0, 0) != before; }, kWait)) << p;
    } else {
      Settle();  // there is no sixth page
    }
    // The button is raised again.
    ASSERT_TRUE(session_.WaitFor([&] { return session_.Pixel(147, 432) == 15; }, kWait));
    pages.push_back(page());
  }
  EXPECT_EQ(pages[5], pages[4]);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    // The last row of a page is the first of the next.
    EXPECT_EQ(std::vector<std::string>(pages[p].end() - 4, pages[p].end()),
              std::vector<std::string>(pages[p + 1].begin(), pages[p + 1].begin() + 4));
    EXPECT_TRUE(std::is_sorted(pages[p].begin(), pages[p].end()));
  }
  const std::string last_shown = pages[4].back();
  EXPECT_FALSE(last_shown.empty());
  Click(50, 445);  // PAGE UP
  ASSERT_TRUE(session_.WaitFor([&] { return Cell(0, 0) == pages[3][0]; }, kWait));
  EXPECT_EQ(End(), 0);
  // 560 of the 600 were kept; the grid never reaches past name 544.
  EXPECT_EQ(FileCount, 560);
  EXPECT_EQ(FileNames[544], last_shown);
  EXPECT_EQ(FileNames[1], pages[0][0]);
  EXPECT_TRUE(std::is_sorted(FileNames + 1, FileNames + 561));
  EXPECT_FALSE(FileNames[560].empty());
}

TEST_F(ListcompScreen, AnEmptyDirectoryGivesAnEmptyGridAndFileNotFound) {
  StartProgram();
  for (int r = 0; r < 28; ++r) {
    for (int c = 0; c < 4; ++c) ASSERT_EQ(Cell(r, c), "") << r << " " << c;
  }
  // An empty cell tries the directory itself.
  Click(CellX(2), CellY(5));
  ASSERT_TRUE(WaitText(30, 330, "FILE NOT FOUND"));
  ExpectPixels(session_, {{25, 305, 3}});
  EXPECT_EQ(session_.DecodeCell(30, 330).fg, 10);
  // Then the box is covered with the light blue cross-hatch.
  ASSERT_TRUE(session_.WaitFor([&] { return session_.Pixel(25, 305) != 3; }, kWait));
  int blue = 0, black = 0;
  for (int x = 20; x <= 350; ++x) {
    for (int y = 300; y <= 380; ++y) {
      const int p = session_.Pixel(x, y);
      blue += p == 9;
      black += p == 0;
      ASSERT_TRUE(p == 9 || p == 0) << x << " " << y;
    }
  }
  EXPECT_GT(blue, 0);
  EXPECT_GT(black, 0);
  ExpectScreenText(session_, "WHICH TO SAVE.", false);
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(FileCount, 0);
  EXPECT_FALSE(ConversionPending);
}

TEST_F(ListcompScreen, AListThatCannotBeReadSaysFileNotFoundAndOffersNoSave) {
  WriteFile(Dir() / "GONE.TXT", "Vanished BBS            5550000\r\n");
  StartProgram();
  ASSERT_EQ(Cell(0, 0), "GONE.TXT");
  fs::remove(Dir() / "GONE.TXT");
  Click(CellX(0), CellY(0));
  ASSERT_TRUE(WaitText(30, 330, "FILE NOT FOUND"));
  Click(kSaveX, kSaveY[1]);
  Settle();
  EXPECT_FALSE(fs::exists(Dir() / "bbslist2.fon"));
  ExpectScreenText(session_, "WHICH TO SAVE.", false);
  EXPECT_EQ(End(), 0);
}

TEST_F(ListcompScreen, ThePathChangesTheListedDirectoryButNotWhereFilesAreSaved) {
  fs::create_directory(Dir() / "LISTS");
  fs::copy_file(kFixtures / "regional.txt", Dir() / "LISTS" / "regional.txt");
  WriteFile(Dir() / "HERE.TXT", "");
  StartProgram();
  ASSERT_EQ(Cell(0, 0), "HERE.TXT");
  Click(222, 445);  // PATH
  // Pressed while the input runs: a flat face inside a two-pixel frame.
  ASSERT_TRUE(session_.WaitFor([&] { return session_.Pixel(222, 432) == 7; }, kWait));
  ASSERT_TRUE(session_.Type("LISTS"));
  ASSERT_TRUE(WaitText(260, 442, "V:\\LISTS"));
  ASSERT_TRUE(session_.KeyName("enter"));
  ASSERT_TRUE(session_.WaitFor([&] { return Cell(0, 0) == "REGIONAL.TXT"; }, kWait));
  ExpectPixels(session_, {{222, 432, 15}});  // raised again
  Click(CellX(0), CellY(0));
  ASSERT_TRUE(WaitText(455, 245, "WHICH TO SAVE."));
  Click(kSaveX, kSaveY[3]);
  WaitSaved();
  const std::string file = ReadFile(Dir() / "bbslist4.fon");
  ASSERT_EQ(file.size(), 300u * 48);
  EXPECT_EQ(file.substr(48 * 2, 48), "Galaxy Gate             (613) 55           0 1\r\n");
  EXPECT_FALSE(fs::exists(Dir() / "LISTS" / "bbslist4.fon"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(ListPath, "V:\\LISTS");
}

TEST_F(ListcompScreen, HelpShowsItsTextAndPutsTheScreenBack) {
  WriteFile(Dir() / "A.TXT", "");
  StartProgram();
  std::vector<uint8_t> before;
  for (int y = 200; y <= 400; ++y) {
    for (int x = 100; x <= 540; ++x) before.push_back(session_.Pixel(x, y));
  }
  ASSERT_TRUE(session_.KeyName("f1"));
  ASSERT_TRUE(WaitText(110, 210, "This program will convert a standered bbs list"));
  // The help is drawn top down: its last line shows that all of it is there.
  ASSERT_TRUE(WaitText(110, 385, "have to cut the bbslist in 2 parts or more."));
  ExpectPixels(session_, {{100, 200, 1}, {540, 400, 1}});
  EXPECT_EQ(session_.DecodeCell(110, 210).fg, 15);
  ExpectTextAt(session_, {{110, 300, "just be cut short."},
                          {110, 315, "Vamrix BBSLIST.FON files are also text files, but"},
                          {110, 345, "All this program does is cut everything of the"},
                          {110, 385, "have to cut the bbslist in 2 parts or more."}});
  // A click closes it and is not taken as a click on the screen.
  Click(620, 300);
  std::vector<uint8_t> after;
  auto restored = [&] {
    after.clear();
    for (int y = 200; y <= 400; ++y) {
      for (int x = 100; x <= 540; ++x) after.push_back(session_.Pixel(x, y));
    }
    return after == before;
  };
  // Put back a row at a time: wait for the whole rectangle, not its first pixel.
  EXPECT_TRUE(session_.WaitFor(restored, kWait));
  // Esc closes the help and stays in the buffer: the program ends.
  ASSERT_TRUE(session_.KeyName("f1"));
  ASSERT_TRUE(WaitText(110, 210, "This program"));
  ASSERT_TRUE(session_.KeyName("esc"));
  EXPECT_EQ(session_.WaitExit(kWait), 0);
}

TEST_F(ListcompScreen, AClosedWindowEndsTheProgram) {
  StartProgram();
  session_.machine().RequestClose();
  EXPECT_EQ(session_.WaitExit(kWait), 0);
}

TEST_F(ListcompScreen, ADestinationThatCannotBeWrittenEndsWithAMessageAndKeepsTheOldFile) {
  fs::copy_file(kFixtures / "ottawa.lst", Dir() / "ottawa.lst");
  WriteFile(Dir() / "bbslist2.fon", "old directory\r\n");
  fs::create_directory(Dir() / "bbslist2.$$$");
  StartProgram();
  Click(CellX(0), CellY(0));
  ASSERT_TRUE(WaitText(455, 245, "WHICH TO SAVE."));
  Click(kSaveX, kSaveY[1]);
  EXPECT_EQ(session_.WaitExit(kWait), ExitSaveFailed);
  EXPECT_EQ(ReadFile(Dir() / "bbslist2.fon"), "old directory\r\n");
  const std::string console = session_.machine().console().Text();
  EXPECT_NE(console.find("Listcomp: cannot write bbslist2.fon: creating bbslist2.$$$ "
                         "(access denied); the previous file was left as it was.\r\n"),
            std::string::npos)
      << console;
}

TEST(ListcompStart, WithoutGraphicsItSaysSoAndEnds) {
  pc::MachineOptions options;
  options.adapter = "none";
  host::TestSession session(options);
  session.Start(ListcompMain);
  EXPECT_EQ(session.WaitExit(kWait), ExitNoGraphics);
  EXPECT_EQ(session.machine().console().Text(), "Graphics error: Graphics hardware not detected\r\n");
}

// Pieces of the toolkit and the grid on a machine of their own, graphics on.
class ListcompPieces : public ::testing::Test {
 protected:
  void Run(const std::function<void()>& piece) {
    session_.Start([piece] {
      int16_t driver = pc::Detect, mode = 0;
      pc::InitGraph(driver, mode, "");
      piece();
    });
  }
  host::TestSession session_;
};

TEST_F(ListcompPieces, ManyFilesAreSortedWithANotice) {
  Run([] {
    ListcompReset();
    FileCount = 151;
    for (int i = 1; i <= FileCount; ++i) FileNames[i] = "N" + std::to_string(1000 - i);
    SortFiles();
  });
  ASSERT_EQ(session_.WaitExit(kWait), 0);
  ExpectTextAt(session_, {{150, 195, "ONE MOMENT SORTING FILES"}});
  ExpectPixels(session_, {{141, 191, 0}});
  EXPECT_EQ(FileNames[1], "N849");
  EXPECT_EQ(FileNames[151], "N999");
  EXPECT_TRUE(std::is_sorted(FileNames + 1, FileNames + 152));
}

TEST_F(ListcompPieces, FewFilesAreSortedWithout) {
  Run([] {
    ListcompReset();
    FileCount = 150;
    for (int i = 1; i <= FileCount; ++i) FileNames[i] = "N" + std::to_string(1000 - i);
    SortFiles();
  });
  ASSERT_EQ(session_.WaitExit(kWait), 0);
  EXPECT_FALSE(session_.ScreenContains("ONE MOMENT"));
  ExpectPixels(session_, {{141, 191, 0}});
  EXPECT_TRUE(std::is_sorted(FileNames + 1, FileNames + 151));
}

TEST_F(ListcompPieces, GridCellsAreHitInsideTheirLinesOnly) {
  struct Case {
    int page, x, y, want;
  };
  const Case cases[] = {
      {1, 6, 6, 1},       {1, 114, 19, 1},   {1, 5, 10, 0},     {1, 115, 10, 0},
      {1, 116, 10, 2},    {1, 444, 424, 112}, {1, 445, 424, 0},  {1, 300, 425, 0},
      {1, 60, 20, 0},     {1, 60, 21, 5},    {2, 6, 6, 109},    {5, 444, 424, 544},
      {3, 230, 100, 243}, {1, 60, 430, 0},
  };
  std::vector<int> got;
  Run([&] {
    for (const Case& c : cases) {
      FilePage = static_cast<int16_t>(c.page);
      got.push_back(GridFileAt(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y)));
    }
  });
  ASSERT_EQ(session_.WaitExit(kWait), 0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].want) << cases[i].page << " " << cases[i].x << " " << cases[i].y;
  }
}

TEST_F(ListcompPieces, APressedButtonIsFlatWithItsCaptionInPlace) {
  Run([] {
    DrawButtonAt(10, 10, 110, 40, " RAISED", 4);
    DrawButtonPressedAt(10, 50, 110, 80, " PRESSED", 1);
  });
  ASSERT_EQ(session_.WaitExit(kWait), 0);
  // Raised: the corner diagonal, white top bevel, dark bottom and right ones.
  ExpectPixels(session_, {{12, 12, 0}, {60, 12, 15}, {60, 38, 8}, {108, 25, 8}, {60, 16, 7}});
  ExpectTextAt(session_, {{23, 22, "RAISED"}});  // from x1 + 5 + 8, (10 + 40) / 2 - 3 = 22
  // Pressed: the outline and a frame one pixel in, then the light grey face.
  ExpectPixels(session_, {{60, 50, 0}, {60, 51, 0}, {60, 52, 7}, {60, 78, 7}, {12, 65, 7}});
  ExpectTextAt(session_, {{23, 62, "PRESSED"}});
  EXPECT_EQ(session_.DecodeCell(23, 62).fg, 1);
}

TEST_F(ListcompPieces, TheLineInputTypesUpToTheLastCellAndTakesEscAsAKey) {
  struct Case {
    const char* what;
    std::string initial;
    int max;
    std::vector<std::string> keys;  // key names, or text to type when not a name
    std::string want;
  };
  const Case cases[] = {
      {"trailing blanks dropped, typed after", "V:\\  ", 29, {"LISTS", "enter"}, "V:\\LISTS"},
      {"refused at the last cell", "", 4, {"abcdef", "enter"}, "abc"},
      {"Esc is typed", "A", 10, {"esc", "B", "enter"}, "A\x1b" "B"},
      {"right arrow past the end leaves blanks", "AB", 10, {"right", "right", "X", "enter"}, "AB  X"},
      {"right arrow stops at the last cell", "", 3, {"right", "right", "right", "right", "Z", "enter"}, ""},
      {"insert in the middle", "ACD", 10, {"left", "left", "B", "enter"}, "ABCD"},
      {"backspace", "ABC", 10, {"backspace", "backspace", "X", "enter"}, "AX"},
      {"backspace at the start does nothing", "AB", 10, {"left", "left", "backspace", "enter"}, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::TestSession session;
    std::string result = "unset";
    session.Start([&] {
      int16_t driver = pc::Detect, mode = 0;
      pc::InitGraph(driver, mode, "");
      pc::SetFillStyle(pc::SolidFill, 14);
      pc::Bar(255, 435, 500, 455);
      ConvInputLine(result, static_cast<int16_t>(c.max), 260, 442, 14, 0, 1, c.initial);
    });
    for (const std::string& k : c.keys) {
      if (!session.KeyName(k)) {
        ASSERT_TRUE(session.Type(k));
      }
    }
    ASSERT_EQ(session.WaitExit(kWait), 0);
    EXPECT_EQ(result, c.want);
  }
  // A left click ends the input too, with the caret line erased.
  host::TestSession session;
  std::string result;
  session.Start([&] {
    int16_t driver = pc::Detect, mode = 0;
    pc::InitGraph(driver, mode, "");
    pc::SetFillStyle(pc::SolidFill, 14);
    pc::Bar(255, 435, 500, 455);
    ConvInputLine(result, 29, 260, 442, 14, 0, 1, "V:\\");
  });
  ASSERT_TRUE(session.Type("X"));
  ASSERT_TRUE(session.WaitForText(260, 442, "V:\\X", kWait));
  ASSERT_TRUE(session.WaitFor([&] { return session.Pixel(260 + 4 * 8 + 3, 452) == 1; }, kWait));
  session.Click(600, 100);
  ASSERT_EQ(session.WaitExit(kWait), 0);
  EXPECT_EQ(result, "V:\\X");
  ExpectPixels(session, {{260 + 4 * 8 + 3, 452, 14}});
}

}  // namespace
