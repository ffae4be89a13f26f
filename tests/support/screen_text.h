#pragma once
// Reads text back from the graphics screen by matching 8x8 cells against the font the
// graphics library draws with (platform/graphics/font8x8.h).
#include <cstdint>
#include <string>

namespace pc {
class Graphics;
}

namespace screen_text {

struct Cell {
  bool known = false;  // false: the pixels are no glyph of the font in two colours
  uint8_t ch = ' ';    // code page 437; a cell of one colour reads as a blank
  int fg = -1;         // -1 for a blank cell
  int bg = -1;
};

// The 8x8 cell with its top-left pixel at (x, y). A yellow caret line across the
// next-to-last pixel row is looked through.
Cell DecodeCellAt(const pc::Graphics& g, int x, int y);
// Terminal cell (column 1..80, row 1..50): top-left at (8(column-1), 8row+56).
Cell DecodeTerminalCell(const pc::Graphics& g, int column, int row);
// count cells side by side from (x, y); unknown cells read as '?'.
std::string TextAt(const pc::Graphics& g, int x, int y, int count);
// The 80 cells of a terminal row; unknown cells read as '?'.
std::string TerminalRowText(const pc::Graphics& g, int row);
// TerminalRowText without its trailing blanks.
std::string TerminalRowTrimmed(const pc::Graphics& g, int row);

// Code page 437 as UTF-8, for golden files people can read.
std::string Cp437ToUtf8(uint8_t ch);

// A snapshot of the terminal window as text: for every row that is not all black blank,
// the row's characters, foreground and background colours (hex digits, "." for a blank
// cell's foreground, "?" for an unknown cell), plus the cursor.
std::string TerminalSnapshot(const pc::Graphics& g, int cursor_column, int cursor_row);

}  // namespace screen_text
