// The Xmodem sender and receiver as tables: a machine in a state, what the far end sent
// (or the state's wait run out, or the user's stop, or a full transmit ring), one step,
// and then the state it went to, what it sent and the step's answer. The peer tests
// (xmodem_tests against lrzsz, the fault relay) run the same machines whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "protocols/crc.h"
#include "protocols/xmodem.h"
#include "protocols/xmodem_framing.h"
#include "machine_table.h"
#include "step_line.h"
#include "support/host_files.h"
#include "xmodem_frames.h"

namespace {

using step_line::StepLine;

using machine_table::Event;
using machine_table::written;
using xmodem_frames::Block;
using Case = machine_table::Case<XmodemRecord>;
using Driver = machine_table::Driver<XmodemRecord>;

bool Refuse(TransferRecord*) { return false; }

void Make(XmodemRecord*& x, PortRecord* port) { XmodemInit(x, port, false, false); }
void Make1K(XmodemRecord*& x, PortRecord* port) { XmodemInit(x, port, true, false); }
void PrepareReceive(XmodemRecord* x) {
  SetReceiveFileName(x, "C:\\RECV.BIN");
  XmodemReceivePrepare(x);
}
void PrepareSend(XmodemRecord* x) {
  SetFileMask(x, "C:\\UP.TXT");
  XmodemTransmitPrepare(x);
}
std::string Words(const XmodemRecord* x, const std::string& sent) {
  return xmodem_frames::Describe(sent, x->Common->CheckType == XmCheck::Crc16);
}

class XmodemTable : public ::testing::Test {
 protected:
  XmodemTable() { host_files::WriteHostFile(line_.dir() + "/up.txt", std::string(200, 'u')); }

  void Run(const Case& c, bool receiver, bool use_1k = false) {
    const Driver receive = {XmodemReceiveMachine(), Make, PrepareReceive, XmodemReceiveStep,
                            XmodemDone, Words};
    const Driver send = {XmodemTransmitMachine(), use_1k ? Make1K : Make, PrepareSend,
                         XmodemTransmitStep, XmodemDone, Words};
    machine_table::Run(line_, receiver ? receive : send, c);
  }
  StepLine line_;
};

// ---- sender ----

// up.txt open, its first block read, the receiver's "C" taken.
void Open(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  CheckedAlloc(x->BlockBuffer, 1024);
  c.PathName = "C:\\UP.TXT";
  c.FileProcs.PrepareRead(x);
  c.CheckType = XmCheck::Crc16;
  c.BlockNumber = 1;
}
void BlockRead(XmodemRecord* x) {
  Open(x);
  x->ReadCount = x->Common->BlockLength;
  x->LastBlock = x->Common->FileProcs.ReadBlock(x, x->BlockBuffer, x->ReadCount);
}
void LastBlockSent(XmodemRecord* x) {
  BlockRead(x);
  x->LastBlock = true;
}
void Errors(XmodemRecord* x, uint16_t n) { x->Common->BlockErrors = n; }
void Tries(XmodemRecord* x, uint16_t n) { x->Common->HandshakeTries = n; }
void Streaming(XmodemRecord* x) {
  BlockRead(x);
  x->Streaming = true;
  x->MaxTries = 0;
}
void CarrierWasUp(XmodemRecord* x) {
  Open(x);
  x->CarrierSeen = true;
  x->EotOnlySilence = true;
}

TEST_F(XmodemTable, SenderStates) {
  namespace S = XmTxState;
  const Case cases[] = {
      {"start: the file opened", S::Start, nullptr, "", Event::kNone, S::Handshake, "", 1},
      {"start: no such file", S::Start,
       [](XmodemRecord* x) { x->Common->PathName = "C:\\NONE.TXT"; }, "", Event::kNone, S::Finish,
       "", 0, 2},
      {"waiting for the request", S::Handshake, Open, "", Event::kNone, S::Handshake, "", 1},
      {"C: CRC-16", S::Handshake, Open, "C", Event::kNone, S::ReadNext, "", 0},
      {"NAK: the checksum", S::Handshake, Open, "\x15", Event::kNone, S::ReadNext, "", 0},
      {"G: streaming", S::Handshake, Open, "G", Event::kNone, S::ReadNext, "", 0},
      {"CAN: the receiver cancelled", S::Handshake, Open, "\x18", Event::kNone, S::Finish, "", 0,
       Xfer::HandshakeCancelled},
      {"another byte costs a try", S::Handshake, Open, "x", Event::kNone, S::Handshake, "", 1,
       Xfer::UnexpectedChar},
      {"the tenth silence waits again", S::Handshake,
       [](XmodemRecord* x) {
         Open(x);
         Tries(x, 9);
       },
       "", Event::kLate, S::Handshake, "", 1},
      {"the eleventh silence ends it", S::Handshake,
       [](XmodemRecord* x) {
         Open(x);
         Tries(x, 10);
       },
       "", Event::kLate, S::Finish, "", 0, CommTimeout},
      {"stopped", S::Handshake, Open, "", Event::kStopped, S::Finish, "CAN CAN CAN", 0,
       Xfer::Cancelled},
      {"a block read", S::ReadNext, Open, "", Event::kNone, S::WaitRoom, "", 1},
      {"room for it", S::WaitRoom, BlockRead, "", Event::kNone, S::SendBlock, "", 0},
      {"no room yet", S::WaitRoom,
       [](XmodemRecord* x) {
         BlockRead(x);
         StepLine::Current().HoldInRing(step_line::kRingSize - 100);
       },
       "", Event::kNone, S::WaitRoom, "", 1},
      {"no room in time", S::WaitRoom,
       [](XmodemRecord* x) {
         BlockRead(x);
         StepLine::Current().HoldInRing(step_line::kRingSize - 100);
       },
       "", Event::kLate, S::Finish, "", 0, CommRingFull},
      {"the block goes", S::SendBlock, BlockRead, "\x06", Event::kNone, S::WaitLeave, "block 1/128",
       1},
      {"the file ended at the block before", S::SendBlock,
       [](XmodemRecord* x) {
         Open(x);
         x->ReadCount = 0;
       },
       "", Event::kNone, S::FirstEot, "", 0},
      {"the sixth error: cancelled", S::SendBlock,
       [](XmodemRecord* x) {
         BlockRead(x);
         Errors(x, 6);
       },
       "", Event::kNone, S::Finish, "CAN CAN CAN", 0, Xfer::TooManyErrors},
      {"the fifth error: sent again", S::SendBlock,
       [](XmodemRecord* x) {
         BlockRead(x);
         Errors(x, 5);
       },
       "", Event::kNone, S::WaitLeave, "block 1/128", 1},
      {"the block leaving", S::WaitLeave, [](XmodemRecord*) { StepLine::Current().HoldInRing(50); },
       "", Event::kNone, S::WaitLeave, "", 1},
      {"the block left", S::WaitLeave, BlockRead, "", Event::kNone, S::WaitAck, "", 1},
      {"ACK: the next block", S::WaitAck, BlockRead, "\x06", Event::kNone, S::ReadNext, "", 0},
      {"ACK of the last block", S::WaitAck, LastBlockSent, "\x06", Event::kNone, S::WaitLastLeave,
       "", 1},
      {"NAK: again when there is room", S::WaitAck, BlockRead, "\x15", Event::kNone, S::WaitRoom,
       "", 1},
      {"one CAN", S::WaitAck, BlockRead, "\x18", Event::kNone, S::WaitAck, "", 1},
      {"two CANs in a row", S::WaitAck,
       [](XmodemRecord* x) {
         BlockRead(x);
         x->CanCount = 1;
       },
       "\x18", Event::kNone, S::Finish, "", 0, Xfer::Cancelled},
      {"no answer: the block again", S::WaitAck, BlockRead, "", Event::kLate, S::SendBlock, "", 0},
      {"streaming: no answer needed", S::WaitAck, Streaming, "", Event::kNone, S::ReadNext, "", 0},
      {"streaming: CAN", S::WaitAck, Streaming, "\x18", Event::kNone, S::Finish, "", 0,
       Xfer::Cancelled},
      {"the last block left", S::WaitLastLeave, nullptr, "", Event::kNone, S::FirstEot, "", 0},
      {"EOT", S::FirstEot, Open, "", Event::kNone, S::WaitEotReply, "EOT", 1},
      {"EOT again", S::EotAgain, Open, "", Event::kNone, S::WaitEotReply, "EOT", 1},
      {"the EOT retries over, all silent", S::EotAgain,
       [](XmodemRecord* x) {
         Open(x);
         Errors(x, 6);
         x->EotOnlySilence = true;
       },
       "", Event::kNone, S::Finish, "", 0, Xfer::EndAcknowledged},
      {"the EOT retries over after NAKs", S::EotAgain,
       [](XmodemRecord* x) {
         Open(x);
         Errors(x, 6);
         x->EotOnlySilence = false;
       },
       "", Event::kNone, S::Finish, "", 0, Xfer::TooManyErrors},
      {"ACK of EOT", S::WaitEotReply, Open, "\x06", Event::kNone, S::Finish, "", 0,
       Xfer::EndAcknowledged},
      {"NAK of EOT", S::WaitEotReply, Open, "\x15", Event::kNone, S::EotAgain, "", 0},
      {"CAN after EOT", S::WaitEotReply, Open, "\x18", Event::kNone, S::Finish, "", 0,
       Xfer::Cancelled},
      {"silence after EOT", S::WaitEotReply, Open, "", Event::kLate, S::EotAgain, "", 0},
      {"the receiver hung up after EOT", S::WaitEotReply,
       [](XmodemRecord* x) {
         CarrierWasUp(x);
         StepLine::Current().SetCarrier(false);
       },
       "", Event::kNone, S::Finish, "", 0, Xfer::EndAcknowledged},
      {"finish", S::Finish, [](XmodemRecord*) { CommStatus = Xfer::EndAcknowledged; }, "",
       Event::kNone, S::Done, "", 2, CommOk},
      {"done", S::Done, nullptr, "", Event::kNone, S::Done, "", 2},
      {"no stop asked once finishing", S::Finish, nullptr, "", Event::kStopped, S::Done, "", 2},
  };
  for (const Case& c : cases) Run(c, false);
}

TEST_F(XmodemTable, SenderFallsBackTo128ByteBlocks) {
  namespace S = XmTxState;
  const Case cases[] = {
      {"the sixth error of a 1K block: 128 bytes", S::SendBlock,
       [](XmodemRecord* x) {
         BlockRead(x);
         Errors(x, 6);
       },
       "", Event::kNone, S::WaitLeave, "block 1/128", 1},
      {"a 1K block", S::SendBlock, BlockRead, "", Event::kNone, S::WaitLeave, "block 1/1024", 1},
  };
  for (const Case& c : cases) Run(c, false, true);
}

// ---- receiver ----

void Buffer(XmodemRecord* x) { CheckedAlloc(x->BlockBuffer, XmMaxBlockBytes); }
void Requested(XmodemRecord* x) {
  Buffer(x);
  x->ReplyChar = 'C';
  x->FirstBlockPending = true;
  x->TrailerLength = 4;
  x->Common->BlockNumber = 1;
}
void InFile(XmodemRecord* x) {
  Requested(x);
  x->FirstBlockPending = false;
}
// A whole block in the buffer, as collected.
void Collected(XmodemRecord* x, const std::string& block) {
  InFile(x);
  x->Common->BlockLength = 128;
  std::memcpy(x->BlockBuffer, block.data() + 1, block.size() - 1);
  x->ReceivedCount = static_cast<uint16_t>(block.size() - 1);
}

TEST_F(XmodemTable, ReceiverStates) {
  namespace S = XmRxState;
  const std::string data(128, 'd');
  const std::string block1 = Block(1, data, true);
  const Case cases[] = {
      {"start: C", S::Start, nullptr, "", Event::kNone, S::WaitByte, "C", 1},
      {"start: the checksum asked with NAK", S::Start,
       [](XmodemRecord* x) { x->Common->CheckType = XmCheck::Checksum; }, "", Event::kNone,
       S::WaitByte, "NAK", 1},
      {"start: streaming asked with G", S::Start, [](XmodemRecord* x) { x->Streaming = true; }, "",
       Event::kNone, S::WaitByte, "G", 1},
      {"start without a name", S::Start, [](XmodemRecord* x) { x->Common->PathName.clear(); }, "",
       Event::kNone, S::Done, "", 2, Xfer::NoFileName},
      {"start: the file refused", S::Start,
       [](XmodemRecord* x) { x->Common->AcceptFileHook = Refuse; }, "", Event::kNone, S::Refused,
       "CAN CAN CAN", 0, Xfer::FileRefused},
      {"the sender's first byte", S::WaitByte, Requested, "\x01", Event::kNone, S::WaitBlockStart,
       "", 1},
      {"silence: C again", S::WaitByte, Requested, "", Event::kLate, S::WaitByte, "C", 1},
      {"the fifth silence: the checksum", S::WaitByte,
       [](XmodemRecord* x) {
         Requested(x);
         Errors(x, 3);
       },
       "", Event::kLate, S::WaitByte, "NAK", 1},
      {"the fifth silence after the first block still asks", S::WaitByte,
       [](XmodemRecord* x) {
         InFile(x);
         Errors(x, 4);
       },
       "", Event::kLate, S::WaitByte, "NAK", 1},
      {"the sixth silence ends it", S::WaitByte,
       [](XmodemRecord* x) {
         InFile(x);
         Errors(x, 5);
       },
       "", Event::kLate, S::Finish, "", 0, CommTimeout},
      {"stopped", S::WaitByte, Requested, "", Event::kStopped, S::Finish, "CAN CAN CAN", 0,
       Xfer::Cancelled},
      {"SOH: a block of 128", S::WaitBlockStart, InFile, "\x01", Event::kNone, S::Collect, "", 1},
      {"STX: a block of 1024", S::WaitBlockStart, InFile, "\x02", Event::kNone, S::Collect, "", 1},
      {"the first EOT: NAK", S::WaitBlockStart, InFile, "\x04", Event::kNone, S::WaitBlockStart,
       "NAK", 1},
      {"the second EOT: ACK", S::WaitBlockStart,
       [](XmodemRecord* x) {
         InFile(x);
         x->EotCount = 1;
       },
       "\x04", Event::kNone, S::Finish, "ACK", 0, Xfer::EndAcknowledged},
      {"one CAN", S::WaitBlockStart, InFile, "\x18", Event::kNone, S::WaitBlockStart, "", 1},
      {"two CANs", S::WaitBlockStart,
       [](XmodemRecord* x) {
         InFile(x);
         x->CanCount = 1;
       },
       "\x18", Event::kNone, S::Finish, "CAN CAN CAN", 0, Xfer::Cancelled},
      {"garbage: NAK", S::WaitBlockStart, InFile, "xy", Event::kNone, S::WaitBlockStart, "NAK", 1},
      {"no block: NAK", S::WaitBlockStart, InFile, "", Event::kLate, S::WaitByte, "NAK", 1},
      {"no block after our NAK of EOT: done", S::WaitBlockStart,
       [](XmodemRecord* x) {
         InFile(x);
         x->EotCount = 1;
       },
       "", Event::kLate, S::Finish, "ACK", 0, Xfer::EndAcknowledged},
      {"no block after a CAN", S::WaitBlockStart,
       [](XmodemRecord* x) {
         InFile(x);
         x->CanCount = 1;
       },
       "", Event::kLate, S::Finish, "", 0, Xfer::Cancelled},
      {"the fifth silence still asks", S::WaitBlockStart,
       [](XmodemRecord* x) {
         InFile(x);
         Errors(x, 4);
       },
       "", Event::kLate, S::WaitByte, "NAK", 1},
      {"the sixth silence ends it", S::WaitBlockStart,
       [](XmodemRecord* x) {
         InFile(x);
         Errors(x, 5);
       },
       "", Event::kLate, S::Finish, "", 0, CommTimeout},
      {"the whole block", S::Collect,
       [](XmodemRecord* x) {
         InFile(x);
         x->Common->BlockLength = 128;
         x->ReceivedCount = 0;
       },
       block1.substr(1), Event::kNone, S::Check, "", 0},
      {"part of the block", S::Collect,
       [](XmodemRecord* x) {
         InFile(x);
         x->Common->BlockLength = 128;
         x->ReceivedCount = 0;
       },
       block1.substr(1, 40), Event::kNone, S::Collect, "", 1},
      {"the block cut off: NAK", S::Collect,
       [](XmodemRecord* x) {
         InFile(x);
         x->Common->BlockLength = 128;
         x->ReceivedCount = 0;
       },
       block1.substr(1, 40), Event::kLate, S::WaitBlockStart, "NAK", 1},
      {"a good block: ACK", S::Check,
       [](XmodemRecord* x) { Collected(x, Block(1, std::string(128, 'd'), true)); }, "",
       Event::kNone, S::WaitBlockStart, "ACK", 1, CommOk, std::string(128, 'd')},
      {"the block before again: ACK", S::Check,
       [](XmodemRecord* x) {
         Collected(x, Block(1, std::string(128, 'd'), true));
         x->Common->BlockNumber = 2;
       },
       "", Event::kNone, S::WaitByte, "ACK", 1, Xfer::RepeatedBlock, ""},
      {"a damaged block: NAK", S::Check,
       [](XmodemRecord* x) { Collected(x, Block(1, std::string(128, 'd'), true, true)); }, "",
       Event::kNone, S::WaitByte, "NAK", 1},
      {"out of sequence: cancelled", S::Check,
       [](XmodemRecord* x) { Collected(x, Block(7, std::string(128, 'd'), true)); }, "",
       Event::kNone, S::Finish, "CAN CAN CAN", 0, Xfer::BlockNumberError},
      {"streaming: a damaged block ends it", S::Check,
       [](XmodemRecord* x) {
         Collected(x, Block(1, std::string(128, 'd'), true, true));
         x->Streaming = true;
       },
       "", Event::kNone, S::Finish, "CAN CAN CAN", 0, Xfer::BadCheck},
      {"refused: done", S::Refused, Buffer, "", Event::kNone, S::Done, "", 2},
      {"finish", S::Finish, Buffer, "", Event::kNone, S::Done, "", 2},
      {"no stop asked at the start", S::Start, nullptr, "", Event::kStopped, S::WaitByte, "C", 1},
  };
  for (const Case& c : cases) Run(c, true);
}

}  // namespace
