// ASCII transfers on the emulated PC against a scripted far end on a loopback line:
// bytes out and in unchanged, the end byte, the quiet time-out (on the virtual clock),
// the pacing delays and the codes a receive ends with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "platform/serial/lines/loopback.h"
#include "protocols/ascii.h"
#include "support/far_end.h"
#include "support/host_files.h"
#include "support/program_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::WriteHostFile;

namespace {

constexpr auto kWait = 20s;

struct Outcome {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> last_log{-1};
  std::atomic<int> first_chunk{-1};
};
Outcome* current = nullptr;

void RecordLog(TransferRecord*, uint8_t reason) { current->last_log = reason; }

PortRecord* OpenPort() {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
  PortRecord* port = nullptr;
  PortOpen(port, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  return port;
}

pc::ProgramMain AsciiProgram(Outcome& out, bool send, std::string path, uint16_t char_delay = 0) {
  return [&out, send, path, char_delay] {
    PortRecord* port = OpenPort();
    AsciiRecord* a = nullptr;
    AsciiInitOptions(a, port, char_delay, 0, 0);
    current = &out;
    SetLogHook(a, RecordLog);
    out.ready = true;
    if (send) {
      SetFileMask(a, path);
      if (char_delay > 0) {
        // Up to the first send step by hand: how far one step gets with delays.
        AsciiTransmitPrepare(a);
        while (a->State != 3) AsciiTransmitStep(a);
        AsciiTransmitStep(a);
        out.first_chunk = static_cast<int>(a->Common->BytesTransferred);
        while (AsciiTransmitStep(a) != 2) {
        }
      } else {
        AsciiTransmit(a);
      }
    } else {
      SetReceiveFileName(a, path);
      AsciiReceive(a);
    }
    out.status = CommStatus;
    AsciiDone(a);
    out.done = true;
  };
}

class Ascii : public ::testing::Test, protected far_end::ScriptedFarEnd {
 protected:
  Ascii() : ScriptedFarEnd(kWait) {}
  std::string Received(size_t count) {
    std::string seen;
    s_.WaitFor(
        [&] {
          seen += far().FarRead();
          return seen.size() >= count;
        },
        kWait);
    return seen;
  }
  // Runs the virtual clock on until the program is done.
  bool RunClockUntilDone(Outcome& out) {
    return s_.WaitFor(
        [&] {
          s_.machine().clock().AdvanceVirtual(10);
          return out.done.load();
        },
        kWait);
  }
  TestSession& s_ = session_;
};

TEST_F(Ascii, SendsTheFileBytesOnlyWithLineEndsUnchanged) {
  std::string text = "ab\r\ncd\n\re\x1a";
  while (text.size() < 130) text += static_cast<char>('A' + text.size() % 26);
  WriteHostFile(fs::path(s_.StartDir()) / "up.txt", text);
  Outcome out;
  s_.Start(AsciiProgram(out, true, "UP.TXT"));
  ASSERT_TRUE(s_.WaitFor([&] { return out.done.load(); }, kWait));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.last_log, LogReason::TransmitEnded);
  std::string seen = Received(130);
  seen += far().FarRead();
  EXPECT_EQ(seen, text);
}

// A program that ends as soon as its upload is sent: the drain stops with the last byte
// still queued and the port closes at exit. On a line at 1200 bps (8 ms a character)
// that byte, and every one before it, must still reach the far end.
TEST(AsciiAtLineSpeed, AProgramThatEndsRightAfterSendingLosesNoByte) {
  pc::MachineOptions options = program_session::Options("loopback");
  options.paced = true;
  TestSession s(options);
  const std::string text = "the last bytes go out too.\r\n";
  WriteHostFile(fs::path(s.StartDir()) / "up.txt", text);
  s.Start([text] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* port = nullptr;
    PortOpen(port, 0, 1200, 0, 8, 1, 2078, 2078, PortOption::Default);
    AsciiRecord* a = nullptr;
    AsciiInit(a, port);
    SetFileMask(a, "UP.TXT");
    AsciiTransmit(a);
    AsciiDone(a);
  });  // the exit chain closes the port
  ASSERT_EQ(s.WaitExit(kWait), 0);
  std::string seen;
  s.WaitFor(
      [&] {
        seen += s.machine().Loopback(0)->FarRead();
        return seen.size() >= text.size();
      },
      kWait);
  EXPECT_EQ(seen, text);
}

TEST_F(Ascii, AnEmptyFileSendsNothingAndIsLoggedAsFailedWithCodeZero) {
  WriteHostFile(fs::path(s_.StartDir()) / "empty.txt", "");
  Outcome out;
  s_.Start(AsciiProgram(out, true, "EMPTY.TXT"));
  ASSERT_TRUE(s_.WaitFor([&] { return out.done.load(); }, kWait));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.last_log, LogReason::TransmitFailed);
  EXPECT_EQ(far().SentTotal(), 0u);
}

TEST_F(Ascii, WithACharacterDelayAStepEndsAfterThirtyOneBytes) {
  const std::string text(60, 'd');
  WriteHostFile(fs::path(s_.StartDir()) / "slow.txt", text);
  Outcome out;
  s_.Start(AsciiProgram(out, true, "SLOW.TXT", 10));
  ASSERT_TRUE(s_.WaitFor([&] { return out.done.load(); }, kWait));
  EXPECT_EQ(out.first_chunk, 31);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(Received(60), text);
}

TEST_F(Ascii, AReceiveEndsAfterTheLastEndByteOfABlock) {
  s_.machine().clock().UseVirtualClock(1000);
  Outcome out;
  s_.Start(AsciiProgram(out, false, "IN.TXT"));
  ASSERT_TRUE(s_.WaitFor([&] { return out.ready.load(); }, kWait));
  far().FarWrite(std::string("abc\x1a" "def\x1a" "gh", 10));
  ASSERT_TRUE(s_.WaitFor([&] { return far().Pending() == 0; }, kWait));
  ASSERT_TRUE(RunClockUntilDone(out));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), std::string("abc\x1a" "def\x1a", 8));
}

TEST_F(Ascii, AQuietLineEndsTheReceiveAndKeepsThePartialBlock) {
  s_.machine().clock().UseVirtualClock(1000);
  Outcome out;
  s_.Start(AsciiProgram(out, false, "IN.TXT"));
  ASSERT_TRUE(s_.WaitFor([&] { return out.ready.load(); }, kWait));
  const std::string text = std::string(60, 'x') + std::string(59, 'y');
  far().FarWrite(text);
  ASSERT_TRUE(s_.WaitFor([&] { return far().Pending() == 0; }, kWait));
  ASSERT_TRUE(RunClockUntilDone(out));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.last_log, LogReason::ReceiveEnded);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), text);
}

TEST_F(Ascii, AReceiveWithoutANameEndsWithItsCode) {
  {
    Outcome out;
    s_.Start(AsciiProgram(out, false, ""));
    ASSERT_TRUE(s_.WaitFor([&] { return out.done.load(); }, kWait));
    EXPECT_EQ(out.status, Xfer::NoFileName);
    EXPECT_EQ(out.last_log, LogReason::ReceiveFailed);
  }
}

TEST_F(Ascii, AnExistingFileIsNotTouched) {
  WriteHostFile(fs::path(s_.StartDir()) / "in.txt", "old");
  Outcome out;
  s_.Start(AsciiProgram(out, false, "IN.TXT"));
  ASSERT_TRUE(s_.WaitFor([&] { return out.done.load(); }, kWait));
  EXPECT_EQ(out.status, Xfer::FileExists);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), "old");
}

TEST_F(Ascii, ALineErrorOnTheLastByteOfABlockEndsTheReceiveWithItsCode) {
  Outcome out;
  s_.Start(AsciiProgram(out, false, "IN.TXT"));
  ASSERT_TRUE(s_.WaitFor([&] { return out.ready.load(); }, kWait));
  far().FarWrite(std::string(59, 'p'));
  far().FarWriteWithErrors('q', 0x08);  // framing error on byte 60
  ASSERT_TRUE(s_.WaitFor([&] { return out.done.load(); }, kWait));
  EXPECT_NE(out.status, 0);
  EXPECT_EQ(out.last_log, LogReason::ReceiveFailed);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), "");
}

}  // namespace
