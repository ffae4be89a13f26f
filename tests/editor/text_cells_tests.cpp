// The text-cell layer: cells of 8 pixels every 16 pixel rows, the cursor and its caret, the
// control codes, wrapping at column 81 and the BIOS scroll of rows 1 to 25.
#include <gtest/gtest.h>

#include <string>

#include "editor/text_cells.h"
#include "platform/core/speaker.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "ui/caret.h"

namespace {

class TextCellsTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    BindBoard(program_board::kAllDevices);
    CaretBufferAllocate();
    CellInit();
    CellSetColour(15);
  }
  void TearDown() override { UnbindBoard(); }
  std::string RowText(int row) const {
    std::string s = screen_text::TextAt(graphics_, 0, row * 16 + 56, 80);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  bool CaretUnder(int col, int row) const {
    for (int x = (col - 1) * 8; x < col * 8; ++x)
      if (Pixel(x, row * 16 + 62) != 14) return false;
    return true;
  }
};

TEST_F(TextCellsTest, CharactersGoIntoTheirCellsAndTheCaretFollows) {
  CellGotoXY(3, 2);
  EXPECT_TRUE(CaretUnder(3, 2));
  CellWriteString("Hi");
  EXPECT_EQ(RowText(2), "  Hi");
  const screen_text::Cell cell = screen_text::DecodeCellAt(graphics_, 16, 88);
  EXPECT_EQ(cell.ch, 'H');
  EXPECT_EQ(cell.fg, 15);
  EXPECT_EQ(CellCol, 5);
  EXPECT_TRUE(CaretUnder(5, 2));
  EXPECT_FALSE(CaretUnder(3, 2));
  // The 8 pixel rows between two cell rows are not touched.
  EXPECT_EQ(Pixel(17, 81), 0);
}

TEST_F(TextCellsTest, ControlCodesMoveTheCursorAndTheBellOnlyBeeps) {
  CellGotoXY(1, 1);
  CellWriteString("abc\x08X");
  EXPECT_EQ(RowText(1), "abX");
  CellWriteString("\rZ");
  EXPECT_EQ(RowText(1), "ZbX");
  CellWriteChar(10);
  EXPECT_EQ(CellRow, 2);
  EXPECT_EQ(CellCol, 2);
  speaker_.ClearEvents();
  CellWriteChar(7);
  EXPECT_EQ(CellCol, 2);
  EXPECT_EQ(RowText(2), "");
  bool bell = false;
  for (const pc::ToneEvent& e : speaker_.Events()) bell = bell || e.bell;
  EXPECT_TRUE(bell);
  // Backspace stops at column 1.
  CellGotoXY(1, 3);
  CellWriteChar(8);
  EXPECT_EQ(CellCol, 1);
}

TEST_F(TextCellsTest, Column81WrapsAndRow25ScrollsTheGrid) {
  CellGotoXY(1, 1);
  CellWriteString("top");
  CellGotoXY(1, 25);
  CellWriteString(std::string(80, 'x'));
  EXPECT_EQ(CellCol, 81);
  CellWriteString("y");  // the next row is past the last: the grid scrolls up
  EXPECT_EQ(CellRow, 25);
  EXPECT_EQ(RowText(24), std::string(80, 'x'));
  EXPECT_EQ(RowText(25), "y");
  EXPECT_EQ(RowText(1), "");  // "top" scrolled out
  // The button bar above the grid and the status line below it stay.
  EXPECT_EQ(Pixel(0, 60), 0);
  // A scroll down of rows 2 to 24 opens row 2 and leaves row 25.
  CellGotoXY(1, 2);
  CellWriteString("two");
  CellScrollDown(1, 2 + 4, 80, 24 + 4);
  EXPECT_EQ(RowText(2), "");
  EXPECT_EQ(RowText(3), "two");
  EXPECT_EQ(RowText(25), "y");
}

TEST_F(TextCellsTest, ClearToTheEndOfTheRow) {
  CellGotoXY(1, 4);
  CellWriteString("keep gone");
  CellGotoXY(6, 4);
  CellClearEol();
  EXPECT_EQ(RowText(4), "keep");
  EXPECT_TRUE(CaretUnder(6, 4));
}

}  // namespace
