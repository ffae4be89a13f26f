#include "terminal/emulation.h"

#include "comm/port_table.h"
#include "config/settings.h"
#include "shared/shell_state.h"
#include "terminal/capture_output.h"
#include "terminal/scroll_back.h"
#include "terminal/terminal_window.h"

uint8_t ParserState = AnsiState::Ground;
std::string ParamText;
int16_t BoldOffset = 0;
int16_t SavedColumn = 0;
uint8_t SavedRow = 0;

const uint8_t AnsiForegroundColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
const uint8_t AnsiBackgroundColour[8] = {0, 4, 2, 14, 1, 5, 3, 7};

namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kFf = 12;
constexpr uint8_t kEsc = 27;

// Cursor addressing is confined to an 80x25 screen, although text and line feeds use all
// 50 rows of the window.
constexpr int16_t kAnsiRows = 25;
constexpr int16_t kAnsiColumns = 80;

int16_t OrOne(int16_t p) { return p == 0 ? 1 : p; }

// Tab stops every 8 columns counted from 1: 1..7 -> 9, 8..15 -> 17. The last stop is 81,
// the pending wrap: past it the column would grow with every character until it wrapped
// round and text was painted back inside the window.
void TabForward() {
  const int column = 8 * (TermGetColumn() / 8) + 9;
  TermGotoXY(static_cast<int16_t>(column > TermColumns + 1 ? TermColumns + 1 : column),
             TermGetRow());
}

void ShowAndRecord(uint8_t ch) {
  TermWriteChar(ch);
  if (CaptureText) CaptureWriteByte(ch);
  ScrollBackRecord(ch);
}

void EmulateTty(uint8_t ch) {
  if (ch == kTab) {
    TabForward();
  } else {
    TermWriteChar(ch);
    if (CaptureText) CaptureWriteByte(ch);
  }
  ScrollBackRecord(ch);
}

// CUP / HVP: row;column, each 1 when 0, limited to the 80x25 screen.
void CursorPosition() {
  int16_t row = OrOne(AnsiNextParam());
  int16_t column = OrOne(AnsiNextParam());
  if (row > kAnsiRows) row = kAnsiRows;
  if (column > kAnsiColumns) column = kAnsiColumns;
  TermGotoXY(column, row);
}

// CUU: cursor up, stops at row 1.
void CursorUp() {
  int16_t row = static_cast<int16_t>(TermGetRow() - OrOne(AnsiNextParam()));
  if (row < 1) row = 1;
  TermGotoXY(TermGetColumn(), row);
}

// CUD: cursor down, never below row 25 (from a lower row it moves up to 25).
void CursorDown() {
  // Summed in 32 bits: a parameter up to 32767 must still stop at row 25.
  int32_t row = TermGetRow() + OrOne(AnsiNextParam());
  if (row > kAnsiRows) row = kAnsiRows;
  TermGotoXY(TermGetColumn(), static_cast<int16_t>(row));
}

// CUF: cursor forward, stops at column 80.
void CursorForward() {
  int32_t column = TermGetColumn() + OrOne(AnsiNextParam());
  if (column > kAnsiColumns) column = kAnsiColumns;
  TermGotoXY(static_cast<int16_t>(column), TermGetRow());
}

// CUB: cursor back, stops at column 1.
void CursorBack() {
  int16_t column = static_cast<int16_t>(TermGetColumn() - OrOne(AnsiNextParam()));
  if (column < 1) column = 1;
  TermGotoXY(column, TermGetRow());
}

void SelectRenditionCode(int16_t code) {
  if (code == 0) {
    BoldOffset = 0;
    TermSetForeground(7);
    TermSetBackground(0);
  } else if (code == 1) {
    BoldOffset = 8;
  } else if (code == 7) {
    BoldOffset = 0;
    TermSetBackground(7);
    TermSetForeground(0);
  } else if (code >= 30 && code <= 37) {
    TermSetForeground(static_cast<uint8_t>(AnsiForegroundColour[code - 30] + BoldOffset));
  } else if (code >= 40 && code <= 47) {
    TermSetBackground(AnsiBackgroundColour[code - 40]);
  }
}

// SGR: codes taken in order, so 1;31 is light red while 31;1 is red.
void SelectRendition() {
  if (ParamText.empty()) ParamText = "0";
  while (!ParamText.empty()) SelectRenditionCode(AnsiNextParam());
}

void SaveCursor() {
  SavedColumn = TermGetColumn();
  SavedRow = static_cast<uint8_t>(TermGetRow());
}

// Before any ESC [s the saved position is 0,0, outside the window: home instead.
void RestoreCursor() { TermGotoXY(OrOne(SavedColumn), SavedRow == 0 ? 1 : SavedRow); }

// DSR 6: the cursor-position report ESC [ row ; column R.
void DeviceStatus() {
  if (AnsiNextParam() != 6) return;
  if (Port == nullptr) return;
  const std::string reply =
      "\x1b[" + std::to_string(TermGetRow()) + ";" + std::to_string(TermGetColumn()) + "R";
  for (char c : reply) PortPutChar(Port, static_cast<uint8_t>(c));
}

// Runs the action of a final character; false when the byte is not a final.
bool RunFinal(uint8_t ch) {
  switch (ch) {
    case 'H':
    case 'f':
      CursorPosition();
      return true;
    case 'A':
      CursorUp();
      return true;
    case 'B':
      CursorDown();
      return true;
    case 'C':
      CursorForward();
      return true;
    case 'D':
      CursorBack();
      return true;
    case 'J':
      TermClear();  // whatever the parameter: the whole window, cursor home
      return true;
    case 'K':
      TermClearToEol();
      return true;
    case 'm':
      SelectRendition();
      return true;
    case 's':
      SaveCursor();
      return true;
    case 'u':
      RestoreCursor();
      return true;
    case 'n':
      DeviceStatus();
      return true;
    default:
      return false;
  }
}

void AnsiGround(uint8_t ch) {
  if (ch == kEsc) {
    ParserState = AnsiState::Escape;
  } else if (ch == kTab) {
    TabForward();
    ScrollBackRecord(ch);
  } else if (ch == kFf) {
    TermClear();
  } else {
    ShowAndRecord(ch);
    ParserState = AnsiState::Ground;
  }
}

void AnsiEscape(uint8_t ch) {
  if (ch == '[') {
    ParserState = AnsiState::Sequence;
    ParamText.clear();
  } else {
    ParserState = AnsiState::Ground;  // ESC ( , ESC ESC ...: the byte is dropped
  }
}

void AnsiSequence(uint8_t ch) {
  if ((ch >= '0' && ch <= '9') || ch == ';') {
    if (ParamText.size() < ParamTextMax) ParamText.push_back(static_cast<char>(ch));
    return;
  }
  // A final runs its action; any other byte (ESC, CR, "?" ...) ends the sequence unseen.
  RunFinal(ch);
  ParserState = AnsiState::Ground;
  ParamText.clear();
}

}  // namespace

int16_t AnsiNextParam() {
  std::string piece;
  const size_t semicolon = ParamText.find(';');
  if (semicolon == std::string::npos) {
    piece = ParamText;
    ParamText.clear();
  } else {
    piece = ParamText.substr(0, semicolon);
    ParamText.erase(0, semicolon + 1);
  }
  // Pieces hold digits only; one that does not fit a 16-bit number does not convert.
  int32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > 32767) return 0;
  }
  return static_cast<int16_t>(value);
}

namespace {

// Read at every byte, as the setting may change between any two.
bool TtyEmulation() {
  const std::string& e = Settings.Emulation;
  return e.size() == 3 && e[0] == 'T' && e[1] == 'T' && e[2] == 'Y';
}

}  // namespace

void EmulateChar(uint8_t ch) {
  if (CaptureRaw) CaptureWriteByte(ch);
  if (TtyEmulation()) {
    EmulateTty(ch);
    return;
  }
  switch (ParserState) {
    case AnsiState::Ground:
      AnsiGround(ch);
      break;
    case AnsiState::Escape:
      AnsiEscape(ch);
      break;
    default:
      AnsiSequence(ch);
      break;
  }
}

void EmulationReset() {
  ScrollBackReset();
  BoldOffset = 0;
  // The other start values, for a program started again in the same process.
  ParserState = AnsiState::Ground;
  ParamText.clear();
  SavedColumn = 0;
  SavedRow = 0;
  CaptureHandle = CaptureNoHandle;
  CaptureWriteFailed = false;
}
