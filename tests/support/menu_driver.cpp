#include "support/menu_driver.h"

namespace menu_driver {

void Start(host::TestSession& s) { ASSERT_TRUE(program_session::StartToReady(s)); }

::testing::AssertionResult StartOnPty(host::TestSession& s, const std::string& link) {
  ::testing::AssertionResult ready = program_session::StartToReady(s);
  if (!ready) return ready;
  if (!program_session::DrainPty(link, "ATZ\r\r")) {
    return ::testing::AssertionFailure() << "no modem string on " << link;
  }
  return ::testing::AssertionSuccess();
}

void OpenMenu(host::TestSession& s) {
  ASSERT_TRUE(s.KeyName("alt-f"));
  ASSERT_TRUE(s.WaitForText(100, 60, "UPLOAD PROTOCOLS", kWait)) << s.DecodeText(100, 60, 16);
}

void OpenMenuAndClick(host::TestSession& s, int button) {
  OpenMenu(s);
  if (!::testing::Test::HasFatalFailure()) program_session::ClickButton(s, button);
}

bool ClickInPicker(host::TestSession& s, const std::string& name) {
  int row = -1;
  const bool shown = s.WaitFor(
      [&] {
        for (int r = 0; r < 26; ++r) {
          if (s.DecodeText(10, 15 * r + 10, static_cast<int>(name.size())) == name) {
            row = r;
            return true;
          }
        }
        return false;
      },
      kWait);
  if (shown) s.Click(60, 15 * row + 12);
  return shown;
}

void PickName(host::TestSession& s, const std::string& name) {
  ASSERT_TRUE(ClickInPicker(s, name)) << "the picker shows no " << name;
}

void WaitNamePrompt(host::TestSession& s) {
  const bool prompt = s.WaitForText(30, 415, "Enter file name. Keep Blank to abort.", kWait);
  if (!prompt) s.Snapshot("/tmp/vamrix_name_prompt.png");
  ASSERT_TRUE(prompt);
}

void AnswerNamePrompt(host::TestSession& s, const std::string& name) {
  WaitNamePrompt(s);
  if (!::testing::Test::HasFatalFailure()) s.Type(name + "\r");
}

void WaitStatus(host::TestSession& s, const std::string& title) {
  ASSERT_TRUE(s.WaitForText(400, 5, title, kWait)) << s.DecodeText(400, 5, 20);
}

::testing::AssertionResult OutcomeShown(host::TestSession& s, const std::string& outcome,
                                        std::chrono::milliseconds timeout) {
  if (s.WaitForText(400, 24, outcome, timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.DecodeText(400, 24, 24);
}

bool MainRowShown(host::TestSession& s) {
  for (int y : {6, 7, 8}) {
    if (s.DecodeText(13, y, 4) == "EXIT") return true;
  }
  return false;
}

bool WaitMainRow(host::TestSession& s, std::chrono::milliseconds timeout) {
  return s.WaitFor([&] { return MainRowShown(s); }, timeout);
}

void WaitMenuClosed(host::TestSession& s, std::chrono::milliseconds timeout) {
  const bool closed = WaitMainRow(s, timeout);
  if (!closed) s.Snapshot("/tmp/vamrix_menu_closed.png");
  ASSERT_TRUE(closed);
}

}  // namespace menu_driver
