// Transfers over a damaged line: lrzsz's sx and rx on a pty, the program on its own pty,
// and the fault relay between them; Xmodem-1K-G between our own sender and receiver (the
// peers have no streaming Xmodem). Each run must deliver the same file, or end with an
// error: whichever side reports success, the receiving side holds the data. The one
// exception is damage the 8-bit checksum cannot see (a wrong block that came on the line
// with a sum that fits it): such a run is counted as "unseen-by-checksum", not failed. ASCII has no
// check to find damage with: it gets the plan's delays only, and must deliver every time.
//
// The normal run uses light damage that costs no time-outs (flips and doubled bytes) and
// one seed per case. tests/fuzz/fault_campaign.sh runs many seeds and harder plans
// through the environment:
//   VAMRIX_FAULT_SEEDS   first:count (default 1:1)
//   VAMRIX_FAULT_PLAN    flip,drop,duplicate,delay,delay_ms,burst,burst_max (per byte), for
//                        both directions; after a ";" a second plan for the receiver's replies
//   VAMRIX_FAULT_SIZE    file size in bytes (default 6000; 2000 against the Zmodem, Ymodem
//                        and Kermit peers, whose waits after damage cost more)
//   VAMRIX_FAULT_KEEP    a directory for the files (and the relay's faults) of runs that did not deliver
// and each run prints one "fault-run" line for the script to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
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
#include "protocols/kermit.h"
#include "protocols/xmodem.h"
#include "protocols/xmodem_framing.h"
#include "protocols/ymodem.h"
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

// Long enough for a run that retries through every time-out the plan causes.
constexpr auto kRunWait = 300s;
// How long a peer may go on after our side has ended with an error.
constexpr auto kPeerAfterError = 20s;

struct Settings {
  uint32_t first_seed = 1;
  uint32_t seeds = 1;
  FaultPlan plan;     // what the sender sends
  FaultPlan replies;  // what the receiver answers
  size_t size = 0;  // 0: the case's own
  size_t Size(size_t normal) const { return size != 0 ? size : normal; }
  bool campaign = false;
};

Settings FromEnvironment() {
  Settings s;
  // Light damage: every fault is seen at once, none waits for a time-out.
  s.plan.flip = 0.0008;
  s.plan.duplicate = 0.0004;
  if (const char* seeds = std::getenv("VAMRIX_FAULT_SEEDS")) {
    s.campaign = true;
    std::sscanf(seeds, "%u:%u", &s.first_seed, &s.seeds);
  }
  s.replies = s.plan;
  if (const char* plan = std::getenv("VAMRIX_FAULT_PLAN")) {
    s.campaign = true;
    auto parse = [](const char* text) {
      long delay_ms = 0;
      unsigned long burst_max = 0;
      FaultPlan p;
      std::sscanf(text, "%lf,%lf,%lf,%lf,%ld,%lf,%lu", &p.flip, &p.drop, &p.duplicate, &p.delay,
                  &delay_ms, &p.burst, &burst_max);
      p.delay_max = std::chrono::milliseconds(delay_ms);
      p.burst_max = burst_max;
      return p;
    };
    s.plan = parse(plan);
    const char* second = std::strchr(plan, ';');
    s.replies = second != nullptr ? parse(second + 1) : s.plan;
  }
  if (const char* size = std::getenv("VAMRIX_FAULT_SIZE")) s.size = std::strtoul(size, nullptr, 10);
  return s;
}

// The received file is the data, then 0x1A up to a whole block of 128 or 1024 bytes.
bool SameFilePadded(const std::string& got, const std::string& data) {
  if (got.size() < data.size() || got.compare(0, data.size(), data) != 0) return false;
  if (got.size() % 128 != 0 || got.size() - data.size() >= 1024) return false;
  for (size_t i = data.size(); i < got.size(); ++i) {
    if (static_cast<uint8_t>(got[i]) != PadByte) return false;
  }
  return true;
}

// The 8-bit checksum cannot see all damage (two flips that cancel in the sum, a doubled
// byte that pushes a data byte into the checksum's place). A wrong file that a checksum
// transfer reports complete is the line's fault only when each wrong 128-byte block came
// on the line as the receiver was given it (delivered): start, its number, the
// complement, the wrong data and a sum that fits it. Otherwise a receiver took a block
// its check refused.
bool WrongOnlyWhereTheSumFits(const std::string& got, const std::string& data,
                              const std::string& delivered) {
  std::string want = data;
  if (got.size() < want.size() || got.size() % 128 != 0) return false;
  want.resize(got.size(), static_cast<char>(PadByte));
  bool any = false;
  for (size_t at = 0; at < got.size(); at += 128) {
    if (got.compare(at, 128, want, at, 128) == 0) continue;
    const uint8_t number = static_cast<uint8_t>(at / 128 + 1);
    std::string framed;
    framed += static_cast<char>(XmChar::Soh);
    framed += static_cast<char>(number);
    framed += static_cast<char>(255 - number);
    framed.append(got, at, 128);
    unsigned sum = 0;
    for (size_t i = at; i < at + 128; ++i) sum += static_cast<uint8_t>(got[i]);
    framed += static_cast<char>(sum & 0xFF);
    if (delivered.find(framed) == std::string::npos) return false;
    any = true;
  }
  return any;
}

// With VAMRIX_FAULT_KEEP set to a directory, a run that did not deliver leaves the file
// it got and the one it should have got there.
void KeepFiles(const char* what, uint32_t seed, const std::string& got, const std::string& data,
               const fault_relay::Relay& relay) {
  const char* keep = std::getenv("VAMRIX_FAULT_KEEP");
  if (keep == nullptr) return;
  const std::string stem = std::string(keep) + "/" + what + "-" + std::to_string(seed);
  WriteHostFile(stem + ".got", got);
  WriteHostFile(stem + ".want", data);
  WriteHostFile(stem + ".faults", relay.EventText());
}

// Where got first differs from data, for the failure message.
std::string FirstDifference(const std::string& got, const std::string& data) {
  size_t i = 0;
  while (i < got.size() && i < data.size() && got[i] == data[i]) ++i;
  std::ostringstream s;
  s << got.size() << " bytes for " << data.size() << ", first difference at " << i;
  return s.str();
}

struct Outcome {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> errors{0};
};

void StartUpSerial() {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
}

PortRecord* OpenTestPort(uint8_t com) {
  PortRecord* port = nullptr;
  PortOpen(port, com, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  PortHardwareFlowOn(port, 1800, 278, 10);
  return port;
}

struct Variant {
  const char* name;
  bool use_1k;
  bool crc;
};

pc::ProgramMain XmodemProgram(Outcome& out, const Variant& v, bool send, std::string name) {
  return [&out, v, send, name] {
    StartUpSerial();
    PortRecord* port = OpenTestPort(0);
    XmodemRecord* x = nullptr;
    XmodemInit(x, port, v.use_1k, false);
    if (!v.crc) x->Common->CheckType = XmCheck::Checksum;
    out.ready = true;
    if (send) {
      SetFileMask(x, name);
      XmodemTransmit(x);
    } else {
      SetReceiveFileName(x, name);
      XmodemReceive(x);
    }
    out.status = CommStatus;
    out.errors = x->Common->TotalErrors;
    XmodemDone(x);
    out.done = true;
  };
}

// unseen: damage the block check cannot see (see WrongOnlyWhereTheSumFits).
void Report(const char* what, const char* name, uint32_t seed, int ours, int peer,
            const fault_relay::Relay& relay, bool delivered, bool unseen = false) {
  const fault_relay::FaultCounts f = relay.Forward();
  const fault_relay::FaultCounts b = relay.Back();
  std::printf("fault-run %s %s seed %u: ours %d peer %d delivered %d%s damaged %zu+%zu delays %zu "
              "bursts %zu\n",
              what, name, seed, ours, peer, delivered ? 1 : 0, unseen ? " unseen-by-checksum" : "",
              f.damaged(), b.damaged(), f.delays + b.delays, f.bursts + b.bursts);
  std::fflush(stdout);
}

class FaultsWithLrzsz : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sx") || !peer_process::Installed("rx")) {
      GTEST_SKIP() << "lrzsz is not installed";
    }
  }
};

// The plan damages both directions; the replies are few bytes, so they get the same rates
// unless the campaign gives them a plan of their own.
TEST_P(FaultsWithLrzsz, WeReceiveFromSx) {
  const Variant& v = GetParam();
  const Settings s = FromEnvironment();
  size_t damaged = 0;
  for (uint32_t seed = s.first_seed; seed < s.first_seed + s.seeds; ++seed) {
    TempDir dir;
    const std::string link = dir.path + "/com1";
    TestSession session(Options("pty:" + link));
    ASSERT_TRUE(session.machine().ok()) << session.machine().error();
    const std::string data = RandomBytes(s.Size(6000), seed);
    WriteHostFile(fs::path(dir.path) / "data.bin", data);
    auto program = fault_relay::TerminalEnd(link);
    ASSERT_NE(program, nullptr);
    fault_relay::PtyEnd peer_end;
    Outcome out;
    int peer_status = -1;
    std::string got;
    {
      fault_relay::Relay relay(*program, peer_end, s.replies, s.plan, seed);
      std::vector<std::string> args = {"sx", "-b", "-q"};
      if (v.use_1k) args.push_back("-k");
      args.push_back("data.bin");
      peer_process::Peer peer(args, peer_end.tty(), dir.path);
      session.Start(XmodemProgram(out, v, false, "RECV.BIN"));
      ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kRunWait)) << "seed " << seed;
      peer_status = peer.Wait(kRunWait);
      got = ReadHostFile(fs::path(session.StartDir()) / "recv.bin");
      const bool delivered = SameFilePadded(got, data);
      const bool unseen = !delivered && !v.crc && WrongOnlyWhereTheSumFits(got, data, relay.Delivered(false));
      Report("receive", v.name, seed, out.status, peer_status, relay, delivered, unseen);
      if (!delivered) KeepFiles(v.name, seed, got, data, relay);
      damaged += relay.Forward().damaged() + relay.Back().damaged();
      // A good end on either side means the file is here, whole.
      EXPECT_TRUE(out.status != 0 || delivered || unseen) << "seed " << seed << ": reported complete, "
                                                          << FirstDifference(got, data);
      EXPECT_TRUE(peer_status != 0 || delivered || unseen) << "seed " << seed << ": sx reported complete";
      if (!s.campaign) {
        EXPECT_EQ(out.status, 0) << "seed " << seed << ": light damage must be recovered";
      }
    }
  }
  EXPECT_GT(damaged, 0u) << "the relay damaged nothing";
}

TEST_P(FaultsWithLrzsz, RxReceivesFromUs) {
  const Variant& v = GetParam();
  const Settings s = FromEnvironment();
  size_t damaged = 0;
  for (uint32_t seed = s.first_seed; seed < s.first_seed + s.seeds; ++seed) {
    TempDir dir;
    const std::string link = dir.path + "/com1";
    TestSession session(Options("pty:" + link));
    ASSERT_TRUE(session.machine().ok()) << session.machine().error();
    const std::string data = RandomBytes(s.Size(6000), seed + 1000);
    WriteHostFile(fs::path(session.StartDir()) / "send.bin", data);
    auto program = fault_relay::TerminalEnd(link);
    ASSERT_NE(program, nullptr);
    fault_relay::PtyEnd peer_end;
    Outcome out;
    {
      fault_relay::Relay relay(*program, peer_end, s.plan, s.replies, seed);
      session.Start(XmodemProgram(out, v, true, "SEND.BIN"));
      ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 20s));
      std::vector<std::string> args = {"rx", "-b", "-q"};
      if (v.crc) args.push_back("-c");
      args.push_back("out.bin");
      peer_process::Peer peer(args, peer_end.tty(), dir.path);
      ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kRunWait)) << "seed " << seed;
      const int peer_status = peer.Wait(kRunWait);
      const std::string got = ReadHostFile(fs::path(dir.path) / "out.bin");
      const bool delivered = SameFilePadded(got, data);
      const bool unseen = !delivered && !v.crc && WrongOnlyWhereTheSumFits(got, data, relay.Delivered(true));
      Report("send", v.name, seed, out.status, peer_status, relay, delivered, unseen);
      if (!delivered) KeepFiles(v.name, seed, got, data, relay);
      damaged += relay.Forward().damaged() + relay.Back().damaged();
      EXPECT_TRUE(out.status != 0 || delivered || unseen) << "seed " << seed << ": we reported complete, rx has "
                                                          << FirstDifference(got, data);
      EXPECT_TRUE(peer_status != 0 || delivered || unseen) << "seed " << seed << ": rx reported complete";
      if (!s.campaign) {
        EXPECT_EQ(out.status, 0) << "seed " << seed << ": light damage must be recovered";
      }
    }
  }
  EXPECT_GT(damaged, 0u) << "the relay damaged nothing";
}

INSTANTIATE_TEST_SUITE_P(Xmodem, FaultsWithLrzsz,
                         ::testing::Values(Variant{"Checksum", false, false}, Variant{"Crc", false, true},
                                           Variant{"OneK", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The protocols that carry the file's length (Zmodem, Ymodem, Kermit) against their real
// peers: the file must arrive byte for byte, without padding.
enum class Protocol { Zmodem, Ymodem, YmodemG, Kermit };

struct PeerCase {
  const char* name;
  Protocol protocol;
  bool we_send;
  std::vector<std::string> peer;  // its command line; a sending peer gets the file's name after it
  // The Kermit peers talk to their controlling terminal; sb streaming notices a cancel only
  // on its controlling terminal (without one it streams on and waits for ever).
  bool controlling;
  bool recovers;                  // light damage is repaired (a streaming receiver gives up instead)
};

// One transfer on COM1: send SEND.BIN of the start directory, or receive into it.
pc::ProgramMain PeerProgram(Outcome& out, Protocol protocol, bool send) {
  return [&out, protocol, send] {
    StartUpSerial();
    PortRecord* port = OpenTestPort(0);
    TransferRecord* t = nullptr;
    ZmodemRecord* z = nullptr;
    YmodemRecord* y = nullptr;
    KermitRecord* k = nullptr;
    switch (protocol) {
      case Protocol::Zmodem: ZmodemInit(z, port); t = z; break;
      case Protocol::Ymodem:
      case Protocol::YmodemG: YmodemInit(y, port, true, protocol == Protocol::YmodemG); t = y; break;
      case Protocol::Kermit: KermitInit(k, port); t = k; break;
    }
    out.ready = true;
    if (send) SetFileMask(t, "SEND.BIN");
    switch (protocol) {
      case Protocol::Zmodem: send ? ZmodemTransmit(z) : ZmodemReceive(z); break;
      case Protocol::Ymodem:
      case Protocol::YmodemG: send ? YmodemTransmit(y) : YmodemReceive(y); break;
      case Protocol::Kermit: send ? KermitTransmit(k) : KermitReceive(k); break;
    }
    out.status = CommStatus;
    out.errors = t->Common->TotalErrors;
    if (z != nullptr) ZmodemDone(z);
    if (y != nullptr) YmodemDone(y);
    if (k != nullptr) KermitDone(k);
    // The last answer leaves the ring before the port closes.
    EventTimer drain;
    TimerStart(drain, 36);
    while (PortOutUsed(port) > 0 && !TimerExpired(drain)) {
    }
    PortClose(port);
    out.done = true;
  };
}

// The file of that name in dir, whatever case the other side gave it; "" when there is none.
std::string FileIn(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return ReadHostFile(e.path());
  }
  return "";
}

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class FaultsWithPeer : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed(GetParam().peer[0])) GTEST_SKIP() << GetParam().peer[0] << " is not installed";
  }
};

// The normal run's small file may pass a seed undamaged: then the next seed is tried, up to
// four more.
TEST_P(FaultsWithPeer, DeliversOrEndsWithAnError) {
  const PeerCase& c = GetParam();
  const Settings s = FromEnvironment();
  size_t damaged = 0;
  const uint32_t seeds = s.campaign ? s.seeds : 5;
  for (uint32_t seed = s.first_seed; seed < s.first_seed + seeds && (s.campaign || damaged == 0); ++seed) {
    TempDir dir;
    const std::string link = dir.path + "/com1";
    TestSession session(Options("pty:" + link));
    ASSERT_TRUE(session.machine().ok()) << session.machine().error();
    const std::string data = RandomBytes(s.Size(2000), seed + 4000);
    std::vector<std::string> args = c.peer;
    if (c.we_send) {
      WriteHostFile(fs::path(session.StartDir()) / "send.bin", data);
    } else {
      WriteHostFile(fs::path(dir.path) / "data.bin", data);
      args.push_back("data.bin");
    }
    auto program = fault_relay::TerminalEnd(link);
    ASSERT_NE(program, nullptr);
    fault_relay::PtyEnd peer_end;
    Outcome out;
    {
      // The normal run flips no reply: gkermit takes our next replies into one whose
      // length byte was flipped upwards, and may not answer before our receiver has given
      // up asking (the campaign counts such runs).
      FaultPlan replies = s.replies;
      if (!s.campaign) replies.flip = 0;
      fault_relay::Relay relay(*program, peer_end, c.we_send ? s.plan : replies,
                               c.we_send ? replies : s.plan, seed);
      session.Start(PeerProgram(out, c.protocol, c.we_send));
      ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 20s));
      peer_process::Peer peer(args, peer_end.tty(), dir.path, c.controlling);
      ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kRunWait)) << "seed " << seed;
      // A peer that has not seen our error's end (its cancel lost on the line) may wait for
      // a long time: it is ended here and counted apart.
      const int peer_status = peer.Wait(out.status == 0 ? kRunWait : kPeerAfterError);
      const std::string got = c.we_send ? FileIn(dir.path, "send.bin") : FileIn(session.StartDir(), "data.bin");
      const bool delivered = got == data;
      Report(c.we_send ? "send" : "receive", c.name, seed, out.status, peer_status, relay, delivered);
      if (!delivered) KeepFiles(c.name, seed, got, data, relay);
      damaged += relay.Forward().damaged() + relay.Back().damaged();
      EXPECT_TRUE(out.status != 0 || delivered) << "seed " << seed << ": we reported complete, "
                                                << FirstDifference(got, data);
      EXPECT_TRUE(peer_status != 0 || delivered) << "seed " << seed << ": " << c.peer[0]
                                                 << " reported complete, " << FirstDifference(got, data);
      if (!s.campaign && c.recovers) {
        EXPECT_EQ(out.status, 0) << "seed " << seed << ": light damage must be recovered";
        EXPECT_EQ(peer_status, 0) << "seed " << seed << ": " << peer.ErrorOutput();
      }
    }
  }
  EXPECT_GT(damaged, 0u) << "the relay damaged nothing";
}

const std::vector<std::string> kGKermit = {"gkermit", "-i", "-q"};
const std::vector<std::string> kCKermit = {"kermit", "-Y", "-H", "-q", "-i"};

std::vector<std::string> With(std::vector<std::string> args, const std::string& last) {
  args.push_back(last);
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FaultsWithPeer,
    ::testing::Values(PeerCase{"ZmodemFromSz", Protocol::Zmodem, false, {"sz", "-q"}, false, true},
                      PeerCase{"ZmodemToRz", Protocol::Zmodem, true, {"rz", "-q"}, false, true},
                      PeerCase{"YmodemFromSb", Protocol::Ymodem, false, {"sb", "-q"}, false, true},
                      PeerCase{"YmodemToRb", Protocol::Ymodem, true, {"rb", "-q"}, false, true},
                      PeerCase{"YmodemGFromSb", Protocol::YmodemG, false, {"sb", "-q"}, true, false},
                      PeerCase{"KermitFromGKermit", Protocol::Kermit, false, With(kGKermit, "-s"), true, true},
                      PeerCase{"KermitToGKermit", Protocol::Kermit, true, With(kGKermit, "-r"), true, true},
                      PeerCase{"KermitFromCKermit", Protocol::Kermit, false, With(kCKermit, "-s"), true, true},
                      PeerCase{"KermitToCKermit", Protocol::Kermit, true, With(kCKermit, "-r"), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Streaming has no repeats: damage must end both sides with an error, never with a file
// reported complete that is not.
TEST(FaultsStreaming, OurSenderToOurReceiverDeliversOrFails) {
  const Settings s = FromEnvironment();
  const Variant v{"OneKG", true, true};
  size_t damaged = 0;
  size_t failed = 0;
  for (uint32_t seed = s.first_seed; seed < s.first_seed + s.seeds; ++seed) {
    TestSession session(Options("loopback", "loopback"));
    // Bigger than the other cases: streaming costs no time per fault.
    const std::string data = RandomBytes(s.Size(6000) * 8, seed + 2000);
    WriteHostFile(fs::path(session.StartDir()) / "send.bin", data);
    auto a = fault_relay::LoopbackEnd(*session.machine().Loopback(0));
    auto b = fault_relay::LoopbackEnd(*session.machine().Loopback(1));
    fault_relay::Relay relay(*a, *b, s.plan, s.replies, seed);
    Outcome tx_out, rx_out;
    session.Start([&] {
      StartUpSerial();
      PortRecord* pa = OpenTestPort(0);
      PortRecord* pb = OpenTestPort(1);
      XmodemRecord* tx = nullptr;
      XmodemRecord* rx = nullptr;
      XmodemInit(tx, pa, true, true);
      XmodemInit(rx, pb, true, true);
      SetFileMask(tx, "SEND.BIN");
      SetReceiveFileName(rx, "RECV.BIN");
      XmodemTransmitPrepare(tx);
      uint16_t tx_status = CommStatus;
      bool tx_done = tx_status != 0;
      XmodemReceivePrepare(rx);
      uint16_t rx_status = 0;
      bool rx_done = false;
      while (!tx_done || !rx_done) {
        if (!tx_done) {
          CommStatus = tx_status;
          tx_done = XmodemTransmitStep(tx) == 2;
          tx_status = CommStatus;
        }
        if (!rx_done) {
          CommStatus = rx_status;
          rx_done = XmodemReceiveStep(rx) == 2;
          rx_status = CommStatus;
        }
      }
      tx_out.status = tx_status;
      rx_out.status = rx_status;
      XmodemDone(tx);
      XmodemDone(rx);
      rx_out.done = true;
    });
    ASSERT_TRUE(session.WaitFor([&] { return rx_out.done.load(); }, kRunWait)) << "seed " << seed;
    const std::string got = ReadHostFile(fs::path(session.StartDir()) / "recv.bin");
    const bool delivered = SameFilePadded(got, data);
    Report("pair", v.name, seed, rx_out.status, tx_out.status, relay, delivered);
    const size_t d = relay.Forward().damaged() + relay.Back().damaged();
    damaged += d;
    EXPECT_TRUE(rx_out.status != 0 || delivered) << "seed " << seed << ": receiver reported complete";
    EXPECT_TRUE(tx_out.status != 0 || delivered) << "seed " << seed << ": sender reported complete";
    if (d > 0 && rx_out.status != 0) ++failed;
  }
  EXPECT_GT(damaged, 0u) << "the relay damaged nothing";
  if (!s.campaign) {
    EXPECT_GT(failed, 0u) << "damage went unnoticed";
  }
}

// A text that ends with the 0x1A the ASCII receiver stops at.
std::string AsciiText(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() + 2 < n) {
    const uint32_t r = gen() % 64;
    s += r < 2 ? std::string("\r\n") : std::string(1, static_cast<char>(' ' + gen() % 95));
  }
  return s + "\r\n\x1A";
}

FaultPlan DelaysOnly(const FaultPlan& plan) {
  FaultPlan p;
  p.delay = plan.delay > 0 ? plan.delay : 0.003;
  p.delay_max = plan.delay_max.count() > 0 ? plan.delay_max : std::chrono::milliseconds(400);
  return p;
}

pc::ProgramMain AsciiProgram(Outcome& out, bool send, std::string name) {
  return [&out, send, name] {
    StartUpSerial();
    PortRecord* port = OpenTestPort(0);
    AsciiRecord* a = nullptr;
    AsciiInit(a, port);
    out.ready = true;
    if (send) {
      SetFileMask(a, name);
      AsciiTransmit(a);
    } else {
      SetReceiveFileName(a, name);
      AsciiReceive(a);
    }
    out.status = CommStatus;
    AsciiDone(a);
    out.done = true;
  };
}

class FaultsAscii : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sh")) GTEST_SKIP() << "no shell";
  }
};

// The far end is a shell on the relay's pty: cat sends the text, head takes it.
TEST_F(FaultsAscii, DelayedTextArrivesWholeBothWays) {
  const Settings s = FromEnvironment();
  const FaultPlan plan = DelaysOnly(s.plan);
  const Variant v{"Ascii", false, false};
  size_t delays = 0;
  for (uint32_t seed = s.first_seed; seed < s.first_seed + s.seeds; ++seed) {
    for (const bool send : {false, true}) {
      TempDir dir;
      const std::string link = dir.path + "/com1";
      TestSession session(Options("pty:" + link));
      ASSERT_TRUE(session.machine().ok()) << session.machine().error();
      const std::string text = AsciiText(s.Size(6000), seed + 3000);
      if (send) WriteHostFile(fs::path(session.StartDir()) / "send.txt", text);
      else WriteHostFile(fs::path(dir.path) / "text.txt", text);
      auto program = fault_relay::TerminalEnd(link);
      ASSERT_NE(program, nullptr);
      fault_relay::PtyEnd peer_end;
      Outcome out;
      fault_relay::Relay relay(*program, peer_end, plan, plan, seed);
      const std::string command =
          send ? "head -c " + std::to_string(text.size()) + " > out.txt" : "cat text.txt";
      // The port is open, with its flow control, before the first byte comes.
      session.Start(AsciiProgram(out, send, send ? "SEND.TXT" : "RECV.TXT"));
      ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 20s));
      peer_process::Peer peer({"sh", "-c", command}, peer_end.tty(), dir.path);
      ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kRunWait)) << "seed " << seed;
      const int peer_status = peer.Wait(kRunWait);
      const std::string got = send ? ReadHostFile(fs::path(dir.path) / "out.txt")
                                   : ReadHostFile(fs::path(session.StartDir()) / "recv.txt");
      Report(send ? "send" : "receive", v.name, seed, out.status, peer_status, relay, got == text);
      delays += relay.Forward().delays + relay.Back().delays;
      EXPECT_EQ(out.status, 0) << "seed " << seed << (send ? " send" : " receive");
      EXPECT_EQ(peer_status, 0) << "seed " << seed;
      EXPECT_EQ(got.size(), text.size()) << "seed " << seed;
      EXPECT_TRUE(got == text) << "seed " << seed << ": the text changed on the way";
    }
  }
  EXPECT_GT(delays, 0u) << "the relay held nothing back";
}

}  // namespace
