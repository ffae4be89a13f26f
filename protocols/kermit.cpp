// The Kermit sender and receiver as state machines over the packets of
// kermit_packets.h: a step never waits for the line; it reads what has arrived and
// answers 1 when it has to wait.
#include "protocols/kermit.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "platform/pc/dos.h"

namespace {

constexpr uint8_t RunAgain = 0;
constexpr uint8_t Waiting = 1;
constexpr uint8_t Finished = 2;
constexpr int32_t CancelWait = 182;

namespace Tx {
constexpr uint8_t SendInit = 0, WaitInit = 1, OpenFirst = 3, SendFile = 4, WaitFile = 5, Fill = 7,
                  SendData = 8, WaitData = 9, EndFile = 11, SendEof = 12, WaitEof = 13, EndBatch = 14,
                  SendBreak = 15, WaitBreak = 16, Success = 17, Cancelling = 18, Failure = 19,
                  Done = 20;
}
namespace Rx {
constexpr uint8_t Start = 21, WaitInit = 22, WaitFile = 24, WaitData = 26, Success = 28,
                  Cancelling = 29, Failure = 30, Done = 31;
}

KermitRecord* Km(TransferRecord* p) { return static_cast<KermitRecord*>(p); }

bool IsWaitState(uint8_t s) {
  return s == Tx::WaitInit || s == Tx::WaitFile || s == Tx::WaitData || s == Tx::WaitEof ||
         s == Tx::WaitBreak || s == Tx::Cancelling || s == Tx::SendData || s == Rx::WaitInit ||
         s == Rx::WaitFile || s == Rx::WaitData || s == Rx::Cancelling;
}

// The end of every step of either machine: the reader's own statuses are not the caller's,
// and the status is kept for the next step.
uint8_t EndStep(KermitRecord* k) {
  if (CommStatus == KmCode::HeaderPending || CommStatus == KmCode::PacketPending ||
      CommStatus == KmCode::HeaderReady || CommStatus == KmCode::PacketReady) {
    CommStatus = CommOk;
  }
  k->SavedStatus = CommStatus;
  return IsWaitState(k->State) ? Waiting : RunAgain;
}

uint16_t Next(uint16_t seq) { return static_cast<uint16_t>((seq + 1) & 63); }

// What a waiting state found on the line.
enum class Arrival { Nothing, Packet, Damaged, Late };

// A packet whose bytes stop coming for this long lost some: it is damaged, and the
// answer goes at once instead of after the whole wait.
constexpr int32_t ByteGap = 18;

Arrival Await(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  if (PortCharReady(c.Port)) {
    TimerStart(k->ByteTimer, ByteGap);
    KmReadPacket(k);
    if (CommStatus == KmCode::PacketReady) {
      CommStatus = CommOk;
      return Arrival::Packet;
    }
    if (CommStatus == Xfer::BadCheck) return Arrival::Damaged;
    CommStatus = CommOk;
    return Arrival::Nothing;
  }
  const bool in_packet = !k->Reader.InHeader || k->Reader.HeaderStep != 0;
  if (in_packet && TimerExpired(k->ByteTimer)) {
    KmReaderReset(k->Reader);
    ++k->Reader.Damaged;
    CommStatus = Xfer::BadCheck;
    return Arrival::Damaged;
  }
  if (TimerExpired(k->ReplyTimer)) {
    CommStatus = CommTimeout;
    return Arrival::Late;
  }
  return Arrival::Nothing;
}

constexpr uint8_t CarrierBit = 0x80;  // DCD in the modem status
// Bytes the other side sent just before it hung up may still be on their way when the
// carrier falls: the line counts as lost once none has come for this long.
constexpr int32_t LineLostGrace = 18;

// The carrier fell after it had been up and nothing has come since: the other side hung
// up (or was killed), and no packet of ours will be answered.
bool LineLost(KermitRecord* k) {
  PortRecord* port = k->Common->Port;
  if ((PortModemStatus(port) & CarrierBit) != 0) {
    k->CarrierSeen = true;
    k->CarrierDown = false;
    return false;
  }
  if (!k->CarrierSeen) return false;
  const uint16_t waiting = PortInUsed(port);
  if (!k->CarrierDown || waiting != k->InUsedAtFall) {
    k->CarrierDown = true;
    k->InUsedAtFall = waiting;
    TimerStart(k->CarrierTimer, LineLostGrace);
    return false;
  }
  return TimerExpired(k->CarrierTimer);
}

// The text of a received E packet, decoded (kept for the report of the failure).
void TakeErrorText(KermitRecord* k) {
  std::string text;
  struct Ctx {
    std::string* s;
  } ctx{&text};
  uint32_t total = 0;
  KmDecodeData(KmDecodingOf(k), k->Reader.Data, k->Reader.RxDataLength,
               [](void* p, uint8_t b, uint16_t n) {
                 auto* s = static_cast<Ctx*>(p)->s;
                 if (s->size() < 200) s->append(std::min<uint16_t>(n, 200), static_cast<char>(b));
               },
               &ctx, total);
  k->LastError = text;
}

bool IsAckOf(const KermitRecord* k, uint16_t seq) {
  const KmReader& r = k->Reader;
  // A NAK for the next packet says this one arrived and its ACK was lost.
  return (r.RxType == 'Y' && r.RxSeq == (seq & 63)) || (r.RxType == 'N' && r.RxSeq == Next(seq));
}

// An answer (ACK or NAK) about neither this packet nor the next: a late one, ignored.
bool AboutAnotherPacket(const KermitRecord* k, uint16_t seq) {
  const KmReader& r = k->Reader;
  return (r.RxType == 'Y' || r.RxType == 'N') && Next(r.RxSeq) != seq && r.RxSeq != seq;
}

// --- The window ------------------------------------------------------------------------

uint8_t NextSlot(const KermitRecord* k, uint8_t slot) {
  return static_cast<uint8_t>(slot >= k->WindowSize ? 1 : slot + 1);
}

uint8_t* SlotData(KermitRecord* k, uint8_t slot) {
  return k->WindowBuffer + static_cast<size_t>(slot - 1) * k->SlotSize;
}

// The window starts empty at slot 1.
void ClearWindow(KermitRecord* k) {
  for (KmSlot& s : k->Slots) s = KmSlot{};
  k->CurrentSlot = k->OldestSlot = 1;
  k->InWindow = 0;
  k->ResendSlot = 1;
}

// Sender: the slot of packet seq among those sent and not yet passed, 0 for none.
uint8_t SentSlotOf(const KermitRecord* k, uint16_t seq) {
  if (k->InWindow == 0) return 0;
  const uint16_t d = (seq - k->Slots[k->OldestSlot].SlotSeq) & 63;
  if (d >= k->InWindow) return 0;
  return static_cast<uint8_t>((k->OldestSlot - 1 + d) % k->WindowSize + 1);
}

// Sender: the window moves on past the acknowledged packets at its low edge.
void MoveWindow(KermitRecord* k) {
  while (k->InWindow > 0 && k->Slots[k->OldestSlot].Received) {
    k->Slots[k->OldestSlot] = KmSlot{};
    k->OldestSlot = NextSlot(k, k->OldestSlot);
    --k->InWindow;
  }
}

// The file being sent is closed and logged; its Z packet is next, with "D" in its data
// field when the receiver refused the file and it is to be discarded.
void CloseSentFile(KermitRecord* k, uint8_t reason, bool discard) {
  ProtocolRecord& c = *k->Common;
  c.FileProcs.FinishRead(k);
  CommStatus = CommOk;
  c.LogHook(k, reason);
  CommStatus = CommOk;
  k->Sending = false;
  k->Timing = false;
  ++c.BlockNumber;
  ClearWindow(k);
  if (discard) k->WindowBuffer[0] = 'D';
  k->Slots[1] = KmSlot{true, static_cast<uint16_t>(discard ? 1 : 0), KmSeq(k), false, 0};
  k->State = Tx::SendEof;
}

void ResetFileCounters(ProtocolRecord& c) {
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  c.FileSize = 0;
  c.ElapsedTicks = 0;
  c.BlockErrors = 0;
}

// After Esc: the error packet answers the next packet to arrive (or goes when the
// wait runs out); the failure state follows.
void CancelWaitStep(KermitRecord* k, uint8_t failure) {
  const Arrival a = Await(k);
  if (a == Arrival::Nothing) {
    CommStatus = Xfer::Cancelled;
    return;
  }
  if (a == Arrival::Packet && k->Reader.RxType == 'E') TakeErrorText(k);
  KmCancel(k);
  CommStatus = Xfer::Cancelled;
  k->State = failure;
}

// --- Sender ---------------------------------------------------------------------------

// The next file opened and its first chunk read; false (CommStatus set, 9902 when
// there was no file at all) when none could be.
bool OpenNextFile(KermitRecord* k, bool first) {
  ProtocolRecord& c = *k->Common;
  c.StatusDue = true;
  ResetFileCounters(c);
  std::string name;
  if (!c.NextFileHook(k, name)) {
    if (first && CommStatus == CommOk) CommStatus = Xfer::Cancelled;
    return false;
  }
  if (name.size() > PathNameMax) name.resize(PathNameMax);
  c.PathName = StrUpper(name);
  c.FilePos = 0;
  c.FileProcs.PrepareRead(k);
  if (CommStatus != CommOk) return false;
  k->ChunkLength = KmBufferSize;
  k->FileEnded = c.FileProcs.ReadBlock(k, k->ChunkBuffer, k->ChunkLength);
  if (CommStatus != CommOk) return false;
  c.FilePos = k->ChunkLength;
  k->ChunkIndex = 0;
  k->Sending = true;
  c.LogHook(k, LogReason::TransmitStarted);
  CommStatus = CommOk;
  TimerStart(c.ElapsedTimer, 1);
  k->Timing = true;
  // The F packet: the name without its directory, coded like any data.
  std::string sent = (c.Options & KermitOption::SendPath) != 0 ? c.PathName : FileNamePart(c.PathName);
  size_t used = 0;
  KmEncodeData(KmCodingOf(k), reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), k->PacketBuffer,
               KmSendCapacity(k), used);
  k->TxDataLength = static_cast<uint16_t>(used);
  ClearWindow(k);
  k->NoMoreData = false;
  std::memcpy(k->WindowBuffer, k->PacketBuffer, used);
  k->Slots[1] = KmSlot{true, static_cast<uint16_t>(used), 0, false, 0};
  ++c.BlockNumber;
  k->Slots[1].SlotSeq = KmSeq(k);
  return true;
}

// Encodes the next packet's data into the next free slot of the window; false when the
// file has no more data (NoMoreData then says so).
bool FillSlot(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  const size_t capacity = KmSendCapacity(k);
  const uint8_t slot = k->InWindow == 0 ? k->OldestSlot : NextSlot(k, k->CurrentSlot);
  uint8_t* area = SlotData(k, slot);
  size_t length = 0;
  uint32_t consumed = 0;
  const KmCoding coding = KmCodingOf(k);
  while (length < capacity) {
    if (k->ChunkIndex >= k->ChunkLength) {
      if (k->FileEnded) break;
      k->ChunkLength = KmBufferSize;
      k->FileEnded = c.FileProcs.ReadBlock(k, k->ChunkBuffer, k->ChunkLength);
      if (CommStatus != CommOk) return false;
      c.FilePos += k->ChunkLength;
      k->ChunkIndex = 0;
      if (k->ChunkLength == 0) break;
    }
    size_t written = 0;
    const size_t available = k->ChunkLength - k->ChunkIndex;
    const size_t took = KmEncodeData(coding, k->ChunkBuffer + k->ChunkIndex, available, area + length,
                                     capacity - length, written);
    k->ChunkIndex = static_cast<uint16_t>(k->ChunkIndex + took);
    consumed += static_cast<uint32_t>(took);
    length += written;
    if (took < available) break;  // the packet is full
  }
  if (length == 0) {
    k->NoMoreData = true;
    CommStatus = Xfer::EndAcknowledged;
    return false;
  }
  c.BytesTransferred += consumed;
  c.BytesRemaining = c.BytesRemaining > consumed ? c.BytesRemaining - consumed : 0;
  c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
  ++c.BlockNumber;
  k->Slots[slot] = KmSlot{true, static_cast<uint16_t>(length), KmSeq(k), false, 0};
  k->CurrentSlot = slot;
  ++k->InWindow;
  k->ResendSlot = slot;
  return true;
}

// A slot's packet under its own number.
void SendSlotAs(KermitRecord* k, uint8_t slot, uint8_t type) {
  const KmSlot& s = k->Slots[slot];
  std::memcpy(k->PacketBuffer, SlotData(k, slot), s.Length);
  k->TxDataLength = s.Length;
  KmSendPacketNumbered(k, type, static_cast<uint8_t>(s.SlotSeq));
  if (CommStatus == CommOk) k->SentAt[slot] = ++k->SendCount;
}

// The F, Z and B packets: slot 1 of an empty window.
void SendSlot(KermitRecord* k, uint8_t type) { SendSlotAs(k, 1, type); }

// Sender: the slot is to go again (a NAK, a time-out); false when its retries or the
// transfer's are used up.
bool Resend(KermitRecord* k, uint8_t slot) {
  ProtocolRecord& c = *k->Common;
  if (KmRetriesExhausted(k) || ++k->Slots[slot].Retries >= c.HandshakeRetries) return false;
  k->ResendSlot = slot;
  TimerStart(k->ReplyTimer, c.TransmitTimeout);
  k->State = Tx::SendData;
  return true;
}

// A packet that is no answer we wait for: the peer's error ends the transfer.
bool PeerError(KermitRecord* k) {
  if (k->Reader.RxType != 'E') return false;
  TakeErrorText(k);
  CommStatus = Xfer::Cancelled;
  return true;
}

// A retry counted, then the oldest packet goes again (or the transfer gives up).
void ResendAfterRetry(KermitRecord* k) {
  if (KmRetriesExhausted(k)) {
    k->State = Tx::Failure;
    return;
  }
  k->ResendSlot = k->OldestSlot;
  k->State = Tx::SendData;
  TimerStart(k->ReplyTimer, k->Common->TransmitTimeout);
}

// The answer to the data packets: the window moves on, a packet goes again, or the
// transfer ends.
void TakeDataAnswer(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  const KmReader& r = k->Reader;
  const uint8_t oldest = k->OldestSlot;
  const uint16_t oldest_seq = k->Slots[oldest].SlotSeq;
  const uint16_t newest_seq = k->Slots[k->CurrentSlot].SlotSeq;
  const uint8_t slot = SentSlotOf(k, r.RxSeq);
  if (PeerError(k)) {
    k->State = Tx::Failure;
  } else if (r.RxType == 'Y' && slot != 0 && !k->Slots[slot].Received) {
    c.BlockErrors = 0;
    if (r.RxDataLength > 0 && (r.Data[0] == 'X' || r.Data[0] == 'Z')) {
      // The receiver refuses the file (X) or the rest of the batch (Z): the file ends
      // with a Z that says discard, then the next file or the end.
      k->StopBatch = r.Data[0] == 'Z';
      CloseSentFile(k, LogReason::TransmitSkipped, true);
      return;
    }
    k->Slots[slot].Received = true;
    TimerStart(k->ReplyTimer, c.HandshakeWait);
    // Answers come in the order the packets went: one for a packet sent after the last
    // copy of the oldest means that copy (or its answer) was lost. It goes again now,
    // not after the wait.
    if (slot != oldest && !k->Slots[oldest].Received && k->SentAt[oldest] < k->SentAt[slot]) {
      if (!Resend(k, oldest)) k->State = Tx::Failure;
      MoveWindow(k);
      return;
    }
    MoveWindow(k);
    k->State = Tx::Fill;
  } else if (r.RxType == 'N' && k->InWindow > 0 && r.RxSeq == Next(newest_seq)) {
    // A NAK for the packet after the newest: every one sent has arrived.
    c.BlockErrors = 0;
    for (KmSlot& s : k->Slots) s.Received = s.InUse;
    MoveWindow(k);
    TimerStart(k->ReplyTimer, c.HandshakeWait);
    k->State = Tx::Fill;
  } else if (r.RxType == 'N' && slot != 0 && !k->Slots[slot].Received) {
    if (!Resend(k, slot)) k->State = Tx::Failure;
  } else if (k->WindowSize == 1 && r.RxType == 'Y' && Next(r.RxSeq) == oldest_seq) {
    // Stop and wait: the answer to the packet before, repeated: this one was lost.
    if (!Resend(k, oldest)) k->State = Tx::Failure;
  } else if (r.RxType == 'Y' || r.RxType == 'N') {
    // An answer about another packet: ignored; the window fills on while it has room.
    if (k->InWindow < k->WindowSize && !k->NoMoreData) k->State = Tx::Fill;
  } else {
    ResendAfterRetry(k);
  }
}

uint8_t TransmitFailure(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  if (CommStatus == CommOk || CommStatus == KmCode::HeaderPending || CommStatus == KmCode::PacketPending) {
    CommStatus = Xfer::Cancelled;
  }
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishRead(k);
  CommStatus = outcome;
  c.LogHook(k, LogReason::TransmitFailed);
  CommStatus = outcome;
  StatusEnd(k);
  k->Timing = false;
  c.Port->ProtocolMode = false;
  CommStatus = outcome;
  k->State = Tx::Done;
  return RunAgain;
}

}  // namespace

void KermitTransmitPrepare(TransferRecord* p) {
  KermitRecord* k = Km(p);
  ProtocolRecord& c = *p->Common;
  c.FirstSearch = true;
  c.FileListPos = 0;
  c.Port->ProtocolMode = true;
  CommStatus = CommOk;
  c.BlockNumber = 0;
  k->ReceivingFile = false;
  k->Sending = false;
  k->StopBatch = false;
  k->OutLength = k->OutAt = 0;
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  c.TotalErrors = 0;
  c.BlockErrors = 0;
  c.StatusDue = true;
  k->State = Tx::SendInit;
  KmReaderReset(k->Reader);
  k->Reader.InitDone = false;
  k->SavedStatus = 0;
  for (KmSlot& s : k->Slots) s = KmSlot{};
  c.ElapsedTicks = 0;
  StatusBegin(p);
  TimerStart(c.StatusTimer, c.StatusInterval);
  k->Timing = false;
  k->InitDone = false;
  k->LastError.clear();
  k->CarrierSeen = false;
  k->CarrierDown = false;
}

uint8_t KermitTransmitStep(TransferRecord* p) {
  KermitRecord* k = Km(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (k->State == Tx::Done) return Finished;
  CommStatus = k->SavedStatus;
  if (CommStatus != Xfer::Cancelled && k->State < Tx::Success && KmCheckAbort(k)) {
    CommStatus = Xfer::Cancelled;
    TimerStart(k->ReplyTimer, CancelWait);
    k->State = Tx::Cancelling;
  }
  if (k->State < Tx::Success) {
    if (k->Timing) c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
    StatusCheck(p);
  }
  if ((k->State < Tx::Success || k->State == Tx::Cancelling) && LineLost(k)) {
    // After Esc the outcome stays the cancel.
    if (k->State != Tx::Cancelling) PortReportError(port, CommTimeout);
    k->State = Tx::Failure;
  }
  switch (k->State) {
    case Tx::SendInit:
      c.BlockNumber = 0;
      KmSendInit(k);
      TimerStart(k->ReplyTimer, c.HandshakeWait);
      k->State = Tx::WaitInit;
      break;

    case Tx::WaitInit:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (k->Reader.RxType == 'Y' && k->Reader.RxSeq == 0) {
            KmTakeRemoteInit(k, false);
            if (CommStatus != CommOk) {
              k->State = Tx::Failure;
              break;
            }
            c.BlockErrors = 0;
            k->InitDone = true;
            k->Reader.InitDone = true;
            k->Reader.Chkt = k->Agreed.Chkt;
            k->State = Tx::OpenFirst;
          } else if (PeerError(k)) {
            k->State = Tx::Failure;
          } else {
            k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendInit;
          }
          break;
        default:
          k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendInit;
          break;
      }
      break;

    case Tx::OpenFirst:
      k->State = OpenNextFile(k, true) ? Tx::SendFile : Tx::Failure;
      break;

    case Tx::SendFile:
      c.StatusDue = true;
      SendSlot(k, 'F');
      TimerStart(k->ReplyTimer, c.HandshakeWait);
      k->State = CommStatus == CommOk ? Tx::WaitFile : Tx::Failure;
      break;

    case Tx::WaitFile:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (IsAckOf(k, k->Slots[1].SlotSeq)) {
            c.BlockErrors = 0;
            ClearWindow(k);
            k->State = Tx::Fill;
          } else if (PeerError(k)) {
            k->State = Tx::Failure;
          } else if (k->Reader.RxType == 'Y' && Next(k->Reader.RxSeq) != k->Slots[1].SlotSeq) {
            // A late answer to an earlier packet: the answer to F may still come.
          } else {
            k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendFile;
          }
          break;
        default:
          k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendFile;
          break;
      }
      break;

    case Tx::Fill:
      if (k->InWindow >= k->WindowSize) {
        k->State = Tx::WaitData;  // the window is full
      } else if (k->NoMoreData) {
        // The file is all sent: its end goes once every packet is acknowledged.
        k->State = k->InWindow > 0 ? Tx::WaitData : Tx::EndFile;
      } else if (FillSlot(k)) {
        TimerStart(k->ReplyTimer, c.TransmitTimeout);
        k->State = Tx::SendData;
      } else if (CommStatus == Xfer::EndAcknowledged) {
        CommStatus = CommOk;
        k->State = k->InWindow > 0 ? Tx::WaitData : Tx::EndFile;
      } else {
        KmCancel(k);
        k->State = Tx::Failure;
      }
      break;

    case Tx::SendData: {
      // The packet goes into the transmit ring as the ring takes it: one that fits goes
      // whole, a longer one in pieces over the next steps.
      const uint8_t slot = static_cast<uint8_t>(k->ResendSlot);
      if (k->OutLength == 0) {
        if (PortOutFree(port) <= std::min<uint32_t>(k->Slots[slot].Length + 20u, port->OutSize / 2u)) {
          if (TimerExpired(k->ReplyTimer)) {
            PortReportError(port, CommTimeout);
            k->State = Tx::Failure;
          }
          break;
        }
        std::memcpy(k->PacketBuffer, SlotData(k, slot), k->Slots[slot].Length);
        k->TxDataLength = k->Slots[slot].Length;
        KmStartPacket(k, 'D', static_cast<uint8_t>(k->Slots[slot].SlotSeq));
        if (CommStatus != CommOk) {
          k->State = Tx::Failure;
          break;
        }
      }
      if (KmPushPacket(k)) {
        c.StatusDue = true;
        k->SentAt[slot] = ++k->SendCount;
        TimerStart(k->ReplyTimer, c.HandshakeWait);
        k->State = Tx::WaitData;
      } else if (CommStatus != CommOk) {
        k->State = Tx::Failure;
      } else if (TimerExpired(k->ReplyTimer)) {
        PortReportError(port, CommTimeout);
        k->State = Tx::Failure;
      }
      break;
    }

    case Tx::WaitData:
      switch (Await(k)) {
        case Arrival::Nothing:
          // While the answers are on their way the window fills.
          if (k->InWindow < k->WindowSize && !k->NoMoreData) k->State = Tx::Fill;
          break;
        case Arrival::Packet:
          TakeDataAnswer(k);
          break;
        case Arrival::Damaged:
          if (k->WindowSize == 1) {
            ResendAfterRetry(k);
          } else if (KmRetriesExhausted(k)) {
            // With more than one packet out a damaged answer names none of them: the
            // answers after it, or the wait, tell which one goes again.
            k->State = Tx::Failure;
          }
          break;
        case Arrival::Late:
          if (k->WindowSize == 1) {
            ResendAfterRetry(k);
          } else if (!Resend(k, k->OldestSlot)) {
            k->State = Tx::Failure;
          }
          break;
      }
      break;

    case Tx::EndFile:
      c.StatusDue = true;
      c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
      CloseSentFile(k, LogReason::TransmitEnded, false);
      break;

    case Tx::SendEof:
      SendSlot(k, 'Z');
      TimerStart(k->ReplyTimer, c.HandshakeWait);
      k->State = CommStatus == CommOk ? Tx::WaitEof : Tx::Failure;
      break;

    case Tx::WaitEof:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (IsAckOf(k, k->Slots[1].SlotSeq)) {
            c.BlockErrors = 0;
            if (k->StopBatch) {
              k->State = Tx::EndBatch;
            } else if (OpenNextFile(k, false)) {
              k->State = Tx::SendFile;
            } else if (CommStatus == CommOk) {
              k->State = Tx::EndBatch;
            } else {
              k->State = Tx::Failure;
            }
          } else if (PeerError(k)) {
            k->State = Tx::Failure;
          } else if (AboutAnotherPacket(k, k->Slots[1].SlotSeq)) {
          } else {
            k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendEof;
          }
          break;
        default:
          k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendEof;
          break;
      }
      break;

    case Tx::EndBatch:
      c.StatusDue = true;
      ++c.BlockNumber;
      k->Slots[1] = KmSlot{true, 0, KmSeq(k), false, 0};
      k->State = Tx::SendBreak;
      break;

    case Tx::SendBreak:
      SendSlot(k, 'B');
      TimerStart(k->ReplyTimer, c.HandshakeWait);
      k->State = CommStatus == CommOk ? Tx::WaitBreak : Tx::Failure;
      break;

    case Tx::WaitBreak:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (IsAckOf(k, k->Slots[1].SlotSeq)) {
            k->State = Tx::Success;
          } else if (PeerError(k)) {
            k->State = Tx::Failure;
          } else if (AboutAnotherPacket(k, k->Slots[1].SlotSeq)) {
          } else {
            k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendBreak;
          }
          break;
        default:
          k->State = KmRetriesExhausted(k) ? Tx::Failure : Tx::SendBreak;
          break;
      }
      break;

    case Tx::Success: {
      // A batch the receiver stopped ends in order, but as cancelled.
      const uint16_t outcome = k->StopBatch ? Xfer::Cancelled : CommOk;
      CommStatus = outcome;
      StatusEnd(k);
      k->Timing = false;
      port->ProtocolMode = false;
      CommStatus = outcome;
      k->State = Tx::Done;
      k->SavedStatus = outcome;
      return RunAgain;
    }

    case Tx::Cancelling:
      CancelWaitStep(k, Tx::Failure);
      break;

    case Tx::Failure: {
      TransmitFailure(k);
      k->SavedStatus = CommStatus;
      return RunAgain;
    }
    default:
      return Finished;
  }
  return EndStep(k);
}

void KermitTransmit(KermitRecord* k) { RunTransfer(k, KermitTransmitPrepare, KermitTransmitStep); }

// --- Receiver -------------------------------------------------------------------------

namespace {

// A damaged or missing packet: NAK the one expected, wait again, count the retry.
void NakExpected(KermitRecord* k) {
  const bool late = CommStatus == CommTimeout;
  KmSendNak(k, k->ExpectedSeq);
  TimerStart(k->ReplyTimer, k->Common->HandshakeWait);
  CommStatus = late ? CommTimeout : Xfer::BadCheck;
  if (KmRetriesExhausted(k)) k->State = Rx::Failure;
}

// Collects decoded bytes and writes every full chunk at the file position.
struct ChunkSink {
  KermitRecord* k;
  bool failed = false;
};

void FlushChunk(KermitRecord* k, ChunkSink* sink) {
  ProtocolRecord& c = *k->Common;
  if (k->ChunkFill == 0) return;
  if (c.FileProcs.WriteBlock(k, k->ChunkBuffer, k->ChunkFill)) {
    if (sink != nullptr) sink->failed = true;
    k->WriteFailed = true;
    return;
  }
  // The position moves after every write, short or whole.
  c.FilePos += k->ChunkFill;
  k->ChunkFill = 0;
}

void PutDecoded(void* context, uint8_t byte, uint16_t count) {
  auto* sink = static_cast<ChunkSink*>(context);
  KermitRecord* k = sink->k;
  while (count > 0 && !sink->failed) {
    const uint16_t room = static_cast<uint16_t>(KmBufferSize - k->ChunkFill);
    const uint16_t n = std::min(room, count);
    std::memset(k->ChunkBuffer + k->ChunkFill, byte, n);
    k->ChunkFill = static_cast<uint16_t>(k->ChunkFill + n);
    count = static_cast<uint16_t>(count - n);
    if (k->ChunkFill == KmBufferSize) FlushChunk(k, sink);
  }
}

uint8_t ReceiveFailure(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  if (CommStatus == CommOk || CommStatus == KmCode::HeaderPending || CommStatus == KmCode::PacketPending) {
    CommStatus = Xfer::Cancelled;
  }
  const uint16_t outcome = CommStatus;
  if (c.FileOpen) {
    // What arrived so far is kept.
    if (!k->WriteFailed) FlushChunk(k, nullptr);
    FinishWrite(k);
  }
  CommStatus = outcome;
  c.LogHook(k, k->Refused ? LogReason::ReceiveSkipped : LogReason::ReceiveFailed);
  CommStatus = outcome;
  StatusEnd(k);
  c.Port->ProtocolMode = false;
  k->ReceivingFile = false;
  CommStatus = outcome;
  k->State = Rx::Done;
  return RunAgain;
}

// Packet F: the file made and acknowledged, or the failure answered with an E packet.
void OpenReceivedFile(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  const KmReader& r = k->Reader;
  k->State = Rx::Failure;
  std::string sent;
  struct Ctx {
    std::string* s;
  } ctx{&sent};
  uint32_t total = 0;
  KmDecodeData(KmDecodingOf(k), r.Data, r.RxDataLength,
               [](void* p, uint8_t b, uint16_t n) {
                 auto* s = static_cast<Ctx*>(p)->s;
                 if (s->size() < PathNameMax) s->append(std::min<size_t>(n, PathNameMax - s->size()), static_cast<char>(b));
               },
               &ctx, total);
  const std::string path = KermitReceiveName(k->ReceiveDirectory, sent);
  c.PathName = path.empty() ? AddBackslash(k->ReceiveDirectory) + ReduceReceivedName(sent) : path;
  c.LogHook(k, LogReason::ReceiveStarted);
  k->Refused = false;
  if (!c.AcceptFileHook(k)) {
    KmCancel(k);
    k->Refused = true;
    CommStatus = Xfer::FileRefused;
    return;
  }
  c.FilePos = 0;
  k->ExpectedSeq = Next(r.RxSeq);
  c.BlockErrors = 0;
  TimerStart(c.ElapsedTimer, 1);
  k->Timing = false;
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  c.FileSize = 0;
  k->ChunkFill = 0;
  k->WriteFailed = false;
  k->LastDataLength = 0;
  CommStatus = CommOk;
  if (path.empty()) {
    // No free name: as an existing file.
    PortReportError(c.Port, CommClass + Xfer::FileExists);
  } else {
    c.FileProcs.PrepareWrite(k);
  }
  if (CommStatus % CommClass == Xfer::FileExists) {
    k->Refused = true;
    KmSendError(k, KmMessage::Exists);
    CommStatus = Xfer::FileExists;
    return;
  }
  if (CommStatus != CommOk) {
    const uint16_t error = CommStatus;
    KmSendError(k, KmMessage::FileError);
    CommStatus = error;
    return;
  }
  k->ReceivingFile = true;
  KmSendAck(k, r.RxSeq);
  ClearWindow(k);
  k->NextNew = k->ExpectedSeq;
  TimerStart(k->ReplyTimer, c.HandshakeWait);
  k->State = Rx::WaitData;
}

// A data field decoded into the file; false on a write error (its code in CommStatus).
bool WriteField(KermitRecord* k, const uint8_t* data, uint16_t length) {
  ProtocolRecord& c = *k->Common;
  ChunkSink sink{k};
  uint32_t total = 0;
  KmDecodeData(KmDecodingOf(k), data, length, PutDecoded, &sink, total);
  if (sink.failed) return false;
  CommStatus = CommOk;
  k->LastDataLength = length;
  k->LastDataFirst = length > 0 ? data[0] : 0;
  c.BytesTransferred += total;
  c.BytesRemaining = c.BytesRemaining > total ? c.BytesRemaining - total : 0;
  c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
  return true;
}

// The packet's data field decodes (one that does not is as damaged as a wrong check).
bool Decodes(KermitRecord* k) {
  uint32_t total = 0;
  if (KmDecodeData(KmDecodingOf(k), k->Reader.Data, k->Reader.RxDataLength, nullptr, nullptr, total)) return true;
  CommStatus = Xfer::BadCheck;
  return false;
}

// Receiver: whether b is a or comes after it within the window.
bool AtOrAfter(const KermitRecord* k, uint16_t b, uint16_t a) { return ((b - a) & 63) < k->WindowSize; }

// Packet D with the lowest number missing: into the file and acknowledged, then the
// packets kept behind it that now follow without a gap.
void TakeData(KermitRecord* k) {
  const KmReader& r = k->Reader;
  CommStatus = CommOk;
  if (!Decodes(k) || !WriteField(k, r.Data, r.RxDataLength)) return;
  KmSendAck(k, r.RxSeq);
  if (AtOrAfter(k, r.RxSeq, k->NextNew)) k->NextNew = Next(r.RxSeq);
  k->ExpectedSeq = Next(r.RxSeq);
  k->OldestSlot = NextSlot(k, k->OldestSlot);
  while (k->Slots[k->OldestSlot].Received) {
    const uint8_t slot = k->OldestSlot;
    if (!WriteField(k, SlotData(k, slot), k->Slots[slot].Length)) return;
    k->Slots[slot] = KmSlot{};
    k->ExpectedSeq = Next(k->ExpectedSeq);
    k->OldestSlot = NextSlot(k, slot);
  }
}

// Packet D after a gap (d numbers after the lowest missing): kept in its slot until the
// gap is filled. The numbers skipped since the newest so far are asked for (NAK), then
// this one is acknowledged.
void StoreData(KermitRecord* k, uint16_t d) {
  const KmReader& r = k->Reader;
  CommStatus = CommOk;
  const uint8_t slot = static_cast<uint8_t>((k->OldestSlot - 1 + d) % k->WindowSize + 1);
  if (k->Slots[slot].Received) {
    KmSendAck(k, r.RxSeq);  // a repeat: our answer was lost
    return;
  }
  if (AtOrAfter(k, r.RxSeq, k->NextNew)) {
    // Each one missing counts as an error of the transfer (not as a retry of a packet).
    for (uint16_t s = k->NextNew; s != r.RxSeq; s = Next(s)) {
      KmSendNak(k, s);
      ++k->Common->TotalErrors;
      k->Common->StatusDue = true;
    }
    k->NextNew = r.RxSeq;
  }
  // A field that does not decode: this one is asked for too (by the caller).
  if (!Decodes(k)) return;
  std::memcpy(SlotData(k, slot), r.Data, r.RxDataLength);
  k->Slots[slot] = KmSlot{true, r.RxDataLength, r.RxSeq, true, 0};
  if (AtOrAfter(k, r.RxSeq, k->NextNew)) k->NextNew = Next(r.RxSeq);
  KmSendAck(k, r.RxSeq);
}

}  // namespace

std::string KermitReceiveName(const std::string& directory, const std::string& sent) {
  const std::string reduced = ReduceReceivedName(sent);
  if (reduced.empty()) return "";
  const std::string path = ReceivePath(directory, reduced);
  if (path.empty()) return "";
  if (!IsProgramDataFile(reduced) && !FileExists(path)) return path;
  // NAME.EXT becomes NAME$EXT, and only when that name is free: nothing is replaced.
  const size_t dot = reduced.rfind('.');
  if (dot == std::string::npos) return "";
  std::string renamed = reduced;
  renamed[dot] = '$';
  const std::string other = AddBackslash(directory) + renamed;
  if (other.size() > PathNameMax || FileExists(other)) return "";
  return other;
}

void KermitReceivePrepare(TransferRecord* p) {
  KermitRecord* k = Km(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  c.EndOfFile = false;
  CommStatus = CommOk;
  c.BlockNumber = 0;
  k->ReceivingFile = false;
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  c.TotalErrors = 0;
  c.BlockErrors = 0;
  c.StatusDue = true;
  k->State = Rx::Start;
  KmReaderReset(k->Reader);
  k->Reader.InitDone = false;
  k->SavedStatus = 0;
  for (KmSlot& s : k->Slots) s = KmSlot{};
  c.ElapsedTicks = 0;
  StatusBegin(p);
  TimerStart(c.StatusTimer, c.StatusInterval);
  k->CurrentSlot = k->OldestSlot = 1;
  k->Timing = false;
  k->InitDone = false;
  k->LastError.clear();
  k->CarrierSeen = false;
  k->CarrierDown = false;
}

uint8_t KermitReceiveStep(TransferRecord* p) {
  KermitRecord* k = Km(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (k->State == Rx::Done) return Finished;
  CommStatus = k->SavedStatus;
  if (CommStatus != Xfer::Cancelled && k->State < Rx::Success && KmCheckAbort(k)) {
    CommStatus = Xfer::Cancelled;
    TimerStart(k->ReplyTimer, CancelWait);
    k->State = Rx::Cancelling;
  }
  if (k->State < Rx::Success) StatusCheck(p);
  if ((k->State < Rx::Success || k->State == Rx::Cancelling) && LineLost(k)) {
    if (k->State != Rx::Cancelling) PortReportError(port, CommTimeout);
    k->State = Rx::Failure;
  }
  const KmReader& r = k->Reader;
  switch (k->State) {
    case Rx::Start:
      c.BlockNumber = 0;
      TimerStart(k->ReplyTimer, c.HandshakeWait);
      k->State = Rx::WaitInit;
      break;

    case Rx::WaitInit:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (r.RxType == 'S') {
            KmTakeRemoteInit(k, true);
            if (CommStatus != CommOk) {
              k->State = Rx::Failure;
              break;
            }
            KmSendInitAck(k);
            c.BlockErrors = 0;
            c.BlockNumber = r.RxSeq;
            k->ExpectedSeq = Next(r.RxSeq);
            TimerStart(k->ReplyTimer, c.HandshakeWait);
            k->State = Rx::WaitFile;
          } else if (PeerError(k)) {
            k->State = Rx::Failure;
          } else {
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          }
          break;
        case Arrival::Damaged:
          if (KmRetriesExhausted(k)) k->State = Rx::Failure;
          break;
        case Arrival::Late:
          TimerStart(k->ReplyTimer, c.HandshakeWait);
          if (KmRetriesExhausted(k)) k->State = Rx::Failure;
          break;
      }
      break;

    case Rx::WaitFile:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (r.RxType == 'F') {
            OpenReceivedFile(k);
          } else if (r.RxType == 'S') {
            // Our answer to S was lost.
            KmTakeRemoteInit(k, true);
            if (CommStatus != CommOk) {
              k->State = Rx::Failure;
              break;
            }
            KmSendInitAck(k);
            c.BlockErrors = 0;
            k->ExpectedSeq = Next(r.RxSeq);
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          } else if (r.RxType == 'X') {
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          } else if (r.RxType == 'B') {
            KmSendAck(k, r.RxSeq);
            k->State = Rx::Success;
          } else if (r.RxType == 'Z') {
            // Our answer to Z was lost.
            KmSendAck(k, r.RxSeq);
            if (KmRetriesExhausted(k)) {
              KmSendError(k, KmMessage::Sync);
              k->State = Rx::Failure;
            }
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          } else if (PeerError(k)) {
            k->State = Rx::Failure;
          } else {
            KmSendError(k, KmMessage::Sync);
            CommStatus = Xfer::Cancelled;
            k->State = Rx::Failure;
          }
          break;
        default:
          NakExpected(k);
          break;
      }
      break;

    case Rx::WaitData:
      switch (Await(k)) {
        case Arrival::Nothing: break;
        case Arrival::Packet:
          if (r.RxType == 'D') {
            c.StatusDue = true;
            const uint16_t d = (r.RxSeq - k->ExpectedSeq) & 63;
            if (d < k->WindowSize) {
              if (d == 0) {
                TakeData(k);
              } else {
                StoreData(k, d);
              }
              if (CommStatus == Xfer::BadCheck) {
                KmSendNak(k, r.RxSeq);
                CommStatus = Xfer::BadCheck;
                if (KmRetriesExhausted(k)) k->State = Rx::Failure;
              } else if (CommStatus != CommOk) {
                const uint16_t error = CommStatus;
                k->ReceivingFile = false;
                KmSendError(k, KmMessage::FileError);
                CommStatus = error;
                k->State = Rx::Failure;
              } else {
                c.BlockErrors = 0;
              }
            } else if (((k->ExpectedSeq - r.RxSeq - 1) & 63) < k->WindowSize) {
              // A repeat of one already taken: our answer was lost; nothing is written twice.
              KmSendAck(k, r.RxSeq);
            }
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          } else if (r.RxType == 'Z' && r.RxSeq == k->ExpectedSeq) {
            if (r.RxDataLength > 0 && r.Data[0] == 'D') {
              // The sender dropped the file: both sides end now.
              k->ReceivingFile = false;
              KmSendError(k, KmMessage::Cancelled);
              CommStatus = Xfer::Cancelled;
              k->State = Rx::Failure;
              break;
            }
            FlushChunk(k, nullptr);
            if (k->WriteFailed) {
              const uint16_t error = CommStatus;
              k->ReceivingFile = false;
              KmSendError(k, KmMessage::FileError);
              CommStatus = error;
              k->State = Rx::Failure;
              break;
            }
            k->LastDataLength = 0;
            CommStatus = CommOk;
            KermitFinishWrite(k);
            if (CommStatus != CommOk) {
              const uint16_t error = CommStatus;
              k->ReceivingFile = false;
              KmSendError(k, KmMessage::FileError);
              CommStatus = error;
              k->State = Rx::Failure;
              break;
            }
            c.FileSize = c.BytesTransferred;
            c.LogHook(k, LogReason::ReceiveEnded);
            CommStatus = CommOk;
            k->ReceivingFile = false;
            KmSendAck(k, r.RxSeq);
            k->ExpectedSeq = Next(r.RxSeq);
            c.BlockErrors = 0;
            k->Timing = false;
            TimerStart(k->ReplyTimer, c.HandshakeWait);
            k->State = Rx::WaitFile;
          } else if (r.RxType == 'F' && Next(r.RxSeq) == k->ExpectedSeq) {
            // Our answer to F was lost.
            KmSendAck(k, r.RxSeq);
            if (KmRetriesExhausted(k)) {
              KmSendError(k, KmMessage::Sync);
              k->State = Rx::Failure;
            }
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          } else if (PeerError(k)) {
            k->State = Rx::Failure;
          } else if (r.RxType == 'Z' && r.RxSeq == k->NextNew) {
            // The end of the file while a packet of the window is still missing: it is
            // asked for again, up to the retry count.
            KmSendNak(k, k->ExpectedSeq);
            TimerStart(k->ReplyTimer, c.HandshakeWait);
            CommStatus = KmCode::MissingPacket;
            if (KmRetriesExhausted(k)) {
              k->ReceivingFile = false;
              KmSendError(k, KmMessage::Sync);
              CommStatus = KmCode::MissingPacket;
              k->State = Rx::Failure;
            }
          } else if (r.RxType == 'Z' || r.RxType == 'F' || r.RxType == 'X') {
            // Out of sequence: the wait goes on.
            TimerStart(k->ReplyTimer, c.HandshakeWait);
          } else {
            k->ReceivingFile = false;
            KmSendError(k, KmMessage::Sync);
            CommStatus = Xfer::Cancelled;
            k->State = Rx::Failure;
          }
          break;
        case Arrival::Damaged:
          if (k->WindowSize > 1) {
            // The packets after it show which one was lost; if none come soon, the
            // lowest missing is asked for.
            TimerStart(k->ReplyTimer, ByteGap);
            if (KmRetriesExhausted(k)) k->State = Rx::Failure;
            break;
          }
          NakExpected(k);
          break;
        case Arrival::Late:
          NakExpected(k);
          break;
      }
      break;

    case Rx::Success:
      StatusEnd(k);
      port->ProtocolMode = false;
      CommStatus = CommOk;
      k->SavedStatus = CommOk;
      k->State = Rx::Done;
      return RunAgain;

    case Rx::Cancelling:
      CancelWaitStep(k, Rx::Failure);
      break;

    case Rx::Failure:
      ReceiveFailure(k);
      k->SavedStatus = CommStatus;
      return RunAgain;

    default:
      return Finished;
  }
  return EndStep(k);
}

void KermitReceive(KermitRecord* k) { RunTransfer(k, KermitReceivePrepare, KermitReceiveStep); }
