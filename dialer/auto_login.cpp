// The auto-login macros: language, player and edit mode.
#include "dialer/auto_login.h"

#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "config/directory_files.h"
#include "config/directory_state.h"
#include "ui/keys.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "terminal/emulation.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/popup.h"
#include "ui/screen_helpers.h"

namespace {

constexpr uint16_t Black = 0;
constexpr uint16_t Cyan = 3;
constexpr uint16_t Red = 4;
constexpr uint16_t Yellow = 14;

constexpr size_t MacroFieldMax = 60;
constexpr size_t MacroShownMax = 61;   // what fits in a field 500 pixels wide
constexpr uint16_t KeyPause_ms = 100;  // after Esc, Enter, the name and the password

void Text(uint16_t colour, int x, int y, const std::string& text) {
  pc::SetColor(colour);
  pc::OutTextXY(static_cast<int16_t>(x), static_cast<int16_t>(y), text);
}

int16_t MacroFieldY(int k) { return static_cast<int16_t>(235 + 30 * (k - 1)); }

void SendByte(uint8_t c) {
  if (Port != nullptr) PortPutChar(Port, c);
}

// One element performed; a wait only sets the number of clock changes to wait.
void Perform(const MacroElement& e, int& wait, const std::string& name,
             const std::string& password) {
  switch (e.Op) {
    case MacroOp::Wait:
      wait = e.Value + 1;
      break;
    case MacroOp::Esc:
      SendByte(Key::Esc);
      pc::Delay(KeyPause_ms);
      break;
    case MacroOp::Enter:
      SendByte(Key::Enter);
      pc::Delay(KeyPause_ms);
      break;
    case MacroOp::Name:
      TypeToPort(name);
      pc::Delay(KeyPause_ms);
      break;
    case MacroOp::Password:
      TypeToPort(password);
      pc::Delay(KeyPause_ms);
      break;
    case MacroOp::Char:
      SendByte(e.Value);
      break;
    case MacroOp::Skip:
    case MacroOp::End:
      break;
  }
}

void EditMacro(int k) {
  std::string edited;
  InputField(edited, static_cast<int16_t>(MacroFieldMax), 128, MacroFieldY(k),
             AutoLogins[static_cast<size_t>(k)], static_cast<int16_t>(Button::EntryNoAutoLogin + k),
             false);
  AutoLogins[static_cast<size_t>(k)] = edited.substr(0, AutoLoginMax);
}

// A click (or Enter) in edit mode. True: leave it.
bool EditModeClick() {
  if (ButtonHit(Button::EntryMacro)) return true;
  for (int k = 1; k <= AutoLoginCount; ++k) {
    if (ButtonHit(static_cast<int16_t>(Button::EntryNoAutoLogin + k))) EditMacro(k);
  }
  return false;
}

}  // namespace

MacroElement NextMacroElement(const std::string& macro, size_t& i) {
  if (MacroFinished(macro, i)) return {};
  const uint8_t c = static_cast<uint8_t>(macro[i]);
  if (c != '<') {
    ++i;
    return {MacroOp::Char, c};
  }
  const uint8_t command = static_cast<uint8_t>(macro[i + 1]);
  i += 2;
  if (command >= '1' && command <= '9') return {MacroOp::Wait, static_cast<uint8_t>(command - '0')};
  switch (command) {
    case 'E':
      return {MacroOp::Esc, 0};
    case 'R':
      return {MacroOp::Enter, 0};
    case 'N':
      return {MacroOp::Name, 0};
    case 'P':
      return {MacroOp::Password, 0};
    default:
      return {MacroOp::Skip, command};
  }
}

bool MacroFinished(const std::string& macro, size_t i) {
  if (i >= macro.size() || macro[i] == '{') return true;
  return macro[i] == '<' && i + 1 == macro.size();
}

std::string EntryLoginName(const std::string& line) {
  return line.size() > 47 ? line.substr(47, 18) : std::string();
}

std::string EntryPassword(const std::string& line) {
  return line.size() > 66 ? line.substr(66, 13) : std::string();
}

void PlayAutoLogin() {
  if (ConnectedEntry.empty()) return;
  const char digit = ConnectedEntry.size() >= 44 ? ConnectedEntry[43] : ' ';
  if (digit < '1' || digit > '8') return;
  const std::string macro = AutoLogins[static_cast<size_t>(digit - '0')];
  if (macro.empty()) return;

  pc::SetFillStyle(pc::SolidFill, Cyan);
  pc::Bar(0, 0, 639, 60);
  ButtonDrawRaised(Button::StopMacro);
  MouseSetYRange(0, 44);
  MouseShow();

  size_t i = 0;
  int wait = 0;
  pc::Delay(1000);
  std::string last_time = TimeString();
  const std::string name = EntryLoginName(ConnectedEntry);
  const std::string password = EntryPassword(ConnectedEntry);
  bool stop = false;
  while (!stop && !MacroFinished(macro, i)) {
    const std::string now = TimeString();
    if (now != last_time) {
      last_time = now;
      if (wait > 0) --wait;
    }
    if (wait == 0) Perform(NextMacroElement(macro, i), wait, name, password);
    // The board's answer keeps appearing while the macro types.
    if (Port != nullptr && PortCharReady(Port)) {
      uint8_t ch = 0;
      PortGetChar(Port, ch);
      EmulateChar(ch);
    }
    if (pc::KeyPressed()) {
      LastKey = pc::ReadKey();
      if (LastKey == 0) {
        pc::ReadKey();  // an extended key is dropped whole
      } else if (LastKey == Key::Esc) {
        stop = true;
      }
    }
    if (MousePressCount(0) == 1) {
      MouseGetPos(MouseX, MouseY);
      if (ButtonHit(Button::StopMacro)) stop = true;
    }
  }
  MouseHide();
}

void DrawMacroEditButton(bool editing) {
  if (editing) {
    ButtonDrawPressed(Button::EntryMacro);
    Text(Red, 430, 60, "EXIT EDIT MODE");
    Text(Red, 430, 75, "& SAVE");
    return;
  }
  ButtonDrawRaised(Button::EntryMacro);
  Text(Black, 430, 30, "Enter edit mode for");
  Text(Black, 430, 45, "auto login. Click on");
  Text(Black, 430, 60, "the auto button which");
  Text(Black, 430, 75, "you whant to edit.");
  Text(Red, 430, 30, "E");
}

void DrawMacroTexts() {
  for (int k = 1; k <= AutoLoginCount; ++k) {
    pc::SetFillStyle(pc::SolidFill, Yellow);
    pc::Bar(120, static_cast<int16_t>(223 + 30 * (k - 1)), 620,
            static_cast<int16_t>(247 + 30 * (k - 1)));
    Text(Black, 128, MacroFieldY(k), AutoLogins[static_cast<size_t>(k)].substr(0, MacroShownMax));
  }
}

void MacroEditMode(char auto_login) {
  MouseHide();
  SaveUnder(20, 190, 620, 217);
  pc::SetFillStyle(pc::SolidFill, Cyan);
  pc::Bar(20, 190, 620, 217);
  Text(Black, 25, 192, "<# = A one second delay # must = 1 to 9. <R = Enter key <E = Esc key.");
  Text(Black, 25, 206, "<N = name. <P = pasword. Type space only if you do at log on.");
  DrawMacroEditButton(true);
  const bool has_macro = auto_login >= '1' && auto_login <= '8';
  const int16_t entry_button =
      has_macro ? static_cast<int16_t>(Button::EntryNoAutoLogin + (auto_login - '0'))
                : (auto_login == '0' ? Button::EntryNoAutoLogin : int16_t{0});
  // The entry's own choice is shown raised, so that the eight buttons now pick a macro.
  if (has_macro) ButtonDrawRaised(entry_button);
  MouseShow();
  bool leave = false;
  while (!leave) {
    if (MousePressCount(0) == 1) {
      MouseGetPos(MouseX, MouseY);
      leave = EditModeClick();
    }
    if (!leave && pc::KeyPressed()) {
      const uint8_t key = pc::ReadKey();
      if (key == 0) {
        pc::ReadKey();
      } else if (key == Key::Esc) {
        leave = true;
      } else if (key == Key::Enter) {
        MouseGetPos(MouseX, MouseY);
        leave = EditModeClick();
      } else if (key >= '1' && key <= '8') {
        EditMacro(key - '0');
      }
    }
  }
  RestoreUnder(20, 190);
  MouseHide();
  DrawMacroEditButton(false);
  if (entry_button != 0) ButtonDrawPressed(entry_button);
  MouseShow();
}
