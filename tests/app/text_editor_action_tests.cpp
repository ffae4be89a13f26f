// The text editor opened from the terminal (Alt-T, main button 3) and driven by its pump:
// keys, the name field, clicks, the question, and the terminal screen it returns to.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "platform/serial/lines/loopback.h"
#include "support/host_files.h"
#include "support/menu_driver.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using host::TestSession;
using host_files::ReadHostFile;
using menu_driver::ClickInPicker;
using namespace program_session;
using screen_expect::ExpectTextAt;

namespace {

// The title, and the status line that is drawn after the text rows.
bool EditorShown(TestSession& s) {
  return s.DecodeText(370, 10, 13) == " Vindo STATUS" && s.DecodeText(10, 470, 5) == "LINE:";
}
// Editor grid row r (1..25), trailing blanks dropped.
std::string GridRow(TestSession& s, int r) {
  std::string text = s.DecodeText(0, r * 16 + 56, 80);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
bool WaitForGridRow(TestSession& s, int r, const std::string& text) {
  return s.WaitFor([&] { return GridRow(s, r) == text; }, kWait);
}
// Waits for the row, then expects it.
void ExpectGridRow(TestSession& s, int r, const std::string& text) {
  WaitForGridRow(s, r, text);
  EXPECT_EQ(GridRow(s, r), text) << "row " << r;
}
bool PickerShown(TestSession& s) {
  return s.Pixel(6, 6) == 9 && s.Pixel(256, 436) == 14;  // the grid and the path box
}

TEST(TextEditorAction, AltTEditsSavesAndReturnsToTheTerminal) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  pc::LoopbackLine* far = s.machine().Loopback(0);
  far->FarWrite("BEFORE THE EDITOR\r\n");
  ASSERT_TRUE(s.WaitForScreenText("BEFORE THE EDITOR", kWait));
  int before_row = 0;
  for (int r = 1; r <= 50 && before_row == 0; ++r)
    if (Row(s, r) == "BEFORE THE EDITOR") before_row = r;
  ASSERT_NE(before_row, 0);

  s.KeyName("alt-t");
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  s.Type("Dear board,");
  s.KeyName("enter");
  s.Type("hello");
  ASSERT_TRUE(WaitForGridRow(s, 2, "hello"));
  ExpectGridRow(s, 1, "Dear board,");
  // Save As through the name field: an extended key goes to the field too.
  s.KeyName("alt-a");
  s.Type("nte.txt");
  for (int i = 0; i < 6; ++i) s.KeyName("left");
  s.Type("o");
  s.KeyName("enter");
  const fs::path saved = fs::path(s.StartDir()) / "note.txt";
  ASSERT_TRUE(s.WaitFor([&] { return fs::exists(saved); }, kWait));
  EXPECT_EQ(ReadHostFile(saved), "Dear board,\r\nhello  \r\n");
  // Saved: Esc closes at once, and the terminal is back as it was.
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !EditorShown(s); }, kWait));
  ASSERT_TRUE(WaitForRow(s, before_row, "BEFORE THE EDITOR"));
  ExpectTextAt(s, {{214 + 13, 8, "TEXT EDIT"}});
  // Nothing typed in the editor reached the line; the terminal sends again.
  s.Type("Q");
  std::string seen;
  ASSERT_TRUE(FarReceives(*far, seen, "Q"));
  EXPECT_EQ(seen, "Q");
  EXPECT_EQ(Exit(s), 0);
}

// The editor draws down to the first terminal row; after Esc the whole band above the
// terminal rows is as it was before it opened, button row and all.
TEST(TextEditorAction, EscLeavesNothingOfTheEditorAboveTheTerminalRows) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  auto band = [&] {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 640; ++x) pixels.push_back(s.Pixel(x, y));
    return pixels;
  };
  const std::vector<uint8_t> before = band();
  s.KeyName("alt-t");
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  ASSERT_NE(band(), before);
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !EditorShown(s); }, kWait));
  s.WaitFor([&] { return band() == before; }, kWait);
  const std::vector<uint8_t> after = band();
  int differing = 0;
  int first_y = -1;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    if (first_y < 0) first_y = static_cast<int>(i / 640);
    ++differing;
  }
  EXPECT_EQ(differing, 0) << "first at y " << first_y;
  EXPECT_EQ(Exit(s), 0);
}

TEST(TextEditorAction, TheButtonOpensItAndTheQuestionGuardsUnsavedText) {
  TestSession s(Options("loopback"));
  ASSERT_TRUE(StartToTerminal(s));
  ClickButton(s, Button::MainTextEdit);
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  // The pump waiting for a key lets the machine idle: a pump that never waits shows none.
  const uint64_t before = s.machine().idle().Waits();
  EXPECT_TRUE(s.WaitFor([&] { return s.machine().idle().Waits() - before > 20; }, kWait));
  s.Type("unsaved");
  ASSERT_TRUE(WaitForGridRow(s, 1, "unsaved"));
  ClickButton(s, Button::EditorExit);
  ASSERT_TRUE(s.WaitForText(225, 110, "CHANGES NOT SAVED", kWait));
  ClickButton(s, Button::EditorCancel);
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(225, 110, 17) != "CHANGES NOT SAVED"; }, kWait));
  EXPECT_TRUE(EditorShown(s));
  s.Type("!");
  ASSERT_TRUE(WaitForGridRow(s, 1, "unsaved!"));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitForText(225, 110, "CHANGES NOT SAVED", kWait));
  ClickButton(s, Button::EditorLoseIt);
  ASSERT_TRUE(s.WaitFor([&] { return !EditorShown(s); }, kWait));
  // Opened again, the text is gone.
  s.KeyName("alt-t");
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  EXPECT_TRUE(WaitForGridRow(s, 1, ""));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !EditorShown(s); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

// Load through the single-file picker: a DOS text file from another directory, the
// question before unsaved text is given up (both answers), and a cancelled picker.
TEST(TextEditorAction, LoadPicksAFileAndTheQuestionAndCancelKeepTheText) {
  TestSession s(Options("loopback"));
  const fs::path docs = fs::path(s.StartDir()) / "docs";
  fs::create_directory(docs);
  host_files::WriteHostFile(docs / "letter.txt", "Hello board\r\nsecond line\r\nno end");
  host_files::WriteHostFile(docs / "other.txt", "other text\r\n");
  ASSERT_TRUE(StartToTerminal(s));
  s.KeyName("alt-t");
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  // Unchanged: Alt-L goes straight to the picker; P and a path change its directory.
  s.KeyName("alt-l");
  ASSERT_TRUE(s.WaitFor([&] { return PickerShown(s); }, kWait));
  s.Type("p");
  s.Type("DOCS\r");
  ASSERT_TRUE(ClickInPicker(s, "LETTER.TXT"));
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  ASSERT_TRUE(WaitForGridRow(s, 1, "Hello board"));
  ExpectGridRow(s, 2, "second line");
  ExpectGridRow(s, 3, "no end");
  ExpectTextAt(s, {{250, 40, "LETTER.TXT"}});
  // Changed text: Load asks; Cancel keeps the text and the editor.
  s.Type("x");
  ASSERT_TRUE(WaitForGridRow(s, 1, "xHello board"));
  ClickButton(s, Button::EditorLoad);
  ASSERT_TRUE(s.WaitForText(225, 110, "CHANGES NOT SAVED", kWait));
  s.KeyName("alt-c");
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(225, 110, 17) != "CHANGES NOT SAVED"; }, kWait));
  EXPECT_FALSE(PickerShown(s));
  ExpectGridRow(s, 1, "xHello board");
  // Proceed gives the change up and opens the picker; Esc there leaves the text shown.
  s.KeyName("alt-l");
  ASSERT_TRUE(s.WaitForText(225, 110, "CHANGES NOT SAVED", kWait));
  ClickButton(s, Button::EditorLoseIt);
  ASSERT_TRUE(s.WaitFor([&] { return PickerShown(s); }, kWait));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  ASSERT_TRUE(WaitForGridRow(s, 1, "xHello board"));
  // Nothing is modified now: Load asks nothing, and the picked file replaces the text.
  ClickButton(s, Button::EditorLoad);
  ASSERT_TRUE(s.WaitFor([&] { return PickerShown(s); }, kWait));
  s.Type("p");
  s.Type("DOCS\r");
  ASSERT_TRUE(ClickInPicker(s, "OTHER.TXT"));
  ASSERT_TRUE(s.WaitFor([&] { return EditorShown(s); }, kWait));
  ASSERT_TRUE(WaitForGridRow(s, 1, "other text"));
  ExpectGridRow(s, 2, "");
  // Loaded, so unchanged: Esc closes at once.
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitFor([&] { return !EditorShown(s); }, kWait));
  EXPECT_EQ(Exit(s), 0);
}

}  // namespace
