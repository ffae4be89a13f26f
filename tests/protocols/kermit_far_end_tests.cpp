// Kermit against a far end scripted by the test on a loopback line: error packets,
// lost answers, NAKs and stale acknowledgements, silence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
  KermitFarEnd() : session_(Options("loopback")), buffer_(KmBufferSize) {
    reader_.Data = buffer_.data();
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
                                   reader_.InitDone ? '3' : '1', false, 13, out.data(), out.size());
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
