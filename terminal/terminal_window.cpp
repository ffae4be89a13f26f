#include "terminal/terminal_window.h"

#include <string>

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "ui/caret.h"
#include "ui/mouse.h"

TerminalWindowRecord TerminalWindow;

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kBs = 8;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;

// BIOS cell rows (1-based) of the whole window and of the chat upper half.
constexpr int16_t kWindowTopCell = 5;
constexpr int16_t kWindowBottomCell = 29;
constexpr int16_t kChatBottomCell = 19;

// The saved area is at most 21 rows: 21 * 8 lines of 640 pixels in four planes.
constexpr uint32_t kSaveLimitBytes = 60000;

void ShowCaretAtCursor() {
  CaretShow(TermCellX(TerminalWindow.Column), TermCaretY(TerminalWindow.Row));
}

void MoveCaretToCursor() {
  CaretRestore();
  ShowCaretAtCursor();
}

// One BIOS scroll step moves 16 pixels, so a full window loses two rows at once and the
// cursor lands on the first of the two blank rows.
void ScrollWindowUp() {
  CaretRestore();
  if (TerminalWindow.ChatActive) {
    TermScrollUp(1, kWindowTopCell, TermColumns, kChatBottomCell);
    TerminalWindow.Row = TermChatRows - 1;
  } else {
    TermScrollUp(1, kWindowTopCell, TermColumns, kWindowBottomCell);
    TerminalWindow.Row = TermRows - 1;
  }
}

int16_t LastRow() { return TerminalWindow.ChatActive ? TermChatRows : TermRows; }

void PaintGlyph(uint8_t ch) {
  TerminalWindowRecord& w = TerminalWindow;
  // Nine pixels wide: the bar touches the first pixel column of the next cell.
  const int16_t left = TermCellX(w.Column);
  const int16_t top = TermCellY(w.Row);
  const auto right = static_cast<int16_t>(8 * w.Column);
  const auto bottom = static_cast<int16_t>(top + 7);
  // The caret stands in this cell, so the bar covers it: no need to put its pixels back.
  CaretRestoreBeneath(left, top, right, bottom);
  pc::SetFillStyle(pc::SolidFill, w.Background);
  pc::Bar(left, top, right, bottom);
  pc::MoveTo(left, top);
  w.Column = static_cast<int16_t>(w.Column + 1);
  pc::SetColor(w.Foreground);
  static std::string glyph(1, ' ');  // one string for every character
  glyph[0] = static_cast<char>(ch);
  pc::OutText(glyph);
  ShowCaretAtCursor();
}

// Deferred wrap: a character after column 80 starts the next row first.
void WrapIfPending() {
  TerminalWindowRecord& w = TerminalWindow;
  if (w.Column != TermColumns + 1) return;
  w.Column = 1;
  w.Row = static_cast<int16_t>(w.Row + 1);
  if (w.Row > LastRow()) {
    ScrollWindowUp();
    ShowCaretAtCursor();
  }
}

void WriteCarriageReturn() {
  TerminalWindowRecord& w = TerminalWindow;
  w.Column = 1;
  if (w.ChatActive) {
    // In chat mode the upper half takes CR as a new line. The caret leaves the old row
    // on every CR, not only before a scroll, so no yellow line stays behind there.
    w.Row = static_cast<int16_t>(w.Row + 1);
    CaretRestore();
    if (w.Row > TermChatRows) ScrollWindowUp();
    ShowCaretAtCursor();
  } else {
    MoveCaretToCursor();
  }
}

void WriteLineFeed() {
  TerminalWindowRecord& w = TerminalWindow;
  w.Row = static_cast<int16_t>(w.Row + 1);
  CaretRestore();
  if (w.Row > TermRows) ScrollWindowUp();
  ShowCaretAtCursor();
}

}  // namespace

void TermWriteChar(uint8_t ch) {
  TerminalWindowRecord& w = TerminalWindow;
  if (ch == kBel) {
    // The console beeps on character 7; nothing is drawn.
    pc::ConsoleWrite(std::string(1, static_cast<char>(kBel)));
    return;
  }
  // The window sees each character whole (caret, bar, glyph), for one lock of the frame.
  pc::FrameHold hold;
  if (ch == kBs) {
    // Moves left without erasing.
    if (w.Column < 2) return;
    w.Column = static_cast<int16_t>(w.Column - 1);
    MoveCaretToCursor();
    return;
  }
  if (ch == kCr) {
    WriteCarriageReturn();
    return;
  }
  // In chat mode a line feed is painted like any other control character.
  if (ch == kLf && !w.ChatActive) {
    WriteLineFeed();
    return;
  }
  WrapIfPending();
  PaintGlyph(ch);
}

void TermGotoXY(int16_t column, int16_t row) {
  pc::FrameHold hold;
  CaretRestore();
  TerminalWindow.Column = column;
  TerminalWindow.Row = row;
  ShowCaretAtCursor();
}

int16_t TermGetColumn() { return TerminalWindow.Column; }
int16_t TermGetRow() { return TerminalWindow.Row; }
void TermSetForeground(uint8_t colour) { TerminalWindow.Foreground = colour; }
void TermSetBackground(uint8_t colour) { TerminalWindow.Background = colour; }

void TermClear() {
  pc::FrameHold hold;
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(0, 60, 640, TerminalWindow.ChatActive ? 303 : 464);
  TerminalWindow.Row = 1;
  TerminalWindow.Column = 1;
  ShowCaretAtCursor();
}

void TermClearToEol() {
  const TerminalWindowRecord& w = TerminalWindow;
  pc::FrameHold hold;
  pc::SetFillStyle(pc::SolidFill, w.Background);
  pc::Bar(TermCellX(w.Column), TermCellY(w.Row), 640, static_cast<int16_t>(TermCellY(w.Row) + 7));
  ShowCaretAtCursor();
}

// The BIOS takes 0-based cells; a blank attribute of 0 fills the freed band black.
void TermScrollUp(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  pc::BiosScrollUp(1, 0, static_cast<uint8_t>(top - 1), static_cast<uint8_t>(left - 1),
                   static_cast<uint8_t>(bottom - 1), static_cast<uint8_t>(right - 1));
}

void TermScrollDown(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  pc::BiosScrollDown(1, 0, static_cast<uint8_t>(top - 1), static_cast<uint8_t>(left - 1),
                     static_cast<uint8_t>(bottom - 1), static_cast<uint8_t>(right - 1));
}

namespace {

void ReleaseSavedImage() {
  delete[] TerminalWindow.SavedImage;
  TerminalWindow.SavedImage = nullptr;
  TerminalWindow.SavedImageSize = 0;
}

}  // namespace

void TermSaveArea() {
  TerminalWindowRecord& w = TerminalWindow;
  CaretRestore();
  w.AreaRestored = false;
  w.SavedRow = w.Row;
  w.SavedColumn = w.Column;
  // The cursor row and up to 20 rows above it; they come back from row 1 on.
  int16_t top = static_cast<int16_t>(8 * (w.Row - 20) + 56);
  if (top < TermCellY(1)) {
    top = TermCellY(1);
  } else {
    w.SavedRow = 21;
  }
  ReleaseSavedImage();
  const int16_t bottom = static_cast<int16_t>(TermCellY(w.Row) + 7);
  const uint32_t size = pc::ImageSize(0, top, 639, bottom);
  if (size > 0 && size < kSaveLimitBytes) {
    w.SavedImage = new uint8_t[size];
    w.SavedImageSize = static_cast<uint16_t>(size);
    pc::GetImage(0, top, 639, bottom, w.SavedImage);
  }
}

void TermRestoreScreen() {
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(0, 0, 639, 59);
  TermRestoreArea();
}

void TermRestoreArea() {
  TerminalWindowRecord& w = TerminalWindow;
  if (w.AreaRestored) return;
  MouseHide();
  w.Row = w.SavedRow;
  w.Column = w.SavedColumn;
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(0, 60, 639, 479);
  if (w.SavedImage != nullptr) {
    pc::PutImage(0, TermCellY(1), w.SavedImage, pc::NormalPut);
  }
  ReleaseSavedImage();
  w.AreaRestored = true;
  ShowCaretAtCursor();
  MouseShow();
}
