// The Ymodem batch machines, as state tables. Each wraps the Xmodem machine of one file:
// the batch machine announces or takes block 0, then runs the Xmodem steps for the
// file's data, and after the last file sends or recognises the end-of-batch block.
#include "protocols/ymodem.h"

#include <cstring>
#include <iterator>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/xmodem_framing.h"

namespace {

using Row = StateRow<YmodemRecord>;
using Machine = StateMachine<YmodemRecord>;
using YmExchange = Exchange<YmodemRecord>;
namespace SF = StateFlag;
constexpr uint8_t kErr = StateFlag::RetryIsError;
namespace Tx = YmTxState;
namespace Rx = YmRxState;

// The names of a block 0 that is sent are at most this long; one of received names is
// cut here once the directory part has gone.
constexpr size_t NameMax = PathNameMax;

YmodemRecord* Ym(TransferRecord* p) { return static_cast<YmodemRecord*>(p); }

std::string Lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// The bytes [from, to) up to the first byte in stops.
size_t FieldEnd(const uint8_t* data, size_t from, size_t to, const char* stops) {
  // strchr also matches the NUL that ends stops, so a zero byte in the data ends any field, and an
  // empty stops means "up to the NUL". With no stop found the result is to.
  size_t at = from;
  while (at < to && std::strchr(stops, static_cast<char>(data[at])) == nullptr) ++at;
  return at;
}

// A decimal number of at most 32 bits, digits only; anything else gives 0.
uint32_t DecimalField(const std::string& s) {
  // Ten digits keep the 64-bit sum far from overflow; the range test at the end then turns
  // 4294967296 into 0 instead of letting it wrap.
  if (s.empty() || s.size() > 10) return 0;
  uint64_t value = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(ch - '0');
  }
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

// One step of a batch machine. While a file goes (file_state), the batch step answers what
// the file's Xmodem step did; in a state that watches the line the carrier is noted when
// it is up.
uint8_t BatchStep(YmodemRecord* y, const Machine& m, uint8_t file_state) {
  StepPrologue(y, m);
  if (InStateWith(m, y, SF::WatchesCarrier) && CarrierUp(y->Common->Port)) y->CarrierSeen = true;
  y->FileStepAnswer = StepAnswer::RunAgain;
  RunState(y, m);
  return y->BatchState == file_state ? y->FileStepAnswer : AnswerOf(m, y);
}

}  // namespace

uint16_t YmodemBuildBlock0(const std::string& name, uint32_t size, uint32_t dos_date,
                           uint8_t* data) {
  std::memset(data, 0, 1024);
  std::string sent = Lower(name);
  for (char& ch : sent) {
    if (ch == '\\') ch = '/';
  }
  sent = Cut(sent, NameMax);
  const std::string digits = std::to_string(size);
  const uint32_t seconds = dos_date != 0 ? DosTimeToUnix(dos_date) : 0;
  std::string fields = digits;
  if (seconds != 0) fields += " " + OctalString(seconds);
  std::memcpy(data, sent.data(), sent.size());
  std::memcpy(data + sent.size() + 1, fields.data(), fields.size());
  const size_t used = sent.size() + digits.size() + (seconds != 0 ? 15 : 0);
  return used > 128 ? 1024 : 128;
}

Block0Info YmodemParseBlock0(const uint8_t* data, uint16_t length) {
  Block0Info info;
  if (length == 0 || data[0] == 0) {
    info.end_of_batch = true;
    return info;
  }
  const size_t name_end = FieldEnd(data, 0, length, "");
  info.name.assign(reinterpret_cast<const char*>(data), name_end);
  if (name_end >= length) return info;
  const size_t size_from = name_end + 1;
  const size_t size_end = FieldEnd(data, size_from, length, " ");
  info.size = DecimalField(
      std::string(reinterpret_cast<const char*>(data + size_from), size_end - size_from));
  if (size_end >= length || data[size_end] != ' ') return info;
  const size_t date_from = size_end + 1;
  const size_t date_end = FieldEnd(data, date_from, length, " ");
  if (date_end == date_from) return info;
  info.date = ParseOctal(
      std::string(reinterpret_cast<const char*>(data + date_from), date_end - date_from));
  info.bad_date = info.date == 0;
  return info;
}

std::string YmodemReceivedName(const std::string& directory, const std::string& sent) {
  // The directory part goes from the whole name before it is cut: a cut first could
  // leave a piece of a directory name as the file name.
  const size_t last = sent.find_last_of("/\\:");
  // C:\DIR\A.TXT becomes A.TXT; a name that ends in a separator becomes empty.
  const std::string name = last == std::string::npos ? sent : sent.substr(last + 1);
  return ReceivePath(directory, Cut(name, NameMax));
}

void YmodemInit(YmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g) {
  YmodemInitOptions(p, port, use_1k, use_g, 0);
}

void YmodemInitOptions(YmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g,
                       uint16_t options) {
  CommStatus = CommOk;
  p = nullptr;
  ProtocolRecord* common = nullptr;
  ProtocolInit(common, port, options);
  if (CommStatus != CommOk) return;
  YmodemRecord* y = new (std::nothrow) YmodemRecord;
  if (y == nullptr) {
    ProtocolDone(common);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  if (!CheckedAlloc(y->Block0Buffer, Block0BufferSize)) {
    ProtocolDone(common);
    delete y;
    PortReportError(port, CommOutOfMemory);
    return;
  }
  y->Common = common;
  y->Use1K = use_1k;
  common->ProtocolType = ProtocolType::Ymodem;
  XmodemSetBlockSize(y, use_1k);
  y->AckWait = 91;
  y->MaxTries = 5;
  y->FirstBlock = 1;
  y->StreamExtraWait = 182;
  y->Streaming = use_g;
  common->CheckType = XmCheck::Crc16;
  common->BlockOverhead = 5;
  common->EotNakCount = 0;
  common->ExistingFileRule = 1;
  common->ProtocolType = use_g ? ProtocolType::YmodemG : ProtocolType::Ymodem;
  p = y;
}

void YmodemDone(YmodemRecord*& p) {
  if (p == nullptr) return;
  // CheckedFree is given the size, so this must stay the same constant that YmodemInitOptions
  // passes to CheckedAlloc.
  CheckedFree(p->Block0Buffer, Block0BufferSize);
  CheckedFree(p->BlockBuffer, XmMaxBlockBytes);
  ProtocolDone(p->Common);
  delete p;
  p = nullptr;
}

// --- Sender -------------------------------------------------------------------------

namespace {

// The end block's wait to leave the ring.
int32_t EndBlockWait(const YmodemRecord* y) { return y->StreamExtraWait; }

void NextFileState(YmodemRecord* y);
void WaitRequestState(YmodemRecord* y);
void BuildState(YmodemRecord* y);
void SendBlock0State(YmodemRecord* y);
void WaitLeaveState(YmodemRecord* y);
void WaitAckState(YmodemRecord* y);
void StartDataState(YmodemRecord* y);
void SendDataState(YmodemRecord* y);
void EndBatchState(YmodemRecord* y);
void WaitEndLeaveState(YmodemRecord* y);
void WaitEndReplyState(YmodemRecord* y);

constexpr uint8_t kTxActive = SF::Cancellable | SF::ShowsStatus;
constexpr uint8_t kTxWaiting = kTxActive | SF::Waits;

// What each batch state of the sender is. While a file's data go (SendData) the Xmodem
// machine stops and shows the status itself; the end of the batch is not stopped again.
// clang-format off
constexpr Row kTxRows[] = {
    // state           handler            what it is         retries   wait
    {Tx::NextFile,     NextFileState,     kTxActive,         nullptr,  nullptr},
    {Tx::WaitRequest,  WaitRequestState,  kTxWaiting,        nullptr,  HandshakeWait},
    {Tx::Build,        BuildState,        kTxActive,         nullptr,  nullptr},
    {Tx::SendBlock0,   SendBlock0State,   kTxActive,         nullptr,  nullptr},
    {Tx::WaitLeave,    WaitLeaveState,    kTxWaiting,        nullptr,  TransmitTimeout},
    {Tx::WaitAck,      WaitAckState,      kTxWaiting | kErr, XmMaxTries, XmAckWait},
    {Tx::StartData,    StartDataState,    kTxActive,         nullptr,  nullptr},
    {Tx::SendData,     SendDataState,     0,                 nullptr,  nullptr},
    {Tx::EndBatch,     EndBatchState,     SF::ShowsStatus,   nullptr,  nullptr},
    {Tx::WaitEndLeave, WaitEndLeaveState, SF::Waits,         nullptr,  EndBlockWait},
    {Tx::WaitEndReply, WaitEndReplyState, SF::Waits,         nullptr,  XmAckWait},
    {Tx::Done,         nullptr,           SF::Ends,          nullptr,  nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kTxRows), "one sender row per state, in state order");

bool TxStop(YmodemRecord* y) {
  if (!XmCheckAbort(y)) return false;
  y->BatchState = Tx::EndBatch;
  y->Common->LogHook(y, LogReason::TransmitFailed);
  CommStatus = Xfer::Cancelled;
  return true;
}

constexpr Machine kTx = {kTxRows, std::size(kTxRows), &YmodemRecord::BatchState,
                         &YmodemRecord::ReplyTimer, TxStop, StatusCheck, nullptr};

// The receiver's request for a block 0: true with the check (and streaming) it asks.
// A CAN ends the batch (9901); other bytes cost a handshake try.
void WaitRequestState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port)) {
    if (TimerExpired(y->ReplyTimer) && !XmNextHandshake(y)) y->BatchState = Tx::EndBatch;
    return;
  }
  uint8_t b = 0;
  PortGetChar(port, b);
  const bool ok = CommStatus == CommOk;
  if (ok && (b == XmChar::Nak || b == XmChar::CrcRequest || b == XmChar::StreamRequest)) {
    c.CheckType = b == XmChar::Nak ? XmCheck::Checksum : XmCheck::Crc16;
    // A YmodemG sender answered with "C" or NAK sends acknowledged blocks: a receiver
    // that asked for them NAKs a damaged block, and that NAK must be heard.
    y->Streaming = b == XmChar::StreamRequest;
    y->MaxTries = y->Streaming ? 0 : 5;
    CommStatus = CommOk;
    TimerStart(c.ElapsedTimer, 1);
    TimerStart(y->ReplyTimer, c.TransmitTimeout);
    y->BatchState = Tx::Build;
    return;
  }
  if (ok && b == XmChar::Can) {
    PortReportError(port, Xfer::HandshakeCancelled);
    y->BatchState = Tx::EndBatch;
    return;
  }
  CommStatus = CommOk;
  if (!XmNextHandshake(y)) y->BatchState = Tx::EndBatch;
}

void NextFileState(YmodemRecord* y) {
  y->Common->HandshakeTries = 0;
  y->BatchState = XmNextHandshake(y) ? Tx::WaitRequest : Tx::EndBatch;
}

void BuildState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.BlockErrors = 0;
  y->CanCount = 0;
  if (!c.NextFileHook(y, y->BatchName)) {
    y->BatchState = Tx::EndBatch;  // the batch is complete (or the source failed)
    return;
  }
  c.PathName = Cut(StrUpper(y->BatchName), PathNameMax);
  c.FileProcs.PrepareRead(y);
  if (CommStatus != CommOk) {
    const uint16_t error = CommStatus;
    PortReportError(c.Port, error);
    StatusEnd(y);
    c.Port->ProtocolMode = false;
    y->BatchState = Tx::Done;
    return;
  }
  const std::string name =
      (c.Options & YmodemOption::SendDirectory) != 0 ? y->BatchName : FileNamePart(y->BatchName);
  y->AnnouncedSize = c.FileSize;
  const uint16_t length = YmodemBuildBlock0(name, c.FileSize, c.FileDate, y->Block0Buffer);
  c.BlockLength = length;
  y->Use1K = length == 1024;
  y->StartChar = length == 1024 ? XmChar::Stx : XmChar::Soh;
  // The status shows block 0 as a small transfer of its own.
  c.FileSize = length;
  c.BytesRemaining = length;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  c.PathName.clear();
  y->BatchState = Tx::SendBlock0;
}

void SendBlock0State(YmodemRecord* y) {
  y->Common->BlockNumber = 0;
  if (!XmSendBlock(y, y->Block0Buffer)) {
    y->BatchState = Tx::EndBatch;
    return;
  }
  y->BatchOpen = true;
  EnterWait(y, kTx, Tx::WaitLeave);
}

void WaitLeaveState(YmodemRecord* y) {
  if (PortOutUsed(y->Common->Port) <= 1 || TimerExpired(y->ReplyTimer))
    EnterWait(y, kTx, Tx::WaitAck);
}

// The answer to block 0: ACK, two CANs in a row, or anything else (a retry). In
// streaming mode the byte is the receiver's request for the data: the Xmodem machine
// reads it.
Reply TakeBlock0Ack(YmodemRecord* y) {
  PortRecord* port = y->Common->Port;
  if (y->Streaming) {
    y->BatchState = Tx::StartData;
    return Reply::Taken;
  }
  uint8_t b = 0;
  PortGetChar(port, b);
  const bool ok = CommStatus == CommOk;
  CommStatus = CommOk;
  if (ok && b == XmChar::Ack) {
    y->BatchState = Tx::StartData;
    return Reply::Taken;
  }
  if (ok && b == XmChar::Can) {
    if (++y->CanCount >= 2) {
      PortReportError(port, Xfer::Cancelled);
      y->BatchState = Tx::EndBatch;
    }
    return Reply::Taken;
  }
  y->CanCount = 0;
  if (ok) PortReportError(port, CommClass + Xfer::UnexpectedChar);
  CommStatus = CommOk;
  return Reply::Wrong;
}

void SendBlock0Again(YmodemRecord* y) { y->BatchState = Tx::SendBlock0; }
void EndTheBatch(YmodemRecord* y) { y->BatchState = Tx::EndBatch; }

constexpr YmExchange kBlock0Exchange = {TakeBlock0Ack, SendBlock0Again, EndTheBatch};

void WaitAckState(YmodemRecord* y) {
  AwaitAnswer(y, kTx, AwaitByte(y->Common->Port, y->ReplyTimer), kBlock0Exchange);
}

void StartDataState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  // One level deeper: the Xmodem machine's ResetStatus keeps the sizes and its
  // StatusEnd is not the batch's ending call.
  ++c.StatusDepth;
  c.PathName = Cut(StrUpper(y->BatchName), PathNameMax);
  c.FileSize = y->AnnouncedSize;
  c.BytesRemaining = y->AnnouncedSize;
  y->Use1K = true;
  c.BlockLength = 1024;
  y->StartChar = XmChar::Stx;
  y->FirstBlock = 1;
  c.CheckType = XmCheck::Checksum;
  c.StatusDue = true;
  y->State = XmTxState::Start;
  y->BatchState = Tx::SendData;
}

// One step of the file's Xmodem machine; its answer is the batch step's.
void SendDataState(YmodemRecord* y) {
  const uint8_t answer = XmodemTransmitStep(y);
  y->Common->Port->ProtocolMode = true;
  y->FileStepAnswer = answer;
  if (answer != StepAnswer::Finished) return;
  if (CommStatus == CommOk) {
    y->BatchState = Tx::NextFile;
  } else {
    y->BatchOpen = false;
    y->BatchState = Tx::EndBatch;
  }
}

// A receiver that asks for a block 0 again after our end block has lost it: it flushed
// its input just after its request (rb does after each reply of its own), while the
// block was already arriving. It gets the end block again, three times in all.
constexpr uint8_t EndBlockLimit = 3;

bool SendEndBlock(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  std::memset(y->Block0Buffer, 0, 128);
  c.BlockNumber = 0;
  y->Use1K = false;
  c.BlockLength = 128;
  y->StartChar = XmChar::Soh;
  // After a block 0 that was never acknowledged this sends the cancel and 9920.
  const bool sent = XmSendBlock(y, y->Block0Buffer);
  if (sent) ++y->EndBlocksSent;
  return sent;
}

void EndBatchState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishRead(y);
  CommStatus = outcome;
  if (outcome == CommAborted || outcome == Xfer::Cancelled) {
    StatusEnd(y);
    c.Port->ProtocolMode = false;
    y->BatchState = Tx::Done;
    CommStatus = outcome;
    return;
  }
  if (y->BatchOpen && SendEndBlock(y))
    CommStatus = outcome;  // a failure before it stays the outcome
  EnterWait(y, kTx, Tx::WaitEndLeave);
}

void WaitEndLeaveState(YmodemRecord* y) {
  if (PortOutUsed(y->Common->Port) <= 1 || TimerExpired(y->ReplyTimer))
    EnterWait(y, kTx, Tx::WaitEndReply);
}

// The receiver's answer to the end block: a request for a block 0 sends it again (see
// SendEndBlock); anything else, or nothing, ends the batch.
void WaitEndReplyState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port) && !TimerExpired(y->ReplyTimer)) return;
  const uint16_t outcome = CommStatus;
  if (PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    const bool asked = CommStatus == CommOk && (b == XmChar::CrcRequest || b == XmChar::Nak ||
                                                b == XmChar::StreamRequest);
    if (asked && y->EndBlocksSent > 0 && y->EndBlocksSent < EndBlockLimit) {
      PortFlushInput(port);  // its requests repeated meanwhile answer nothing new
      const bool sent = SendEndBlock(y);
      CommStatus = outcome;
      if (sent) {
        EnterWait(y, kTx, Tx::WaitEndLeave);
        return;
      }
    }
  }
  CommStatus = outcome;
  StatusEnd(y);
  port->ProtocolMode = false;
  y->BatchState = Tx::Done;
  CommStatus = outcome;
}

}  // namespace

void YmodemTransmitPrepare(TransferRecord* p) {
  YmodemRecord* y = Ym(p);
  ProtocolRecord& c = *p->Common;
  c.FirstSearch = true;
  c.FileListPos = 0;
  y->BatchOpen = false;
  y->EndBlocksSent = 0;
  c.Port->ProtocolMode = true;
  ResetStatus(p);
  CommStatus = Xfer::Starting;
  StatusBegin(p);
  CommStatus = CommOk;
  y->BatchState = Tx::NextFile;
}

uint8_t YmodemTransmitStep(TransferRecord* p) { return BatchStep(Ym(p), kTx, Tx::SendData); }

void YmodemTransmit(YmodemRecord* p) {
  RunUnescapedTransfer(p, YmodemTransmitPrepare, YmodemTransmitStep);
}

const StateMachine<YmodemRecord>& YmodemTransmitMachine() { return kTx; }

// --- Receiver -----------------------------------------------------------------------

namespace {

// After a file that ended well a sender with another one answers the request for its
// block 0 at once; the requests go every 3 s, and two unanswered ones in a silent line
// end the batch (about 6.5 s after the file's end).
constexpr int32_t QuietRequestWait = 55;
constexpr uint16_t QuietRequestLimit = 2;
// The short pause before the request for a block 0 (and after a repeated EOT).
constexpr int32_t AskPause = 9;

int32_t RequestWait(const YmodemRecord* y) {
  return y->QuietSinceFile ? QuietRequestWait : y->Common->HandshakeWait;
}
int32_t AskPauseWait(const YmodemRecord*) { return AskPause; }

void ExpectState(YmodemRecord* y);
void AskState(YmodemRecord* y);
void WaitAnswerState(YmodemRecord* y);
void WaitStartState(YmodemRecord* y);
void CollectState(YmodemRecord* y);
void CheckState(YmodemRecord* y);
void StartFileState(YmodemRecord* y);
void ReceiveDataState(YmodemRecord* y);
void FinishState(YmodemRecord* y);

constexpr uint8_t kRxActive = SF::Cancellable | SF::ShowsStatus | SF::WatchesCarrier;
constexpr uint8_t kRxWaiting = kRxActive | SF::Waits;

// What each batch state of the receiver is. A block start and block 0 itself must come
// before the wait of the request ends (no wait of their own); while a file's data come
// (ReceiveData) the Xmodem machine stops and shows the status itself.
// clang-format off
constexpr Row kRxRows[] = {
    // state          handler           what it is          retries   wait
    {Rx::Expect,      ExpectState,      kRxActive,          nullptr,  nullptr},
    {Rx::Ask,         AskState,         kRxWaiting,         nullptr,  AskPauseWait},
    {Rx::WaitAnswer,  WaitAnswerState,  kRxWaiting | kErr,  XmMaxTries, RequestWait},
    {Rx::WaitStart,   WaitStartState,   kRxWaiting | kErr,  XmMaxTries, nullptr},
    {Rx::Collect,     CollectState,     kRxWaiting | kErr,  XmMaxTries, nullptr},
    {Rx::Check,       CheckState,       kRxActive,          nullptr,  nullptr},
    {18,              nullptr,          0,                  nullptr,  nullptr},  // not used
    {Rx::StartFile,   StartFileState,   kRxActive,          nullptr,  nullptr},
    {Rx::ReceiveData, ReceiveDataState, SF::WatchesCarrier, nullptr,  nullptr},
    {Rx::Finish,      FinishState,      0,                  nullptr,  nullptr},
    {Rx::Done,        nullptr,          SF::Ends,           nullptr,  nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kRxRows), "one receiver row per state, in state order");

bool RxStop(YmodemRecord* y) {
  if (!XmCheckAbort(y)) return false;
  y->BatchState = Rx::Finish;
  return true;
}

// Inside a batch only: the status of a batch ended by a stop has had its ending call.
void RxStatus(TransferRecord* p) {
  if (p->Common->StatusDepth > 0) StatusCheck(p);
}

constexpr Machine kRx = {kRxRows, std::size(kRxRows), &YmodemRecord::BatchState,
                         &YmodemRecord::ReplyTimer, RxStop, RxStatus, nullptr};

void TimedOut(YmodemRecord* y) {
  PortReportError(y->Common->Port, CommTimeout);
  y->BatchState = Rx::Finish;
}

void ExpectState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.FileSize = 0;
  c.BytesRemaining = 0;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  c.BlockNumber = 0;
  c.PathName.clear();
  std::memset(y->Block0Buffer, 0, Block0BufferSize);
  c.CheckType = XmCheck::Crc16;
  y->TrailerLength = 4;
  y->Use1K = false;
  EnterWait(y, kRx, Rx::Ask);
}

void AskState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  if (!TimerExpired(y->ReplyTimer)) return;
  y->ReplyChar = y->Streaming                       ? XmChar::StreamRequest
                 : c.CheckType == XmCheck::Crc16 ? XmChar::CrcRequest
                                                  : XmChar::Nak;
  PortPutChar(c.Port, y->ReplyChar);
  y->EotCount = 0;
  y->CanCount = 0;
  EnterWait(y, kRx, Rx::WaitAnswer);
  y->FirstBlockPending = true;
}

// A sender that has said nothing at all since its last file ended well, and leaves two
// of our requests unanswered, has ended the batch (its end block is lost when it leaves
// the line at once: a pty discards what was not read yet). Every file it announced is in.
bool QuietEnd(YmodemRecord* y) {
  if (!y->QuietSinceFile || y->Common->BlockErrors < QuietRequestLimit) return false;
  CommStatus = CommOk;
  y->BatchState = Rx::Finish;
  return true;
}

Reply AnswerCame(YmodemRecord* y) {
  y->QuietSinceFile = false;
  y->BatchState = Rx::WaitStart;
  return Reply::Taken;
}

void RequestAgain(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  if (QuietEnd(y)) return;
  if (c.BlockErrors > 3 && !y->Streaming) {
    c.CheckType = XmCheck::Checksum;
    y->ReplyChar = XmChar::Nak;
    y->TrailerLength = 3;
  }
  PortPutChar(c.Port, y->ReplyChar);
  RestartWait(y, kRx);
}

void RequestsUnanswered(YmodemRecord* y) {
  if (!QuietEnd(y)) TimedOut(y);
}

constexpr YmExchange kRequestExchange = {AnswerCame, RequestAgain, RequestsUnanswered};

void WaitAnswerState(YmodemRecord* y) {
  PortRecord* port = y->Common->Port;
  const Arrival found = AwaitByte(port, y->ReplyTimer);
  // The same sender hanging up after its last file has ended the batch too.
  if (found != Arrival::Answer && y->QuietSinceFile && y->CarrierSeen && !CarrierUp(port)) {
    CommStatus = CommOk;
    y->BatchState = Rx::Finish;
    return;
  }
  AwaitAnswer(y, kRx, found, kRequestExchange);
}

// The bytes where block 0 should start: its start character, the last file's EOT again
// (the sender missed our ACK), CANs; anything else is dropped.
Reply TakeBlock0Start(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  c.BlockErrors = 0;
  while (PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    if (CommStatus != CommOk) {
      CommStatus = CommOk;
      continue;
    }
    if (b == XmChar::Soh || b == XmChar::Stx) {
      c.BlockLength = b == XmChar::Soh ? 128 : 1024;
      if (y->FirstBlockPending) TimerStart(c.ElapsedTimer, 1);
      y->ReceivedCount = 0;
      if (y->Streaming) y->MaxTries = 0;
      y->BatchState = Rx::Collect;
      return Reply::Taken;
    }
    if (b == XmChar::Eot) {
      // Answered, and the wait for block 0 goes on; the request follows shortly.
      y->CanCount = 0;
      ++y->EotCount;
      PortPutChar(port, XmChar::Ack);
      TimerStart(y->ReplyTimer, AskPause);
      return Reply::Taken;
    }
    if (b == XmChar::Can) {
      y->EotCount = 0;
      if (++y->CanCount >= 3) {
        XmSendCancel(y);
        PortReportError(port, Xfer::Cancelled);
        y->BatchState = Rx::Finish;
      }
      return Reply::Taken;
    }
    PortReportError(port, CommClass + Xfer::UnexpectedChar);
    CommStatus = CommOk;
    y->EotCount = 0;
    y->CanCount = 0;
  }
  return Reply::Taken;
}

// No block start in time: the request goes out at once (the timer has run out).
void AskAtOnce(YmodemRecord* y) {
  PortFlushInput(y->Common->Port);
  y->BatchState = Rx::Ask;
}

constexpr YmExchange kBlockStartExchange = {TakeBlock0Start, AskAtOnce, TimedOut};

void WaitStartState(YmodemRecord* y) {
  AwaitAnswer(y, kRx, AwaitByte(y->Common->Port, y->ReplyTimer), kBlockStartExchange);
}

Reply NoAnswer(YmodemRecord*) { return Reply::Taken; }
void ExpectAgain(YmodemRecord* y) {
  y->BatchState = Rx::Expect;
}  // again from the start, with CRC-16

constexpr YmExchange kBlock0Collect = {NoAnswer, ExpectAgain, TimedOut};

void CollectState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  const uint16_t want = static_cast<uint16_t>(c.BlockLength + y->TrailerLength);
  while (y->ReceivedCount < want && PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    y->Block0Buffer[y->ReceivedCount++] = b;
  }
  CommStatus = CommOk;
  if (y->ReceivedCount >= want) {
    y->BatchState = Rx::Check;
    return;
  }
  AwaitAnswer(y, kRx, TimerExpired(y->ReplyTimer) ? Arrival::Late : Arrival::Nothing,
              kBlock0Collect);
}

// A good block 0: the batch's end, or the next file's name, size and date.
void TakeBlock0(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  // The data begins after the number and its complement, and BlockLength keeps the parser out of
  // the check bytes.
  const Block0Info info = YmodemParseBlock0(y->Block0Buffer + 2, c.BlockLength);
  y->BadRuns = 0;
  if (info.end_of_batch) {
    CommStatus = CommOk;
    y->BatchState = Rx::Finish;
    return;
  }
  c.PathName = YmodemReceivedName(y->ReceiveDirectory, info.name);
  if (c.PathName.empty()) {
    XmSendCancel(y);
    PortReportError(c.Port, Xfer::NoFileName);
    y->BatchState = Rx::Finish;
    return;
  }
  c.FileSize = info.size;
  c.BytesRemaining = info.size;
  y->AnnouncedDate = info.date;
  // A bad date does not stop the file: the hook is called while the code is still in CommStatus,
  // which is then cleared. AnnouncedDate is 0 in this case, so FinishFile sets no date.
  if (info.bad_date) {
    PortReportError(c.Port, CommClass + Xfer::BadDate);
    c.ShowStatusHook(y, false, false);
  }
  CommStatus = CommOk;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  c.CheckType = XmCheck::Crc16;
  y->Use1K = true;
  c.BlockLength = 1024;
  y->FirstBlock = 1;
  // FinishFile cuts the file to this size; 0 means that no usable size was announced.
  y->AnnouncedSize = info.size;
  y->BatchState = Rx::StartFile;
}

// Block 0 not taken: the end of the batch for one out of sequence, in streaming mode or
// after too many; else a new wait for it.
void Block0NotTaken(YmodemRecord* y, XmBlockResult result) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (result == XmBlockResult::OutOfSequence) {
    XmSendCancel(y);
    PortReportError(port, Xfer::BlockNumberError);
    y->BatchState = Rx::Finish;
    return;
  }
  if (result == XmBlockResult::Repeat) {
    XmSendReply(y, XmChar::Ack);
  } else {
    CountError(c);
    if (y->Streaming) {
      // No repeats in streaming mode: the batch ends.
      XmSendCancel(y);
      PortReportError(port, Xfer::BadCheck);
      y->BatchState = Rx::Finish;
      return;
    }
    PortFlushInput(port);
    PortReportError(port, CommClass + Xfer::BadCheck);
    PortPutChar(port, XmChar::Nak);
  }
  CommStatus = CommOk;
  if (y->Streaming) {
    XmSendCancel(y);
    y->BatchState = Rx::Finish;
    return;
  }
  if (++y->BadRuns > XmReceiveErrorLimit) {
    XmSendCancel(y);
    PortReportError(port, Xfer::TooManyErrors);
    y->BatchState = Rx::Finish;
    return;
  }
  EnterWait(y, kRx, Rx::WaitAnswer);
}

void CheckState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  const XmBlockResult result = XmCheckBlock(y->Block0Buffer, c.BlockLength, c.CheckType, 0);
  if (result != XmBlockResult::New) {
    Block0NotTaken(y, result);
    return;
  }
  XmSendReply(y, XmChar::Ack);
  TakeBlock0(y);
}

// The file is in: cut back to the announced size (the last block's padding goes) and
// dated as announced. Errors here leave the file as received.
void FinishFile(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  pc::dos::Handle handle = 0;
  if (pc::dos::Open(c.PathName, pc::dos::kOpenReadWrite, handle) == 0) {
    uint32_t length = 0;
    if (y->AnnouncedSize != 0 && pc::dos::FileSize(handle, length) == 0 &&
        length >= y->AnnouncedSize && length < y->AnnouncedSize + 1024) {
      uint32_t position = 0;
      uint16_t done = 0;
      if (pc::dos::Seek(handle, static_cast<int32_t>(y->AnnouncedSize), pc::dos::kSeekStart,
                        position) == 0) {
        pc::dos::Write(handle, nullptr, 0, done);
      }
    }
    if (y->AnnouncedDate != 0) {
      const uint32_t dos_time = UnixToDosTime(y->AnnouncedDate);
      if (dos_time != 0) pc::dos::SetFileTime(handle, dos_time);
    }
    pc::dos::Close(handle);
  }
  CommStatus = CommOk;
}

void StartFileState(YmodemRecord* y) {
  XmodemReceivePrepare(y);
  y->BatchState = Rx::ReceiveData;
}

// One step of the file's Xmodem machine; its answer is the batch step's.
void ReceiveDataState(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  const uint8_t answer = XmodemReceiveStep(y);
  c.Port->ProtocolMode = true;
  y->FileStepAnswer = answer;
  if (answer != StepAnswer::Finished) return;
  if (CommStatus != CommOk) {
    y->BatchState = Rx::Finish;
    return;
  }
  FinishFile(y);
  y->QuietSinceFile = true;
  c.BlockErrors = 0;
  y->MaxTries = 5;  // the next block start sets 0 again in streaming mode
  y->BatchState = Rx::Expect;
  c.StatusDue = true;
}

void FinishState(YmodemRecord* y) {
  const uint16_t outcome = CommStatus;
  StatusEnd(y);
  y->Common->Port->ProtocolMode = false;
  CommStatus = outcome;
  y->BatchState = Rx::Done;
}

}  // namespace

void YmodemReceivePrepare(TransferRecord* p) {
  YmodemRecord* y = Ym(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  y->QuietSinceFile = false;
  y->CarrierSeen = false;
  c.EndOfFile = false;
  ResetStatus(p);
  CommStatus = Xfer::Starting;
  StatusBegin(p);
  CommStatus = CommOk;
  c.StatusDue = true;
  y->BadRuns = 0;
  y->BatchState = Rx::Expect;
}

uint8_t YmodemReceiveStep(TransferRecord* p) { return BatchStep(Ym(p), kRx, Rx::ReceiveData); }

void YmodemReceive(YmodemRecord* p) {
  RunUnescapedTransfer(p, YmodemReceivePrepare, YmodemReceiveStep);
}

const StateMachine<YmodemRecord>& YmodemReceiveMachine() { return kRx; }
