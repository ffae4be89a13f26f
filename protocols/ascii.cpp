// The ASCII sender and receiver as state tables. There is no exchange on the line: the
// waits are for room in the transmit ring, for the last bytes to leave, and for a block
// of received bytes to fill.
#include "protocols/ascii.h"

#include <iterator>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"

namespace {

using Row = StateRow<AsciiRecord>;
using Machine = StateMachine<AsciiRecord>;
namespace SF = StateFlag;
namespace Tx = AsciiTxState;
namespace Rx = AsciiRxState;

AsciiRecord* As(TransferRecord* p) { return static_cast<AsciiRecord*>(p); }

bool AsciiCheckAbort(AsciiRecord* a) {
  if (!TransferAbortAsked(a)) return false;
  CommStatus = CommAborted;  // no cancel sequence: the line carries no protocol
  return true;
}

}  // namespace

void AsciiInit(AsciiRecord*& p, PortRecord* port) { AsciiInitOptions(p, port, 0, 0, 0); }

void AsciiInitOptions(AsciiRecord*& p, PortRecord* port, uint16_t char_delay, uint16_t line_delay,
                      uint16_t options) {
  CommStatus = CommOk;
  p = nullptr;
  ProtocolRecord* common = nullptr;
  ProtocolInit(common, port, options);
  if (CommStatus != CommOk) return;
  AsciiRecord* a = new (std::nothrow) AsciiRecord;
  if (a == nullptr) {
    ProtocolDone(common);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  a->Common = common;
  a->CharDelay = char_delay;
  a->LineDelay = line_delay;
  common->ProtocolType = ProtocolType::Ascii;
  common->BlockLength = 60;
  p = a;
}

void AsciiDone(AsciiRecord*& p) {
  if (p == nullptr) return;
  CheckedFree(p->TextBuffer, AsciiBufferBytes);
  ProtocolDone(p->Common);
  delete p;
  p = nullptr;
}

bool AsciiSendChars(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  uint16_t delays = 0;
  while (a->SendPos <= a->SendCount) {
    const uint8_t b = a->TextBuffer[a->SendPos - 1];
    if (b == PadByte && (c.Options & ProtocolOption::AsciiStopAtEof) != 0) return true;
    PortPutChar(c.Port, b);
    ++a->SendPos;
    ++c.BytesTransferred;
    if (a->CharDelay > 0) {
      DelayMs(a->CharDelay);
      if (++delays > a->ChunkLimit) return false;
    }
    if (b == a->LineEndChar && a->LineDelay > 0) {
      DelayMs(a->LineDelay);
      if (++delays > a->ChunkLimit) return false;
    }
  }
  return true;
}

void AsciiCountReceived(AsciiRecord* a, uint16_t& n) {
  ProtocolRecord& c = *a->Common;
  for (uint16_t i = n; i > 0; --i) {
    if (a->TextBuffer[i - 1] == PadByte) {
      n = i;  // the last 0x1A is kept
      a->EofSeen = true;
      break;
    }
  }
  CountTransferred(c, n);
}

void AsciiTransmitPrepare(TransferRecord* p) {
  AsciiRecord* a = As(p);
  ProtocolRecord& c = *p->Common;
  c.FirstSearch = true;
  c.FileListPos = 0;
  c.Port->ProtocolMode = true;
  CommStatus = CommOk;
  ResetStatus(p);
  StatusBegin(p);
  a->EofSeen = false;
  c.BlockNumber = 0;
  if (!c.NextFileHook(p, c.PathName)) {
    StatusEnd(p);
    c.Port->ProtocolMode = false;
    return;
  }
  c.StatusDue = true;
  a->State = Tx::Open;
}

namespace {

int32_t ReceiveWait(const AsciiRecord* a) { return a->ReceiveWait; }

void OpenSendState(AsciiRecord* a);
void ReadState(AsciiRecord* a);
void WaitRoomState(AsciiRecord* a);
void SendState(AsciiRecord* a);
void DrainState(AsciiRecord* a);
void FinishSendState(AsciiRecord* a);

constexpr uint8_t kActive = SF::Cancellable | SF::ShowsStatus;
constexpr uint8_t kWaiting = kActive | SF::Waits;

// clang-format off
constexpr Row kTxRows[] = {
    // state       handler          what it is  retries  wait
    {Tx::Open,     OpenSendState,   kActive,    nullptr, nullptr},
    {Tx::Read,     ReadState,       kActive,    nullptr, nullptr},
    {Tx::WaitRoom, WaitRoomState,   kWaiting,   nullptr, TransmitTimeout},
    {Tx::Send,     SendState,       kActive,    nullptr, nullptr},
    {Tx::Drain,    DrainState,      kWaiting,   nullptr, TransmitTimeout},
    {Tx::Finish,   FinishSendState, 0,          nullptr, nullptr},
    {Tx::Done,     nullptr,         SF::Ends,   nullptr, nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kTxRows), "one sender row per state, in state order");

// The user's stop: nothing more is sent.
bool TxStop(AsciiRecord* a) {
  if (!AsciiCheckAbort(a)) return false;
  a->State = Tx::Finish;
  a->Common->StatusDue = false;
  return true;
}

constexpr Machine kTx = {kTxRows, std::size(kTxRows), &AsciiRecord::State,
                         &AsciiRecord::WaitTimer, TxStop, StatusCheck, nullptr};

void OpenSendState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  PortRecord* port = c.Port;
  ResetStatus(a);
  a->LastBlock = false;
  if (!CheckedAlloc(a->TextBuffer, AsciiBufferBytes)) {
    PortReportError(port, CommOutOfMemory);
    StatusEnd(a);
    port->ProtocolMode = false;
    a->State = Tx::Done;
    return;
  }
  c.PathName = StrUpper(c.PathName).substr(0, PathNameMax);
  c.LogHook(a, LogReason::TransmitStarted);
  c.FileProcs.PrepareRead(a);
  if (CommStatus != CommOk) {
    a->State = Tx::Finish;
    return;
  }
  c.FilePos = 0;
  TimerStart(c.ElapsedTimer, 1);
  a->State = Tx::Read;
}

void ReadState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  a->SendCount = c.BlockLength;
  a->LastBlock = c.FileProcs.ReadBlock(a, a->TextBuffer, a->SendCount);
  EnterWait(a, kTx, Tx::WaitRoom);
  a->SendPos = 1;
}

void WaitRoomState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  if (PortOutFree(c.Port) > c.BlockLength) {
    a->State = Tx::Send;
  } else if (TimerExpired(a->WaitTimer)) {
    PortReportError(c.Port, CommRingFull);
    a->State = Tx::Finish;
  }
}

void SendState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  if (a->SendCount == 0 || CommStatus != CommOk) {
    a->State = Tx::Finish;
    return;
  }
  if (!AsciiSendChars(a)) return;  // a delay limit: the block goes on in the next step
  if (CommStatus != CommOk) {
    PortFlushOutput(c.Port);
    a->State = Tx::Finish;
    return;
  }
  ++c.BlockNumber;
  c.FilePos += c.BlockLength;
  if (a->LastBlock) {
    EnterWait(a, kTx, Tx::Drain);
  } else {
    a->State = Tx::Read;
  }
  c.StatusDue = true;
  UpdateElapsed(c);
}

void DrainState(AsciiRecord* a) {
  PortRecord* port = a->Common->Port;
  if (PortOutUsed(port) <= 1) {
    CommStatus = Xfer::EndAcknowledged;
    a->State = Tx::Finish;
  } else if (TimerExpired(a->WaitTimer)) {
    PortReportError(port, CommClass + CommTimeout);
    a->State = Tx::Finish;
  }
}

void FinishSendState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishRead(a);
  LogOutcome(a, outcome, LogReason::TransmitEnded, LogReason::TransmitFailed);
  const uint16_t keep = CommStatus;
  StatusEnd(a);
  CheckedFree(a->TextBuffer, AsciiBufferBytes);
  c.Port->ProtocolMode = false;
  CommStatus = keep;
  a->State = Tx::Done;
}

}  // namespace

uint8_t AsciiTransmitStep(TransferRecord* p) {
  return MachineStep(As(p), kTx);
}

void AsciiTransmit(AsciiRecord* p) { RunTransfer(p, AsciiTransmitPrepare, AsciiTransmitStep); }

const StateMachine<AsciiRecord>& AsciiTransmitMachine() { return kTx; }

void AsciiReceivePrepare(TransferRecord* p) {
  AsciiRecord* a = As(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  c.EndOfFile = false;
  CommStatus = CommOk;
  a->FirstBytePending = false;
  a->State = Rx::Open;
  ResetStatus(p);
  StatusBegin(p);
}

namespace {

void OpenReceiveState(AsciiRecord* a);
void CollectState(AsciiRecord* a);
void WriteState(AsciiRecord* a);
void FinishReceiveState(AsciiRecord* a);

// clang-format off
constexpr Row kRxRows[] = {
    // state      handler             what it is  retries  wait
    {Rx::Open,    OpenReceiveState,   kActive,    nullptr, nullptr},
    {Rx::Collect, CollectState,       kWaiting,   nullptr, ReceiveWait},
    {Rx::Write,   WriteState,         kActive,    nullptr, nullptr},
    {Rx::Finish,  FinishReceiveState, 0,          nullptr, nullptr},
    {Rx::Done,    nullptr,            SF::Ends,   nullptr, nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kRxRows), "one receiver row per state, in state order");

// The user's way of ending a capture: what was collected is still written.
bool RxStop(AsciiRecord* a) {
  if (!AsciiCheckAbort(a)) return false;
  a->Common->StatusDue = false;
  CommStatus = CommOk;
  if (a->State == Rx::Collect || a->State == Rx::Write) {
    a->EofSeen = true;
    a->State = Rx::Write;
  } else {
    CommStatus = Xfer::EndAcknowledged;
    a->State = Rx::Finish;
  }
  return true;
}

// The display is told that an ASCII receive runs.
void RxStatus(TransferRecord* p) {
  ProtocolRecord& c = *p->Common;
  if (!c.StatusDue && !TimerExpired(c.StatusTimer)) return;
  const uint16_t saved = CommStatus;
  if (CommStatus == CommOk) CommStatus = Xfer::AsciiReceiving;
  StatusCheck(p);
  CommStatus = saved;
}

constexpr Machine kRx = {kRxRows, std::size(kRxRows), &AsciiRecord::State,
                         &AsciiRecord::WaitTimer, RxStop, RxStatus, nullptr};

void OpenReceiveState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  PortRecord* port = c.Port;
  if (!CheckedAlloc(a->TextBuffer, AsciiBufferBytes)) {
    PortReportError(port, CommOutOfMemory);
    a->State = Rx::Finish;
    return;
  }
  if (c.PathName.empty()) {
    PortReportError(port, Xfer::NoFileName);
    a->State = Rx::Finish;
    return;
  }
  c.PathName = StrUpper(c.PathName).substr(0, PathNameMax);
  c.LogHook(a, LogReason::ReceiveStarted);
  if (!c.AcceptFileHook(a)) {
    PortReportError(port, CommClass + Xfer::FileRefused);
    a->State = Rx::Finish;
    return;
  }
  c.FileProcs.PrepareWrite(a);
  if (CommStatus != CommOk) {
    a->State = Rx::Finish;
    return;
  }
  c.FilePos = 0;
  c.BlockNumber = 1;
  EnterWait(a, kRx, Rx::Collect);
  a->FirstBytePending = true;
  a->ReceivedCount = 0;
  c.StatusDue = true;
}

void CollectState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  PortRecord* port = c.Port;
  while (a->ReceivedCount < c.BlockLength && PortCharReady(port)) {
    if (a->FirstBytePending) {
      a->FirstBytePending = false;
      TimerStart(c.ElapsedTimer, 1);
    }
    uint8_t b = 0;
    PortGetChar(port, b);
    a->TextBuffer[a->ReceivedCount++] = b;
    // The driver reports a line error with the next byte taken, not always with the
    // damaged one: any error in the block keeps the block from the file.
    if (CommStatus != CommOk) break;
  }
  if (CommStatus != CommOk) {
    a->State = Rx::Write;
  } else if (a->ReceivedCount >= c.BlockLength) {
    a->State = Rx::Write;
  } else if (TimerExpired(a->WaitTimer)) {
    a->EofSeen = true;  // a quiet line ends the capture
    a->State = Rx::Write;
  }
}

void WriteState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  uint16_t n = a->ReceivedCount;
  AsciiCountReceived(a, n);
  if (CommStatus != CommOk) {
    a->State = Rx::Finish;  // a line error came with the last byte taken
    return;
  }
  if (n > 0 && c.FileProcs.WriteBlock(a, a->TextBuffer, n)) {
    a->State = Rx::Finish;
    return;
  }
  c.FilePos += n;
  c.StatusDue = true;
  a->ReceivedCount = 0;
  if (a->EofSeen) {
    CommStatus = Xfer::EndAcknowledged;
    a->State = Rx::Finish;
  } else {
    EnterWait(a, kRx, Rx::Collect);
  }
}

void FinishReceiveState(AsciiRecord* a) {
  ProtocolRecord& c = *a->Common;
  // 0x1A, a quiet line and the user's stop end a capture well; anything else (a file
  // that exists, a disk or line error) keeps its code.
  const uint16_t outcome = CommStatus;
  CommStatus = CommOk;
  c.FileProcs.FinishWrite(a);
  const uint16_t flushed = CommStatus;
  const bool good = outcome == Xfer::EndAcknowledged && flushed == CommOk;
  CommStatus = good ? CommOk : (outcome == Xfer::EndAcknowledged ? flushed : outcome);
  const uint16_t keep = CommStatus;
  c.LogHook(a, good ? LogReason::ReceiveEnded : LogReason::ReceiveFailed);
  StatusEnd(a);
  c.Port->ProtocolMode = false;
  CheckedFree(a->TextBuffer, AsciiBufferBytes);
  CommStatus = keep;
  a->State = Rx::Done;
}

}  // namespace

uint8_t AsciiReceiveStep(TransferRecord* p) {
  return MachineStep(As(p), kRx);
}

void AsciiReceive(AsciiRecord* p) { RunTransfer(p, AsciiReceivePrepare, AsciiReceiveStep); }

const StateMachine<AsciiRecord>& AsciiReceiveMachine() { return kRx; }
