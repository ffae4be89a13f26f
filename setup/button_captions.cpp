// Captions from the settings: prefix, list and external protocol names, and the main
// row's hot-key captions.
#include "setup/button_captions.h"

#include <string>

#include "config/settings.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"

namespace {

void SetCaption(int button, const std::string& text) {
  SetButtonCaption(static_cast<int16_t>(button), text.substr(0, CaptionMax));
}

// The button's own hot letter in front of the name.
void SetHotCaption(int button, const std::string& name) {
  SetCaption(button, ButtonHotLetter(static_cast<int16_t>(button)) + name);
}

}  // namespace

void FillButtonCaptions() {
  for (int i = 0; i < 5; ++i) SetCaption(Button::NamePrefix1 + i, Settings.PrefixName[i]);
  for (int j = 0; j < 4; ++j) SetCaption(Button::NameList1 + j, Settings.ListName[j]);
  // The same eight names on the external-protocol screen and on the upload and download
  // columns of the file-transfer menu.
  for (int k = 0; k < 8; ++k) {
    const std::string& name = Settings.ExternalProtocol[k].Name;
    SetCaption(Button::ProtocolExternal1 + k, name);
    SetCaption(Button::UploadExternal1 + k, name);
    SetCaption(Button::DownloadExternal1 + k, name);
  }
  if (Settings.ShowHotKeys != 'y') return;
  for (int i = 0; i < 5; ++i) SetHotCaption(Button::DirPrefix1 + i, Settings.PrefixName[i]);
  for (int j = 0; j < 4; ++j) SetHotCaption(Button::DirList1 + j, Settings.ListName[j]);
  for (int i = 0; i < 5; ++i) SetHotCaption(Button::EntryPrefix1 + i, Settings.PrefixName[i]);
  SetCaption(Button::MainDoorWay, "=DOOR WAY");
  SetCaption(Button::MainDosShell, "JSHELL");
}
