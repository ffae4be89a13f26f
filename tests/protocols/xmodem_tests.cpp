// The Xmodem family on real lines: against lrzsz's sx and rx over a pty, our sender
// against our receiver through a relay that damages bytes, and scripted far ends that
// misbehave. The program side runs on the emulated PC with the real UART driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "protocols/xmodem.h"
#include "protocols/xmodem_framing.h"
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

// What a program run reports back to the test thread.
struct Outcome {
  std::atomic<bool> ready{false};  // the port is open, the transfer starts
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> total_errors{0};
  std::atomic<int> protocol_type{-1};
};

PortRecord* OpenTestPort(uint8_t com) {
  PortRecord* port = nullptr;
  PortOpen(port, com, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  // As the program opens its port with hardware flow control: the line holds bytes
  // back while the ring is full.
  PortHardwareFlowOn(port, 1800, 278, 10);
  return port;
}

void StartUpSerial() {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
}

// One Xmodem run on COM1: send the file at path or receive into it.
pc::ProgramMain XmodemProgram(Outcome& out, bool send, bool use_1k, bool use_g, std::string path) {
  return [&out, send, use_1k, use_g, path] {
    StartUpSerial();
    PortRecord* port = OpenTestPort(0);
    XmodemRecord* x = nullptr;
    XmodemInit(x, port, use_1k, use_g);
    out.ready = true;
    if (send) {
      SetFileMask(x, path);
      XmodemTransmit(x);
    } else {
      SetReceiveFileName(x, path);
      XmodemReceive(x);
    }
    out.status = CommStatus;
    out.total_errors = x->Common->TotalErrors;
    out.protocol_type = x->Common->ProtocolType;
    XmodemDone(x);
    out.done = true;
  };
}

// The received file: the data, then 0x1A up to a whole block.
void ExpectPadded(const std::string& got, const std::string& data, size_t block) {
  ASSERT_GE(got.size(), data.size());
  EXPECT_EQ(got.substr(0, data.size()) == data, true) << "data differs";
  // Whole blocks; a 1K transfer may end in 128-byte blocks.
  EXPECT_EQ(got.size() % 128, 0u) << got.size();
  EXPECT_LT(got.size() - data.size(), block) << got.size() << " for " << data.size();
  for (size_t i = data.size(); i < got.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(got[i]), 0x1A) << i;
  }
}

struct Variant {
  const char* name;
  bool use_1k;
  bool crc;
};

class XmodemWithLrzsz : public ::testing::TestWithParam<std::tuple<Variant, size_t>> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sx") || !peer_process::Installed("rx")) {
      GTEST_SKIP() << "lrzsz is not installed";
    }
  }
};

// rx often loses its last ACK when it exits (it flushes its terminal); the pty's hang-up
// then ends our send (the carrier falls after our EOT).
class XmodemToRx : public XmodemWithLrzsz {};

TEST_P(XmodemToRx, RxReceivesWhatWeSend) {
  const auto& [variant, size] = GetParam();

  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string data = RandomBytes(size, static_cast<uint32_t>(size));
  WriteHostFile(fs::path(session.StartDir()) / "send.bin", data);
  Outcome out;
  session.Start(XmodemProgram(out, true, variant.use_1k, false, "SEND.BIN"));
  ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
  std::vector<std::string> args = {"rx", "-b", "-q"};
  if (variant.crc) args.push_back("-c");
  args.push_back("out.bin");
  peer_process::Peer peer(args, link, dir.path);
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  const int rx_status = peer.Wait(kTransferWait);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(rx_status, 0) << peer.ErrorOutput();
  EXPECT_EQ(out.protocol_type, variant.use_1k ? 2 : variant.crc ? 1 : 0);
  const std::string got = ReadHostFile(fs::path(dir.path) / "out.bin");
  if (size == 0) {
    EXPECT_EQ(got, "");
  } else {
    ExpectPadded(got, data, variant.use_1k ? 1024 : 128);
  }
}

TEST_P(XmodemWithLrzsz, WeReceiveWhatSxSends) {
  const auto& [variant, size] = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const std::string data = RandomBytes(size, static_cast<uint32_t>(size) + 1);
  WriteHostFile(fs::path(dir.path) / "data.bin", data);
  std::vector<std::string> args = {"sx", "-b", "-q"};
  if (variant.use_1k) args.push_back("-k");
  args.push_back("data.bin");
  peer_process::Peer peer(args, link, dir.path);
  Outcome out;
  session.Start(XmodemProgram(out, false, variant.use_1k, false, "RECV.BIN"));
  ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_EQ(out.status, 0);
  ExpectPadded(ReadHostFile(fs::path(session.StartDir()) / "recv.bin"), data, 128);
}

const Variant kChecksum{"Checksum", false, false};
const Variant kCrc{"Crc", false, true};
const Variant k1K{"OneK", true, true};

std::string Name(const ::testing::TestParamInfo<std::tuple<Variant, size_t>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
}

// sx sends no empty file.
INSTANTIATE_TEST_SUITE_P(Sizes, XmodemWithLrzsz,
                         ::testing::Combine(::testing::Values(kCrc, k1K),
                                            ::testing::Values(1, 127, 128, 129, 1023, 1024, 1025, 1 << 20)),
                         Name);
INSTANTIATE_TEST_SUITE_P(Checksum, XmodemToRx,
                         ::testing::Combine(::testing::Values(kChecksum), ::testing::Values(1, 128, 129)),
                         Name);
INSTANTIATE_TEST_SUITE_P(Sizes, XmodemToRx,
                         ::testing::Combine(::testing::Values(kCrc, k1K),
                                            ::testing::Values(0, 1, 127, 128, 129, 1023, 1024, 1025)),
                         Name);
INSTANTIATE_TEST_SUITE_P(Megabyte, XmodemToRx,
                         ::testing::Combine(::testing::Values(k1K), ::testing::Values(1 << 20)), Name);

}  // namespace

namespace {

// Moves bytes between two loopback far ends, damaging those from a to b at a set rate
// (and those back at another): a byte may be flipped, dropped or sent twice.
class NoisyRelay {
 public:
  NoisyRelay(pc::LoopbackLine& a, pc::LoopbackLine& b, double forward_rate, double back_rate,
             uint32_t seed)
      : a_(fault_relay::LoopbackEnd(a)),
        b_(fault_relay::LoopbackEnd(b)),
        relay_(*a_, *b_, fault_relay::FaultPlan::Mixed(forward_rate),
               fault_relay::FaultPlan::Mixed(back_rate), seed) {}
  int damaged() const { return static_cast<int>(relay_.Forward().damaged() + relay_.Back().damaged()); }

 private:
  std::unique_ptr<fault_relay::End> a_;
  std::unique_ptr<fault_relay::End> b_;
  fault_relay::Relay relay_;
};

struct PairOutcome {
  Outcome send;
  Outcome receive;
};

// Our sender on COM1 and our receiver on COM2 in one program: the two machines' steps
// interleaved, as one thread runs both.
pc::ProgramMain XmodemPairProgram(PairOutcome& out, bool use_1k, bool use_g) {
  return [&out, use_1k, use_g] {
    StartUpSerial();
    PortRecord* a = OpenTestPort(0);
    PortRecord* b = OpenTestPort(1);
    XmodemRecord* tx = nullptr;
    XmodemRecord* rx = nullptr;
    XmodemInit(tx, a, use_1k, use_g);
    XmodemInit(rx, b, use_1k, use_g);
    SetFileMask(tx, "SEND.BIN");
    SetReceiveFileName(rx, "RECV.BIN");
    XmodemTransmitPrepare(tx);
    const uint16_t tx_prepared = CommStatus;
    XmodemReceivePrepare(rx);
    bool tx_done = tx_prepared != 0;
    bool rx_done = false;
    uint16_t tx_status = tx_prepared;
    uint16_t rx_status = 0;
    // CommStatus is one word: each machine's code is taken right after its own step.
    // A machine's code lives in CommStatus between its steps, so each gets its own back.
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
    out.send.status = tx_status;
    out.receive.status = rx_status;
    out.send.total_errors = tx->Common->TotalErrors;
    out.receive.total_errors = rx->Common->TotalErrors;
    XmodemDone(tx);
    XmodemDone(rx);
    out.receive.done = true;
  };
}

struct NoiseCase {
  const char* name;
  bool use_1k;
  double rate;
};

class XmodemNoisyLine : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(XmodemNoisyLine, RecoversAndDeliversTheSameFile) {
  const NoiseCase& c = GetParam();
  TestSession session(Options("loopback", "loopback"));
  // Each dropped byte costs a time-out of seconds: a small file for the 128-byte case.
  const std::string data = RandomBytes(c.use_1k ? 40000 : 12000, 7);
  WriteHostFile(fs::path(session.StartDir()) / "send.bin", data);
  NoisyRelay relay(*session.machine().Loopback(0), *session.machine().Loopback(1), c.rate,
                   c.rate / 4, 11);
  PairOutcome out;
  session.Start(XmodemPairProgram(out, c.use_1k, false));
  ASSERT_TRUE(session.WaitFor([&] { return out.receive.done.load(); }, 120s));
  EXPECT_EQ(out.send.status, 0);
  EXPECT_EQ(out.receive.status, 0);
  EXPECT_GT(relay.damaged(), 0);
  EXPECT_GT(out.receive.total_errors + out.send.total_errors, 0);
  ExpectPadded(ReadHostFile(fs::path(session.StartDir()) / "recv.bin"), data, c.use_1k ? 1024 : 128);
}

INSTANTIATE_TEST_SUITE_P(Rates, XmodemNoisyLine,
                         ::testing::Values(NoiseCase{"Xmodem", false, 0.0005},
                                           NoiseCase{"Xmodem1K", true, 0.0001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmodemStreaming, OurSenderAndReceiverMoveAFileAndDamageAbortsBoth) {
  {
    TestSession session(Options("loopback", "loopback"));
    const std::string data = RandomBytes(100000, 3);
    WriteHostFile(fs::path(session.StartDir()) / "send.bin", data);
    NoisyRelay relay(*session.machine().Loopback(0), *session.machine().Loopback(1), 0, 0, 1);
    PairOutcome out;
    session.Start(XmodemPairProgram(out, true, true));
    ASSERT_TRUE(session.WaitFor([&] { return out.receive.done.load(); }, 60s));
    EXPECT_EQ(out.send.status, 0);
    EXPECT_EQ(out.receive.status, 0);
    ExpectPadded(ReadHostFile(fs::path(session.StartDir()) / "recv.bin"), data, 1024);
  }
  {
    TestSession session(Options("loopback", "loopback"));
    WriteHostFile(fs::path(session.StartDir()) / "send.bin", RandomBytes(200000, 4));
    NoisyRelay relay(*session.machine().Loopback(0), *session.machine().Loopback(1), 0.0002, 0, 2);
    PairOutcome out;
    session.Start(XmodemPairProgram(out, true, true));
    ASSERT_TRUE(session.WaitFor([&] { return out.receive.done.load(); }, 60s));
    EXPECT_NE(out.receive.status, 0);  // no repeats in streaming: damage cancels
    EXPECT_EQ(out.send.status, Xfer::Cancelled);
  }
}

// A far end scripted by the test on COM1.
// Expect waits up to 20 s for each byte; everything the program sent is kept.
class XmodemFarEnd : public ::testing::Test, protected far_end::ScriptedFarEnd {
 protected:
  XmodemFarEnd() : ScriptedFarEnd(20s) {}
  static std::string Block(uint8_t number, const std::string& data, bool corrupt_complement = false) {
    std::string block = far_end::XmodemBlock(XmChar::Soh, number, data);
    if (corrupt_complement) block[2] ^= 0x01;
    return block;
  }
};

TEST_F(XmodemFarEnd, AFlippedComplementIsNakedAndABlockOutOfSequenceCancels) {
  Outcome out;
  session_.Start(XmodemProgram(out, false, false, false, "RECV.BIN"));
  ASSERT_TRUE(Expect('C'));
  const std::string one(128, 'a');
  far().FarWrite(Block(1, one, true));
  ASSERT_TRUE(Expect(XmChar::Nak));
  far().FarWrite(Block(1, one));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(Block(1, one));  // a repeat: acknowledged, written once
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(Block(3, one));  // block 2 is missing
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 20s));
  EXPECT_EQ(out.status, Xfer::BlockNumberError);
  seen_ += far().FarRead();
  EXPECT_NE(seen_.find(std::string(3, XmChar::Can)), std::string::npos);
  EXPECT_EQ(ReadHostFile(fs::path(session_.StartDir()) / "recv.bin"), one);  // kept
}

// The end of the data: the receiver NAKs the first EOT and acknowledges the second (a
// sender's lone EOT may be line noise), and a sender that goes silent after that NAK has
// ended. In streaming mode the first EOT is acknowledged at once.
TEST(XmodemEot, TheFirstEotIsNakedAndTheSecondAcknowledgedExceptInStreamingMode) {
  struct Case {
    const char* name;
    bool use_1k;
    bool use_g;
    bool second_eot;      // the sender repeats its EOT; otherwise it goes silent
    std::string replies;  // what the receiver sends after its request
  };
  const std::string ack(1, XmChar::Ack);
  const std::string nak(1, XmChar::Nak);
  const Case cases[] = {
      {"Xmodem", false, false, true, ack + nak + ack},
      {"Xmodem1K", true, false, true, ack + nak + ack},
      {"Xmodem, silent after the NAK", false, false, false, ack + nak + ack},
      {"Xmodem1KG", true, true, false, ack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    pc::BiosClock& clock = session.machine().clock();
    clock.UseVirtualClock(1000);
    Outcome out;
    session.Start(XmodemProgram(out, false, c.use_1k, c.use_g, "RECV.BIN"));
    std::string seen;
    // What the program has sent, once it holds n bytes; the clock moves on by step a look.
    auto sent = [&](size_t n, uint32_t step) {
      return session.WaitFor(
          [&] {
            clock.AdvanceVirtual(step);
            seen += line.FarRead();
            return seen.size() >= n;
          },
          30s);
    };
    const char request = c.use_g ? 'G' : 'C';
    ASSERT_TRUE(sent(1, 1));
    ASSERT_EQ(seen[0], request);
    const std::string data(c.use_1k ? 1024 : 128, 'e');
    uint8_t block[XmMaxBlockBytes];
    const size_t length = XmBuildBlock(c.use_1k ? XmChar::Stx : XmChar::Soh, 1,
                                       reinterpret_cast<const uint8_t*>(data.data()),
                                       static_cast<uint16_t>(data.size()), XmCheck::Crc16, block);
    line.FarWrite(std::string(reinterpret_cast<char*>(block), length));
    if (!c.use_g) {
      ASSERT_TRUE(sent(2, 0));
    }
    line.FarWrite(std::string(1, XmChar::Eot));
    ASSERT_TRUE(sent(1 + (c.use_g ? 1 : 2), 0));
    if (!c.use_g) {
      // Answered with NAK, the first EOT has not ended the transfer.
      EXPECT_FALSE(out.done.load());
      if (c.second_eot) {
        line.FarWrite(std::string(1, XmChar::Eot));
        ASSERT_TRUE(sent(4, 0));
      } else {
        ASSERT_TRUE(sent(4, 1));  // the wait for a block runs out
      }
    }
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 30s));
    seen += line.FarRead();
    EXPECT_EQ(seen.substr(1), c.replies);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(ReadHostFile(fs::path(session.StartDir()) / "recv.bin"), data);
  }
}

TEST_F(XmodemFarEnd, ASenderThatCancelsEndsTheReceive) {
  Outcome out;
  session_.Start(XmodemProgram(out, false, false, false, "RECV.BIN"));
  ASSERT_TRUE(Expect('C'));
  far().FarWrite(Block(1, std::string(128, 'b')));
  ASSERT_TRUE(Expect(XmChar::Ack));
  far().FarWrite(std::string(2, XmChar::Can));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 20s));
  EXPECT_EQ(out.status, Xfer::Cancelled);
}

TEST_F(XmodemFarEnd, EndlessNaksEndTheSendWithTooManyErrors) {
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(300, 'x'));
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  far().FarWrite("C");
  // Each round: the whole block (133 bytes with CRC) again, answered with NAK.
  for (size_t i = 1; i <= 6; ++i) {
    ASSERT_TRUE(session_.WaitFor([&] {
      seen_ += far().FarRead();
      return seen_.size() >= i * 133;
    }, 20s)) << i;
    far().FarWrite(std::string(1, XmChar::Nak));
  }
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 20s));
  EXPECT_EQ(out.status, Xfer::TooManyErrors);
}

TEST_F(XmodemFarEnd, AReceiverThatCancelsEndsTheSend) {
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(3000, 'x'));
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  far().FarWrite("C");
  ASSERT_TRUE(Expect(XmChar::Soh));
  far().FarWrite(std::string(2, XmChar::Can));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 20s));
  EXPECT_EQ(out.status, Xfer::Cancelled);
}

// A doubled ACK (a line that repeats a byte) answers one block only: the sender waits for
// the next block's own answer instead of skipping ahead.
TEST_F(XmodemFarEnd, ADoubledAckIsNotTakenForTheNextBlocksAnswer) {
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(3 * 128, 'x'));
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  far().FarWrite("C");
  auto sent = [&](size_t count) {
    return session_.WaitFor([&] {
      seen_ += far().FarRead();
      return seen_.size() >= count;
    }, 20s);
  };
  ASSERT_TRUE(sent(133));
  far().FarWrite(std::string(2, XmChar::Ack));
  ASSERT_TRUE(sent(266));
  // The second ACK must not have sent block 3 on its own (a short look can only miss a
  // fault, never make one).
  std::this_thread::sleep_for(300ms);
  seen_ += far().FarRead();
  EXPECT_EQ(seen_.size(), 266u);
  far().FarWrite(std::string(1, XmChar::Ack));
  ASSERT_TRUE(sent(399));
  EXPECT_EQ(static_cast<uint8_t>(seen_[266 + 1]), 3);
  far().FarWrite(std::string(1, XmChar::Ack));
  ASSERT_TRUE(sent(400));  // EOT
  far().FarWrite(std::string(1, XmChar::Ack));
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 20s));
  EXPECT_EQ(out.status, 0);
}

// The receiver took every block, then lost the ACK of our EOT and went away: the retry
// limit ends the send, as a success since every block was acknowledged.
TEST_F(XmodemFarEnd, AReceiverThatGoesSilentAfterTheDataEndsTheSendWell) {
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(200, 'x'));
  session_.machine().clock().UseVirtualClock(1000);
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  far().FarWrite("C");
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(session_.WaitFor([&] {
      seen_ += far().FarRead();
      return seen_.size() >= i * 133;
    }, 20s)) << i;
    far().FarWrite(std::string(1, XmChar::Ack));
  }
  ASSERT_TRUE(Expect(XmChar::Eot));
  ASSERT_TRUE(session_.WaitFor(
      [&] {
        session_.machine().clock().AdvanceVirtual(10);
        return out.done.load();
      },
      30s));
  EXPECT_EQ(out.status, 0);
  seen_ += far().FarRead();
  EXPECT_EQ(std::count(seen_.begin() + 266, seen_.end(), static_cast<char>(XmChar::Eot)), 6);
}

// A receiver that takes every block and hangs up after our EOT, its reply lost: the
// carrier's fall ends the send at once, as a success. The clock stands still, so no
// retry can end it. A receiver that NAKed the EOT before hanging up did not take the
// end (too many errors).
TEST_F(XmodemFarEnd, AReceiverThatHangsUpAfterTheEotEndsTheSendAtOnce) {
  struct Case {
    const char* name;
    bool nak_first;
    uint16_t status;
    int eots;  // sent in all
  };
  const Case cases[] = {
      {"hangs up", false, 0, 1},
      {"naks, then hangs up", true, Xfer::TooManyErrors, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(Options("loopback"));
    pc::LoopbackLine& line = *session.machine().Loopback(0);
    constexpr uint8_t kUp = pc::modem_in::kCts | pc::modem_in::kDsr | pc::modem_in::kDcd;
    WriteHostFile(fs::path(session.StartDir()) / "send.bin", std::string(200, 'x'));
    session.machine().clock().UseVirtualClock(1000);
    Outcome out;
    session.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
    ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, 10s));
    std::string seen;
    auto sent = [&](size_t n) {
      return session.WaitFor([&] {
        seen += line.FarRead();
        return seen.size() >= n;
      }, 20s);
    };
    line.FarWrite("C");
    for (size_t i = 1; i <= 2; ++i) {
      ASSERT_TRUE(sent(i * 133)) << i;
      line.FarWrite(std::string(1, XmChar::Ack));
    }
    ASSERT_TRUE(sent(267));
    EXPECT_EQ(static_cast<uint8_t>(seen[266]), XmChar::Eot);
    if (c.nak_first) {
      line.FarWrite(std::string(1, XmChar::Nak));
      ASSERT_TRUE(sent(268));
      EXPECT_EQ(static_cast<uint8_t>(seen[267]), XmChar::Eot);
    }
    line.SetModemStatus(kUp & ~pc::modem_in::kDcd);
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, 20s));
    EXPECT_EQ(out.status, c.status);
    seen += line.FarRead();
    EXPECT_EQ(std::count(seen.begin() + 266, seen.end(), static_cast<char>(XmChar::Eot)), c.eots);
  }
}

// Without a carrier from the start its absence says nothing: the retries end the send.
TEST_F(XmodemFarEnd, ALineWithoutCarrierWaitsOutTheEotRetries) {
  far().SetModemStatus(pc::modem_in::kCts | pc::modem_in::kDsr);
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(100, 'x'));
  session_.machine().clock().UseVirtualClock(1000);
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  far().FarWrite("C");
  ASSERT_TRUE(session_.WaitFor([&] {
    seen_ += far().FarRead();
    return seen_.size() >= 133;
  }, 20s));
  far().FarWrite(std::string(1, XmChar::Ack));
  pos_ = 133;
  ASSERT_TRUE(Expect(XmChar::Eot));
  // The first EOT's reply wait is not over: the send must still be waiting.
  seen_ += far().FarRead();
  EXPECT_FALSE(out.done.load());
  ASSERT_TRUE(session_.WaitFor(
      [&] {
        session_.machine().clock().AdvanceVirtual(10);
        return out.done.load();
      },
      30s));
  EXPECT_EQ(out.status, 0);
  seen_ += far().FarRead();
  EXPECT_EQ(std::count(seen_.begin() + 133, seen_.end(), static_cast<char>(XmChar::Eot)), 6);
}

TEST_F(XmodemFarEnd, AReceiverThatNaksEveryEotEndsTheSendWithTooManyErrors) {
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(100, 'x'));
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  far().FarWrite("C");
  ASSERT_TRUE(session_.WaitFor([&] {
    seen_ += far().FarRead();
    return seen_.size() >= 133;
  }, 20s));
  far().FarWrite(std::string(1, XmChar::Ack));
  pos_ = 133;
  // Each EOT is answered with NAK until the sender gives up.
  int naks = 0;
  ASSERT_TRUE(session_.WaitFor(
      [&] {
        seen_ += far().FarRead();
        while (seen_.find(static_cast<char>(XmChar::Eot), pos_) != std::string::npos) {
          pos_ = seen_.find(static_cast<char>(XmChar::Eot), pos_) + 1;
          far().FarWrite(std::string(1, XmChar::Nak));
          ++naks;
        }
        return out.done.load();
      },
      20s));
  EXPECT_GE(naks, 7);
  ASSERT_TRUE(session_.WaitFor([&] { return out.done.load(); }, 20s));
  EXPECT_EQ(out.status, Xfer::TooManyErrors);
}

// Silence runs on the machine's virtual clock, moved on by the test.
TEST_F(XmodemFarEnd, ASilentReceiverEndsTheSendWithATimeOut) {
  WriteHostFile(fs::path(session_.StartDir()) / "send.bin", std::string(10, 'x'));
  session_.machine().clock().UseVirtualClock(1000);
  Outcome out;
  session_.Start(XmodemProgram(out, true, false, false, "SEND.BIN"));
  ASSERT_TRUE(session_.WaitFor([&] { return out.ready.load(); }, 10s));
  ASSERT_TRUE(session_.WaitFor(
      [&] {
        session_.machine().clock().AdvanceVirtual(20);
        return out.done.load();
      },
      30s));
  EXPECT_EQ(out.status, CommTimeout);
}

TEST_F(XmodemFarEnd, ASilentSenderEndsTheReceiveWithATimeOutAndNoFileIsLost) {
  session_.machine().clock().UseVirtualClock(1000);
  Outcome out;
  session_.Start(XmodemProgram(out, false, false, false, "RECV.BIN"));
  ASSERT_TRUE(session_.WaitFor(
      [&] {
        session_.machine().clock().AdvanceVirtual(20);
        return out.done.load();
      },
      30s));
  EXPECT_EQ(out.status, CommTimeout);
  seen_ += far().FarRead();
  // "C" four times, then the checksum fall-back asks with NAK.
  EXPECT_EQ(seen_.substr(0, 4), "CCCC");
  EXPECT_NE(seen_.find(static_cast<char>(XmChar::Nak)), std::string::npos);
}

}  // namespace
