// Kermit with windows over a long line: the program on its pty, C-Kermit on the relay's,
// and between them a relay that delays every byte by 25 ms each way (a 50 ms round trip)
// and damages a few bytes or loses one whole packet. The relay's log of what it passed
// and what it lost shows which packets went again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kermit_support.h"
#include "support/fault_relay.h"
#include "support/host_files.h"
#include "support/peer_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fault_relay::FaultPlan;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace kermit_test;

namespace {

constexpr auto kWait = 20s;
constexpr auto kTransferWait = 120s;
constexpr auto kOneWay = 25ms;

struct Packet {
  uint8_t type = 0;
  uint8_t seq = 0;
  std::string data;
  size_t at = 0;  // offset of its mark in the stream
};

// The good packets of one direction's stream (check type 3 once the exchange is over,
// long packets allowed).
std::vector<Packet> PacketsIn(const std::string& stream) {
  std::vector<uint8_t> buffer(KmLongestLong + 16);
  KmReader r;
  r.Data = buffer.data();
  r.DataSize = static_cast<uint16_t>(buffer.size());
  r.InitDone = true;
  r.Chkt = '3';
  r.LongAllowed = true;
  std::vector<Packet> packets;
  size_t mark = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(stream[i]);
    if (b == KmMark) mark = i;
    if (KmReaderFeed(r, b) == KmCode::PacketReady) {
      packets.push_back({r.RxType, static_cast<uint8_t>(r.RxSeq),
                         std::string(reinterpret_cast<char*>(r.Data), r.RxDataLength), mark});
    }
  }
  return packets;
}

// What the relay dropped in one direction, in order.
std::string DroppedBytes(const fault_relay::Relay& relay, bool forward) {
  std::string bytes;
  for (const fault_relay::FaultEvent& e : relay.Events()) {
    if (e.forward == forward && e.kind == 'd') bytes += static_cast<char>(e.before);
  }
  return bytes;
}

struct LineCase {
  const char* name;
  bool we_send;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class KermitLongLine : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("kermit")) GTEST_SKIP() << "C-Kermit is not installed";
  }

  // One transfer of data through the relay with these plans for the data and for the
  // answers; the relay's streams are checked after it has ended.
  struct Run {
    Outcome out;
    int peer_status = -1;
    std::string got;
    std::string data_stream;    // what the relay passed in the data's direction
    std::string dropped;        // what it lost there
    fault_relay::FaultCounts data_faults;
    fault_relay::FaultCounts answer_faults;
  };
  void Transfer(const std::string& data, const FaultPlan& data_plan, const FaultPlan& answer_plan,
                uint32_t seed, Run& run) {
    const bool we_send = GetParam().we_send;
    host_files::TempDir dir;
    const std::string link = dir.path + "/com1";
    TestSession session(Options("pty:" + link));
    ASSERT_TRUE(session.machine().ok()) << session.machine().error();
    const fs::path start = session.StartDir();
    std::vector<std::string> args = {"kermit", "-Y", "-H", "-q", "-i"};
    if (we_send) {
      WriteHostFile(start / "long.bin", data);
      args.push_back("-r");
    } else {
      WriteHostFile(fs::path(dir.path) / "long.bin", data);
      args.insert(args.end(), {"-s", "long.bin"});
    }
    auto program = fault_relay::TerminalEnd(link);
    ASSERT_NE(program, nullptr);
    fault_relay::PtyEnd peer_end;
    {
      fault_relay::Relay relay(*program, peer_end, we_send ? data_plan : answer_plan,
                               we_send ? answer_plan : data_plan, seed);
      RunSettings settings;
      settings.slots = 27;
      settings.send = we_send;
      settings.mask = "LONG.BIN";
      session.Start(KermitProgram(run.out, settings));
      ASSERT_TRUE(session.WaitFor([&] { return run.out.ready.load(); }, kWait));
      peer_process::Peer peer(args, peer_end.tty(), dir.path, true);
      ASSERT_TRUE(session.WaitFor([&] { return run.out.done.load(); }, kTransferWait));
      run.peer_status = peer.Wait(kTransferWait);
      run.data_stream = relay.Delivered(we_send);
      run.dropped = DroppedBytes(relay, we_send);
      run.data_faults = we_send ? relay.Forward() : relay.Back();
      run.answer_faults = we_send ? relay.Back() : relay.Forward();
    }
    for (const auto& e : fs::directory_iterator(we_send ? fs::path(dir.path) : start)) {
      std::string n = e.path().filename().string();
      for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (n == "long.bin") run.got = ReadHostFile(e.path());
    }
  }
};

// A few bytes flipped or lost both ways after the start: the files arrive whole, both
// sides end well, and the retries show in our error count.
TEST_P(KermitLongLine, DamagedBytesAreRepairedThroughTheWindow) {
  const std::string data = RandomBytes(300000, 21);
  FaultPlan plan;
  plan.latency = kOneWay;
  plan.flip = 2e-5;
  plan.drop = 2e-5;
  plan.clean_until = 2000;  // the parameter exchange and the file's name pass clean
  Run run;
  const auto begin = std::chrono::steady_clock::now();
  Transfer(data, plan, plan, 5, run);
  std::printf("long line %s: %.1f s, data damaged %zu, answers damaged %zu, our errors %d\n", GetParam().name,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
              run.data_faults.damaged(), run.answer_faults.damaged(), run.out.total_errors.load());
  EXPECT_EQ(run.out.status, 0) << run.out.error;
  EXPECT_EQ(run.peer_status, 0);
  EXPECT_TRUE(run.got == data) << run.got.size() << " bytes for " << data.size();
  EXPECT_EQ(run.out.window, 27);
  ASSERT_GT(run.data_faults.damaged(), 0u) << "the relay damaged no data";
  EXPECT_GT(run.out.total_errors, 0) << "damage went by without a retry";
}

// One packet lost in the middle of a full window: the packets after it go on (they were
// in the window), and only the lost one comes again.
TEST_P(KermitLongLine, ALostPacketInTheMiddleOfTheWindowIsSentAgainAlone) {
  const std::string data = RandomBytes(400000, 22);
  FaultPlan data_plan;
  data_plan.latency = kOneWay;
  data_plan.lose_frame_at = 200000;
  FaultPlan answer_plan;
  answer_plan.latency = kOneWay;
  Run run;
  Transfer(data, data_plan, answer_plan, 6, run);
  EXPECT_EQ(run.out.status, 0) << run.out.error;
  EXPECT_EQ(run.peer_status, 0);
  EXPECT_TRUE(run.got == data) << run.got.size() << " bytes for " << data.size();

  // The packet the relay lost, read back from its log.
  const std::vector<Packet> lost = PacketsIn(run.dropped);
  ASSERT_EQ(lost.size(), 1u) << run.dropped.size() << " bytes dropped";
  ASSERT_EQ(lost[0].type, 'D');
  // Every data packet that passed, by number and contents: none twice.
  std::map<std::pair<uint8_t, std::string>, int> seen;
  size_t resent_at = 0;
  bool later_before_resend = false;
  for (const Packet& p : PacketsIn(run.data_stream)) {
    if (p.type != 'D') continue;
    ++seen[{p.seq, p.data}];
    if (p.seq == lost[0].seq && p.data == lost[0].data) resent_at = p.at;
  }
  for (const auto& [packet, count] : seen) {
    EXPECT_EQ(count, 1) << "packet " << int(packet.first) << " went " << count << " times";
  }
  ASSERT_GT(resent_at, 0u) << "the lost packet never came again";
  for (const Packet& p : PacketsIn(run.data_stream)) {
    if (p.type == 'D' && p.at < resent_at && p.seq == ((lost[0].seq + 1) & 63)) later_before_resend = true;
  }
  EXPECT_TRUE(later_before_resend) << "the window did not go on past the lost packet";
  EXPECT_EQ(run.data_faults.dropped, run.dropped.size());
  EXPECT_GE(run.out.total_errors, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, KermitLongLine,
                         ::testing::Values(LineCase{"ToCKermit", true}, LineCase{"FromCKermit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
