// The terminal window as pixels: cells decoded with the 8x8 font, the caret, wrap,
// scrolling by the video BIOS, and the save and restore around full-screen windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/graphics/graphics.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "terminal/terminal_window.h"
#include "ui/caret.h"
#include "ui/mouse.h"

namespace {

using screen_text::DecodeTerminalCell;

class TerminalWindowTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    const int16_t mode = BindBoard(program_board::kAllDevices);
    ASSERT_EQ(mode, pc::VGAHi);
    CaretBufferAllocate();
    Caret.CaretPutBack = true;
    delete[] TerminalWindow.SavedImage;
    TerminalWindow = TerminalWindowRecord{};
    TerminalWindow.Foreground = 15;
    NoMouse = false;
    LineEditActive = false;
  }
  void TearDown() override {
    delete[] TerminalWindow.SavedImage;
    TerminalWindow = TerminalWindowRecord{};
  }

  static void Write(const std::string& text) {
    for (char c : text) TermWriteChar(static_cast<uint8_t>(c));
  }
  // Puts "R<row>" at the start of every row, without scrolling.
  static void LabelRows(int first, int last) {
    for (int row = first; row <= last; ++row) {
      TermGotoXY(1, static_cast<int16_t>(row));
      Write(std::string("R").append(std::to_string(row)));
    }
  }
  bool RowBlank(int row) const {
    for (int y = 8 * row + 56; y < 8 * row + 64; ++y)
      for (int x = 0; x < 640; ++x)
        if (graphics_.Pixel(x, y) != 0) return false;
    return true;
  }
  bool CaretAt(int column, int row) const {
    for (int x = 8 * (column - 1); x < 8 * column; ++x)
      if (Pixel(x, 8 * row + 62) != CaretColour) return false;
    return true;
  }
};

TEST_F(TerminalWindowTest, GlyphIsPaintedInTheColoursWithANinePixelBar) {
  TermSetForeground(14);
  TermSetBackground(1);
  TermGotoXY(5, 3);
  Write("Q");
  const screen_text::Cell cell = DecodeTerminalCell(graphics_, 5, 3);
  ASSERT_TRUE(cell.known);
  EXPECT_EQ(cell.ch, 'Q');
  EXPECT_EQ(cell.fg, 14);
  EXPECT_EQ(cell.bg, 1);
  // The bar reaches the first pixel column of the next cell, and no further.
  EXPECT_EQ(Pixel(8 * 5, 8 * 3 + 56), 1);
  EXPECT_EQ(Pixel(8 * 5 + 1, 8 * 3 + 56), 0);
  EXPECT_EQ(TermGetColumn(), 6);
  EXPECT_TRUE(CaretAt(6, 3));
}

TEST_F(TerminalWindowTest, CaretFollowsTheCursorAndLeavesNoTrace) {
  TermGotoXY(10, 10);
  EXPECT_TRUE(CaretAt(10, 10));
  TermGotoXY(20, 12);
  EXPECT_TRUE(CaretAt(20, 12));
  for (int x = 72; x < 80; ++x) EXPECT_EQ(Pixel(x, 8 * 10 + 62), 0);
}

TEST_F(TerminalWindowTest, EightyFirstCharacterWrapsToTheNextRow) {
  TermGotoXY(1, 4);
  Write(std::string(80, 'x'));
  EXPECT_EQ(TermGetColumn(), 81);  // wrap pending
  EXPECT_EQ(TermGetRow(), 4);
  EXPECT_EQ(Row(4), std::string(80, 'x'));
  EXPECT_TRUE(RowBlank(5));
  Write("y");
  EXPECT_EQ(Row(5), "y");
  EXPECT_EQ(TermGetColumn(), 2);
  EXPECT_EQ(TermGetRow(), 5);
}

TEST_F(TerminalWindowTest, CarriageReturnAtColumnEightyCancelsThePendingWrap) {
  TermGotoXY(80, 7);
  Write("A\rB");
  EXPECT_EQ(Row(7), "B" + std::string(78, ' ') + "A");
  EXPECT_TRUE(RowBlank(8));
  EXPECT_EQ(TermGetRow(), 7);
  EXPECT_EQ(TermGetColumn(), 2);
}

TEST_F(TerminalWindowTest, LineFeedAtRowFiftyScrollsTwoRows) {
  LabelRows(1, 50);
  TermGotoXY(7, 50);
  Write("\n");
  EXPECT_EQ(TermGetRow(), 49);
  EXPECT_EQ(TermGetColumn(), 7);  // the column is kept
  EXPECT_EQ(Row(48), "R50");
  EXPECT_EQ(Row(1), "R3");
  // Rows 49 and 50 are blank (the caret stands on row 49, column 7).
  EXPECT_EQ(Row(49), "");
  EXPECT_TRUE(RowBlank(50));
  EXPECT_TRUE(CaretAt(7, 49));
  // The next line feed only moves down.
  Write("\n");
  EXPECT_EQ(TermGetRow(), 50);
  EXPECT_EQ(Row(48), "R50");
  EXPECT_EQ(Row(1), "R3");
}

TEST_F(TerminalWindowTest, WrapFromRowFiftyScrollsAndContinuesOnRowFortyNine) {
  LabelRows(1, 49);
  TermGotoXY(1, 50);
  Write(std::string(80, 'z') + "!");
  EXPECT_EQ(Row(48), std::string(80, 'z'));
  EXPECT_EQ(Row(49), "!");
  EXPECT_EQ(Row(47), "R49");
  EXPECT_EQ(TermGetRow(), 49);
  EXPECT_EQ(TermGetColumn(), 2);
}

TEST_F(TerminalWindowTest, ScrollFillsBlackWhateverTheBackground) {
  TermSetBackground(4);
  TermGotoXY(1, 50);
  Write("red");
  Write("\n");
  // (The nine-pixel bar of the last "d" leaves a red first column in the next cell.)
  EXPECT_EQ(Row(48).substr(0, 3), "red");
  EXPECT_TRUE(RowBlank(49) || Row(49).empty());
  EXPECT_TRUE(RowBlank(50));
}

TEST_F(TerminalWindowTest, BackspaceMovesLeftWithoutErasing) {
  TermGotoXY(1, 2);
  Write("\b");
  EXPECT_EQ(TermGetColumn(), 1);
  EXPECT_TRUE(RowBlank(2) || Row(2).empty());
  Write("AB\b");
  EXPECT_EQ(TermGetColumn(), 2);
  EXPECT_EQ(Row(2), "AB");  // B is still there under the caret
  EXPECT_TRUE(CaretAt(2, 2));
  Write("C");
  EXPECT_EQ(Row(2), "AC");
}

TEST_F(TerminalWindowTest, BellRingsAndDrawsNothing) {
  TermGotoXY(3, 3);
  const uint64_t before = graphics_.FrameVersion();
  speaker_.ClearEvents();
  Write("\a");
  EXPECT_EQ(graphics_.FrameVersion(), before);
  EXPECT_EQ(TermGetColumn(), 3);
  const auto events = speaker_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].bell);
}

TEST_F(TerminalWindowTest, OtherControlCharactersArePaintedAsGlyphs) {
  TermGotoXY(1, 1);
  Write("\x0c\x1b\t");
  for (int column = 1; column <= 3; ++column) {
    const screen_text::Cell cell = DecodeTerminalCell(graphics_, column, 1);
    ASSERT_TRUE(cell.known) << column;
    EXPECT_EQ(cell.ch, std::string("\x0c\x1b\t")[static_cast<size_t>(column - 1)]);
  }
}

TEST_F(TerminalWindowTest, ClearAndClearToEndOfLine) {
  LabelRows(1, 50);
  TermSetBackground(2);
  TermGotoXY(2, 5);
  TermClearToEol();
  EXPECT_EQ(Pixel(8, 8 * 5 + 56), 2);
  EXPECT_EQ(Pixel(639, 8 * 5 + 63), 2);
  EXPECT_EQ(Row(5).substr(0, 1), "R");
  EXPECT_EQ(Row(6), "R6");
  TermClear();
  EXPECT_EQ(TermGetRow(), 1);
  EXPECT_EQ(TermGetColumn(), 1);
  for (int row = 2; row <= 50; ++row) EXPECT_TRUE(RowBlank(row)) << row;
  EXPECT_TRUE(CaretAt(1, 1));
  EXPECT_EQ(Pixel(0, 60), 0);
}

TEST_F(TerminalWindowTest, ChatModeUsesTheUpperHalf) {
  LabelRows(33, 50);
  TerminalWindow.ChatActive = true;
  TermClear();
  EXPECT_EQ(Row(33), "R33");  // the lower half is not cleared
  for (int row = 1; row <= 30; ++row) {
    Write(std::string("c").append(std::to_string(row)).append("\r"));
  }
  // After row 30 the upper half scrolled by two rows; the cursor is on row 29.
  EXPECT_EQ(TermGetRow(), 29);
  EXPECT_EQ(TermGetColumn(), 1);
  EXPECT_EQ(Row(28), "c30");
  EXPECT_EQ(Row(1), "c3");
  EXPECT_EQ(Row(33), "R33");
  EXPECT_EQ(Row(50), "R50");
  TerminalWindow.ChatActive = false;
}

// In chat mode a character after column 80 of row 30 wraps within the upper half: it
// scrolls by two rows and goes on at row 29; the lower half is not touched.
TEST_F(TerminalWindowTest, ChatModeWrapsAtItsOwnBottomRow) {
  LabelRows(1, 50);
  TerminalWindow.ChatActive = true;
  TermGotoXY(1, 30);
  Write(std::string(80, 'w'));
  EXPECT_EQ(TermGetRow(), 30);
  EXPECT_EQ(Row(31), "R31");
  Write("!");
  EXPECT_EQ(TermGetRow(), 29);
  EXPECT_EQ(TermGetColumn(), 2);
  EXPECT_EQ(Row(28), std::string(80, 'w'));
  EXPECT_EQ(Row(29), "!");
  EXPECT_TRUE(RowBlank(30));
  EXPECT_EQ(Row(1), "R3");
  EXPECT_EQ(Row(27), "R29");
  for (int row = 31; row <= 50; ++row) {
    EXPECT_EQ(Row(row), "R" + std::to_string(row)) << row;
  }
  TerminalWindow.ChatActive = false;
}

TEST_F(TerminalWindowTest, RestoreTwiceAfterOneSaveRestoresOnce) {
  LabelRows(1, 10);
  TermSaveArea();
  TermRestoreArea();
  EXPECT_TRUE(TerminalWindow.AreaRestored);
  TermGotoXY(1, 30);
  Write("after");
  TermRestoreArea();  // nothing happens
  EXPECT_EQ(Row(30), "after");
  EXPECT_EQ(Row(10), "R10");
}

struct SaveCase {
  int cursor_row;
  int first_saved_row;  // the rows first_saved_row..cursor_row come back from row 1
  int restored_row;
};

class TerminalSaveAreaTest : public TerminalWindowTest,
                             public ::testing::WithParamInterface<SaveCase> {};

TEST_P(TerminalSaveAreaTest, LastRowsUpToTheCursorComeBackAtTheTop) {
  const SaveCase c = GetParam();
  LabelRows(1, 50);
  TermGotoXY(9, static_cast<int16_t>(c.cursor_row));
  TermSaveArea();
  // A full-screen window covers everything.
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(0, 0, 639, 479);
  TermRestoreArea();
  EXPECT_EQ(TermGetRow(), c.restored_row);
  EXPECT_EQ(TermGetColumn(), 9);
  const int saved_rows = c.cursor_row - c.first_saved_row + 1;
  for (int i = 0; i < saved_rows; ++i) {
    EXPECT_EQ(Row(1 + i), std::string("R").append(std::to_string(c.first_saved_row + i))) << "row " << 1 + i;
  }
  for (int row = saved_rows + 1; row <= 50; ++row) EXPECT_TRUE(RowBlank(row)) << row;
  EXPECT_EQ(Pixel(0, 60), 0);  // the black bar starts at y 60
  EXPECT_EQ(Pixel(0, 59), 3);
  EXPECT_TRUE(CaretAt(9, c.restored_row));
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalSaveAreaTest,
                         ::testing::Values(SaveCase{10, 1, 10}, SaveCase{40, 20, 21},
                                           SaveCase{21, 1, 21}, SaveCase{22, 2, 21},
                                           SaveCase{50, 30, 21}));

TEST_F(TerminalWindowTest, ScrollWindowsAreOneBasedBiosCells) {
  LabelRows(1, 50);
  // Chat lower half: BIOS rows 21..29 are pixels 320..463, terminal rows 33..50.
  TermScrollUp(1, 21, 80, 29);
  EXPECT_EQ(Row(33), "R35");
  EXPECT_EQ(Row(48), "R50");
  EXPECT_TRUE(RowBlank(49));
  EXPECT_TRUE(RowBlank(50));
  EXPECT_EQ(Row(32), "R32");
  TermScrollDown(1, 5, 80, 29);
  EXPECT_TRUE(RowBlank(1));
  EXPECT_TRUE(RowBlank(2));
  EXPECT_EQ(Row(3), "R1");
}

// A caller about to paint a rectangle leaves the caret's pixels to the paint only when the
// rectangle holds all eight of them; otherwise they are put back first.
TEST_F(TerminalWindowTest, CaretIsLeftToAPaintOnlyWhenItCoversTheCaret) {
  const struct {
    const char* name;
    int x1, y1, x2, y2;
    bool covered;
  } cases[] = {
      {"the cell's bar", 72, 136, 80, 143, true},
      {"exactly the line", 72, 142, 79, 142, true},
      {"one column short on the left", 73, 136, 80, 143, false},
      {"one column short on the right", 72, 136, 78, 143, false},
      {"the rows above it", 72, 136, 80, 141, false},
      {"the rows below it", 72, 143, 80, 150, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::SetFillStyle(pc::SolidFill, 2);
    pc::Bar(72, 136, 79, 143);  // the pixels under the caret are green
    CaretShow(72, 142);         // the caret of cell (10, 10)
    ASSERT_TRUE(CaretAt(10, 10));
    CaretRestoreBeneath(static_cast<int16_t>(c.x1), static_cast<int16_t>(c.y1),
                        static_cast<int16_t>(c.x2), static_cast<int16_t>(c.y2));
    EXPECT_TRUE(Caret.CaretPutBack);
    for (int x = 72; x < 80; ++x) EXPECT_EQ(Pixel(x, 142), c.covered ? CaretColour : 2) << x;
    CaretRestoreBeneath(72, 142, 79, 142);  // once put back, nothing more happens
    for (int x = 72; x < 80; ++x) EXPECT_EQ(Pixel(x, 142), c.covered ? CaretColour : 2) << x;
  }
  // Without the caret's buffer the caret does nothing at all.
  uint8_t* const buffer = Caret.Buffer;
  Caret.Buffer = nullptr;
  Caret.CaretPutBack = false;
  CaretRestoreBeneath(72, 136, 80, 143);
  EXPECT_FALSE(Caret.CaretPutBack);
  Caret.Buffer = buffer;
  Caret.CaretPutBack = true;
}

}  // namespace
