// Transfers on a port with software flow control on, as "SOFTWARE FLOW CONTROL = YES"
// sets it (received XON/XOFF obeyed, ours sent at 1800/278). The Xmodem family and
// Ymodem carry 0x11 and 0x13 as plain data: they run with it off, both ways against
// lrzsz, files of every byte value. Zmodem and Kermit, which escape or prefix those bytes,
// keep it. However a transfer ends, the port has the setting back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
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
#include "protocols/kermit.h"
#include "protocols/kermit_packets.h"
#include "protocols/xmodem.h"
#include "protocols/xmodem_framing.h"
#include "protocols/ymodem.h"
#include "protocols/zmodem.h"
#include "protocols/zmodem_framing.h"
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

constexpr auto kTransferWait = 120s;
constexpr uint16_t kStop = 1800;
constexpr uint16_t kStart = 278;
constexpr uint8_t kBothWays = 3;  // obey received XON/XOFF, send ours by the ring's fill

// Every byte value in runs and scattered, the flow characters (and their 8-bit twins)
// in every position around a block's edge: 5000 bytes, not a whole number of blocks.
std::string FlowBytes() {
  std::string s;
  for (int round = 0; round < 8; ++round) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  for (char c : {'\x11', '\x13', '\x91', '\x93'}) s.append(200, c);
  s += RandomBytes(5000 - s.size(), 77);
  return s;
}

enum class Proto { Xmodem, Xmodem1K, Xmodem1KG, Ymodem, YmodemG, Zmodem, Kermit };

bool SetAside(Proto p) { return p != Proto::Zmodem && p != Proto::Kermit; }

// What the program saw and left.
struct Outcome {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> after_options{-1};
  std::atomic<int> after_stop{-1};
  std::atomic<int> after_start{-1};
  std::atomic<PortRecord*> port{nullptr};
  std::atomic<bool> go{false};  // the test lets the transfer start
};

// The software flow options while the transfer waited on the line: lowest and highest.
std::atomic<int> FlowLow{1000};
std::atomic<int> FlowHigh{-1};
std::atomic<int> IdleCalls{0};
void NoteFlow(TransferRecord* p) {
  const int o = p->Common->Port->SwFlowOptions.load();
  if (o < FlowLow.load()) FlowLow = o;
  if (o > FlowHigh.load()) FlowHigh = o;
  ++IdleCalls;
}

std::atomic<bool> AbortNow{false};
bool AbortHook() { return AbortNow.load(); }

struct RunPlan {
  Proto proto = Proto::Xmodem;
  bool send = false;
  std::string name;  // what we send, or the Xmodem file we receive into
};

// Any transfer through its driver, on COM1 with hardware flow (as the program opens
// it) and software flow on.
pc::ProgramMain FlowProgram(Outcome& out, RunPlan run) {
  return [&out, run] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* port = nullptr;
    PortOpen(port, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
    PortHardwareFlowOn(port, kStop, kStart, 10);
    PortSoftwareFlowOn(port, kStop, kStart, kBothWays);
    PortSetAbortHook(port, AbortHook);
    FlowLow = 1000;
    FlowHigh = -1;
    IdleCalls = 0;
    out.port = port;
    out.ready = true;
    while (!out.go.load()) DelayMs(1);
    switch (run.proto) {
      case Proto::Xmodem:
      case Proto::Xmodem1K:
      case Proto::Xmodem1KG: {
        XmodemRecord* x = nullptr;
        XmodemInit(x, port, run.proto != Proto::Xmodem, run.proto == Proto::Xmodem1KG);
        SetIdleHook(x, NoteFlow);
        if (run.send) {
          SetFileMask(x, run.name);
          XmodemTransmit(x);
        } else {
          SetReceiveFileName(x, run.name);
          XmodemReceive(x);
        }
        out.status = CommStatus;
        XmodemDone(x);
        break;
      }
      case Proto::Ymodem:
      case Proto::YmodemG: {
        YmodemRecord* y = nullptr;
        YmodemInit(y, port, true, run.proto == Proto::YmodemG);
        SetIdleHook(y, NoteFlow);
        if (run.send) {
          SetFileMask(y, run.name);
          YmodemTransmit(y);
        } else {
          YmodemReceive(y);
        }
        out.status = CommStatus;
        YmodemDone(y);
        break;
      }
      case Proto::Zmodem: {
        ZmodemRecord* z = nullptr;
        ZmodemInit(z, port);
        SetIdleHook(z, NoteFlow);
        if (run.send) {
          SetFileMask(z, run.name);
          ZmodemTransmit(z);
        } else {
          ZmodemReceive(z);
        }
        out.status = CommStatus;
        ZmodemDone(z);
        break;
      }
      case Proto::Kermit: {
        KermitRecord* k = nullptr;
        KermitInit(k, port);
        SetIdleHook(k, NoteFlow);
        if (run.send) {
          SetFileMask(k, run.name);
          KermitTransmit(k);
        } else {
          KermitReceive(k);
        }
        out.status = CommStatus;
        KermitDone(k);
        break;
      }
    }
    out.after_options = port->SwFlowOptions.load();
    out.after_stop = port->XoffLevel.load();
    out.after_start = port->XonLevel.load();
    // The last reply leaves the ring before the port closes.
    EventTimer drain;
    TimerStart(drain, 36);
    while (PortOutUsed(port) > 0 && !TimerExpired(drain)) {
    }
    PortClose(port);
    out.done = true;
  };
}

void ExpectSettingBack(const Outcome& out) {
  EXPECT_EQ(out.after_options, kBothWays);
  EXPECT_EQ(out.after_stop, kStop);
  EXPECT_EQ(out.after_start, kStart);
}

// The flow options the transfer ran with: none for the protocols that carry the flow
// characters as data, the user's for the others.
void ExpectFlowDuring(Proto proto) {
  ASSERT_GT(IdleCalls.load(), 0);
  const int want = SetAside(proto) ? 0 : kBothWays;
  EXPECT_EQ(FlowLow.load(), want);
  EXPECT_EQ(FlowHigh.load(), want);
}

// --- Against the real peers ---------------------------------------------------------

struct PeerCase {
  const char* name;
  Proto proto;
  bool send;
  std::vector<std::string> peer;  // the far end's command line, in its directory
  const char* arrives;            // the file the receiving side makes
  bool padded;                    // Xmodem: whole blocks, padded with 0x1A
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class SoftwareFlowWithPeers : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed(GetParam().peer[0])) GTEST_SKIP() << GetParam().peer[0] << " is not installed";
  }
};

TEST_P(SoftwareFlowWithPeers, EveryByteValueArrivesAndTheSettingIsBackAfterwards) {
  const PeerCase& c = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string data = FlowBytes();
  const fs::path from = c.send ? fs::path(session.StartDir()) : fs::path(dir.path);
  const fs::path to = c.send ? fs::path(dir.path) : fs::path(session.StartDir());
  WriteHostFile(from / "flow.bin", data);
  Outcome out;
  RunPlan run;
  run.proto = c.proto;
  run.send = c.send;
  run.name = c.send ? "FLOW.BIN" : c.arrives;
  session.Start(FlowProgram(out, run));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  out.go = true;
  peer_process::Peer peer(c.peer, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  const std::string got = ReadHostFile(to / c.arrives);
  if (c.padded) {
    ASSERT_GE(got.size(), data.size());
    EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << "data differs";
    EXPECT_EQ(got.substr(data.size()), std::string(got.size() - data.size(), '\x1a'));
    EXPECT_LT(got.size() - data.size(), 1024u);
  } else {
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "data differs";
  }
  ExpectFlowDuring(c.proto);
  ExpectSettingBack(out);
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, SoftwareFlowWithPeers,
    ::testing::Values(
        PeerCase{"XmodemCrcFromSx", Proto::Xmodem, false, {"sx", "-b", "-q", "flow.bin"}, "flow.in", true},
        PeerCase{"Xmodem1KFromSx", Proto::Xmodem1K, false, {"sx", "-b", "-q", "-k", "flow.bin"}, "flow.in", true},
        PeerCase{"XmodemChecksumToRx", Proto::Xmodem, true, {"rx", "-b", "-q", "flow.in"}, "flow.in", true},
        PeerCase{"Xmodem1KToRx", Proto::Xmodem1K, true, {"rx", "-b", "-q", "-c", "flow.in"}, "flow.in", true},
        PeerCase{"YmodemFromSb", Proto::Ymodem, false, {"sb", "-q", "flow.bin"}, "flow.bin", false},
        PeerCase{"Ymodem1KFromSb", Proto::Ymodem, false, {"sb", "-q", "-k", "flow.bin"}, "flow.bin", false},
        PeerCase{"YmodemGFromSb", Proto::YmodemG, false, {"sb", "-q", "flow.bin"}, "flow.bin", false},
        PeerCase{"YmodemToRb", Proto::Ymodem, true, {"rb", "-q"}, "flow.bin", false},
        PeerCase{"YmodemGToRb", Proto::YmodemG, true, {"rb", "-q"}, "flow.bin", false},
        PeerCase{"ZmodemFromSz", Proto::Zmodem, false, {"sz", "-q", "flow.bin"}, "flow.bin", false},
        PeerCase{"ZmodemToRz", Proto::Zmodem, true, {"rz", "-q"}, "flow.bin", false},
        PeerCase{"KermitFromGkermit", Proto::Kermit, false, {"gkermit", "-i", "-q", "-s", "flow.bin"}, "flow.bin",
                 false},
        PeerCase{"KermitToGkermit", Proto::Kermit, true, {"gkermit", "-i", "-q", "-r"}, "flow.bin", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Ends that are no success, against a scripted far end ----------------------------

std::string XmBlock(uint8_t start, uint8_t number, const std::string& data) {
  uint8_t out[XmMaxBlockBytes];
  const size_t n = XmBuildBlock(start, number, reinterpret_cast<const uint8_t*>(data.data()),
                                static_cast<uint16_t>(data.size()), XmCheck::Crc16, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The far end of one case: the line, the session (for its clock) and what the program
// has sent so far, read on by `wait` until a byte is there.
struct Far {
  Far(pc::LoopbackLine& l, TestSession& s, bool clock) : line(l), session(s), virtual_clock(clock) {}
  pc::LoopbackLine& line;
  TestSession& session;
  std::string seen;
  size_t pos = 0;
  bool virtual_clock = false;
  // Waits until the program has sent byte after what was matched before.
  bool Wait(uint8_t byte) {
    return session.WaitFor(
        [&] {
          if (virtual_clock) session.machine().clock().AdvanceVirtual(1);
          seen += line.FarRead();
          const size_t at = seen.find(static_cast<char>(byte), pos);
          if (at == std::string::npos) return false;
          pos = at + 1;
          return true;
        },
        20s);
  }
};

struct EndCase {
  const char* name;
  Proto proto;
  bool send;
  bool virtual_clock;  // silence is waited out on the machine's clock
  // Before the transfer starts (the port is open, its flow control on); may be empty.
  std::function<bool(Far&, PortRecord*)> before;
  std::function<bool(Far&)> script;
  uint16_t status;
};

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kLineUp = pc::modem_in::kCts | pc::modem_in::kDsr | pc::modem_in::kDcd;

TEST(SoftwareFlowEnds, HoweverTheTransferEndsTheSettingIsBack) {
  const std::string flow_block = std::string(64, static_cast<char>(kXoff)) + std::string(64, static_cast<char>(kXon));
  const std::vector<EndCase> cases = {
      {"Xmodem received whole", Proto::Xmodem, false, false, nullptr,
       [&](Far& f) {
         if (!f.Wait('C')) return false;
         f.line.FarWrite(XmBlock(XmChar::Soh, 1, flow_block));
         if (!f.Wait(XmChar::Ack)) return false;
         f.line.FarWrite(std::string(1, XmChar::Eot));
         if (!f.Wait(XmChar::Nak)) return false;
         f.line.FarWrite(std::string(1, XmChar::Eot));
         return f.Wait(XmChar::Ack);
       },
       0},
      {"Xmodem receive, the sender cancels", Proto::Xmodem1K, false, false, nullptr,
       [&](Far& f) {
         if (!f.Wait('C')) return false;
         f.line.FarWrite(XmBlock(XmChar::Stx, 1, std::string(1024, static_cast<char>(kXoff))));
         if (!f.Wait(XmChar::Ack)) return false;
         f.line.FarWrite(std::string(2, XmChar::Can));
         return true;
       },
       Xfer::Cancelled},
      {"Xmodem send after the far end's XOFF, ended with Esc", Proto::Xmodem, true, false,
       [&](Far& f, PortRecord* port) {
         // Held by the far end's XOFF from before the transfer, no block would go.
         f.line.FarWrite(std::string(1, static_cast<char>(kXoff)));
         return f.session.WaitFor([&] { return port->TxHeldByXoff.load(); }, 20s);
       },
       [&](Far& f) {
         f.line.FarWrite("C");
         if (!f.Wait(XmChar::Soh)) return false;
         AbortNow = true;
         return f.Wait(XmChar::Can);
       },
       Xfer::Cancelled},
      {"Xmodem send after our XOFF, the receiver goes silent after the data", Proto::Xmodem, true, true,
       [&](Far& f, PortRecord*) {
         // Bytes the program does not read yet: the one after the 1800th brings its XOFF.
         // The transfer's start must let us go with XON before anything else.
         f.line.FarWrite(std::string(kStop + 1, 'j'));
         return f.Wait(kXoff);
       },
       [&](Far& f) {
         if (!f.Wait(kXon) || f.seen.size() != f.pos) return false;  // XON, nothing before it
         // The start has dropped what was waiting once the sender waits for the request.
         if (!f.session.WaitFor([&] { return IdleCalls.load() > 0; }, 20s)) return false;
         f.line.FarWrite("C");
         if (!f.Wait(XmChar::Soh)) return false;
         const size_t first = f.pos - 1;
         for (size_t block = 1; block <= 2; ++block) {
           if (!f.session.WaitFor([&] { return (f.seen += f.line.FarRead()).size() >= first + block * 133; },
                                  20s)) {
             return false;
           }
           f.line.FarWrite(std::string(1, XmChar::Ack));
         }
         f.pos = first + 2 * 133;
         return f.Wait(XmChar::Eot);
       },
       0},
      {"Xmodem send, the receiver hangs up after the EOT", Proto::Xmodem1K, true, false, nullptr,
       [&](Far& f) {
         f.line.FarWrite("C");
         if (!f.Wait(XmChar::Stx)) return false;
         if (!f.session.WaitFor([&] { return (f.seen += f.line.FarRead()).size() >= 1029; }, 20s)) return false;
         f.line.FarWrite(std::string(1, XmChar::Ack));
         if (!f.Wait(XmChar::Eot)) return false;
         f.line.SetModemStatus(kLineUp & ~pc::modem_in::kDcd);
         return true;
       },
       0},
      {"Ymodem receive from a sender that never answers", Proto::Ymodem, false, true, nullptr,
       [&](Far& f) { return f.Wait('C'); }, CommTimeout},
      {"YmodemG send, the receiver cancels", Proto::YmodemG, true, false, nullptr,
       [&](Far& f) {
         f.line.FarWrite(std::string(1, XmChar::Can));
         return true;
       },
       Xfer::HandshakeCancelled},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    AbortNow = false;
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    line.SetModemStatus(kLineUp);
    WriteHostFile(fs::path(session.StartDir()) / "send.bin", flow_block + "tail");
    if (c.virtual_clock) session.machine().clock().UseVirtualClock(1000);
    Outcome out;
    RunPlan run;
    run.proto = c.proto;
    run.send = c.send;
    run.name = c.send ? "SEND.BIN" : "RECV.BIN";
    session.Start(FlowProgram(out, run));
    ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
    Far far(line, session, c.virtual_clock);
    if (c.before) {
      ASSERT_TRUE(c.before(far, out.port.load()));
    }
    out.go = true;
    ASSERT_TRUE(c.script(far)) << "the program did not answer as the script expects: " << far.seen.size();
    ASSERT_TRUE(session.WaitFor(
        [&] {
          if (c.virtual_clock) session.machine().clock().AdvanceVirtual(5);
          far.seen += line.FarRead();
          return out.done.load();
        },
        60s));
    EXPECT_EQ(out.status, c.status);
    ExpectFlowDuring(c.proto);
    ExpectSettingBack(out);
    if (c.name == std::string("Xmodem received whole")) {
      EXPECT_EQ(ReadHostFile(fs::path(session.StartDir()) / "recv.bin"), flow_block);
    }
  }
}

}  // namespace
