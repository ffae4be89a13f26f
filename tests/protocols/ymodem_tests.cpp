// Ymodem and YmodemG on real lines: batches to and from lrzsz's sb and rb over a pty
// (files byte for byte, cut back to their size, dated as the sender's), our sender
// against our receiver through a relay that damages bytes, a scripted far end, and
// block 0 as the receiver reads it from bytes of any shape.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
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
#include "platform/serial/lines/loopback.h"
#include "protocols/crc.h"
#include "protocols/xmodem_framing.h"
#include "protocols/ymodem.h"
#include "support/far_end.h"
#include "support/fault_relay.h"
#include "support/host_files.h"
#include "support/peer_process.h"
#include "support/program_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::RandomBytes;
using host_files::TempDir;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using program_session::Options;

namespace {

// lrzsz takes about a minute for a megabyte of 1K blocks over a pty: a generous bound.
constexpr auto kTransferWait = 180s;

std::string EveryByte() {
  std::string s;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  s += "\r@\r\x18\x18\x18\x1a\x1a";
  return s;
}

// --- Block 0 as the receiver reads it ---------------------------------------------

struct Block0Case {
  const char* name;
  std::string data;      // the data bytes; the block is exactly this long
  bool end_of_batch;
  std::string path;      // where the file is made in directory "C:\IN"
  uint32_t size;
  uint32_t date;
  bool bad_date;
};

std::string Zeros(size_t n) { return std::string(n, '\0'); }
std::string Padded(const std::string& s, size_t n) { return s + Zeros(n - s.size()); }

TEST(YmodemBlock0, BadAndOddBlocksGiveASafeNameSizeAndDate) {
  const std::string long_dir = std::string(260, 'd') + "/" + std::string(30, 'e') + "/file.txt";
  const std::vector<Block0Case> cases = {
      {"plain", Padded(std::string("report.txt\0", 11) + "1000 14734526001", 128), false,
       "C:\\IN\\REPORT.TXT", 1000, 014734526001, false},
      {"leading zeros, extra fields", Padded(std::string("a.b\0", 4) + "5 014734526001 100644 0", 128),
       false, "C:\\IN\\A.B", 5, 014734526001, false},
      {"no NUL anywhere", std::string(128, 'a'), false, "C:\\IN\\AAAAAAAA", 0, 0, false},
      {"name of 300 bytes with directories", Padded(long_dir + std::string("\0", 1) + "7", 1024), false,
       "C:\\IN\\FILE.TXT", 7, 0, false},
      {"name of 300 bytes", Padded(std::string(296, 'n') + ".txt" + std::string("\0", 1) + "9", 1024),
       false, "C:\\IN\\NNNNNNNN", 9, 0, false},
      {"climbing out", Padded(std::string("../../x\0", 8) + "3", 128), false, "C:\\IN\\X", 3, 0, false},
      {"drive and backslash", Padded(std::string("C:\\x\0", 5) + "3", 128), false, "C:\\IN\\X", 3, 0,
       false},
      {"bytes from 0x80 and controls", Padded(std::string("\x01\n\x01\x8F\x93" "ain\0", 9), 128), false,
       "C:\\IN\\_____AIN", 0, 0, false},
      {"device", Padded(std::string("CON\0", 4) + "3", 128), false, "C:\\IN\\_CON", 3, 0, false},
      {"empty name ends the batch", Padded(std::string("\0", 1) + "12", 128), true, "", 0, 0, false},
      {"all zero", Zeros(128), true, "", 0, 0, false},
      {"size with letters", Padded(std::string("s.txt\0", 6) + "12a4 14734526001", 128), false,
       "C:\\IN\\S.TXT", 0, 014734526001, false},
      {"size too big", Padded(std::string("s.txt\0", 6) + "99999999999", 128), false, "C:\\IN\\S.TXT", 0,
       0, false},
      {"date of 12 significant digits", Padded(std::string("d.txt\0", 6) + "10 123456701234", 128), false,
       "C:\\IN\\D.TXT", 10, 0, true},
      {"date not octal", Padded(std::string("d.txt\0", 6) + "10 1234567890", 128), false, "C:\\IN\\D.TXT",
       10, 0, true},
      {"date 0", Padded(std::string("d.txt\0", 6) + "10 0", 128), false, "C:\\IN\\D.TXT", 10, 0, true},
      {"size running to the end", std::string("z\0", 2) + std::string(126, '4'), false, "C:\\IN\\Z", 0, 0,
       false},
      {"date running to the end", std::string("z\0", 2) + "1 " + std::string(124, '7'), false, "C:\\IN\\Z",
       1, 0, true},
  };
  for (const Block0Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap block of exactly the data's length: a read past it is caught by the sanitizer.
    std::vector<uint8_t> block(c.data.begin(), c.data.end());
    const Block0Info info = YmodemParseBlock0(block.data(), static_cast<uint16_t>(block.size()));
    EXPECT_EQ(info.end_of_batch, c.end_of_batch);
    if (c.end_of_batch) continue;
    EXPECT_EQ(YmodemReceivedName("C:\\IN", info.name), c.path);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.date, c.date);
    EXPECT_EQ(info.bad_date, c.bad_date);
  }
}

TEST(YmodemBlock0, TheSenderPutsNameSizeAndDateAndOnlyADateThatIsThere) {
  uint8_t data[1024];
  const uint32_t dos_time = (uint32_t{(2024 - 1980) << 9 | 3 << 5 | 15} << 16) | (10 << 11 | 20 << 5 | 15);
  ASSERT_EQ(YmodemBuildBlock0("DATA\\REPORT.TXT", 1000, dos_time, data), 128);
  const std::string expect = "data/report.txt" + std::string("\0", 1) + "1000 " + OctalString(DosTimeToUnix(dos_time));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), expect.size()), expect);
  EXPECT_EQ(OctalString(DosTimeToUnix(dos_time)).size(), 12u);
  for (size_t i = expect.size(); i < 1024; ++i) ASSERT_EQ(data[i], 0) << i;
  const Block0Info back = YmodemParseBlock0(data, 128);
  EXPECT_EQ(back.size, 1000u);
  EXPECT_EQ(UnixToDosTime(back.date), dos_time);

  ASSERT_EQ(YmodemBuildBlock0("E.TXT", 0, 0, data), 128);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 8), std::string("e.txt\0" "0\0", 8));
  // Names are cut to 79 characters, so the fields always fit 128 bytes.
  EXPECT_EQ(YmodemBuildBlock0(std::string(79, 'x'), 4000000000u, dos_time, data), 128);
  EXPECT_EQ(YmodemBuildBlock0(std::string(110, 'x'), 4000000000u, dos_time, data), 128);
  EXPECT_EQ(data[78], 'x');
  EXPECT_EQ(data[79], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 80, 10), "4000000000");
}

// --- Program runs ------------------------------------------------------------------

struct Outcome {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point done_at;  // written before done is set
  std::atomic<int> status{-1};
  std::atomic<int> protocol_type{-1};
  std::atomic<bool> protocol_mode{true};
};

PortRecord* OpenTestPort(uint8_t com) {
  PortRecord* port = nullptr;
  PortOpen(port, com, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  PortHardwareFlowOn(port, 1800, 278, 10);
  return port;
}

void StartUpSerial() {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
}

void SetList(YmodemRecord* y, uint8_t*& list, const std::vector<std::string>& names) {
  MakeFileList(y, list, SendListSize);
  for (const std::string& n : names) AddFileToList(y, list, n);
  SetFileList(y, list);
  SetNextFileHook(y, NextFileFromList);
}

// When the receiver last took a whole file (its LogHook), as steady-clock nanoseconds.
std::atomic<int64_t> LastFileEndNs{0};
void NoteFileEnd(TransferRecord*, uint8_t reason) {
  if (reason == LogReason::ReceiveEnded) {
    LastFileEndNs = std::chrono::steady_clock::now().time_since_epoch().count();
  }
}

// One Ymodem batch on COM1: send the names (DOS names of the start directory) or
// receive into the start directory.
pc::ProgramMain YmodemProgram(Outcome& out, bool send, bool use_g, std::vector<std::string> names) {
  return [&out, send, use_g, names] {
    StartUpSerial();
    PortRecord* port = OpenTestPort(0);
    YmodemRecord* y = nullptr;
    YmodemInit(y, port, true, use_g);
    uint8_t* list = nullptr;
    out.ready = true;
    if (send) {
      SetList(y, list, names);
      YmodemTransmit(y);
    } else {
      LastFileEndNs = 0;
      SetLogHook(y, NoteFileEnd);
      YmodemReceive(y);
    }
    out.done_at = std::chrono::steady_clock::now();
    out.status = CommStatus;
    out.protocol_type = y->Common->ProtocolType;
    out.protocol_mode = port->ProtocolMode;
    DisposeFileList(list, SendListSize);
    YmodemDone(y);
    out.done = true;
  };
}

// A file as the test writes it: its bytes and a modification time on an even second
// (DOS times count two seconds).
struct TestFile {
  std::string name;  // lower case, 8.3
  std::string data;
};

constexpr time_t kBaseTime = 1700000000;  // November 2023

void WriteDated(const fs::path& path, const std::string& data, time_t when) {
  WriteHostFile(path, data);
  utimbuf times{when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

time_t ModTime(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// The sizes around the block lengths, every byte value and a megabyte, in two batches
// of five.
std::vector<TestFile> SmallSizes() {
  std::vector<TestFile> files;
  for (size_t n : {0, 1, 127, 128, 129}) {
    files.push_back({"s" + std::to_string(n) + ".bin", RandomBytes(n, static_cast<uint32_t>(n) + 40)});
  }
  return files;
}

std::vector<TestFile> LargeSizes() {
  std::vector<TestFile> files;
  for (size_t n : {1023, 1024, 1025}) {
    files.push_back({"s" + std::to_string(n) + ".bin", RandomBytes(n, static_cast<uint32_t>(n) + 40)});
  }
  files.push_back({"every.bin", EveryByte()});
  files.push_back({"mega.bin", RandomBytes(1 << 20, 99)});
  return files;
}

std::vector<TestFile> OneFile() { return {{"one.txt", RandomBytes(5000, 12)}}; }

// Every file arrived whole, without padding, and dated as the sender's.
void ExpectSame(const std::vector<TestFile>& files, const fs::path& from, const fs::path& to) {
  for (const TestFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::string got = ReadHostFile(to / f.name);
    EXPECT_EQ(got.size(), f.data.size());
    EXPECT_TRUE(got == f.data) << "data differs";
    EXPECT_EQ(ModTime(to / f.name), ModTime(from / f.name));
  }
}

// lrzsz's log (-vv writes it to standard error) in the output of a test that failed,
// whatever step failed: what the peer saw says what we sent.
class PeerLogOnFailure {
 public:
  PeerLogOnFailure(const peer_process::Peer& peer, const char* who) : peer_(peer), who_(who) {}
  ~PeerLogOnFailure() {
    if (::testing::Test::HasFailure()) std::printf("%s's log:\n%s\n", who_, peer_.ErrorOutput().c_str());
  }

 private:
  const peer_process::Peer& peer_;
  const char* who_;
};

// sb sends the files (dated two hours apart) to our receiver.
void ReceiveFromSb(const std::vector<TestFile>& files, bool use_g) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  std::vector<std::string> args = {"sb", "-vv"};
  time_t when = kBaseTime;
  for (const TestFile& f : files) {
    WriteDated(fs::path(dir.path) / f.name, f.data, when += 7200);
    args.push_back(f.name);
  }
  Outcome out;
  session.Start(YmodemProgram(out, false, use_g, {}));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  peer_process::Peer peer(args, link, dir.path);
  PeerLogOnFailure log(peer, "sb");
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.protocol_type, use_g ? 5 : 4);
  EXPECT_FALSE(out.protocol_mode);
  ExpectSame(files, dir.path, session.StartDir());
}

// Our sender sends the files to rb.
void SendToRb(const std::vector<TestFile>& files, bool use_g) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  std::vector<std::string> names;
  time_t when = kBaseTime;
  for (const TestFile& f : files) {
    WriteDated(fs::path(session.StartDir()) / f.name, f.data, when += 7200);
    names.push_back(f.name);
  }
  Outcome out;
  session.Start(YmodemProgram(out, true, use_g, names));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  peer_process::Peer peer({"rb", "-vv"}, link, dir.path);
  PeerLogOnFailure log(peer, "rb");
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0);
  EXPECT_EQ(out.status, 0);
  EXPECT_FALSE(out.protocol_mode);
  ExpectSame(files, session.StartDir(), dir.path);
}

class WithLrzsz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sb") || !peer_process::Installed("rb")) {
      GTEST_SKIP() << "lrzsz is not installed";
    }
  }
};

struct BatchCase {
  const char* name;
  std::vector<TestFile> (*files)();
};

class YmodemWithLrzsz : public WithLrzsz, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(YmodemWithLrzsz, WeReceiveTheBatchSbSends) { ReceiveFromSb(GetParam().files(), false); }
TEST_P(YmodemWithLrzsz, RbReceivesTheBatchWeSend) { SendToRb(GetParam().files(), false); }

// lrzsz waits about a second before it answers each EOT and before it asks for the
// next block 0: batches of five keep each run short.
INSTANTIATE_TEST_SUITE_P(Batches, YmodemWithLrzsz,
                         ::testing::Values(BatchCase{"OneFile", OneFile}, BatchCase{"SmallSizes", SmallSizes},
                                           BatchCase{"LargeSizes", LargeSizes}),
                         [](const auto& info) { return std::string(info.param.name); });

// YmodemG: sb streams when asked with "G"; rb never asks for streaming, and our
// YmodemG sender answers its "C" with acknowledged blocks.
using YmodemGWithLrzsz = WithLrzsz;
TEST_F(YmodemGWithLrzsz, SbStreamsTheBatchToUs) { ReceiveFromSb(LargeSizes(), true); }
TEST_F(YmodemGWithLrzsz, RbAsksForCrcAndGetsAcknowledgedBlocks) { SendToRb(OneFile(), true); }

// sb leaves the line as soon as it has written the batch's end (it flushes its terminal,
// and a pty drops what we had not read yet): the end block is often lost. The batch still
// ends well within 15 s of the last file, whether the far end of the pty closes with sb or
// stays open (a shell that goes on after it, as a board's line stays up).
struct BatchEndCase {
  const char* name;
  bool use_g;
  bool line_stays_up;
};

class YmodemBatchEnd : public WithLrzsz, public ::testing::WithParamInterface<BatchEndCase> {};

TEST_P(YmodemBatchEnd, ABatchFromSbEndsWithin15SecondsOfItsLastFile) {
  const BatchEndCase& c = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::vector<TestFile> files = {{"a.bin", RandomBytes(3000, 71)},
                                       {"every.bin", EveryByte()},
                                       {"c.bin", RandomBytes(40000, 73)}};
  std::string command = "sb -q";
  time_t when = kBaseTime;
  for (const TestFile& f : files) {
    WriteDated(fs::path(dir.path) / f.name, f.data, when += 7200);
    command += " " + f.name;
  }
  // Under a shell that keeps the line open after sb, sb's status goes to a file.
  const std::vector<std::string> args =
      c.line_stays_up ? std::vector<std::string>{"sh", "-c", command + "; echo $? > sb.status; exec sleep 120"}
                      : std::vector<std::string>{"sh", "-c", "exec " + command};
  Outcome out;
  session.Start(YmodemProgram(out, false, c.use_g, {}));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  peer_process::Peer peer(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(out.status, 0);
  ExpectSame(files, dir.path, session.StartDir());
  ASSERT_NE(LastFileEndNs.load(), 0);
  const std::chrono::steady_clock::time_point last_file{std::chrono::steady_clock::duration(LastFileEndNs.load())};
  const double after = std::chrono::duration<double>(out.done_at - last_file).count();
  std::printf("%s: the batch ended %.2f s after its last file\n", c.name, after);
  EXPECT_LT(after, 15.0);
  if (c.line_stays_up) {
    // The shell makes the file before it writes the status into it: wait for its line.
    const fs::path status = fs::path(dir.path) / "sb.status";
    ASSERT_TRUE(session.WaitFor(
        [&] { return fs::exists(status) && ReadHostFile(status).ends_with('\n'); }, kTransferWait));
    EXPECT_EQ(ReadHostFile(status), "0\n") << peer.ErrorOutput();
  } else {
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, YmodemBatchEnd,
                         ::testing::Values(BatchEndCase{"YmodemGLineCloses", true, false},
                                           BatchEndCase{"YmodemGLineStaysUp", true, true},
                                           BatchEndCase{"YmodemLineCloses", false, false},
                                           BatchEndCase{"YmodemLineStaysUp", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch that offers the program's own data files and names that exist: nothing is
// replaced, the new files arrive under renamed names.
TEST(YmodemDownload, NeverReplacesTheProgramsDataFilesOrAnExistingFile) {
  if (!peer_process::Installed("sb")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const fs::path home = session.StartDir();
  WriteHostFile(home / "vamrix.cfg", "our settings");
  WriteHostFile(home / "exist.txt", "old");
  WriteHostFile(home / "readme", "old readme");
  const std::vector<std::string> offered = {"vamrix.cfg", "bbslist2.fon", "exist.txt", "readme"};
  std::vector<std::string> args = {"sb", "-q"};
  for (const std::string& n : offered) {
    WriteHostFile(fs::path(dir.path) / n, "from the board: " + n);
    args.push_back(n);
  }
  Outcome out;
  session.Start(YmodemProgram(out, false, false, {}));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  peer_process::Peer peer(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(ReadHostFile(home / "vamrix.cfg"), "our settings");
  EXPECT_FALSE(fs::exists(home / "bbslist2.fon"));
  EXPECT_EQ(ReadHostFile(home / "exist.txt"), "old");
  EXPECT_EQ(ReadHostFile(home / "readme"), "old readme");
  EXPECT_EQ(ReadHostFile(home / "vamrix$cfg"), "from the board: vamrix.cfg");
  EXPECT_EQ(ReadHostFile(home / "bbslist2$fon"), "from the board: bbslist2.fon");
  EXPECT_EQ(ReadHostFile(home / "exist$txt"), "from the board: exist.txt");
  EXPECT_EQ(ReadHostFile(home / "readme$"), "from the board: readme");
}

}  // namespace

// --- Our sender against our receiver -------------------------------------------------

namespace {

// Moves bytes between two loopback far ends, damaging them at set rates: a byte may be
// flipped, dropped or sent twice.
class NoisyRelay {
 public:
  NoisyRelay(pc::LoopbackLine& a, pc::LoopbackLine& b, double forward_rate, double back_rate, uint32_t seed)
      : a_(a), b_(b), forward_(forward_rate), back_(back_rate), gen_(seed) {
    thread_ = std::thread([this] { Run(); });
  }
  ~NoisyRelay() {
    stop_ = true;
    thread_.join();
  }
  int damaged() const { return damaged_.load(); }

 private:
  std::string Damage(const std::string& in, double rate) {
    std::string out;
    std::uniform_real_distribution<double> u(0, 1);
    for (char c : in) {
      if (u(gen_) >= rate) {
        out += c;
        continue;
      }
      ++damaged_;
      switch (gen_() % 3) {
        case 0: out += static_cast<char>(c ^ (1 << (gen_() % 8))); break;
        case 1: break;
        default: out += c; out += c; break;
      }
    }
    return out;
  }
  void Run() {
    while (!stop_) {
      const std::string forward = a_.FarRead();
      const std::string back = b_.FarRead();
      if (!forward.empty()) b_.FarWrite(Damage(forward, forward_));
      if (!back.empty()) a_.FarWrite(Damage(back, back_));
      if (forward.empty() && back.empty()) std::this_thread::sleep_for(200us);
    }
  }
  pc::LoopbackLine& a_;
  pc::LoopbackLine& b_;
  double forward_;
  double back_;
  std::mt19937 gen_;
  std::atomic<bool> stop_{false};
  std::atomic<int> damaged_{0};
  std::thread thread_;
};

struct PairOutcome {
  std::atomic<bool> done{false};
  std::atomic<int> send_status{-1};
  std::atomic<int> receive_status{-1};
  std::atomic<bool> modes_cleared{false};
};

// Our sender on COM1 sends the names of the start directory to our receiver on COM2,
// which makes them in its directory IN: one thread steps both machines in turn.
pc::ProgramMain YmodemPairProgram(PairOutcome& out, bool use_g, std::vector<std::string> names) {
  return [&out, use_g, names] {
    StartUpSerial();
    PortRecord* a = OpenTestPort(0);
    PortRecord* b = OpenTestPort(1);
    YmodemRecord* tx = nullptr;
    YmodemRecord* rx = nullptr;
    YmodemInit(tx, a, true, use_g);
    YmodemInit(rx, b, true, use_g);
    rx->ReceiveDirectory = "IN";
    uint8_t* list = nullptr;
    SetList(tx, list, names);
    YmodemTransmitPrepare(tx);
    uint16_t tx_status = CommStatus;
    YmodemReceivePrepare(rx);
    uint16_t rx_status = CommStatus;
    bool tx_done = tx_status != 0;
    bool rx_done = rx_status != 0;
    // CommStatus is one word: each machine gets its own code back before its step.
    while (!tx_done || !rx_done) {
      if (!tx_done) {
        CommStatus = tx_status;
        tx_done = YmodemTransmitStep(tx) == 2;
        tx_status = CommStatus;
      }
      if (!rx_done) {
        CommStatus = rx_status;
        rx_done = YmodemReceiveStep(rx) == 2;
        rx_status = CommStatus;
      }
    }
    out.send_status = tx_status;
    out.receive_status = rx_status;
    out.modes_cleared = !a->ProtocolMode && !b->ProtocolMode;
    DisposeFileList(list, SendListSize);
    YmodemDone(tx);
    YmodemDone(rx);
    out.done = true;
  };
}

struct PairCase {
  const char* name;
  bool use_g;
  double rate;  // damage rate from sender to receiver; a quarter of it back
};

class YmodemPair : public ::testing::TestWithParam<PairCase> {};

// Clean lines deliver the batch in both variants; on a noisy line Ymodem repeats what
// was damaged and delivers the same files, YmodemG ends both sides with a cancel.
TEST_P(YmodemPair, OurSenderToOurReceiver) {
  const PairCase& c = GetParam();
  TestSession session(Options("loopback", "loopback"));
  const fs::path home = session.StartDir();
  fs::create_directories(home / "in");
  std::vector<TestFile> files = {{"a.bin", RandomBytes(c.rate > 0 ? 8000 : 30000, 1)},
                                 {"b.bin", RandomBytes(1025, 2)},
                                 {"c.bin", EveryByte()},
                                 {"d.bin", RandomBytes(c.use_g ? 200000 : 20000, 3)}};
  std::vector<std::string> names;
  time_t when = kBaseTime;
  for (const TestFile& f : files) {
    WriteDated(home / f.name, f.data, when += 86400);
    names.push_back(f.name);
  }
  NoisyRelay relay(*session.machine().Loopback(0), *session.machine().Loopback(1), c.rate, c.rate / 4, 5);
  PairOutcome out;
  session.Start(YmodemPairProgram(out, c.use_g, names));
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 120s));
  EXPECT_TRUE(out.modes_cleared);
  if (c.rate == 0 || !c.use_g) {
    if (c.rate > 0) {
      EXPECT_GT(relay.damaged(), 0);
    }
    EXPECT_EQ(out.send_status, 0);
    EXPECT_EQ(out.receive_status, 0);
    for (const TestFile& f : files) {
      SCOPED_TRACE(f.name);
      EXPECT_TRUE(ReadHostFile(home / "in" / f.name) == f.data);
      EXPECT_EQ(ModTime(home / "in" / f.name), ModTime(home / f.name));
    }
  } else {
    EXPECT_GT(relay.damaged(), 0);
    EXPECT_NE(out.receive_status, 0);
    EXPECT_EQ(out.send_status, Xfer::Cancelled);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, YmodemPair,
                         ::testing::Values(PairCase{"Ymodem", false, 0}, PairCase{"YmodemG", true, 0},
                                           PairCase{"YmodemNoisy", false, 0.0003},
                                           PairCase{"YmodemGNoisy", true, 0.0002}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A far end scripted by the test --------------------------------------------------

// Expect waits up to 30 s for each byte after everything already matched.
class YmodemFarEnd : public ::testing::Test, protected far_end::ScriptedFarEnd {
 protected:
  YmodemFarEnd() : ScriptedFarEnd(30s) {}
  static std::string Block(uint8_t start, uint8_t number, const std::string& data) {
    return far_end::XmodemBlock(start, number, data);
  }
  static std::string Block0(const std::string& fields) {
    return Block(XmChar::Soh, 0, Padded(fields, 128));
  }
};

// When the requests for the next block 0 go unanswered: a sender that said nothing at
// all since a file ended well has ended the batch (its end block was lost as it left the
// line); a line that was never answered, or that carried garbage since, is a time-out.
TEST_F(YmodemFarEnd, UnansweredRequestsForBlock0EndTheBatchAsTheLineShows) {
  struct Case {
    const char* name;
    bool send_file;
    std::string after;
    uint16_t status;
  };
  const std::vector<Case> cases = {{"silent after a file", true, "", 0},
                                   {"garbage after a file", true, "xyz", CommTimeout},
                                   {"never answered", false, "", CommTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    session.machine().clock().UseVirtualClock(1000);
    Outcome out;
    session.Start(YmodemProgram(out, false, false, {}));
    std::string seen;
    auto sent = [&](char byte, size_t from) {
      size_t at = std::string::npos;
      const bool ok = session.WaitFor(
          [&] {
            session.machine().clock().AdvanceVirtual(1);
            seen += line.FarRead();
            at = seen.find(byte, from);
            return at != std::string::npos;
          },
          30s);
      return ok ? at + 1 : std::string::npos;
    };
    size_t pos = sent('C', 0);
    ASSERT_NE(pos, std::string::npos);
    if (c.send_file) {
      line.FarWrite(Block0(std::string("quiet.txt\0", 10) + "4"));
      ASSERT_NE(pos = sent(XmChar::Ack, pos), std::string::npos);
      ASSERT_NE(pos = sent('C', pos), std::string::npos);
      line.FarWrite(Block(XmChar::Soh, 1, Padded("data", 128)));
      ASSERT_NE(pos = sent(XmChar::Ack, pos), std::string::npos);
      line.FarWrite(std::string(1, XmChar::Eot));
      ASSERT_NE(pos = sent(XmChar::Ack, pos), std::string::npos);
      ASSERT_NE(pos = sent('C', pos), std::string::npos);
      line.FarWrite(c.after);
    }
    ASSERT_TRUE(session.WaitFor(
        [&] {
          session.machine().clock().AdvanceVirtual(3);
          seen += line.FarRead();
          return out.done.load();
        },
        60s));
    EXPECT_EQ(out.status, c.status);
    if (c.send_file) {
      EXPECT_EQ(ReadHostFile(fs::path(session.StartDir()) / "quiet.txt"), "data");
    }
  }
}

// After a file that ended well and the request for the next block 0: a hang-up ends the
// batch well at once (the clock stands still), a silent line after two unanswered requests
// (well within 15 s of the file's end on the machine's clock), and a sender that answers
// the second request goes on with its next file.
TEST_F(YmodemFarEnd, AfterAFileEndedWellAHangUpOrSilenceEndsTheBatchSoon) {
  enum class After { HangUp, Silence, AnswerSecond };
  struct Case {
    const char* name;
    After after;
  };
  const Case cases[] = {{"hangs up", After::HangUp},
                        {"silent", After::Silence},
                        {"answers the second request", After::AnswerSecond}};
  constexpr uint8_t kUp = pc::modem_in::kCts | pc::modem_in::kDsr | pc::modem_in::kDcd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    line.SetModemStatus(kUp);
    pc::BiosClock& clock = session.machine().clock();
    clock.UseVirtualClock(1000);
    Outcome out;
    session.Start(YmodemProgram(out, false, false, {}));
    std::string seen;
    size_t pos = 0;
    // Waits for the program's next byte; the clock moves on by `step` ticks a look.
    auto sent = [&](char byte, uint32_t step = 1) {
      size_t at = std::string::npos;
      const bool ok = session.WaitFor(
          [&] {
            clock.AdvanceVirtual(step);
            seen += line.FarRead();
            at = seen.find(byte, pos);
            return at != std::string::npos;
          },
          30s);
      if (ok) pos = at + 1;
      return ok;
    };
    auto one_file = [&](const std::string& name, const std::string& data) {
      line.FarWrite(Block0(name + std::string("\0", 1) + std::to_string(data.size())));
      if (!sent(XmChar::Ack) || !sent('C')) return false;
      line.FarWrite(Block(XmChar::Soh, 1, Padded(data, 128)));
      if (!sent(XmChar::Ack)) return false;
      line.FarWrite(std::string(1, XmChar::Eot));
      return sent(XmChar::Ack, 0);
    };
    ASSERT_TRUE(sent('C'));
    ASSERT_TRUE(one_file("first.txt", "one"));
    const uint32_t file_end = clock.Ticks();
    ASSERT_TRUE(sent('C'));  // the request for the next block 0
    switch (c.after) {
      case After::HangUp:
        line.SetModemStatus(kUp & ~pc::modem_in::kDcd);
        ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 30s));
        break;
      case After::Silence:
        ASSERT_TRUE(session.WaitFor(
            [&] {
              clock.AdvanceVirtual(1);
              seen += line.FarRead();
              return out.done.load();
            },
            60s));
        EXPECT_LT(clock.Ticks() - file_end, 273u);  // 15 s
        seen += line.FarRead();
        EXPECT_EQ(std::count(seen.begin() + static_cast<std::ptrdiff_t>(pos), seen.end(), 'C'), 1);
        break;
      case After::AnswerSecond:
        ASSERT_TRUE(sent('C'));
        ASSERT_TRUE(one_file("second.txt", "two"));
        ASSERT_TRUE(sent('C'));
        line.FarWrite(Block0(""));
        ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 30s));
        EXPECT_EQ(ReadHostFile(fs::path(session.StartDir()) / "second.txt"), "two");
        break;
    }
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(ReadHostFile(fs::path(session.StartDir()) / "first.txt"), "one");
  }
}

// The received file is cut back to the size block 0 announced only where the padding of
// the last block explains the difference: a length from the announced size up to 1023
// bytes more. A sender that announces far less than it sends, or no size, keeps every
// byte it sent; one that announces more keeps what came.
TEST_F(YmodemFarEnd, TheFileIsCutToTheAnnouncedSizeOnlyWithinOneBlockOfPadding) {
  struct Case {
    const char* name;
    std::string announced;
    size_t blocks;  // of 1024 bytes sent
    size_t length;  // of the file made
  };
  const Case cases[] = {
      {"far below what came", "100", 3, 3072},
      {"padding of the last block", "1500", 2, 1500},
      {"1023 bytes of padding", "1025", 2, 1025},
      {"a whole block more than announced", "1024", 2, 2048},
      {"exactly what came", "2048", 2, 2048},
      {"more than came", "5000", 2, 2048},
      {"no size", "0", 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    Outcome out;
    session.Start(YmodemProgram(out, false, false, {}));
    std::string seen;
    size_t pos = 0;
    auto sent = [&](char byte) {
      size_t at = std::string::npos;
      const bool ok = session.WaitFor(
          [&] {
            seen += line.FarRead();
            at = seen.find(byte, pos);
            return at != std::string::npos;
          },
          30s);
      if (ok) pos = at + 1;
      return ok;
    };
    const std::string data = RandomBytes(c.blocks * 1024, static_cast<uint32_t>(c.length));
    ASSERT_TRUE(sent('C'));
    line.FarWrite(Block0(std::string("cut.bin\0", 8) + c.announced));
    ASSERT_TRUE(sent(XmChar::Ack));
    ASSERT_TRUE(sent('C'));
    for (size_t b = 0; b < c.blocks; ++b) {
      line.FarWrite(Block(XmChar::Stx, static_cast<uint8_t>(b + 1), data.substr(b * 1024, 1024)));
      ASSERT_TRUE(sent(XmChar::Ack)) << b;
    }
    line.FarWrite(std::string(1, XmChar::Eot));
    ASSERT_TRUE(sent(XmChar::Ack));
    ASSERT_TRUE(sent('C'));
    line.FarWrite(Block0(""));
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 30s));
    EXPECT_EQ(out.status, 0);
    const std::string got = ReadHostFile(fs::path(session.StartDir()) / "cut.bin");
    EXPECT_EQ(got.size(), c.length);
    EXPECT_TRUE(got == data.substr(0, c.length)) << "data differs";
  }
}

// A receiver that asks for a block 0 again after our end block lost it (rb flushes its
// input right after its own request, so the start of a quick answer can go): the end
// block goes again, three times in all; an ACK ends the batch.
TEST(YmodemEndBlock, AReceiverThatAsksAgainGetsTheEndBlockAgainThreeTimesInAll) {
  struct Case {
    const char* name;
    std::string replies;  // one byte after each end block
    int end_blocks;
  };
  const std::string ack(1, XmChar::Ack);
  const Case cases[] = {{"acknowledged", ack, 1},
                        {"asked again once", "C" + ack, 2},
                        {"asked with NAK", std::string(1, XmChar::Nak) + ack, 2},
                        {"asked again and again", "CCC", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    WriteHostFile(fs::path(session.StartDir()) / "one.txt", std::string(100, 'o'));
    Outcome out;
    session.Start(YmodemProgram(out, true, false, {"ONE.TXT"}));
    std::string seen;
    auto sent = [&](size_t n) {
      return session.WaitFor(
          [&] {
            seen += line.FarRead();
            return seen.size() >= n;
          },
          30s);
    };
    const std::string ack_byte(1, XmChar::Ack);
    line.FarWrite("C");
    ASSERT_TRUE(sent(133));  // block 0
    line.FarWrite(ack_byte + "C");
    ASSERT_TRUE(sent(133 + 1029));  // the data
    line.FarWrite(ack_byte);
    ASSERT_TRUE(sent(133 + 1029 + 1));  // EOT
    ASSERT_EQ(static_cast<uint8_t>(seen.back()), XmChar::Eot);
    line.FarWrite(ack_byte + "C");
    const size_t before_end = seen.size();
    uint8_t end_block[XmMaxBlockBytes];
    const uint8_t zeros[128] = {};
    const size_t end_length = XmBuildBlock(XmChar::Soh, 0, zeros, 128, XmCheck::Crc16, end_block);
    for (int k = 0; k < c.end_blocks; ++k) {
      ASSERT_TRUE(sent(before_end + (k + 1) * end_length)) << k;
      EXPECT_EQ(seen.substr(before_end + k * end_length, end_length),
                std::string(reinterpret_cast<char*>(end_block), end_length))
          << k;
      line.FarWrite(c.replies.substr(static_cast<size_t>(k), 1));
    }
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 30s));
    seen += line.FarRead();
    EXPECT_EQ(seen.size(), before_end + c.end_blocks * end_length);
    EXPECT_EQ(out.status, 0);
  }
}

// What rb's flush does to a quick answer, done on purpose: between our program (its pty)
// and rb (a pty of the relay's) the first 52 bytes of our first end-of-batch block are
// lost, once; everything else passes as it comes.
class EndBlockCutter {
 public:
  EndBlockCutter(fault_relay::End& program, fault_relay::End& peer) : program_(program), peer_(peer) {
    uint8_t block[XmMaxBlockBytes];
    const uint8_t zeros[128] = {};
    const size_t n = XmBuildBlock(XmChar::Soh, 0, zeros, 128, XmCheck::Crc16, block);
    end_block_.assign(reinterpret_cast<char*>(block), n);
    thread_ = std::thread([this] { Run(); });
  }
  ~EndBlockCutter() {
    stop_ = true;
    thread_.join();
  }
  bool cut() const { return cut_.load(); }

 private:
  void Forward(const std::string& in) {
    held_ += in;
    if (!cut_) {
      const size_t at = held_.find(end_block_);
      if (at != std::string::npos) {
        held_.erase(at, 52);
        cut_ = true;
      } else {
        // A tail that may be the start of the end block waits for the next bytes.
        size_t keep = std::min(held_.size(), end_block_.size() - 1);
        while (keep > 0 && held_.compare(held_.size() - keep, keep, end_block_, 0, keep) != 0) --keep;
        peer_.Write(held_.substr(0, held_.size() - keep));
        held_.erase(0, held_.size() - keep);
        return;
      }
    }
    peer_.Write(held_);
    held_.clear();
  }
  void Run() {
    while (!stop_) {
      const std::string forward = program_.Read();
      const std::string back = peer_.Read();
      if (!forward.empty()) Forward(forward);
      if (!back.empty()) program_.Write(back);
      if (forward.empty() && back.empty()) std::this_thread::sleep_for(200us);
    }
  }
  fault_relay::End& program_;
  fault_relay::End& peer_;
  std::string end_block_;
  std::string held_;
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// rb got the tail of our end block only (as when its flush after its request took the
// start): it asks again, gets the end block whole and ends well. Without the repeat it
// asks for a minute and a half and fails (once it aborted on its own double free).
TEST(YmodemEndBlock, RbThatLostTheStartOfTheEndBlockGetsItAgainAndEndsWell) {
  if (!peer_process::Installed("rb")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string data = RandomBytes(3000, 81);
  WriteHostFile(fs::path(session.StartDir()) / "cut.bin", data);
  Outcome out;
  session.Start(YmodemProgram(out, true, false, {"CUT.BIN"}));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  std::unique_ptr<fault_relay::End> program = fault_relay::TerminalEnd(link);
  fault_relay::PtyEnd peer_end;
  std::unique_ptr<EndBlockCutter> cutter = std::make_unique<EndBlockCutter>(*program, peer_end);
  peer_process::Peer peer({"rb", "-vv"}, peer_end.tty(), dir.path);
  PeerLogOnFailure log(peer, "rb");
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0);
  EXPECT_TRUE(cutter->cut()) << "no end block went through the relay";
  cutter.reset();  // rb's last bytes have passed
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "cut.bin") == data);
}

// The sender repeats a file's EOT (our ACK was lost): it is answered, and the batch goes
// on with the next file.
TEST_F(YmodemFarEnd, ARepeatedEotBetweenFilesIsAcknowledgedAndTheBatchGoesOn) {
  Outcome out;
  session_.Start(YmodemProgram(out, false, false, {}));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(std::string("first.txt\0", 10) + "5"));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block(XmChar::Stx, 1, Padded("hello", 1024)));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(std::string("second.txt\0", 11) + "3"));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block(XmChar::Soh, 1, Padded("abc", 128)));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(""));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 30s));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(ReadHostFile(fs::path(session_.StartDir()) / "first.txt"), "hello");
  EXPECT_EQ(ReadHostFile(fs::path(session_.StartDir()) / "second.txt"), "abc");
}

// The sender repeats a data block (our ACK was lost): it is acknowledged and written once.
TEST_F(YmodemFarEnd, ARepeatedDataBlockIsAcknowledgedAndWrittenOnce) {
  Outcome out;
  session_.Start(YmodemProgram(out, false, false, {}));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(std::string("twice.bin\0", 10) + "256"));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  const std::string a(128, 'a');
  const std::string b(128, 'b');
  far().FarWrite(Block(XmChar::Soh, 1, a));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(Block(XmChar::Soh, 1, a));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(Block(XmChar::Soh, 2, b));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(""));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 30s));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(ReadHostFile(fs::path(session_.StartDir()) / "twice.bin"), a + b);
}

// A block 0 whose name reduces to nothing is refused with a cancel; nothing is made.
TEST_F(YmodemFarEnd, ANameThatReducesToNothingCancelsTheBatch) {
  Outcome out;
  session_.Start(YmodemProgram(out, false, false, {}));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(std::string("../..\0", 6) + "5"));
  ASSERT_TRUE(Expect(XmChar::Can));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 30s));
  EXPECT_EQ(out.status, Xfer::NoFileName);
  EXPECT_FALSE(out.protocol_mode);
}

// A damaged block 0 is NAKed and taken when it comes again.
TEST_F(YmodemFarEnd, ADamagedBlock0IsNakedAndTakenWhenRepeated) {
  Outcome out;
  session_.Start(YmodemProgram(out, false, false, {}));
  ASSERT_TRUE(Expect('C'));
  std::string bad = Block0(std::string("again.txt\0", 10) + "2");
  bad[5] ^= 0x20;
  far().FarWrite(bad);
  ASSERT_TRUE(Expect(XmChar::Nak));
  far().FarWrite(Block0(std::string("again.txt\0", 10) + "2"));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block(XmChar::Soh, 1, Padded("ok", 128)));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Expect(XmChar::Ack));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block0(""));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 30s));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(ReadHostFile(fs::path(session_.StartDir()) / "again.txt"), "ok");
}

}  // namespace
