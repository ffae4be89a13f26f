// The test API over a running machine: a small program of the test's own draws with the
// graphics library, echoes keys and clicks on screen, and ends with Halt through the exit
// chain; the test drives it the way the program's own tests will.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "host/input_script.h"
#include "host/png.h"
#include "host/test_session.h"
#include "platform/graphics/graphics.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "support/screen_expect.h"

namespace {

// What the exit procedures saw, in the order they ran. Written on the program thread
// while it ends; read by the test after WaitExit.
std::mutex exit_log_mutex;
std::vector<std::string> exit_log;
pc::ExitProcedure saved_by_first = nullptr;
pc::ExitProcedure saved_by_second = nullptr;

void Log(const std::string& entry) {
  std::lock_guard lock(exit_log_mutex);
  exit_log.push_back(entry);
}

std::vector<std::string> ExitLog() {
  std::lock_guard lock(exit_log_mutex);
  return exit_log;
}

void FirstExit() {
  pc::SetExitProc(saved_by_first);
  Log("first:" + std::to_string(pc::ExitCode()));
}

void SecondExit() {
  pc::SetExitProc(saved_by_second);
  Log("second:" + std::to_string(pc::ExitCode()));
}

constexpr int kTitleY = 64;   // the first terminal row
constexpr int kKeysY = 80;
constexpr int kClickY = 96;
constexpr uint16_t kBackground = 1;  // blue
constexpr uint16_t kTextColour = 14; // yellow

void Line(int y, const std::string& text) {
  pc::SetFillStyle(pc::SolidFill, kBackground);
  pc::Bar(0, static_cast<int16_t>(y), 639, static_cast<int16_t>(y + 7));
  pc::SetColor(kTextColour);
  pc::OutTextXY(8, static_cast<int16_t>(y), text);
}

int PressCount(uint16_t button, int& x, int& y) {
  pc::MouseRegs regs;
  regs.ax = 5;
  regs.bx = button;
  pc::MouseInt(regs);
  x = regs.cx;
  y = regs.dx;
  return regs.bx;
}

// Echoes keys ("<scan>" for extended ones) and clicks; Alt-X ends with code 7, a close
// request with code 5 (its exit action), F10 ignores close requests from then on.
void TinyProgram() {
  saved_by_first = pc::GetExitProc();
  pc::SetExitProc(FirstExit);
  saved_by_second = pc::GetExitProc();
  pc::SetExitProc(SecondExit);

  int16_t driver = pc::Detect, mode = 0;
  pc::InitGraph(driver, mode, "");
  if (pc::GraphResult() != pc::grOk) pc::Halt(1);
  pc::SetFillStyle(pc::SolidFill, kBackground);
  pc::Bar(0, 0, 639, 479);
  pc::SetFillStyle(pc::SolidFill, 4);
  pc::Bar(600, 10, 609, 19);  // a red square for the pixel test
  Line(kTitleY, "READY");
  pc::MouseRegs regs;
  regs.ax = 0;
  pc::MouseInt(regs);
  regs.ax = 1;
  pc::MouseInt(regs);

  std::string typed;
  bool answer_close = true;
  while (true) {
    if (answer_close && pc::CloseRequested()) pc::Halt(5);
    if (pc::KeyPressed()) {
      uint8_t code = pc::ReadKey();
      if (code == 0) {
        uint8_t scan = pc::ReadKey();
        if (scan == 45) pc::Halt(7);  // Alt-X
        if (scan == 68) answer_close = false;  // F10
        typed.append("<").append(std::to_string(scan)).append(">");
      } else {
        typed.push_back(static_cast<char>(code));
      }
      Line(kKeysY, typed);
    }
    int x = 0, y = 0;
    if (PressCount(0, x, y) > 0) Line(kClickY, "L " + std::to_string(x) + "," + std::to_string(y));
    if (PressCount(1, x, y) > 0) Line(kClickY, "R " + std::to_string(x) + "," + std::to_string(y));
  }
}

class TestSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(exit_log_mutex);
    exit_log.clear();
  }
};

TEST_F(TestSessionTest, KeysPixelsTextAndExitChain) {
  host::TestSession session;
  session.Start(TinyProgram);
  ASSERT_TRUE(session.WaitForText(8, kTitleY, "READY"));
  EXPECT_TRUE(session.ScreenContains("READY"));
  EXPECT_FALSE(session.ScreenContains("READY!"));

  screen_expect::ExpectPixels(session, {{604, 14, 4}, {599, 14, kBackground}});
  EXPECT_EQ(session.Pixel(700, 14), 0);  // off the screen

  host::Cell r = session.DecodeCell(8, kTitleY);
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.code, 'R');
  EXPECT_EQ(r.fg, kTextColour);
  EXPECT_EQ(r.bg, kBackground);

  // More keys than the BIOS buffer holds: none is lost.
  const std::string text = "The quick brown fox jumps 0123456789";
  ASSERT_TRUE(session.Type(text));
  ASSERT_TRUE(session.KeyName("f1"));
  ASSERT_TRUE(session.Key({'!', 2}));
  const std::string echoed = text + "<59>!";
  EXPECT_TRUE(session.WaitForText(8, kKeysY, echoed)) << session.DecodeText(8, kKeysY, 50);
  EXPECT_FALSE(session.KeyName("no-such-key"));

  ASSERT_TRUE(session.KeyName("alt-x"));
  EXPECT_EQ(session.WaitExit(), 7);
  EXPECT_FALSE(session.machine().Running());
  // Exit procedures run in reverse order of registration, seeing the exit code.
  EXPECT_EQ(ExitLog(), (std::vector<std::string>{"second:7", "first:7"}));
  EXPECT_FALSE(session.Key({'a', 30}));  // nobody reads any more
}

TEST_F(TestSessionTest, ClicksReachTheMouseDriver) {
  host::TestSession session;
  session.Start(TinyProgram);
  ASSERT_TRUE(session.WaitForText(8, kTitleY, "READY"));
  session.Click(123, 45);
  EXPECT_TRUE(session.WaitForText(8, kClickY, "L 123,45"));
  session.RightClick(7, 400);
  EXPECT_TRUE(session.WaitForText(8, kClickY, "R 7,400"));
  session.Move(300, 200);
  EXPECT_TRUE(session.WaitFor([&] {
    int x = 0, y = 0;
    session.machine().mouse().Position(x, y);
    return x == 300 && y == 200;
  }));
  EXPECT_TRUE(session.machine().mouse().PointerVisible());
}

TEST_F(TestSessionTest, SnapshotIsTheFrameAsPng) {
  host::TestSession session;
  session.Start(TinyProgram);
  ASSERT_TRUE(session.WaitForText(8, kTitleY, "READY"));
  session.Move(20, 20);  // the pointer is never part of the picture
  std::string path = session.StartDir() + "/shot.png";
  ASSERT_TRUE(session.Snapshot(path));
  std::vector<uint8_t> frame(640 * 480);
  session.machine().graphics().CopyFrame(frame.data());
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, host::EncodePalettePng(frame.data(), 640, 480, pc::kVgaPalette));
  EXPECT_FALSE(session.Snapshot(session.StartDir() + "/no/such/dir/shot.png"));
}

TEST_F(TestSessionTest, CloseRequestIsAnsweredOrEndsThroughTheExitChain) {
  {
    host::TestSession session;
    session.Start(TinyProgram);
    ASSERT_TRUE(session.WaitForText(8, kTitleY, "READY"));
    session.machine().RequestClose();
    EXPECT_EQ(session.WaitExit(), 5);  // the program's own answer
    EXPECT_EQ(ExitLog(), (std::vector<std::string>{"second:5", "first:5"}));
  }
  {
    std::lock_guard lock(exit_log_mutex);
    exit_log.clear();
  }
  host::TestSession session;
  session.Start(TinyProgram);
  ASSERT_TRUE(session.WaitForText(8, kTitleY, "READY"));
  ASSERT_TRUE(session.KeyName("f10"));
  ASSERT_TRUE(session.WaitForText(8, kKeysY, "<68>"));
  session.machine().RequestClose();
  // Ignored by the program: the machine halts it once the grace is over.
  EXPECT_EQ(session.WaitExit(pc::MachineControl::kGrace * 4), 0);
  EXPECT_EQ(ExitLog(), (std::vector<std::string>{"second:0", "first:0"}));
}

TEST_F(TestSessionTest, ScriptPlaysAgainstTheMachine) {
  host::TestSession session;
  std::string shot = session.StartDir() + "/script.png";
  host::ParsedScript script = host::ParseInputScript(
      "waittext READY 5000\n"
      "type hi\\x21\n"
      "key pgdn\n"
      "click 5 6\n"
      "waittext \"L 5,6\" 5000\n"
      "snapshot " + shot + "\n"
      "quit\n");
  ASSERT_TRUE(script.ok()) << script.error;
  session.Start(TinyProgram);
  host::ScriptPlayer player(session.machine(), script.events);
  player.Start();
  EXPECT_EQ(session.WaitExit(), 5);  // quit is a close request
  ASSERT_TRUE(player.WaitDone(std::chrono::seconds(5)));
  EXPECT_FALSE(player.Failed()) << player.error();
  screen_expect::ExpectTextAt(session, {{8, kKeysY, "hi!<81>"}});
  EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(TestSessionTest, ScriptWaitTextTimesOutWithItsLine) {
  host::TestSession session;
  host::ParsedScript script = host::ParseInputScript("wait 1\nwaittext NEVER 100\ntype x\n");
  ASSERT_TRUE(script.ok());
  session.Start(TinyProgram);
  host::ScriptPlayer player(session.machine(), script.events);
  player.Start();
  ASSERT_TRUE(player.WaitDone(std::chrono::seconds(5)));
  EXPECT_TRUE(player.Failed());
  EXPECT_NE(player.error().find("line 2"), std::string::npos) << player.error();
  screen_expect::ExpectTextAt(session, {{8, kKeysY, " "}});  // the later line never played
}

TEST_F(TestSessionTest, TemporaryStartDirectoryIsRemovedUnlessKept) {
  std::string dir;
  {
    host::TestSession session;
    dir = session.StartDir();
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    std::ofstream(dir + "/vamrix.cfg") << "x\n";
  }
  EXPECT_FALSE(std::filesystem::exists(dir));

  setenv("VAMRIX_KEEP_TEST_DIRS", "1", 1);
  {
    host::TestSession session;
    dir = session.StartDir();
  }
  unsetenv("VAMRIX_KEEP_TEST_DIRS");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);

  // A given start directory belongs to the caller and stays.
  auto given = std::filesystem::temp_directory_path() / ("vamrix-given-" + std::to_string(getpid()));
  std::filesystem::create_directories(given);
  {
    host::TestSession session({}, given.string());
    EXPECT_EQ(std::filesystem::path(session.StartDir()), std::filesystem::canonical(given));
    EXPECT_EQ(session.WaitExit(), -1);  // never started
  }
  EXPECT_TRUE(std::filesystem::is_directory(given));
  std::filesystem::remove_all(given);
}

}  // namespace
