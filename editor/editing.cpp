// The text store and the editing operations: typing with word wrap and carried words,
// Enter, Backspace with words pulled up, cursor and page moves, and the rows they redraw.
#include <algorithm>
#include <vector>

#include "editor/editor_internal.h"
#include "editor/text_cells.h"
#include "editor/text_editor.h"
#include "platform/pc/graph.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/line_edit.h"

namespace {

constexpr int16_t WrapLowest = 49;  // a word starting before this column is cut here
constexpr int16_t LastTextLine = EditLineCount - 1;
constexpr int16_t MaxCol = 79;
constexpr int16_t LastPageTop = EditLimitLine - (CellRows - 1);  // 676: the limit line on row 25

bool RowVisible(int16_t row) { return row >= 1 && row <= CellRows; }

// The grid rows first..last (1-based) one row up or down.
void ScrollRowsUp(int16_t first, int16_t last) {
  if (first <= last) CellScrollUp(1, static_cast<int16_t>(first + 4), CellColumns,
                                  static_cast<int16_t>(last + 4));
}
void ScrollRowsDown(int16_t first, int16_t last) {
  if (first <= last) CellScrollDown(1, static_cast<int16_t>(first + 4), CellColumns,
                                    static_cast<int16_t>(last + 4));
}

// Rows down to which lines move: row 24 when the limit line stands on row 25, so it stays.
int16_t BottomMovingRow() { return EditLimitOnLastRow() ? CellRows - 1 : CellRows; }

std::string From(const std::string& s, int16_t col) {
  return static_cast<size_t>(col - 1) < s.size() ? s.substr(static_cast<size_t>(col - 1)) : "";
}

// The piece of the next line that fits after the cursor: whole words only.
std::string PullUp() {
  const std::string next = EditLineText(static_cast<int16_t>(EditCurLine + 1));
  const int16_t room = static_cast<int16_t>(EditWrapWidth - EditCol);
  if (next.empty() || next[0] == ' ' || room <= 0) return {};
  const int16_t n = TrimmedLength(next);
  const int16_t take = std::min(room, n);
  std::string piece = next.substr(0, static_cast<size_t>(take));
  if (take < n && next[static_cast<size_t>(take)] != ' ') {
    // The room ends inside a word: that word stays below.
    for (int k = take - 2; k >= 0; --k) {
      if (piece[static_cast<size_t>(k)] == ' ') return piece.substr(0, static_cast<size_t>(k));
    }
    return {};
  }
  return piece;
}

void JoinLines(const std::string& piece) {
  std::string line = EditLineText(EditCurLine);
  if (line.size() < static_cast<size_t>(EditCol - 1)) line.resize(static_cast<size_t>(EditCol - 1), ' ');
  line.insert(static_cast<size_t>(EditCol - 1), piece);
  EditLineStore(EditCurLine, line);
  const int16_t next_index = static_cast<int16_t>(EditCurLine + 1);
  std::string next = EditLineText(next_index);
  next.erase(0, piece.size() + 1);  // the piece and the blank after it
  EditLineStore(next_index, next);
  if (TrimmedLength(next) == 0) {
    for (int16_t i = static_cast<int16_t>(EditCurLine + 2); i <= EditLastLine; ++i) {
      EditLineStore(static_cast<int16_t>(i - 1), EditLineText(i));
    }
    if (EditLastLine >= next_index) EditLineStore(EditLastLine, "");
    const int16_t bottom = BottomMovingRow();
    ScrollRowsUp(static_cast<int16_t>(EditRowOf(EditCurLine) + 1), bottom);
    EditDrawRow(static_cast<int16_t>(bottom - EditRowOffset));
  }
  EditDrawRow(next_index);
}

// The lines from `first` as typing leaves them: changed[0] is line `first`, each further
// entry the next line that received carried words. False when carried words would have to
// go into the limit line: the key is then refused and nothing changes, so no word is lost.
bool PlanInsert(uint8_t ch, std::vector<std::string>& changed, int16_t& cut_col) {
  std::string line = EditLineText(EditCurLine);
  if (line.size() < static_cast<size_t>(EditCol)) line.resize(static_cast<size_t>(EditCol + 1), ' ');
  line.insert(static_cast<size_t>(EditCol - 1), 1, static_cast<char>(ch));
  cut_col = 0;
  std::string carry;
  if (TrimmedLength(line) > EditWrapWidth) cut_col = WrapOverflow(line, carry);
  changed.push_back(line);
  // The working copies are as wide as the joined text; only the store cuts to 80, and by
  // then no more than trailing blanks stand past column 78.
  for (int16_t t = static_cast<int16_t>(EditCurLine + 1); !carry.empty(); ++t) {
    if (t >= EditLimitLine) return false;
    std::string receiving = carry + EditLineText(t);
    carry.clear();
    if (TrimmedLength(receiving) > EditWrapWidth) {
      WrapOverflow(receiving, carry);
      carry.erase(0, carry.find_first_not_of(' ') == std::string::npos
                         ? carry.size()
                         : carry.find_first_not_of(' '));
    }
    changed.push_back(receiving);
  }
  return true;
}

}  // namespace

int16_t EditRowOf(int16_t line) { return static_cast<int16_t>(line + EditRowOffset); }

bool EditLimitOnLastRow() { return EditRowOf(EditLimitLine) == CellRows; }

void EditPlaceCursor() { CellGotoXY(EditCol, EditRowOf(EditCurLine)); }

void EditDrawRow(int16_t line) {
  const int16_t row = EditRowOf(line);
  if (!RowVisible(row) || line < 0 || line > EditLimitLine) return;
  CellGotoXY(1, row);
  CellClearEol();
  CellWriteText(EditLineText(line));
}

void EditClearTextArea() {
  CaretRestore();  // the caret's kept pixels belong to the text being cleared
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(0, 60, 639, 469);
}

void EditDrawRowsFrom(int16_t top) {
  for (int16_t line = top; line <= top + CellRows - 1 && line <= EditLimitLine; ++line) {
    EditDrawRow(line);
  }
}

void EditEmptyLines() {
  for (int16_t i = 0; i <= LastTextLine; ++i) EditLineStore(i, "");
}

int16_t WrapOverflow(std::string& line, std::string& carry) {
  carry.clear();
  int16_t p = TrimmedLength(line);
  for (; p >= WrapLowest; --p) {
    const char c = line[static_cast<size_t>(p - 1)];
    // A blank up to column 79 ends the walk: the line keeps columns 1 to 78 at most.
    if (c == ' ' && p <= EditWrapWidth + 1) break;
    carry.insert(0, 1, c);
  }
  if (p < WrapLowest) p = WrapLowest;  // no blank: the word is cut at column 49
  carry += ' ';
  line.erase(static_cast<size_t>(p - 1), carry.size() + 1);
  return p;
}

void EditCursorUp() {
  if (EditCurLine <= 0) return;
  --EditCurLine;
  if (EditRowOf(EditCurLine) == 0) {
    ++EditRowOffset;
    ScrollRowsDown(1, CellRows);
    EditDrawRow(EditCurLine);
  }
}

void EditCursorDown() {
  if (EditCurLine >= EditLimitLine) return;
  ++EditCurLine;
  if (EditRowOf(EditCurLine) == CellRows + 1) {
    --EditRowOffset;
    ScrollRowsUp(1, CellRows);
    EditDrawRow(EditCurLine);
  }
  // The limit line may come into view; the cursor never rests on it.
  if (EditCurLine == EditLimitLine) EditCurLine = LastTextLine;
}

void EditCursorLeft() {
  if (EditCol > 1) {
    --EditCol;
  } else if (EditCurLine > 0) {
    EditCol = MaxCol;
    EditCursorUp();
  }
}

void EditCursorRight() {
  if (EditCol < MaxCol) {
    ++EditCol;
  } else if (EditCurLine < EditLimitLine) {
    EditCol = 1;
    EditCursorDown();
  }
}

void EditPageUp() {
  const int16_t top = std::max<int16_t>(0, static_cast<int16_t>(1 - EditRowOffset - (CellRows - 1)));
  EditClearTextArea();
  EditRowOffset = static_cast<int16_t>(1 - top);
  EditDrawRowsFrom(top);
  EditCurLine = top;
}

void EditPageDown() {
  int16_t top = static_cast<int16_t>(1 - EditRowOffset + (CellRows - 1));
  if (top >= LastPageTop - 1) top = LastPageTop;
  EditClearTextArea();
  EditRowOffset = static_cast<int16_t>(1 - top);
  EditDrawRowsFrom(top);
  EditCurLine = top;
}

void EditTypeChar(uint8_t ch) {
  EditorModified = true;
  EditCarry.clear();
  if (EditCurLine == LastTextLine && TrimmedLength(EditLineText(LastTextLine)) == EditWrapWidth) {
    return;  // the store is full
  }
  std::vector<std::string> changed;
  int16_t cut_col = 0;
  if (!PlanInsert(ch, changed, cut_col)) return;
  if (ch != ' ' && EditCurLine > EditLastLine) EditLastLine = EditCurLine;
  const int16_t typed_line = EditCurLine;
  for (size_t k = 0; k < changed.size(); ++k) {
    const int16_t t = static_cast<int16_t>(typed_line + k);
    EditLineStore(t, changed[k]);
    if (k > 0 && t > EditLastLine) EditLastLine = t;
  }
  // The cursor row from the cursor (or from the cut, when words moved away) on.
  const int16_t from = cut_col > 0 ? std::min(cut_col, EditCol) : EditCol;
  const std::string& line = changed[0];
  CellGotoXY(from, EditRowOf(typed_line));
  if (cut_col > 0) CellClearEol();
  const int16_t count = static_cast<int16_t>(EditWrapWidth - from + 1);
  if (count > 0) CellWriteText(From(line, from).substr(0, static_cast<size_t>(count)));
  EditCarryLine = typed_line;
  ++EditCol;
  if (EditCol > EditWrapWidth) {
    EditCol = 1;
    EditCursorDown();
  }
  EditCarryStep = static_cast<int16_t>(changed.size());
  for (size_t k = 1; k < changed.size(); ++k) EditDrawRow(static_cast<int16_t>(typed_line + k));
  EditPlaceCursor();
}

void EditEnter() {
  // Line 699 has no line below it to open: the next one is the limit line.
  if (EditLastLine >= LastTextLine || EditCurLine >= LastTextLine) return;
  EditorModified = true;
  const std::string line = EditLineText(EditCurLine);
  // Everything after the cursor moves to the new line.
  const std::string tail = From(line, EditCol);
  const std::string head = line.substr(0, std::min(line.size(), static_cast<size_t>(EditCol - 1)));
  EditPlaceCursor();
  CellClearEol();
  const int16_t old_last = EditLastLine;
  if (EditCurLine < EditLastLine || TrimmedLength(tail) > 0) ++EditLastLine;
  if (EditCurLine < EditLastLine) {
    for (int16_t i = old_last; i > EditCurLine; --i) EditLineStore(static_cast<int16_t>(i + 1), EditLineText(i));
  }
  EditLineStore(static_cast<int16_t>(EditCurLine + 1), tail);
  EditLineStore(EditCurLine, head);
  EditCol = 1;
  EditCursorDown();
  const int16_t row = EditRowOf(EditCurLine);
  if (row < CellRows) ScrollRowsDown(row, BottomMovingRow());
  EditDrawRow(EditCurLine);
  EditPlaceCursor();
}

void EditBackspace() {
  EditorModified = true;
  if (EditCol > 1) {
    --EditCol;
    std::string line = EditLineText(EditCurLine);
    if (static_cast<size_t>(EditCol - 1) < line.size()) line.erase(static_cast<size_t>(EditCol - 1), 1);
    EditLineStore(EditCurLine, line);
  } else if (EditCurLine > 0) {
    EditCursorUp();
    EditCol = std::min<int16_t>(static_cast<int16_t>(TrimmedLength(EditLineText(EditCurLine)) + 1), MaxCol);
    const std::string piece = PullUp();
    if (!piece.empty()) JoinLines(piece);
  }
  EditPlaceCursor();
  CellClearEol();
  CellWriteText(From(EditLineText(EditCurLine), EditCol));
  EditPlaceCursor();
  EditLastLine = 0;
  for (int16_t i = LastTextLine; i >= 1; --i) {
    if (TrimmedLength(EditLineText(i)) > 0) {
      EditLastLine = i;
      break;
    }
  }
}
