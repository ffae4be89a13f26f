// The UART interrupt handler: one body, four entry points. Entry k is an interrupt
// vector whose context is entry k's record, which names the port that claimed it.
//
// The handler runs with interrupts disabled and never calls back into the program. It
// handles every pending condition before it returns, drains a 16550A FIFO in one pass
// and sends XON/XOFF directly, so flow control works even with the transmit ring full.
#include <atomic>

#include "comm/uart_driver.h"
#include "comm/uart_internal.h"

namespace {

using namespace uart;

struct IsrEntry {
  std::atomic<PortRecord*> Port{nullptr};
  bool Used = false;  // program thread only
  // Where the last owner's IRQ was, for the end of an interrupt that arrives after the
  // entry was freed (a vector another port saved while this entry was installed).
  std::atomic<bool> OnSlave{false};
};

IsrEntry isr_entries[UartIsrEntries];

// Almost every line-status read adds nothing new (data ready and the transmitter bits are
// set already): reading first keeps the handler from writing the program's line of the
// record on every byte. A bit already set stays set either way.
void MergeLineStatus(PortRecord* p, uint8_t lsr) {
  const uint8_t seen = p->LineStatus.load(std::memory_order_relaxed);
  if ((seen | lsr) != seen) p->LineStatus.fetch_or(lsr, std::memory_order_relaxed);
}

void EndOfInterrupt(bool on_slave) {
  if (on_slave) pc::outp(Pic::SlaveCommand, Pic::Eoi);
  pc::outp(Pic::MasterCommand, Pic::Eoi);
}

// Step 3 for one byte. False when the byte was lost to a full ring.
bool ReceiveByte(PortRecord* p, uint8_t b, RxTally& tally) {
  uint8_t sw = p->SwFlowOptions.load(std::memory_order_relaxed);
  if (sw & 0x02) {
    // Obeyed flow characters are never stored.
    if (b == p->XoffChar.load(std::memory_order_relaxed)) {
      p->TxHeldByXoff.store(true, std::memory_order_relaxed);
      return true;
    }
    if (b == p->XonChar.load(std::memory_order_relaxed)) {
      p->TxHeldByXoff.store(false, std::memory_order_relaxed);
      if (p->OutUsed.load(std::memory_order_acquire) > 0) SendNext(p);
      return true;
    }
  }
  if ((sw & 0x01) && !p->XoffSent.load(std::memory_order_relaxed) &&
      tally.AtLeast(p, p->XoffLevel.load(std::memory_order_relaxed))) {
    p->XoffSent.store(true, std::memory_order_relaxed);
    SendNow(p, p->XoffChar.load(std::memory_order_relaxed));
  }
  uint8_t rx_mask = p->HwRxMask.load(std::memory_order_relaxed);
  if (rx_mask != 0 && !p->HwRxStopped.load(std::memory_order_relaxed) &&
      tally.AtLeast(p, p->HwStopLevel.load(std::memory_order_relaxed))) {
    uint8_t mcr = p->ModemControl.load(std::memory_order_relaxed) ^ rx_mask;
    p->ModemControl.store(mcr, std::memory_order_relaxed);
    Out(p->BaseAddress, Reg::ModemControl, mcr);
    p->HwRxStopped.store(true, std::memory_order_relaxed);
  }
  if (tally.AtLeast(p, p->InSize)) {
    p->OverflowCount.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  p->InBuffer[p->InHead] = b;
  if (++p->InHead == p->InEnd) p->InHead = 0;
  ++tally.stored;
  if (tally.GroupEnds(p)) tally.Publish(p);
  return true;
}

void ReceiveData(PortRecord* p, uint8_t iir, RxTally& tally) {
  for (;;) {
    uint8_t b = In(p->BaseAddress, Reg::Data);
    if (!ReceiveByte(p, b, tally)) break;  // lost: straight on to the next identification
    if ((iir & Iir::FifoBits) != Iir::FifoBits) break;
    // A 16550A FIFO is drained while the line status shows data ready.
    uint8_t lsr = In(p->BaseAddress, Reg::LineStatus);
    MergeLineStatus(p, lsr);
    if ((lsr & Lsr::DataReady) == 0) break;
  }
}

void ModemStatusChanged(PortRecord* p) {
  uint8_t msr = In(p->BaseAddress, Reg::ModemStatus);
  uint8_t kept = p->ModemStatus.load(std::memory_order_relaxed) & Msr::DeltaBits;
  p->ModemStatus.store(msr | kept, std::memory_order_relaxed);
  // A CTS or DSR change may release a held transmitter.
  if (p->OutUsed.load(std::memory_order_acquire) > 0) SendNext(p);
}

void TransmitterEmpty(PortRecord* p) {
  p->TxIdle.store(true, std::memory_order_relaxed);
  p->LineStatus.fetch_or(In(p->BaseAddress, Reg::LineStatus), std::memory_order_relaxed);
  if (p->OutUsed.load(std::memory_order_acquire) > 0 &&
      p->TxHoldReason.load(std::memory_order_relaxed) == 0) {
    SendNext(p);
  } else {
    Out(p->BaseAddress, Reg::IntEnable, Ier::Active);
    p->TxIntEnabled.store(false, std::memory_order_relaxed);
  }
}

void UartInterrupt(void* context) {
  IsrEntry* entry = static_cast<IsrEntry*>(context);
  PortRecord* p = entry->Port.load(std::memory_order_acquire);
  if (p == nullptr) {
    EndOfInterrupt(entry->OnSlave.load(std::memory_order_relaxed));
    return;
  }
  uint16_t base = p->BaseAddress;
  // One tally for the whole interrupt: without a FIFO each byte is its own received-data
  // case, and the bytes of a burst are still published in groups, not one by one.
  RxTally tally;
  tally.Start(p);
  uint8_t iir = In(base, Reg::IntId);
  while ((iir & Iir::NonePending) == 0) {
    switch (iir & Iir::CauseMask) {
      case Iir::ModemStatus: ModemStatusChanged(p); break;
      case Iir::TxEmpty: TransmitterEmpty(p); break;
      case Iir::RxData: ReceiveData(p, iir, tally); break;
      case Iir::LineStatus:
        // The break bit is recorded with the errors.
        p->LineStatus.fetch_or(In(base, Reg::LineStatus), std::memory_order_relaxed);
        break;
    }
    iir = In(base, Reg::IntId);
  }
  tally.Publish(p);  // nothing stays unpublished past the handler
  EndOfInterrupt((p->Options.load(std::memory_order_relaxed) & PortOption::IrqOnSlave) != 0);
  if (!p->NoIerToggle) {
    // Writing IER 0 and back makes a condition that is still pending raise a fresh edge
    // at the edge-triggered 8259 (one left over would never interrupt again). Not done
    // on an 8250B (NoIerToggle).
    uint8_t ier = In(base, Reg::IntEnable);
    Out(base, Reg::IntEnable, 0);
    Out(base, Reg::IntEnable, ier);
  }
}

}  // namespace

pc::InterruptVector UartIsrVector(uint8_t isr_slot) {
  return pc::InterruptVector{&UartInterrupt, &isr_entries[isr_slot - 1]};
}

bool UartIsrEntryUsed(uint8_t isr_slot) { return isr_entries[isr_slot - 1].Used; }

namespace uart {

uint8_t ClaimIsrEntry(PortRecord* port) {
  for (int k = 0; k < UartIsrEntries; ++k) {
    IsrEntry& entry = isr_entries[k];
    if (entry.Used) continue;
    entry.Used = true;
    entry.Port.store(port, std::memory_order_release);
    return static_cast<uint8_t>(k + 1);
  }
  return 0;
}

void FreeIsrEntry(uint8_t isr_slot) {
  if (isr_slot < 1 || isr_slot > UartIsrEntries) return;
  IsrEntry& entry = isr_entries[isr_slot - 1];
  PortRecord* port = entry.Port.load(std::memory_order_relaxed);
  if (port != nullptr) {
    entry.OnSlave.store((port->Options.load(std::memory_order_relaxed) & PortOption::IrqOnSlave) != 0,
                        std::memory_order_relaxed);
  }
  entry.Port.store(nullptr, std::memory_order_release);
  entry.Used = false;
}

void FreeAllIsrEntries() {
  for (IsrEntry& entry : isr_entries) {
    entry.Port.store(nullptr, std::memory_order_release);
    entry.OnSlave.store(false, std::memory_order_relaxed);
    entry.Used = false;
  }
}

}  // namespace uart
