// The setup menu screen and its loop.
#include "setup/setup_menu.h"

#include "platform/pc/graph.h"
#include "setup/button_name_setup.h"
#include "setup/hot_key_setup.h"
#include "setup/line_setup.h"
#include "setup/modem_setup.h"
#include "setup/protocol_setup.h"
#include "setup/setup_screen.h"
#include "ui/keys.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {


void LeaveMenu() {
  SetupDone = true;
  SetupApply();
}

// Every hit runs, in this order. The hits are taken first: a screen that runs reads
// clicks of its own into MouseX and MouseY.
void MenuClick() {
  constexpr int16_t first = Button::SetupTerminal;
  bool hit[Button::SetupExit - first + 1] = {};
  for (int16_t b = first; b <= Button::SetupExit; ++b) hit[b - first] = ButtonHit(b);
  if (hit[Button::SetupTerminal - first]) LineSetup();
  if (hit[Button::SetupModem - first]) ModemSetup();
  if (hit[Button::SetupProtocols - first]) ExternalProtocolSetup();
  if (hit[Button::SetupHotKeys - first]) HotKeySetup();
  if (hit[Button::SetupButtonNames - first]) ButtonNameSetup();
  if (hit[Button::SetupExit - first]) LeaveMenu();
}

void MenuKey(uint8_t key) {
  switch (UpperKey(key)) {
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
  for (int16_t b = Button::SetupTerminal; b <= Button::SetupExit; ++b) ButtonDrawRaised(b);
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
