// Zmodem on real lines: our receiver against lrzsz's sz and our sender against rz over a
// pty, batches, every byte value, block sizes, escaping of control characters, crash
// recovery; the program side runs on the emulated PC with the real UART driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "platform/pc/dos.h"
#include "platform/serial/lines/loopback.h"
#include "protocols/zmodem.h"
#include "support/fault_relay.h"
#include "support/host_files.h"
#include "support/peer_process.h"
#include "support/program_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fault_relay::FaultPlan;
using host::TestSession;
using host_files::RandomBytes;
using host_files::TempDir;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using program_session::Options;

namespace {

// The limit for one transfer to end, and again for lrzsz to exit after it. The pair of our own
// ends on a noisy line gets 120s.
constexpr auto kTransferWait = 90s;

// Every byte value, the ones Zmodem escapes in runs, and "CR @ CR" sequences.
std::string EveryByte() {
  std::string s;
  // The string comes to 1874 bytes: 1024 here, 440 from eleven runs of 40, 400 from the CR
  // sequences and 10 CAN. That is more than one subpacket of 1024, so a block boundary falls
  // inside it.
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  for (uint8_t b : {0x18, 0x11, 0x13, 0x91, 0x93, 0xFF, 0x10, 0x90, 0x7F, 0x0D, 0x8D}) s.append(40, static_cast<char>(b));
  for (int i = 0; i < 50; ++i) s += "\r@\r\x8d\xc0\x8d@\r";
  // Ten CAN in a row, twice the number that cancels a transfer. Sent without escaping, they would
  // end it.
  s += std::string("\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18", 10);
  return s;
}

// Filled by the program and polled by the test while it runs, hence the atomics. Status starts at
// -1 so that a program which never got to its end cannot pass for a success, which is 0.
struct Outcome {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> total_errors{0};
  std::atomic<uint32_t> start_offset{0};
  std::atomic<uint32_t> bytes_transferred{0};
};

PortRecord* OpenTestPort() {
  PortRecord* port = nullptr;
  PortOpen(port, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  PortHardwareFlowOn(port, 1800, 278, 10);
  return port;
}

struct RunOptions {
  bool send = false;
  std::vector<std::string> files;  // to send
  bool resume = false;
};

// Takes run by value and copies it into the lambda, because the program runs after this function
// has returned. The Outcome is held by reference and has to outlive the run.
pc::ProgramMain ZmodemProgram(Outcome& out, RunOptions run) {
  return [&out, run] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* port = OpenTestPort();
    ZmodemRecord* z = nullptr;
    ZmodemInit(z, port);
    z->ResumeWanted = run.resume;
    uint8_t* list = nullptr;
    // Set once the port is open and before the transfer begins. The tests start lrzsz only after
    // this, so it finds a program at the other end.
    out.ready = true;
    if (run.send) {
      // The list is made and filled before it is handed over, and the hook then takes one name
      // after another from it. It stays the property of this program and has to live until the
      // transmit returns.
      MakeFileList(z, list, SendListSize);
      for (const std::string& f : run.files) AddFileToList(z, list, f);
      SetFileList(z, list);
      SetNextFileHook(z, NextFileFromList);
      ZmodemTransmit(z);
    } else {
      ZmodemReceive(z);
    }
    // CommStatus is global and later calls may change it, so it is saved before the clean-up. The
    // counters come from the record and have to be read before ZmodemDone.
    out.status = CommStatus;
    out.total_errors = z->Common->TotalErrors;
    out.start_offset = z->Common->StartOffset;
    out.bytes_transferred = z->Common->BytesTransferred;
    // Null when receiving, where no list was made. The size has to be the one the list was made
    // with.
    if (list != nullptr) DisposeFileList(list, SendListSize);
    ZmodemDone(z);
    out.done = true;
  };
}

class ZmodemWithLrzsz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sz") || !peer_process::Installed("rz")) GTEST_SKIP() << "no lrzsz";
  }
};

// sz sends the files of dir; we receive into the start directory. With result, our side's
// outcome and the seconds from sz's start to our end are given back.
void ReceiveFromSz(const std::vector<std::string>& extra_args, const std::vector<std::pair<std::string, std::string>>& files,
                   Outcome* result = nullptr, double* seconds = nullptr) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  std::vector<std::string> args = {"sz", "-q"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  for (const auto& [name, data] : files) {
    WriteHostFile(fs::path(dir.path) / name, data);
    args.push_back(name);
  }
  Outcome out;
  session.Start(ZmodemProgram(out, RunOptions{}));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  const auto began = std::chrono::steady_clock::now();
  peer_process::Peer peer(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  if (result != nullptr) result->total_errors = out.total_errors.load();
  for (const auto& [name, data] : files) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::tolower(c));
    EXPECT_TRUE(ReadHostFile(fs::path(session.StartDir()) / upper) == data) << name;
  }
}

// An empty file, one byte, and one less, equal and one more than a full subpacket of 1024. The
// size is also the seed, so the files do not share their contents.
TEST_F(ZmodemWithLrzsz, WeReceiveFilesOfEverySizeFromSz) {
  for (size_t size : {0, 1, 1023, 1024, 1025, 300000}) {
    SCOPED_TRACE(size);
    ReceiveFromSz({}, {{"data.bin", RandomBytes(size, static_cast<uint32_t>(size))}});
  }
}

// A windowed sz asks for a ZACK with ZCRCQ and, when the last subpacket of a file fills its
// window, waits for our position before its ZEOF; after a file's ZCRCE it may also send an
// empty ZCRCQ. Each is answered at once: the batch goes through without one time-out or
// repeated position on our side, and well inside the ten seconds a single wait would cost.
struct WindowRun {
  const char* name;
  std::vector<std::string> args;
  size_t whole;  // a multiple of every window
};

class ZmodemWindowedSz : public ::testing::TestWithParam<WindowRun> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sz")) GTEST_SKIP() << "no lrzsz";
  }
};

TEST_P(ZmodemWindowedSz, EveryZcrcqIsAnsweredAtOnce) {
  const WindowRun& run = GetParam();
  const std::vector<std::pair<std::string, std::string>> batch = {{"whole.bin", RandomBytes(run.whole, 21)},
                                                                  {"odd.bin", RandomBytes(100001, 22)},
                                                                  {"k5.bin", RandomBytes(5 * 1024, 23)}};
  Outcome out;
  double seconds = 0;
  ReceiveFromSz(run.args, batch, &out, &seconds);
  EXPECT_EQ(out.total_errors, 0);
  EXPECT_LT(seconds, 20.0) << "a wait for a repeat";
  std::printf("sz %s batch of three: %.2f s\n", run.name, seconds);
}

INSTANTIATE_TEST_SUITE_P(Windows, ZmodemWindowedSz,
                         ::testing::Values(WindowRun{"W1024", {"-w", "1024"}, 64 * 1024},
                                           WindowRun{"W4096", {"-w", "4096"}, 64 * 1024},
                                           WindowRun{"W2048Escaped", {"-w", "2048", "-e"}, 64 * 1024},
                                           WindowRun{"W1024_Megabyte", {"-w", "1024"}, 1 << 20},
                                           WindowRun{"W4096_Megabyte", {"-w", "4096"}, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZmodemWithLrzsz, WeReceiveEveryByteValue) { ReceiveFromSz({}, {{"bytes.bin", EveryByte()}}); }

}  // namespace

namespace {

// We send the files of the start directory; rz receives them into dir.
void SendToRz(const std::vector<std::string>& extra_args,
              const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  RunOptions run;
  run.send = true;
  for (const auto& [name, data] : files) {
    WriteHostFile(fs::path(session.StartDir()) / name, data);
    run.files.push_back(name);
  }
  Outcome out;
  session.Start(ZmodemProgram(out, run));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  std::vector<std::string> args = {"rz", "-q"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  peer_process::Peer peer(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  // A clean line: no file went twice, no position was asked again.
  EXPECT_EQ(out.total_errors, 0);
  for (const auto& [name, data] : files) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / lower) == data) << name;
  }
}

TEST_F(ZmodemWithLrzsz, RzReceivesABatchOfEverySizeAndEveryByteValue) {
  // One batch in one session: after the empty first file and after each size around the block
  // limit, the sender has to go on to the next file.
  SendToRz({}, {{"ZERO.BIN", ""},
                {"ONE.BIN", RandomBytes(1, 1)},
                {"K1023.BIN", RandomBytes(1023, 2)},
                {"K1024.BIN", RandomBytes(1024, 3)},
                {"K1025.BIN", RandomBytes(1025, 4)},
                {"BYTES.BIN", EveryByte()},
                {"BIG.BIN", RandomBytes(300000, 5)}});
}

TEST_F(ZmodemWithLrzsz, WeReceiveABatchOfFive) {
  // The empty file stands in the middle, so the receiver has to finish a file without data and
  // still take the two after it.
  ReceiveFromSz({}, {{"a.bin", RandomBytes(5000, 11)},
                     {"b.bin", RandomBytes(1, 12)},
                     {"c.bin", ""},
                     {"d.bin", EveryByte()},
                     {"e.bin", RandomBytes(70000, 13)}});
}

}  // namespace

namespace {

struct Local {
  std::string name;     // on the host, lower case
  std::string content;  // before the transfer ("" with absent = no file)
  // Before the transfer it means that no file is made; afterwards it means that none may be there,
  // not even an empty one.
  bool absent = false;
};

// sz sends `sent` from its directory into a start directory holding `before`; the files
// there afterwards are compared with `after`.
void SzInto(const std::vector<std::string>& extra_args,
            const std::vector<std::pair<std::string, std::string>>& sent, const std::vector<Local>& before,
            const std::vector<Local>& after, Outcome* result = nullptr) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  std::vector<std::string> args = {"sz", "-q"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  for (const auto& [name, data] : sent) {
    WriteHostFile(fs::path(dir.path) / name, data);
    args.push_back(name);
  }
  // The files there are newer than any offered: only a rule that takes any file takes them.
  for (const Local& l : before) {
    if (l.absent) continue;
    const fs::path path = fs::path(session.StartDir()) / l.name;
    WriteHostFile(path, l.content);
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(24));
  }
  Outcome out;
  session.Start(ZmodemProgram(out, RunOptions{}));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  peer_process::Peer peer(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  for (const Local& l : after) {
    const fs::path path = fs::path(session.StartDir()) / l.name;
    if (l.absent) {
      EXPECT_FALSE(fs::exists(path)) << l.name;
    } else {
      EXPECT_TRUE(ReadHostFile(path) == l.content) << l.name << ": " << ReadHostFile(path).size() << " bytes";
    }
  }
  // The members are atomic, so an Outcome cannot be copied whole. Only these two values are passed
  // on; the rest of result keeps its starting values.
  if (result != nullptr) {
    result->start_offset = out.start_offset.load();
    result->bytes_transferred = out.bytes_transferred.load();
  }
}

TEST_F(ZmodemWithLrzsz, SzEscapingEveryControlCharacterAndRzAskingForIt) {
  const std::string data = EveryByte() + RandomBytes(20000, 51);
  ReceiveFromSz({"-e"}, {{"esc.bin", data}});
  // Here rz asks for the escaping, so it is our sender that has to follow the request; in the line
  // above sz does it on its own.
  SendToRz({"-e"}, {{"ESC.BIN", data}});
}

TEST_F(ZmodemWithLrzsz, SzBlockSizesWeTake) {
  const std::string data = RandomBytes(40000, 61);
  // -L limits the subpacket and -l the frame, so the last set gives frames of 2048 bytes made of
  // four subpackets of 512. The trace shows just the first argument of a set.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-8"}, {"-L", "128"}, {"-l", "2048", "-L", "512"}}) {
    SCOPED_TRACE(args[0]);
    ReceiveFromSz(args, {{"blk.bin", data}});
  }
}

// A batch that offers the program's own configuration and a file that is there already:
// neither is touched, the rest of the batch arrives.
TEST_F(ZmodemWithLrzsz, ABatchNeverReplacesOurDataFilesOrAnExistingFile) {
  const std::string cfg = "our configuration\r\n";
  const std::string mine = "my own file";
  const std::string offered = RandomBytes(3000, 71);
  const std::string fresh = RandomBytes(2000, 72);
  // Four offers in one batch: the two data files are refused whether they exist here or not,
  // mine.txt is skipped because the local one is newer, and fresh.bin still has to arrive. A
  // skipped file is no error, so the program's status and the exit code of sz are both 0.
  SzInto({}, {{"vamrix.cfg", "from the board"}, {"bbslist2.fon", "numbers"}, {"mine.txt", offered}, {"fresh.bin", fresh}},
         {{"vamrix.cfg", cfg}, {"mine.txt", mine}},
         {{"vamrix.cfg", cfg}, {"bbslist2.fon", "", true}, {"mine.txt", mine}, {"mine$txt", "", true}, {"fresh.bin", fresh}});
  // Asked to replace: the file that is there stays, the new one comes beside it.
  SzInto({"-y"}, {{"mine.txt", offered}}, {{"mine.txt", mine}}, {{"mine.txt", mine}, {"mine$txt", offered}});
  // Asked to rename (ZF1 = 8): taken although ours is newer, under another name.
  SzInto({"-E"}, {{"mine.txt", offered}}, {{"mine.txt", mine}}, {{"mine.txt", mine}, {"mine$txt", offered}});
  // Protected: skipped, the next file of the batch taken.
  SzInto({"-p"}, {{"mine.txt", offered}, {"fresh.bin", fresh}}, {{"mine.txt", mine}},
         {{"mine.txt", mine}, {"mine$txt", "", true}, {"fresh.bin", fresh}});
  // Appended.
  SzInto({"-+"}, {{"mine.txt", offered}}, {{"mine.txt", mine}}, {{"mine.txt", mine + offered}});
}

// A download cut off half-way leaves the first part; asked to resume, the sender sends
// only the rest.
TEST_F(ZmodemWithLrzsz, CrashRecoveryContinuesFromTheLocalSize) {
  const std::string data = RandomBytes(200000, 81);
  // Leaves 76544 of the 200000 bytes to be sent. The local part is a day newer than the offered
  // file, so the resume has to be taken in spite of the dates.
  const size_t half = 123456;
  Outcome out;
  SzInto({"-r"}, {{"resume.bin", data}}, {{"resume.bin", data.substr(0, half)}}, {{"resume.bin", data}}, &out);
  EXPECT_EQ(out.start_offset, half);
  // The count includes the 123456 bytes that were there already, so it ends at the full size and
  // not at the number sent.
  EXPECT_EQ(out.bytes_transferred, data.size());
}

}  // namespace

namespace {

// Globals, because the abort and idle hooks are plain functions with no argument for a test's own
// state. The test resets both before it starts the program.
std::atomic<bool> g_abort{false};
std::atomic<uint32_t> g_received{0};
bool TestAbort() { return g_abort.load(); }
// Publishes the count from inside the running transfer, so the test can tell when enough has
// arrived to cut it off.
void NoteProgress(TransferRecord* p) { g_received = p->Common->BytesTransferred; }

// A download cut off half-way (the sender killed, the user giving up), then the same
// file offered again, with resume asked for or by a plain sz (which confirms our part with
// its CRC): the rest arrives, and only the rest crosses the line.
class ZmodemCutOff : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sz")) GTEST_SKIP() << "no lrzsz";
  }
};

TEST_P(ZmodemCutOff, ADownloadCutOffHalfWayIsResumedWhereItStopped) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  pc::MachineOptions options = Options("pty:" + link);
  options.paced = true;  // 115200 bps: slow enough to cut the first run off
  TestSession session(options);
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string data = RandomBytes(120000, 101);
  WriteHostFile(fs::path(dir.path) / "cut.bin", data);
  g_abort = false;
  g_received = 0;
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_go{false};
  std::atomic<int> first_status{-1};
  Outcome out;
  session.Start([&] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* port = OpenTestPort();
    PortSetAbortHook(port, TestAbort);
    for (int round = 0; round < 2; ++round) {
      ZmodemRecord* z = nullptr;
      ZmodemInit(z, port);
      SetIdleHook(z, NoteProgress);
      out.ready = true;
      ZmodemReceive(z);
      if (round == 0) {
        first_status = CommStatus;
        first_done = true;
        while (!second_go) {
        }
        PortSetAbortHook(port, nullptr);
      } else {
        out.status = CommStatus;
        out.start_offset = z->Common->StartOffset;
      }
      ZmodemDone(z);
    }
    out.done = true;
  });
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  {
    peer_process::Peer sz({"sz", "-q", "cut.bin"}, link, dir.path);
    ASSERT_TRUE(session.WaitFor([&] { return g_received.load() >= 40000; }, kTransferWait));
  }  // killed here
  g_abort = true;
  ASSERT_TRUE(session.WaitFor([&] { return first_done.load(); }, kTransferWait));
  EXPECT_EQ(first_status, Xfer::Cancelled);
  const std::string part = ReadHostFile(fs::path(session.StartDir()) / "cut.bin");
  ASSERT_GE(part.size(), 8192u);
  ASSERT_LT(part.size(), data.size());
  EXPECT_TRUE(part == data.substr(0, part.size()));
  second_go = true;
  std::vector<std::string> args = {"sz", "-q"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  args.push_back("cut.bin");
  peer_process::Peer again(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(again.Wait(kTransferWait), 0) << again.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.start_offset, part.size());
  EXPECT_TRUE(ReadHostFile(fs::path(session.StartDir()) / "cut.bin") == data);
  EXPECT_FALSE(fs::exists(fs::path(session.StartDir()) / "cut$bin"));
}

// When our side fails (the user's Esc, a full disk, a file it cannot create) sz is
// cancelled with the CAN string and ends at once, the status tells why, and what sz had
// already sent is not left on the line for the terminal to show.
TEST_F(ZmodemWithLrzsz, ALocalFailureCancelsSzAtOnceAndTellsWhy) {
  struct Case {
    const char* name;
    std::optional<uint64_t> disk_free;
    bool directory_in_the_way;
    bool escape;
    uint16_t status;
  };
  const std::vector<Case> cases = {
      {"the user's Esc", {}, false, true, Xfer::Cancelled},
      {"a full disk", 100000, false, false, pc::dos::kDiskWrite},
      {"a directory of that name", {}, true, false, pc::dos::kAccessDenied},
  };
  const std::string data = RandomBytes(4u << 20, 141);
  TempDir source;
  WriteHostFile(fs::path(source.path) / "big.bin", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string link = dir.path + "/com1";
    pc::MachineOptions options = Options("pty:" + link);
    options.disk_free_bytes = c.disk_free;
    TestSession session(options);
    ASSERT_TRUE(session.machine().ok()) << session.machine().error();
    if (c.directory_in_the_way) fs::create_directories(fs::path(session.StartDir()) / "big.bin");
    g_abort = false;
    g_received = 0;
    std::atomic<bool> ended{false};
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    std::atomic<size_t> left_over{0};
    session.Start([&] {
      PortLayerStartUp();
      UartDriverInstall();
      TimersStartUp();
      PortRecord* port = OpenTestPort();
      PortSetAbortHook(port, TestAbort);
      ZmodemRecord* z = nullptr;
      ZmodemInit(z, port);
      SetIdleHook(z, NoteProgress);
      ZmodemReceive(z);
      status = CommStatus;
      ZmodemDone(z);
      ended = true;
      // What reaches the terminal afterwards, in the next second.
      EventTimer look;
      TimerStart(look, 18);
      while (!TimerExpired(look)) {
        uint8_t b = 0;
        if (PortCharReady(port)) {
          PortGetChar(port, b);
          ++left_over;
        }
      }
      done = true;
    });
    peer_process::Peer sz({"sz", "-q", "big.bin"}, link, source.path);
    if (c.escape) {
      ASSERT_TRUE(session.WaitFor([&] { return g_received.load() >= 200000; }, kTransferWait));
      g_abort = true;
    }
    ASSERT_TRUE(session.WaitFor([&] { return ended.load(); }, kTransferWait));
    EXPECT_EQ(status, c.status);
    // sz ends on our cancel string, not after time-outs of its own.
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_NE(sz.Wait(kTransferWait), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);
    ASSERT_TRUE(session.WaitFor([&] { return done.load(); }, kTransferWait));
    EXPECT_EQ(left_over, 0u);
    const std::string got = ReadHostFile(fs::path(session.StartDir()) / "big.bin");
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(got == data.substr(0, got.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ZmodemCutOff,
                         ::testing::Values(std::vector<std::string>{"-r"}, std::vector<std::string>{}),
                         [](const auto& info) { return std::string(info.param.empty() ? "PlainSz" : "SzAskingToResume"); });

// The far end killed half-way, its line hanging up and nobody pressing a key: our side ends
// by itself within seconds with "line lost" (2923), and a download keeps what arrived (the
// part a later call resumes from).
class ZmodemHangUp : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sz") || !peer_process::Installed("rz")) GTEST_SKIP() << "no lrzsz";
  }
};

TEST_P(ZmodemHangUp, AFarEndThatVanishesEndsTheTransferWithinSeconds) {
  const bool send = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/com1";
  pc::MachineOptions options = Options("pty:" + link);
  options.paced = true;  // 115200 bps: slow enough to cut the transfer off
  TestSession session(options);
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string data = RandomBytes(200000, 77);
  const fs::path from = send ? fs::path(session.StartDir()) : fs::path(dir.path);
  const fs::path to = send ? fs::path(dir.path) : fs::path(session.StartDir());
  WriteHostFile(from / "gone.bin", data);
  RunOptions run;
  run.send = send;
  run.files = {"GONE.BIN"};
  Outcome out;
  session.Start(ZmodemProgram(out, run));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  const auto arrived = [&] {
    std::error_code ec;
    const auto size = fs::file_size(to / "gone.bin", ec);
    return !ec && size >= 30000;
  };
  std::chrono::steady_clock::time_point killed;
  {
    const std::vector<std::string> args =
        send ? std::vector<std::string>{"rz", "-q"} : std::vector<std::string>{"sz", "-q", "gone.bin"};
    peer_process::Peer peer(args, link, dir.path);
    ASSERT_TRUE(session.WaitFor(arrived, kTransferWait));
    killed = std::chrono::steady_clock::now();
  }  // killed here, and its side of the line closed
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 30s)) << "still running 30 s after the hang-up";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(out.status, CommTimeout);
  if (!send) {
    const std::string part = ReadHostFile(to / "gone.bin");
    EXPECT_GE(part.size(), 30000u);
    EXPECT_LT(part.size(), data.size());
    EXPECT_TRUE(part == data.substr(0, part.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ZmodemHangUp, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "RzVanishesWhileWeSend" : "SzVanishesWhileWeReceive"); });

// A shorter file of the name offered, under the file-management options users give sz:
// continued when its bytes are the first part of the offered file (sz confirms them with
// its CRC), except where the option says to append or to protect; otherwise the usual
// rules (ours is newer than any offered: kept, or the new one beside it).
TEST_F(ZmodemWithLrzsz, AShorterLocalFileIsContinuedWhenItsBytesAreTheFirstPart) {
  const std::string data = RandomBytes(50000, 131);
  const std::string part = data.substr(0, 20000);
  const std::string other = RandomBytes(20000, 132);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string local;
    std::vector<Local> after;
  };
  const std::vector<Case> cases = {
      {"plain, our part", {}, part, {{"f.bin", data}, {"f$bin", "", true}}},
      {"plain, other bytes", {}, other, {{"f.bin", other}, {"f$bin", "", true}}},
      {"replace, our part", {"-y"}, part, {{"f.bin", data}, {"f$bin", "", true}}},
      {"replace, other bytes", {"-y"}, other, {{"f.bin", other}, {"f$bin", data}}},
      {"escaped, our part", {"-e"}, part, {{"f.bin", data}, {"f$bin", "", true}}},
      {"append, our part", {"-+"}, part, {{"f.bin", part + data}}},
      {"protect, our part", {"-p"}, part, {{"f.bin", part}, {"f$bin", "", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out;
    SzInto(c.args, {{"f.bin", data}}, {{"f.bin", c.local}}, c.after, &out);
    if (c.after[0].content == data) {
      EXPECT_EQ(out.start_offset, part.size());
      EXPECT_EQ(out.bytes_transferred, data.size());
    }
  }
}

}  // namespace

namespace {

// Our sender on COM1 and our receiver on COM2, their steps interleaved in one program.
pc::ProgramMain PairProgram(Outcome& send, Outcome& receive) {
  return [&send, &receive] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* a = nullptr;
    PortRecord* b = nullptr;
    PortOpen(a, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
    PortHardwareFlowOn(a, 1800, 278, 10);
    PortOpen(b, 1, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
    PortHardwareFlowOn(b, 1800, 278, 10);
    ZmodemRecord* tx = nullptr;
    ZmodemRecord* rx = nullptr;
    ZmodemInit(tx, a);
    ZmodemInit(rx, b);
    // The receiver's files go to a directory of their own.
    pc::dos::MkDir("IN");
    rx->ReceiveDirectory = "IN";
    // The mask matches both files of the test, so the pair runs a batch of two.
    SetFileMask(tx, "SEND*.BIN");
    ZmodemTransmitPrepare(tx);
    uint16_t tx_status = CommStatus;
    ZmodemReceivePrepare(rx);
    uint16_t rx_status = CommStatus;
    bool tx_done = false;
    bool rx_done = false;
    while (!tx_done || !rx_done) {
      if (!tx_done) {
        // CommStatus is one global for both transfers. Each side gets its own value back before
        // its step and has it saved after, or an error on one side would be taken for the other's.
        CommStatus = tx_status;
        tx_done = ZmodemTransmitStep(tx) == 2;
        tx_status = CommStatus;
      }
      if (!rx_done) {
        CommStatus = rx_status;
        rx_done = ZmodemReceiveStep(rx) == 2;
        rx_status = CommStatus;
      }
    }
    send.status = tx_status;
    receive.status = rx_status;
    send.total_errors = tx->Common->TotalErrors;
    receive.total_errors = rx->Common->TotalErrors;
    ZmodemDone(tx);
    ZmodemDone(rx);
    // The only done flag this program sets, after both sides have ended and their results are
    // stored. The test waits on this one for both.
    receive.done = true;
  };
}

class ZmodemNoisyLine : public ::testing::TestWithParam<double> {};

TEST_P(ZmodemNoisyLine, EveryFileArrivesIdentical) {
  TestSession session(Options("loopback", "loopback"));
  const std::string one = RandomBytes(60000, 111);
  const std::string two = EveryByte();
  WriteHostFile(fs::path(session.StartDir()) / "send1.bin", one);
  WriteHostFile(fs::path(session.StartDir()) / "send2.bin", two);
  auto a = fault_relay::LoopbackEnd(*session.machine().Loopback(0));
  auto b = fault_relay::LoopbackEnd(*session.machine().Loopback(1));
  fault_relay::Relay relay(*a, *b, FaultPlan::Mixed(GetParam()), FaultPlan::Mixed(GetParam() / 4),
                           static_cast<uint32_t>(GetParam() * 1e6));
  Outcome send;
  Outcome receive;
  session.Start(PairProgram(send, receive));
  ASSERT_TRUE(session.WaitFor([&] { return receive.done.load(); }, 120s));
  EXPECT_EQ(send.status, 0);
  EXPECT_EQ(receive.status, 0);
  EXPECT_GT(relay.Forward().damaged() + relay.Back().damaged(), 0u);
  EXPECT_GT(receive.total_errors + send.total_errors, 0);
  EXPECT_TRUE(ReadHostFile(fs::path(session.StartDir()) / "in" / "send1.bin") == one);
  EXPECT_TRUE(ReadHostFile(fs::path(session.StartDir()) / "in" / "send2.bin") == two);
}

// Test names may hold only letters, digits and underscores, so the rates are spelled out.
// Comparing with 0.0005 tells the two apart without testing a double for equality.
INSTANTIATE_TEST_SUITE_P(Rates, ZmodemNoisyLine, ::testing::Values(0.0001, 0.001),
                         [](const auto& info) { return info.param < 0.0005 ? std::string("OneIn10000") : std::string("OneIn1000"); });

}  // namespace

namespace {

// lrzsz on a pty of the relay's own, the program on its pty, the relay between them
// damaging both directions (flips, drops, doubled bytes): every file arrives identical
// and the errors are counted on our side.
struct PeerNoise {
  const char* name;
  bool send;  // we send to rz; otherwise sz sends to us
  double rate;
  size_t size;  // of the random file: enough bytes for a few faults at the rate
};

class ZmodemNoisyPeer : public ::testing::TestWithParam<PeerNoise> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sz") || !peer_process::Installed("rz")) GTEST_SKIP() << "no lrzsz";
  }
};

TEST_P(ZmodemNoisyPeer, EveryFileArrivesIdentical) {
  const PeerNoise& noise = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string one = RandomBytes(noise.size, 501);
  const std::string two = EveryByte();
  // The direction decides which side holds the originals, and the rest of the test is the same for
  // both. DOS names written in lower case on the host suit either end.
  const fs::path from = noise.send ? fs::path(session.StartDir()) : fs::path(dir.path);
  const fs::path to = noise.send ? fs::path(dir.path) : fs::path(session.StartDir());
  WriteHostFile(from / "one.bin", one);
  WriteHostFile(from / "two.bin", two);
  RunOptions run;
  run.send = noise.send;
  // Used when we send. A receiving program ignores the list, as sz names the files itself.
  run.files = {"ONE.BIN", "TWO.BIN"};
  // The relay takes the place of lrzsz on the program's pty and offers lrzsz a second one. Both
  // ends are declared before the relay, so they outlive it.
  auto program = fault_relay::TerminalEnd(link);
  ASSERT_NE(program, nullptr);
  fault_relay::PtyEnd peer_end;
  Outcome out;
  {
    // Sending adds 1 to the seed, so the two directions do not share one at the same rate: 100 and
    // 101, or 1000 and 1001.
    fault_relay::Relay relay(*program, peer_end, FaultPlan::Mixed(noise.rate), FaultPlan::Mixed(noise.rate),
                             static_cast<uint32_t>(noise.rate * 1e6) + (noise.send ? 1 : 0));
    session.Start(ZmodemProgram(out, run));
    ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
    const std::vector<std::string> args =
        noise.send ? std::vector<std::string>{"rz", "-q"} : std::vector<std::string>{"sz", "-q", "one.bin", "two.bin"};
    peer_process::Peer peer(args, peer_end.tty(), dir.path);
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait)) << relay.EventText();
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
    // Asked inside the block, because the relay and its counts are gone after it.
    EXPECT_GT(relay.Forward().damaged() + relay.Back().damaged(), 0u);
  }
  EXPECT_EQ(out.status, 0);
  // The total is of our side alone, whichever direction the files went.
  EXPECT_GT(out.total_errors.load(), 0);
  EXPECT_TRUE(ReadHostFile(to / "one.bin") == one);
  EXPECT_TRUE(ReadHostFile(to / "two.bin") == two);
}

// Size times rate gives about 10, 20, 10 and 6 faults in the random file, so a run without a
// single one is unlikely.
INSTANTIATE_TEST_SUITE_P(Rates, ZmodemNoisyPeer,
                         ::testing::Values(PeerNoise{"FromSzOneIn10000", false, 0.0001, 100000},
                                           PeerNoise{"FromSzOneIn1000", false, 0.001, 20000},
                                           PeerNoise{"ToRzOneIn10000", true, 0.0001, 100000},
                                           PeerNoise{"ToRzOneIn1000", true, 0.001, 6000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

