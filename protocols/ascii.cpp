// The ASCII sender and receiver as state machines.
#include "protocols/ascii.h"

#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"

namespace {

namespace Tx {
constexpr uint8_t Open = 0, Read = 1, WaitRoom = 2, Send = 3, Drain = 4, Finish = 5, Done = 6;
}
namespace Rx {
constexpr uint8_t Open = 7, Collect = 8, Write = 9, Finish = 10, Done = 11;
}

AsciiRecord* As(TransferRecord* p) { return static_cast<AsciiRecord*>(p); }

bool AsciiCheckAbort(AsciiRecord* a) {
  PortRecord* port = a->Common->Port;
  if (port->AbortHook == nullptr || !port->AbortHook()) return false;
  CommStatus = CommAborted;  // no cancel sequence: the line carries no protocol
  return true;
}

uint8_t TransmitResult(uint8_t state) {
  if (state == Tx::WaitRoom || state == Tx::Drain) return 1;
  return state == Tx::Done ? 2 : 0;
}

uint8_t ReceiveResult(uint8_t state) {
  if (state == Rx::Collect) return 1;
  return state == Rx::Done ? 2 : 0;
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
  c.BytesTransferred += n;
  c.BytesRemaining = c.BytesRemaining > n ? c.BytesRemaining - n : 0;
  c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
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

uint8_t AsciiTransmitStep(TransferRecord* p) {
  AsciiRecord* a = As(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (a->State < Tx::Finish && AsciiCheckAbort(a)) {
    a->State = Tx::Finish;
    c.StatusDue = false;
  }
  if (a->State < Tx::Finish) StatusCheck(p);
  switch (a->State) {
    case Tx::Open:
      ResetStatus(p);
      a->LastBlock = false;
      if (!CheckedAlloc(a->TextBuffer, AsciiBufferBytes)) {
        PortReportError(port, CommOutOfMemory);
        StatusEnd(p);
        port->ProtocolMode = false;
        a->State = Tx::Done;
        return 2;
      }
      c.PathName = StrUpper(c.PathName).substr(0, PathNameMax);
      c.LogHook(p, LogReason::TransmitStarted);
      c.FileProcs.PrepareRead(p);
      if (CommStatus != CommOk) {
        a->State = Tx::Finish;
        break;
      }
      c.FilePos = 0;
      TimerStart(c.ElapsedTimer, 1);
      a->State = Tx::Read;
      break;
    case Tx::Read:
      a->SendCount = c.BlockLength;
      a->LastBlock = c.FileProcs.ReadBlock(p, a->TextBuffer, a->SendCount);
      TimerStart(a->WaitTimer, c.TransmitTimeout);
      a->SendPos = 1;
      a->State = Tx::WaitRoom;
      break;
    case Tx::WaitRoom:
      if (PortOutFree(port) > c.BlockLength) {
        a->State = Tx::Send;
      } else if (TimerExpired(a->WaitTimer)) {
        PortReportError(port, CommRingFull);
        a->State = Tx::Finish;
      }
      break;
    case Tx::Send:
      if (a->SendCount == 0 || CommStatus != CommOk) {
        a->State = Tx::Finish;
        break;
      }
      if (!AsciiSendChars(a)) break;
      if (CommStatus != CommOk) {
        PortFlushOutput(port);
        a->State = Tx::Finish;
        break;
      }
      ++c.BlockNumber;
      c.FilePos += c.BlockLength;
      if (a->LastBlock) {
        TimerStart(a->WaitTimer, c.TransmitTimeout);
        a->State = Tx::Drain;
      } else {
        a->State = Tx::Read;
      }
      c.StatusDue = true;
      c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
      break;
    case Tx::Drain:
      if (PortOutUsed(port) <= 1) {
        CommStatus = Xfer::EndAcknowledged;
        a->State = Tx::Finish;
      } else if (TimerExpired(a->WaitTimer)) {
        PortReportError(port, CommClass + CommTimeout);
        a->State = Tx::Finish;
      }
      break;
    case Tx::Finish: {
      const uint16_t outcome = CommStatus;
      c.FileProcs.FinishRead(p);
      if (outcome == Xfer::EndAcknowledged) {
        CommStatus = CommOk;
        c.LogHook(p, LogReason::TransmitEnded);
        CommStatus = CommOk;
      } else {
        CommStatus = outcome;
        c.LogHook(p, LogReason::TransmitFailed);
        CommStatus = outcome;
      }
      const uint16_t keep = CommStatus;
      StatusEnd(p);
      CheckedFree(a->TextBuffer, AsciiBufferBytes);
      port->ProtocolMode = false;
      CommStatus = keep;
      a->State = Tx::Done;
      break;
    }
    default:
      return 2;
  }
  return TransmitResult(a->State);
}

void AsciiTransmit(AsciiRecord* p) { RunTransfer(p, AsciiTransmitPrepare, AsciiTransmitStep); }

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

uint8_t AsciiReceiveStep(TransferRecord* p) {
  AsciiRecord* a = As(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (a->State < Rx::Finish && AsciiCheckAbort(a)) {
    // The user's way of ending a capture: what was collected is still written.
    c.StatusDue = false;
    CommStatus = CommOk;
    if (a->State == Rx::Collect || a->State == Rx::Write) {
      a->EofSeen = true;
      a->State = Rx::Write;
    } else {
      CommStatus = Xfer::EndAcknowledged;
      a->State = Rx::Finish;
    }
  }
  if (a->State < Rx::Finish && (c.StatusDue || TimerExpired(c.StatusTimer))) {
    // The display is told that an ASCII receive runs.
    const uint16_t saved = CommStatus;
    if (CommStatus == CommOk) CommStatus = Xfer::AsciiReceiving;
    StatusCheck(p);
    CommStatus = saved;
  }
  switch (a->State) {
    case Rx::Open:
      if (!CheckedAlloc(a->TextBuffer, AsciiBufferBytes)) {
        PortReportError(port, CommOutOfMemory);
        a->State = Rx::Finish;
        break;
      }
      if (c.PathName.empty()) {
        PortReportError(port, Xfer::NoFileName);
        a->State = Rx::Finish;
        break;
      }
      c.PathName = StrUpper(c.PathName).substr(0, PathNameMax);
      c.LogHook(p, LogReason::ReceiveStarted);
      if (!c.AcceptFileHook(p)) {
        PortReportError(port, CommClass + Xfer::FileRefused);
        a->State = Rx::Finish;
        break;
      }
      c.FileProcs.PrepareWrite(p);
      if (CommStatus != CommOk) {
        a->State = Rx::Finish;
        break;
      }
      c.FilePos = 0;
      c.BlockNumber = 1;
      TimerStart(a->WaitTimer, a->ReceiveWait);
      a->FirstBytePending = true;
      a->ReceivedCount = 0;
      c.StatusDue = true;
      a->State = Rx::Collect;
      break;
    case Rx::Collect:
      while (a->ReceivedCount < c.BlockLength && PortCharReady(port)) {
        if (a->FirstBytePending) {
          a->FirstBytePending = false;
          TimerStart(c.ElapsedTimer, 1);
        }
        uint8_t b = 0;
        PortGetChar(port, b);
        a->TextBuffer[a->ReceivedCount++] = b;
        // The driver reports a line error with the next byte taken, not always with
        // the damaged one: any error in the block keeps the block from the file.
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
      break;
    case Rx::Write: {
      uint16_t n = a->ReceivedCount;
      AsciiCountReceived(a, n);
      if (CommStatus != CommOk) {
        a->State = Rx::Finish;  // a line error came with the last byte taken
        break;
      }
      if (n > 0 && c.FileProcs.WriteBlock(p, a->TextBuffer, n)) {
        a->State = Rx::Finish;
        break;
      }
      c.FilePos += n;
      TimerStart(a->WaitTimer, a->ReceiveWait);
      c.StatusDue = true;
      a->ReceivedCount = 0;
      if (a->EofSeen) {
        CommStatus = Xfer::EndAcknowledged;
        a->State = Rx::Finish;
      } else {
        a->State = Rx::Collect;
      }
      break;
    }
    case Rx::Finish: {
      // 0x1A, a quiet line and the user's stop end a capture well; anything else
      // (a file that exists, a disk or line error) keeps its code.
      const uint16_t outcome = CommStatus;
      CommStatus = CommOk;
      c.FileProcs.FinishWrite(p);
      const uint16_t flushed = CommStatus;
      const bool good = outcome == Xfer::EndAcknowledged && flushed == CommOk;
      CommStatus = good ? CommOk : (outcome == Xfer::EndAcknowledged ? flushed : outcome);
      const uint16_t keep = CommStatus;
      c.LogHook(p, good ? LogReason::ReceiveEnded : LogReason::ReceiveFailed);
      StatusEnd(p);
      port->ProtocolMode = false;
      CheckedFree(a->TextBuffer, AsciiBufferBytes);
      CommStatus = keep;
      a->State = Rx::Done;
      break;
    }
    default:
      return 2;
  }
  return ReceiveResult(a->State);
}

void AsciiReceive(AsciiRecord* p) { RunTransfer(p, AsciiReceivePrepare, AsciiReceiveStep); }
