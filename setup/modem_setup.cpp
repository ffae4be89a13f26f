// The modem setup screen.
#include "setup/modem_setup.h"

#include <array>

#include "config/settings.h"
#include "platform/pc/rtl.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {

constexpr int16_t TextX = 190;
constexpr int16_t NumberMax = 4;

// One field of the screen: its button, where its text and bar lie, and what it edits
// (a string of Settings, or one of the two numbers).
struct ModemField {
  int16_t button;
  int16_t y;
  int16_t max;
  int16_t bar_right;
  std::string* text;     // nullptr for a number
  int16_t* number;       // nullptr for a string
};

std::array<ModemField, 15> Fields() {
  SettingsRecord& s = Settings;
  return {{
      {Button::ModemInit, 23, 53, 625, &s.InitString, nullptr},
      {Button::ModemDial1, 53, 53, 625, &s.DialCommand[0], nullptr},
      {Button::ModemDial2, 83, 53, 625, &s.DialCommand[1], nullptr},
      {Button::ModemDial3, 113, 53, 625, &s.DialCommand[2], nullptr},
      {Button::ModemDial4, 143, 53, 625, &s.DialCommand[3], nullptr},
      {Button::ModemDial5, 173, 53, 625, &s.DialCommand[4], nullptr},
      {Button::ModemWait, 203, NumberMax, 505, nullptr, &s.DialWaitSeconds},
      {Button::ModemPause, 233, NumberMax, 505, nullptr, &s.DialPauseSeconds},
      {Button::ModemConnect, 263, 38, 505, &s.ResultConnect, nullptr},
      {Button::ModemBusy, 293, 38, 505, &s.ResultBusy, nullptr},
      {Button::ModemVoice, 323, 38, 505, &s.ResultVoice, nullptr},
      {Button::ModemNoDialTone, 353, 38, 505, &s.ResultNoDial, nullptr},
      {Button::ModemNoCarrier, 383, 38, 505, &s.ResultNoCarrier, nullptr},
      {Button::ModemFax, 413, 38, 505, &s.ResultFax, nullptr},
      {Button::ModemRing, 443, 38, 505, &s.ResultRing, nullptr},
  }};
}

// The two numbers as the screen shows them; kept while the screen is open.
std::string WaitText;
std::string PauseText;

std::string& NumberText(const ModemField& field) {
  return field.button == Button::ModemWait ? WaitText : PauseText;
}

void DrawModemSetup() {
  MouseHide();
  SetupBackground(0, 0, 640, 480);
  for (int16_t b = Button::ModemInit; b <= Button::ModemRing; ++b) ButtonDrawRaised(b);
  for (const ModemField& field : Fields()) {
    SetupBar(185, static_cast<int16_t>(field.y - 10), field.bar_right,
             static_cast<int16_t>(field.y + 14), SetupColour::Yellow);
    const std::string& shown = field.text != nullptr ? *field.text : NumberText(field);
    SetupText(TextX, field.y, shown, SetupColour::Black);
  }
}

void EditText(const ModemField& field) {
  std::string answer;
  InputField(answer, field.max, TextX, field.y, *field.text, field.button, false);
  *field.text = answer.substr(0, static_cast<size_t>(field.max));
}

// Asked again at once until the answer is a number the dialer can use.
void EditNumber(const ModemField& field) {
  std::string& text = NumberText(field);
  while (true) {
    std::string answer;
    InputField(answer, NumberMax, TextX, field.y, text, field.button, false);
    text = answer.substr(0, static_cast<size_t>(NumberMax));
    int16_t seconds = 0;
    if (DialSecondsFromText(text, seconds)) {
      *field.number = seconds;
      return;
    }
    // The window is being closed: the number keeps its last good value.
    if (pc::CloseRequested()) return;
  }
}

void EditField(int16_t button) {
  for (const ModemField& field : Fields()) {
    if (field.button != button) continue;
    if (field.text != nullptr) {
      EditText(field);
    } else {
      EditNumber(field);
    }
  }
}

// The exit button (100) lies between the busy (99) and voice (101) buttons and is skipped.
void MoveSelection(int16_t step) {
  SoftPointerErase();
  if (step < 0 && SelectedItem != Button::ModemInit) {
    --SelectedItem;
    if (SelectedItem == Button::CommonExit) --SelectedItem;
  }
  if (step > 0 && SelectedItem != Button::ModemRing) {
    ++SelectedItem;
    if (SelectedItem == Button::CommonExit) ++SelectedItem;
  }
  SoftPointerDraw(SelectedItem);
}

}  // namespace

bool DialSecondsFromText(const std::string& text, int16_t& seconds) {
  const std::string trimmed = TrimRight(text);
  if (trimmed.empty() || trimmed.size() > 4) return false;
  int32_t value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < DialSecondsMin || value > DialSecondsMax) return false;
  seconds = static_cast<int16_t>(value);
  return true;
}

void ModemSetup() {
  WaitText = IntToStr(Settings.DialWaitSeconds);
  PauseText = IntToStr(Settings.DialPauseSeconds);
  DrawModemSetup();
  SelectedItem = Button::ModemInit;
  MouseShow();
  bool leave = false;
  while (!leave) {
    uint8_t key = 0;
    switch (SetupPoll(key)) {
      case SetupEvent::Click:
        for (const ModemField& field : Fields()) {
          if (ButtonHit(field.button)) EditField(field.button);
        }
        if (ButtonHit(Button::CommonExit)) leave = true;
        break;
      case SetupEvent::Select:
        EditField(SelectedItem);
        break;
      case SetupEvent::Escape:
        leave = true;
        break;
      case SetupEvent::Left:
        MoveSelection(-1);
        break;
      case SetupEvent::Right:
        MoveSelection(1);
        break;
      case SetupEvent::Key:
      case SetupEvent::None:
        break;
    }
  }
  SetupMenuScreen();
}
