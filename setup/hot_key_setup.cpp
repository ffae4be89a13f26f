// The hot-key screen.
#include "setup/hot_key_setup.h"

#include "config/settings.h"
#include "setup/button_captions.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

constexpr int16_t OnButton = 135;
constexpr int16_t OffButton = 136;

void HotKeysOn() {
  MouseHide();
  // Any flag but 'y' means off (a hand-edited "Y" too), so on acts on all of them.
  if (Settings.ShowHotKeys != 'y') {
    Settings.ShowHotKeys = 'y';
    ButtonDrawPressed(OnButton);
    ButtonDrawRaised(OffButton);
    FillButtonCaptions();
  }
  MouseShow();
}

void HotKeysOff() {
  MouseHide();
  if (Settings.ShowHotKeys == 'y') {
    Settings.ShowHotKeys = 'n';
    ButtonDrawRaised(OnButton);
    ButtonDrawPressed(OffButton);
    // The captions of the button file come back, without the hot letters put in front.
    LoadButtonFile();
    FillButtonCaptions();
  }
  MouseShow();
}

void HotKeyAction(int16_t button) {
  if (button == OnButton) HotKeysOn();
  if (button == OffButton) HotKeysOff();
}

void DrawHotKeyScreen() {
  MouseHide();
  SetupBackground(0, 0, 640, 480);
  SetupBar(10, 10, 100, 120, SetupColour::Cyan);
  SetupText(20, 20, "HOT KEYS", SetupColour::LightBlue);
  ButtonDrawRaised(SetupExitButton);
  if (Settings.ShowHotKeys == 'y') {
    ButtonDrawPressed(OnButton);
    ButtonDrawRaised(OffButton);
  } else {
    ButtonDrawRaised(OnButton);
    ButtonDrawPressed(OffButton);
  }
}

}  // namespace

void HotKeySetup() {
  DrawHotKeyScreen();
  SelectedItem = OnButton;
  MouseShow();
  SetupButtonLoop(OnButton, OffButton, HotKeyAction);
}
