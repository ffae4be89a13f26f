// FillButtonCaptions: which buttons get which names from the settings, the hot letters in
// front of them, the cut at 18 characters, and what stays as the button file has it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "config/settings.h"
#include "setup/button_captions.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"

namespace {

class ButtonCaptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_buttons_, Buttons, sizeof saved_buttons_);
    saved_settings_ = Settings;
    Prepare();
  }
  void Prepare() {
    // Every button as a file would give it: its own caption and hot letter.
    for (int n = 1; n <= ButtonCount; ++n) {
      std::memset(&Buttons[n], 0, sizeof(ScreenButton));
      ShortStringSet(Buttons[n].Caption, ButtonCaptionMax, FileCaption(n));
      ShortStringSet(Buttons[n].HotLetter, ButtonHotLetterMax, std::string(1, 'A' + n % 26));
    }
    SetDefaultSettings();
    for (int i = 0; i < 5; ++i) Settings.PrefixName[i] = "Pre" + std::to_string(i + 1);
    for (int j = 0; j < 4; ++j) Settings.ListName[j] = "List" + std::to_string(j + 1);
    for (int k = 0; k < 8; ++k) Settings.ExternalProtocol[k].Name = "Ext" + std::to_string(k + 1);
    // Longer than any caption: cut to 18, with and without a hot letter in front.
    Settings.PrefixName[4] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Settings.ExternalProtocol[7].Name = "abcdefghijklmnopqrstuvwxyz";
  }
  void TearDown() override {
    std::memcpy(Buttons, saved_buttons_, sizeof saved_buttons_);
    Settings = saved_settings_;
  }
  static std::string FileCaption(int n) { return "FILE " + std::to_string(n); }
  static std::string Hot(int n) { return std::string(1, 'A' + n % 26); }

  // What every button's caption must be after FillButtonCaptions.
  std::map<int, std::string> Expected(bool hot_keys) const {
    std::map<int, std::string> expected;
    for (int n = 1; n <= ButtonCount; ++n) expected[n] = FileCaption(n);
    for (int i = 0; i < 5; ++i) expected[112 + i] = Settings.PrefixName[i].substr(0, 18);
    for (int j = 0; j < 4; ++j) expected[117 + j] = Settings.ListName[j];
    for (int k = 0; k < 8; ++k) {
      const std::string name = Settings.ExternalProtocol[k].Name.substr(0, 18);
      expected[121 + k] = expected[147 + k] = expected[167 + k] = name;
    }
    if (hot_keys) {
      for (int i = 0; i < 5; ++i) {
        expected[24 + i] = (Hot(24 + i) + Settings.PrefixName[i]).substr(0, 18);
        expected[41 + i] = (Hot(41 + i) + Settings.PrefixName[i]).substr(0, 18);
      }
      for (int j = 0; j < 4; ++j) expected[30 + j] = Hot(30 + j) + Settings.ListName[j];
      expected[2] = "JSHELL";
      expected[5] = "=DOOR WAY";
    }
    return expected;
  }

  ScreenButton saved_buttons_[ButtonCount + 1];
  SettingsRecord saved_settings_;
};

TEST_F(ButtonCaptionsTest, NamesGoToTheirButtonsAndHotKeysDecideTheRest) {
  for (char show : {'y', 'n', 'Y'}) {
    SCOPED_TRACE(std::string("ShowHotKeys ") + show);
    Prepare();
    Settings.ShowHotKeys = show;
    FillButtonCaptions();
    const std::map<int, std::string> expected = Expected(show == 'y');
    for (int n = 1; n <= ButtonCount; ++n) {
      EXPECT_EQ(ButtonCaption(static_cast<int16_t>(n)), expected.at(n)) << "button " << n;
    }
  }
  // The cut is at 18 characters, the hot letter counted.
  EXPECT_EQ(ButtonCaption(Button::NamePrefix5), "ABCDEFGHIJKLMNOPQR");
  EXPECT_EQ(ButtonCaption(Button::UploadExternal8), "abcdefghijklmnopqr");
  Settings.ShowHotKeys = 'y';
  FillButtonCaptions();
  EXPECT_EQ(ButtonCaption(Button::DirPrefix5), Hot(28) + "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(ButtonCaption(Button::EntryPrefix5).size(), 18u);
}

}  // namespace
