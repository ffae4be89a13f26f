#include "editor/text_cells.h"

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "ui/caret.h"

int16_t CellCol = 1;
int16_t CellRow = 1;
uint8_t CellColour = 15;
uint8_t CellBack = 0;

namespace {

constexpr uint8_t Bell = 7;
constexpr uint8_t BackspaceCode = 8;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t CarriageReturn = 13;

void ShowCaretAtCursor() { CaretShow(CellX(CellCol), CellCaretY(CellRow)); }

void NextRow() {
  CaretRestore();
  ++CellRow;
  if (CellRow > CellRows) {
    CellScrollUp(1, 1 + 4, CellColumns, CellRows + 4);
    CellRow = CellRows;
  }
}

void DrawGlyph(uint8_t ch) {
  if (CellCol > CellColumns) {
    CellCol = 1;
    NextRow();
  }
  const int16_t x = CellX(CellCol);
  const int16_t y = CellY(CellRow);
  pc::SetFillStyle(pc::SolidFill, CellBack);
  pc::Bar(x, y, static_cast<int16_t>(x + 7), static_cast<int16_t>(y + 7));
  pc::MoveTo(x, y);
  ++CellCol;
  pc::SetColor(CellColour);
  pc::OutText(std::string(1, static_cast<char>(ch)));
}

void BiosScroll(bool up, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  CaretRestore();
  const auto u8 = [](int16_t v) { return static_cast<uint8_t>(v - 1); };
  if (up) {
    pc::BiosScrollUp(1, 0, u8(top), u8(left), u8(bottom), u8(right));
  } else {
    pc::BiosScrollDown(1, 0, u8(top), u8(left), u8(bottom), u8(right));
  }
  ShowCaretAtCursor();
}

}  // namespace

void CellInit() { CellHome(); }

void CellHome() {
  CellCol = 1;
  CellRow = 1;
}

void CellGotoXY(int16_t col, int16_t row) {
  CaretRestore();
  CellCol = col;
  CellRow = row;
  ShowCaretAtCursor();
}

void CellSetColour(uint8_t colour) { CellColour = colour; }

void CellWriteChar(uint8_t ch) {
  switch (ch) {
    case Bell:
      pc::ConsoleWrite(std::string(1, static_cast<char>(Bell)));
      return;
    case BackspaceCode:
      if (CellCol >= 2) {
        CaretRestore();
        --CellCol;
      }
      break;
    case CarriageReturn:
      CaretRestore();
      CellCol = 1;
      break;
    case LineFeed:
      NextRow();
      break;
    default:
      DrawGlyph(ch);
      break;
  }
  ShowCaretAtCursor();
}

void CellWriteString(const std::string& s) {
  for (char c : s) CellWriteChar(static_cast<uint8_t>(c));
}

void CellWriteText(const std::string& s) {
  if (s.empty()) return;
  for (char c : s) DrawGlyph(static_cast<uint8_t>(c));
  ShowCaretAtCursor();
}

void CellClearEol() {
  pc::SetFillStyle(pc::SolidFill, CellBack);
  pc::Bar(CellX(CellCol), CellY(CellRow), 640, static_cast<int16_t>(CellRow * 16 + 63));
  ShowCaretAtCursor();
}

void CellScrollUp(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  BiosScroll(true, left, top, right, bottom);
}

void CellScrollDown(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  BiosScroll(false, left, top, right, bottom);
}
