// The Xmodem sender and receiver as state tables: a step never waits for the line, it
// looks at what is there; the rows say which states wait, which can be stopped, their
// retry limits and time-outs.
#include "protocols/xmodem.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/xmodem_framing.h"

namespace {

using Row = StateRow<XmodemRecord>;
using Machine = StateMachine<XmodemRecord>;
using XmExchange = Exchange<XmodemRecord>;
namespace SF = StateFlag;
constexpr uint8_t kErr = StateFlag::RetryIsError;

// The sender keeps data alone here; XmSendBlock builds the framed block in a buffer of its own.
constexpr uint16_t SendBufferBytes = 1024;
// The receiver collects the two number bytes, the data and the check bytes in one buffer, so it
// must hold up to 1024 + 4 = 1028 bytes.
constexpr uint16_t ReceiveBufferBytes = XmMaxBlockBytes;

// The cast is unchecked: the step and prepare functions may be given only a record that really is
// an XmodemRecord.
XmodemRecord* Xm(TransferRecord* p) { return static_cast<XmodemRecord*>(p); }

// Success is judged by CommStatus, not by a return value of PortGetChar. After a false answer b
// must not be used, and a caller that carries on has to clear CommStatus itself.
bool ReadByte(PortRecord* port, uint8_t& b) {
  PortGetChar(port, b);
  return CommStatus == CommOk;
}

}  // namespace


// In streaming mode the receiver acknowledges nothing.
void XmSendReply(XmodemRecord* x, uint8_t c) {
  // NAKs and handshake characters still go out in streaming mode. The ACK of an EOT is written
  // with PortPutChar directly, so it is not held back either.
  if (x->Streaming && c == XmChar::Ack) return;
  PortPutChar(x->Common->Port, c);
}

bool XmCheckAbort(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  if (!TransferAbortAsked(x)) return false;
  CommStatus = CommAborted;
  XmSendCancel(x);
  PortReportError(c.Port, Xfer::Cancelled);
  StatusEnd(x);
  CommStatus = Xfer::Cancelled;
  return true;
}

bool XmStopped(XmodemRecord* x, uint8_t finish) {
  if (!XmCheckAbort(x)) return false;
  x->State = finish;
  return true;
}

uint8_t XmStep(XmodemRecord* x, const StateMachine<XmodemRecord>& m) {
  // A stop ends the step; the finish comes in the next.
  if (StepPrologue(x, m)) return AnswerOf(m, x);
  if (InStateWith(m, x, StateFlag::WatchesCarrier) && CarrierUp(x->Common->Port)) {
    x->CarrierSeen = true;
  }
  RunState(x, m);
  return AnswerOf(m, x);
}

// Starts the next handshake wait and counts it before testing the limit. With HandshakeRetries at
// 10, calls 1 to 10 answer true and the eleventh reports the timeout. The first wait counts as
// well, and so does each unexpected character.
bool XmNextHandshake(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  TimerStart(x->ReplyTimer, c.HandshakeWait);
  ++c.HandshakeTries;
  if (c.HandshakeTries > c.HandshakeRetries) {
    PortReportError(c.Port, CommTimeout);
    return false;
  }
  return true;
}

bool XmSendBlock(XmodemRecord* x, const uint8_t* data) {
  ProtocolRecord& c = *x->Common;
  if (RetriesExhausted(c, x->MaxTries)) {
    if (c.BlockLength == 1024 && x->Use1K) {
      // For good: the rest of the file goes in 128-byte blocks from this block's
      // position; a short last block is read again from there.
      c.BlockLength = 128;
      x->StartChar = XmChar::Soh;
      c.BlockErrors = 0;
      if (x->ReadCount > 128) x->LastBlock = false;
      x->ReadCount = std::min<uint16_t>(x->ReadCount, 128);
    } else {
      XmSendCancel(x);
      PortReportError(c.Port, Xfer::TooManyErrors);
      return false;
    }
  }
  uint8_t block[XmMaxBlockBytes];
  const size_t length = XmBuildBlock(x->StartChar, static_cast<uint8_t>(c.BlockNumber),
                                     data, c.BlockLength, c.CheckType, block);
  uint16_t written = 0;
  PortPutBlockFast(c.Port, block, static_cast<uint16_t>(length), written);
  if (written != length) {
    if (CommStatus == CommOk) PortReportError(c.Port, CommRingFull);
    return false;
  }
  CommStatus = CommOk;
  return true;
}


// --- Sender -----------------------------------------------------------------------

namespace {

void StartState(XmodemRecord* x);
void HandshakeState(XmodemRecord* x);
void ReadNextState(XmodemRecord* x);
void WaitRoomState(XmodemRecord* x);
void SendBlockState(XmodemRecord* x);
void WaitLeaveState(XmodemRecord* x);
void WaitAckState(XmodemRecord* x);
void WaitLastLeaveState(XmodemRecord* x);
void FirstEotState(XmodemRecord* x);
void EotAgainState(XmodemRecord* x);
void WaitEotReplyState(XmodemRecord* x);
void FinishTransmitState(XmodemRecord* x);

// Twice the receiver's own wait for a block: a receiver that lost bytes of this block
// NAKs it first, and the block is not sent twice (the second ACK would be taken for the
// next block's).
int32_t AckReplyWait(const XmodemRecord* x) { return 2 * x->AckWait; }
// Long enough for a full transmit ring to leave at the expected speed, twice over.
int32_t RingLeaveWait(const XmodemRecord* x) {
  const int32_t cps = std::max<int32_t>(x->Common->Cps, 1);
  return 2 * SecondsToTicks(x->Common->Port->OutSize / cps);
}

constexpr uint8_t kCancellable = SF::Cancellable | SF::ShowsStatus;
constexpr uint8_t kTxActive = kCancellable | SF::WatchesCarrier;
constexpr uint8_t kTxWaiting = kTxActive | SF::Waits;

// What each sender state is. The ACK and EOT waits count their retries; the sends decide
// when there were too many (a 1K block falls back to 128 bytes first). The first EOT of
// a streaming sender waits StreamExtraWait longer.
// clang-format off
constexpr Row kTxRows[] = {
    // state                   handler              what it is         retries  wait
    {XmTxState::Start,         StartState,          kCancellable,      nullptr, nullptr},
    {XmTxState::Handshake,     HandshakeState,      kTxWaiting,        nullptr, HandshakeWait},
    {XmTxState::ReadNext,      ReadNextState,       kTxActive,         nullptr, nullptr},
    {XmTxState::WaitRoom,      WaitRoomState,       kTxWaiting,        nullptr, TransmitTimeout},
    {XmTxState::SendBlock,     SendBlockState,      kTxActive,         nullptr, nullptr},
    {XmTxState::WaitLeave,     WaitLeaveState,      kTxWaiting,        nullptr, TransmitTimeout},
    {XmTxState::WaitAck,       WaitAckState,        kTxWaiting | kErr, nullptr, AckReplyWait},
    {XmTxState::WaitLastLeave, WaitLastLeaveState,  kTxWaiting,        nullptr, RingLeaveWait},
    {XmTxState::FirstEot,      FirstEotState,       kTxActive,         nullptr, nullptr},
    {XmTxState::EotAgain,      EotAgainState,       kTxActive,         nullptr, nullptr},
    {XmTxState::WaitEotReply,  WaitEotReplyState,   kTxWaiting | kErr, nullptr, XmAckWait},
    {XmTxState::Finish,        FinishTransmitState, 0,                 nullptr, nullptr},
    {XmTxState::Done,          nullptr,             SF::Ends,          nullptr, nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kTxRows), "one sender row per state, in state order");

bool TxStop(XmodemRecord* x) { return XmStopped(x, XmTxState::Finish); }

constexpr Machine kTx = {kTxRows, std::size(kTxRows), &XmodemRecord::State,
                         &XmodemRecord::ReplyTimer, TxStop, StatusCheck, nullptr};

void BlockAcknowledged(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  CountTransferred(c, c.BlockLength);
  ++c.BlockNumber;
  c.FilePos += c.BlockLength;
  x->CanCount = 0;
  if (x->LastBlock) {
    EnterWait(x, kTx, XmTxState::WaitLastLeave);
  } else {
    x->State = XmTxState::ReadNext;
  }
}

void SenderCancelled(XmodemRecord* x) {
  PortReportError(x->Common->Port, Xfer::Cancelled);
  PortFlushOutput(x->Common->Port);
  x->State = XmTxState::Finish;
}

// The receiver's answer to a block: ACK, two CANs in a row, or anything else (NAK
// included), which sends the block again when there is room.
Reply TakeAck(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  uint8_t b = 0;
  const bool ok = ReadByte(port, b);
  if (ok && b == XmChar::Ack) {
    BlockAcknowledged(x);
  } else if (ok && b == XmChar::Can) {
    if (++x->CanCount >= 2) SenderCancelled(x);
  } else {
    x->CanCount = 0;
    CountError(c);
    if (ok) PortReportError(port, CommClass + Xfer::UnexpectedChar);
    CommStatus = CommOk;
    x->State = XmTxState::WaitRoom;
  }
  return Reply::Taken;
}

// No answer in time: the block goes again (its send counts the errors against MaxTries).
void SendBlockAgain(XmodemRecord* x) { x->State = XmTxState::SendBlock; }

// The EOT retries are over (the limit, or nobody left to answer): every data block was
// acknowledged before the first EOT, so a receiver that answered none has ended and
// only its last reply was lost. NAKs or other bytes mean it did not take the end.
void EotGiveUp(XmodemRecord* x) {
  if (x->EotOnlySilence && !x->Streaming) {
    CommStatus = Xfer::EndAcknowledged;
  } else {
    PortReportError(x->Common->Port, Xfer::TooManyErrors);
  }
  x->State = XmTxState::Finish;
}

Reply TakeEotReply(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  uint8_t b = 0;
  const bool ok = ReadByte(port, b);
  if (ok && b == XmChar::Ack) {
    CommStatus = Xfer::EndAcknowledged;
    x->State = XmTxState::Finish;
  } else if (ok && b == XmChar::Can) {
    PortReportError(port, Xfer::Cancelled);
    x->State = XmTxState::Finish;
  } else {
    if (!ok || b != XmChar::Nak || ++x->NakCount >= 3) CountError(c);
    x->EotOnlySilence = false;
    CommStatus = CommOk;
    x->State = XmTxState::EotAgain;
  }
  return Reply::Taken;
}

// Silence counts: a receiver whose ACK was lost has gone, and the retry limit (in the
// next EOT) ends the wait instead of sending EOT for ever.
void EotAgain(XmodemRecord* x) { x->State = XmTxState::EotAgain; }

constexpr XmExchange kBlockExchange = {TakeAck, SendBlockAgain, SendBlockAgain};
constexpr XmExchange kEotExchange = {TakeEotReply, EotAgain, EotAgain};

void StartState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  ResetStatus(x);
  x->LastBlock = false;
  x->CarrierSeen = false;
  if (!CheckedAlloc(x->BlockBuffer, SendBufferBytes)) {
    PortReportError(port, CommOutOfMemory);
    StatusEnd(x);
    port->ProtocolMode = false;
    x->State = XmTxState::Done;
    return;
  }
  c.PathName = StrUpper(c.PathName);
  c.LogHook(x, LogReason::TransmitStarted);
  c.FileProcs.PrepareRead(x);
  if (CommStatus != CommOk) {
    x->State = XmTxState::Finish;
    return;
  }
  c.BlockNumber = x->FirstBlock;
  if (PortInUsed(port) > 1) PortFlushInput(port);
  c.HandshakeTries = 0;
  x->State = XmNextHandshake(x) ? XmTxState::Handshake : XmTxState::Finish;
}

void HandshakeState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port)) {
    if (TimerExpired(x->ReplyTimer) && !XmNextHandshake(x)) x->State = XmTxState::Finish;
    return;
  }
  uint8_t b = 0;
  const bool ok = ReadByte(port, b);
  if (ok && b == XmChar::Nak) {
    c.CheckType = XmCheck::Checksum;
  } else if (ok && b == XmChar::CrcRequest) {
    c.CheckType = XmCheck::Crc16;
    if (c.ProtocolType == ProtocolType::Xmodem) c.ProtocolType = ProtocolType::XmodemCrc;
  } else if (ok && b == XmChar::StreamRequest) {
    x->Streaming = true;
    c.CheckType = XmCheck::Crc16;
  } else if (ok && b == XmChar::Can) {
    PortReportError(port, Xfer::HandshakeCancelled);
    x->State = XmTxState::Finish;
    return;
  } else {
    CountError(c);
    CommStatus = Xfer::UnexpectedChar;
    if (!XmNextHandshake(x)) x->State = XmTxState::Finish;
    return;
  }
  CommStatus = CommOk;
  TimerStart(c.ElapsedTimer, 1);
  TimerStart(x->ReplyTimer, c.TransmitTimeout);
  c.FilePos = 0;
  if (x->Streaming) x->MaxTries = 0;
  x->State = XmTxState::ReadNext;
}

void ReadNextState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  c.BlockErrors = 0;
  x->ReadCount = c.BlockLength;
  x->LastBlock = c.FileProcs.ReadBlock(x, x->BlockBuffer, x->ReadCount);
  if (CommStatus != CommOk) {
    x->State = XmTxState::Finish;
    return;
  }
  EnterWait(x, kTx, XmTxState::WaitRoom);
}

void WaitRoomState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  if (PortOutFree(c.Port) > c.BlockLength + 5) {
    x->State = XmTxState::SendBlock;
  } else if (TimerExpired(x->ReplyTimer)) {
    PortReportError(c.Port, CommRingFull);
    x->State = XmTxState::Finish;
  }
}

void SendBlockState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (x->ReadCount == 0) {
    x->State = XmTxState::FirstEot;
    return;
  }
  // A reply still waiting belongs to the block before (a doubled ACK): taken for this
  // block's answer it would skip a block.
  if (!x->Streaming) PortFlushInput(port);
  if (!XmSendBlock(x, x->BlockBuffer)) {
    PortFlushOutput(port);
    x->State = XmTxState::Finish;
    return;
  }
  if (x->Streaming) {
    x->State = XmTxState::WaitAck;
  } else {
    EnterWait(x, kTx, XmTxState::WaitLeave);
  }
  c.StatusDue = true;
}

void WaitLeaveState(XmodemRecord* x) {
  if (PortOutUsed(x->Common->Port) <= 1 || TimerExpired(x->ReplyTimer))
    EnterWait(x, kTx, XmTxState::WaitAck);
}

void WaitAckState(XmodemRecord* x) {
  PortRecord* port = x->Common->Port;
  if (x->Streaming) {
    // Nothing is acknowledged; a CAN from the receiver ends the transfer.
    if (PortCharReady(port)) {
      uint8_t b = 0;
      if (ReadByte(port, b) && b == XmChar::Can) {
        SenderCancelled(x);
        return;
      }
      CommStatus = CommOk;
    }
    BlockAcknowledged(x);
    return;
  }
  AwaitAnswer(x, kTx, AwaitByte(port, x->ReplyTimer), kBlockExchange);
}

void WaitLastLeaveState(XmodemRecord* x) {
  if (PortOutUsed(x->Common->Port) <= 1 || TimerExpired(x->ReplyTimer))
    x->State = XmTxState::FirstEot;
}

void FirstEotState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  c.BlockErrors = 0;
  x->NakCount = 0;
  x->EotOnlySilence = true;
  --c.BlockNumber;
  PortPutChar(c.Port, XmChar::Eot);
  TimerStart(x->ReplyTimer, x->AckWait + (x->Streaming ? x->StreamExtraWait : 0));
  x->State = XmTxState::WaitEotReply;
}

void EotAgainState(XmodemRecord* x) {
  if (RetriesExhausted(*x->Common, x->MaxTries)) {
    EotGiveUp(x);
    return;
  }
  PortPutChar(x->Common->Port, XmChar::Eot);
  EnterWait(x, kTx, XmTxState::WaitEotReply);
}

void WaitEotReplyState(XmodemRecord* x) {
  PortRecord* port = x->Common->Port;
  const Arrival found = AwaitByte(port, x->ReplyTimer);
  if (found != Arrival::Answer && x->CarrierSeen && !CarrierUp(port)) {
    // The receiver hung up after our EOT: nobody is left to answer another.
    EotGiveUp(x);
    return;
  }
  AwaitAnswer(x, kTx, found, kEotExchange);
}

void FinishTransmitState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  if (CommStatus == Xfer::Cancelled) PortFlushInput(c.Port);
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishRead(x);
  LogOutcome(x, outcome, LogReason::TransmitEnded, LogReason::TransmitFailed);
  StatusEnd(x);
  CheckedFree(x->BlockBuffer, SendBufferBytes);
  c.Port->ProtocolMode = false;
  x->State = XmTxState::Done;
}

}  // namespace

void XmSendCancel(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  const uint16_t saved = CommStatus;
  PortFlushOutput(port);
  for (int i = 0; i < 3; ++i) PortPutChar(port, XmChar::Can);
  EventTimer wait;
  TimerStart(wait, 3);
  while (PortOutUsed(port) > 0 && !TimerExpired(wait) && !TransferAbortAsked(x)) {
  }
  // The peer's bytes in flight are dropped so they are not taken for a new start.
  const int32_t cps = std::max<int32_t>(c.Cps, 1);
  int32_t ticks = (c.BlockLength / cps) * 18;
  if (ticks == 0) ticks = 9;
  TimerStart(wait, ticks);
  while (!TimerExpired(wait)) {
    if (PortCharReady(port)) {
      uint8_t b = 0;
      PortGetChar(port, b);
    }
  }
  CommStatus = saved != CommOk ? saved : Xfer::Cancelled;
}

void XmodemInit(XmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g) {
  XmodemInitOptions(p, port, use_1k, use_g, 0);
}

void XmodemInitOptions(XmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g,
                       uint16_t options) {
  CommStatus = CommOk;
  p = nullptr;
  ProtocolRecord* common = nullptr;
  ProtocolInit(common, port, options);
  if (CommStatus != CommOk) return;
  XmodemRecord* x = new (std::nothrow) XmodemRecord;
  if (x == nullptr) {
    ProtocolDone(common);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  x->Common = common;
  x->Use1K = use_1k;
  x->AckWait = 91;
  x->MaxTries = 5;
  x->FirstBlock = 1;
  common->BlockOverhead = 5;
  x->StreamExtraWait = 182;
  x->Streaming = use_g;
  if (use_g) {
    common->EotNakCount = 0;
    x->Use1K = true;
  }
  common->CheckType = XmCheck::Crc16;
  common->ProtocolType = ProtocolType::XmodemCrc;
  XmodemSetBlockSize(x, x->Use1K);
  p = x;
}

// Sets length, start character and protocol type together, since they must agree. Common,
// Streaming and the protocol type must be valid before the call.
void XmodemSetBlockSize(XmodemRecord* p, bool use_1k) {
  ProtocolRecord& c = *p->Common;
  // Depends on the order of the ProtocolType values: those up to Xmodem1KG have to be the Xmodem
  // ones.
  const bool x = c.ProtocolType <= ProtocolType::Xmodem1KG;
  if (use_1k) {
    c.BlockLength = 1024;
    p->StartChar = XmChar::Stx;
    c.ProtocolType = p->Streaming ? (x ? ProtocolType::Xmodem1KG : ProtocolType::YmodemG)
                                  : (x ? ProtocolType::Xmodem1K : ProtocolType::Ymodem);
  } else {
    c.BlockLength = 128;
    p->StartChar = XmChar::Soh;
    c.ProtocolType = x ? ProtocolType::Xmodem : ProtocolType::Ymodem;
  }
}

// Releases everything the record owns and clears the caller's pointer, so a second call does
// nothing.
void XmodemDone(XmodemRecord*& p) {
  if (p == nullptr) return;
  CheckedFree(p->BlockBuffer, ReceiveBufferBytes);
  ProtocolDone(p->Common);
  delete p;
  p = nullptr;
}

void XmodemTransmitPrepare(TransferRecord* p) {
  XmodemRecord* x = Xm(p);
  ProtocolRecord& c = *p->Common;
  c.FirstSearch = true;
  c.FileListPos = 0;
  c.Port->ProtocolMode = true;
  ResetStatus(p);
  c.CheckType = XmCheck::Checksum;
  StatusBegin(p);
  if (c.NextFileHook(p, c.PathName)) {
    c.StatusDue = true;
    x->State = XmTxState::Start;
    CommStatus = CommOk;
  } else {
    StatusEnd(p);
    c.Port->ProtocolMode = false;
  }
}

uint8_t XmodemTransmitStep(TransferRecord* p) { return XmStep(Xm(p), kTx); }

void XmodemTransmit(XmodemRecord* p) {
  RunUnescapedTransfer(p, XmodemTransmitPrepare, XmodemTransmitStep);
}

const StateMachine<XmodemRecord>& XmodemTransmitMachine() { return kTx; }

// --- Receiver ---------------------------------------------------------------------

namespace {

void ReceiveStartState(XmodemRecord* x);
void WaitByteState(XmodemRecord* x);
void WaitBlockStartState(XmodemRecord* x);
void CollectState(XmodemRecord* x);
void CheckState(XmodemRecord* x);
void RefusedState(XmodemRecord* x);
void FinishReceiveState(XmodemRecord* x);

constexpr uint8_t kRxActive = SF::Cancellable | SF::ShowsStatus;
constexpr uint8_t kRxWaiting = kRxActive | SF::Waits;

// What each receiver state is. The start shows no status before its starting call; a
// wait that ends after a block was due is shorter (AckWait) than the row's.
// clang-format off
constexpr Row kRxRows[] = {
    // state                    handler              what it is         retries     wait
    {XmRxState::Start,          ReceiveStartState,   0,                 nullptr,    nullptr},
    {XmRxState::WaitByte,       WaitByteState,       kRxWaiting | kErr, XmMaxTries, HandshakeWait},
    {XmRxState::WaitBlockStart, WaitBlockStartState, kRxWaiting | kErr, XmMaxTries, XmAckWait},
    {XmRxState::Collect,        CollectState,        kRxWaiting | kErr, nullptr,    XmAckWait},
    {XmRxState::Check,          CheckState,          kRxActive,         nullptr,    nullptr},
    {XmRxState::Refused,        RefusedState,        0,                 nullptr,    nullptr},
    {XmRxState::Finish,         FinishReceiveState,  0,                 nullptr,    nullptr},
    {XmRxState::Done,           nullptr,             SF::Ends,          nullptr,    nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kRxRows), "one receiver row per state, in state order");

bool RxStop(XmodemRecord* x) { return XmStopped(x, XmRxState::Finish); }

constexpr Machine kRx = {kRxRows, std::size(kRxRows), &XmodemRecord::State,
                         &XmodemRecord::ReplyTimer, RxStop, StatusCheck, nullptr};

void ReceiveCleanup(XmodemRecord* x) {
  CheckedFree(x->BlockBuffer, ReceiveBufferBytes);
  StatusEnd(x);
  x->Common->Port->ProtocolMode = false;
  x->State = XmRxState::Done;
}

// The request sent when a wait runs out: the handshake character until the first block
// has started, NAK after that (a "C" in the middle of a file is no reply).
uint8_t TimeoutReply(XmodemRecord* x) { return x->FirstBlockPending ? x->ReplyChar : XmChar::Nak; }

void ReceiveTimedOut(XmodemRecord* x) {
  PortReportError(x->Common->Port, CommTimeout);
  x->State = XmRxState::Finish;
}

Reply ByteCame(XmodemRecord* x) {
  x->State = XmRxState::WaitBlockStart;
  return Reply::Taken;
}

void AskAgain(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  if (x->FirstBlockPending && x->ReplyChar == XmChar::CrcRequest && c.BlockErrors > 3) {
    // The sender does not answer "C": fall back to the checksum.
    x->ReplyChar = XmChar::Nak;
    c.BlockErrors = 0;
    --x->TrailerLength;
    c.CheckType = XmCheck::Checksum;
  }
  PortPutChar(c.Port, TimeoutReply(x));
  RestartWait(x, kRx);
}

// A damaged block or a run of garbage: NAK it, or give up after too many in a row.
void Damaged(XmodemRecord* x, uint16_t code) {
  ProtocolRecord& c = *x->Common;
  CountError(c);
  PortFlushInput(c.Port);
  if (++x->BadRuns > XmReceiveErrorLimit || x->Streaming) {
    // Streaming has no repeats: any damage ends the transfer.
    if (x->Streaming) PortReportError(c.Port, code);
    else PortReportError(c.Port, Xfer::TooManyErrors);
    XmSendCancel(x);
    PortFlushOutput(c.Port);
    x->State = XmRxState::Finish;
    return;
  }
  PortReportError(c.Port, CommClass + code);
  PortPutChar(c.Port, XmChar::Nak);
}

// A CAN or an EOT where a block may start; true when it ended the step's reading.
bool ControlByte(XmodemRecord* x, uint8_t b) {
  ProtocolRecord& c = *x->Common;
  if (b == XmChar::Can) {
    x->EotCount = 0;
    // Two CANs in a row are the peer's cancel.
    if (++x->CanCount >= 2) {
      XmSendCancel(x);
      x->State = XmRxState::Finish;
    }
    return true;
  }
  if (b == XmChar::Eot) {
    x->CanCount = 0;
    if (++x->EotCount > c.EotNakCount) {
      PortPutChar(c.Port, XmChar::Ack);
      CommStatus = Xfer::EndAcknowledged;
      x->State = XmRxState::Finish;
    } else {
      PortPutChar(c.Port, XmChar::Nak);
      RestartWait(x, kRx);
    }
    return true;
  }
  return false;
}

// The bytes where a block should start: its start character, a CAN, an EOT; anything
// else is garbage.
Reply TakeBlockStart(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (x->FirstBlockPending) {
    TimerStart(c.ElapsedTimer, 0);
    x->FirstBlockPending = false;
    if (x->Streaming) x->MaxTries = 0;
  }
  c.BlockErrors = 0;
  bool garbage = false;
  while (PortCharReady(port)) {
    uint8_t b = 0;
    if (!ReadByte(port, b)) {
      garbage = true;
      continue;
    }
    if (b == XmChar::Soh || b == XmChar::Stx) {
      c.BlockLength = b == XmChar::Soh ? 128 : 1024;
      x->ReceivedCount = 0;
      EnterWait(x, kRx, XmRxState::Collect);
      return Reply::Taken;
    }
    if (ControlByte(x, b)) return Reply::Taken;
    PortReportError(port, CommClass + Xfer::UnexpectedChar);
    x->EotCount = 0;
    x->CanCount = 0;
    garbage = true;
  }
  if (garbage) Damaged(x, Xfer::UnexpectedChar);
  return Reply::Taken;
}

// No block started in time: the request again, with the shorter wait of a block that
// was due.
void AskForBlock(XmodemRecord* x) {
  PortPutChar(x->Common->Port, TimeoutReply(x));
  TimerStart(x->ReplyTimer, x->AckWait);
  x->State = XmRxState::WaitByte;
}

Reply NoAnswer(XmodemRecord*) { return Reply::Taken; }

// The block came only in part: NAK it and wait for it again.
void NakPartBlock(XmodemRecord* x) {
  PortRecord* port = x->Common->Port;
  PortReportError(port, CommClass + CommTimeout);
  PortPutChar(port, XmChar::Nak);
  EnterWait(x, kRx, XmRxState::WaitBlockStart);
}

constexpr XmExchange kRequestExchange = {ByteCame, AskAgain, ReceiveTimedOut};
constexpr XmExchange kBlockStartExchange = {TakeBlockStart, AskForBlock, ReceiveTimedOut};
constexpr XmExchange kCollectExchange = {NoAnswer, NakPartBlock, NakPartBlock};

void ReceiveStartState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  CommStatus = Xfer::Starting;
  StatusBegin(x);
  if (!CheckedAlloc(x->BlockBuffer, ReceiveBufferBytes)) {
    PortReportError(port, CommOutOfMemory);
    ReceiveCleanup(x);
    return;
  }
  if (c.PathName.empty()) {
    PortReportError(port, Xfer::NoFileName);
    const uint16_t keep = CommStatus;
    ReceiveCleanup(x);
    CommStatus = keep;
    return;
  }
  c.PathName = StrUpper(c.PathName);
  c.LogHook(x, LogReason::ReceiveStarted);
  if (!c.AcceptFileHook(x)) {
    XmSendCancel(x);
    PortReportError(port, CommClass + Xfer::FileRefused);
    x->State = XmRxState::Refused;
    return;
  }
  c.FileProcs.PrepareWrite(x);
  if (CommStatus != CommOk) {
    XmSendCancel(x);
    x->State = XmRxState::Finish;
    return;
  }
  x->ReplyChar = x->Streaming                    ? XmChar::StreamRequest
                 : c.CheckType == XmCheck::Crc16 ? XmChar::CrcRequest
                                                 : XmChar::Nak;
  c.FilePos = 0;
  XmSendReply(x, x->ReplyChar);
  c.BlockNumber = 1;
  x->EotCount = 0;
  x->CanCount = 0;
  x->BadRuns = 0;
  EnterWait(x, kRx, XmRxState::WaitByte);
  x->FirstBlockPending = true;
  x->TrailerLength = c.CheckType == XmCheck::Crc16 ? 4 : 3;
}

void WaitByteState(XmodemRecord* x) {
  AwaitAnswer(x, kRx, AwaitByte(x->Common->Port, x->ReplyTimer), kRequestExchange);
}

void WaitBlockStartState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  const Arrival found = AwaitByte(c.Port, x->ReplyTimer);
  if (found == Arrival::Late && x->EotCount > 0) {
    // A sender that gave up after our NAK of its EOT counts as finished.
    PortPutChar(c.Port, XmChar::Ack);
    CommStatus = Xfer::EndAcknowledged;
    x->State = XmRxState::Finish;
    return;
  }
  if (found == Arrival::Late && x->CanCount > 0) {
    CountError(c);
    PortReportError(c.Port, Xfer::Cancelled);
    x->State = XmRxState::Finish;
    return;
  }
  AwaitAnswer(x, kRx, found, kBlockStartExchange);
}

void CollectState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  const uint16_t want = static_cast<uint16_t>(c.BlockLength + x->TrailerLength);
  while (x->ReceivedCount < want && PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    x->BlockBuffer[x->ReceivedCount++] = b;
  }
  if (x->ReceivedCount >= want) {
    CommStatus = CommOk;
    x->State = XmRxState::Check;
    return;
  }
  // The whole block must come within AckWait of its start character.
  AwaitAnswer(x, kRx, TimerExpired(x->ReplyTimer) ? Arrival::Late : Arrival::Nothing,
              kCollectExchange);
}

// A block that is not the next one: damaged (NAK, or the end in streaming mode), the one
// before again (ACK, dropped), or out of sequence (cancel).
void BlockNotTaken(XmodemRecord* x, XmBlockResult result) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (result == XmBlockResult::OutOfSequence) {
    XmSendCancel(x);
    PortReportError(port, Xfer::BlockNumberError);
    PortFlushOutput(port);
    x->State = XmRxState::Finish;
    return;
  }
  if (result == XmBlockResult::Repeat) {
    XmSendReply(x, XmChar::Ack);
    c.BlockErrors = 0;
    PortReportError(port, CommClass + Xfer::RepeatedBlock);
    if (x->Streaming) {
      XmSendCancel(x);
      PortFlushOutput(port);
      x->State = XmRxState::Finish;
      return;
    }
  } else {
    Damaged(x, Xfer::BadCheck);
    if (x->State == XmRxState::Finish) return;
  }
  c.StatusDue = true;
  EnterWait(x, kRx, XmRxState::WaitByte);
}

void CheckState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  const XmBlockResult result =
      XmCheckBlock(x->BlockBuffer, c.BlockLength, c.CheckType, c.BlockNumber);
  if (result != XmBlockResult::New) {
    BlockNotTaken(x, result);
    return;
  }
  XmSendReply(x, XmChar::Ack);
  std::memmove(x->BlockBuffer, x->BlockBuffer + 2, c.BlockLength);
  ++c.BlockNumber;
  CountTransferred(c, c.BlockLength);
  c.BlockErrors = 0;
  x->BadRuns = 0;
  if (c.FileProcs.WriteBlock(x, x->BlockBuffer, c.BlockLength)) {
    XmSendCancel(x);
    x->State = XmRxState::Finish;
    return;
  }
  c.FilePos += c.BlockLength;
  EnterWait(x, kRx, XmRxState::WaitBlockStart);
  c.StatusDue = true;
}

void RefusedState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  const uint16_t keep = CommStatus;
  c.FileProcs.FinishWrite(x);
  c.LogHook(x, LogReason::ReceiveSkipped);
  ReceiveCleanup(x);
  CommStatus = keep;
}

void FinishReceiveState(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishWrite(x);
  // A failed flush of the last data turns a good end into its file error.
  const uint16_t after =
      outcome == Xfer::EndAcknowledged && CommStatus != outcome ? CommStatus : outcome;
  LogOutcome(x, after, LogReason::ReceiveEnded, LogReason::ReceiveFailed);
  const uint16_t keep = CommStatus;
  ReceiveCleanup(x);
  CommStatus = keep;
}

}  // namespace

void XmodemReceivePrepare(TransferRecord* p) {
  XmodemRecord* x = Xm(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  x->State = XmRxState::Start;
  c.StatusDue = true;
  CommStatus = CommOk;
  ResetStatus(p);
}

uint8_t XmodemReceiveStep(TransferRecord* p) { return XmStep(Xm(p), kRx); }

void XmodemReceive(XmodemRecord* p) {
  RunUnescapedTransfer(p, XmodemReceivePrepare, XmodemReceiveStep);
}

const StateMachine<XmodemRecord>& XmodemReceiveMachine() { return kRx; }
