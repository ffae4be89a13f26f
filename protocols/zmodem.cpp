// The Zmodem sender and receiver: one state per step, partial input kept in the record,
// the status display and the abort test between steps.
#include "protocols/zmodem.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"

namespace {

constexpr uint8_t RunAgain = 0;
constexpr uint8_t Waiting = 1;
constexpr uint8_t Finished = 2;

constexpr uint16_t kRepositionLimit = 20;
constexpr uint16_t kDataRetryLimit = 20;
constexpr uint16_t kEofRetryLimit = 20;
constexpr int32_t kReadyPause = 9;
constexpr int32_t kDrainStatusInterval = 18;
constexpr uint16_t kCrcTries = 3;  // ZCRC requests for a local file before its rules decide

ZmodemRecord* Zm(TransferRecord* p) { return static_cast<ZmodemRecord*>(p); }

void Errors(ProtocolRecord& c) {
  ++c.BlockErrors;
  ++c.TotalErrors;
}

void SetTx(ZmodemRecord* z, uint32_t position) { ZmSetPosition(z->TxData, position); }

bool HeaderIn(uint16_t status) { return status == Xfer::HeaderComplete; }
bool DamagedOrLate(uint16_t status) { return status == Xfer::BadCheck || status == CommTimeout; }

// The hunt of the waiting states: a header, a damaged one, a time-out or nothing yet.
void Hunt(ZmodemRecord* z) {
  if (PortCharReady(z->Common->Port)) {
    ZmHuntHeader(z);
  } else {
    CommStatus = TimerExpired(z->ReplyTimer) ? CommTimeout : Xfer::HeaderCollecting;
  }
}

void UpdateElapsed(ProtocolRecord& c) { c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer)); }

// ---- receiver ----

void KeepCancel(ZmodemRecord* z) {
  const uint16_t code = CommStatus;
  ZmCancel(z);
  CommStatus = code;
}

// Too many repositionings: cancel and give up.
bool RepositionLimit(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (c.BlockErrors <= kRepositionLimit) return false;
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
  CommStatus = Xfer::EndAcknowledged;
  ShowStatus(z, false, false);
  c.FileProcs.FinishWrite(z);
  if (CommStatus != CommOk) {
    KeepCancel(z);
    const uint16_t code = CommStatus;
    c.LogHook(z, LogReason::ReceiveFailed);
    CommStatus = code;
    z->State = ZmRx::Fail;
    return;
  }
  CommStatus = Xfer::EndAcknowledged;
  c.LogHook(z, LogReason::ReceiveEnded);
  CommStatus = Xfer::EndAcknowledged;
  z->State = ZmRx::SendInit;
}

// ZDATA: the data follow when they start where we are.
void DataHeader(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (z->HeaderPosition != c.FilePos) {
    Errors(c);
    if (RepositionLimit(z)) return;
    ZmSendAttention(z);
    z->State = ZmRx::SendPos;
    return;
  }
  c.BlockErrors = 0;
  z->DataLength = 0;
  z->InTrailer = false;
  z->AckAsked = false;
  TimerStart(z->ReplyTimer, c.HandshakeWait);
  z->State = ZmRx::Data;
}

void SendAck(ZmodemRecord* z) {
  SetTx(z, z->Common->FilePos);
  ZmSendHexHeader(z, Zf::Ack);
}

// After a frame's ZCRCE a sender may still send a subpacket without a new ZDATA (an empty
// ZCRCQ that asks where we are): ZDLE and an end character waiting where a header should
// start. True when one waits; wait_more when a ZDLE waits alone and its partner decides.
bool SubpacketAfterEnd(ZmodemRecord* z, bool& wait_more) {
  PortRecord* port = z->Common->Port;
  wait_more = false;
  if (z->HuntState != 0 || !PortCharReady(port)) return false;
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
  if (b != ZmChar::CrcE && b != ZmChar::CrcG && b != ZmChar::CrcQ && b != ZmChar::CrcW) return false;
  z->DataLength = 0;
  z->InTrailer = false;
  return true;
}

void UnexpectedHeader(ZmodemRecord* z) {
  Errors(*z->Common);
  if (RepositionLimit(z)) return;
  ZmSendAttention(z);
  z->State = ZmRx::SendPos;
}

void LateOrDamaged(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  Errors(c);
  if (c.BlockErrors > c.HandshakeRetries) {
    PortReportError(c.Port, CommClass + ZmStatus::HandshakeFailed);
    z->State = ZmRx::Fail;
  } else {
    z->State = ZmRx::SendPos;
  }
}

// A subpacket of data: written, counted; false when writing failed.
bool WriteSubpacket(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (!ZmWriteData(z)) {
    KeepCancel(z);
    return false;
  }
  c.FilePos += z->DataLength;
  c.BytesRemaining = c.BytesRemaining > z->DataLength ? c.BytesRemaining - z->DataLength : 0;
  c.BytesTransferred += z->DataLength;
  UpdateElapsed(c);
  CommStatus = CommOk;
  return true;
}

void ReceiveData(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port)) {
    if (CommStatus == Xfer::Cancelled) {
      z->State = ZmRx::Fail;
    } else if (TimerExpired(z->ReplyTimer)) {
      Errors(c);
      if (c.BlockErrors < kDataRetryLimit) {
        ZmSendAttention(z);
        z->State = ZmRx::SendPos;
      } else {
        PortReportError(port, CommClass + ZmStatus::HandshakeFailed);
        z->State = ZmRx::Fail;
      }
    }
    return;
  }
  TimerStart(z->ReplyTimer, c.HandshakeWait);
  if (!ZmCollectSubpacket(z)) {
    if (CommStatus == Xfer::Cancelled) z->State = ZmRx::Fail;
    return;
  }
  const uint16_t kept = CommStatus;
  switch (kept) {
    case Xfer::Cancelled: z->State = ZmRx::Fail; break;
    case ZmStatus::EndCrcW:
      if (WriteSubpacket(z)) {
        SendAck(z);
        z->HuntState = 0;
        TimerStart(z->ReplyTimer, ZmRepeatWait);
        z->State = ZmRx::WaitData;
      } else {
        z->State = ZmRx::Fail;
      }
      break;
    case ZmStatus::EndCrcQ:
      if (WriteSubpacket(z)) {
        SendAck(z);
        z->AckAsked = true;
        if (z->State == ZmRx::AfterEndData) {
          z->HuntState = 0;
          TimerStart(z->ReplyTimer, ZmRepeatWait);
          z->State = ZmRx::WaitAfterEnd;
        }
      } else {
        z->State = ZmRx::Fail;
      }
      break;
    case ZmStatus::EndCrcG:
      if (!WriteSubpacket(z)) {
        z->State = ZmRx::Fail;
      } else {
        z->State = ZmRx::Data;  // the frame goes on
      }
      break;
    case ZmStatus::EndCrcE:
      if (WriteSubpacket(z)) {
        // A sender that counts a window may have filled it with this subpacket: it waits
        // for our position before its ZEOF, and ZCRCE asks for none.
        if (z->AckAsked) SendAck(z);
        z->HuntState = 0;
        c.BlockErrors = 0;
        TimerStart(z->ReplyTimer, ZmRepeatWait);
        z->State = ZmRx::WaitAfterEnd;
      } else {
        z->State = ZmRx::Fail;
      }
      break;
    default:
      // Damaged or too long: ask for the data again from where we are.
      if (c.BlockErrors < kDataRetryLimit) {
        ZmSendAttention(z);
        z->State = ZmRx::SendPos;
      } else {
        PortReportError(port, CommClass + ZmStatus::TooManyBadBlocks);
        z->State = ZmRx::Fail;
      }
      break;
  }
  // A write error keeps its own code.
  if (CommStatus == CommOk) CommStatus = kept;
  c.StatusDue = true;
  z->DataLength = 0;
  z->InTrailer = false;
}

// Collects the subpacket after ZFILE or ZSINIT.
void CollectInfo(ZmodemRecord* z, uint8_t next) {
  ProtocolRecord& c = *z->Common;
  if (PortCharReady(c.Port)) {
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
    return;
  }
  if (!TimerExpired(z->ReplyTimer)) return;
  Errors(c);
  if (c.BlockErrors < c.HandshakeRetries) {
    ZmSendHexHeader(z, Zf::Nak);
    TimerStart(z->ReplyTimer, ZmRepeatWait);
    if (next == ZmRx::AttnDone) {
      z->HuntState = 0;
      z->State = ZmRx::WaitFile;
    }
  } else {
    PortReportError(c.Port, CommClass + ZmStatus::HandshakeFailed);
    z->State = ZmRx::Done;
  }
}

void WaitFileStep(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (HeaderIn(CommStatus)) {
    TimerStart(z->ReplyTimer, ZmRepeatWait);
    switch (z->RxType) {
      case Zf::RQInit: z->State = ZmRx::SendInit; break;
      case Zf::File:
        z->ConversionOption = z->RxData[3];
        z->TransportOption = z->RxData[1];
        if (!z->ManagementOverride) z->ManagementOption = z->RxData[2];
        if (z->ManagementOption == 0) z->ManagementOption = 5;
        c.BlockErrors = 0;
        z->DataLength = 0;
        z->InTrailer = false;
        z->State = ZmRx::FileInfo;
        break;
      case Zf::SInit:
        z->EscapeControls = (z->RxData[3] & ZmFlag::EscapeControls) != 0;
        c.BlockErrors = 0;
        z->DataLength = 0;
        z->InTrailer = false;
        z->State = ZmRx::Attention;
        break;
      case Zf::FreeCnt:
        SetTx(z, ZmFreeBytes(z));
        ZmSendHexHeader(z, Zf::Ack);
        break;
      case Zf::Command: ZmSendHexHeader(z, Zf::Nak); break;
      case Zf::Compl:
      case Zf::Fin:
        c.BlockErrors = 0;
        z->State = ZmRx::SendFin;
        break;
      default: break;
    }
    return;
  }
  if (DamagedOrLate(CommStatus)) {
    ++c.BlockErrors;
    if (c.BlockErrors < c.HandshakeRetries) {
      z->State = ZmRx::SendInit;
    } else {
      PortReportError(c.Port, CommClass + ZmStatus::HandshakeFailed);
      z->State = ZmRx::Done;
    }
  }
}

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
  TimerStart(z->ReplyTimer, ZmRepeatWait);
  z->HuntState = 0;
}

void OpenFileStep(ZmodemRecord* z) {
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
    z->State = ZmRx::WaitCrc;
    return;
  }
  PrepareFile(z, accepted);
}

// The sender's answer to our ZCRC; anything else, or no answer, leaves the file to its rules.
void WaitCrcStep(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (HeaderIn(CommStatus)) {
    z->PrefixMatches = z->RxType == Zf::Crc && ZmPosition(z->RxData) == z->PrefixCrc;
    CommStatus = CommOk;
    PrepareFile(z, true);
  } else if (CommStatus == Xfer::BadCheck && ++c.BlockErrors < kCrcTries) {
    AskLocalCrc(z);
  } else if (DamagedOrLate(CommStatus)) {
    CommStatus = CommOk;
    PrepareFile(z, true);
  }
}

// After a cancel: what the sender had already sent is let pass, not left to the terminal,
// until the line has been quiet a moment (within ten seconds).
void QuietStep(ZmodemRecord* z) {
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

bool RxEnding(uint8_t state) { return (state >= ZmRx::Fail && state <= ZmRx::Finished) || state == ZmRx::Quiet; }

// The end of every step of either machine: a header still being read is not a status the
// caller sees, a finished hunt starts again next time, and the status is kept for the next step.
uint8_t EndStep(ZmodemRecord* z, uint8_t result) {
  if (CommStatus == Xfer::HeaderComplete || CommStatus == Xfer::HeaderCollecting) CommStatus = CommOk;
  if (z->HuntState == 6) z->HuntState = 0;
  z->SavedStatus = CommStatus;
  return result;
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
  CommStatus = CommOk;
}

uint8_t ZmodemReceiveStep(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  CommStatus = z->SavedStatus;
  if (!RxEnding(z->State) && CommStatus != Xfer::Cancelled && ZmCheckAbort(z)) {
    CommStatus = Xfer::Cancelled;
    z->State = ZmRx::Fail;
  }
  if (!RxEnding(z->State)) StatusCheck(p);
  bool wait_more = false;
  if (z->State == ZmRx::WaitAfterEnd && SubpacketAfterEnd(z, wait_more)) {
    z->State = ZmRx::AfterEndData;
  } else if (wait_more) {
    CommStatus = TimerExpired(z->ReplyTimer) ? CommTimeout : Xfer::HeaderCollecting;
  } else if (z->State == ZmRx::WaitFile || z->State == ZmRx::WaitData || z->State == ZmRx::WaitAfterEnd ||
             z->State == ZmRx::WaitCrc) {
    Hunt(z);
    if (CommStatus == Xfer::Cancelled) z->State = ZmRx::Fail;
  }

  switch (z->State) {
    case ZmRx::SendInit:
      z->CanCount = 0;
      SetTx(z, 0);
      z->TxData[3] = static_cast<uint8_t>(ZmFlag::ReceiverCapabilities |
                                          (z->EscapeControls ? ZmFlag::EscapeControls : 0));
      TimerStart(z->ReplyTimer, kReadyPause);
      z->State = ZmRx::InitDelay;
      break;

    case ZmRx::InitDelay:
      if (!TimerExpired(z->ReplyTimer)) break;
      // What came during the pause was sent before the far end had this header (its
      // ZRQINIT, a repeat): answered again, it would start the far end over.
      PortFlushInput(port);
      z->EscapePending = false;
      ZmSendHexHeader(z, z->ReadyHeader);
      z->ReadyHeader = Zf::RInit;
      z->HuntState = 0;
      TimerStart(z->ReplyTimer, ZmRepeatWait);
      z->State = ZmRx::WaitFile;
      break;

    case ZmRx::WaitFile: WaitFileStep(z); break;

    case ZmRx::FileInfo: CollectInfo(z, ZmRx::OpenFile); break;

    case ZmRx::AttnDone: {
      std::memset(z->Attention, 0, sizeof z->Attention);
      const size_t n = std::min<size_t>(z->DataLength, sizeof z->Attention - 1);
      std::memcpy(z->Attention, z->DataBuffer, n);
      SetTx(z, 1);
      ZmSendHexHeader(z, Zf::Ack);
      TimerStart(z->ReplyTimer, ZmRepeatWait);
      z->HuntState = 0;
      z->State = ZmRx::WaitFile;
      break;
    }

    case ZmRx::Attention: CollectInfo(z, ZmRx::AttnDone); break;

    case ZmRx::SendPos:
      PortFlushInput(port);
      z->EscapePending = false;
      TimerStart(z->ReplyTimer, ZmRepeatWait);
      SetTx(z, c.FilePos);
      ZmSendHexHeader(z, Zf::RPos);
      c.BytesRemaining = c.FileSize > c.FilePos ? c.FileSize - c.FilePos : 0;
      c.BytesTransferred = c.FilePos;
      if (z->TimingPending) {
        z->TimingPending = false;
        TimerStart(c.ElapsedTimer, 1);
      }
      z->HuntState = 0;
      z->State = ZmRx::WaitData;
      break;

    case ZmRx::OpenFile: OpenFileStep(z); break;

    case ZmRx::WaitCrc: WaitCrcStep(z); break;

    case ZmRx::WaitData:
      if (HeaderIn(CommStatus)) {
        switch (z->RxType) {
          case Zf::Data: DataHeader(z); break;
          case Zf::Nak:
            UpdateElapsed(c);
            Errors(c);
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
      } else if (DamagedOrLate(CommStatus)) {
        LateOrDamaged(z);
      }
      break;

    case ZmRx::Data:
    case ZmRx::AfterEndData: ReceiveData(z); break;

    case ZmRx::WaitAfterEnd:
      if (HeaderIn(CommStatus)) {
        if (z->RxType == Zf::Eof) {
          z->State = ZmRx::CheckEof;
        } else if (z->RxType == Zf::Data) {
          DataHeader(z);
        } else {
          UnexpectedHeader(z);
        }
      } else if (DamagedOrLate(CommStatus)) {
        LateOrDamaged(z);
      }
      break;

    case ZmRx::CheckEof:
      if (z->HeaderPosition == c.FilePos) {
        FileReceived(z);
      } else {
        z->State = ZmRx::SendPos;
      }
      break;

    case ZmRx::SendFin:
      SetTx(z, c.FilePos);
      ZmSendHexHeader(z, Zf::Fin);
      // The far end's "OO" is often lost when it exits: a short wait, once.
      TimerStart(z->ReplyTimer, ZmFinishOWait);
      z->FinishOCount = 0;
      z->State = ZmRx::WaitOO;
      break;

    case ZmRx::WaitOO:
      if (PortCharReady(port)) {
        uint8_t b = 0;
        PortPeekChar(port, b, 1);
        if (b == '\r' || b == '\n' || b == 0x8A || b == ZmChar::Xon) {
          PortGetChar(port, b);  // the end of the far end's ZFIN
          CommStatus = CommOk;
          break;
        }
        if (b != 'O') {
          // What the far end sends after the batch is the terminal's.
          CommStatus = CommOk;
          z->State = ZmRx::Done;
          break;
        }
        PortGetChar(port, b);
        if (++z->FinishOCount >= 2) z->State = ZmRx::Done;
        CommStatus = CommOk;
      } else if (TimerExpired(z->ReplyTimer)) {
        CommStatus = CommOk;
        z->State = ZmRx::Done;
      }
      break;

    case ZmRx::Fail:
      if (c.FileOpen) {
        const uint16_t code = CommStatus;
        FinishWrite(p);  // no date: the file is not whole
        CommStatus = code;
        c.LogHook(p, LogReason::ReceiveFailed);
        CommStatus = code;
      }
      TimerStart(z->ReplyTimer, c.TransmitTimeout);
      z->State = ZmRx::Drain;
      break;

    case ZmRx::Drain:
      if (PortOutUsed(port) == 0 || TimerExpired(z->ReplyTimer)) {
        if (z->CancelSent) {
          TimerStart(z->ReplyTimer, ZmRepeatWait);
          TimerStart(z->QuietTimer, ZmQuietWait);
          z->State = ZmRx::Quiet;
        } else {
          z->State = ZmRx::Done;
        }
      }
      break;

    case ZmRx::Quiet: QuietStep(z); break;

    case ZmRx::Done: {
      const uint16_t code = CommStatus;
      StatusEnd(p);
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
      break;
    }

    default: break;
  }

  uint8_t result = RunAgain;
  switch (z->State) {
    case ZmRx::InitDelay:
    case ZmRx::WaitFile:
    case ZmRx::FileInfo:
    case ZmRx::Attention:
    case ZmRx::WaitData:
    case ZmRx::Data:
    case ZmRx::AfterEndData:
    case ZmRx::WaitAfterEnd:
    case ZmRx::WaitOO:
    case ZmRx::WaitCrc:
    case ZmRx::Drain:
    case ZmRx::Quiet: result = Waiting; break;
    case ZmRx::Finished: result = Finished; break;
    default: break;
  }
  return EndStep(z, result);
}

void ZmodemReceive(ZmodemRecord* z) { RunTransfer(z, ZmodemReceivePrepare, ZmodemReceiveStep); }

// ---- sender ----

namespace {

void Reposition(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  ++c.TotalErrors;
  // A position past the end is the end.
  const uint32_t position = std::min(ZmPosition(z->RxData), c.FileSize);
  c.FilePos = position;
  c.BytesTransferred = position;
  c.BytesRemaining = c.FileSize - position;
  if (c.BlockLength > 256) c.BlockLength = static_cast<uint16_t>(c.BlockLength / 2);
  z->BlockReduced = true;
  z->GoodSinceReduced = 0;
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
  TimerStart(z->ReplyTimer, c.HandshakeWait);
  z->HuntState = 0;
  z->InitsAfterFile = 0;
}

bool CancelHeader(uint8_t type) { return type == Zf::Can || type == Zf::Abort; }

void SenderCancelled(ZmodemRecord* z) {
  PortReportError(z->Common->Port, Xfer::Cancelled);
  z->State = ZmTx::Fail;
}

void WaitPosStep(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (HeaderIn(CommStatus)) {
    switch (z->RxType) {
      case Zf::RInit:
        // A receiver repeats its ready header (to our ZRQINIT, to our ZEOF) after the one
        // we acted on: the first after the file information is ignored, or the file would
        // start again. A second means it did not get the information (a receiver may
        // answer a damaged ZFILE header with two at once).
        if (++z->InitsAfterFile < 2) break;
        [[fallthrough]];
      case Zf::Nak:
        // The receiver lost our file information: again at once.
        Errors(c);
        if (c.BlockErrors > c.HandshakeRetries) {
          PortReportError(c.Port, CommTimeout);
          z->State = ZmTx::Fail;
        } else {
          SendFileHeader(z);
        }
        break;
      case Zf::Crc: {
        const uint32_t crc = FileCrc32(z, c.PathName, ZmPosition(z->RxData));
        if (CommStatus != CommOk) {
          z->State = ZmTx::Fail;
        } else {
          SetTx(z, ~crc);
          ZmSendHexHeader(z, Zf::Crc);
        }
        break;
      }
      case Zf::Skip:
        CommStatus = ZmStatus::FileSkipped;
        ShowStatus(z, false, false);
        CommStatus = CommOk;
        c.FileProcs.FinishRead(z);
        c.LogHook(z, LogReason::TransmitSkipped);
        z->State = ZmTx::NextFile;
        break;
      case Zf::RPos: {
        const uint32_t position = std::min(ZmPosition(z->RxData), c.FileSize);
        c.FilePos = position;
        c.BytesTransferred = position;
        c.StartOffset = position;
        c.BytesRemaining = c.FileSize - position;
        z->State = ZmTx::SendData;
        break;
      }
      case Zf::Can:
      case Zf::Abort: SenderCancelled(z); break;
      default: break;
    }
    return;
  }
  if (DamagedOrLate(CommStatus)) {
    Errors(c);
    if (c.BlockErrors > c.HandshakeRetries) {
      PortReportError(c.Port, CommTimeout);
      z->State = ZmTx::Fail;
    } else {
      SendFileHeader(z);
    }
  }
}

void SendBlockStep(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  PortRecord* port = c.Port;
  if (HeaderIn(CommStatus)) {
    switch (z->RxType) {
      case Zf::Can:
      case Zf::Abort: SenderCancelled(z); return;
      case Zf::RPos: Reposition(z); return;
      case Zf::Ack:
      case Zf::Skip:
      case Zf::RInit: break;
      default: ZmSendBinaryHeader(z, Zf::Nak); break;
    }
  } else if (CommStatus == Xfer::BadCheck) {
    ZmSendBinaryHeader(z, Zf::Nak);
  }
  if (static_cast<uint32_t>(z->EscapedLength) + 30 < PortOutFree(port)) {
    ZmSendSubpacket(z);
    CommStatus = CommOk;
    c.StatusDue = true;
    if (z->LastBlock) {
      c.BlockErrors = 0;
      z->State = ZmTx::SendEof;
    } else if (z->SubpacketEnd == ZmChar::CrcW) {
      TimerStart(z->ReplyTimer, c.TransmitTimeout);
      z->State = ZmTx::WaitAck;
    } else {
      z->State = ZmTx::ReadBlock;
    }
  } else if (TimerExpired(z->ReplyTimer)) {
    PortReportError(port, CommRingFull);
    z->State = ZmTx::Fail;
  }
}

void ReadBlockStep(ZmodemRecord* z) {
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
  TimerStart(z->ReplyTimer, c.TransmitTimeout);
  c.BlockErrors = 0;
  z->State = ZmTx::SendBlock;
}

void TxStatusCheck(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (!c.StatusDue && !TimerExpired(c.StatusTimer)) return;
  if (z->Timing) UpdateElapsed(c);
  ShowStatus(z, false, false);
  TimerStart(c.StatusTimer, z->State == ZmTx::Drain ? kDrainStatusInterval : c.StatusInterval);
  c.StatusDue = false;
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
  CommStatus = CommOk;
}

uint8_t ZmodemTransmitStep(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  CommStatus = z->SavedStatus;
  if (z->State < ZmTx::Fail && CommStatus != Xfer::Cancelled && ZmCheckAbort(z)) {
    CommStatus = Xfer::Cancelled;
    z->State = ZmTx::Fail;
  }
  if (z->State < ZmTx::Fail) TxStatusCheck(z);
  switch (z->State) {
    case ZmTx::WaitInit:
    case ZmTx::WaitPos:
    case ZmTx::SendBlock:
    case ZmTx::WaitAck:
    case ZmTx::WaitEofAck:
    case ZmTx::WaitFin:
      Hunt(z);
      if (CommStatus == Xfer::Cancelled) z->State = ZmTx::Fail;
      break;
    default: break;
  }

  switch (z->State) {
    case ZmTx::Start:
      z->CanCount = 0;
      PortPutString(port, "rz\r");
      SetTx(z, 0);
      ZmSendHexHeader(z, Zf::RQInit);
      c.BlockErrors = 0;
      TimerStart(z->ReplyTimer, c.HandshakeWait);
      z->HuntState = 0;
      z->State = ZmTx::WaitInit;
      break;

    case ZmTx::WaitInit:
      if (HeaderIn(CommStatus)) {
        switch (z->RxType) {
          case Zf::RInit:
            z->RxBufferSize = static_cast<uint16_t>(z->RxData[0] | (z->RxData[1] << 8));
            z->CanCrc32 = (z->RxData[3] & ZmFlag::CanFc32) != 0;
            z->EscapeControls = (z->RxData[3] & ZmFlag::EscapeControls) != 0;
            c.CheckType = z->CanCrc32 ? 4 : 3;
            z->State = ZmTx::NextFile;
            break;
          case Zf::Challenge:
            std::memcpy(z->TxData, z->RxData, 4);
            ZmSendHexHeader(z, Zf::Ack);
            break;
          case Zf::RQInit: break;
          default: ZmSendHexHeader(z, Zf::Nak); break;
        }
      } else if (DamagedOrLate(CommStatus)) {
        Errors(c);
        if (c.BlockErrors > c.HandshakeRetries) {
          PortReportError(port, CommClass + ZmStatus::HandshakeFailed);
          z->State = ZmTx::Fail;
        } else {
          SetTx(z, 0);
          ZmSendHexHeader(z, Zf::RQInit);
          TimerStart(z->ReplyTimer, c.HandshakeWait);
        }
      }
      break;

    case ZmTx::NextFile:
      if (!c.NextFileHook(p, c.PathName)) {
        CommStatus = CommOk;
        z->State = ZmTx::SendFin;
        break;
      }
      z->FileStarted = true;
      c.PathName = StrUpper(c.PathName);
      c.LogHook(p, LogReason::TransmitStarted);
      c.FilePos = 0;
      c.BlockLength = 1024;
      z->BlockReduced = false;
      c.FileProcs.PrepareRead(p);
      if (CommStatus != CommOk) {
        ZmCancel(z);
        z->State = ZmTx::Fail;
        break;
      }
      TimerStart(c.ElapsedTimer, 1);
      z->Timing = true;
      SetTx(z, 0);
      z->TxData[2] = z->ManagementOption;
      z->TxData[3] = z->ResumeWanted ? ZmFlag::Resume : 0;
      ZmBuildFileInfo(z);
      c.StatusDue = true;
      z->State = ZmTx::SendFile;
      break;

    case ZmTx::SendFile:
      z->SubpacketEnd = ZmChar::CrcW;
      ZmBuildSubpacket(z, z->DataBuffer, z->DataLength);
      c.BlockErrors = 0;
      SendFileHeader(z);
      z->State = ZmTx::WaitPos;
      break;

    case ZmTx::WaitPos: WaitPosStep(z); break;

    case ZmTx::SendData:
      z->WindowCount = 0;
      c.BlockErrors = 0;
      SetTx(z, c.FilePos);
      ZmSendBinaryHeader(z, Zf::Data);
      z->State = ZmTx::ReadBlock;
      break;

    case ZmTx::ReadBlock: ReadBlockStep(z); break;

    case ZmTx::SendBlock: SendBlockStep(z); break;

    case ZmTx::WaitAck:
      if (HeaderIn(CommStatus)) {
        if (CancelHeader(z->RxType)) {
          SenderCancelled(z);
        } else if (z->RxType == Zf::Ack) {
          z->State = ZmTx::SendData;
        } else if (z->RxType == Zf::RPos) {
          Reposition(z);
        } else {
          ZmSendBinaryHeader(z, Zf::Nak);
        }
      } else if (DamagedOrLate(CommStatus)) {
        ++c.TotalErrors;
        z->State = ZmTx::SendData;
      }
      break;

    case ZmTx::SendEof:
      SetTx(z, c.FilePos);
      ZmSendBinaryHeader(z, Zf::Eof);
      TimerStart(z->ReplyTimer, c.TransmitTimeout);
      TimerStart(c.StatusTimer, kDrainStatusInterval);
      z->State = ZmTx::Drain;
      break;

    case ZmTx::Drain:
      if (PortOutUsed(port) == 0) {
        z->HuntState = 0;
        TimerStart(z->ReplyTimer, z->FinishWait);
        z->State = ZmTx::WaitEofAck;
      } else if (TimerExpired(z->ReplyTimer)) {
        CommStatus = CommTimeout;
        z->State = ZmTx::Fail;
      }
      break;

    case ZmTx::WaitEofAck:
      if (HeaderIn(CommStatus)) {
        switch (z->RxType) {
          case Zf::Can:
          case Zf::Abort: SenderCancelled(z); break;
          case Zf::RPos: Reposition(z); break;
          case Zf::Ack: break;
          case Zf::Skip:
          case Zf::RInit:
            c.FileProcs.FinishRead(p);
            CommStatus = CommOk;
            c.LogHook(p, LogReason::TransmitEnded);
            z->Timing = false;
            z->State = ZmTx::NextFile;
            break;
          default: ZmSendBinaryHeader(z, Zf::Nak); break;
        }
      } else if (DamagedOrLate(CommStatus)) {
        Errors(c);
        z->State = c.BlockErrors > kEofRetryLimit ? ZmTx::Fail : ZmTx::SendEof;
      }
      break;

    case ZmTx::SendFin:
      SetTx(z, c.FilePos);
      ZmSendHexHeader(z, Zf::Fin);
      TimerStart(z->ReplyTimer, z->FinishWait);
      c.BlockErrors = 0;
      z->HuntState = 0;
      z->State = ZmTx::WaitFin;
      break;

    case ZmTx::WaitFin:
      if (HeaderIn(CommStatus)) {
        // A receiver still asking for a file lost our ZFIN: it would wait for the next
        // file and end in an error although every file arrived.
        if (z->RxType == Zf::RInit && c.BlockErrors + 1 < z->FinishTries) {
          ++c.BlockErrors;
          SetTx(z, c.FilePos);
          ZmSendHexHeader(z, Zf::Fin);
          TimerStart(z->ReplyTimer, z->FinishWait);
          z->HuntState = 0;
          CommStatus = CommOk;
          break;
        }
        if (z->RxType == Zf::Fin) PortPutString(port, "OO");
        CommStatus = CommOk;
        z->State = ZmTx::Done;
      } else if (DamagedOrLate(CommStatus)) {
        CommStatus = CommOk;
        z->State = ZmTx::Done;
      }
      break;

    case ZmTx::Fail: {
      const uint16_t code = CommStatus;
      if (z->FileStarted && c.FileOpen) {
        c.FileProcs.FinishRead(p);
        CommStatus = code;
        c.LogHook(p, LogReason::TransmitFailed);
      }
      // A cancel string just queued must still leave.
      if (code != Xfer::Cancelled) PortFlushOutput(port);
      CommStatus = code;
      z->State = ZmTx::Done;
      break;
    }

    case ZmTx::Done: {
      const uint16_t code = CommStatus;
      // The "OO" or the cancel string leaves before the line is the terminal's again.
      PortDrainOutput(port, ZmFinishOWait);
      PortFlushInput(port);
      StatusEnd(p);
      port->ProtocolMode = false;
      CommStatus = code;
      if (CommStatus == CommOk && !z->FileStarted) CommStatus = Xfer::NoMatchingFile;
      z->Timing = false;
      z->State = ZmTx::Finished;
      break;
    }

    default: break;
  }

  uint8_t result = RunAgain;
  switch (z->State) {
    case ZmTx::WaitInit:
    case ZmTx::WaitPos:
    case ZmTx::SendBlock:
    case ZmTx::WaitAck:
    case ZmTx::Drain:
    case ZmTx::WaitEofAck:
    case ZmTx::WaitFin: result = Waiting; break;
    case ZmTx::Finished: result = Finished; break;
    default: break;
  }
  return EndStep(z, result);
}

void ZmodemTransmit(ZmodemRecord* z) { RunTransfer(z, ZmodemTransmitPrepare, ZmodemTransmitStep); }
