// The Zmodem sender and receiver as state tables: one handler per state, the rows saying
// which states hunt for a header, wait for the line, can be stopped, and their retry
// limits and time-outs. Partial input stays in the record between steps.
#include "protocols/zmodem.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/machine.h"

namespace {

using Row = StateRow<ZmodemRecord>;
using Machine = StateMachine<ZmodemRecord>;
using ZmExchange = Exchange<ZmodemRecord>;
namespace SF = StateFlag;
constexpr uint8_t kErr = StateFlag::RetryIsError;

constexpr uint16_t kRepositionLimit = 20;
constexpr uint16_t kDataTries = 20;  // a subpacket is asked for this many times in all
constexpr uint16_t kEofRetryLimit = 20;
constexpr uint16_t kCrcTries = 3;  // ZCRC requests for a local file before its rules decide
constexpr int32_t kReadyPause = 9;
constexpr int32_t kDrainStatusInterval = 18;

ZmodemRecord* Zm(TransferRecord* p) { return static_cast<ZmodemRecord*>(p); }

// Fills the four data bytes of the next header to be sent. Flags placed in single bytes of TxData
// must therefore be written after this call, or they are overwritten.
void SetTx(ZmodemRecord* z, uint32_t position) { ZmSetPosition(z->TxData, position); }

// What the hunt at the start of the step found: a header, a damaged one, a time-out or
// nothing yet.
Arrival HeaderArrival() {
  switch (CommStatus) {
    case Xfer::HeaderComplete: return Arrival::Answer;
    case Xfer::BadCheck: return Arrival::Damaged;
    case CommTimeout: return Arrival::Late;
    default: return Arrival::Nothing;
  }
}

// The hunt of the hunting states: a header, a damaged one, a time-out or nothing yet; a
// cancel from the line ends the machine in its failure state.
void Hunt(ZmodemRecord* z, uint8_t fail_state) {
  if (PortCharReady(z->Common->Port)) {
    ZmHuntHeader(z);
  } else {
    CommStatus = TimerExpired(z->ReplyTimer) ? CommTimeout : Xfer::HeaderCollecting;
  }
  if (CommStatus == Xfer::Cancelled) z->State = fail_state;
}

void KeepCancel(ZmodemRecord* z) {
  // CommStatus is shared by everything called from here, so the code that caused the cancel is
  // held across ZmCancel. Without this the caller could be told about the cancel string instead
  // of, say, the write error behind it.
  const uint16_t code = CommStatus;
  ZmCancel(z);
  CommStatus = code;
}

// The user's stop, unless the line has cancelled already: the cancel string, 9902.
bool Stopped(ZmodemRecord* z, uint8_t fail_state) {
  if (CommStatus == Xfer::Cancelled || !ZmCheckAbort(z)) return false;
  CommStatus = Xfer::Cancelled;
  z->State = fail_state;
  return true;
}

// A line lost while the transfer runs ends it at once: nothing queued will leave, no
// answer will come.
void WatchLine(ZmodemRecord* z, uint8_t fail_state) {
  if (!LineLost(z->Carrier, z->Common->Port)) return;
  PortFlushOutput(z->Common->Port);
  PortReportError(z->Common->Port, CommTimeout);
  z->State = fail_state;
}

// The end of every step of either machine: a header still being read is not a status the
// caller sees, a finished hunt starts again next time, and the status is kept for the next step.
uint8_t EndStep(ZmodemRecord* z, uint8_t answer) {
  if (CommStatus == Xfer::HeaderComplete || CommStatus == Xfer::HeaderCollecting)
    CommStatus = CommOk;
  if (z->HuntState == 6) z->HuntState = 0;
  z->SavedStatus = CommStatus;
  return answer;
}

// Retry limits and waits of the rows.
// A request made HandshakeRetries times in all.
uint16_t HandshakeTries(const ZmodemRecord* z) {
  const uint16_t tries = z->Common->HandshakeRetries;
  return tries > 0 ? static_cast<uint16_t>(tries - 1) : 0;
}
uint16_t DataRetries(const ZmodemRecord*) { return kDataTries - 1; }
uint16_t CrcRetries(const ZmodemRecord*) { return kCrcTries - 1; }
uint16_t EofRetries(const ZmodemRecord*) { return kEofRetryLimit; }
int32_t ReadyPause(const ZmodemRecord*) { return kReadyPause; }
int32_t RepeatWait(const ZmodemRecord*) { return ZmRepeatWait; }
int32_t FinishOWait(const ZmodemRecord*) { return ZmFinishOWait; }
int32_t FinishWait(const ZmodemRecord* z) { return z->FinishWait; }

// ---- receiver ----

void SendInitState(ZmodemRecord* z);
void InitDelayState(ZmodemRecord* z);
void WaitFileState(ZmodemRecord* z);
void FileInfoState(ZmodemRecord* z);
void AttnDoneState(ZmodemRecord* z);
void AttentionState(ZmodemRecord* z);
void SendPosState(ZmodemRecord* z);
void OpenFileState(ZmodemRecord* z);
void WaitDataState(ZmodemRecord* z);
void DataState(ZmodemRecord* z);
void WaitAfterEndState(ZmodemRecord* z);
void CheckEofState(ZmodemRecord* z);
void SendFinState(ZmodemRecord* z);
void WaitOOState(ZmodemRecord* z);
void RxFailState(ZmodemRecord* z);
void RxDrainState(ZmodemRecord* z);
void RxDoneState(ZmodemRecord* z);
void WaitCrcState(ZmodemRecord* z);
void QuietState(ZmodemRecord* z);

constexpr uint8_t kRxEnding = SF::Cancellable | SF::ShowsStatus;  // the far end may hang up
constexpr uint8_t kRxActive = kRxEnding | SF::WatchesCarrier;
constexpr uint8_t kRxWaiting = kRxActive | SF::Waits;
constexpr uint8_t kRxHunting = kRxWaiting | SF::Hunts;

// What each receiver state is. Ending states (from RxFail on, and the quiet wait after a
// cancel) neither stop nor show the status. A data subpacket silent for the repeat wait has
// lost its end (a sender waiting for our ZACK after ZCRCW gives up long before a minute):
// the position is asked for again then.
// clang-format off
constexpr Row kRxRows[] = {
    // state             handler            what it is         retries           wait
    {ZmRx::SendInit,     SendInitState,     kRxActive,         nullptr,          nullptr},
    {ZmRx::InitDelay,    InitDelayState,    kRxWaiting,        nullptr,          ReadyPause},
    {ZmRx::WaitFile,     WaitFileState,     kRxHunting,        HandshakeTries,   RepeatWait},
    {ZmRx::FileInfo,     FileInfoState,     kRxWaiting | kErr, HandshakeTries,   RepeatWait},
    {ZmRx::AttnDone,     AttnDoneState,     kRxActive,         nullptr,          nullptr},
    {ZmRx::Attention,    AttentionState,    kRxWaiting | kErr, HandshakeTries,   RepeatWait},
    {ZmRx::SendPos,      SendPosState,      kRxActive,         nullptr,          nullptr},
    {ZmRx::OpenFile,     OpenFileState,     kRxActive,         nullptr,          nullptr},
    {ZmRx::WaitData,     WaitDataState,     kRxHunting | kErr, HandshakeRetries, RepeatWait},
    {ZmRx::Data,         DataState,         kRxWaiting | kErr, DataRetries,      RepeatWait},
    {ZmRx::AfterEndData, DataState,         kRxWaiting | kErr, DataRetries,      RepeatWait},
    {ZmRx::WaitAfterEnd, WaitAfterEndState, kRxHunting | kErr, HandshakeRetries, RepeatWait},
    {ZmRx::CheckEof,     CheckEofState,     kRxActive,         nullptr,          nullptr},
    {ZmRx::SendFin,      SendFinState,      kRxEnding,         nullptr,          nullptr},
    {ZmRx::WaitOO,       WaitOOState,       kRxEnding | SF::Waits, nullptr,      FinishOWait},
    {ZmRx::Fail,         RxFailState,       0,                 nullptr,          nullptr},
    {ZmRx::Drain,        RxDrainState,      SF::Waits,         nullptr,          TransmitTimeout},
    {ZmRx::Done,         RxDoneState,       0,                 nullptr,          nullptr},
    {ZmRx::Finished,     nullptr,           SF::Ends,          nullptr,          nullptr},
    {ZmRx::WaitCrc,      WaitCrcState,      kRxHunting,        CrcRetries,       RepeatWait},
    {ZmRx::Quiet,        QuietState,        SF::Waits,         nullptr,          RepeatWait},
};
// clang-format on
static_assert(RowsInStateOrder(kRxRows), "one receiver row per state, in state order");

bool RxStop(ZmodemRecord* z) { return Stopped(z, ZmRx::Fail); }

void RxHunt(ZmodemRecord* z);

void RxWatch(ZmodemRecord* z) { WatchLine(z, ZmRx::Fail); }
constexpr Machine kRx = {kRxRows, std::size(kRxRows), &ZmodemRecord::State,
                         &ZmodemRecord::ReplyTimer, RxStop, StatusCheck, RxHunt, RxWatch};

// Too many repositionings: cancel and give up.
bool RepositionLimit(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (!RetriesExhausted(c, kRepositionLimit)) return false;
  ZmCancel(z);
  PortReportError(c.Port, Xfer::TooManyErrors);
  z->State = ZmRx::Fail;
  return true;
}

// A file ended well: its last bytes written and its date set; a failure there (a full
// disk) ends the transfer with its code.
void FileReceived(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  c.EndOfFile = true;
  UpdateElapsed(c);
  // Set before ShowStatus so the display can tell that the file ended. FinishWrite then has to
  // leave CommOk on success, because the test after it takes any other value as a failure.
  CommStatus = Xfer::EndAcknowledged;
  ShowStatus(z, false, false);
  c.FileProcs.FinishWrite(z);
  if (CommStatus != CommOk) {
    KeepCancel(z);
    // The log hook may change CommStatus, so the failure code is put back after it and becomes the
    // result of the transfer.
    const uint16_t code = CommStatus;
    c.LogHook(z, LogReason::ReceiveFailed);
    CommStatus = code;
    z->State = ZmRx::Fail;
    return;
  }
  CommStatus = Xfer::EndAcknowledged;
  c.LogHook(z, LogReason::ReceiveEnded);
  CommStatus = Xfer::EndAcknowledged;
  // The ZRINIT sent from there does two jobs: it tells the sender that its ZEOF was accepted and
  // asks for the next file.
  z->State = ZmRx::SendInit;
}

// ZDATA: the data follow when they start where we are.
void DataHeader(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (z->HeaderPosition != c.FilePos) {
    CountError(c);
    if (RepositionLimit(z)) return;
    ZmSendAttention(z);
    z->State = ZmRx::SendPos;
    return;
  }
  c.BlockErrors = 0;
  z->DataLength = 0;
  z->InTrailer = false;
  z->AckAsked = false;
  EnterWait(z, kRx, ZmRx::Data);
}

void SendAck(ZmodemRecord* z) {
  SetTx(z, z->Common->FilePos);
  ZmSendHexHeader(z, Zf::Ack);
}

// After a frame's ZCRCE a sender may still send a subpacket without a new ZDATA (an empty
// ZCRCQ that asks where we are): ZDLE and an end character waiting where a header should
// start. True when one waits; wait_more when nothing or a ZDLE alone waits, and the next
// step decides.
bool SubpacketAfterEnd(ZmodemRecord* z, bool& wait_more) {
  PortRecord* port = z->Common->Port;
  wait_more = false;
  if (z->HuntState != 0) return false;
  // One look decides: a byte that comes after an empty look waits for the next step,
  // never for the header hunt, which would take a subpacket's ZDLE as its own.
  if (!PortCharReady(port)) {
    CommStatus = CommOk;
    wait_more = true;
    return false;
  }
  uint8_t b = 0;
  PortPeekChar(port, b, 1);
  if (b != ZmChar::Dle) return false;
  if (PortInUsed(port) < 2) {
    CommStatus = CommOk;
    wait_more = true;
    return false;
  }
  PortPeekChar(port, b, 2);
  CommStatus = CommOk;
  if (b != ZmChar::CrcE && b != ZmChar::CrcG && b != ZmChar::CrcQ && b != ZmChar::CrcW)
    return false;
  z->DataLength = 0;
  z->InTrailer = false;
  return true;
}

// The receiver's hunt; after a frame's end a subpacket may come instead of a header.
void RxHunt(ZmodemRecord* z) {
  bool wait_more = false;
  if (z->State == ZmRx::WaitAfterEnd && SubpacketAfterEnd(z, wait_more)) {
    z->State = ZmRx::AfterEndData;
  } else if (wait_more) {
    CommStatus = TimerExpired(z->ReplyTimer) ? CommTimeout : Xfer::HeaderCollecting;
  } else {
    Hunt(z, ZmRx::Fail);
  }
}

void UnexpectedHeader(ZmodemRecord* z) {
  CountError(*z->Common);
  if (RepositionLimit(z)) return;
  ZmSendAttention(z);
  z->State = ZmRx::SendPos;
}

// The ends of the data waits' exchanges: the position asked for again, or the end.
void AskPosition(ZmodemRecord* z) { z->State = ZmRx::SendPos; }
void AttentionAndPosition(ZmodemRecord* z) {
  ZmSendAttention(z);
  z->State = ZmRx::SendPos;
}
void HandshakeFailed(ZmodemRecord* z, uint8_t state) {
  PortReportError(z->Common->Port, CommClass + ZmStatus::HandshakeFailed);
  z->State = state;
}
void DataHandshakeFailed(ZmodemRecord* z) { HandshakeFailed(z, ZmRx::Fail); }
void ReadyHandshakeFailed(ZmodemRecord* z) { HandshakeFailed(z, ZmRx::Done); }

// A subpacket of data: written, counted; false when writing failed.
bool WriteSubpacket(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (!ZmWriteData(z)) {
    KeepCancel(z);
    return false;
  }
  c.FilePos += z->DataLength;
  CountTransferred(c, z->DataLength);
  CommStatus = CommOk;
  return true;
}

// What follows each subpacket end: ZCRCW and ZCRCQ want our position; after ZCRCE the
// frame is over.
void FrameGoesOn(ZmodemRecord* z, uint16_t end) {
  ProtocolRecord& c = *z->Common;
  switch (end) {
    case ZmStatus::EndCrcW:
      SendAck(z);
      z->HuntState = 0;
      EnterWait(z, kRx, ZmRx::WaitData);
      break;
    case ZmStatus::EndCrcQ:
      SendAck(z);
      z->AckAsked = true;
      if (z->State == ZmRx::AfterEndData) {
        z->HuntState = 0;
        EnterWait(z, kRx, ZmRx::WaitAfterEnd);
      }
      break;
    case ZmStatus::EndCrcG:
      z->State = ZmRx::Data;  // the frame goes on
      break;
    default:  // ZCRCE
      // A sender that counts a window may have filled it with this subpacket: it waits
      // for our position before its ZEOF, and ZCRCE asks for none.
      if (z->AckAsked) SendAck(z);
      z->HuntState = 0;
      c.BlockErrors = 0;
      EnterWait(z, kRx, ZmRx::WaitAfterEnd);
      break;
  }
}

void SubpacketEnded(ZmodemRecord* z, uint16_t end) {
  ProtocolRecord& c = *z->Common;
  if (end == Xfer::Cancelled) {
    z->State = ZmRx::Fail;
  } else if (end >= ZmStatus::EndCrcE && end <= ZmStatus::EndCrcG) {
    if (WriteSubpacket(z)) {
      FrameGoesOn(z, end);
    } else {
      z->State = ZmRx::Fail;
    }
  } else if (!RetriesExhausted(c, DataRetries(z))) {
    // Damaged or too long: ask for the data again from where we are.
    AttentionAndPosition(z);
  } else {
    PortReportError(c.Port, CommClass + ZmStatus::TooManyBadBlocks);
    z->State = ZmRx::Fail;
  }
}

// Bytes of the data subpacket.
Reply CollectData(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  RestartWait(z, kRx);
  if (!ZmCollectSubpacket(z)) {
    if (CommStatus == Xfer::Cancelled) z->State = ZmRx::Fail;
    return Reply::Taken;
  }
  const uint16_t kept = CommStatus;
  SubpacketEnded(z, kept);
  // A write error keeps its own code.
  if (CommStatus == CommOk) CommStatus = kept;
  c.StatusDue = true;
  z->DataLength = 0;
  z->InTrailer = false;
  return Reply::Taken;
}

// Collects the subpacket after ZFILE or ZSINIT.
Reply CollectInfo(ZmodemRecord* z, uint8_t next) {
  if (ZmCollectSubpacket(z)) {
    if (CommStatus >= ZmStatus::EndCrcE && CommStatus <= ZmStatus::EndCrcG) {
      z->State = next;
    } else if (CommStatus == Xfer::Cancelled) {
      z->State = ZmRx::Fail;
    } else {
      z->State = ZmRx::SendInit;
    }
  } else if (CommStatus == Xfer::Cancelled) {
    z->State = ZmRx::Fail;
  }
  return Reply::Taken;
}

Reply TakeFileInfo(ZmodemRecord* z) { return CollectInfo(z, ZmRx::OpenFile); }
Reply TakeAttention(ZmodemRecord* z) { return CollectInfo(z, ZmRx::AttnDone); }

void NakInfo(ZmodemRecord* z) {
  ZmSendHexHeader(z, Zf::Nak);
  RestartWait(z, kRx);
}
void NakAttention(ZmodemRecord* z) {
  ZmSendHexHeader(z, Zf::Nak);
  z->HuntState = 0;
  EnterWait(z, kRx, ZmRx::WaitFile);
}

void StartSubpacket(ZmodemRecord* z, uint8_t state) {
  z->Common->BlockErrors = 0;
  z->DataLength = 0;
  z->InTrailer = false;
  z->State = state;
}

Reply TakeReadyAnswer(ZmodemRecord* z) {
  RestartWait(z, kRx);
  switch (z->RxType) {
    case Zf::RQInit: z->State = ZmRx::SendInit; break;
    case Zf::File:
      z->ConversionOption = z->RxData[3];
      z->TransportOption = z->RxData[1];
      if (!z->ManagementOverride) z->ManagementOption = z->RxData[2];
      if (z->ManagementOption == 0) z->ManagementOption = 5;
      StartSubpacket(z, ZmRx::FileInfo);
      break;
    case Zf::SInit:
      z->EscapeControls = (z->RxData[3] & ZmFlag::EscapeControls) != 0;
      StartSubpacket(z, ZmRx::Attention);
      break;
    case Zf::FreeCnt:
      SetTx(z, ZmFreeBytes(z));
      ZmSendHexHeader(z, Zf::Ack);
      break;
    case Zf::Command: ZmSendHexHeader(z, Zf::Nak); break;
    case Zf::Compl:
    case Zf::Fin:
      z->Common->BlockErrors = 0;
      z->State = ZmRx::SendFin;
      break;
    default: break;
  }
  return Reply::Taken;
}

void ReadyAgain(ZmodemRecord* z) { z->State = ZmRx::SendInit; }

// The file offered is examined and opened (or refused).
void PrepareFile(ZmodemRecord* z, bool accepted) {
  ProtocolRecord& c = *z->Common;
  uint16_t result = ZmStatus::FileRejected;
  if (accepted) {
    c.FileProcs.PrepareWrite(z);
    result = CommStatus % CommClass;
  }
  z->PrefixMatches = false;
  if (result == CommOk) {
    c.StatusDue = true;
    z->TimingPending = true;
    z->State = ZmRx::SendPos;
  } else if (result == ZmStatus::NoLocalFile || result == ZmStatus::FileRejected) {
    z->ReadyHeader = Zf::Skip;
    c.LogHook(z, LogReason::ReceiveSkipped);
    CommStatus = result;
    c.StatusDue = true;
    z->State = ZmRx::SendInit;
  } else {
    CommStatus = result;
    KeepCancel(z);
    z->State = ZmRx::Fail;
  }
}

void AskLocalCrc(ZmodemRecord* z) {
  SetTx(z, z->PrefixLength);
  ZmSendHexHeader(z, Zf::Crc);
  EnterWait(z, kRx, ZmRx::WaitCrc);
  z->HuntState = 0;
}

// The sender's answer to our ZCRC.
Reply TakeCrc(ZmodemRecord* z) {
  z->PrefixMatches = z->RxType == Zf::Crc && ZmPosition(z->RxData) == z->PrefixCrc;
  CommStatus = CommOk;
  PrepareFile(z, true);
  return Reply::Taken;
}

// No answer to our ZCRC: the file's rules decide.
void CrcUnanswered(ZmodemRecord* z) {
  CommStatus = CommOk;
  PrepareFile(z, true);
}

Reply TakeDataHeader(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  switch (z->RxType) {
    case Zf::Data: DataHeader(z); break;
    case Zf::Nak:
      UpdateElapsed(c);
      CountError(c);
      if (!RepositionLimit(z)) z->State = ZmRx::SendPos;
      break;
    case Zf::File: z->State = ZmRx::SendPos; break;
    case Zf::Eof:
      c.EndOfFile = true;
      UpdateElapsed(c);
      CommStatus = Xfer::EndAcknowledged;
      z->State = ZmRx::CheckEof;
      break;
    default: UnexpectedHeader(z); break;
  }
  return Reply::Taken;
}

Reply TakeAfterEnd(ZmodemRecord* z) {
  if (z->RxType == Zf::Eof) {
    z->State = ZmRx::CheckEof;
  } else if (z->RxType == Zf::Data) {
    DataHeader(z);
  } else {
    UnexpectedHeader(z);
  }
  return Reply::Taken;
}

// The receiver's exchanges: what it waits for, what it sends again, how it gives up.
constexpr ZmExchange kReadyExchange = {TakeReadyAnswer, ReadyAgain, ReadyHandshakeFailed};
constexpr ZmExchange kFileInfoExchange = {TakeFileInfo, NakInfo, ReadyHandshakeFailed};
constexpr ZmExchange kAttentionExchange = {TakeAttention, NakAttention, ReadyHandshakeFailed};
constexpr ZmExchange kCrcExchange = {TakeCrc, AskLocalCrc, CrcUnanswered};
constexpr ZmExchange kDataHeaderExchange = {TakeDataHeader, AskPosition, DataHandshakeFailed};
constexpr ZmExchange kDataExchange = {CollectData, AttentionAndPosition, DataHandshakeFailed};
constexpr ZmExchange kAfterEndExchange = {TakeAfterEnd, AskPosition, DataHandshakeFailed};

void SendInitState(ZmodemRecord* z) {
  z->CanCount = 0;
  SetTx(z, 0);
  z->TxData[3] = static_cast<uint8_t>(ZmFlag::ReceiverCapabilities |
                                      (z->EscapeControls ? ZmFlag::EscapeControls : 0));
  EnterWait(z, kRx, ZmRx::InitDelay);
}

void InitDelayState(ZmodemRecord* z) {
  if (!TimerExpired(z->ReplyTimer)) return;
  // What came during the pause was sent before the far end had this header (its
  // ZRQINIT, a repeat): answered again, it would start the far end over.
  PortFlushInput(z->Common->Port);
  z->EscapePending = false;
  ZmSendHexHeader(z, z->ReadyHeader);
  z->ReadyHeader = Zf::RInit;
  z->HuntState = 0;
  EnterWait(z, kRx, ZmRx::WaitFile);
}

void WaitFileState(ZmodemRecord* z) { AwaitAnswer(z, kRx, HeaderArrival(), kReadyExchange); }

// A subpacket after ZFILE or ZSINIT: its bytes, or its time-out.
Arrival SubpacketArrival(ZmodemRecord* z) { return AwaitByte(z->Common->Port, z->ReplyTimer); }

void FileInfoState(ZmodemRecord* z) { AwaitAnswer(z, kRx, SubpacketArrival(z), kFileInfoExchange); }

void AttnDoneState(ZmodemRecord* z) {
  std::memset(z->Attention, 0, sizeof z->Attention);
  const size_t n = std::min<size_t>(z->DataLength, sizeof z->Attention - 1);
  std::memcpy(z->Attention, z->DataBuffer, n);
  SetTx(z, 1);
  ZmSendHexHeader(z, Zf::Ack);
  EnterWait(z, kRx, ZmRx::WaitFile);
  z->HuntState = 0;
}

void AttentionState(ZmodemRecord* z) {
  AwaitAnswer(z, kRx, SubpacketArrival(z), kAttentionExchange);
}

void SendPosState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  PortFlushInput(c.Port);
  z->EscapePending = false;
  EnterWait(z, kRx, ZmRx::WaitData);
  SetTx(z, c.FilePos);
  ZmSendHexHeader(z, Zf::RPos);
  c.BytesRemaining = c.FileSize > c.FilePos ? c.FileSize - c.FilePos : 0;
  c.BytesTransferred = c.FilePos;
  if (z->TimingPending) {
    z->TimingPending = false;
    TimerStart(c.ElapsedTimer, 1);
  }
  z->HuntState = 0;
}

void OpenFileState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const bool named = ZmParseFileInfo(z);
  c.LogHook(z, LogReason::ReceiveStarted);
  z->PrefixMatches = false;
  const bool accepted = named && c.AcceptFileHook(z);
  // A shorter file of that name may be the first part of this one, cut off before: the
  // sender's CRC of as many bytes tells, and then only the rest is asked for.
  if (accepted && ZmLocalPrefix(z)) {
    c.BlockErrors = 0;
    AskLocalCrc(z);
    return;
  }
  PrepareFile(z, accepted);
}

// The sender's answer to our ZCRC; a damaged one asks again, none at all leaves the file
// to its rules.
void WaitCrcState(ZmodemRecord* z) {
  const Arrival found = HeaderArrival();
  if (found == Arrival::Late) {
    CrcUnanswered(z);
    return;
  }
  AwaitAnswer(z, kRx, found, kCrcExchange);
}

void WaitDataState(ZmodemRecord* z) { AwaitAnswer(z, kRx, HeaderArrival(), kDataHeaderExchange); }

void DataState(ZmodemRecord* z) {
  const Arrival found = AwaitByte(z->Common->Port, z->ReplyTimer);
  if (found != Arrival::Answer && CommStatus == Xfer::Cancelled) {
    z->State = ZmRx::Fail;
    return;
  }
  AwaitAnswer(z, kRx, found, kDataExchange);
}

void WaitAfterEndState(ZmodemRecord* z) { AwaitAnswer(z, kRx, HeaderArrival(), kAfterEndExchange); }

void CheckEofState(ZmodemRecord* z) {
  if (z->HeaderPosition == z->Common->FilePos) {
    FileReceived(z);
  } else {
    z->State = ZmRx::SendPos;
  }
}

void SendFinState(ZmodemRecord* z) {
  SetTx(z, z->Common->FilePos);
  ZmSendHexHeader(z, Zf::Fin);
  // The far end's "OO" is often lost when it exits: a short wait, once.
  EnterWait(z, kRx, ZmRx::WaitOO);
  z->FinishOCount = 0;
}

void WaitOOState(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  if (!PortCharReady(port)) {
    if (TimerExpired(z->ReplyTimer)) {
      CommStatus = CommOk;
      z->State = ZmRx::Done;
    }
    return;
  }
  uint8_t b = 0;
  PortPeekChar(port, b, 1);
  CommStatus = CommOk;
  if (b == '\r' || b == '\n' || b == 0x8A || b == ZmChar::Xon) {
    PortGetChar(port, b);  // the end of the far end's ZFIN
    CommStatus = CommOk;
    return;
  }
  if (b != 'O') {
    // What the far end sends after the batch is the terminal's.
    z->State = ZmRx::Done;
    return;
  }
  PortGetChar(port, b);
  if (++z->FinishOCount >= 2) z->State = ZmRx::Done;
  CommStatus = CommOk;
}

void RxFailState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (c.FileOpen) {
    const uint16_t code = CommStatus;
    FinishWrite(z);  // no date: the file is not whole
    CommStatus = code;
    c.LogHook(z, LogReason::ReceiveFailed);
    CommStatus = code;
  }
  EnterWait(z, kRx, ZmRx::Drain);
}

void RxDrainState(ZmodemRecord* z) {
  if (PortOutUsed(z->Common->Port) != 0 && !TimerExpired(z->ReplyTimer)) return;
  if (z->CancelSent) {
    EnterWait(z, kRx, ZmRx::Quiet);
    TimerStart(z->QuietTimer, ZmQuietWait);
  } else {
    z->State = ZmRx::Done;
  }
}

// After a cancel: what the sender had already sent is let pass, not left to the terminal,
// until the line has been quiet a moment (within ten seconds).
void QuietState(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  const uint16_t code = CommStatus;
  // At most what waits now: a far end that never stops must not hold the step.
  for (uint16_t n = PortInUsed(port); n > 0 && PortCharReady(port); --n) {
    uint8_t b = 0;
    PortGetChar(port, b);
    TimerStart(z->QuietTimer, ZmQuietWait);
  }
  CommStatus = code;
  if (TimerExpired(z->QuietTimer) || TimerExpired(z->ReplyTimer)) z->State = ZmRx::Done;
}

void RxDoneState(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  const uint16_t code = CommStatus;
  StatusEnd(z);
  // After a batch that ended well, what follows is the terminal's; our last header
  // leaves before the line is the terminal's again.
  if (code != CommOk) {
    PortFlushInput(port);
  } else {
    PortDrainOutput(port, ZmFinishOWait);
  }
  port->ProtocolMode = false;
  CommStatus = code;
  z->State = ZmRx::Finished;
}

}  // namespace

void ZmodemReceivePrepare(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  c.EndOfFile = false;
  ResetStatus(p);
  StatusBegin(p);
  TimerStart(c.StatusTimer, c.StatusInterval);
  PortFlushInput(c.Port);
  z->ReadyHeader = Zf::RInit;
  z->State = ZmRx::SendInit;
  z->HuntState = 0;
  z->SavedStatus = 0;
  z->EscapeControls = false;
  z->EscapePending = false;
  z->CanCount = 0;
  z->UseCrc32 = true;
  z->CancelSent = false;
  z->PrefixMatches = false;
  z->Carrier = CarrierWatch{};
  CommStatus = CommOk;
}

uint8_t ZmodemReceiveStep(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  CommStatus = z->SavedStatus;
  return EndStep(z, MachineStep(z, kRx));
}

void ZmodemReceive(ZmodemRecord* z) { RunTransfer(z, ZmodemReceivePrepare, ZmodemReceiveStep); }

const StateMachine<ZmodemRecord>& ZmodemReceiveMachine() { return kRx; }

// ---- sender ----

namespace {

void StartState(ZmodemRecord* z);
void WaitInitState(ZmodemRecord* z);
void NextFileState(ZmodemRecord* z);
void SendFileState(ZmodemRecord* z);
void WaitPosState(ZmodemRecord* z);
void SendDataState(ZmodemRecord* z);
void ReadBlockState(ZmodemRecord* z);
void SendBlockState(ZmodemRecord* z);
void WaitAckState(ZmodemRecord* z);
void SendEofState(ZmodemRecord* z);
void TxDrainState(ZmodemRecord* z);
void WaitEofAckState(ZmodemRecord* z);
void SendFinalState(ZmodemRecord* z);
void WaitFinState(ZmodemRecord* z);
void TxFailState(ZmodemRecord* z);
void TxDoneState(ZmodemRecord* z);

constexpr uint8_t kTxEnding = SF::Cancellable | SF::ShowsStatus;  // the far end may hang up
constexpr uint8_t kTxActive = kTxEnding | SF::WatchesCarrier;
constexpr uint8_t kTxWaiting = kTxActive | SF::Waits;
constexpr uint8_t kTxHunting = kTxWaiting | SF::Hunts;

// What each sender state is; from TxFail on the machine ends without the stop or the status.
// clang-format off
constexpr Row kTxRows[] = {
    // state           handler          what it is         retries           wait
    {ZmTx::Start,      StartState,      kTxActive,         nullptr,          nullptr},
    {ZmTx::WaitInit,   WaitInitState,   kTxHunting | kErr, HandshakeRetries, HandshakeWait},
    {ZmTx::NextFile,   NextFileState,   kTxActive,         nullptr,          nullptr},
    {ZmTx::SendFile,   SendFileState,   kTxActive,         nullptr,          nullptr},
    {ZmTx::WaitPos,    WaitPosState,    kTxHunting | kErr, HandshakeRetries, HandshakeWait},
    {ZmTx::SendData,   SendDataState,   kTxActive,         nullptr,          nullptr},
    {ZmTx::ReadBlock,  ReadBlockState,  kTxActive,         nullptr,          nullptr},
    {ZmTx::SendBlock,  SendBlockState,  kTxHunting,        nullptr,          TransmitTimeout},
    {ZmTx::WaitAck,    WaitAckState,    kTxHunting,        nullptr,          TransmitTimeout},
    {ZmTx::SendEof,    SendEofState,    kTxActive,         nullptr,          nullptr},
    {ZmTx::Drain,      TxDrainState,    kTxWaiting,        nullptr,          TransmitTimeout},
    {ZmTx::WaitEofAck, WaitEofAckState, kTxHunting | kErr, EofRetries,       FinishWait},
    {ZmTx::SendFin,    SendFinalState,  kTxEnding,         nullptr,          nullptr},
    {ZmTx::WaitFin,    WaitFinState,    kTxEnding | SF::Waits | SF::Hunts, nullptr, FinishWait},
    {ZmTx::Fail,       TxFailState,     0,                 nullptr,          nullptr},
    {ZmTx::Done,       TxDoneState,     0,                 nullptr,          nullptr},
    {ZmTx::Finished,   nullptr,         SF::Ends,          nullptr,          nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kTxRows), "one sender row per state, in state order");

bool TxStop(ZmodemRecord* z) { return Stopped(z, ZmTx::Fail); }

// The sender's periodic status: the elapsed time kept current while a file goes, and
// every second while the last bytes leave.
void TxStatus(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *z->Common;
  if (!c.StatusDue && !TimerExpired(c.StatusTimer)) return;
  if (z->Timing) UpdateElapsed(c);
  ShowStatus(z, false, false);
  TimerStart(c.StatusTimer, z->State == ZmTx::Drain ? kDrainStatusInterval : c.StatusInterval);
  c.StatusDue = false;
}

void TxHunt(ZmodemRecord* z) { Hunt(z, ZmTx::Fail); }

void TxWatch(ZmodemRecord* z) { WatchLine(z, ZmTx::Fail); }
constexpr Machine kTx = {kTxRows, std::size(kTxRows), &ZmodemRecord::State,
                         &ZmodemRecord::ReplyTimer, TxStop, TxStatus, TxHunt, TxWatch};

// Answers a ZRPOS that comes after data were sent, unlike the first one, which WaitPosStep handles
// without counting an error.
void Reposition(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  ++c.TotalErrors;
  // A position past the end is the end.
  const uint32_t position = std::min(ZmPosition(z->RxData), c.FileSize);
  c.FilePos = position;
  c.BytesTransferred = position;
  c.BytesRemaining = c.FileSize - position;
  // Smaller blocks lose less on a noisy line: 1024 becomes 512, then 256, and stays there.
  // ReadBlockStep brings the full length back after some good blocks.
  if (c.BlockLength > 256) c.BlockLength = static_cast<uint16_t>(c.BlockLength / 2);
  z->BlockReduced = true;
  z->GoodSinceReduced = 0;
  // The end of the file may already have been read. Going back makes that block no longer the
  // last, and the data queued for the old position are dropped, as the receiver would refuse them.
  z->LastBlock = false;
  PortFlushOutput(c.Port);
  z->State = ZmTx::SendData;
}

void SendFileHeader(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  ZmSendBinaryHeader(z, Zf::File);
  ZmSendSubpacket(z);
  c.FilePos = 0;
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  EnterWait(z, kTx, ZmTx::WaitPos);
  z->HuntState = 0;
  z->InitsAfterFile = 0;
}

bool CancelHeader(uint8_t type) { return type == Zf::Can || type == Zf::Abort; }

void SenderCancelled(ZmodemRecord* z) {
  PortReportError(z->Common->Port, Xfer::Cancelled);
  z->State = ZmTx::Fail;
}

void SenderFailed(ZmodemRecord* z, uint16_t code) {
  PortReportError(z->Common->Port, code);
  z->State = ZmTx::Fail;
}

Reply TakeReady(ZmodemRecord* z) {
  switch (z->RxType) {
    case Zf::RInit:
      z->RxBufferSize = static_cast<uint16_t>(z->RxData[0] | (z->RxData[1] << 8));
      z->CanCrc32 = (z->RxData[3] & ZmFlag::CanFc32) != 0;
      z->EscapeControls = (z->RxData[3] & ZmFlag::EscapeControls) != 0;
      z->Common->CheckType = z->CanCrc32 ? 4 : 3;
      z->State = ZmTx::NextFile;
      break;
    case Zf::Challenge:
      std::memcpy(z->TxData, z->RxData, 4);
      ZmSendHexHeader(z, Zf::Ack);
      break;
    case Zf::RQInit: break;
    default: ZmSendHexHeader(z, Zf::Nak); break;
  }
  return Reply::Taken;
}

void AskReadyAgain(ZmodemRecord* z) {
  SetTx(z, 0);
  ZmSendHexHeader(z, Zf::RQInit);
  RestartWait(z, kTx);
}
void ReadyNotHeard(ZmodemRecord* z) { SenderFailed(z, CommClass + ZmStatus::HandshakeFailed); }

void SkipFile(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  CommStatus = ZmStatus::FileSkipped;
  ShowStatus(z, false, false);
  CommStatus = CommOk;
  c.FileProcs.FinishRead(z);
  c.LogHook(z, LogReason::TransmitSkipped);
  z->State = ZmTx::NextFile;
}

void StartAt(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const uint32_t position = std::min(ZmPosition(z->RxData), c.FileSize);
  c.FilePos = position;
  c.BytesTransferred = position;
  c.StartOffset = position;
  c.BytesRemaining = c.FileSize - position;
  z->State = ZmTx::SendData;
}

void AnswerCrc(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const uint32_t crc = FileCrc32(z, c.PathName, ZmPosition(z->RxData));
  if (CommStatus != CommOk) {
    z->State = ZmTx::Fail;
  } else {
    SetTx(z, ~crc);
    ZmSendHexHeader(z, Zf::Crc);
  }
}

Reply TakePosition(ZmodemRecord* z) {
  switch (z->RxType) {
    case Zf::RInit:
      // A receiver repeats its ready header (to our ZRQINIT, to our ZEOF) after the one
      // we acted on: the first after the file information is ignored, or the file would
      // start again. A second means it did not get the information (a receiver may
      // answer a damaged ZFILE header with two at once).
      return ++z->InitsAfterFile < 2 ? Reply::Taken : Reply::Wrong;
    case Zf::Nak: return Reply::Wrong;  // the receiver lost our file information
    case Zf::Crc: AnswerCrc(z); break;
    case Zf::Skip: SkipFile(z); break;
    case Zf::RPos: StartAt(z); break;
    case Zf::Can:
    case Zf::Abort: SenderCancelled(z); break;
    default: break;
  }
  return Reply::Taken;
}

void PositionNotHeard(ZmodemRecord* z) { SenderFailed(z, CommTimeout); }

Reply TakeEofAnswer(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  switch (z->RxType) {
    case Zf::Can:
    case Zf::Abort: SenderCancelled(z); break;
    case Zf::RPos: Reposition(z); break;
    case Zf::Ack: break;
    case Zf::Skip:
    case Zf::RInit:
      c.FileProcs.FinishRead(z);
      CommStatus = CommOk;
      c.LogHook(z, LogReason::TransmitEnded);
      z->Timing = false;
      z->State = ZmTx::NextFile;
      break;
    default: ZmSendBinaryHeader(z, Zf::Nak); break;
  }
  return Reply::Taken;
}

void SendEofAgain(ZmodemRecord* z) { z->State = ZmTx::SendEof; }
void EofNotAnswered(ZmodemRecord* z) { z->State = ZmTx::Fail; }

// The sender's exchanges.
constexpr ZmExchange kReadyRequest = {TakeReady, AskReadyAgain, ReadyNotHeard};
constexpr ZmExchange kFileOffer = {TakePosition, SendFileHeader, PositionNotHeard};
constexpr ZmExchange kEndOfFile = {TakeEofAnswer, SendEofAgain, EofNotAnswered};

void StartState(ZmodemRecord* z) {
  z->CanCount = 0;
  PortPutString(z->Common->Port, "rz\r");
  SetTx(z, 0);
  ZmSendHexHeader(z, Zf::RQInit);
  z->Common->BlockErrors = 0;
  EnterWait(z, kTx, ZmTx::WaitInit);
  z->HuntState = 0;
}

void WaitInitState(ZmodemRecord* z) { AwaitAnswer(z, kTx, HeaderArrival(), kReadyRequest); }

void NextFileState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (!c.NextFileHook(z, c.PathName)) {
    CommStatus = CommOk;
    z->State = ZmTx::SendFin;
    return;
  }
  z->FileStarted = true;
  c.PathName = StrUpper(c.PathName);
  c.LogHook(z, LogReason::TransmitStarted);
  c.FilePos = 0;
  c.BlockLength = 1024;
  z->BlockReduced = false;
  c.FileProcs.PrepareRead(z);
  if (CommStatus != CommOk) {
    ZmCancel(z);
    z->State = ZmTx::Fail;
    return;
  }
  TimerStart(c.ElapsedTimer, 1);
  z->Timing = true;
  SetTx(z, 0);
  z->TxData[2] = z->ManagementOption;
  z->TxData[3] = z->ResumeWanted ? ZmFlag::Resume : 0;
  ZmBuildFileInfo(z);
  c.StatusDue = true;
  z->State = ZmTx::SendFile;
}

void SendFileState(ZmodemRecord* z) {
  z->SubpacketEnd = ZmChar::CrcW;
  ZmBuildSubpacket(z, z->DataBuffer, z->DataLength);
  z->Common->BlockErrors = 0;
  SendFileHeader(z);
}

void WaitPosState(ZmodemRecord* z) { AwaitAnswer(z, kTx, HeaderArrival(), kFileOffer); }

void SendDataState(ZmodemRecord* z) {
  z->WindowCount = 0;
  z->Common->BlockErrors = 0;
  SetTx(z, z->Common->FilePos);
  ZmSendBinaryHeader(z, Zf::Data);
  z->State = ZmTx::ReadBlock;
}

void ReadBlockState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (z->BlockReduced) {
    if (++z->GoodSinceReduced > 4) {
      z->BlockReduced = false;
      c.BlockLength = 1024;
    }
  }
  uint16_t count = c.BlockLength;
  z->LastBlock = c.FileProcs.ReadBlock(z, z->DataBuffer, count);
  if (CommStatus != CommOk) {
    KeepCancel(z);
    z->State = ZmTx::Fail;
    return;
  }
  z->DataLength = count;
  if (z->RxBufferSize != 0) z->WindowCount = static_cast<uint16_t>(z->WindowCount + count);
  if (z->LastBlock) {
    z->SubpacketEnd = ZmChar::CrcE;
  } else if (z->RxBufferSize != 0 && z->WindowCount >= z->RxBufferSize) {
    z->SubpacketEnd = ZmChar::CrcW;
  } else {
    z->SubpacketEnd = ZmChar::CrcG;
  }
  ZmBuildSubpacket(z, z->DataBuffer, z->DataLength);
  EnterWait(z, kTx, ZmTx::SendBlock);
  c.BlockErrors = 0;
}

// A header that comes while data goes out: a cancel, a repositioning, or one we answer
// with ZNAK. False when the machine leaves the state.
bool HeaderDuringData(ZmodemRecord* z) {
  if (CommStatus == Xfer::BadCheck) {
    ZmSendBinaryHeader(z, Zf::Nak);
    return true;
  }
  if (CommStatus != Xfer::HeaderComplete) return true;
  switch (z->RxType) {
    case Zf::Can:
    case Zf::Abort: SenderCancelled(z); return false;
    case Zf::RPos: Reposition(z); return false;
    case Zf::Ack:
    case Zf::Skip:
    case Zf::RInit: return true;
    default: ZmSendBinaryHeader(z, Zf::Nak); return true;
  }
}

void SendBlockState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  PortRecord* port = c.Port;
  if (!HeaderDuringData(z)) return;
  if (static_cast<uint32_t>(z->EscapedLength) + 30 < PortOutFree(port)) {
    ZmSendSubpacket(z);
    CommStatus = CommOk;
    c.StatusDue = true;
    if (z->LastBlock) {
      c.BlockErrors = 0;
      z->State = ZmTx::SendEof;
    } else if (z->SubpacketEnd == ZmChar::CrcW) {
      EnterWait(z, kTx, ZmTx::WaitAck);
    } else {
      z->State = ZmTx::ReadBlock;
    }
  } else if (TimerExpired(z->ReplyTimer)) {
    SenderFailed(z, CommRingFull);
  }
}

// The answer to a ZCRCW: ZACK goes on with the data; a damaged or late one too (the next
// ZDATA says where we are), without a limit of its own.
void WaitAckState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  switch (HeaderArrival()) {
    case Arrival::Answer:
      if (CancelHeader(z->RxType)) {
        SenderCancelled(z);
      } else if (z->RxType == Zf::Ack) {
        z->State = ZmTx::SendData;
      } else if (z->RxType == Zf::RPos) {
        Reposition(z);
      } else {
        ZmSendBinaryHeader(z, Zf::Nak);
      }
      break;
    case Arrival::Damaged:
    case Arrival::Late:
      ++c.TotalErrors;
      z->State = ZmTx::SendData;
      break;
    default: break;
  }
}

void SendEofState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  SetTx(z, c.FilePos);
  ZmSendBinaryHeader(z, Zf::Eof);
  EnterWait(z, kTx, ZmTx::Drain);
  TimerStart(c.StatusTimer, kDrainStatusInterval);
}

void TxDrainState(ZmodemRecord* z) {
  if (PortOutUsed(z->Common->Port) == 0) {
    z->HuntState = 0;
    EnterWait(z, kTx, ZmTx::WaitEofAck);
  } else if (TimerExpired(z->ReplyTimer)) {
    CommStatus = CommTimeout;
    z->State = ZmTx::Fail;
  }
}

void WaitEofAckState(ZmodemRecord* z) { AwaitAnswer(z, kTx, HeaderArrival(), kEndOfFile); }

void SendFinalState(ZmodemRecord* z) {
  SetTx(z, z->Common->FilePos);
  ZmSendHexHeader(z, Zf::Fin);
  EnterWait(z, kTx, ZmTx::WaitFin);
  z->Common->BlockErrors = 0;
  z->HuntState = 0;
}

void WaitFinState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const Arrival found = HeaderArrival();
  if (found == Arrival::Nothing) return;
  // A receiver still asking for a file lost our ZFIN: it would wait for the next file and
  // end in an error although every file arrived. It gets the ZFIN again, FinishTries in all.
  if (found == Arrival::Answer && z->RxType == Zf::RInit && c.BlockErrors + 1 < z->FinishTries) {
    ++c.BlockErrors;
    SetTx(z, c.FilePos);
    ZmSendHexHeader(z, Zf::Fin);
    RestartWait(z, kTx);
    z->HuntState = 0;
    CommStatus = CommOk;
    return;
  }
  if (found == Arrival::Answer && z->RxType == Zf::Fin) PortPutString(c.Port, "OO");
  // Any other answer, or none, ends the batch as it is.
  CommStatus = CommOk;
  z->State = ZmTx::Done;
}

void TxFailState(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const uint16_t code = CommStatus;
  if (z->FileStarted && c.FileOpen) {
    c.FileProcs.FinishRead(z);
    CommStatus = code;
    c.LogHook(z, LogReason::TransmitFailed);
  }
  // A cancel string just queued must still leave.
  if (code != Xfer::Cancelled) PortFlushOutput(c.Port);
  CommStatus = code;
  z->State = ZmTx::Done;
}

void TxDoneState(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  const uint16_t code = CommStatus;
  // The "OO" or the cancel string leaves before the line is the terminal's again.
  PortDrainOutput(port, ZmFinishOWait);
  PortFlushInput(port);
  StatusEnd(z);
  port->ProtocolMode = false;
  CommStatus = code;
  if (CommStatus == CommOk && !z->FileStarted) CommStatus = Xfer::NoMatchingFile;
  z->Timing = false;
  z->State = ZmTx::Finished;
}

}  // namespace

void ZmodemTransmitPrepare(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *p->Common;
  c.FirstSearch = true;
  c.FileListPos = 0;
  c.Port->ProtocolMode = true;
  z->HuntState = 0;
  ResetStatus(p);
  StatusBegin(p);
  TimerStart(c.StatusTimer, c.StatusInterval);
  c.StatusDue = false;
  z->Timing = false;
  z->State = ZmTx::Start;
  z->FileStarted = false;
  z->SavedStatus = 0;
  z->EscapeControls = false;
  z->EscapePending = false;
  z->CanCount = 0;
  z->Carrier = CarrierWatch{};
  CommStatus = CommOk;
}

uint8_t ZmodemTransmitStep(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  CommStatus = z->SavedStatus;
  return EndStep(z, MachineStep(z, kTx));
}

void ZmodemTransmit(ZmodemRecord* z) { RunTransfer(z, ZmodemTransmitPrepare, ZmodemTransmitStep); }

const StateMachine<ZmodemRecord>& ZmodemTransmitMachine() { return kTx; }
