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
#include "step_line.h"
#include "support/host_files.h"

namespace {

using step_line::kRunningWait;
using step_line::StepLine;
namespace Tx = AsciiTxState;
namespace Rx = AsciiRxState;

enum class Event {
  kNone,     // only what is on the line
  kLate,     // the state's wait runs out
  kStopped,  // the user stops the transfer
};

using Setup = void (*)(AsciiRecord* a);

struct Case {
  const char* name;
  uint8_t from;
  Setup setup;       // the record as the state finds it (nullptr: as prepared)
  std::string line;  // what waits on the line
  Event event;
  uint8_t to;
  std::string sent;  // the bytes that went out
  uint8_t answer;
  int status = -1;         // CommStatus after the step, where it matters
  std::string file = "-";  // recv.txt afterwards ("-": not looked at)
};

std::string written;
bool RecordWrite(TransferRecord*, const uint8_t* source, uint16_t count) {
  written.append(reinterpret_cast<const char*>(source), count);
  return false;
}

class AsciiTable : public ::testing::Test {
 protected:
  AsciiTable() {
    text_ = "line one\r\nline two\r\n";
    while (text_.size() < 130) text_ += static_cast<char>('a' + text_.size() % 26);
    host_files::WriteHostFile(line_.dir() + "/up.txt", text_);
  }

  void Run(const Case& c, bool receiver) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> files = line_.Files();
    line_.Reset();
    written.clear();
    AsciiRecord* a = nullptr;
    AsciiInit(a, line_.port());
    ASSERT_NE(a, nullptr);
    const StateMachine<AsciiRecord>& m = receiver ? AsciiReceiveMachine() : AsciiTransmitMachine();
    ProtocolRecord& r = *a->Common;
    if (receiver) {
      SetReceiveFileName(a, "C:\\RECV.TXT");
      AsciiReceivePrepare(a);
    } else {
      SetFileMask(a, "C:\\UP.TXT");
      AsciiTransmitPrepare(a);
    }
    r.FileProcs.WriteBlock = RecordWrite;
    a->State = c.from;
    const int32_t wait = TimeoutOf(m, a, c.from) != 0 ? TimeoutOf(m, a, c.from) : kRunningWait;
    TimerStart(a->WaitTimer, wait);
    if (c.setup != nullptr) c.setup(a);
    line_.TakeSent();
    line_.Arrive(c.line);
    if (c.event == Event::kLate) line_.Advance(wait + 1);
    if (c.event == Event::kStopped) line_.AskStop(true);
    const uint8_t answer = receiver ? AsciiReceiveStep(a) : AsciiTransmitStep(a);
    EXPECT_EQ(a->State, c.to);
    EXPECT_EQ(line_.TakeSent(), c.sent);
    EXPECT_EQ(answer, c.answer);
    if (c.status >= 0) {
      EXPECT_EQ(CommStatus, c.status);
    }
    if (c.file != "-") {
      EXPECT_EQ(written, c.file);
    }
    if (r.FileOpen && receiver) r.FileProcs.FinishWrite(a);
    if (r.FileOpen) r.FileProcs.FinishRead(a);
    AsciiDone(a);
    line_.RemoveFilesBut(files);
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
