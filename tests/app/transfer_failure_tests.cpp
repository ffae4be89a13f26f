// Transfers that fail or are stopped, through the whole program: the outcome in words
// after an automatic download from sz (a directory that takes no file, a full disk, Esc),
// a board that repeats its Zmodem request, Alt-X on the transfer screen, and a batch
// upload to rz, rb and gkermit with tagged files gone before it starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/actions.h"
#include "host/test_session.h"
#include "platform/serial/lines/loopback.h"
#include "support/far_end.h"
#include "support/host_files.h"
#include "support/menu_driver.h"
#include "support/peer_process.h"
#include "support/program_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::RandomBytes;
using host_files::ReadHostFile;
using host_files::TempDir;
using host_files::WriteHostFile;

namespace {

constexpr auto kWait = 10s;
constexpr auto kTransferWait = 90s;

// The outcome's two lines under the protocol's name.
constexpr int kOutcomeX = 400;
constexpr int kOutcomeY = 24;
constexpr int kReasonY = 36;

bool WaitOutcome(TestSession& s, const std::string& code_line, const std::string& reason,
                 std::chrono::milliseconds timeout = kTransferWait) {
  return s.WaitFor(
      [&] {
        return s.DecodeText(kOutcomeX, kOutcomeY, static_cast<int>(code_line.size())) == code_line &&
               s.DecodeText(kOutcomeX, kReasonY, static_cast<int>(reason.size())) == reason;
      },
      timeout);
}

std::string Outcome(const TestSession& s) {
  return "[" + s.DecodeText(kOutcomeX, kOutcomeY, 30) + "] [" + s.DecodeText(kOutcomeX, kReasonY, 30) + "]";
}

// Under the button row, down to the last row the status header covered, all is black.
bool HeaderBandClear(const TestSession& s) {
  for (int y = 45; y <= 60; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (s.Pixel(x, y) != 0) return false;
    }
  }
  return true;
}

// A file of the directory whatever the case of its name; "<missing>" when there is none.
std::string FindFile(const fs::path& dir, const std::string& name) {
  return host_files::FindHostFile(dir, name).value_or("<missing>");
}

// --- an automatic download from sz that fails ------------------------------------------

enum class Failure { kReadOnlyDirectory, kFullDisk, kEsc };

struct FailureCase {
  const char* name;
  Failure failure;
  const char* code_line;
  const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
std::string FailureName(const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; }

// The process may write files of this size at most; a write beyond comes back short, as
// a full disk's does. Restored when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Past the limit a write fails with EFBIG instead of ending the process.
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
  bool ok_ = false;
};

class AutomaticDownloadFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AutomaticDownloadFails, TheOutcomeAndItsReasonShowAndTheTerminalComesBackClean) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(program_session::Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  // Long enough to be stopped half-way on a fast line, and past the file-size limit.
  const size_t size = c.failure == Failure::kEsc ? (32u << 20) : 300000;
  WriteHostFile(fs::path(dir.path) / "data.bin", RandomBytes(size, 7));
  ASSERT_TRUE(program_session::StartToTerminal(s));
  ASSERT_TRUE(program_session::DrainPty(link, "ATZ\r\r"));

  constexpr rlim_t kLimit = 20000;
  std::optional<FileSizeLimit> limit;
  if (c.failure == Failure::kFullDisk) {
    limit.emplace(kLimit);
    ASSERT_TRUE(limit->ok());
  }
  if (c.failure == Failure::kReadOnlyDirectory) fs::permissions(start, fs::perms::owner_read | fs::perms::owner_exec);
  peer_process::Peer sz({"sz", "-q", "data.bin"}, link, dir.path);
  ASSERT_TRUE(s.WaitForText(400, 5, "Zmodem TRANSFER", kTransferWait)) << s.DecodeText(400, 5, 16);
  if (c.failure == Failure::kEsc) {
    ASSERT_TRUE(s.WaitFor([&] { return std::atoi(s.DecodeText(250, 25, 9).c_str()) >= 100000; },
                          kTransferWait))
        << s.DecodeText(250, 25, 9);
    s.Type("\x1b");
  }
  EXPECT_TRUE(WaitOutcome(s, c.code_line, c.reason)) << Outcome(s);
  EXPECT_EQ(s.DecodeCell(kOutcomeX, kReasonY).fg, 4);
  EXPECT_EQ(s.DecodeCell(kOutcomeX, kReasonY).bg, 3);
  // The sender was told: it ends, and not as if the file had arrived.
  EXPECT_NE(sz.Wait(kTransferWait), 0) << sz.ErrorOutput();
  limit.reset();
  fs::permissions(start, fs::perms::owner_all);

  ASSERT_TRUE(menu_driver::WaitMainRow(s, kTransferWait));
  EXPECT_TRUE(HeaderBandClear(s));
  const std::string got = FindFile(start, "data.bin");
  switch (c.failure) {
    case Failure::kReadOnlyDirectory: EXPECT_EQ(got, "<missing>"); break;
    case Failure::kFullDisk: EXPECT_LE(got.size(), kLimit); break;
    case Failure::kEsc: EXPECT_LT(got.size(), size); break;
  }
  EXPECT_EQ(program_session::Exit(s), 0);
}

const FailureCase kFailures[] = {
    {"ReadOnlyDirectory", Failure::kReadOnlyDirectory, "TRANSFER FAILED 5", "CANNOT CREATE FILE"},
    {"FullDisk", Failure::kFullDisk, "TRANSFER FAILED 101", "DISK FULL"},
    {"Esc", Failure::kEsc, "TRANSFER FAILED 9902", "CANCELLED"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AutomaticDownloadFails, ::testing::ValuesIn(kFailures), FailureName);

// --- a board that repeats its request ----------------------------------------------------

// What such a board sends over and over: the command line for rz, ZRQINIT, and text.
std::string Request() {
  return std::string("rz\r**\x18" "B00000000000000\r\x8a\x11") + "board menu: [D]ownload [G]oodbye\r\n";
}

const std::string kReady = std::string("**\x18" "B01", 5);  // ZRINIT: our receiver is up
const std::string kCancel(5, '\x18');

class RepeatingBoard : public ::testing::Test, protected far_end::ScriptedFarEnd {
 protected:
  // Waits until the program has sent `want` since the last call.
  bool FarSees(const std::string& want) {
    const bool found = Sent(want, kWait);
    seen_.clear();
    return found;
  }
  TestSession& s_ = session_;
};

// Esc stops the download; the requests that follow start none until the line has been
// quiet; then one does again, and Alt-X on its transfer screen ends the program with the
// exit action.
TEST_F(RepeatingBoard, EscHoldsTheRequestsOffUntilTheLineIsQuietAndAltXEndsTheProgram) {
  ASSERT_TRUE(s_.machine().ok()) << s_.machine().error();
  ASSERT_TRUE(program_session::StartToTerminal(s_));
  const uint32_t before = AutoDownloadStarts.load();
  far().FarWrite(Request());
  ASSERT_TRUE(s_.WaitFor([&] { return AutoDownloadStarts.load() == before + 1; }, kWait));
  ASSERT_TRUE(FarSees(kReady));
  ASSERT_TRUE(s_.WaitForText(400, 5, "Zmodem TRANSFER", kWait));
  s_.Type("\x1b");
  ASSERT_TRUE(FarSees(kCancel));
  ASSERT_TRUE(WaitOutcome(s_, "TRANSFER FAILED 9902", "CANCELLED", kWait)) << Outcome(s_);

  // The board goes on: a hundred more requests, without a pause of two seconds.
  std::string stream;
  for (int i = 0; i < 100; ++i) stream += Request();
  far().FarWrite(stream + "\r\nEND OF THE STREAM\r\n");
  ASSERT_TRUE(s_.WaitForScreenText("END OF THE STREAM", kTransferWait));
  EXPECT_EQ(AutoDownloadStarts.load(), before + 1);
  EXPECT_EQ(AutoDownloadEnds.load(), before + 1);
  ASSERT_TRUE(menu_driver::WaitMainRow(s_, kTransferWait));
  EXPECT_TRUE(HeaderBandClear(s_));

  // Quiet for longer than two seconds: the next request is taken.
  std::this_thread::sleep_for(4s);
  far().FarWrite(Request());
  ASSERT_TRUE(s_.WaitFor([&] { return AutoDownloadStarts.load() == before + 2; }, kWait));
  ASSERT_TRUE(FarSees(kReady));
  ASSERT_TRUE(s_.WaitForText(400, 5, "Zmodem TRANSFER", kWait));

  // Alt-X there: the download is cancelled at the far end and the exit action saves the
  // data files, which are not in the start directory now.
  const fs::path start = s_.StartDir();
  for (const char* name : {"vamrix.cfg", "vamrix.aut", "bbslist1.fon"}) fs::remove(start / name);
  ASSERT_TRUE(s_.KeyName("alt-x"));
  EXPECT_TRUE(FarSees(kCancel));
  EXPECT_EQ(s_.WaitExit(kWait), 0);
  for (const char* name : {"vamrix.cfg", "vamrix.aut", "bbslist1.fon"}) {
    EXPECT_TRUE(fs::exists(start / name)) << name;
  }
}

// A download the far end cancels is no reason to hold the next request off.
TEST_F(RepeatingBoard, ADownloadTheFarEndCancelsLeavesTheNextRequestFree) {
  ASSERT_TRUE(s_.machine().ok()) << s_.machine().error();
  ASSERT_TRUE(program_session::StartToTerminal(s_));
  const uint32_t before = AutoDownloadStarts.load();
  far().FarWrite(Request());
  ASSERT_TRUE(FarSees(kReady));
  far().FarWrite(std::string(8, '\x18'));
  ASSERT_TRUE(WaitOutcome(s_, "TRANSFER FAILED 9902", "CANCELLED BY REMOTE", kWait)) << Outcome(s_);
  far().FarWrite(Request());
  ASSERT_TRUE(s_.WaitFor([&] { return AutoDownloadStarts.load() == before + 2; }, kTransferWait));
  ASSERT_TRUE(FarSees(kReady));
  far().FarWrite(std::string(8, '\x18'));
  ASSERT_TRUE(s_.WaitFor([&] { return AutoDownloadEnds.load() == before + 2; }, kTransferWait));
  EXPECT_EQ(program_session::Exit(s_), 0);
}

// --- a batch upload with tagged files gone ---------------------------------------------

struct BatchCase {
  const char* name;
  int button;
  const char* title;
  std::vector<std::string> peer;
  bool peer_first;   // gkermit waits for the sender; lrzsz is started under the status
  bool controlling;  // gkermit wants the line as its terminal
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }
std::string BatchName(const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; }

class BatchWithFilesGone : public ::testing::TestWithParam<BatchCase> {};

// Four tagged files of which the first and the third are deleted before the upload: the
// other two arrive byte for byte, and the outcome names what was not sent and why.
TEST_P(BatchWithFilesGone, TheOthersArriveAndTheOutcomeSaysWhichAndWhy) {
  const BatchCase& c = GetParam();
  if (!peer_process::Installed(c.peer[0])) GTEST_SKIP() << c.peer[0] << " is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(program_session::Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  const std::string two = RandomBytes(3000, 52);
  const std::string four = RandomBytes(5000, 54) + std::string(300, '\x1a');
  WriteHostFile(start / "one.bin", RandomBytes(100, 51));
  WriteHostFile(start / "two.bin", two);
  WriteHostFile(start / "three.bin", RandomBytes(200, 53));
  WriteHostFile(start / "four.bin", four);
  ASSERT_TRUE(program_session::StartToTerminal(s));
  ASSERT_TRUE(program_session::DrainPty(link, "ATZ\r\r"));
  ASSERT_NO_FATAL_FAILURE(menu_driver::OpenMenu(s));
  program_session::ClickButton(s, c.button);
  const std::vector<std::string> tagged = {"ONE.BIN", "TWO.BIN", "THREE.BIN", "FOUR.BIN"};
  for (size_t i = 0; i < tagged.size(); ++i) {
    ASSERT_TRUE(menu_driver::ClickInPicker(s, tagged[i])) << tagged[i];
    const int y = 70 + 15 * static_cast<int>(i);
    ASSERT_TRUE(s.WaitForText(490, y, tagged[i], kWait)) << s.DecodeText(490, y, 10);
  }
  fs::remove(start / "one.bin");
  fs::remove(start / "three.bin");
  std::optional<peer_process::Peer> peer;
  if (c.peer_first) peer.emplace(c.peer, link, dir.path, c.controlling);
  s.Type("l");
  ASSERT_TRUE(s.WaitForText(400, 5, c.title, kWait)) << s.DecodeText(400, 5, 16);
  if (!c.peer_first) peer.emplace(c.peer, link, dir.path, c.controlling);
  EXPECT_TRUE(WaitOutcome(s, "TRANSFER FAILED 2", "FILE NOT FOUND ONE.BIN +1")) << Outcome(s);
  EXPECT_EQ(peer->Wait(kTransferWait), 0) << peer->ErrorOutput();
  EXPECT_TRUE(FindFile(dir.path, "two.bin") == two);
  EXPECT_TRUE(FindFile(dir.path, "four.bin") == four);
  EXPECT_EQ(FindFile(dir.path, "one.bin"), "<missing>");
  EXPECT_EQ(FindFile(dir.path, "three.bin"), "<missing>");
  ASSERT_TRUE(menu_driver::WaitMainRow(s, kTransferWait));
  EXPECT_EQ(program_session::Exit(s), 0);
}

const BatchCase kBatches[] = {
    {"ZmodemToRz", 138, "Zmodem TRANSFER", {"rz", "-q"}, false, false},
    {"ZmodemToRzEscapingControls", 138, "Zmodem TRANSFER", {"rz", "-q", "-e"}, false, false},
    {"YmodemToRb", 140, "Ymodem TRANSFER", {"rb", "-q"}, false, false},
    {"YmodemGToRb", 141, "YmodemG TRANSFER", {"rb", "-q"}, false, false},
    {"KermitToGKermit", 145, "Kermit TRANSFER", {"gkermit", "-i", "-q", "-r"}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Peers, BatchWithFilesGone, ::testing::ValuesIn(kBatches), BatchName);

}  // namespace
