#include "listcomp/toolkit.h"

#include <cmath>

#include "listcomp/listcomp_state.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"

namespace {

constexpr uint16_t kBlack = 0;
constexpr uint16_t kLightGrey = 7;
constexpr uint16_t kDarkGrey = 8;
constexpr uint16_t kWhite = 15;
constexpr uint8_t kFullBlock = 219;

pc::MouseRegs CallMouse(uint16_t function, uint16_t bx = 0) {
  pc::MouseRegs regs;
  regs.ax = function;
  regs.bx = bx;
  pc::MouseInt(regs);
  return regs;
}

int16_t S(int v) { return static_cast<int16_t>(v); }

void Rect(int x1, int y1, int x2, int y2) {
  pc::Line(S(x1), S(y1), S(x2), S(y1));
  pc::Line(S(x2), S(y1), S(x2), S(y2));
  pc::Line(S(x2), S(y2), S(x1), S(y2));
  pc::Line(S(x1), S(y2), S(x1), S(y1));
}

void Fill(uint16_t colour, int x, int y) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::FloodFill(S(x), S(y), kBlack);
}

// A white block in a black outline with the inner rectangle at d.
void Frame(int x1, int y1, int x2, int y2, int d) {
  pc::SetLineStyle(pc::SolidLn, 0, pc::NormWidth);
  pc::SetColor(kBlack);
  pc::SetFillStyle(pc::SolidFill, kWhite);
  pc::Bar(S(x1), S(y1), S(x2), S(y2));
  Rect(x1, y1, x2, y2);
  Rect(x1 + d, y1 + d, x2 - d, y2 - d);
}

void Caption(int x1, int y1, int y2, const std::string& caption, uint16_t colour) {
  // Half-way down, less half a glyph; halves rounded away from zero.
  const double centre = (static_cast<double>(y1) + y2) / 2.0 - 3.0;
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::MoveTo(S(x1 + 5), static_cast<int16_t>(std::lround(centre)));
  pc::SetColor(colour);
  pc::OutText(caption);
}

// The line editor behind ConvInputLine: one field at a time.
struct Field {
  int16_t x = 0;
  int16_t y = 0;
  int16_t max = 0;
  uint16_t back = 0;
  uint16_t text = 0;
  uint16_t caret = 0;
  std::string buffer;
  int16_t pos = 1;  // 1-based caret position
  int16_t caret_x = 0;
};

int16_t Len(const Field& f) { return static_cast<int16_t>(f.buffer.size()); }

void DrawCaret(const Field& f, bool shown) {
  pc::SetLineStyle(pc::SolidLn, 0, pc::ThickWidth);
  pc::SetColor(f.back);
  pc::Line(f.x, S(f.y + 10), S(f.x + f.max * 8 + 8), S(f.y + 10));
  if (shown) {
    pc::SetColor(f.caret);
    pc::Line(f.caret_x, S(f.y + 10), S(f.caret_x + 8), S(f.y + 10));
  }
  pc::SetColor(f.text);
  pc::SetLineStyle(pc::SolidLn, 0, pc::NormWidth);
}

void MoveCaret(Field& f, int16_t delta) {
  f.pos = S(f.pos + delta);
  f.caret_x = S(f.caret_x + 8 * delta);
  DrawCaret(f, true);
}

// Blanks the cells from the caret position to the field's end, from the current point.
void BlankToEnd(const Field& f) {
  pc::SetColor(f.back);
  const int count = f.max - f.pos + 1;
  if (count > 0) pc::OutText(std::string(static_cast<size_t>(count), static_cast<char>(kFullBlock)));
}

std::string After(const Field& f, int16_t p) {
  if (p < 0 || p >= Len(f)) return {};
  return f.buffer.substr(static_cast<size_t>(p));
}

void Backspace(Field& f) {
  if (f.pos == 1) return;
  f.pos = S(f.pos - 1);
  const std::string tail = After(f, f.pos);
  f.buffer.resize(static_cast<size_t>(f.pos - 1));
  pc::MoveTo(S(f.caret_x - 8), f.y);
  BlankToEnd(f);
  pc::SetColor(f.text);
  f.caret_x = S(f.x + (f.pos - 1) * 8);
  pc::MoveTo(f.caret_x, f.y);
  pc::OutText(tail);
  DrawCaret(f, true);
  f.buffer += tail;
}

void Typed(Field& f, uint8_t c) {
  // The caret on the field's last cell takes no more; nor does a full path.
  if (f.pos >= f.max || Len(f) >= ListPathMax) return;
  const std::string typed(1, static_cast<char>(c));
  if (f.pos - 1 > Len(f)) {
    // Past the end of the text: the gap becomes blanks.
    f.buffer.resize(static_cast<size_t>(f.pos - 1), ' ');
    pc::OutText(typed);
    f.caret_x = S(f.caret_x + 8);
    DrawCaret(f, true);
    f.buffer += typed;
  } else {
    const std::string tail = After(f, S(f.pos - 1));
    f.buffer.resize(static_cast<size_t>(f.pos - 1));
    BlankToEnd(f);
    pc::SetColor(f.text);
    pc::MoveTo(S(f.x + (f.pos - 1) * 8), f.y);
    pc::OutText(typed + tail);
    f.caret_x = S(f.x + f.pos * 8);
    DrawCaret(f, true);
    f.buffer += typed + tail;
  }
  f.pos = S(f.pos + 1);
}

void Key(Field& f, uint8_t key) {
  pc::MoveTo(f.caret_x, f.y);
  pc::SetColor(f.text);
  if (key == 0) {
    const uint8_t scan = pc::ReadKey();
    if (scan == 75 && f.pos > 1) MoveCaret(f, -1);        // left arrow
    if (scan == 77 && f.pos < f.max) MoveCaret(f, 1);     // right arrow, up to the last cell
  } else if (key == 8) {
    Backspace(f);
  } else {
    Typed(f, key);
  }
}

}  // namespace

void ConvMouseShow() { CallMouse(1); }
void ConvMouseHide() { CallMouse(2); }

void ConvMouseGetPos(int16_t& x, int16_t& y) {
  const pc::MouseRegs regs = CallMouse(3);
  x = static_cast<int16_t>(regs.cx);
  y = static_cast<int16_t>(regs.dx);
}

uint16_t ConvMousePressCount(uint16_t button) { return CallMouse(5, button).bx; }

void DrawButtonAt(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const std::string& caption,
                  uint16_t colour) {
  constexpr int d = 5;
  Frame(x1, y1, x2, y2, d);
  pc::Line(x1, y1, S(x1 + d), S(y1 + d));
  pc::Line(x2, y1, S(x2 - d), S(y1 + d));
  pc::Line(x2, y2, S(x2 - d), S(y2 - d));
  pc::Line(x1, y2, S(x1 + d), S(y2 - d));
  // Bottom and right bevels dark, the face light grey; top and left stay white.
  Fill(kDarkGrey, x1 + 4, y2 - 2);
  Fill(kDarkGrey, x2 - 2, y2 - 4);
  Fill(kLightGrey, x1 + d + 2, y1 + d + 2);
  Caption(x1, y1, y2, caption, colour);
}

void DrawButtonPressedAt(int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                         const std::string& caption, uint16_t colour) {
  constexpr int d = 1;
  Frame(x1, y1, x2, y2, d);
  Fill(kLightGrey, x1 + d + 1, y1 + d + 1);
  Caption(x1, y1, y2, caption, colour);
}

void ConvInputLine(std::string& result, int16_t max_length, int16_t x, int16_t y,
                   uint16_t back_colour, uint16_t text_colour, uint16_t caret_colour,
                   const std::string& initial) {
  Field f;
  f.x = x;
  f.y = y;
  f.max = max_length;
  f.back = back_colour;
  f.text = text_colour;
  f.caret = caret_colour;
  const size_t last = initial.find_last_not_of(' ');
  f.buffer = last == std::string::npos ? std::string() : initial.substr(0, last + 1);
  if (f.buffer.size() > static_cast<size_t>(ListPathMax)) f.buffer.resize(ListPathMax);
  ConvMouseHide();  // hidden while editing
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::SetColor(f.text);
  pc::MoveTo(f.x, f.y);
  pc::OutText(f.buffer);
  f.pos = S(Len(f) + 1);
  f.caret_x = S(f.x + Len(f) * 8);
  DrawCaret(f, true);
  // A closed window ends the input as Enter does.
  while (!pc::CloseRequested()) {
    if (ConvMousePressCount(0) == 1) break;
    if (!pc::KeyPressed()) continue;
    const uint8_t key = pc::ReadKey();
    if (key == 13) break;
    Key(f, key);
  }
  DrawCaret(f, false);
  result = f.buffer;
  ConvMouseShow();
}
