// The Kermit sender and receiver as state tables over the packets of kermit_packets.h:
// one handler per state, the rows saying which states wait for the line, can be stopped,
// show the status and watch the carrier, and their retry limits and time-outs. A step
// never waits for the line; it reads what has arrived.
#include "protocols/kermit.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "platform/pc/dos.h"

namespace {

using Row = StateRow<KermitRecord>;
using Machine = StateMachine<KermitRecord>;
using KmExchange = Exchange<KermitRecord>;
namespace SF = StateFlag;

constexpr int32_t CancelWait = 182;

// An unchecked downcast: the hooks and RunTransfer pass the base record, and this works because
// the record handed to the Kermit steps is a KermitRecord.
KermitRecord* Km(TransferRecord* p) { return static_cast<KermitRecord*>(p); }

// The end of every step of either machine: the reader's own statuses are not the caller's,
// and the status is kept for the next step.
uint8_t EndStep(KermitRecord* k, uint8_t answer) {
  if (CommStatus == KmCode::HeaderPending || CommStatus == KmCode::PacketPending ||
      CommStatus == KmCode::HeaderReady || CommStatus == KmCode::PacketReady) {
    CommStatus = CommOk;
  }
  k->SavedStatus = CommStatus;
  return answer;
}

// Retry limits and waits of the rows.
int32_t CancelWaitTicks(const KermitRecord*) { return CancelWait; }

// The states of both machines that run the transfer: the user may stop them, they show the
// status and watch the carrier. The waits among them count every retry as an error of the
// transfer and make the status due.
constexpr uint8_t kActive = SF::Cancellable | SF::ShowsStatus | SF::WatchesCarrier;
constexpr uint8_t kRetrying = SF::RetryIsError | SF::RetryShowsStatus;
constexpr uint8_t kAwaiting = kActive | SF::Waits | kRetrying;

// Packet numbers run modulo 64: 5 is followed by 6, and 63 by 0.
uint16_t Next(uint16_t seq) { return static_cast<uint16_t>((seq + 1) & 63); }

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
      return Arrival::Answer;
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

// The carrier fell after it had been up and nothing has come since: the other side hung
// up (or was killed), and no packet of ours will be answered.
bool LineLost(KermitRecord* k) { return LineLost(k->Carrier, k->Common->Port); }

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

// Callers ask this before they look at NAKs as requests to resend. For packet 63 both Y 63 and N 0
// count as its acknowledgement, while N 63 does not.
bool IsAckOf(const KermitRecord* k, uint16_t seq) {
  const KmReader& r = k->Reader;
  // A NAK for the next packet says this one arrived and its ACK was lost.
  return (r.RxType == 'Y' && r.RxSeq == (seq & 63)) || (r.RxType == 'N' && r.RxSeq == Next(seq));
}

// An answer (ACK or NAK) about neither this packet nor the next: a late one, ignored.
bool AboutAnotherPacket(const KermitRecord* k, uint16_t seq) {
  // The answer to the packet just before is left out as well. With seq 5, Y 3 gives true and is
  // ignored by the callers, but Y 4 gives false and leads them to count a retry and send again. N
  // 6 would give true, but IsAckOf has already taken it.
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
  k->State = KmTx::SendEof;
}

// Clears what belongs to one file. TotalErrors is left alone because it runs over the whole batch
// and is cleared when the transfer is prepared.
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
  if (a == Arrival::Answer && k->Reader.RxType == 'E') TakeErrorText(k);
  KmCancel(k);
  CommStatus = Xfer::Cancelled;
  k->State = failure;
}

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
  CountTransferred(c, consumed);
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

// A packet that is no answer we wait for: the peer's error ends the transfer.
bool PeerError(KermitRecord* k) {
  // Changes nothing for other packet types, so the callers can go on testing the type. For an E
  // packet it sets Cancelled, and the caller moves to its failure state.
  if (k->Reader.RxType != 'E') return false;
  TakeErrorText(k);
  CommStatus = Xfer::Cancelled;
  return true;
}

// The user's stop, unless the line has cancelled already. The error packet goes out as
// the answer to the next packet (see the cancel wait): sent at any other moment it may
// reach a peer that clears its input before it reads.
bool Stopped(KermitRecord* k, const Machine& m, uint8_t cancelling) {
  if (CommStatus == Xfer::Cancelled || !TransferAbortAsked(k)) return false;
  PortReportError(k->Common->Port, Xfer::Cancelled);
  CommStatus = Xfer::Cancelled;
  EnterWait(k, m, cancelling);
  return true;
}

// The line lost ends the machine; after the user's stop the outcome stays the cancel.
void WatchLine(KermitRecord* k, uint8_t cancelling, uint8_t failure) {
  if (!LineLost(k)) return;
  if (k->State != cancelling) PortReportError(k->Common->Port, CommTimeout);
  k->State = failure;
}

// The peer's error packet, where another was awaited: the transfer ends.
bool PeerEnded(KermitRecord* k, uint8_t failure) {
  if (!PeerError(k)) return false;
  k->State = failure;
  return true;
}

// --- Sender ---------------------------------------------------------------------------

void SendInitState(KermitRecord* k);
void WaitInitState(KermitRecord* k);
void OpenFirstState(KermitRecord* k);
void SendFileState(KermitRecord* k);
void WaitFileState(KermitRecord* k);
void FillState(KermitRecord* k);
void SendDataState(KermitRecord* k);
void WaitDataState(KermitRecord* k);
void EndFileState(KermitRecord* k);
void SendEofState(KermitRecord* k);
void WaitEofState(KermitRecord* k);
void EndBatchState(KermitRecord* k);
void SendBreakState(KermitRecord* k);
void WaitBreakState(KermitRecord* k);
void TxSuccessState(KermitRecord* k);
void TxCancellingState(KermitRecord* k);
void TxFailureState(KermitRecord* k);

// What each sender state is. The packet on its way to the transmit ring waits for room;
// from Success on the machine ends without the stop or the status, and only the wait
// after the user's stop still watches the carrier.
// clang-format off
constexpr Row kTxRows[] = {
    // state           handler            what it is               retries           wait
    {KmTx::SendInit,   SendInitState,     kActive,                 nullptr,          nullptr},
    {KmTx::WaitInit,   WaitInitState,     kAwaiting,               HandshakeRetries, HandshakeWait},
    {2,                nullptr,           SF::Ends,                nullptr,          nullptr},
    {KmTx::OpenFirst,  OpenFirstState,    kActive,                 nullptr,          nullptr},
    {KmTx::SendFile,   SendFileState,     kActive,                 nullptr,          nullptr},
    {KmTx::WaitFile,   WaitFileState,     kAwaiting,               HandshakeRetries, HandshakeWait},
    {6,                nullptr,           SF::Ends,                nullptr,          nullptr},
    {KmTx::Fill,       FillState,         kActive,                 nullptr,          nullptr},
    {KmTx::SendData,   SendDataState,     kActive | SF::Waits,     nullptr,          TransmitTimeout},
    {KmTx::WaitData,   WaitDataState,     kAwaiting,               HandshakeRetries, HandshakeWait},
    {10,               nullptr,           SF::Ends,                nullptr,          nullptr},
    {KmTx::EndFile,    EndFileState,      kActive,                 nullptr,          nullptr},
    {KmTx::SendEof,    SendEofState,      kActive,                 nullptr,          nullptr},
    {KmTx::WaitEof,    WaitEofState,      kAwaiting,               HandshakeRetries, HandshakeWait},
    {KmTx::EndBatch,   EndBatchState,     kActive,                 nullptr,          nullptr},
    {KmTx::SendBreak,  SendBreakState,    kActive,                 nullptr,          nullptr},
    {KmTx::WaitBreak,  WaitBreakState,    kAwaiting,               HandshakeRetries, HandshakeWait},
    {KmTx::Success,    TxSuccessState,    0,                       nullptr,          nullptr},
    {KmTx::Cancelling, TxCancellingState, SF::Waits | SF::WatchesCarrier, nullptr,   CancelWaitTicks},
    {KmTx::Failure,    TxFailureState,    0,                       nullptr,          nullptr},
    {KmTx::Done,       nullptr,           SF::Ends,                nullptr,          nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kTxRows), "one sender row per state, in state order");

bool TxStop(KermitRecord* k);
void TxWatch(KermitRecord* k);

// The sender's periodic status keeps the elapsed time current while a file goes.
void TxStatus(TransferRecord* p) {
  KermitRecord* k = Km(p);
  ProtocolRecord& c = *k->Common;
  if (k->Timing) UpdateElapsed(c);
  StatusCheck(p);
}

constexpr Machine kTx = {kTxRows,        std::size(kTxRows), &KermitRecord::State,
                         &KermitRecord::ReplyTimer, TxStop, TxStatus, nullptr, TxWatch};

bool TxStop(KermitRecord* k) { return Stopped(k, kTx, KmTx::Cancelling); }
void TxWatch(KermitRecord* k) { WatchLine(k, KmTx::Cancelling, KmTx::Failure); }

void Fail(KermitRecord* k) { k->State = KmTx::Failure; }

void SendInitState(KermitRecord* k) {
  k->Common->BlockNumber = 0;
  KmSendInit(k);
  EnterWait(k, kTx, KmTx::WaitInit);
}

Reply TakeInitAnswer(KermitRecord* k) {
  if (k->Reader.RxType != 'Y' || k->Reader.RxSeq != 0) {
    return PeerEnded(k, KmTx::Failure) ? Reply::Taken : Reply::Wrong;
  }
  KmTakeRemoteInit(k, false);
  if (CommStatus != CommOk) {
    Fail(k);
    return Reply::Taken;
  }
  k->Common->BlockErrors = 0;
  k->InitDone = true;
  k->Reader.InitDone = true;
  k->Reader.Chkt = k->Agreed.Chkt;
  k->State = KmTx::OpenFirst;
  return Reply::Taken;
}

void SendInitAgain(KermitRecord* k) { k->State = KmTx::SendInit; }

constexpr KmExchange kInitOffer = {TakeInitAnswer, SendInitAgain, Fail};

void WaitInitState(KermitRecord* k) { AwaitAnswer(k, kTx, Await(k), kInitOffer); }

void OpenFirstState(KermitRecord* k) { k->State = OpenNextFile(k, true) ? KmTx::SendFile : KmTx::Failure; }

// The F, Z and B packets go from slot 1 of an empty window, and their answer is awaited.
void SendSlotAndWait(KermitRecord* k, uint8_t type, uint8_t wait) {
  SendSlotAs(k, 1, type);
  if (CommStatus == CommOk) {
    EnterWait(k, kTx, wait);
  } else {
    Fail(k);
  }
}

void SendFileState(KermitRecord* k) {
  k->Common->StatusDue = true;
  SendSlotAndWait(k, 'F', KmTx::WaitFile);
}

Reply TakeFileAnswer(KermitRecord* k) {
  const KmReader& r = k->Reader;
  const uint16_t seq = k->Slots[1].SlotSeq;
  if (IsAckOf(k, seq)) {
    k->Common->BlockErrors = 0;
    ClearWindow(k);
    k->State = KmTx::Fill;
    return Reply::Taken;
  }
  if (PeerEnded(k, KmTx::Failure)) return Reply::Taken;
  // A late answer to an earlier packet: the answer to F may still come.
  return r.RxType == 'Y' && Next(r.RxSeq) != seq ? Reply::Taken : Reply::Wrong;
}

void SendFileAgain(KermitRecord* k) { k->State = KmTx::SendFile; }

constexpr KmExchange kFileOffer = {TakeFileAnswer, SendFileAgain, Fail};

void WaitFileState(KermitRecord* k) { AwaitAnswer(k, kTx, Await(k), kFileOffer); }

void FillState(KermitRecord* k) {
  if (k->InWindow >= k->WindowSize) {
    k->State = KmTx::WaitData;  // the window is full
  } else if (k->NoMoreData) {
    // The file is all sent: its end goes once every packet is acknowledged.
    k->State = k->InWindow > 0 ? KmTx::WaitData : KmTx::EndFile;
  } else if (FillSlot(k)) {
    EnterWait(k, kTx, KmTx::SendData);
  } else if (CommStatus == Xfer::EndAcknowledged) {
    CommStatus = CommOk;
    k->State = k->InWindow > 0 ? KmTx::WaitData : KmTx::EndFile;
  } else {
    KmCancel(k);
    Fail(k);
  }
}

// The packet goes into the transmit ring as the ring takes it: one that fits goes whole,
// a longer one in pieces over the next steps.
void SendDataState(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  PortRecord* port = c.Port;
  const uint8_t slot = static_cast<uint8_t>(k->ResendSlot);
  if (k->OutLength == 0) {
    if (PortOutFree(port) <= std::min<uint32_t>(k->Slots[slot].Length + 20u, port->OutSize / 2u)) {
      if (TimerExpired(k->ReplyTimer)) {
        PortReportError(port, CommTimeout);
        Fail(k);
      }
      return;
    }
    std::memcpy(k->PacketBuffer, SlotData(k, slot), k->Slots[slot].Length);
    k->TxDataLength = k->Slots[slot].Length;
    KmStartPacket(k, 'D', static_cast<uint8_t>(k->Slots[slot].SlotSeq));
    if (CommStatus != CommOk) {
      Fail(k);
      return;
    }
  }
  if (KmPushPacket(k)) {
    c.StatusDue = true;
    k->SentAt[slot] = ++k->SendCount;
    EnterWait(k, kTx, KmTx::WaitData);
  } else if (CommStatus != CommOk) {
    Fail(k);
  } else if (TimerExpired(k->ReplyTimer)) {
    PortReportError(port, CommTimeout);
    Fail(k);
  }
}

// What a retry of the data wait sends again: slot (0: none), and whether that counts
// against the slot's own retries.
void Again(KermitRecord* k, uint8_t slot, bool counted) {
  k->AgainSlot = slot;
  k->AgainCounted = counted;
}

Reply SendAgainCounted(KermitRecord* k, uint8_t slot) {
  Again(k, slot, true);
  return Reply::Wrong;
}

// The ACK of a packet of the window: the receiver refuses the file, or the window moves on.
Reply TakeAck(KermitRecord* k, uint8_t slot) {
  const KmReader& r = k->Reader;
  const uint8_t oldest = k->OldestSlot;
  k->Common->BlockErrors = 0;
  if (r.RxDataLength > 0 && (r.Data[0] == 'X' || r.Data[0] == 'Z')) {
    // The receiver refuses the file (X) or the rest of the batch (Z): the file ends
    // with a Z that says discard, then the next file or the end.
    k->StopBatch = r.Data[0] == 'Z';
    CloseSentFile(k, LogReason::TransmitSkipped, true);
    return Reply::Taken;
  }
  k->Slots[slot].Received = true;
  RestartWait(k, kTx);
  // Answers come in the order the packets went: one for a packet sent after the last
  // copy of the oldest means that copy (or its answer) was lost. It goes again now,
  // not after the wait.
  if (slot != oldest && !k->Slots[oldest].Received && k->SentAt[oldest] < k->SentAt[slot]) {
    return SendAgainCounted(k, oldest);
  }
  MoveWindow(k);
  k->State = KmTx::Fill;
  return Reply::Taken;
}

// The answer to the data packets: the window moves on or a packet goes again; anything
// but an ACK, a NAK or the peer's error costs a retry and sends the oldest again.
Reply TakeDataAnswer(KermitRecord* k) {
  const KmReader& r = k->Reader;
  const uint8_t oldest = k->OldestSlot;
  const uint8_t slot = SentSlotOf(k, r.RxSeq);
  if (PeerEnded(k, KmTx::Failure)) return Reply::Taken;
  if (r.RxType == 'Y' && slot != 0 && !k->Slots[slot].Received) return TakeAck(k, slot);
  if (r.RxType == 'N' && k->InWindow > 0 && r.RxSeq == Next(k->Slots[k->CurrentSlot].SlotSeq)) {
    // A NAK for the packet after the newest: every one sent has arrived.
    k->Common->BlockErrors = 0;
    for (KmSlot& s : k->Slots) s.Received = s.InUse;
    MoveWindow(k);
    RestartWait(k, kTx);
    k->State = KmTx::Fill;
    return Reply::Taken;
  }
  if (r.RxType == 'N' && slot != 0 && !k->Slots[slot].Received) return SendAgainCounted(k, slot);
  if (k->WindowSize == 1 && r.RxType == 'Y' && Next(r.RxSeq) == k->Slots[oldest].SlotSeq) {
    // Stop and wait: the answer to the packet before, repeated: this one was lost.
    return SendAgainCounted(k, oldest);
  }
  if (r.RxType != 'Y' && r.RxType != 'N') return Reply::Wrong;
  // An answer about another packet: ignored; the window fills on while it has room.
  if (k->InWindow < k->WindowSize && !k->NoMoreData) k->State = KmTx::Fill;
  return Reply::Taken;
}

// A packet of the window goes again (none when no answer said which); one counted
// against its own retries fails after them.
void SendAgain(KermitRecord* k) {
  const uint8_t slot = k->AgainSlot;
  if (slot == 0) return;
  if (k->AgainCounted && ++k->Slots[slot].Retries >= k->Common->HandshakeRetries) {
    Fail(k);
    return;
  }
  k->ResendSlot = slot;
  EnterWait(k, kTx, KmTx::SendData);
}

constexpr KmExchange kDataAnswers = {TakeDataAnswer, SendAgain, Fail};

void WaitDataState(KermitRecord* k) {
  const Arrival found = Await(k);
  if (found == Arrival::Nothing) {
    // While the answers are on their way the window fills.
    if (k->InWindow < k->WindowSize && !k->NoMoreData) k->State = KmTx::Fill;
    return;
  }
  // Unless the answer names a packet, a retry sends the oldest again. With more than one
  // packet out a damaged answer names none of them: the answers after it, or the wait,
  // tell which one goes again; after the wait it counts against the oldest's own retries.
  const bool window = k->WindowSize > 1;
  Again(k, window && found == Arrival::Damaged ? 0 : k->OldestSlot, window && found == Arrival::Late);
  AwaitAnswer(k, kTx, found, kDataAnswers);
}

void EndFileState(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  c.StatusDue = true;
  UpdateElapsed(c);
  CloseSentFile(k, LogReason::TransmitEnded, false);
}

void SendEofState(KermitRecord* k) { SendSlotAndWait(k, 'Z', KmTx::WaitEof); }

// Not the ACK of slot 1's packet: the peer's error ends the transfer, an answer about
// another packet is passed over, anything else costs a retry.
Reply NotTheAck(KermitRecord* k) {
  if (PeerEnded(k, KmTx::Failure)) return Reply::Taken;
  return AboutAnotherPacket(k, k->Slots[1].SlotSeq) ? Reply::Taken : Reply::Wrong;
}

// The file's end acknowledged: the next file, or the end of the batch.
Reply TakeEofAnswer(KermitRecord* k) {
  if (!IsAckOf(k, k->Slots[1].SlotSeq)) return NotTheAck(k);
  k->Common->BlockErrors = 0;
  if (k->StopBatch) {
    k->State = KmTx::EndBatch;
  } else if (OpenNextFile(k, false)) {
    k->State = KmTx::SendFile;
  } else if (CommStatus == CommOk) {
    k->State = KmTx::EndBatch;
  } else {
    Fail(k);
  }
  return Reply::Taken;
}

void SendEofAgain(KermitRecord* k) { k->State = KmTx::SendEof; }

constexpr KmExchange kEndOfFile = {TakeEofAnswer, SendEofAgain, Fail};

void WaitEofState(KermitRecord* k) { AwaitAnswer(k, kTx, Await(k), kEndOfFile); }

void EndBatchState(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  c.StatusDue = true;
  ++c.BlockNumber;
  k->Slots[1] = KmSlot{true, 0, KmSeq(k), false, 0};
  k->State = KmTx::SendBreak;
}

void SendBreakState(KermitRecord* k) { SendSlotAndWait(k, 'B', KmTx::WaitBreak); }

Reply TakeBreakAnswer(KermitRecord* k) {
  if (!IsAckOf(k, k->Slots[1].SlotSeq)) return NotTheAck(k);
  k->State = KmTx::Success;
  return Reply::Taken;
}

void SendBreakAgain(KermitRecord* k) { k->State = KmTx::SendBreak; }

constexpr KmExchange kEndOfBatch = {TakeBreakAnswer, SendBreakAgain, Fail};

void WaitBreakState(KermitRecord* k) { AwaitAnswer(k, kTx, Await(k), kEndOfBatch); }

void TxSuccessState(KermitRecord* k) {
  // A batch the receiver stopped ends in order, but as cancelled.
  const uint16_t outcome = k->StopBatch ? Xfer::Cancelled : CommOk;
  CommStatus = outcome;
  StatusEnd(k);
  k->Timing = false;
  k->Common->Port->ProtocolMode = false;
  CommStatus = outcome;
  k->State = KmTx::Done;
}

void TxCancellingState(KermitRecord* k) { CancelWaitStep(k, KmTx::Failure); }

void TxFailureState(KermitRecord* k) {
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
  k->State = KmTx::Done;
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
  k->Sending = false;
  k->StopBatch = false;
  k->OutLength = k->OutAt = 0;
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  c.TotalErrors = 0;
  c.BlockErrors = 0;
  c.StatusDue = true;
  k->State = KmTx::SendInit;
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
  k->Carrier = CarrierWatch{};
}

uint8_t KermitTransmitStep(TransferRecord* p) {
  KermitRecord* k = Km(p);
  CommStatus = k->SavedStatus;
  return EndStep(k, MachineStep(k, kTx));
}

void KermitTransmit(KermitRecord* k) { RunTransfer(k, KermitTransmitPrepare, KermitTransmitStep); }

const StateMachine<KermitRecord>& KermitTransmitMachine() { return kTx; }

// --- Receiver -------------------------------------------------------------------------

namespace {

void StartState(KermitRecord* k);
void RxWaitInitState(KermitRecord* k);
void RxWaitFileState(KermitRecord* k);
void RxWaitDataState(KermitRecord* k);
void RxSuccessState(KermitRecord* k);
void RxCancellingState(KermitRecord* k);
void RxFailureState(KermitRecord* k);

// What each receiver state is; from Success on as the sender's.
// clang-format off
constexpr Row kRxRows[] = {
    // state           handler            what it is               retries           wait
    {KmRx::Start,      StartState,        kActive,                 nullptr,          nullptr},
    {KmRx::WaitInit,   RxWaitInitState,   kAwaiting,               HandshakeRetries, HandshakeWait},
    {23,               nullptr,           SF::Ends,                nullptr,          nullptr},
    {KmRx::WaitFile,   RxWaitFileState,   kAwaiting,               HandshakeRetries, HandshakeWait},
    {25,               nullptr,           SF::Ends,                nullptr,          nullptr},
    {KmRx::WaitData,   RxWaitDataState,   kAwaiting,               HandshakeRetries, HandshakeWait},
    {27,               nullptr,           SF::Ends,                nullptr,          nullptr},
    {KmRx::Success,    RxSuccessState,    0,                       nullptr,          nullptr},
    {KmRx::Cancelling, RxCancellingState, SF::Waits | SF::WatchesCarrier, nullptr,   CancelWaitTicks},
    {KmRx::Failure,    RxFailureState,    0,                       nullptr,          nullptr},
    {KmRx::Done,       nullptr,           SF::Ends,                nullptr,          nullptr},
};
// clang-format on
static_assert(RowsInStateOrder(kRxRows), "one receiver row per state, in state order");

bool RxStop(KermitRecord* k);
void RxWatch(KermitRecord* k);

constexpr Machine kRx = {kRxRows,        std::size(kRxRows), &KermitRecord::State,
                         &KermitRecord::ReplyTimer, RxStop, StatusCheck, nullptr, RxWatch};

bool RxStop(KermitRecord* k) { return Stopped(k, kRx, KmRx::Cancelling); }
void RxWatch(KermitRecord* k) { WatchLine(k, KmRx::Cancelling, KmRx::Failure); }

void RxFail(KermitRecord* k) { k->State = KmRx::Failure; }

// The receiver's answer (a NAK, an ACK again) goes as soon as a packet is missed or
// repeated: a retry of its waits only counts, and waits on.
void WaitOn(KermitRecord*) {}

// The retries are exhausted: after an answer of ours lost again and again the other side
// is told (the sync error); the status the last retry left stays.
void GiveUpReceiving(KermitRecord* k) {
  if (k->SyncOnGiveUp) {
    const uint16_t kept = CommStatus;
    KmSendError(k, KmMessage::Sync);
    if (kept != CommOk) CommStatus = kept;
  }
  RxFail(k);
}

// A packet out of place: the other side is told, and the transfer ends.
void SyncLost(KermitRecord* k) {
  KmSendError(k, KmMessage::Sync);
  CommStatus = Xfer::Cancelled;
  RxFail(k);
}

// A damaged or missing packet: the one expected is asked for (NAK), and the wait starts
// again.
void NakExpected(KermitRecord* k) {
  const bool late = CommStatus == CommTimeout;
  KmSendNak(k, k->ExpectedSeq);
  RestartWait(k, kRx);
  CommStatus = late ? CommTimeout : Xfer::BadCheck;
}

// A packet we answered came again: our answer was lost. It goes again, at the cost of a
// retry (the sync error when they run out).
Reply AnswerAgain(KermitRecord* k) {
  KmSendAck(k, k->Reader.RxSeq);
  RestartWait(k, kRx);
  k->SyncOnGiveUp = true;
  return Reply::Wrong;
}

// Collects decoded bytes and writes every full chunk at the file position.
struct ChunkSink {
  // The failed flag stops PutDecoded in the middle of a run, since the decoder's callback has no
  // way to return an error.
  KermitRecord* k;
  bool failed = false;
};

// WriteBlock answers true when it failed. WriteFailed then keeps ReceiveFailure from writing the
// same chunk again. An empty chunk writes nothing, and callers outside the decoder pass a null
// sink.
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

// Spreads a run over chunks. With room for 10 and a run of 25, 10 bytes are set, the chunk is
// written, and the other 15 begin the next one.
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

void RxFailureState(KermitRecord* k) {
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
  CommStatus = outcome;
  k->State = KmRx::Done;
}

// Packet F: the file made and acknowledged, or the failure answered with an E packet.
void OpenReceivedFile(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  const KmReader& r = k->Reader;
  RxFail(k);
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
  KmSendAck(k, r.RxSeq);
  ClearWindow(k);
  k->NextNew = k->ExpectedSeq;
  EnterWait(k, kRx, KmRx::WaitData);
}

// A data field decoded into the file; false on a write error (its code in CommStatus).
bool WriteField(KermitRecord* k, const uint8_t* data, uint16_t length) {
  ProtocolRecord& c = *k->Common;
  ChunkSink sink{k};
  uint32_t total = 0;
  KmDecodeData(KmDecodingOf(k), data, length, PutDecoded, &sink, total);
  if (sink.failed) return false;
  CommStatus = CommOk;
  CountTransferred(c, total);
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

// The other side's S answered with ours; false (the failure state) when its parameters
// cannot be taken.
bool AnswerInit(KermitRecord* k) {
  KmTakeRemoteInit(k, true);
  if (CommStatus != CommOk) {
    RxFail(k);
    return false;
  }
  KmSendInitAck(k);
  k->Common->BlockErrors = 0;
  k->ExpectedSeq = Next(k->Reader.RxSeq);
  return true;
}

void StartState(KermitRecord* k) {
  k->Common->BlockNumber = 0;
  EnterWait(k, kRx, KmRx::WaitInit);
}

// Before the S every other packet only starts the wait again.
Reply TakeInit(KermitRecord* k) {
  if (k->Reader.RxType == 'S') {
    if (AnswerInit(k)) {
      k->Common->BlockNumber = k->Reader.RxSeq;
      EnterWait(k, kRx, KmRx::WaitFile);
    }
  } else if (!PeerEnded(k, KmRx::Failure)) {
    RestartWait(k, kRx);
  }
  return Reply::Taken;
}

constexpr KmExchange kInitWait = {TakeInit, WaitOn, RxFail};

void RxWaitInitState(KermitRecord* k) {
  const Arrival found = Await(k);
  if (found == Arrival::Late) RestartWait(k, kRx);
  AwaitAnswer(k, kRx, found, kInitWait);
}

Reply TakeFilePacket(KermitRecord* k) {
  const KmReader& r = k->Reader;
  switch (r.RxType) {
    case 'F': OpenReceivedFile(k); break;
    case 'S':  // our answer to S was lost
      if (AnswerInit(k)) RestartWait(k, kRx);
      break;
    case 'X': RestartWait(k, kRx); break;
    case 'B':
      KmSendAck(k, r.RxSeq);
      k->State = KmRx::Success;
      break;
    case 'Z': return AnswerAgain(k);  // our answer to Z was lost
    default:
      if (!PeerEnded(k, KmRx::Failure)) SyncLost(k);
      break;
  }
  return Reply::Taken;
}

constexpr KmExchange kFileWait = {TakeFilePacket, WaitOn, GiveUpReceiving};

void RxWaitFileState(KermitRecord* k) {
  const Arrival found = Await(k);
  k->SyncOnGiveUp = false;
  if (found == Arrival::Damaged || found == Arrival::Late) NakExpected(k);
  AwaitAnswer(k, kRx, found, kFileWait);
}

// The file cannot be written: the other side is told, and the transfer ends with the
// write's code.
void FileFailed(KermitRecord* k) {
  const uint16_t error = CommStatus;
  KmSendError(k, KmMessage::FileError);
  CommStatus = error;
  RxFail(k);
}

// Packet D: in the window it is written or kept (one whose field does not decode is asked
// for again, at the cost of a retry); a repeat of one already taken is answered again,
// nothing is written twice.
Reply TakeDataField(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  const KmReader& r = k->Reader;
  Reply reply = Reply::Taken;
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
      reply = Reply::Wrong;
    } else if (CommStatus != CommOk) {
      FileFailed(k);
    } else {
      c.BlockErrors = 0;
    }
  } else if (((k->ExpectedSeq - r.RxSeq - 1) & 63) < k->WindowSize) {
    KmSendAck(k, r.RxSeq);  // our answer was lost
  }
  TimerStart(k->ReplyTimer, c.HandshakeWait);
  return reply;
}

// Packet Z of the file being received: its last bytes written and the file closed and
// acknowledged; a Z that says the sender dropped the file ends both sides.
void FileEnds(KermitRecord* k) {
  ProtocolRecord& c = *k->Common;
  const KmReader& r = k->Reader;
  if (r.RxDataLength > 0 && r.Data[0] == 'D') {
    KmSendError(k, KmMessage::Cancelled);
    CommStatus = Xfer::Cancelled;
    RxFail(k);
    return;
  }
  FlushChunk(k, nullptr);
  if (k->WriteFailed) {
    FileFailed(k);
    return;
  }
  CommStatus = CommOk;
  KermitFinishWrite(k);
  if (CommStatus != CommOk) {
    FileFailed(k);
    return;
  }
  c.FileSize = c.BytesTransferred;
  c.LogHook(k, LogReason::ReceiveEnded);
  CommStatus = CommOk;
  KmSendAck(k, r.RxSeq);
  k->ExpectedSeq = Next(r.RxSeq);
  c.BlockErrors = 0;
  k->Timing = false;
  EnterWait(k, kRx, KmRx::WaitFile);
}

Reply TakeDataPacket(KermitRecord* k) {
  const KmReader& r = k->Reader;
  if (r.RxType == 'D') return TakeDataField(k);
  if (r.RxType == 'Z' && r.RxSeq == k->ExpectedSeq) {
    FileEnds(k);
    return Reply::Taken;
  }
  if (r.RxType == 'F' && Next(r.RxSeq) == k->ExpectedSeq) return AnswerAgain(k);  // our answer to F was lost
  if (PeerEnded(k, KmRx::Failure)) return Reply::Taken;
  if (r.RxType == 'Z' && r.RxSeq == k->NextNew) {
    // The end of the file while a packet of the window is still missing: it is asked
    // for again, up to the retry count.
    KmSendNak(k, k->ExpectedSeq);
    RestartWait(k, kRx);
    CommStatus = KmCode::MissingPacket;
    k->SyncOnGiveUp = true;
    return Reply::Wrong;
  }
  if (r.RxType == 'Z' || r.RxType == 'F' || r.RxType == 'X') {
    RestartWait(k, kRx);  // out of sequence: the wait goes on
  } else {
    SyncLost(k);
  }
  return Reply::Taken;
}

constexpr KmExchange kDataWait = {TakeDataPacket, WaitOn, GiveUpReceiving};

void RxWaitDataState(KermitRecord* k) {
  const Arrival found = Await(k);
  k->SyncOnGiveUp = false;
  if (found == Arrival::Damaged && k->WindowSize > 1) {
    // The packets after it show which one was lost; if none come soon, the lowest
    // missing is asked for.
    TimerStart(k->ReplyTimer, ByteGap);
  } else if (found == Arrival::Damaged || found == Arrival::Late) {
    NakExpected(k);
  }
  AwaitAnswer(k, kRx, found, kDataWait);
}

void RxSuccessState(KermitRecord* k) {
  StatusEnd(k);
  k->Common->Port->ProtocolMode = false;
  CommStatus = CommOk;
  k->State = KmRx::Done;
}

void RxCancellingState(KermitRecord* k) { CancelWaitStep(k, KmRx::Failure); }

}  // namespace

std::string KermitReceiveName(const std::string& directory, const std::string& sent) {
  const std::string reduced = ReduceReceivedName(sent);
  if (reduced.empty()) return "";
  const std::string path = ReceivePath(directory, reduced);
  if (path.empty()) return "";
  if (!IsProgramDataFile(reduced) && !FileExists(path)) return path;
  // NAME.EXT becomes NAME$EXT, and only when that name is free: nothing is replaced.
  const size_t dot = reduced.rfind('.');
  // Without a dot there is no second name to try, so an existing README is refused, while an
  // existing A.TXT leads to A$TXT.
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
  c.BytesTransferred = 0;
  c.BytesRemaining = 0;
  c.TotalErrors = 0;
  c.BlockErrors = 0;
  c.StatusDue = true;
  k->State = KmRx::Start;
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
  k->Carrier = CarrierWatch{};
}

uint8_t KermitReceiveStep(TransferRecord* p) {
  KermitRecord* k = Km(p);
  CommStatus = k->SavedStatus;
  return EndStep(k, MachineStep(k, kRx));
}

void KermitReceive(KermitRecord* k) { RunTransfer(k, KermitReceivePrepare, KermitReceiveStep); }

const StateMachine<KermitRecord>& KermitReceiveMachine() { return kRx; }
