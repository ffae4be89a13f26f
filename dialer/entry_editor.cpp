// The entry editor of the dialing directory.
#include "dialer/entry_editor.h"

#include "config/directory_files.h"
#include "dialer/auto_login.h"
#include "ui/keys.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {

constexpr uint16_t Black = 0;
constexpr uint16_t Green = 2;
constexpr uint16_t LightBlue = 9;
constexpr uint16_t Yellow = 14;


std::string Columns(const std::string& line, size_t first, size_t count) {
  return first < line.size() ? line.substr(first, count) : std::string();
}

char Column(const std::string& line, size_t column) {
  return column <= line.size() ? line[column - 1] : ' ';
}

std::string PadTo(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

int16_t PrefixButton(char digit) {
  if (digit < '1' || digit > '5') return 0;
  return static_cast<int16_t>(Button::EntryPrefix1 + (digit - '1'));
}

int16_t AutoLoginButton(char digit) {
  if (digit < '0' || digit > '8') return 0;
  return static_cast<int16_t>(Button::EntryNoAutoLogin + (digit - '0'));
}

void Field(int x1, int y1, int x2, int y2) {
  pc::SetFillStyle(pc::SolidFill, Yellow);
  pc::Bar(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
          static_cast<int16_t>(y2));
}

void Text(uint16_t colour, int x, int y, const std::string& text) {
  pc::SetColor(colour);
  pc::OutTextXY(static_cast<int16_t>(x), static_cast<int16_t>(y), text);
}

std::string Masked(const std::string& password) {
  return std::string(static_cast<size_t>(TrimmedLength(password)), '*');
}

void DrawEditor(const EntryFields& f) {
  MouseHide();
  pc::SetFillStyle(pc::XHatchFill, LightBlue);
  pc::Bar(0, 0, 639, 479);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  for (int16_t b = Button::EntryNumber; b <= Button::EntryAuto8; ++b) ButtonDrawRaised(b);
  Text(Green, 130, 190, "What is the default dialing perfix.");
  Text(Green, 130, 200, "Which auto login is to be used");
  if (AutoLoginButton(f.AutoLogin) != 0) ButtonDrawPressed(AutoLoginButton(f.AutoLogin));
  if (PrefixButton(f.Prefix) != 0) ButtonDrawPressed(PrefixButton(f.Prefix));
  DrawMacroEditButton(false);
  for (int i = 0; i < 4; ++i) Field(210, 23 + 30 * i, 410, 47 + 30 * i);
  for (int i = 0; i < 8; ++i) Field(120, 223 + 30 * i, 620, 247 + 30 * i);
  Text(Black, 220, 30, f.Number);
  Text(Black, 220, 60, f.Name);
  Text(Black, 220, 90, f.LoginName);
  Text(Black, 220, 120, Masked(f.Password));
  DrawMacroTexts();
}

// One field edited in place; the result is cut to the columns the file keeps for it.
void EditField(std::string& value, size_t columns, int16_t y, int16_t button, bool masked) {
  std::string edited;
  InputField(edited, static_cast<int16_t>(columns), 220, y, value, button, masked);
  value = edited.substr(0, columns);
}

void ChooseDigit(char& digit, char chosen, int16_t (*button_of)(char)) {
  if (digit == chosen) return;
  if (button_of(digit) != 0) ButtonDrawRaised(button_of(digit));
  digit = chosen;
  ButtonDrawPressed(button_of(digit));
}

// A click (or Enter) at MouseX, MouseY. True: leave the editor.
bool EditorClick(EntryFields& f) {
  if (ButtonHit(Button::EntryNumber)) {
    EditField(f.Number, EntryNumberColumns, 30, Button::EntryNumber, false);
  } else if (ButtonHit(Button::EntryName)) {
    EditField(f.Name, EntryNameColumns, 60, Button::EntryName, false);
  } else if (ButtonHit(Button::EntryLoginName)) {
    EditField(f.LoginName, EntryLoginNameColumns, 90, Button::EntryLoginName, false);
  } else if (ButtonHit(Button::EntryPassword)) {
    EditField(f.Password, EntryPasswordColumns, 120, Button::EntryPassword, true);
  } else if (ButtonHit(Button::EntryMacro)) {
    MacroEditMode(f.AutoLogin);
  } else if (ButtonHit(Button::EntryExit)) {
    return true;
  } else {
    for (char d = '1'; d <= '5'; ++d) {
      if (ButtonHit(PrefixButton(d))) ChooseDigit(f.Prefix, d, PrefixButton);
    }
    for (char d = '0'; d <= '8'; ++d) {
      if (ButtonHit(AutoLoginButton(d))) ChooseDigit(f.AutoLogin, d, AutoLoginButton);
    }
  }
  return false;
}

// A key in the editor. True: leave.
bool EditorKey(EntryFields& f, uint8_t key) {
  if (key == 0) {
    const uint8_t code = pc::ReadKey();
    if (code >= Key::F1 && code <= Key::F5) {
      ChooseDigit(f.Prefix, static_cast<char>('1' + (code - Key::F1)), PrefixButton);
    }
    return false;
  }
  switch (UpperKey(key)) {
    case Key::Esc:
      return true;
    case Key::Enter:
      MouseGetPos(MouseX, MouseY);
      return EditorClick(f);
    case 'P':
      EditField(f.Number, EntryNumberColumns, 30, Button::EntryNumber, false);
      break;
    case 'B':
      EditField(f.Name, EntryNameColumns, 60, Button::EntryName, false);
      break;
    case 'L':
      EditField(f.LoginName, EntryLoginNameColumns, 90, Button::EntryLoginName, false);
      break;
    case 'O':
      EditField(f.Password, EntryPasswordColumns, 120, Button::EntryPassword, true);
      break;
    case 'E':
      MacroEditMode(f.AutoLogin);
      break;
    case 'N':
      ChooseDigit(f.AutoLogin, '0', AutoLoginButton);
      break;
    default:
      if (key >= '1' && key <= '8')
        ChooseDigit(f.AutoLogin, static_cast<char>(key), AutoLoginButton);
      break;
  }
  return false;
}

}  // namespace

EntryFields SplitEntry(const std::string& line) {
  EntryFields f;
  f.Name = Columns(line, 0, EntryNameColumns);
  f.Number = Columns(line, 24, EntryNumberColumns);
  f.AutoLogin = Column(line, 44);
  f.Prefix = Column(line, 46);
  f.LoginName = Columns(line, 47, EntryLoginNameColumns);
  f.Password = Columns(line, 66, EntryPasswordColumns);
  return f;
}

std::string JoinEntry(const EntryFields& f) {
  std::string line = PadTo(f.Name.substr(0, EntryNameColumns), 24);
  line += PadTo(f.Number.substr(0, EntryNumberColumns), 43 - 24);
  line += f.AutoLogin;
  line += ' ';
  line += f.Prefix;
  line += ' ';
  line += PadTo(f.LoginName.substr(0, EntryLoginNameColumns), 66 - 47);
  line += f.Password.substr(0, EntryPasswordColumns);
  return line;
}

void EditEntry(int n) {
  if (n < 1 || n > DirectoryEntries) return;
  EntryFields f = SplitEntry(DirectoryLines[n]);
  DrawEditor(f);
  MouseShow();
  bool leave = false;
  while (!leave) {
    if (MousePressCount(0) == 1) {
      MouseGetPos(MouseX, MouseY);
      leave = EditorClick(f);
    }
    if (!leave && pc::KeyPressed()) leave = EditorKey(f, pc::ReadKey());
  }
  DirectoryLines[n] = JoinEntry(f);
}
