// The ASCII sender and receiver as tables: a machine in a state, what waits on the line
// (or in the transmit ring, or the state's wait run out, or the user's stop), one step,
// and then the state it went to, what it sent and the step's answer. ascii_tests runs
// the same machines whole over a loopback line.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "protocols/ascii.h"
#include "machine_table.h"
#include "step_line.h"
#include "support/host_files.h"

namespace {

using step_line::StepLine;
namespace Tx = AsciiTxState;
namespace Rx = AsciiRxState;

using machine_table::Event;
using Case = machine_table::Case<AsciiRecord>;
using Driver = machine_table::Driver<AsciiRecord>;

void Make(AsciiRecord*& a, PortRecord* port) { AsciiInit(a, port); }
void PrepareReceive(AsciiRecord* a) {
  SetReceiveFileName(a, "C:\\RECV.TXT");
  AsciiReceivePrepare(a);
}
void PrepareSend(AsciiRecord* a) {
  SetFileMask(a, "C:\\UP.TXT");
  AsciiTransmitPrepare(a);
}
// The bytes pass unchanged: what was sent is compared as it is.
std::string AsSent(const AsciiRecord*, const std::string& sent) { return sent; }

class AsciiTable : public ::testing::Test {
 protected:
  AsciiTable() {
    text_ = "line one\r\nline two\r\n";
    while (text_.size() < 130) text_ += static_cast<char>('a' + text_.size() % 26);
    host_files::WriteHostFile(line_.dir() + "/up.txt", text_);
  }

  void Run(const Case& c, bool receiver) {
    const Driver receive = {AsciiReceiveMachine(), Make, PrepareReceive, AsciiReceiveStep, AsciiDone,
                            AsSent};
    const Driver send = {AsciiTransmitMachine(), Make, PrepareSend, AsciiTransmitStep, AsciiDone,
                         AsSent};
    machine_table::Run(line_, receiver ? receive : send, c);
  }
  std::string text_;
  StepLine line_;
};

// up.txt open and its first 60 bytes read.
void Open(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  CheckedAlloc(a->TextBuffer, AsciiBufferBytes);
  c.PathName = "C:\\UP.TXT";
  c.FileProcs.PrepareRead(a);
  c.FilePos = 0;
}
void Read(AsciiRecord* a) {
  Open(a);
  a->SendCount = a->Common->BlockLength;
  a->LastBlock = a->Common->FileProcs.ReadBlock(a, a->TextBuffer, a->SendCount);
  a->SendPos = 1;
}
// The last 10 bytes read.
void LastRead(AsciiRecord* a) {
  Open(a);
  a->Common->FilePos = 120;
  a->SendCount = a->Common->BlockLength;
  a->LastBlock = a->Common->FileProcs.ReadBlock(a, a->TextBuffer, a->SendCount);
  a->SendPos = 1;
}
void RingFull(AsciiRecord*) { StepLine::Current().HoldInRing(step_line::kRingSize - 10); }

TEST_F(AsciiTable, SenderStates) {
  const std::string first = text_.substr(0, 60);
  const Case cases[] = {
      {"the file opened", Tx::Open, nullptr, "", Event::kNone, Tx::Read, "", 0},
      {"no such file", Tx::Open, [](AsciiRecord* a) { a->Common->PathName = "C:\\NONE.TXT"; }, "",
       Event::kNone, Tx::Finish, "", 0, 2},
      {"60 bytes read", Tx::Read, Open, "", Event::kNone, Tx::WaitRoom, "", 1},
      {"room: send", Tx::WaitRoom, Read, "", Event::kNone, Tx::Send, "", 0},
      {"no room yet", Tx::WaitRoom,
       [](AsciiRecord* a) {
         Read(a);
         RingFull(a);
       },
       "", Event::kNone, Tx::WaitRoom, "", 1},
      {"no room in time", Tx::WaitRoom,
       [](AsciiRecord* a) {
         Read(a);
         RingFull(a);
       },
       "", Event::kLate, Tx::Finish, "", 0, CommRingFull},
      {"the block goes, unchanged", Tx::Send, Read, "", Event::kNone, Tx::Read, first, 0},
      {"the last block goes: drain", Tx::Send, LastRead, "", Event::kNone, Tx::Drain,
       text_.substr(120), 1},
      {"an empty file ends it", Tx::Send,
       [](AsciiRecord* a) {
         Open(a);
         a->SendCount = 0;
       },
       "", Event::kNone, Tx::Finish, "", 0},
      {"the last bytes leaving", Tx::Drain,
       [](AsciiRecord*) { StepLine::Current().HoldInRing(40); }, "", Event::kNone, Tx::Drain, "",
       1},
      {"the last bytes left", Tx::Drain, nullptr, "", Event::kNone, Tx::Finish, "", 0,
       Xfer::EndAcknowledged},
      {"the last bytes stuck", Tx::Drain, [](AsciiRecord*) { StepLine::Current().HoldInRing(40); },
       "", Event::kLate, Tx::Finish, "", 0, CommTimeout},
      {"stopped: nothing more goes", Tx::Send, Read, "", Event::kStopped, Tx::Done, "", 2,
       CommAborted},
      {"finished well", Tx::Finish, [](AsciiRecord*) { CommStatus = Xfer::EndAcknowledged; }, "",
       Event::kNone, Tx::Done, "", 2, CommOk},
      {"done", Tx::Done, nullptr, "", Event::kNone, Tx::Done, "", 2},
  };
  for (const Case& c : cases) Run(c, false);
}

void Collecting(AsciiRecord* a) {
  CheckedAlloc(a->TextBuffer, AsciiBufferBytes);
  a->ReceivedCount = 0;
  a->FirstBytePending = true;
}

TEST_F(AsciiTable, ReceiverStates) {
  const std::string sixty(60, 'r');
  const Case cases[] = {
      {"the file created", Rx::Open, nullptr, "", Event::kNone, Rx::Collect, "", 1},
      {"no name", Rx::Open, [](AsciiRecord* a) { a->Common->PathName.clear(); }, "", Event::kNone,
       Rx::Finish, "", 0, Xfer::NoFileName},
      {"stopped before the file: a good end", Rx::Open, nullptr, "", Event::kStopped, Rx::Done, "",
       2, CommOk},
      {"bytes in part", Rx::Collect, Collecting, "abc", Event::kNone, Rx::Collect, "", 1},
      {"a whole block", Rx::Collect, Collecting, sixty + "more", Event::kNone, Rx::Write, "", 0},
      {"a quiet line: what came is written", Rx::Collect,
       [](AsciiRecord* a) {
         Collecting(a);
         a->ReceivedCount = 3;
         std::memcpy(a->TextBuffer, "abc", 3);
       },
       "", Event::kLate, Rx::Write, "", 0},
      {"stopped while collecting: what came is written", Rx::Collect,
       [](AsciiRecord* a) {
         Collecting(a);
         a->ReceivedCount = 3;
         std::memcpy(a->TextBuffer, "abc", 3);
       },
       "", Event::kStopped, Rx::Finish, "", 0, Xfer::EndAcknowledged, "abc"},
      {"a block written", Rx::Write,
       [](AsciiRecord* a) {
         Collecting(a);
         a->ReceivedCount = 5;
         std::memcpy(a->TextBuffer, "ab\r\nc", 5);
       },
       "", Event::kNone, Rx::Collect, "", 1, CommOk, "ab\r\nc"},
      {"0x1A ends it, kept", Rx::Write,
       [](AsciiRecord* a) {
         Collecting(a);
         a->ReceivedCount = 10;
         std::memcpy(a->TextBuffer,
                     "abc\x1a"
                     "def\x1agh",
                     10);
       },
       "", Event::kNone, Rx::Finish, "", 0, Xfer::EndAcknowledged,
       "abc\x1a"
       "def\x1a"},
      {"finish", Rx::Finish, [](AsciiRecord*) { CommStatus = Xfer::EndAcknowledged; }, "",
       Event::kNone, Rx::Done, "", 2, CommOk},
  };
  for (const Case& c : cases) Run(c, true);
}

}  // namespace
