// The tagged-file picker on the emulated PC: a program that runs PickFiles in one mode
// and reports what the picker answered; the test clicks and types as a user does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "support/host_files.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_file.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/file_picker.h"
#include "ui/mouse.h"
#include "ui/toolkit_reset.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using screen_expect::ExpectTextAt;

namespace {

constexpr auto kWait = 10s;

struct PickResult {
  std::atomic<bool> done{false};
  bool chosen = false;
  std::vector<std::string> tagged;
  int count = 0;
  bool all = false;
  std::string tail;
  std::string directory;
};

pc::ProgramMain PickerProgram(PickResult& out, bool multiple, bool external, std::string current) {
  return [&out, multiple, external, current] {
    ToolkitReset();
    int16_t driver = pc::Detect;
    int16_t mode = 0;
    pc::InitGraph(driver, mode, "");
    NoMouse = !MouseReset();
    LoadButtonFile();
    CurrentDir = current;
    PickMultiple = multiple;
    PickForExternal = external;
    out.chosen = PickFiles();
    for (int i = 1; i <= 22; ++i) out.tagged.push_back(TaggedNames[i]);
    out.count = TaggedCount;
    out.all = PickAllFiles;
    out.tail = CommandTail;
    out.directory = PickerDirectory();
    out.done.store(true, std::memory_order_release);
  };
}

class Picker : public ::testing::Test {
 protected:
  explicit Picker(bool mouse = true) {
    pc::MachineOptions options = program_session::Options("none");
    options.mouse = mouse;
    s_ = std::make_unique<TestSession>(options);
    dir_ = s_->StartDir();
    s_->machine().AddShippedFile("VAMRIX.BUT", ShippedButtonFile());
  }
  void Files(const std::string& sub, int n, const std::string& prefix) {
    fs::create_directories(dir_ / sub);
    for (int i = 0; i < n; ++i) {
      const std::string name = prefix + (i < 10 ? "0" : "") + std::to_string(i) + ".TXT";
      host_files::WriteHostFile(dir_ / sub / name, "x");
    }
  }
  void Run(bool multiple, bool external, const std::string& current = "V:\\") {
    s_->Start(PickerProgram(out_, multiple, external, current));
    ASSERT_TRUE(s_->WaitForText(260, 442, current.substr(0, 3), kWait)) << "no picker";
  }
  // Clicks the cell of column j (1..4), row i (1..26).
  void ClickCell(int j, int i) { s_->Click(110 * j - 50, 15 * i - 3); }
  std::string Cell(int j, int i, int chars = 12) {
    return s_->DecodeText(110 * j - 100, 15 * i - 5, chars);
  }
  void ClickButton(int n) { program_session::ClickButton(*s_, n); }
  static int Buttons_x1(int n) { return program_session::ButtonRect(n).x1; }
  static int Buttons_x2(int n) { return program_session::ButtonRect(n).x2; }
  static int Buttons_y1(int n) { return program_session::ButtonRect(n).y1; }
  bool Finished() { return s_->WaitFor([&] { return out_.done.load(std::memory_order_acquire); }, kWait); }

  std::unique_ptr<TestSession> s_;
  fs::path dir_;
  PickResult out_;
};

TEST_F(Picker, PagesShowTheSortedNamesAndASingleClickAnswers) {
  Files("many", 60, "F");
  Run(false, false, "V:\\MANY\\");
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) == "F00.TXT"; }, kWait)) << Cell(1, 1);
  EXPECT_EQ(Cell(1, 26, 7), "F25.TXT");
  EXPECT_EQ(Cell(2, 1, 7), "       ");  // name 131 does not exist
  EXPECT_EQ(s_->DecodeCell(10, 10).fg, 7);
  s_->KeyName("pgdn");
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) == "F26.TXT"; }, kWait)) << Cell(1, 1);
  ClickCell(1, 3);
  ASSERT_TRUE(Finished());
  EXPECT_TRUE(out_.chosen);
  EXPECT_EQ(out_.tagged[0], "V:\\MANY\\F28.TXT");
}

TEST_F(Picker, TagsUpToTwentyTwoAndUntaggingMovesTheRowsUp) {
  Files("t", 30, "T");
  Run(true, false, "V:\\T\\");
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) == "T00.TXT"; }, kWait));
  EXPECT_TRUE(s_->WaitForText(500, 15, "TAGED FILES", kWait));
  for (int i = 1; i <= 23; ++i) ClickCell(1, i);
  ASSERT_TRUE(s_->WaitForText(490, 15 * 22 + 55, "T21.TXT", kWait));
  ExpectTextAt(*s_, {{490, 15 * 1 + 55, "T00.TXT"}});
  // Row 5 untagged: the rows after it move up.
  s_->Click(560, 15 * (5 + 4) - 3);
  ASSERT_TRUE(s_->WaitForText(490, 15 * 5 + 55, "T05.TXT", kWait)) << s_->DecodeText(490, 130, 8);
  ExpectTextAt(*s_, {{490, 15 * 21 + 55, "T21.TXT"}});
  s_->Type("l");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(out_.count, 21);
  EXPECT_EQ(out_.tagged[3], "V:\\T\\T03.TXT");
  EXPECT_EQ(out_.tagged[4], "V:\\T\\T05.TXT");
  EXPECT_EQ(out_.tagged[20], "V:\\T\\T21.TXT");
  EXPECT_EQ(out_.tagged[21], "");
}

TEST_F(Picker, AllFilesToggleAndTheDirectoryItMeans) {
  Files("sub", 3, "S");
  Files("", 2, "R");
  Run(true, false);
  // Nothing chosen: L keeps the picker open.
  s_->Type("l");
  // A path change: the list shows the other directory, and "all files" means it.
  s_->Type("p");
  s_->Type("\b\b\bV:\\SUB\r");
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) == "S00.TXT"; }, kWait)) << Cell(1, 1);
  EXPECT_FALSE(out_.done.load());
  const int x = (Buttons_x1(Button::PickerTagAll) + Buttons_x2(Button::PickerTagAll)) / 2;
  const int y = Buttons_y1(Button::PickerTagAll) + 3;
  const int raised = s_->Pixel(x, y);
  s_->Type("t");
  ASSERT_TRUE(s_->WaitFor([&] { return s_->Pixel(x, y) != raised; }, kWait));  // drawn pressed
  s_->Type("t");
  ASSERT_TRUE(s_->WaitFor([&] { return s_->Pixel(x, y) == raised; }, kWait));
  s_->Type("t");
  s_->Type("l");
  ASSERT_TRUE(Finished());
  EXPECT_TRUE(out_.all);
  EXPECT_EQ(out_.count, 0);
  EXPECT_EQ(out_.directory, "V:\\SUB\\");
}

TEST_F(Picker, AMissingPathIsReportedAndTheListStays) {
  Files("", 2, "R");
  Run(false, false);
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) != "       "; }, kWait));
  const std::string first = Cell(1, 1);
  s_->Type("p");
  s_->Type("\b\b\bV:\\NOWHERE\r");
  ASSERT_TRUE(s_->WaitForText(260, 442, "PATH NOT FOUND", kWait));
  ASSERT_TRUE(s_->WaitForText(260, 442, "V:\\", kWait));
  EXPECT_EQ(Cell(1, 1), first);
  s_->Type("\x1b");
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(out_.chosen);
}

TEST_F(Picker, CommandTailTakesBareNamesHereAndPathsElsewhereAndNDropsTheLast) {
  Files("", 2, "R");
  Files("o", 2, "O");
  Run(false, true);
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) == "R00.TXT"; }, kWait)) << Cell(1, 1);
  ClickCell(1, 1);  // R00.TXT in the current directory
  ASSERT_TRUE(s_->WaitForText(110, 412, " R00.TXT", kWait));
  s_->Type("p");
  s_->Type("\b\b\bV:\\O\r");
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 7) == "O00.TXT"; }, kWait));
  ClickCell(1, 2);
  ClickCell(1, 1);
  ASSERT_TRUE(s_->WaitForText(110, 412, " R00.TXT V:\\O\\O01.TXT V:\\O\\O00.TXT", kWait));
  s_->Type("n");
  ASSERT_TRUE(s_->WaitFor([&] { return s_->DecodeText(110, 412, 23) == " R00.TXT V:\\O\\O01.TXT  "; }, kWait));
  s_->Type("l");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(out_.tail, " R00.TXT V:\\O\\O01.TXT");
}

// The tail takes a name while it and the name together hold at most 64 characters: five
// names of twelve (65 with their blanks), then no more.
TEST_F(Picker, TheCommandTailTakesNoNameOnceItWouldPass64Characters) {
  Files("", 7, "ABCDEF");
  Run(false, true);
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1) == "ABCDEF00.TXT"; }, kWait)) << Cell(1, 1);
  std::string tail;
  for (int i = 1; i <= 5; ++i) {
    ClickCell(1, i);
    tail += " ABCDEF0" + std::to_string(i - 1) + ".TXT";
    ASSERT_TRUE(s_->WaitForText(110, 412, tail, kWait)) << i;
  }
  ASSERT_EQ(tail.size(), 65u);  // the fifth was taken at 52 + 12 = 64
  for (int i = 6; i <= 7; ++i) {
    ClickCell(1, i);
    // The picker has polled the mouse many times since: the click was seen and refused.
    const uint64_t before = s_->machine().idle().Waits();
    ASSERT_TRUE(s_->WaitFor([&] { return s_->machine().idle().Waits() - before > 20; }, kWait));
    EXPECT_EQ(s_->DecodeText(110, 412, 66), tail + " ") << i;
  }
  s_->Type("l");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(out_.tail, tail);
}

TEST_F(Picker, APathLongerThanATransferNameHoldsIsRefused) {
  std::string dos = "V:\\";
  std::string host;
  for (int i = 0; i < 8; ++i) {
    dos += "D123456" + std::to_string(i) + "\\";
    host += "D123456" + std::to_string(i) + "/";
  }
  Files(host, 1, "LONGNA");
  Run(false, false, dos);
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 12) == "LONGNA00.TXT"; }, kWait)) << Cell(1, 1);
  ClickCell(1, 1);
  ASSERT_TRUE(s_->WaitForText(260, 442, "NAME TOO LONG", kWait));
  s_->Type("\x1b");
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(out_.chosen);
  EXPECT_EQ(out_.tagged[0], "");
}

class PickerWithoutMouse : public Picker {
 protected:
  PickerWithoutMouse() : Picker(false) {}
};

TEST_F(PickerWithoutMouse, ArrowsMoveTheSelectionAndEnterTakesIt) {
  Files("k", 40, "K");
  Run(true, false, "V:\\K\\");
  // The soft pointer covers the end of the first name.
  ASSERT_TRUE(s_->WaitFor([&] { return Cell(1, 1, 5) == "K00.T"; }, kWait)) << Cell(1, 1);
  s_->KeyName("down");
  s_->KeyName("down");
  s_->KeyName("enter");  // slot 3
  s_->KeyName("right");  // slot 29: column 2, empty with 40 names
  s_->KeyName("enter");
  s_->KeyName("left");
  s_->KeyName("up");
  s_->KeyName("enter");  // slot 2
  s_->KeyName("pgdn");
  s_->KeyName("enter");  // slot 2 of page 2: name 28
  ASSERT_TRUE(s_->WaitForText(490, 15 * 3 + 55, "K27.TXT", kWait)) << s_->DecodeText(490, 100, 8);
  s_->Type("L");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(out_.count, 3);
  EXPECT_EQ(out_.tagged[0], "V:\\K\\K02.TXT");
  EXPECT_EQ(out_.tagged[1], "V:\\K\\K01.TXT");
  EXPECT_EQ(out_.tagged[2], "V:\\K\\K27.TXT");
}

}  // namespace
