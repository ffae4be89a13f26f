// The whole program calling a board over SSH through the virtual modem: a real sshd
// (tests/support/ssh_board.h) runs the far end of each call in its pty: a banner, sz,
// rz, gkermit. The files arrive byte for byte and every transfer ends with its outcome
// shown; the far end ending its session drops carrier on the screen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "support/host_files.h"
#include "support/menu_driver.h"
#include "support/peer_process.h"
#include "support/program_session.h"
#include "support/ssh_board.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::RandomBytes;
using host_files::ReadHostFile;
using host_files::TempDir;
using host_files::WriteHostFile;
using ssh_board::SshBoard;

namespace {

constexpr auto kWait = program_session::kWait;
constexpr auto kTransferWait = 90s;

// Every byte value, with the runs a terminal path can spoil written over it: CR LF, CR NUL,
// XON and XOFF, CAN, IAC pairs, "+++", ESC sequences.
std::string EveryByte() {
  std::string s;
  for (int i = 0; i < 8192; ++i) s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  auto put = [&](size_t at, const std::string& run) { s.replace(at, run.size(), run); };
  put(300, "\xff\xff\xff");
  put(400, std::string("\r\0", 2));
  put(500, "\r\n\n\r");
  put(600, "\x11\x13\x91\x93\x11");
  put(700, "+++");
  put(800, "\x18\x18\x18\x18\x18" "B00");
  put(900, "\x1b[2J\x1b]0;X\a");
  return s;
}

// A helper's fatal failure or skip ends the test too.
#define STEP(call)                                 \
  do {                                             \
    call;                                          \
    if (HasFatalFailure() || IsSkipped()) return;  \
  } while (false)

class SshBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SSH_BOARD_REQUIRE(ssh_board::MissingTools());
    // The call's keys are the test's own, and no agent of the user's answers.
    setenv("HOME", home_.path.c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
  }
  // A board running command for each call, and the program at its terminal.
  void Start(const std::string& command) {
    board_.emplace(ssh_board::BoardOptions{.command = command});
    SSH_BOARD_REQUIRE(board_->error());
    ASSERT_TRUE(board_->AuthorizeKey(home_.path));
    session_.emplace(program_session::Options("modem"));
    ASSERT_TRUE(session_->machine().ok()) << session_->machine().error();
    ASSERT_TRUE(program_session::StartToTerminal(*session_));
    ASSERT_TRUE(session_->WaitForScreenText("OK", kWait));
  }
  void Dial() {
    session_->Type("ATDT ssh:" + ssh_board::CurrentUser() + "@127.0.0.1:" +
                   std::to_string(board_->port()) + "\r");
    ASSERT_TRUE(session_->WaitForScreenText("SSH: NEW HOST KEY SAVED " + board_->HostFingerprint(),
                                            kWait));
    ASSERT_TRUE(session_->WaitForScreenText("CONNECT", kWait));
  }
  void OpenMenuAndClick(int button) { menu_driver::OpenMenuAndClick(*session_, button); }
  // The far end ended its session: what it said last, then the modem's NO CARRIER.
  void WaitFarEndGone(const std::string& last_words) {
    EXPECT_TRUE(session_->WaitForScreenText(last_words, kTransferWait));
    EXPECT_TRUE(session_->WaitForScreenText("NO CARRIER", kWait));
  }

  TempDir home_;
  TempDir far_;  // the far end's working directory
  std::optional<SshBoard> board_;
  std::optional<TestSession> session_;
};

TEST_F(SshBoardTest, TheBannerShowsInTheTerminalAndTheFarEndLeavingDropsCarrier) {
  STEP(Start("printf 'WELCOME TO THE SSH BOARD\\r\\n'; read answer; printf 'YOU SAID %s\\r\\n' "
        "\"$answer\""));
  STEP(Dial());
  ASSERT_TRUE(session_->WaitForScreenText("WELCOME TO THE SSH BOARD", kWait));
  session_->Type("hello\r");
  WaitFarEndGone("YOU SAID hello");
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

struct Download {
  const char* name;
  std::string (*data)();
};

std::string Megabyte() { return RandomBytes(1 << 20, 26); }

class SshZmodemDownload : public SshBoardTest, public ::testing::WithParamInterface<Download> {};

// sz starts as the session starts: the automatic download takes it, the file arrives, and
// the terminal goes on with what the board says next.
TEST_P(SshZmodemDownload, StartsByItselfAndArrivesByteForByte) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  const std::string data = GetParam().data();
  WriteHostFile(fs::path(far_.path) / "auto.bin", data);
  STEP(Start("cd " + far_.path + " && sz -q auto.bin && printf 'BACK AT THE MENU\\r\\n'"));
  STEP(Dial());
  WaitFarEndGone("BACK AT THE MENU");
  EXPECT_TRUE(ReadHostFile(fs::path(session_->StartDir()) / "auto.bin") == data);
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

const Download kDownloads[] = {{"EveryByteValue", EveryByte}, {"Random_Megabyte", Megabyte}};
INSTANTIATE_TEST_SUITE_P(Files, SshZmodemDownload, ::testing::ValuesIn(kDownloads),
                         [](const ::testing::TestParamInfo<Download>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SshBoardTest, AZmodemUploadToRzArrivesByteForByte) {
  if (!peer_process::Installed("rz")) GTEST_SKIP() << "lrzsz is not installed";
  const std::string first = EveryByte();
  const std::string second = RandomBytes(100000, 27);
  STEP(Start("cd " + far_.path + " && rz -q -y && printf 'UPLOAD TAKEN\\r\\n'"));
  WriteHostFile(fs::path(session_->StartDir()) / "first.bin", first);
  WriteHostFile(fs::path(session_->StartDir()) / "second.bin", second);
  STEP(Dial());
  STEP(OpenMenuAndClick(Button::UploadZmodem));
  STEP(menu_driver::PickName(*session_, "FIRST.BIN"));
  ASSERT_TRUE(session_->WaitForText(490, 70, "FIRST.BIN", kWait));
  STEP(menu_driver::PickName(*session_, "SECOND.BIN"));
  ASSERT_TRUE(session_->WaitForText(490, 85, "SECOND.BIN", kWait));
  session_->Type("L");
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));
  WaitFarEndGone("UPLOAD TAKEN");
  EXPECT_TRUE(ReadHostFile(fs::path(far_.path) / "first.bin") == first);
  EXPECT_TRUE(ReadHostFile(fs::path(far_.path) / "second.bin") == second);
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

TEST_F(SshBoardTest, AKermitUploadToGKermitArrivesByteForByte) {
  if (!peer_process::Installed("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  const std::string up = EveryByte() + RandomBytes(30000, 28);
  STEP(Start("cd " + far_.path + " && gkermit -i -q -r && printf 'KERMIT TAKEN\\r\\n'"));
  WriteHostFile(fs::path(session_->StartDir()) / "up.bin", up);
  STEP(Dial());
  STEP(OpenMenuAndClick(Button::UploadKermit));
  STEP(menu_driver::PickName(*session_, "UP.BIN"));
  ASSERT_TRUE(session_->WaitForText(490, 70, "UP.BIN", kWait));
  session_->Type("l");
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));
  WaitFarEndGone("KERMIT TAKEN");
  EXPECT_TRUE(ReadHostFile(fs::path(far_.path) / "up.bin") == up);
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

TEST_F(SshBoardTest, AKermitDownloadFromGKermitArrivesByteForByte) {
  if (!peer_process::Installed("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  const std::string down = RandomBytes(50000, 29) + EveryByte();
  WriteHostFile(fs::path(far_.path) / "down.bin", down);
  // The board sends once it is asked to, as a board's download command does.
  STEP(Start("cd " + far_.path + " && read go && gkermit -i -q -s down.bin && "
        "printf 'KERMIT SENT\\r\\n'"));
  STEP(Dial());
  session_->Type("go\r");
  STEP(OpenMenuAndClick(Button::DownloadKermit));
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));
  WaitFarEndGone("KERMIT SENT");
  EXPECT_TRUE(ReadHostFile(fs::path(session_->StartDir()) / "down.bin") == down);
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

}  // namespace
