#include "ui/line_edit.h"

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "ui/buttons.h"
#include "ui/keys.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

int16_t FieldX = 0;
int16_t FieldY = 0;
int16_t FieldStart = 0;
int16_t FieldMax = 0;
uint8_t FieldBack = 14;
uint8_t FieldText = 0;
uint8_t FieldCaret = 1;
bool FieldMasked = false;
std::string EditBuffer;
int16_t EditPos = 1;
int16_t CaretX = 0;

namespace {


// What the field shows for a piece of the text.
std::string Shown(const std::string& text) {
  return FieldMasked ? std::string(text.size(), '*') : text;
}

int16_t Len() { return static_cast<int16_t>(EditBuffer.size()); }

// Blanks the cells from EditPos to FieldMax, starting at the current position.
void BlankToFieldEnd() {
  pc::SetColor(FieldBack);
  const int count = FieldMax - EditPos + 1;
  if (count > 0) pc::OutText(std::string(static_cast<size_t>(count), static_cast<char>(FullBlock)));
}

// Characters after 1-based position p.
std::string After(int16_t p) {
  if (p < 0 || p >= Len()) return {};
  return EditBuffer.substr(static_cast<size_t>(p));
}

void CutTo(int16_t length) {
  if (length >= 0 && length < Len()) EditBuffer.resize(static_cast<size_t>(length));
}

void MoveCaret(int16_t delta) {
  EditPos = static_cast<int16_t>(EditPos + delta);
  CaretX = static_cast<int16_t>(CaretX + 8 * delta);
  LineEditCaret(1);
}

void ExtendedKey() {
  const uint8_t code = pc::ReadKey();
  if (code == Key::Left) {
    if (EditPos > 1) MoveCaret(-1);
  } else if (code == Key::Right) {
    // The caret may move past the end of the text, up to the last cell.
    if (EditPos < FieldMax) MoveCaret(1);
  }
}

void Backspace() {
  if (EditPos == 1) return;
  EditPos = static_cast<int16_t>(EditPos - 1);
  const std::string tail = After(EditPos);
  CutTo(static_cast<int16_t>(EditPos - 1));
  pc::MoveTo(static_cast<int16_t>(CaretX - 8), FieldY);
  BlankToFieldEnd();
  pc::SetColor(FieldText);
  CaretX = static_cast<int16_t>(FieldX + (EditPos - 1) * 8);
  pc::MoveTo(CaretX, FieldY);
  pc::OutText(Shown(tail));
  LineEditCaret(1);
  EditBuffer += tail;
}

// Typing always inserts; there is no overwrite mode.
void TypeCharacter(uint8_t c) {
  if (TrimmedLength(EditBuffer) >= FieldMax) return;  // the field is full
  const std::string typed(1, static_cast<char>(c));
  if (EditPos - 1 > Len()) {
    // Past the end of the text: the gap becomes blanks.
    EditBuffer.resize(static_cast<size_t>(EditPos - 1), ' ');
    pc::OutText(Shown(typed));
    CaretX = static_cast<int16_t>(CaretX + 8);
    LineEditCaret(1);
    EditBuffer += typed;
  } else {
    const std::string tail = After(static_cast<int16_t>(EditPos - 1));
    CutTo(static_cast<int16_t>(EditPos - 1));
    BlankToFieldEnd();
    pc::SetColor(FieldText);
    pc::MoveTo(static_cast<int16_t>(FieldX + (EditPos - 1) * 8), FieldY);
    pc::OutText(Shown(typed));
    pc::OutText(Shown(tail));
    CaretX = static_cast<int16_t>(FieldX + EditPos * 8);
    LineEditCaret(1);
    EditBuffer += typed + tail;
    if (EditBuffer.size() > EditBufferMax) EditBuffer.resize(EditBufferMax);
  }
  EditPos = static_cast<int16_t>(EditPos + 1);
}

}  // namespace

int16_t TrimmedLength(const std::string& s) {
  const size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? 0 : static_cast<int16_t>(last + 1);
}

void LineEditCaret(int16_t mode) {
  pc::SetLineStyle(pc::SolidLn, 0, pc::ThickWidth);
  pc::SetColor(FieldBack);
  pc::Line(FieldX, static_cast<int16_t>(FieldY + 10),
           static_cast<int16_t>(FieldX + FieldMax * 8 + 8), static_cast<int16_t>(FieldY + 10));
  if (mode == 1) {
    pc::SetColor(FieldCaret);
    pc::Line(CaretX, static_cast<int16_t>(FieldY + 10), static_cast<int16_t>(CaretX + 8),
             static_cast<int16_t>(FieldY + 10));
  }
  pc::SetColor(FieldText);
  pc::SetLineStyle(pc::SolidLn, 0, pc::NormWidth);
}

void LineEditStart() {
  FieldStart = FieldX;
  MouseHide();  // hidden while editing; InputField shows it again at the end
  EditPos = static_cast<int16_t>(Len() + 1);
  pc::SetFillStyle(pc::SolidFill, FieldBack);
  pc::Bar(FieldX, FieldY, static_cast<int16_t>(FieldX + FieldMax * 8),
          static_cast<int16_t>(FieldY + 8));
  pc::SetColor(FieldText);
  pc::MoveTo(FieldX, FieldY);
  pc::OutText(Shown(EditBuffer));
  CaretX = static_cast<int16_t>(FieldX + Len() * 8);
  LineEditCaret(1);
}

void LineEditKey(uint8_t ch) {
  pc::MoveTo(CaretX, FieldY);
  pc::SetColor(FieldText);
  if (ch == 0) {
    ExtendedKey();
  } else if (ch == Key::Backspace) {
    Backspace();
  } else {
    TypeCharacter(ch);
  }
}

void InputField(std::string& result, int16_t max_length, int16_t x, int16_t y,
                const std::string& initial, int16_t button, bool masked) {
  EditBuffer = TrimRight(initial);
  if (EditBuffer.size() > EditBufferMax) EditBuffer.resize(EditBufferMax);
  FieldMax = max_length;
  FieldX = x;
  FieldY = y;
  FieldBack = 14;
  FieldText = 0;
  FieldCaret = 1;
  FieldMasked = masked;
  LineEditStart();
  if (button != 0) ButtonDrawPressed(button);
  for (;;) {
    if (MousePressCount(0) == 1) {
      LineEditCaret(0);
      break;
    }
    if (pc::KeyPressed()) {
      const uint8_t key = pc::ReadKey();
      if (key == Key::Enter || key == Key::Esc) {
        LineEditCaret(0);
        break;
      }
      LineEditKey(key);
    } else if (pc::CloseRequested()) {
      // A closed window ends the field like Esc, with the keys already typed, so that
      // the screen can leave and the exit action save what was edited.
      LineEditCaret(0);
      break;
    }
  }
  result = EditBuffer;
  FieldMasked = false;  // fields driven key by key elsewhere show their text
  if (button != 0) ButtonDrawRaised(button);
  MouseShow();
}
