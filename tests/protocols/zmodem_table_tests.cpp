// The Zmodem receiver and sender as tables: each case puts a machine in a state, puts
// what the far end sent on the line (or lets the state's wait run out, or the user stop
// it), runs one step, and checks the state it went to, what it sent and the step's
// answer. The peers (zmodem_tests against lrzsz, the fault relay) test the same machines
// as a whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "comm/comm_status.h"
#include "protocols/crc.h"
#include "protocols/zmodem.h"
#include "machine_table.h"
#include "step_line.h"
#include "support/host_files.h"
#include "zmodem_frames.h"

namespace {

using namespace zmodem_frames;
using step_line::StepLine;

using machine_table::Event;
using Case = machine_table::Case<ZmodemRecord>;
using Driver = machine_table::Driver<ZmodemRecord>;

void FinishWell(TransferRecord* p) {
  p->Common->FileOpen = false;
  CommStatus = CommOk;
}
bool Refuse(TransferRecord*) { return false; }

std::string Sub(const std::string& data, char end) { return Subpacket(data, end, true); }

void Make(ZmodemRecord*& z, PortRecord* port) { ZmodemInit(z, port); }
void PrepareReceive(ZmodemRecord* z) { ZmodemReceivePrepare(z); }
void PrepareSend(ZmodemRecord* z) { ZmodemTransmitPrepare(z); }
std::string Words(const ZmodemRecord*, const std::string& sent) { return DescribeSent(sent); }

class ZmodemTable : public ::testing::Test {
 protected:
  // Runs one case on a fresh record; the line stays for the whole table.
  void Run(const Case& c, bool receiver) {
    const Driver receive = {ZmodemReceiveMachine(), Make, PrepareReceive, ZmodemReceiveStep,
                            ZmodemDone, Words};
    const Driver send = {ZmodemTransmitMachine(), Make, PrepareSend, ZmodemTransmitStep,
                         ZmodemDone, Words};
    machine_table::Run(line_, receiver ? receive : send, c);
  }
  StepLine line_;
};

// ---- receiver ----

void Capabilities(ZmodemRecord* z) { z->TxData[3] = 0x27; }
void Refusing(ZmodemRecord* z) {
  Capabilities(z);
  z->ReadyHeader = Zf::Skip;
}
void Errors(ZmodemRecord* z, uint16_t n) { z->Common->BlockErrors = n; }
void SubpacketComing(ZmodemRecord* z) {
  z->DataLength = 0;
  z->InTrailer = false;
  z->UseCrc32 = true;
}
// A file of 100 bytes is being received, 40 of them in.
void InFile(ZmodemRecord* z) {
  SubpacketComing(z);
  z->Common->FileSize = 100;
  z->Common->FilePos = 40;
}
void FileInfo(ZmodemRecord* z) {
  const std::string info = std::string("a.txt") + '\0' + "5" + '\0';
  std::memcpy(z->DataBuffer, info.data(), info.size());
  z->DataLength = static_cast<uint16_t>(info.size());
}

const std::string kCapsHex = "00000027";

TEST_F(ZmodemTable, ReceiverStates) {
  const std::string eof40 = HexHeader(Zf::Eof, 40);
  const Case cases[] = {
      {"ready header prepared", ZmRx::SendInit, nullptr, "", Event::kNone, ZmRx::InitDelay, "", 1},
      {"pause still running", ZmRx::InitDelay, Capabilities, "", Event::kNone, ZmRx::InitDelay, "", 1},
      {"pause over: ZRINIT", ZmRx::InitDelay, Capabilities, "", Event::kLate, ZmRx::WaitFile,
       "hZRINIT " + kCapsHex, 1},
      {"what came in the pause is dropped", ZmRx::InitDelay, Capabilities, HexHeader(Zf::RQInit, 0),
       Event::kLate, ZmRx::WaitFile, "hZRINIT " + kCapsHex, 1},
      {"a refused file: ZSKIP", ZmRx::InitDelay, Refusing, "", Event::kLate, ZmRx::WaitFile,
       "hZSKIP " + kCapsHex, 1},
      {"waiting for a file", ZmRx::WaitFile, nullptr, "", Event::kNone, ZmRx::WaitFile, "", 1},
      {"ZRQINIT again", ZmRx::WaitFile, nullptr, HexHeader(Zf::RQInit, 0), Event::kNone, ZmRx::SendInit, "", 0},
      {"ZFILE", ZmRx::WaitFile, nullptr, BinaryHeader(Zf::File, 0, true), Event::kNone, ZmRx::FileInfo, "", 1},
      {"ZSINIT", ZmRx::WaitFile, nullptr, BinaryHeader(Zf::SInit, 0, true), Event::kNone, ZmRx::Attention, "",
       1},
      {"ZFREECNT", ZmRx::WaitFile, nullptr, HexHeader(Zf::FreeCnt, 0), Event::kNone, ZmRx::WaitFile,
       "hZACK @" + std::to_string(step_line::kDiskFree), 1},
      {"ZCOMMAND refused", ZmRx::WaitFile, nullptr, HexHeader(Zf::Command, 0), Event::kNone, ZmRx::WaitFile,
       "hZNAK", 1},
      {"ZFIN", ZmRx::WaitFile, nullptr, HexHeader(Zf::Fin, 0), Event::kNone, ZmRx::SendFin, "", 0},
      {"ZCOMPL", ZmRx::WaitFile, nullptr, HexHeader(Zf::Compl, 0), Event::kNone, ZmRx::SendFin, "", 0},
      {"another header ignored", ZmRx::WaitFile, nullptr, HexHeader(Zf::Data, 0), Event::kNone, ZmRx::WaitFile,
       "", 1},
      {"damaged header: ready again", ZmRx::WaitFile, nullptr, HexHeader(Zf::File, 0, true), Event::kNone,
       ZmRx::SendInit, "", 0},
      {"ninth silence: ready again", ZmRx::WaitFile, [](ZmodemRecord* z) { Errors(z, 8); }, "", Event::kLate,
       ZmRx::SendInit, "", 0},
      {"tenth silence: the end", ZmRx::WaitFile, [](ZmodemRecord* z) { Errors(z, 9); }, "", Event::kLate,
       ZmRx::Done, "", 0, ZmStatus::HandshakeFailed},
      {"stopped while waiting", ZmRx::WaitFile, nullptr, "", Event::kStopped, ZmRx::Drain, "cancel", 1,
       Xfer::Cancelled},
      {"five CAN from the line", ZmRx::WaitFile, nullptr, std::string(5, '\x18'), Event::kNone, ZmRx::Drain, "",
       1, Xfer::Cancelled},
      {"file information", ZmRx::FileInfo, SubpacketComing, Sub(std::string("a.txt") + '\0' + "5" + '\0', 'k'),
       Event::kNone, ZmRx::OpenFile, "", 0},
      {"file information in part", ZmRx::FileInfo, SubpacketComing, Sub("a.txt", 'k').substr(0, 3),
       Event::kNone, ZmRx::FileInfo, "", 1},
      {"damaged file information", ZmRx::FileInfo, SubpacketComing, Subpacket("a.txt", 'k', true, true),
       Event::kNone, ZmRx::SendInit, "", 0},
      {"file information late", ZmRx::FileInfo, SubpacketComing, "", Event::kLate, ZmRx::FileInfo, "hZNAK", 1},
      {"file information late the tenth time", ZmRx::FileInfo,
       [](ZmodemRecord* z) {
         SubpacketComing(z);
         Errors(z, 9);
       },
       "", Event::kLate, ZmRx::Done, "", 0, ZmStatus::HandshakeFailed},
      {"attention string", ZmRx::Attention, SubpacketComing, Sub("x", 'k'), Event::kNone, ZmRx::AttnDone, "", 0},
      {"attention string late", ZmRx::Attention, SubpacketComing, "", Event::kLate, ZmRx::WaitFile, "hZNAK", 1},
      {"attention taken", ZmRx::AttnDone, nullptr, "", Event::kNone, ZmRx::WaitFile, "hZACK @1", 1},
      {"position asked", ZmRx::SendPos, InFile, "", Event::kNone, ZmRx::WaitData, "hZRPOS @40", 1},
      {"the file opened", ZmRx::OpenFile, FileInfo, "", Event::kNone, ZmRx::SendPos, "", 0},
      {"the file refused", ZmRx::OpenFile,
       [](ZmodemRecord* z) {
         FileInfo(z);
         z->Common->AcceptFileHook = Refuse;
       },
       "", Event::kNone, ZmRx::SendInit, "", 0, ZmStatus::FileRejected},
      {"ZDATA where we are", ZmRx::WaitData, InFile, BinaryHeader(Zf::Data, 40, true), Event::kNone, ZmRx::Data,
       "", 1},
      {"ZDATA elsewhere", ZmRx::WaitData, InFile, BinaryHeader(Zf::Data, 10, true), Event::kNone, ZmRx::SendPos,
       "", 0},
      {"ZDATA elsewhere the 21st time", ZmRx::WaitData,
       [](ZmodemRecord* z) {
         InFile(z);
         Errors(z, 20);
       },
       BinaryHeader(Zf::Data, 10, true), Event::kNone, ZmRx::Fail, "cancel", 0, Xfer::TooManyErrors},
      {"ZNAK", ZmRx::WaitData, InFile, HexHeader(Zf::Nak, 0), Event::kNone, ZmRx::SendPos, "", 0},
      {"ZFILE again", ZmRx::WaitData, InFile, BinaryHeader(Zf::File, 0, true), Event::kNone, ZmRx::SendPos, "",
       0},
      {"ZEOF", ZmRx::WaitData, InFile, eof40, Event::kNone, ZmRx::CheckEof, "", 0},
      {"unexpected header", ZmRx::WaitData, InFile, HexHeader(Zf::RInit, 0), Event::kNone, ZmRx::SendPos, "", 0},
      {"damaged header", ZmRx::WaitData, InFile, HexHeader(Zf::Data, 40, true), Event::kNone, ZmRx::SendPos, "",
       0},
      {"no data: position again", ZmRx::WaitData, InFile, "", Event::kLate, ZmRx::SendPos, "", 0},
      {"no data the 11th time", ZmRx::WaitData,
       [](ZmodemRecord* z) {
         InFile(z);
         Errors(z, 10);
       },
       "", Event::kLate, ZmRx::Fail, "", 0, ZmStatus::HandshakeFailed},
      {"the tenth silence still asks", ZmRx::WaitData,
       [](ZmodemRecord* z) {
         InFile(z);
         Errors(z, 9);
       },
       "", Event::kLate, ZmRx::SendPos, "", 0},
      {"data waiting", ZmRx::Data, InFile, "", Event::kNone, ZmRx::Data, "", 1},
      {"ZCRCG: the frame goes on", ZmRx::Data, InFile, Sub("abc", 'i'), Event::kNone, ZmRx::Data, "", 1},
      {"ZCRCW: acknowledged", ZmRx::Data, InFile, Sub("abc", 'k'), Event::kNone, ZmRx::WaitData, "hZACK @43", 1},
      {"ZCRCQ: acknowledged", ZmRx::Data, InFile, Sub("abc", 'j'), Event::kNone, ZmRx::Data, "hZACK @43", 1},
      {"ZCRCE: the frame ends", ZmRx::Data, InFile, Sub("abc", 'h'), Event::kNone, ZmRx::WaitAfterEnd, "", 1},
      {"subpacket in part", ZmRx::Data, InFile, Sub("abc", 'h').substr(0, 2), Event::kNone, ZmRx::Data, "", 1},
      {"damaged subpacket: position again", ZmRx::Data, InFile, Subpacket("abc", 'i', true, true), Event::kNone,
       ZmRx::SendPos, "", 0},
      {"the 19th damaged subpacket still asks", ZmRx::Data,
       [](ZmodemRecord* z) {
         InFile(z);
         Errors(z, 18);
       },
       Subpacket("abc", 'i', true, true), Event::kNone, ZmRx::SendPos, "", 0},
      {"the 20th damaged subpacket ends it", ZmRx::Data,
       [](ZmodemRecord* z) {
         InFile(z);
         Errors(z, 19);
       },
       Subpacket("abc", 'i', true, true), Event::kNone, ZmRx::Fail, "", 0, ZmStatus::TooManyBadBlocks},
      {"data late", ZmRx::Data, InFile, "", Event::kLate, ZmRx::SendPos, "", 0},
      {"data late the 20th time", ZmRx::Data,
       [](ZmodemRecord* z) {
         InFile(z);
         Errors(z, 19);
       },
       "", Event::kLate, ZmRx::Fail, "", 0, ZmStatus::HandshakeFailed},
      {"ZCRCQ after a frame's end", ZmRx::AfterEndData, InFile, Sub("", 'j'), Event::kNone, ZmRx::WaitAfterEnd,
       "hZACK @40", 1},
      {"ZEOF after the frame", ZmRx::WaitAfterEnd, InFile, eof40, Event::kNone, ZmRx::CheckEof, "", 0},
      {"ZDATA after the frame", ZmRx::WaitAfterEnd, InFile, BinaryHeader(Zf::Data, 40, true), Event::kNone,
       ZmRx::Data, "", 1},
      {"a subpacket after the frame's end", ZmRx::WaitAfterEnd, InFile, Sub("", 'j'), Event::kNone,
       ZmRx::WaitAfterEnd, "hZACK @40", 1},
      {"a header after the frame", ZmRx::WaitAfterEnd, InFile, HexHeader(Zf::RInit, 0), Event::kNone,
       ZmRx::SendPos, "", 0},
      {"silence after the frame", ZmRx::WaitAfterEnd, InFile, "", Event::kLate, ZmRx::SendPos, "", 0},
      {"ZEOF where we are: the file ends", ZmRx::CheckEof,
       [](ZmodemRecord* z) {
         InFile(z);
         z->HeaderPosition = 40;
         z->Common->FileProcs.FinishWrite = FinishWell;
       },
       "", Event::kNone, ZmRx::SendInit, "", 0, Xfer::EndAcknowledged},
      {"ZEOF elsewhere", ZmRx::CheckEof,
       [](ZmodemRecord* z) {
         InFile(z);
         z->HeaderPosition = 30;
       },
       "", Event::kNone, ZmRx::SendPos, "", 0},
      {"the batch ends: ZFIN", ZmRx::SendFin, nullptr, "", Event::kNone, ZmRx::WaitOO, "hZFIN", 1},
      {"the first O", ZmRx::WaitOO, nullptr, "O", Event::kNone, ZmRx::WaitOO, "", 1},
      {"the second O", ZmRx::WaitOO, [](ZmodemRecord* z) { z->FinishOCount = 1; }, "O", Event::kNone,
       ZmRx::Done, "", 0},
      {"the end of the far end's ZFIN", ZmRx::WaitOO, nullptr, "\r", Event::kNone, ZmRx::WaitOO, "", 1},
      {"the terminal's bytes", ZmRx::WaitOO, nullptr, "x", Event::kNone, ZmRx::Done, "", 0},
      {"no OO", ZmRx::WaitOO, nullptr, "", Event::kLate, ZmRx::Done, "", 0, CommOk},
      {"failure: drain", ZmRx::Fail, nullptr, "", Event::kNone, ZmRx::Drain, "", 1},
      {"draining", ZmRx::Drain, [](ZmodemRecord*) { StepLine::Current().HoldInRing(5); }, "", Event::kNone,
       ZmRx::Drain, "", 1},
      {"drained", ZmRx::Drain, nullptr, "", Event::kNone, ZmRx::Done, "", 0},
      {"the drain's time-out", ZmRx::Drain, [](ZmodemRecord*) { StepLine::Current().HoldInRing(5); }, "",
       Event::kLate, ZmRx::Done, "", 0},
      {"drained after a cancel", ZmRx::Drain, [](ZmodemRecord* z) { z->CancelSent = true; }, "", Event::kLate,
       ZmRx::Quiet, "", 1},
      {"the sender's last bytes", ZmRx::Quiet, [](ZmodemRecord* z) { TimerStart(z->QuietTimer, ZmQuietWait); },
       "xyz", Event::kNone, ZmRx::Quiet, "", 1},
      {"quiet", ZmRx::Quiet, [](ZmodemRecord* z) { TimerStart(z->QuietTimer, ZmQuietWait); }, "", Event::kLate,
       ZmRx::Done, "", 0},
      {"done", ZmRx::Done, nullptr, "", Event::kNone, ZmRx::Finished, "", 2},
      {"a stop is not asked once failing", ZmRx::Drain, [](ZmodemRecord*) { StepLine::Current().HoldInRing(5); },
       "", Event::kStopped, ZmRx::Drain, "", 1},
  };
  for (const Case& c : cases) Run(c, true);
}

// The receiver continues a shorter local file when the sender's CRC of its bytes agrees.
void ShorterLocalFile(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  c.PathName = "C:\\PART.BIN";
  c.FileSize = 10;
  c.FileDate = NowAsUnix() - 24 * 3600;  // older than the local file: ZMNEW keeps that
  z->PrefixLength = 4;
  z->PrefixCrc = 0x12345678;
}
// The same, offered newer: it comes in under a new name.
void NewerOffer(ZmodemRecord* z) {
  ShorterLocalFile(z);
  z->Common->FileDate = NowAsUnix() + 24 * 3600;
}

TEST_F(ZmodemTable, ReceiverAsksForTheCrcOfAShorterFile) {
  host_files::WriteHostFile(line_.dir() + "/part.bin", "abcd");
  const Case cases[] = {
      {"a shorter file of the name: its CRC asked", ZmRx::OpenFile,
       [](ZmodemRecord* z) {
         const std::string info = std::string("part.bin") + '\0' + "10" + '\0';
         std::memcpy(z->DataBuffer, info.data(), info.size());
         z->DataLength = static_cast<uint16_t>(info.size());
       },
       "", Event::kNone, ZmRx::WaitCrc, "hZCRC @4", 1},
      {"the CRC agrees: continued", ZmRx::WaitCrc, ShorterLocalFile, HexHeader(Zf::Crc, 0x12345678),
       Event::kNone, ZmRx::SendPos, "", 0},
      {"damaged answer: asked again", ZmRx::WaitCrc, ShorterLocalFile,
       HexHeader(Zf::Crc, 0x12345678, true), Event::kNone, ZmRx::WaitCrc, "hZCRC @4", 1},
      {"the third damaged answer: the rules decide", ZmRx::WaitCrc,
       [](ZmodemRecord* z) {
         NewerOffer(z);
         Errors(z, 2);
       },
       HexHeader(Zf::Crc, 0x12345678, true), Event::kNone, ZmRx::SendPos, "", 0},
      {"no answer: the rules decide", ZmRx::WaitCrc, NewerOffer, "", Event::kLate, ZmRx::SendPos,
       "", 0},
      {"another CRC, an older offer: skipped", ZmRx::WaitCrc, ShorterLocalFile,
       HexHeader(Zf::Crc, 1), Event::kNone, ZmRx::SendInit, "", 0, ZmStatus::FileRejected},
  };
  for (const Case& c : cases) Run(c, true);
}

// ---- sender ----

bool UpFile(TransferRecord* p, std::string& name) {
  (void)p;
  name = "C:\\UP.TXT";
  return true;
}
bool NoFile(TransferRecord*, std::string& name) {
  name.clear();
  return false;
}
// up.txt (the 100 bytes the table writes) open for sending, its ZFILE sent.
void Sending(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  c.PathName = "C:\\UP.TXT";
  c.FileProcs.PrepareRead(z);
  z->FileStarted = true;
  ZmBuildFileInfo(z);
  z->SubpacketEnd = ZmChar::CrcW;
  ZmBuildSubpacket(z, z->DataBuffer, z->DataLength);
}
void SendingAt(ZmodemRecord* z, uint32_t position) {
  Sending(z);
  z->Common->FilePos = position;
}
// A subpacket whose end is lost on the line leaves a sender waiting for our ZACK; lrzsz's sz
// gives up on it well within a minute. The receiver asks for the position again once the
// subpacket has been silent for the repeat wait, counted from its last byte.
TEST_F(ZmodemTable, ASilentSubpacketAsksThePositionAfterTheRepeatWait) {
  ZmodemRecord* z = nullptr;
  ZmodemInit(z, line_.port());
  ASSERT_NE(z, nullptr);
  line_.Reset();
  ZmodemReceivePrepare(z);
  InFile(z);
  z->State = ZmRx::WaitData;
  TimerStart(z->ReplyTimer, ZmRepeatWait);
  line_.Arrive(BinaryHeader(Zf::Data, 40, true) + "abc");
  for (int i = 0; i < 8 && z->State != ZmRx::Data; ++i) ZmodemReceiveStep(z);
  ZmodemReceiveStep(z);
  ASSERT_EQ(z->State, ZmRx::Data);
  line_.TakeSent();
  line_.Advance(ZmRepeatWait - 2);
  line_.Arrive("d");  // one more byte: the wait starts again from it
  ZmodemReceiveStep(z);
  line_.Advance(ZmRepeatWait - 2);
  ZmodemReceiveStep(z);
  EXPECT_EQ(z->State, ZmRx::Data) << "still within the wait after the last byte";
  line_.Advance(4);
  ZmodemReceiveStep(z);
  ZmodemReceiveStep(z);
  EXPECT_EQ(z->State, ZmRx::WaitData);
  EXPECT_EQ(DescribeSent(line_.TakeSent()), "hZRPOS @40");
  ZmodemDone(z);
}

// After a frame's end the receiver looks at the line once a step: a ZCRCQ whose ZDLE comes
// just after that look is read as a subpacket in the next step (not taken by the header
// hunt), and answered with our position.
TEST_F(ZmodemTable, ASubpacketThatComesJustAfterALookAtTheEndOfAFrameIsAnswered) {
  ZmodemRecord* z = nullptr;
  ZmodemInit(z, line_.port());
  ASSERT_NE(z, nullptr);
  line_.Reset();
  ZmodemReceivePrepare(z);
  z->Common->FileProcs.WriteBlock = machine_table::RecordWrite;
  InFile(z);
  z->State = ZmRx::WaitAfterEnd;
  TimerStart(z->ReplyTimer, ZmRepeatWait);
  line_.ArriveAfterEmptyLook(Sub("", 'j'));
  ZmodemReceiveStep(z);
  EXPECT_EQ(z->State, ZmRx::WaitAfterEnd);
  EXPECT_EQ(line_.Waiting(), Sub("", 'j').size()) << "the subpacket is left for the next step";
  for (int i = 0; i < 4 && line_.Waiting() > 0; ++i) ZmodemReceiveStep(z);
  EXPECT_EQ(z->State, ZmRx::WaitAfterEnd);
  EXPECT_EQ(DescribeSent(line_.TakeSent()), "hZACK @40");
  ZmodemDone(z);
}

// The carrier while a file comes: a fall after it was up ends the transfer once a second
// has passed with no byte (bytes still arriving restart that second); a line whose carrier
// was never up, and the end of a batch (the far end hangs up after its "OO"), are no loss.
TEST_F(ZmodemTable, ACarrierThatFallsEndsTheReceiveAfterASecondWithoutBytes) {
  struct Row {
    const char* name;
    uint8_t state;
    bool up_first;   // the carrier was seen up before it fell
    bool byte_late;  // a byte comes during the second after the fall
    uint8_t after;   // the state after the second has passed
    uint16_t status;
  };
  const Row rows[] = {
      {"a fall while data is awaited", ZmRx::WaitData, true, false, ZmRx::Drain, CommTimeout},
      {"a fall while a subpacket comes", ZmRx::Data, true, false, ZmRx::Drain, CommTimeout},
      {"a byte after the fall restarts the second", ZmRx::WaitData, true, true, ZmRx::WaitData, CommOk},
      {"never up", ZmRx::WaitData, false, false, ZmRx::WaitData, CommOk},
      {"the batch's end", ZmRx::WaitOO, true, false, ZmRx::WaitOO, CommOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZmodemRecord* z = nullptr;
    ZmodemInit(z, line_.port());
    ASSERT_NE(z, nullptr);
    line_.Reset();
    ZmodemReceivePrepare(z);
    InFile(z);
    z->State = row.state;
    TimerStart(z->ReplyTimer, ZmRepeatWait);
    line_.SetCarrier(row.up_first);
    ZmodemReceiveStep(z);
    line_.SetCarrier(false);
    ZmodemReceiveStep(z);  // the fall is seen
    EXPECT_EQ(z->State, row.state);
    line_.Advance(10);
    if (row.byte_late) line_.Arrive("*");
    ZmodemReceiveStep(z);
    line_.Advance(12);
    ZmodemReceiveStep(z);
    EXPECT_EQ(z->State, row.after);
    EXPECT_EQ(CommStatus, row.status);
    ZmodemDone(z);
  }
}

// A subpacket of data built and waiting for room.
void SubpacketBuilt(ZmodemRecord* z, uint8_t end) {
  Sending(z);
  z->SubpacketEnd = end;
  z->DataLength = 3;
  std::memcpy(z->DataBuffer, "abc", 3);
  ZmBuildSubpacket(z, z->DataBuffer, 3);
  z->LastBlock = end == ZmChar::CrcE;
}

TEST_F(ZmodemTable, SenderStates) {
  host_files::WriteHostFile(line_.dir() + "/up.txt", std::string(100, 'u'));
  // up.txt, NUL, 100, a space and the date in 12 octal digits, NUL.
  const std::string fileinfo = "bZFILE sub(k,24)";
  const Case cases[] = {
      {"start: rz and ZRQINIT", ZmTx::Start, nullptr, "", Event::kNone, ZmTx::WaitInit, "rz hZRQINIT", 1},
      {"waiting for ZRINIT", ZmTx::WaitInit, nullptr, "", Event::kNone, ZmTx::WaitInit, "", 1},
      {"ZRINIT", ZmTx::WaitInit, nullptr, HexHeader(Zf::RInit, 0x23000000), Event::kNone, ZmTx::NextFile, "", 0},
      {"ZCHALLENGE echoed", ZmTx::WaitInit, nullptr, HexHeader(Zf::Challenge, 0x04030201), Event::kNone,
       ZmTx::WaitInit, "hZACK @" + std::to_string(0x04030201), 1},
      {"our own ZRQINIT back", ZmTx::WaitInit, nullptr, HexHeader(Zf::RQInit, 0), Event::kNone, ZmTx::WaitInit,
       "", 1},
      {"another header", ZmTx::WaitInit, nullptr, HexHeader(Zf::Fin, 0), Event::kNone, ZmTx::WaitInit, "hZNAK", 1},
      {"damaged: ZRQINIT again", ZmTx::WaitInit, nullptr, HexHeader(Zf::RInit, 0, true), Event::kNone,
       ZmTx::WaitInit, "hZRQINIT", 1},
      {"the tenth silence asks again", ZmTx::WaitInit, [](ZmodemRecord* z) { Errors(z, 9); }, "", Event::kLate,
       ZmTx::WaitInit, "hZRQINIT", 1},
      {"the eleventh silence ends it", ZmTx::WaitInit, [](ZmodemRecord* z) { Errors(z, 10); }, "", Event::kLate,
       ZmTx::Fail, "", 0, ZmStatus::HandshakeFailed},
      {"stopped", ZmTx::WaitInit, nullptr, "", Event::kStopped, ZmTx::Done, "cancel", 0, Xfer::Cancelled},
      {"the next file", ZmTx::NextFile, [](ZmodemRecord* z) { z->Common->NextFileHook = UpFile; }, "",
       Event::kNone, ZmTx::SendFile, "", 0},
      {"no more files", ZmTx::NextFile, [](ZmodemRecord* z) { z->Common->NextFileHook = NoFile; }, "",
       Event::kNone, ZmTx::SendFin, "", 0},
      {"a file that cannot be read", ZmTx::NextFile,
       [](ZmodemRecord* z) {
         z->Common->NextFileHook = [](TransferRecord*, std::string& name) {
           name = "C:\\NONE.TXT";
           return true;
         };
       },
       "", Event::kNone, ZmTx::Fail, "cancel", 0},
      {"ZFILE and its information", ZmTx::SendFile, [](ZmodemRecord* z) { Sending(z); }, "", Event::kNone,
       ZmTx::WaitPos, fileinfo, 1},
      {"ZRPOS 0", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, HexHeader(Zf::RPos, 0), Event::kNone,
       ZmTx::SendData, "", 0},
      {"ZRPOS in the file", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, HexHeader(Zf::RPos, 60),
       Event::kNone, ZmTx::SendData, "", 0},
      {"ZSKIP", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, HexHeader(Zf::Skip, 0), Event::kNone,
       ZmTx::NextFile, "", 0},
      {"a first ZRINIT after ZFILE is ignored", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); },
       HexHeader(Zf::RInit, 0), Event::kNone, ZmTx::WaitPos, "", 1},
      {"a second ZRINIT: ZFILE again", ZmTx::WaitPos,
       [](ZmodemRecord* z) {
         Sending(z);
         z->InitsAfterFile = 1;
       },
       HexHeader(Zf::RInit, 0), Event::kNone, ZmTx::WaitPos, fileinfo, 1},
      {"ZNAK: ZFILE again", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, HexHeader(Zf::Nak, 0),
       Event::kNone, ZmTx::WaitPos, fileinfo, 1},
      {"ZCRC answered", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, HexHeader(Zf::Crc, 4), Event::kNone,
       ZmTx::WaitPos, "hZCRC @" + std::to_string(Crc32Of("uuuu")), 1},
      {"ZCAN", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, HexHeader(Zf::Can, 0), Event::kNone,
       ZmTx::Fail, "", 0, Xfer::Cancelled},
      {"silence: ZFILE again", ZmTx::WaitPos, [](ZmodemRecord* z) { Sending(z); }, "", Event::kLate,
       ZmTx::WaitPos, fileinfo, 1},
      {"the eleventh silence ends it", ZmTx::WaitPos,
       [](ZmodemRecord* z) {
         Sending(z);
         Errors(z, 10);
       },
       "", Event::kLate, ZmTx::Fail, "", 0, CommTimeout},
      {"ZDATA", ZmTx::SendData, [](ZmodemRecord* z) { SendingAt(z, 60); }, "", Event::kNone, ZmTx::ReadBlock,
       "bZDATA @60", 0},
      {"a subpacket read", ZmTx::ReadBlock, [](ZmodemRecord* z) { SendingAt(z, 0); }, "", Event::kNone,
       ZmTx::SendBlock, "", 1},
      {"ZCRCG sent", ZmTx::SendBlock, [](ZmodemRecord* z) { SubpacketBuilt(z, ZmChar::CrcG); }, "", Event::kNone,
       ZmTx::ReadBlock, "sub(i,3)", 0},
      {"ZCRCW sent: wait for ZACK", ZmTx::SendBlock, [](ZmodemRecord* z) { SubpacketBuilt(z, ZmChar::CrcW); },
       "", Event::kNone, ZmTx::WaitAck, "sub(k,3)", 1},
      {"the last subpacket: ZEOF next", ZmTx::SendBlock, [](ZmodemRecord* z) { SubpacketBuilt(z, ZmChar::CrcE); },
       "", Event::kNone, ZmTx::SendEof, "sub(h,3)", 0},
      {"no room yet", ZmTx::SendBlock,
       [](ZmodemRecord* z) {
         SubpacketBuilt(z, ZmChar::CrcG);
         StepLine::Current().HoldInRing(step_line::kRingSize - 8);
       },
       "", Event::kNone, ZmTx::SendBlock, "", 1},
      {"ZRPOS while sending", ZmTx::SendBlock, [](ZmodemRecord* z) { SubpacketBuilt(z, ZmChar::CrcG); },
       HexHeader(Zf::RPos, 10), Event::kNone, ZmTx::SendData, "", 0},
      {"ZCAN while sending", ZmTx::SendBlock, [](ZmodemRecord* z) { SubpacketBuilt(z, ZmChar::CrcG); },
       HexHeader(Zf::Can, 0), Event::kNone, ZmTx::Fail, "", 0, Xfer::Cancelled},
      {"a damaged header while sending: ZNAK", ZmTx::SendBlock,
       [](ZmodemRecord* z) { SubpacketBuilt(z, ZmChar::CrcG); }, HexHeader(Zf::RPos, 10, true), Event::kNone,
       ZmTx::ReadBlock, "bZNAK sub(i,3)", 0},
      {"ZACK: the next frame", ZmTx::WaitAck, [](ZmodemRecord* z) { SendingAt(z, 30); }, HexHeader(Zf::Ack, 30),
       Event::kNone, ZmTx::SendData, "", 0},
      {"ZRPOS after ZCRCW", ZmTx::WaitAck, [](ZmodemRecord* z) { SendingAt(z, 30); }, HexHeader(Zf::RPos, 10),
       Event::kNone, ZmTx::SendData, "", 0},
      {"no ZACK: the next frame", ZmTx::WaitAck, [](ZmodemRecord* z) { SendingAt(z, 30); }, "", Event::kLate,
       ZmTx::SendData, "", 0},
      {"another header: ZNAK", ZmTx::WaitAck, [](ZmodemRecord* z) { SendingAt(z, 30); }, HexHeader(Zf::Skip, 0),
       Event::kNone, ZmTx::WaitAck, "bZNAK", 1},
      {"ZEOF", ZmTx::SendEof, [](ZmodemRecord* z) { SendingAt(z, 100); }, "", Event::kNone, ZmTx::Drain,
       "bZEOF @100", 1},
      {"bytes still leaving", ZmTx::Drain, [](ZmodemRecord*) { StepLine::Current().HoldInRing(5); }, "",
       Event::kNone, ZmTx::Drain, "", 1},
      {"the ring empty", ZmTx::Drain, nullptr, "", Event::kNone, ZmTx::WaitEofAck, "", 1},
      {"the ring does not empty in time", ZmTx::Drain,
       [](ZmodemRecord*) { StepLine::Current().HoldInRing(5); }, "", Event::kLate, ZmTx::Fail, "", 0,
       CommTimeout},
      {"ZRINIT after ZEOF: the next file", ZmTx::WaitEofAck, [](ZmodemRecord* z) { SendingAt(z, 100); },
       HexHeader(Zf::RInit, 0), Event::kNone, ZmTx::NextFile, "", 0},
      {"ZSKIP after ZEOF", ZmTx::WaitEofAck, [](ZmodemRecord* z) { SendingAt(z, 100); }, HexHeader(Zf::Skip, 0),
       Event::kNone, ZmTx::NextFile, "", 0},
      {"ZACK after ZEOF", ZmTx::WaitEofAck, [](ZmodemRecord* z) { SendingAt(z, 100); }, HexHeader(Zf::Ack, 100),
       Event::kNone, ZmTx::WaitEofAck, "", 1},
      {"ZRPOS after ZEOF", ZmTx::WaitEofAck, [](ZmodemRecord* z) { SendingAt(z, 100); }, HexHeader(Zf::RPos, 50),
       Event::kNone, ZmTx::SendData, "", 0},
      {"no answer: ZEOF again", ZmTx::WaitEofAck, [](ZmodemRecord* z) { SendingAt(z, 100); }, "", Event::kLate,
       ZmTx::SendEof, "", 0},
      {"the 20th silence still sends ZEOF", ZmTx::WaitEofAck,
       [](ZmodemRecord* z) {
         SendingAt(z, 100);
         Errors(z, 19);
       },
       "", Event::kLate, ZmTx::SendEof, "", 0},
      {"the 21st silence ends it", ZmTx::WaitEofAck,
       [](ZmodemRecord* z) {
         SendingAt(z, 100);
         Errors(z, 20);
       },
       "", Event::kLate, ZmTx::Fail, "", 0},
      {"another header after ZEOF: ZNAK", ZmTx::WaitEofAck, [](ZmodemRecord* z) { SendingAt(z, 100); },
       HexHeader(Zf::Data, 0), Event::kNone, ZmTx::WaitEofAck, "bZNAK", 1},
      {"ZFIN", ZmTx::SendFin, nullptr, "", Event::kNone, ZmTx::WaitFin, "hZFIN", 1},
      {"the receiver's ZFIN: OO", ZmTx::WaitFin, nullptr, HexHeader(Zf::Fin, 0), Event::kNone, ZmTx::Done, "OO",
       0},
      {"a ZRINIT: ZFIN again", ZmTx::WaitFin, nullptr, HexHeader(Zf::RInit, 0), Event::kNone, ZmTx::WaitFin,
       "hZFIN", 1},
      {"the third ZRINIT: the end", ZmTx::WaitFin, [](ZmodemRecord* z) { Errors(z, 2); },
       HexHeader(Zf::RInit, 0), Event::kNone, ZmTx::Done, "", 0},
      {"no answer to ZFIN", ZmTx::WaitFin, nullptr, "", Event::kLate, ZmTx::Done, "", 0, CommOk},
      {"failed", ZmTx::Fail, nullptr, "", Event::kNone, ZmTx::Done, "", 0},
      {"done without a file", ZmTx::Done, nullptr, "", Event::kNone, ZmTx::Finished, "", 2,
       Xfer::NoMatchingFile},
      {"done", ZmTx::Done, [](ZmodemRecord* z) { z->FileStarted = true; }, "", Event::kNone, ZmTx::Finished, "",
       2, CommOk},
  };
  for (const Case& c : cases) Run(c, false);
}

}  // namespace
