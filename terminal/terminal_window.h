#pragma once
// The terminal window: an 80x50 grid of 8x8 cells painted into the graphics screen under
// the button row, with its cursor, its two colours and the save and restore of the area
// around full-screen windows.
#include <cstdint>

struct TerminalWindowRecord {
  int16_t Row = 1;         // cursor row, 1-based
  int16_t Column = 1;      // cursor column, 1-based; 81 while a wrap is pending
  uint8_t Foreground = 0;  // the shell sets 15 at start-up
  uint8_t Background = 0;
  uint8_t* SavedImage = nullptr;  // the area kept by TermSaveArea
  uint16_t SavedImageSize = 0;
  int16_t SavedRow = 0;  // cursor to use after TermRestoreArea
  int16_t SavedColumn = 0;
  bool AreaRestored = false;  // a second restore without a new save does nothing
  bool ChatActive = false;    // chat mode: only rows 1..30 belong to the window
};

// The one terminal window of the program.
extern TerminalWindowRecord TerminalWindow;

constexpr int16_t TermColumns = 80;
constexpr int16_t TermRows = 50;
constexpr int16_t TermChatRows = 30;
// Row r starts at pixel y 8r + 56: row 1 at 64, row 50 ends at 463.
constexpr int16_t TermCellX(int16_t column) { return static_cast<int16_t>(8 * (column - 1)); }
constexpr int16_t TermCellY(int16_t row) { return static_cast<int16_t>(8 * row + 56); }
// The caret is the yellow line across the next-to-last pixel row of the cell.
constexpr int16_t TermCaretY(int16_t row) { return static_cast<int16_t>(8 * row + 62); }

// Start-up: cursor home, the VGA check, the caret's first save.
void TermInit();
void TermWriteChar(uint8_t ch);
// No range check: any cell may be addressed; the graphics library clips.
void TermGotoXY(int16_t column, int16_t row);
int16_t TermGetColumn();
int16_t TermGetRow();
void TermSetForeground(uint8_t colour);
void TermSetBackground(uint8_t colour);
void TermClear();
void TermClearToEol();
// Windows in 1-based video BIOS cells of 8x16 pixels (80 columns, 30 rows); one call
// moves the pixels by one cell row, that is two terminal rows.
void TermScrollUp(int16_t left, int16_t top, int16_t right, int16_t bottom);
void TermScrollDown(int16_t left, int16_t top, int16_t right, int16_t bottom);
void TermSaveArea();
void TermRestoreArea();
// After a screen that covered all of it: the band above the terminal rows (under the
// button row) black again, then the terminal area as TermRestoreArea gives it back.
void TermRestoreScreen();
