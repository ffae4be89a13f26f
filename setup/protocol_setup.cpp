// The external-protocol and automatic-download screen and the edit screen of one entry.
#include "setup/protocol_setup.h"

#include <string>

#include "config/settings.h"
#include "setup/button_captions.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/keys.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"

namespace {

// The fields of one entry: button, key, where the text lies, its maximum.
struct EntryField {
  int16_t button;
  uint8_t key;
  int16_t y;
  int16_t max;
  std::string ExternalProtocolEntry::*field;
};

const EntryField EntryFields[] = {
    {Button::ProtocolName, 'N', 23, static_cast<int16_t>(ProtocolNameMax),
     &ExternalProtocolEntry::Name},
    {Button::ProtocolPath, 'F', 73, static_cast<int16_t>(ProtocolPathMax),
     &ExternalProtocolEntry::ProgramPath},
    {Button::ProtocolUploadArgs, 'U', 163, static_cast<int16_t>(ProtocolArgsMax),
     &ExternalProtocolEntry::SendArgs},
    {Button::ProtocolDownloadArgs, 'D', 193, static_cast<int16_t>(ProtocolArgsMax),
     &ExternalProtocolEntry::ReceiveArgs},
};
constexpr int16_t EntryTextX = 180;

const char* const EntryHelp[] = {
    "Thous two commands are the once that can be put into a",
    "batch file. The protocol should have exsamples for those",
    "two commands. This command should fit into the provided",
    "space. It will only contain stuff like comport number or",
    "modem speed. If you wish, you may write batch files and ",
    "run them from a shell to dos.",
};

void DrawAutoDownload() {
  if (Settings.AutoDownload == 'y') {
    ButtonDrawPressed(Button::AutoDownloadOn);
    ButtonDrawRaised(Button::AutoDownloadOff);
  } else {
    ButtonDrawRaised(Button::AutoDownloadOn);
    ButtonDrawPressed(Button::AutoDownloadOff);
  }
}

void DrawProtocolScreen() {
  MouseHide();
  SetupBackground(0, 0, 640, 480);
  SetupBar(10, 10, 145, 300, SetupColour::Cyan);
  SetupBar(10, 310, 145, 420, SetupColour::Cyan);
  SetupText(20, 20, "SETUP EXTERNAL", SetupColour::Red);
  SetupText(20, 30, "PROTOCOLS", SetupColour::Red);
  SetupText(20, 320, "AUTO DOWNLOAD", SetupColour::Red);
  SetupText(50, 330, "ZMODEM", SetupColour::Red);
  for (int16_t b = Button::ProtocolExternal1; b <= Button::AutoDownloadOff; ++b) {
    ButtonDrawRaised(b);
  }
  ButtonDrawRaised(Button::CommonExit);
  DrawAutoDownload();
  MouseShow();
}

void SetAutoDownload(char value) {
  MouseHide();
  Settings.AutoDownload = value;
  DrawAutoDownload();
  MouseShow();
}

// Buttons 121..130: an entry's edit screen, or the automatic download on or off.
void ProtocolAction(int16_t button) {
  if (button >= Button::ProtocolExternal1 && button <= Button::ProtocolExternal8) {
    const int16_t selected = SelectedItem;
    ProtocolEntryEdit(static_cast<int16_t>(button - Button::ProtocolExternal1 + 1));
    DrawProtocolScreen();
    // The keyboard selection stays on the entry that was edited.
    SelectedItem = selected;
    SoftPointerDraw(SelectedItem);
  } else if (button == Button::AutoDownloadOn) {
    SetAutoDownload('y');
  } else if (button == Button::AutoDownloadOff) {
    SetAutoDownload('n');
  }
}

void DrawEntryScreen(const ExternalProtocolEntry& entry) {
  MouseHide();
  SetupBackground(0, 0, 640, 480);
  SetupBar(175, 13, 630, 37, SetupColour::Yellow);
  SetupBar(175, 63, 630, 87, SetupColour::Yellow);
  SetupBar(175, 153, 630, 177, SetupColour::Yellow);
  SetupBar(175, 183, 630, 207, SetupColour::Yellow);
  ButtonDrawRaised(Button::CommonExit);
  for (const EntryField& f : EntryFields) ButtonDrawRaised(f.button);
  for (const EntryField& f : EntryFields) {
    SetupText(EntryTextX, f.y, entry.*f.field, SetupColour::Black);
  }
  SetupText(10, 45, "Name of the protcol as it will appear on button", SetupColour::LightGreen);
  SetupText(10, 95, "Full path and name to protocol.eg, c:\\vindo\\hslink.exe",
            SetupColour::LightGreen);
  int16_t y = 215;
  for (const char* line : EntryHelp) {
    SetupText(10, y, line, SetupColour::LightGreen);
    y = static_cast<int16_t>(y + 10);
  }
}

void EditEntryField(ExternalProtocolEntry& entry, const EntryField& f) {
  std::string answer;
  InputField(answer, f.max, EntryTextX, f.y, entry.*f.field, f.button, false);
  entry.*f.field = answer.substr(0, static_cast<size_t>(f.max));
  // A new name shows at once on the transfer menu's external buttons.
  FillButtonCaptions();
}

}  // namespace

void ProtocolEntryEdit(int16_t k) {
  if (k < 1 || k > static_cast<int16_t>(Settings.ExternalProtocol.size())) return;
  ExternalProtocolEntry& entry = Settings.ExternalProtocol[static_cast<size_t>(k - 1)];
  DrawEntryScreen(entry);
  SelectedItem = 0;
  MouseShow();
  bool leave = false;
  while (!leave) {
    uint8_t key = 0;
    switch (SetupPoll(key)) {
      case SetupEvent::Click:
        for (const EntryField& f : EntryFields) {
          if (ButtonHit(f.button)) EditEntryField(entry, f);
        }
        if (ButtonHit(Button::CommonExit)) leave = true;
        break;
      case SetupEvent::Key:
        for (const EntryField& f : EntryFields) {
          if (UpperKey(key) == f.key) EditEntryField(entry, f);
        }
        break;
      case SetupEvent::Escape:
        leave = true;
        break;
      // Enter and the arrows have no function here.
      case SetupEvent::Select:
      case SetupEvent::Left:
      case SetupEvent::Right:
      case SetupEvent::None:
        break;
    }
  }
}

void ExternalProtocolSetup() {
  DrawProtocolScreen();
  SelectedItem = Button::ProtocolExternal1;
  SoftPointerDraw(SelectedItem);
  SetupButtonLoop(Button::ProtocolExternal1, Button::AutoDownloadOff, ProtocolAction);
}
