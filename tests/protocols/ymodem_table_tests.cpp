// The Ymodem batch machines as tables: a machine in a batch state, what the far end
// sent (or the state's wait run out, or the user's stop), one step, and then the state
// it went to, what it sent and the step's answer. The files' data go through the Xmodem
// machines (xmodem_table_tests); the peer tests (ymodem_tests against lrzsz) run the
// batches whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "protocols/xmodem_framing.h"
#include "protocols/ymodem.h"
#include "machine_table.h"
#include "step_line.h"
#include "support/host_files.h"
#include "xmodem_frames.h"

namespace {

using step_line::StepLine;
namespace Tx = YmTxState;
namespace Rx = YmRxState;

using machine_table::Event;
using Case = machine_table::Case<YmodemRecord>;
using Driver = machine_table::Driver<YmodemRecord>;

// Block 0 as a far end sends it: number 0, the data padded to 128 bytes, CRC-16.
std::string Block0(const std::string& data, bool damage = false) {
  std::string padded = data;
  padded.resize(128, '\0');
  return xmodem_frames::Block(0, padded, true, damage);
}

void Make(YmodemRecord*& y, PortRecord* port) { YmodemInit(y, port, true, false); }
void MakeG(YmodemRecord*& y, PortRecord* port) { YmodemInit(y, port, true, true); }
void PrepareReceive(YmodemRecord* y) { YmodemReceivePrepare(y); }
void PrepareSend(YmodemRecord* y) {
  SetFileMask(y, "C:\\UP.TXT");
  YmodemTransmitPrepare(y);
}
std::string Words(const YmodemRecord* y, const std::string& sent) {
  return xmodem_frames::Describe(sent, y->Common->CheckType != XmCheck::Checksum);
}

class YmodemTable : public ::testing::Test {
 protected:
  YmodemTable() { host_files::WriteHostFile(line_.dir() + "/up.txt", std::string(300, 'u')); }

  void Run(const Case& c, bool receiver, bool use_g = false) {
    const Driver receive = {YmodemReceiveMachine(), use_g ? MakeG : Make, PrepareReceive,
                            YmodemReceiveStep, YmodemDone, Words};
    const Driver send = {YmodemTransmitMachine(), Make, PrepareSend, YmodemTransmitStep,
                         YmodemDone, Words};
    machine_table::Run(line_, receiver ? receive : send, c);
  }
  StepLine line_;
};

// ---- sender ----

void Errors(YmodemRecord* y, uint16_t n) { y->Common->BlockErrors = n; }
// The request for block 0 taken: up.txt announced in a block 0 of 128 bytes.
void Announced(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.CheckType = XmCheck::Crc16;
  y->BatchName = "C:\\UP.TXT";
  c.PathName = "C:\\UP.TXT";
  c.FileProcs.PrepareRead(y);
  YmodemBuildBlock0("up.txt", c.FileSize, 0, y->Block0Buffer);
  c.BlockLength = 128;
  y->StartChar = XmChar::Soh;
  y->AnnouncedSize = c.FileSize;
  y->BatchOpen = true;
}

TEST_F(YmodemTable, SenderStates) {
  const Case cases[] = {
      {"the next file: wait for the request", Tx::NextFile, nullptr, "", Event::kNone,
       Tx::WaitRequest, "", 1},
      {"waiting for the request", Tx::WaitRequest, nullptr, "", Event::kNone, Tx::WaitRequest, "",
       1},
      {"C: CRC-16", Tx::WaitRequest, nullptr, "C", Event::kNone, Tx::Build, "", 0},
      {"NAK: the checksum", Tx::WaitRequest, nullptr, "\x15", Event::kNone, Tx::Build, "", 0},
      {"G: streaming", Tx::WaitRequest, nullptr, "G", Event::kNone, Tx::Build, "", 0},
      {"CAN: the receiver cancelled", Tx::WaitRequest, nullptr, "\x18", Event::kNone, Tx::EndBatch,
       "", 0, Xfer::HandshakeCancelled},
      {"the eleventh silence ends the batch", Tx::WaitRequest,
       [](YmodemRecord* y) { y->Common->HandshakeTries = 10; }, "", Event::kLate, Tx::EndBatch, "",
       0, CommTimeout},
      {"block 0 built", Tx::Build, [](YmodemRecord* y) { y->Common->CheckType = XmCheck::Crc16; },
       "", Event::kNone, Tx::SendBlock0, "", 0},
      {"no more files", Tx::Build,
       [](YmodemRecord* y) {
         y->Common->NextFileHook = [](TransferRecord*, std::string& name) {
           name.clear();
           return false;
         };
       },
       "", Event::kNone, Tx::EndBatch, "", 0},
      {"block 0 goes", Tx::SendBlock0, Announced, "", Event::kNone, Tx::WaitLeave, "block 0/128",
       1},
      {"block 0 left", Tx::WaitLeave, Announced, "", Event::kNone, Tx::WaitAck, "", 1},
      {"ACK of block 0", Tx::WaitAck, Announced, "\x06", Event::kNone, Tx::StartData, "", 0},
      {"NAK: block 0 again", Tx::WaitAck, Announced, "\x15", Event::kNone, Tx::SendBlock0, "", 0},
      {"the fifth error: block 0 again", Tx::WaitAck,
       [](YmodemRecord* y) {
         Announced(y);
         Errors(y, 4);
       },
       "\x15", Event::kNone, Tx::SendBlock0, "", 0},
      {"the sixth error ends the batch", Tx::WaitAck,
       [](YmodemRecord* y) {
         Announced(y);
         Errors(y, 5);
       },
       "\x15", Event::kNone, Tx::EndBatch, "", 0},
      {"no answer: block 0 again", Tx::WaitAck, Announced, "", Event::kLate, Tx::SendBlock0, "", 0},
      {"two CANs", Tx::WaitAck,
       [](YmodemRecord* y) {
         Announced(y);
         y->CanCount = 1;
       },
       "\x18", Event::kNone, Tx::EndBatch, "", 0, Xfer::Cancelled},
      {"streaming: any byte starts the data", Tx::WaitAck,
       [](YmodemRecord* y) {
         Announced(y);
         y->Streaming = true;
       },
       "G", Event::kNone, Tx::StartData, "", 0},
      {"stopped", Tx::WaitAck, Announced, "", Event::kStopped, Tx::Done, "CAN CAN CAN", 2,
       Xfer::Cancelled},
      {"the data start", Tx::StartData, Announced, "", Event::kNone, Tx::SendData, "", 0},
      {"the file machine's first step", Tx::SendData,
       [](YmodemRecord* y) {
         Announced(y);
         y->State = XmTxState::Start;
       },
       "", Event::kNone, Tx::SendData, "", 1},
      {"the end block", Tx::EndBatch, Announced, "", Event::kNone, Tx::WaitEndLeave, "block 0/128",
       1},
      {"no end block for a batch not begun", Tx::EndBatch, nullptr, "", Event::kNone,
       Tx::WaitEndLeave, "", 1},
      {"no end block after a cancel", Tx::EndBatch,
       [](YmodemRecord* y) {
         Announced(y);
         CommStatus = Xfer::Cancelled;
       },
       "", Event::kNone, Tx::Done, "", 2, Xfer::Cancelled},
      {"the end block left", Tx::WaitEndLeave, nullptr, "", Event::kNone, Tx::WaitEndReply, "", 1},
      {"the answer to the end block", Tx::WaitEndReply, nullptr, "\x06", Event::kNone, Tx::Done, "",
       2},
      {"a request again: the end block again", Tx::WaitEndReply,
       [](YmodemRecord* y) {
         Announced(y);
         y->EndBlocksSent = 1;
       },
       "C", Event::kNone, Tx::WaitEndLeave, "block 0/128", 1},
      {"the third request: the end", Tx::WaitEndReply,
       [](YmodemRecord* y) {
         Announced(y);
         y->EndBlocksSent = 3;
       },
       "C", Event::kNone, Tx::Done, "", 2},
      {"no answer to the end block", Tx::WaitEndReply, nullptr, "", Event::kLate, Tx::Done, "", 2},
      {"no stop once the batch ends", Tx::WaitEndLeave, nullptr, "", Event::kStopped,
       Tx::WaitEndReply, "", 1},
  };
  for (const Case& c : cases) Run(c, false);
}

// ---- receiver ----

void Requested(YmodemRecord* y) {
  y->ReplyChar = 'C';
  y->FirstBlockPending = true;
  y->Common->CheckType = XmCheck::Crc16;
  y->TrailerLength = 4;
}
void Collecting(YmodemRecord* y) {
  Requested(y);
  y->Common->BlockLength = 128;
  y->ReceivedCount = 0;
}
void Collected(YmodemRecord* y, const std::string& block) {
  Collecting(y);
  std::memcpy(y->Block0Buffer, block.data() + 1, block.size() - 1);
  y->ReceivedCount = static_cast<uint16_t>(block.size() - 1);
}

TEST_F(YmodemTable, ReceiverStates) {
  const std::string block0 = Block0(std::string("up.txt") + '\0' + "300");
  const Case cases[] = {
      {"expect block 0", Rx::Expect, nullptr, "", Event::kNone, Rx::Ask, "", 1},
      {"the pause before the request", Rx::Ask, nullptr, "", Event::kNone, Rx::Ask, "", 1},
      {"the request", Rx::Ask, nullptr, "", Event::kLate, Rx::WaitAnswer, "C", 1},
      {"the answer comes", Rx::WaitAnswer, Requested, "\x01", Event::kNone, Rx::WaitStart, "", 1},
      {"silence: the request again", Rx::WaitAnswer, Requested, "", Event::kLate, Rx::WaitAnswer,
       "C", 1},
      {"the fifth silence: the checksum", Rx::WaitAnswer,
       [](YmodemRecord* y) {
         Requested(y);
         Errors(y, 3);
       },
       "", Event::kLate, Rx::WaitAnswer, "NAK", 1},
      {"the fifth silence still asks", Rx::WaitAnswer,
       [](YmodemRecord* y) {
         Requested(y);
         Errors(y, 4);
       },
       "", Event::kLate, Rx::WaitAnswer, "NAK", 1},
      {"the sixth silence ends it", Rx::WaitAnswer,
       [](YmodemRecord* y) {
         Requested(y);
         Errors(y, 5);
       },
       "", Event::kLate, Rx::Finish, "", 0, CommTimeout},
      {"a quiet sender after its file: the first request again", Rx::WaitAnswer,
       [](YmodemRecord* y) {
         Requested(y);
         y->QuietSinceFile = true;
       },
       "", Event::kLate, Rx::WaitAnswer, "C", 1},
      {"a quiet sender after its file: the second silence ends well", Rx::WaitAnswer,
       [](YmodemRecord* y) {
         Requested(y);
         y->QuietSinceFile = true;
         Errors(y, 1);
       },
       "", Event::kLate, Rx::Finish, "", 0, CommOk},
      {"a quiet sender hangs up after its file", Rx::WaitAnswer,
       [](YmodemRecord* y) {
         Requested(y);
         y->QuietSinceFile = true;
         y->CarrierSeen = true;
         StepLine::Current().SetCarrier(false);
       },
       "", Event::kNone, Rx::Finish, "", 0, CommOk},
      {"stopped", Rx::WaitAnswer, Requested, "", Event::kStopped, Rx::Done, "CAN CAN CAN", 2,
       Xfer::Cancelled},
      {"SOH", Rx::WaitStart, Requested, "\x01", Event::kNone, Rx::Collect, "", 1},
      {"the last file's EOT again: ACK", Rx::WaitStart, Requested, "\x04", Event::kNone,
       Rx::WaitStart, "ACK", 1},
      {"the third CAN", Rx::WaitStart,
       [](YmodemRecord* y) {
         Requested(y);
         y->CanCount = 2;
       },
       "\x18", Event::kNone, Rx::Finish, "CAN CAN CAN", 0, Xfer::Cancelled},
      {"no block start: the request at once", Rx::WaitStart, Requested, "", Event::kLate, Rx::Ask,
       "", 1},
      {"no block start the fifth time: asked again", Rx::WaitStart,
       [](YmodemRecord* y) {
         Requested(y);
         Errors(y, 4);
       },
       "", Event::kLate, Rx::Ask, "", 1},
      {"no block start the sixth time", Rx::WaitStart,
       [](YmodemRecord* y) {
         Requested(y);
         Errors(y, 5);
       },
       "", Event::kLate, Rx::Finish, "", 0, CommTimeout},
      {"block 0 whole", Rx::Collect, Collecting, block0.substr(1), Event::kNone, Rx::Check, "", 0},
      {"block 0 in part", Rx::Collect, Collecting, block0.substr(1, 30), Event::kNone, Rx::Collect,
       "", 1},
      {"block 0 cut off the fifth time: from the start", Rx::Collect,
       [](YmodemRecord* y) {
         Collecting(y);
         Errors(y, 4);
       },
       block0.substr(1, 30), Event::kLate, Rx::Expect, "", 0},
      {"block 0 cut off the sixth time: the end", Rx::Collect,
       [](YmodemRecord* y) {
         Collecting(y);
         Errors(y, 5);
       },
       block0.substr(1, 30), Event::kLate, Rx::Finish, "", 0, CommTimeout},
      {"block 0 cut off: from the start", Rx::Collect, Collecting, block0.substr(1, 30),
       Event::kLate, Rx::Expect, "", 0},
      {"a good block 0: the file", Rx::Check,
       [](YmodemRecord* y) { Collected(y, Block0(std::string("up.txt") + '\0' + "300")); }, "",
       Event::kNone, Rx::StartFile, "ACK", 0},
      {"the end of the batch", Rx::Check, [](YmodemRecord* y) { Collected(y, Block0("")); }, "",
       Event::kNone, Rx::Finish, "ACK", 0, CommOk},
      {"a damaged block 0: NAK", Rx::Check,
       [](YmodemRecord* y) { Collected(y, Block0(std::string("up.txt") + '\0', true)); }, "",
       Event::kNone, Rx::WaitAnswer, "NAK", 1},
      {"the file's data start", Rx::StartFile, nullptr, "", Event::kNone, Rx::ReceiveData, "", 0},
      {"the file machine's first step", Rx::ReceiveData,
       [](YmodemRecord* y) {
         y->Common->PathName = "C:\\DOWN.TXT";
         XmodemReceivePrepare(y);
       },
       "", Event::kNone, Rx::ReceiveData, "C", 1},
      {"finish", Rx::Finish, nullptr, "", Event::kNone, Rx::Done, "", 2},
  };
  for (const Case& c : cases) Run(c, true);
}

TEST_F(YmodemTable, StreamingReceiverAsksWithG) {
  const Case cases[] = {
      {"the request", Rx::Ask, nullptr, "", Event::kLate, Rx::WaitAnswer, "G", 1},
      {"a damaged block 0 ends the batch", Rx::Check,
       [](YmodemRecord* y) { Collected(y, Block0(std::string("up.txt") + '\0', true)); }, "",
       Event::kNone, Rx::Finish, "CAN CAN CAN", 0, Xfer::BadCheck},
  };
  for (const Case& c : cases) Run(c, true, true);
}

}  // namespace
