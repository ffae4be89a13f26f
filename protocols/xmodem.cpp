// The Xmodem sender and receiver as state machines: a step never waits for the line,
// it looks at what is there and returns 1 when it has to wait.
#include "protocols/xmodem.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/xmodem_framing.h"

namespace {

constexpr uint16_t SendBufferBytes = 1024;
constexpr uint16_t ReceiveBufferBytes = XmMaxBlockBytes;

// Step results.
constexpr uint8_t RunAgain = 0;
constexpr uint8_t Waiting = 1;
constexpr uint8_t Finished = 2;

// Transmit states 0..12, receive states 13..20.
namespace Tx {
constexpr uint8_t Start = 0, Handshake = 1, ReadNext = 2, WaitRoom = 3, SendBlock = 4,
                  WaitLeave = 5, WaitAck = 6, WaitLastLeave = 7, FirstEot = 8, EotAgain = 9,
                  WaitEotReply = 10, Finish = 11, Done = 12;
}
namespace Rx {
constexpr uint8_t Start = 13, WaitByte = 14, WaitBlockStart = 15, Collect = 16, Check = 17,
                  Refused = 18, Finish = 19, Done = 20;
}

XmodemRecord* Xm(TransferRecord* p) { return static_cast<XmodemRecord*>(p); }

void CountError(ProtocolRecord& c) {
  ++c.BlockErrors;
  ++c.TotalErrors;
}

bool AbortAsked(PortRecord* port) { return port->AbortHook != nullptr && port->AbortHook(); }

bool ReadByte(PortRecord* port, uint8_t& b) {
  PortGetChar(port, b);
  return CommStatus == CommOk;
}

}  // namespace

bool XmCarrierUp(PortRecord* port) {
  constexpr uint8_t CarrierBit = 0x80;  // DCD in the modem status
  return (PortModemStatus(port) & CarrierBit) != 0;
}

// In streaming mode the receiver acknowledges nothing.
void XmSendReply(XmodemRecord* x, uint8_t c) {
  if (x->Streaming && c == XmChar::Ack) return;
  PortPutChar(x->Common->Port, c);
}

bool XmCheckAbort(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  if (!AbortAsked(c.Port)) return false;
  CommStatus = CommAborted;
  XmSendCancel(x);
  PortReportError(c.Port, Xfer::Cancelled);
  StatusEnd(x);
  CommStatus = Xfer::Cancelled;
  return true;
}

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
  if (c.BlockErrors > x->MaxTries) {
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

namespace {

void BlockAcknowledged(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  c.BytesTransferred += c.BlockLength;
  c.BytesRemaining = c.BytesRemaining > c.BlockLength ? c.BytesRemaining - c.BlockLength : 0;
  c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
  ++c.BlockNumber;
  c.FilePos += c.BlockLength;
  x->CanCount = 0;
  if (x->LastBlock) {
    const int32_t cps = std::max<int32_t>(c.Cps, 1);
    TimerStart(x->ReplyTimer, 2 * SecondsToTicks(c.Port->OutSize / cps));
    x->State = Tx::WaitLastLeave;
  } else {
    x->State = Tx::ReadNext;
  }
}

void WaitAckStep(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (x->Streaming) {
    if (PortCharReady(port)) {
      uint8_t b = 0;
      if (ReadByte(port, b) && b == XmChar::Can) {
        PortReportError(port, Xfer::Cancelled);
        PortFlushOutput(port);
        x->State = Tx::Finish;
        return;
      }
      CommStatus = CommOk;
    }
    BlockAcknowledged(x);
    return;
  }
  if (!PortCharReady(port)) {
    if (TimerExpired(x->ReplyTimer)) {
      CountError(c);
      x->State = Tx::SendBlock;
    }
    return;
  }
  uint8_t b = 0;
  const bool ok = ReadByte(port, b);
  if (ok && b == XmChar::Ack) {
    BlockAcknowledged(x);
  } else if (ok && b == XmChar::Can) {
    if (++x->CanCount >= 2) {
      PortReportError(port, Xfer::Cancelled);
      PortFlushOutput(port);
      x->State = Tx::Finish;
    }
  } else {
    x->CanCount = 0;
    CountError(c);
    if (ok) PortReportError(port, CommClass + Xfer::UnexpectedChar);
    CommStatus = CommOk;
    x->State = Tx::WaitRoom;
  }
}

// The EOT retries are over (the limit, or nobody left to answer): every data block was
// acknowledged before the first EOT, so a receiver that answered none has ended and
// only its last reply was lost. NAKs or other bytes mean it did not take the end.
void EotGiveUp(XmodemRecord* x) {
  if (x->EotOnlySilence && !x->Streaming) {
    CommStatus = Xfer::EndAcknowledged;
  } else {
    PortReportError(x->Common->Port, Xfer::TooManyErrors);
  }
  x->State = Tx::Finish;
}

void EotReplyStep(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (PortCharReady(port)) {
    uint8_t b = 0;
    const bool ok = ReadByte(port, b);
    if (ok && b == XmChar::Ack) {
      CommStatus = Xfer::EndAcknowledged;
      x->State = Tx::Finish;
    } else if (ok && b == XmChar::Can) {
      PortReportError(port, Xfer::Cancelled);
      x->State = Tx::Finish;
    } else {
      if (!ok || b != XmChar::Nak || ++x->NakCount >= 3) CountError(c);
      x->EotOnlySilence = false;
      CommStatus = CommOk;
      x->State = Tx::EotAgain;
    }
  } else if (x->CarrierSeen && !XmCarrierUp(port)) {
    // The receiver hung up after our EOT: nobody is left to answer another.
    EotGiveUp(x);
  } else if (TimerExpired(x->ReplyTimer)) {
    // Silence counts: a receiver whose ACK was lost has gone, and the retry limit ends
    // the wait instead of sending EOT for ever.
    CountError(c);
    x->State = Tx::EotAgain;
  }
}

void FinishTransmit(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  if (CommStatus == Xfer::Cancelled) PortFlushInput(c.Port);
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishRead(x);
  if (outcome == Xfer::EndAcknowledged) {
    CommStatus = CommOk;
    c.LogHook(x, LogReason::TransmitEnded);
    CommStatus = CommOk;
  } else {
    CommStatus = outcome;
    c.LogHook(x, LogReason::TransmitFailed);
    CommStatus = outcome;
  }
  StatusEnd(x);
  CheckedFree(x->BlockBuffer, SendBufferBytes);
  c.Port->ProtocolMode = false;
  x->State = Tx::Done;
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
  while (PortOutUsed(port) > 0 && !TimerExpired(wait) && !AbortAsked(port)) {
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

void XmodemInitOptions(XmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g, uint16_t options) {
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

void XmodemSetBlockSize(XmodemRecord* p, bool use_1k) {
  ProtocolRecord& c = *p->Common;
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
    x->State = Tx::Start;
    CommStatus = CommOk;
  } else {
    StatusEnd(p);
    c.Port->ProtocolMode = false;
  }
}

uint8_t XmodemTransmitStep(TransferRecord* p) {
  XmodemRecord* x = Xm(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (x->State < Tx::Finish && XmCheckAbort(x)) {
    x->State = Tx::Finish;
    return RunAgain;
  }
  if (x->State < Tx::Finish) StatusCheck(p);
  if (x->State > Tx::Start && x->State < Tx::Finish && XmCarrierUp(port)) x->CarrierSeen = true;
  switch (x->State) {
    case Tx::Start:
      ResetStatus(p);
      x->LastBlock = false;
      x->CarrierSeen = false;
      if (!CheckedAlloc(x->BlockBuffer, SendBufferBytes)) {
        PortReportError(port, CommOutOfMemory);
        StatusEnd(p);
        port->ProtocolMode = false;
        x->State = Tx::Done;
        return Finished;
      }
      c.PathName = StrUpper(c.PathName);
      c.LogHook(p, LogReason::TransmitStarted);
      c.FileProcs.PrepareRead(p);
      if (CommStatus != CommOk) {
        x->State = Tx::Finish;
        return RunAgain;
      }
      c.BlockNumber = x->FirstBlock;
      if (PortInUsed(port) > 1) PortFlushInput(port);
      c.HandshakeTries = 0;
      x->State = XmNextHandshake(x) ? Tx::Handshake : Tx::Finish;
      return RunAgain;

    case Tx::Handshake: {
      if (!PortCharReady(port)) {
        if (TimerExpired(x->ReplyTimer) && !XmNextHandshake(x)) x->State = Tx::Finish;
        return Waiting;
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
        x->State = Tx::Finish;
        return RunAgain;
      } else {
        CountError(c);
        CommStatus = Xfer::UnexpectedChar;
        if (!XmNextHandshake(x)) x->State = Tx::Finish;
        return Waiting;
      }
      CommStatus = CommOk;
      TimerStart(c.ElapsedTimer, 1);
      TimerStart(x->ReplyTimer, c.TransmitTimeout);
      c.FilePos = 0;
      if (x->Streaming) x->MaxTries = 0;
      x->State = Tx::ReadNext;
      return Waiting;
    }

    case Tx::ReadNext:
      c.BlockErrors = 0;
      x->ReadCount = c.BlockLength;
      x->LastBlock = c.FileProcs.ReadBlock(p, x->BlockBuffer, x->ReadCount);
      if (CommStatus != CommOk) {
        x->State = Tx::Finish;
        return RunAgain;
      }
      TimerStart(x->ReplyTimer, c.TransmitTimeout);
      x->State = Tx::WaitRoom;
      return RunAgain;

    case Tx::WaitRoom:
      if (PortOutFree(port) > c.BlockLength + 5) {
        x->State = Tx::SendBlock;
      } else if (TimerExpired(x->ReplyTimer)) {
        PortReportError(port, CommRingFull);
        x->State = Tx::Finish;
      }
      return Waiting;

    case Tx::SendBlock:
      if (x->ReadCount == 0) {
        x->State = Tx::FirstEot;
        return RunAgain;
      }
      // A reply still waiting belongs to the block before (a doubled ACK): taken for
      // this block's answer it would skip a block.
      if (!x->Streaming) PortFlushInput(port);
      if (!XmSendBlock(x, x->BlockBuffer)) {
        PortFlushOutput(port);
        x->State = Tx::Finish;
        return RunAgain;
      }
      if (x->Streaming) {
        x->State = Tx::WaitAck;
      } else {
        TimerStart(x->ReplyTimer, c.TransmitTimeout);
        x->State = Tx::WaitLeave;
      }
      c.StatusDue = true;
      return RunAgain;

    case Tx::WaitLeave:
      if (PortOutUsed(port) <= 1 || TimerExpired(x->ReplyTimer)) {
        // Twice the receiver's own wait for a block: a receiver that lost bytes of this
        // block NAKs it first, and the block is not sent twice (the second ACK would be
        // taken for the next block's).
        TimerStart(x->ReplyTimer, 2 * x->AckWait);
        x->State = Tx::WaitAck;
      }
      return Waiting;

    case Tx::WaitAck:
      WaitAckStep(x);
      return Waiting;

    case Tx::WaitLastLeave:
      if (PortOutUsed(port) <= 1 || TimerExpired(x->ReplyTimer)) x->State = Tx::FirstEot;
      return Waiting;

    case Tx::FirstEot:
      c.BlockErrors = 0;
      x->NakCount = 0;
      x->EotOnlySilence = true;
      --c.BlockNumber;
      PortPutChar(port, XmChar::Eot);
      TimerStart(x->ReplyTimer, x->AckWait + (x->Streaming ? x->StreamExtraWait : 0));
      x->State = Tx::WaitEotReply;
      return RunAgain;

    case Tx::EotAgain:
      if (c.BlockErrors > x->MaxTries) {
        EotGiveUp(x);
        return RunAgain;
      }
      PortPutChar(port, XmChar::Eot);
      TimerStart(x->ReplyTimer, x->AckWait);
      x->State = Tx::WaitEotReply;
      return RunAgain;

    case Tx::WaitEotReply:
      EotReplyStep(x);
      return Waiting;

    case Tx::Finish:
      FinishTransmit(x);
      return RunAgain;

    default:
      return Finished;
  }
}

void XmodemTransmit(XmodemRecord* p) { RunUnescapedTransfer(p, XmodemTransmitPrepare, XmodemTransmitStep); }

// --- Receiver ---------------------------------------------------------------------

namespace {

void ReceiveCleanup(XmodemRecord* x) {
  CheckedFree(x->BlockBuffer, ReceiveBufferBytes);
  StatusEnd(x);
  x->Common->Port->ProtocolMode = false;
  x->State = Rx::Done;
}

void FinishReceive(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishWrite(x);
  // A failed flush of the last data turns a good end into its file error.
  const uint16_t after = outcome == Xfer::EndAcknowledged && CommStatus != outcome ? CommStatus : outcome;
  if (after == Xfer::EndAcknowledged) {
    CommStatus = CommOk;
    c.LogHook(x, LogReason::ReceiveEnded);
    CommStatus = CommOk;
  } else {
    CommStatus = after;
    c.LogHook(x, LogReason::ReceiveFailed);
    CommStatus = after;
  }
  const uint16_t keep = CommStatus;
  ReceiveCleanup(x);
  CommStatus = keep;
}

// The request sent when a wait runs out: the handshake character until the first block
// has started, NAK after that (a "C" in the middle of a file is no reply).
uint8_t TimeoutReply(XmodemRecord* x) { return x->FirstBlockPending ? x->ReplyChar : XmChar::Nak; }

void WaitByteStep(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (PortCharReady(port)) {
    x->State = Rx::WaitBlockStart;
    return;
  }
  if (!TimerExpired(x->ReplyTimer)) return;
  CountError(c);
  if (c.BlockErrors > x->MaxTries) {
    PortReportError(port, CommTimeout);
    x->State = Rx::Finish;
    return;
  }
  if (x->FirstBlockPending && x->ReplyChar == XmChar::CrcRequest && c.BlockErrors > 3) {
    // The sender does not answer "C": fall back to the checksum.
    x->ReplyChar = XmChar::Nak;
    c.BlockErrors = 0;
    --x->TrailerLength;
    c.CheckType = XmCheck::Checksum;
  }
  PortPutChar(port, TimeoutReply(x));
  TimerStart(x->ReplyTimer, 182);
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
    x->State = Rx::Finish;
    return;
  }
  PortReportError(c.Port, CommClass + code);
  PortPutChar(c.Port, XmChar::Nak);
}

void WaitBlockStartStep(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port)) {
    if (!TimerExpired(x->ReplyTimer)) return;
    if (x->EotCount > 0) {
      // A sender that gave up after our NAK of its EOT counts as finished.
      PortPutChar(port, XmChar::Ack);
      CommStatus = Xfer::EndAcknowledged;
      x->State = Rx::Finish;
      return;
    }
    CountError(c);
    if (x->CanCount > 0) {
      PortReportError(port, Xfer::Cancelled);
      x->State = Rx::Finish;
      return;
    }
    if (c.BlockErrors > x->MaxTries) {
      PortReportError(port, CommTimeout);
      x->State = Rx::Finish;
      return;
    }
    PortPutChar(port, TimeoutReply(x));
    TimerStart(x->ReplyTimer, 91);
    x->State = Rx::WaitByte;
    return;
  }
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
      TimerStart(x->ReplyTimer, x->AckWait);
      x->State = Rx::Collect;
      return;
    }
    if (b == XmChar::Can) {
      x->EotCount = 0;
      // Two CANs in a row are the peer's cancel.
      if (++x->CanCount >= 2) {
        XmSendCancel(x);
        x->State = Rx::Finish;
      }
      return;
    }
    if (b == XmChar::Eot) {
      x->CanCount = 0;
      if (++x->EotCount > c.EotNakCount) {
        PortPutChar(port, XmChar::Ack);
        CommStatus = Xfer::EndAcknowledged;
        x->State = Rx::Finish;
      } else {
        PortPutChar(port, XmChar::Nak);
        TimerStart(x->ReplyTimer, 91);
      }
      return;
    }
    PortReportError(port, CommClass + Xfer::UnexpectedChar);
    x->EotCount = 0;
    x->CanCount = 0;
    garbage = true;
  }
  if (garbage) Damaged(x, Xfer::UnexpectedChar);
}

void CollectStep(XmodemRecord* x) {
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
    x->State = Rx::Check;
    return;
  }
  if (TimerExpired(x->ReplyTimer)) {
    // The whole block must come within AckWait of its start character.
    CountError(c);
    PortReportError(port, CommClass + CommTimeout);
    PortPutChar(port, XmChar::Nak);
    TimerStart(x->ReplyTimer, 91);
    x->State = Rx::WaitBlockStart;
  }
}

void CheckStep(XmodemRecord* x) {
  ProtocolRecord& c = *x->Common;
  PortRecord* port = c.Port;
  switch (XmCheckBlock(x->BlockBuffer, c.BlockLength, c.CheckType, c.BlockNumber)) {
    case XmBlockResult::BadComplement:
    case XmBlockResult::BadCheck:
      Damaged(x, Xfer::BadCheck);
      if (x->State == Rx::Finish) return;
      c.StatusDue = true;
      TimerStart(x->ReplyTimer, 182);
      x->State = Rx::WaitByte;
      return;
    case XmBlockResult::Repeat:
      XmSendReply(x, XmChar::Ack);
      c.BlockErrors = 0;
      PortReportError(port, CommClass + Xfer::RepeatedBlock);
      if (x->Streaming) {
        XmSendCancel(x);
        PortFlushOutput(port);
        x->State = Rx::Finish;
        return;
      }
      c.StatusDue = true;
      TimerStart(x->ReplyTimer, 182);
      x->State = Rx::WaitByte;
      return;
    case XmBlockResult::OutOfSequence:
      XmSendCancel(x);
      PortReportError(port, Xfer::BlockNumberError);
      PortFlushOutput(port);
      x->State = Rx::Finish;
      return;
    case XmBlockResult::New:
      break;
  }
  XmSendReply(x, XmChar::Ack);
  std::memmove(x->BlockBuffer, x->BlockBuffer + 2, c.BlockLength);
  ++c.BlockNumber;
  c.BytesTransferred += c.BlockLength;
  c.BytesRemaining = c.BytesRemaining > c.BlockLength ? c.BytesRemaining - c.BlockLength : 0;
  c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
  c.BlockErrors = 0;
  x->BadRuns = 0;
  if (c.FileProcs.WriteBlock(x, x->BlockBuffer, c.BlockLength)) {
    XmSendCancel(x);
    x->State = Rx::Finish;
    return;
  }
  c.FilePos += c.BlockLength;
  TimerStart(x->ReplyTimer, 91);
  c.StatusDue = true;
  x->State = Rx::WaitBlockStart;
}

}  // namespace

void XmodemReceivePrepare(TransferRecord* p) {
  XmodemRecord* x = Xm(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  x->State = Rx::Start;
  c.StatusDue = true;
  CommStatus = CommOk;
  ResetStatus(p);
}

uint8_t XmodemReceiveStep(TransferRecord* p) {
  XmodemRecord* x = Xm(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (x->State > Rx::Start && x->State < Rx::Refused && XmCheckAbort(x)) {
    x->State = Rx::Finish;
    return RunAgain;
  }
  uint8_t result = Waiting;
  switch (x->State) {
    case Rx::Start:
      CommStatus = Xfer::Starting;
      StatusBegin(p);
      result = RunAgain;
      if (!CheckedAlloc(x->BlockBuffer, ReceiveBufferBytes)) {
        PortReportError(port, CommOutOfMemory);
        ReceiveCleanup(x);
        break;
      }
      if (c.PathName.empty()) {
        PortReportError(port, Xfer::NoFileName);
        const uint16_t keep = CommStatus;
        ReceiveCleanup(x);
        CommStatus = keep;
        break;
      }
      c.PathName = StrUpper(c.PathName);
      c.LogHook(p, LogReason::ReceiveStarted);
      if (!c.AcceptFileHook(p)) {
        XmSendCancel(x);
        PortReportError(port, CommClass + Xfer::FileRefused);
        x->State = Rx::Refused;
        break;
      }
      c.FileProcs.PrepareWrite(p);
      if (CommStatus != CommOk) {
        XmSendCancel(x);
        x->State = Rx::Finish;
        break;
      }
      x->ReplyChar = x->Streaming ? XmChar::StreamRequest
                     : c.CheckType == XmCheck::Crc16 ? XmChar::CrcRequest : XmChar::Nak;
      c.FilePos = 0;
      XmSendReply(x, x->ReplyChar);
      c.BlockNumber = 1;
      x->EotCount = 0;
      x->CanCount = 0;
      x->BadRuns = 0;
      TimerStart(x->ReplyTimer, c.HandshakeWait);
      x->FirstBlockPending = true;
      x->TrailerLength = c.CheckType == XmCheck::Crc16 ? 4 : 3;
      x->State = Rx::WaitByte;
      break;
    case Rx::WaitByte:
      WaitByteStep(x);
      break;
    case Rx::WaitBlockStart:
      WaitBlockStartStep(x);
      break;
    case Rx::Collect:
      CollectStep(x);
      break;
    case Rx::Check:
      CheckStep(x);
      result = RunAgain;
      break;
    case Rx::Refused: {
      const uint16_t keep = CommStatus;
      c.FileProcs.FinishWrite(p);
      c.LogHook(p, LogReason::ReceiveSkipped);
      ReceiveCleanup(x);
      CommStatus = keep;
      return RunAgain;
    }
    case Rx::Finish:
      FinishReceive(x);
      return RunAgain;
    default:
      return Finished;
  }
  if (x->State < Rx::Refused) StatusCheck(p);
  return result;
}

void XmodemReceive(XmodemRecord* p) { RunUnescapedTransfer(p, XmodemReceivePrepare, XmodemReceiveStep); }
