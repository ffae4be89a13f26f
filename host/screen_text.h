#pragma once
// Reading text back from the graphics screen: an 8x8 block of colour indices is matched
// against the graphics library's 8x8 font (text size 1), which is how every screen of the
// program draws its characters. Pure functions over a copied frame, so tests and input
// scripts see one consistent picture.
#include <cstdint>
#include <string>

namespace host {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kCellPixels = 8;

struct Cell {
  uint8_t code = 0;      // code page 437
  uint8_t fg = 0;        // colour of the set pixels of the glyph
  uint8_t bg = 0;        // colour of the others
  bool matched = false;  // false: more than two colours, or a shape that is no glyph
};

// `frame` is kScreenWidth*kScreenHeight colour indices, row by row. Pixels outside the
// screen read as colour 0.
//
// A block of one colour reads as a space in that colour (fg = bg): a space and a full
// block (or glyph 0 and 255) cannot be told apart by their pixels, and blank cells are far
// more common. When both readings of a two-colour block are glyphs (a glyph and its
// inverse, as 0xDC/0xDF or 7/8), printable ASCII wins, then the reading with fewer set
// pixels (text is drawn thin on a background), then the lower code.
Cell DecodeCellAt(const uint8_t* frame, int x, int y);
// `cells` cells from (x, y) to the right, 8 pixels apart; unmatched cells read as '?'.
std::string DecodeTextAt(const uint8_t* frame, int x, int y, int cells);
// True when the text appears in some row of the 8x8 grid that starts at (0, 0).
bool FrameContainsText(const uint8_t* frame, const std::string& text);

}  // namespace host
