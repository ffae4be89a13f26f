// The graphics library as the program calls it: each operation goes to the graphics
// adapter of the board bound to the calling thread.
#include "platform/core/board.h"
#include "platform/core/idle.h"
#include "platform/graphics/graphics.h"
#include "platform/pc/graph.h"

namespace pc {

namespace {
// Drawing is work: a program that draws is not idle (see Idle).
Graphics& Gfx() {
  Board& board = CurrentBoard();
  if (board.idle) board.idle->Activity();
  return *board.graphics;
}
}  // namespace

void InitGraph(int16_t& driver, int16_t& mode, const std::string& driver_path) {
  Gfx().InitGraph(driver, mode, driver_path);
}
int16_t GraphResult() { return Gfx().GraphResult(); }
std::string GraphErrorMsg(int16_t code) { return Graphics::GraphErrorMsg(code); }
void SetGraphMode(int16_t mode) { Gfx().SetGraphMode(mode); }
int16_t GetGraphMode() { return Gfx().GetGraphMode(); }
void RestoreCrtMode() { Gfx().RestoreCrtMode(); }
void CloseGraph() { Gfx().CloseGraph(); }
void ClearDevice() { Gfx().ClearDevice(); }

int16_t GetMaxX() { return Gfx().GetMaxX(); }
int16_t GetMaxY() { return Gfx().GetMaxY(); }
void SetColor(uint16_t colour) { Gfx().SetColor(colour); }
uint16_t GetColor() { return Gfx().GetColor(); }
void SetBkColor(uint16_t colour) { Gfx().SetBkColor(colour); }
void SetFillStyle(uint16_t pattern, uint16_t colour) { Gfx().SetFillStyle(pattern, colour); }
void SetFillPattern(const FillPatternType& pattern, uint16_t colour) {
  Gfx().SetFillPattern(pattern, colour);
}
void SetLineStyle(uint16_t style, uint16_t pattern, uint16_t thickness) {
  Gfx().SetLineStyle(style, pattern, thickness);
}
void SetTextStyle(uint16_t font, uint16_t direction, uint16_t char_size) {
  Gfx().SetTextStyle(font, direction, char_size);
}
void SetTextJustify(uint16_t horiz, uint16_t vert) { Gfx().SetTextJustify(horiz, vert); }

void PutPixel(int16_t x, int16_t y, uint16_t colour) { Gfx().PutPixel(x, y, colour); }
uint16_t GetPixel(int16_t x, int16_t y) { return Gfx().GetPixel(x, y); }
void Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2) { Gfx().Bar(x1, y1, x2, y2); }
void Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2) { Gfx().Rectangle(x1, y1, x2, y2); }
void Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) { Gfx().Line(x1, y1, x2, y2); }
void LineTo(int16_t x, int16_t y) { Gfx().LineTo(x, y); }
void MoveTo(int16_t x, int16_t y) { Gfx().MoveTo(x, y); }
int16_t GetX() { return Gfx().GetX(); }
int16_t GetY() { return Gfx().GetY(); }
void OutText(const std::string& text) { Gfx().OutText(text); }
void OutTextXY(int16_t x, int16_t y, const std::string& text) { Gfx().OutTextXY(x, y, text); }
uint16_t TextWidth(const std::string& text) { return Gfx().TextWidth(text); }
uint16_t TextHeight(const std::string& text) { return Gfx().TextHeight(text); }
void FloodFill(int16_t x, int16_t y, uint16_t border) { Gfx().FloodFill(x, y, border); }

uint32_t ImageSize(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  return Graphics::ImageSize(x1, y1, x2, y2);
}
void GetImage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* bitmap) {
  Gfx().GetImage(x1, y1, x2, y2, bitmap);
}
void PutImage(int16_t x, int16_t y, const void* bitmap, uint16_t op) {
  Gfx().PutImage(x, y, bitmap, op);
}

void BiosScrollUp(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                  uint8_t bottom_row, uint8_t right_col) {
  Gfx().BiosScrollUp(lines, attribute, top_row, left_col, bottom_row, right_col);
}
void BiosScrollDown(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                    uint8_t bottom_row, uint8_t right_col) {
  Gfx().BiosScrollDown(lines, attribute, top_row, left_col, bottom_row, right_col);
}

void HoldFrame() { Gfx().HoldFrame(); }
void ReleaseFrame() { Gfx().ReleaseFrame(); }

}  // namespace pc
