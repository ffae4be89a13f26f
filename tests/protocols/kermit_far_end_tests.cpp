// Kermit against a far end scripted by the test on a loopback line: error packets,
// lost answers, NAKs and stale acknowledgements, silence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kermit_support.h"
#include "platform/machine/machine.h"
#include "platform/serial/lines/loopback.h"
#include "support/host_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace kermit_test;

namespace {

constexpr auto kWait = 20s;

struct Seen {
  uint8_t type = 0;
  uint8_t seq = 0;
  std::string data;
};

class KermitFarEnd : public ::testing::Test {
 protected:
  KermitFarEnd() : session_(Options("loopback")), buffer_(KmLongestLong + 16) {
    reader_.Data = buffer_.data();
    reader_.DataSize = static_cast<uint16_t>(buffer_.size());
    AbortNow = false;
  }
  pc::LoopbackLine& far() { return *session_.machine().Loopback(0); }
  fs::path start() { return session_.StartDir(); }
  // The next packet the program sends (its check read with type 1 until agreed).
  bool Next(Seen& seen, std::chrono::milliseconds timeout = kWait) {
    return session_.WaitFor(
        [&] {
          pending_ += far().FarRead();
          while (!pending_.empty()) {
            const uint8_t b = static_cast<uint8_t>(pending_[0]);
            pending_.erase(0, 1);
            if (KmReaderFeed(reader_, b) == KmCode::PacketReady) {
              seen.type = reader_.RxType;
              seen.seq = static_cast<uint8_t>(reader_.RxSeq);
              seen.data.assign(reinterpret_cast<char*>(reader_.Data), reader_.RxDataLength);
              return true;
            }
          }
          return false;
        },
        timeout);
  }
  void Send(uint8_t type, uint8_t seq, const std::string& data) {
    std::vector<uint8_t> out(data.size() + 32);
    const size_t n = KmBuildPacket(type, seq, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                   reader_.InitDone ? '3' : '1', reader_.LongAllowed, 13, out.data(), out.size());
    far().FarWrite(std::string(reinterpret_cast<char*>(out.data()), n));
  }
  // The far end gives up: the program's transfer ends and its record is released.
  void EndWithError(uint8_t seq) {
    Send('E', seq, "test over");
    ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
    EXPECT_EQ(out_.status, Xfer::Cancelled);
  }
  void Agreed() {
    reader_.InitDone = true;
    reader_.Chkt = '3';
  }
  TestSession session_;
  std::vector<uint8_t> buffer_;
  KmReader reader_;
  std::string pending_;
  Outcome out_;
};

const std::string kInit = "~/ @-#Y3~";

TEST_F(KermitFarEnd, AnErrorPacketEndsTheSendWithItsTextKept) {
  WriteHostFile(start() / "send.bin", "data");
  RunSettings settings;
  settings.send = true;
  settings.mask = "SEND.BIN";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'S');
  EXPECT_EQ(p.data, "p% @-#Y3~    ");
  Send('Y', 0, kInit);
  Agreed();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  EXPECT_EQ(p.data, "SEND.BIN");
  Send('E', 1, "Disk full");
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, Xfer::Cancelled);
  EXPECT_EQ(out_.error, "Disk full");
  EXPECT_EQ(out_.log, (std::vector<int>{4, 6}));
}

TEST_F(KermitFarEnd, AnErrorPacketEndsTheReceive) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  // Our answer carries the check type we adopted.
  EXPECT_EQ(p.data.substr(0, 9), "p% @-#Y3~");
  Agreed();
  Send('F', 1, "IN.BIN");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 1);
  Send('D', 2, "abc");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  Send('E', 3, "Out of paper");
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, Xfer::Cancelled);
  EXPECT_EQ(out_.error, "Out of paper");
  EXPECT_EQ(out_.log, (std::vector<int>{0, 2}));
  EXPECT_EQ(ReadHostFile(start() / "in.bin"), "abc") << "what arrived is kept";
}

// The receiver lost our ACK of F and of a D: the repeats are answered again and nothing
// is written twice; a NAK names the packet expected; a Z that says discard ends both.
TEST_F(KermitFarEnd, RepeatsAreAnsweredAgainAndWrittenOnce) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  Agreed();
  Send('F', 1, "R.BIN");
  ASSERT_TRUE(Next(p));
  Send('F', 1, "R.BIN");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 1);
  Send('D', 2, "one ");
  ASSERT_TRUE(Next(p));
  Send('D', 2, "one ");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 2);
  // A damaged packet: NAK of the expected number.
  std::vector<uint8_t> bad(64);
  const size_t n = KmBuildPacket('D', 3, reinterpret_cast<const uint8_t*>("two"), 3, '3', false, 13,
                                 bad.data(), bad.size());
  bad[5] ^= 1;
  far().FarWrite(std::string(reinterpret_cast<char*>(bad.data()), n));
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'N');
  EXPECT_EQ(p.seq, 3);
  Send('D', 3, "two~#x");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.seq, 3);
  Send('Z', 4, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 4);
  EXPECT_EQ(ReadHostFile(start() / "r.bin"), "one twoxxx");
  // The second file is dropped by the sender.
  Send('F', 5, "S.BIN");
  ASSERT_TRUE(Next(p));
  Send('D', 6, "part");
  ASSERT_TRUE(Next(p));
  Send('Z', 7, "D");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'E');
  EXPECT_EQ(p.seq, 7);
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, Xfer::Cancelled);
  EXPECT_EQ(out_.log, (std::vector<int>{0, 1, 0, 2}));
}

// Our sender: a stale Y does not move it on; a NAK for the next packet is the answer
// it waits for; a NAK for the packet sent resends it; the second file starts at its
// beginning under the next number.
TEST_F(KermitFarEnd, TheSenderChecksTheNumbersOfTheAnswers) {
  fs::create_directories(start() / "out");
  WriteHostFile(start() / "out" / "a.bin", "first file");
  WriteHostFile(start() / "out" / "b.bin", "second");
  RunSettings settings;
  settings.send = true;
  settings.mask = "OUT\\*.BIN";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInit);
  Agreed();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  const std::string first_name = p.data;
  Send('Y', 1, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'D');
  ASSERT_EQ(p.seq, 2);
  Send('Y', 1, "");  // the answer before again: D 2 was lost
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 2);
  Send('N', 2, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 2);
  Send('N', 3, "");  // we lost nothing, the ACK was lost
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Z');
  EXPECT_EQ(p.seq, 3);
  Send('Y', 0, "");  // stale: closes nothing, answers nothing
  Send('Y', 3, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'F');
  EXPECT_EQ(p.seq, 4);
  const std::string second_name = p.data;
  EXPECT_EQ(std::vector<std::string>({first_name, second_name}), (std::vector<std::string>{"A.BIN", "B.BIN"}));
  Send('Y', 4, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 5);
  EXPECT_EQ(p.data, "second");
  Send('Y', 5, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Z');
  Send('Y', 6, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'B');
  EXPECT_EQ(p.seq, 7);
  Send('Y', 7, "");
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(out_.log, (std::vector<int>{4, 5, 4, 5}));
}

// Names in F packets travel coded: a "#" in ours is prefixed, a compressed one of the
// peer's is expanded; directories in a received name are dropped.
TEST_F(KermitFarEnd, FileNamesAreCodedBothWays) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  Agreed();
  Send('F', 1, "../KT/~#A.B##");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  Send('D', 2, "x");
  ASSERT_TRUE(Next(p));
  Send('Z', 3, "");
  ASSERT_TRUE(Next(p));
  Send('B', 4, "");
  ASSERT_TRUE(Next(p));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(ReadHostFile(start() / "aaa.b#"), "x");
  EXPECT_FALSE(fs::exists(fs::path(start()).parent_path() / "kt"));
}

TEST_F(KermitFarEnd, OurFileNamesArePrefixed) {
  WriteHostFile(start() / "a#b~c.txt", "x");
  RunSettings settings;
  settings.send = true;
  settings.mask = "A#B~C.TXT";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInit);
  Agreed();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  EXPECT_EQ(p.data, "A##B#~C.TXT");
  EndWithError(1);
}

// A silent far end: S is sent again at every wait, then the send fails.
TEST_F(KermitFarEnd, ASilentReceiverGetsElevenSendInitsThenTheSendFails) {
  WriteHostFile(start() / "send.bin", "data");
  RunSettings settings;
  settings.send = true;
  settings.mask = "SEND.BIN";
  settings.handshake_wait = 4;
  session_.Start(KermitProgram(out_, settings));
  int inits = 0;
  Seen p;
  while (Next(p, 5s)) {
    EXPECT_EQ(p.type, 'S');
    ++inits;
  }
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(inits, 11);
  EXPECT_EQ(out_.status, CommTimeout);
}

}  // namespace

namespace {

// A stale answer is no answer: the data packet goes again when the wait runs out.
TEST_F(KermitFarEnd, AfterAStaleAnswerTheDataPacketIsSentAgainOnTime) {
  WriteHostFile(start() / "send.bin", std::string(300, 'q'));
  RunSettings settings;
  settings.send = true;
  settings.mask = "SEND.BIN";
  settings.handshake_wait = 9;
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInit);
  Agreed();
  ASSERT_TRUE(Next(p));
  Send('Y', 1, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'D');
  ASSERT_EQ(p.seq, 2);
  Send('Y', 0, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 2);
  EXPECT_EQ(out_.done.load(), false);
  EndWithError(2);
}

// A packet cut short is answered as soon as its bytes stop coming, not after the wait.
TEST_F(KermitFarEnd, APacketCutShortIsNakedWhenItsBytesStop) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  Agreed();
  Send('F', 1, "CUT.BIN");
  ASSERT_TRUE(Next(p));
  std::vector<uint8_t> packet(64);
  const size_t n = KmBuildPacket('D', 2, reinterpret_cast<const uint8_t*>("abcdef"), 6, '3', false, 13,
                                 packet.data(), packet.size());
  far().FarWrite(std::string(reinterpret_cast<char*>(packet.data()), n - 3) + "\r");
  ASSERT_TRUE(Next(p, 5s)) << "no answer within the wait of 10 s";
  EXPECT_EQ(p.type, 'N');
  EXPECT_EQ(p.seq, 2);
  EndWithError(2);
}

}  // namespace

namespace {

// The sender prefixes with the character it announced ("$" here): its F and D fields are
// read with it, while our answer still announces "#" and nothing of ours uses "$".
TEST_F(KermitFarEnd, TheSendersControlPrefixIsTheOneItsFieldsAreReadWith) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, "~/ @-$Y3~");
  Seen p;
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  EXPECT_EQ(p.data.substr(0, 9), "p% @-#Y3~");
  Agreed();
  Send('F', 1, "P$$Q.BIN");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  // CR LF, a "#" that needs no prefix, the prefix itself, a prefixed repeat prefix, a run
  // of six NULs and a prefixed DEL.
  Send('D', 2, "x$M$J#$$$~~&$@$?");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 2);
  Send('Z', 3, "");
  ASSERT_TRUE(Next(p));
  Send('B', 4, "");
  ASSERT_TRUE(Next(p));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(out_.remote_qctl, '$');
  EXPECT_EQ(ReadHostFile(start() / "p$q.bin"), std::string("x\r\n#$~") + std::string(6, '\0') + "\x7f");
}

// A receiver that announces "$": our data keep our "#"; its error text is read with "$".
TEST_F(KermitFarEnd, OurFieldsKeepOurPrefixWhateverTheReceiverAnnounces) {
  WriteHostFile(start() / "send.bin", "\r#$");
  RunSettings settings;
  settings.send = true;
  settings.mask = "SEND.BIN";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, "~/ @-$Y3~");
  Agreed();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  Send('Y', 1, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'D');
  EXPECT_EQ(p.data, "#M##$");
  Send('E', 2, "disk$Mfull $$5");
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, Xfer::Cancelled);
  EXPECT_EQ(out_.error, "disk\rfull $5");
}

struct RefusalCase {
  const char* name;
  const char* answer;            // the data of the receiver's answer to the first D
  std::vector<uint8_t> after_z;  // the packets that follow the Z, each acknowledged
  int status;
  std::vector<int> log;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class KermitRefusal : public KermitFarEnd, public ::testing::WithParamInterface<RefusalCase> {};

// The receiver refuses the file in its answer to a data packet (X: this file, Z: the
// rest of the batch): the file ends with a Z whose data say discard, then the batch
// goes on with the next file or ends.
TEST_P(KermitRefusal, ARefusedFileEndsWithAZThatSaysDiscard) {
  const RefusalCase& c = GetParam();
  fs::create_directories(start() / "out");
  WriteHostFile(start() / "out" / "a.bin", std::string(40, 'a'));
  WriteHostFile(start() / "out" / "b.bin", "second");
  RunSettings settings;
  settings.send = true;
  settings.mask = "OUT\\*.BIN";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'S');
  Send('Y', 0, kInit);
  Agreed();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  EXPECT_EQ(p.data, "A.BIN");
  Send('Y', p.seq, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'D');
  Send('Y', p.seq, c.answer);
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Z');
  EXPECT_EQ(p.seq, 3);
  EXPECT_EQ(p.data, "D") << "a refused file is discarded";
  Send('Y', p.seq, "");
  for (uint8_t type : c.after_z) {
    ASSERT_TRUE(Next(p));
    EXPECT_EQ(p.type, type);
    if (type == 'F') {
      EXPECT_EQ(p.data, "B.BIN");
    }
    if (type == 'Z') {
      EXPECT_EQ(p.data, "") << "a file sent whole is kept";
    }
    Send('Y', p.seq, "");
  }
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, c.status);
  EXPECT_EQ(out_.log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Answers, KermitRefusal,
                         ::testing::Values(RefusalCase{"ThisFile", "X", {'F', 'D', 'Z', 'B'}, 0, {4, 7, 4, 5}},
                                           RefusalCase{"TheBatch", "Z", {'B'}, Xfer::Cancelled, {4, 7}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Our answer to S was lost: the sender's S again is answered again with our parameters,
// and the transfer goes on.
TEST_F(KermitFarEnd, ARepeatedSendInitIsAnsweredAgain) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  const std::string first = p.data;
  Send('S', 0, kInit);
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 0);
  EXPECT_EQ(p.data, first);
  Agreed();
  Send('F', 1, "S.BIN");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 1);
  Send('D', 2, "abc");
  ASSERT_TRUE(Next(p));
  Send('Z', 3, "");
  ASSERT_TRUE(Next(p));
  Send('B', 4, "");
  ASSERT_TRUE(Next(p));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(ReadHostFile(start() / "s.bin"), "abc");
  EXPECT_EQ(out_.log, (std::vector<int>{0, 1}));
}

// Our answer to Z was lost: the Z again is answered again; the file is kept as it was
// and the batch ends well.
TEST_F(KermitFarEnd, ARepeatedEndOfFileIsAnsweredAgain) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  Agreed();
  Send('F', 1, "Z.BIN");
  ASSERT_TRUE(Next(p));
  Send('D', 2, "zz");
  ASSERT_TRUE(Next(p));
  Send('Z', 3, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  ASSERT_EQ(p.seq, 3);
  Send('Z', 3, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 3);
  Send('B', 4, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'Y');
  EXPECT_EQ(p.seq, 4);
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(ReadHostFile(start() / "z.bin"), "zz");
  EXPECT_EQ(out_.log, (std::vector<int>{0, 1}));
}

constexpr uint8_t kNoCarrier = pc::modem_in::kCts | pc::modem_in::kDsr;
// Without the carrier the program would wait 11 times 10 s for answers.
constexpr auto kLineLostWait = 10s;

// The carrier falls while our sender waits for the answer to a data packet, and while our
// receiver waits for the next one: both end at once with the time-out code.
TEST_F(KermitFarEnd, WhenTheCarrierFallsTheSendEndsAtOnce) {
  WriteHostFile(start() / "send.bin", std::string(300, 's'));
  RunSettings settings;
  settings.send = true;
  settings.mask = "SEND.BIN";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInit);
  Agreed();
  ASSERT_TRUE(Next(p));
  Send('Y', 1, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'D');
  far().SetModemStatus(kNoCarrier);
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kLineLostWait));
  EXPECT_EQ(out_.status, CommTimeout);
  EXPECT_EQ(out_.log, (std::vector<int>{4, 6}));
}

TEST_F(KermitFarEnd, WhenTheCarrierFallsTheReceiveEndsAtOnceAndKeepsWhatCame) {
  session_.Start(KermitProgram(out_, RunSettings{}));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  Agreed();
  Send('F', 1, "CUT.BIN");
  ASSERT_TRUE(Next(p));
  Send('D', 2, "kept");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'Y');
  far().SetModemStatus(kNoCarrier);
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kLineLostWait));
  EXPECT_EQ(out_.status, CommTimeout);
  EXPECT_EQ(out_.log, (std::vector<int>{0, 2}));
  EXPECT_EQ(ReadHostFile(start() / "cut.bin"), "kept");
}

// A peer that answers and hangs up at once: the rest of its last answer, still on its
// way when the carrier falls, is read, and the send ends well.
TEST_F(KermitFarEnd, TheLastAnswerBeforeAHangUpIsStillRead) {
  WriteHostFile(start() / "send.bin", "last");
  RunSettings settings;
  settings.send = true;
  settings.mask = "SEND.BIN";
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInit);
  Agreed();
  for (uint8_t type : {'F', 'D', 'Z'}) {
    ASSERT_TRUE(Next(p));
    ASSERT_EQ(p.type, type);
    Send('Y', p.seq, "");
  }
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'B');
  std::vector<uint8_t> ack(32);
  const size_t n = KmBuildPacket('Y', p.seq, nullptr, 0, '3', false, 13, ack.data(), ack.size());
  const std::string bytes(reinterpret_cast<char*>(ack.data()), n);
  far().FarWrite(bytes.substr(0, 3));
  far().SetModemStatus(kNoCarrier);
  // Long enough for the program to see the fall, well inside its wait for more bytes.
  std::this_thread::sleep_for(150ms);
  far().FarWrite(bytes.substr(3));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(out_.log, (std::vector<int>{4, 5}));
}

// A line that never had a carrier (a cable without DCD) is not a lost one: the receiver
// waits out its whole wait for the F (longer than a hang-up takes) and NAKs it.
TEST_F(KermitFarEnd, ALineWithoutCarrierIsNoHangUp) {
  far().SetModemStatus(kNoCarrier);
  RunSettings settings;
  settings.handshake_wait = 36;
  session_.Start(KermitProgram(out_, settings));
  Send('S', 0, kInit);
  Seen p;
  ASSERT_TRUE(Next(p));
  Agreed();
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'N');
  EXPECT_EQ(p.seq, 1);
  Send('F', 1, "NODCD.BIN");
  ASSERT_TRUE(Next(p));
  Send('D', 2, "fine");
  ASSERT_TRUE(Next(p));
  Send('Z', 3, "");
  ASSERT_TRUE(Next(p));
  Send('B', 4, "");
  ASSERT_TRUE(Next(p));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(ReadHostFile(start() / "nodcd.bin"), "fine");
}

}  // namespace

namespace {

// The far end offers long packets of 500 and a window of four: the S and its answer.
const std::string kInitWindows = "~/ @-#Y3~&$%9";

class KermitWindowFarEnd : public KermitFarEnd {
 protected:
  void AgreedLong() {
    Agreed();
    reader_.LongAllowed = true;
  }
  // Receives with KermitSlots 4 (or more) up to the file's first data packet.
  void StartReceiving(const std::string& name, int slots = 4, const std::string& answer = "p% @-#Y3~&$~n") {
    RunSettings settings;
    settings.slots = slots;
    session_.Start(KermitProgram(out_, settings));
    Send('S', 0, kInitWindows);
    Seen p;
    ASSERT_TRUE(Next(p));
    ASSERT_EQ(p.type, 'Y');
    // Our answer: long packets and windows, four slots, the long length we take.
    EXPECT_EQ(p.data, answer);
    AgreedLong();
    Send('F', 1, name);
    ASSERT_TRUE(Next(p));
    ASSERT_EQ(p.type, 'Y');
    ASSERT_EQ(p.seq, 1);
  }
  // The file's Z and the batch's B, each acknowledged; the receive ends well.
  void EndWell(uint8_t z_seq) {
    Send('Z', z_seq, "");
    EXPECT_EQ(Answers(1), "Y" + std::to_string(z_seq));
    Send('B', static_cast<uint8_t>(z_seq + 1), "");
    EXPECT_EQ(Answers(1), "Y" + std::to_string(z_seq + 1));
    ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
    EXPECT_EQ(out_.status, 0);
  }
  // The answers to one packet, in the order they came: "N3 Y4".
  std::string Answers(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      Seen p;
      if (!Next(p)) return text + "<none>";
      text += (text.empty() ? "" : " ") + std::string(1, static_cast<char>(p.type)) + std::to_string(p.seq);
    }
    return text;
  }
};

// Packets out of order are kept until the gap is filled and written in order; the
// missing one is asked for once; a repeat of one already taken is answered again and
// not written twice; a packet beyond the window is not answered.
TEST_F(KermitWindowFarEnd, OutOfOrderPacketsAreKeptAndWrittenInOrder) {
  StartReceiving("ORDER.BIN");
  Send('D', 2, "aa");
  EXPECT_EQ(Answers(1), "Y2");
  Send('D', 4, "cc");
  EXPECT_EQ(Answers(2), "N3 Y4");
  Send('D', 5, "dd");
  EXPECT_EQ(Answers(1), "Y5") << "the gap is asked for once";
  Send('D', 3, "bb");
  EXPECT_EQ(Answers(1), "Y3");
  Send('D', 3, "bb");
  EXPECT_EQ(Answers(1), "Y3") << "a repeat of a packet taken is answered again";
  Send('D', 10, "zz");  // the window is 6..9
  Send('D', 6, "ee");
  EXPECT_EQ(Answers(1), "Y6") << "the packet beyond the window got an answer";
  ASSERT_NO_FATAL_FAILURE(EndWell(7));
  EXPECT_EQ(out_.window, 4);
  EXPECT_EQ(ReadHostFile(start() / "order.bin"), "aabbccddee");
  EXPECT_EQ(out_.log, (std::vector<int>{0, 1}));
}

// The end of the file while a packet is missing: the missing one is asked for instead
// of the end being answered; once it came, the end is answered and the file is whole.
// A long packet (extended header) is read like any other.
TEST_F(KermitWindowFarEnd, TheEndWaitsForAMissingPacket) {
  StartReceiving("GAP.BIN");
  const std::string long_data(400, 'L');
  Send('D', 3, "later");
  EXPECT_EQ(Answers(2), "N2 Y3");
  Send('Z', 4, "");
  EXPECT_EQ(Answers(1), "N2");
  Send('D', 2, "~#" + long_data.substr(0, 300));  // 302 x L, the first three compressed
  EXPECT_EQ(Answers(1), "Y2");
  ASSERT_NO_FATAL_FAILURE(EndWell(4));
  EXPECT_EQ(ReadHostFile(start() / "gap.bin"), std::string(302, 'L') + "later");
  EXPECT_GE(out_.total_errors, 2);
}

// A packet after a gap whose field does not decode is as damaged as a wrong check: asked
// for again, not kept.
TEST_F(KermitWindowFarEnd, AFieldThatDoesNotDecodeAfterAGapIsAskedForAgain) {
  StartReceiving("BAD.BIN");
  Send('D', 2, "ok");
  EXPECT_EQ(Answers(1), "Y2");
  Send('D', 4, "x#");
  EXPECT_EQ(Answers(2), "N3 N4");
  Send('D', 3, "y");
  EXPECT_EQ(Answers(1), "Y3");
  Send('D', 4, "z");
  EXPECT_EQ(Answers(1), "Y4");
  ASSERT_NO_FATAL_FAILURE(EndWell(5));
  EXPECT_EQ(ReadHostFile(start() / "bad.bin"), "okyz");
}

// Peers count the long length differently: a packet a few characters longer than the
// 8175 we announce with 8 slots is still taken (a slot keeps room for it); one longer
// than a slot is damage.
TEST_F(KermitWindowFarEnd, APacketALittleLongerThanAnnouncedIsTaken) {
  StartReceiving("LONG.BIN", 8, "p% @-#Y3~&$v%");
  const std::string a(8185, 'a');
  Send('D', 2, a);
  EXPECT_EQ(Answers(1), "Y2");
  Send('D', 3, std::string(8192, 'b'));
  EXPECT_EQ(Answers(1), "N3") << "longer than a slot holds";
  Send('D', 3, "b");
  EXPECT_EQ(Answers(1), "Y3");
  ASSERT_NO_FATAL_FAILURE(EndWell(4));
  EXPECT_TRUE(ReadHostFile(start() / "long.bin") == a + "b");
}

// A silent sender after a gap: when the wait runs out, the lowest missing packet is
// asked for.
TEST_F(KermitWindowFarEnd, AWaitThatRunsOutAsksForTheLowestMissing) {
  RunSettings settings;
  settings.slots = 4;
  settings.handshake_wait = 36;
  session_.Start(KermitProgram(out_, settings));
  Send('S', 0, kInitWindows);
  Seen p;
  ASSERT_TRUE(Next(p));
  AgreedLong();
  Send('F', 1, "QUIET.BIN");
  ASSERT_TRUE(Next(p));
  Send('D', 2, "one");
  EXPECT_EQ(Answers(1), "Y2");
  Send('D', 4, "three");
  EXPECT_EQ(Answers(2), "N3 Y4");
  EXPECT_EQ(Answers(1), "N3") << "after the wait";
  EndWithError(5);
}

// A damaged packet with nothing after it: with a window a damaged packet names none, so
// the receiver waits for the next one to show the gap; when none comes it asks for the
// lowest missing soon, well inside its wait of 10 s.
TEST_F(KermitWindowFarEnd, ADamagedLastPacketIsAskedForSoon) {
  StartReceiving("LAST.BIN");
  Send('D', 2, "first");
  EXPECT_EQ(Answers(1), "Y2");
  std::vector<uint8_t> bad(64);
  const size_t n = KmBuildPacket('D', 3, reinterpret_cast<const uint8_t*>("second"), 6, '3', true, 13,
                                 bad.data(), bad.size());
  bad[6] ^= 1;
  far().FarWrite(std::string(reinterpret_cast<char*>(bad.data()), n));
  Seen p;
  ASSERT_TRUE(Next(p, 5s)) << "no answer within 5 s";
  EXPECT_EQ(p.type, 'N');
  EXPECT_EQ(p.seq, 3);
  Send('D', 3, "second");
  EXPECT_EQ(Answers(1), "Y3");
  ASSERT_NO_FATAL_FAILURE(EndWell(4));
  EXPECT_EQ(ReadHostFile(start() / "last.bin"), "firstsecond");
}

// Our sender with a window of four: it fills the window and stops; a NAK for a slot
// sends that packet alone before anything new; the window moves on as the oldest is
// acknowledged and is held by an oldest still unanswered; an answer to a packet sent
// after the last copy of the oldest sends the oldest again at once.
TEST_F(KermitWindowFarEnd, TheSenderKeepsItsWindow) {
  const std::string file = RandomBytes(20000, 31);
  WriteHostFile(start() / "window.bin", file);
  RunSettings settings;
  settings.send = true;
  settings.mask = "WINDOW.BIN";
  settings.slots = 4;
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'S');
  EXPECT_EQ(p.data, "p% @-#Y3~&$~n") << "four slots, long packets up to 9008";
  Send('Y', 0, kInitWindows);
  AgreedLong();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  Send('Y', 1, "");
  std::map<int, std::string> sent;  // data of each number
  for (int seq = 2; seq <= 5; ++seq) {
    ASSERT_TRUE(Next(p));
    ASSERT_EQ(p.type, 'D');
    ASSERT_EQ(p.seq, seq);
    // Long packets within the 500 the far end takes: the header and check count too.
    EXPECT_GT(p.data.size(), 94u);
    EXPECT_LE(p.data.size() + 8, 500u);
    sent[seq] = p.data;
  }
  // The window is full: an answer for a packet not sent yet is no answer; a NAK for 3 is
  // answered with 3 alone, not with 6.
  Send('Y', 6, "");
  Send('N', 3, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 3);
  EXPECT_EQ(p.data, sent[3]);
  // 2 answered: the window moves on by one.
  Send('Y', 2, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.seq, 6);
  sent[6] = p.data;
  // 4 and 5 answered (they went before the last copy of 3): 3 still holds the window.
  Send('Y', 4, "");
  Send('Y', 5, "");
  // 6 answered, which went after the last copy of 3: that copy was lost, 3 goes at once
  // (and nothing new: the window 3..6 is still held by 3).
  Send('Y', 6, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.seq, 3);
  EXPECT_EQ(p.data, sent[3]);
  // Everything answered from here on, in order: the rest of the file and its end.
  int seq = 3;
  int sent_max = 6;
  while (true) {
    Send('Y', static_cast<uint8_t>(seq), "");
    ++seq;
    if (seq <= sent_max) continue;
    ASSERT_TRUE(Next(p));
    if (p.type == 'Z') break;
    ASSERT_EQ(p.type, 'D');
    ASSERT_EQ(p.seq, (sent_max + 1) & 63);
    sent[++sent_max] = p.data;
  }
  EXPECT_EQ(p.seq, (sent_max + 1) & 63) << "the end after the last packet was answered";
  Send('Y', p.seq, "");
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'B');
  Send('Y', p.seq, "");
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kWait));
  EXPECT_EQ(out_.status, 0);
  EXPECT_EQ(out_.window, 4);
  EXPECT_TRUE(out_.bare.load());
  EXPECT_EQ(out_.log, (std::vector<int>{4, 5}));
  // The packets decode to the file (controls bare where they may be).
  KmCoding coding;
  coding.Repeat = true;
  std::string decoded;
  for (const auto& [n, data] : sent) {
    uint32_t total = 0;
    ASSERT_TRUE(KmDecodeData(coding, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             [](void* s, uint8_t b, uint16_t count) {
                               static_cast<std::string*>(s)->append(count, static_cast<char>(b));
                             },
                             &decoded, total));
  }
  EXPECT_TRUE(decoded == file) << decoded.size() << " bytes for " << file.size();
}

// A receiver that answers nothing: the sender stops at a full window, and when the wait
// runs out it sends the oldest packet again, nothing new.
TEST_F(KermitWindowFarEnd, AFullWindowWaitsThenSendsTheOldest) {
  WriteHostFile(start() / "full.bin", RandomBytes(20000, 33));
  RunSettings settings;
  settings.send = true;
  settings.mask = "FULL.BIN";
  settings.slots = 4;
  settings.handshake_wait = 36;
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInitWindows);
  AgreedLong();
  ASSERT_TRUE(Next(p));
  ASSERT_EQ(p.type, 'F');
  Send('Y', 1, "");
  std::string first;
  for (int seq = 2; seq <= 5; ++seq) {
    ASSERT_TRUE(Next(p));
    ASSERT_EQ(p.seq, seq);
    if (seq == 2) first = p.data;
  }
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 2) << "a full window sends nothing new";
  EXPECT_EQ(p.data, first);
  EndWithError(2);
}

// A NAK for the packet after the newest says every one sent has arrived.
TEST_F(KermitWindowFarEnd, ANakForTheNextPacketAnswersTheWholeWindow) {
  WriteHostFile(start() / "small.bin", RandomBytes(4000, 32));
  RunSettings settings;
  settings.send = true;
  settings.mask = "SMALL.BIN";
  settings.slots = 4;
  session_.Start(KermitProgram(out_, settings));
  Seen p;
  ASSERT_TRUE(Next(p));
  Send('Y', 0, kInitWindows);
  AgreedLong();
  ASSERT_TRUE(Next(p));
  Send('Y', 1, "");
  for (int seq = 2; seq <= 5; ++seq) {
    ASSERT_TRUE(Next(p));
    ASSERT_EQ(p.seq, seq);
  }
  Send('N', 6, "");
  ASSERT_TRUE(Next(p));
  EXPECT_EQ(p.type, 'D');
  EXPECT_EQ(p.seq, 6);
  EndWithError(6);
}

}  // namespace
