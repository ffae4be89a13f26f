// The setup menu screen and its loop.
#include "setup/setup_menu.h"

#include "platform/pc/graph.h"
#include "setup/button_name_setup.h"
#include "setup/hot_key_setup.h"
#include "setup/line_setup.h"
#include "setup/modem_setup.h"
#include "setup/protocol_setup.h"
#include "setup/setup_screen.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

constexpr int16_t LineButton = 56;
constexpr int16_t ModemButton = 57;
constexpr int16_t ProtocolButton = 58;
constexpr int16_t HotKeyButton = 59;
constexpr int16_t ButtonNameButton = 60;
constexpr int16_t MenuExitButton = 61;

void LeaveMenu() {
  SetupDone = true;
  SetupApply();
}

// Every hit runs, in this order. The hits are taken first: a screen that runs reads
// clicks of its own into MouseX and MouseY.
void MenuClick() {
  bool hit[MenuExitButton - LineButton + 1] = {};
  for (int16_t b = LineButton; b <= MenuExitButton; ++b) hit[b - LineButton] = ButtonHit(b);
  if (hit[LineButton - LineButton]) LineSetup();
  if (hit[ModemButton - LineButton]) ModemSetup();
  if (hit[ProtocolButton - LineButton]) ExternalProtocolSetup();
  if (hit[HotKeyButton - LineButton]) HotKeySetup();
  if (hit[ButtonNameButton - LineButton]) ButtonNameSetup();
  if (hit[MenuExitButton - LineButton]) LeaveMenu();
}

void MenuKey(uint8_t key) {
  switch (SetupUpper(key)) {
    case 'T': LineSetup(); break;
    case 'D': ModemSetup(); break;
    case 'P': ExternalProtocolSetup(); break;
    case 'C': HotKeySetup(); break;
    case 'B': ButtonNameSetup(); break;
    default: break;
  }
}

}  // namespace

void SetupMenuScreen() {
  MouseHide();
  SelectedItem = 0;
  SetupBackground(0, 0, 639, 479);
  for (int16_t b = LineButton; b <= MenuExitButton; ++b) ButtonDrawRaised(b);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 4);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::SetColor(SetupColour::Red);
  pc::OutTextXY(200, 50, "Vamrix SETUP");
  pc::OutTextXY(230, 100, "MENU");
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  MouseShow();
}

void SetupMenu() {
  SetupMenuScreen();
  while (!SetupDone) {
    uint8_t key = 0;
    switch (SetupPoll(key)) {
      // Enter on the menu is a click where the pointer is, with or without a mouse.
      case SetupEvent::Click:
      case SetupEvent::Select:
        MenuClick();
        break;
      case SetupEvent::Escape:
        LeaveMenu();
        break;
      case SetupEvent::Key:
        MenuKey(key);
        break;
      case SetupEvent::Left:
      case SetupEvent::Right:
      case SetupEvent::None:
        break;
    }
  }
  MouseHide();
  SelectedItem = 0;
}
