// The button-name screen.
#include "setup/button_name_setup.h"

#include <string>

#include "config/settings.h"
#include "platform/pc/graph.h"
#include "setup/button_captions.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"

namespace {

constexpr int16_t NameX = 140;

// The name a button edits, where it lies and how long it may be.
struct NameField {
  std::string* name;
  int16_t y;
  int16_t max;
};

NameField FieldOf(int16_t button) {
  if (button < Button::NameList1) {
    const int16_t i = static_cast<int16_t>(button - Button::NamePrefix1 + 1);
    return {&Settings.PrefixName[static_cast<size_t>(i - 1)], static_cast<int16_t>(30 * i + 30),
            static_cast<int16_t>(PrefixNameMax)};
  }
  const int16_t j = static_cast<int16_t>(button - Button::NameList1 + 1);
  return {&Settings.ListName[static_cast<size_t>(j - 1)], static_cast<int16_t>(30 * j + 280),
          static_cast<int16_t>(ListNameMax)};
}

void DrawButtonNameScreen() {
  MouseHide();
  SetupBackground(1, 1, 640, 480);
  SetupBar(10, 10, 260, 210, SetupColour::Cyan);
  SetupText(20, 20, " DIAL TAGED", SetupColour::Red);
  SetupText(20, 30, " NUMBERS", SetupColour::Red);
  SetupBar(10, 250, 260, 430, SetupColour::Cyan);
  SetupText(20, 260, " LOAD A NEW", SetupColour::Red);
  SetupText(20, 270, " DIALLING", SetupColour::Red);
  SetupText(20, 280, " DIRECTORY", SetupColour::Red);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 3);
  pc::OutTextXY(150, 215, "CHANGE BUTTON NAMES");
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  for (int16_t b = Button::NamePrefix1; b <= Button::NameList4; ++b) ButtonDrawRaised(b);
  ButtonDrawRaised(Button::CommonExit);
  for (int16_t b = Button::NamePrefix1; b <= Button::NameList4; ++b) {
    const NameField f = FieldOf(b);
    // The bar of a field reaches 5 pixels above its text and 15 below.
    SetupBar(130, static_cast<int16_t>(f.y - 5), 250, static_cast<int16_t>(f.y + 15),
             SetupColour::Yellow);
    SetupText(NameX, f.y, *f.name, SetupColour::Black);
  }
}

void EditName(int16_t button) {
  if (button < Button::NamePrefix1 || button > Button::NameList4) return;
  const NameField f = FieldOf(button);
  std::string answer;
  InputField(answer, f.max, NameX, f.y, *f.name, button, false);
  *f.name = answer.substr(0, static_cast<size_t>(f.max));
  FillButtonCaptions();
  MouseHide();
  ButtonDrawRaised(button);  // with its new caption
  MouseShow();
}

}  // namespace

void ButtonNameSetup() {
  DrawButtonNameScreen();
  SelectedItem = Button::NamePrefix1;
  MouseShow();
  SetupButtonLoop(Button::NamePrefix1, Button::NameList4, EditName);
}
