// The hot-key screen.
#include "setup/hot_key_setup.h"

#include "config/settings.h"
#include "setup/button_captions.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {


void HotKeysOn() {
  MouseHide();
  // Any flag but 'y' means off (a hand-edited "Y" too), so on acts on all of them.
  if (Settings.ShowHotKeys != 'y') {
    Settings.ShowHotKeys = 'y';
    ButtonDrawPressed(Button::HotKeysOn);
    ButtonDrawRaised(Button::HotKeysOff);
    FillButtonCaptions();
  }
  MouseShow();
}

void HotKeysOff() {
  MouseHide();
  if (Settings.ShowHotKeys == 'y') {
    Settings.ShowHotKeys = 'n';
    ButtonDrawRaised(Button::HotKeysOn);
    ButtonDrawPressed(Button::HotKeysOff);
    // The captions of the button file come back, without the hot letters put in front.
    LoadButtonFile();
    FillButtonCaptions();
  }
  MouseShow();
}

void HotKeyAction(int16_t button) {
  if (button == Button::HotKeysOn) HotKeysOn();
  if (button == Button::HotKeysOff) HotKeysOff();
}

void DrawHotKeyScreen() {
  MouseHide();
  SetupBackground(0, 0, 640, 480);
  SetupBar(10, 10, 100, 120, SetupColour::Cyan);
  SetupText(20, 20, "HOT KEYS", SetupColour::LightBlue);
  ButtonDrawRaised(Button::CommonExit);
  if (Settings.ShowHotKeys == 'y') {
    ButtonDrawPressed(Button::HotKeysOn);
    ButtonDrawRaised(Button::HotKeysOff);
  } else {
    ButtonDrawRaised(Button::HotKeysOn);
    ButtonDrawPressed(Button::HotKeysOff);
  }
}

}  // namespace

void HotKeySetup() {
  DrawHotKeyScreen();
  SelectedItem = Button::HotKeysOn;
  MouseShow();
  SetupButtonLoop(Button::HotKeysOn, Button::HotKeysOff, HotKeyAction);
}
