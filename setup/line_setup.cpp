// The line and terminal setup screen and its radio groups.
#include "setup/line_setup.h"

#include <string>

#include "config/settings.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

const std::array<RadioGroup, RadioGroupCount> RadioGroups = {{
    {RadioField::ComPort, Button::LineCom1, Button::LineCom4},
    {RadioField::DataBits, Button::LineData8, Button::LineData7},
    {RadioField::Parity, Button::LineParityNone, Button::LineParitySpace},
    {RadioField::StopBits, Button::LineStop1, Button::LineStop2},
    {RadioField::BaudRate, Button::LineBaud300, Button::LineBaud115200},
    {RadioField::Emulation, Button::LineAnsi, Button::LineTty},
    {RadioField::HardwareFlow, Button::LineHardwareFlowYes, Button::LineHardwareFlowNo},
    {RadioField::SoftwareFlow, Button::LineSoftwareFlowYes, Button::LineSoftwareFlowNo},
}};

const std::array<RadioChoice, RadioLast - RadioFirst + 1> RadioChoices = {{
    {Button::LineCom1, "1"},
    {Button::LineCom2, "2"},
    {Button::LineCom3, "3"},
    {Button::LineCom4, "4"},
    {Button::LineData8, "8"},
    {Button::LineData7, "7"},
    {Button::LineParityNone, "n"},
    {Button::LineParityEven, "e"},
    {Button::LineParityOdd, "o"},
    {Button::LineParityMark, "m"},
    {Button::LineParitySpace, "s"},
    {Button::LineStop1, "1"},
    {Button::LineStop2, "2"},
    {Button::LineBaud300, "300"},
    {Button::LineBaud1200, "1200"},
    {Button::LineBaud2400, "2400"},
    {Button::LineBaud4800, "4800"},
    {Button::LineBaud9600, "9600"},
    {Button::LineBaud19200, "19200"},
    {Button::LineBaud38400, "38400"},
    {Button::LineBaud57600, "57600"},
    {Button::LineBaud115200, "115200"},
    {Button::LineAnsi, "ANSI"},
    {Button::LineTty, "TTY"},
    {Button::LineHardwareFlowYes, "y"},
    {Button::LineHardwareFlowNo, "n"},
    {Button::LineSoftwareFlowYes, "y"},
    {Button::LineSoftwareFlowNo, "n"},
}};

std::array<bool, RadioLast - RadioFirst + 1> RadioSet{};
bool SetupDone = false;

namespace {

const RadioGroup& GroupOf(int16_t button) {
  for (const RadioGroup& group : RadioGroups) {
    if (button >= group.first && button <= group.last) return group;
  }
  return RadioGroups[0];  // not reached: callers pass RadioFirst..RadioLast
}

bool& IsSet(int16_t button) { return RadioSet[static_cast<size_t>(button - RadioFirst)]; }

const char* ValueOf(int16_t button) {
  return RadioChoices[static_cast<size_t>(button - RadioFirst)].value;
}

void WriteField(RadioField field, const std::string& value) {
  SettingsRecord& s = Settings;
  switch (field) {
    case RadioField::ComPort: s.ComPort = static_cast<int16_t>(std::stoi(value)); break;
    case RadioField::DataBits: s.DataBits = static_cast<int16_t>(std::stoi(value)); break;
    case RadioField::Parity: s.Parity = value[0]; break;
    case RadioField::StopBits: s.StopBits = static_cast<int16_t>(std::stoi(value)); break;
    // 32 bits: 115200 does not fit 16.
    case RadioField::BaudRate: s.BaudRate = static_cast<int32_t>(std::stol(value)); break;
    case RadioField::Emulation: s.Emulation = value; break;
    case RadioField::HardwareFlow: s.HardwareFlow = value[0]; break;
    case RadioField::SoftwareFlow: s.SoftwareFlow = value[0]; break;
  }
}

bool ValidRadio(int16_t button) { return button >= RadioFirst && button <= RadioLast; }

void DrawPanel(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const char* title,
               const char* second = nullptr) {
  SetupBar(x1, y1, x2, y2, SetupColour::Cyan);
  SetupText(static_cast<int16_t>(x1 + 10), static_cast<int16_t>(y1 + 10), title,
            SetupColour::Red);
  if (second != nullptr) {
    SetupText(static_cast<int16_t>(x1 + 10), static_cast<int16_t>(y1 + 20), second,
              SetupColour::Red);
  }
}

void DrawLineSetup() {
  SetupBackground(1, 1, 640, 480);
  DrawPanel(10, 10, 100, 180, "COM PORT");
  DrawPanel(110, 10, 200, 120, "DATA BITS");
  DrawPanel(210, 10, 300, 210, "PARITY");
  DrawPanel(310, 10, 400, 120, "STOP BITS");
  DrawPanel(410, 10, 500, 330, "BAND RATE");
  DrawPanel(510, 10, 600, 120, "EMULATION");
  DrawPanel(10, 280, 120, 390, "HARDWARE", "FLOW CONTROL");
  DrawPanel(130, 280, 240, 390, "SOFTWARE", "FLOW CONTROL");
  for (int16_t b = RadioFirst; b <= RadioLast; ++b) ButtonDrawRaised(b);
  ButtonDrawRaised(Button::CommonExit);
  for (int16_t b = RadioFirst; b <= RadioLast; ++b) {
    if (IsSet(b)) ButtonDrawPressed(b);
  }
}

}  // namespace

std::string RadioFieldText(RadioField field) {
  const SettingsRecord& s = Settings;
  switch (field) {
    case RadioField::ComPort: return std::to_string(s.ComPort);
    case RadioField::DataBits: return std::to_string(s.DataBits);
    case RadioField::Parity: return std::string(1, s.Parity);
    case RadioField::StopBits: return std::to_string(s.StopBits);
    case RadioField::BaudRate: return std::to_string(s.BaudRate);
    case RadioField::Emulation: return s.Emulation;
    case RadioField::HardwareFlow: return std::string(1, s.HardwareFlow);
    case RadioField::SoftwareFlow: return std::string(1, s.SoftwareFlow);
  }
  return {};
}

void SetupInit() {
  SetupDone = false;
  for (const RadioGroup& group : RadioGroups) {
    const std::string current = RadioFieldText(group.field);
    for (int16_t b = group.first; b <= group.last; ++b) IsSet(b) = current == ValueOf(b);
  }
}

void SetupApply() {
  for (const RadioGroup& group : RadioGroups) {
    for (int16_t b = group.first; b <= group.last; ++b) {
      if (IsSet(b)) WriteField(group.field, ValueOf(b));
    }
  }
}

void RadioChoose(int16_t button) {
  if (!ValidRadio(button)) return;
  MouseHide();
  if (!IsSet(button)) {
    ButtonDrawPressed(button);
    const RadioGroup& group = GroupOf(button);
    for (int16_t b = group.first; b <= group.last; ++b) {
      if (b != button && IsSet(b)) {
        ButtonDrawRaised(b);
        IsSet(b) = false;
      }
    }
    IsSet(button) = true;
  }
  MouseShow();
}

void LineSetup() {
  SelectedItem = RadioFirst;
  MouseHide();
  DrawLineSetup();
  MouseShow();
  SetupButtonLoop(RadioFirst, RadioLast, RadioChoose);
}
