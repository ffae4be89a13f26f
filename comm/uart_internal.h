#pragma once
// Registers, bits and shared internals of the UART driver (driver and interrupt handler).
#include <cstdint>

#include "comm/port_record.h"
#include "platform/pc/io.h"

namespace uart {

// Register offsets from BaseAddress.
namespace Reg {
constexpr uint16_t Data = 0;        // receive buffer / transmit holding; divisor low with the latch
constexpr uint16_t IntEnable = 1;   // divisor high with the latch
constexpr uint16_t IntId = 2;       // read; FIFO control when written
constexpr uint16_t FifoControl = 2;
constexpr uint16_t LineControl = 3;
constexpr uint16_t ModemControl = 4;
constexpr uint16_t LineStatus = 5;
constexpr uint16_t ModemStatus = 6;
constexpr uint16_t Scratch = 7;
}  // namespace Reg

namespace Ier {
constexpr uint8_t Active = 0x0D;       // received data, line status, modem status
constexpr uint8_t ActiveWithTx = 0x0F;  // and transmit holding empty
}  // namespace Ier

namespace Iir {
constexpr uint8_t NonePending = 0x01;
constexpr uint8_t CauseMask = 0x06;
constexpr uint8_t ModemStatus = 0x00;
constexpr uint8_t TxEmpty = 0x02;
constexpr uint8_t RxData = 0x04;  // also the 16550 character time-out 0x0C
constexpr uint8_t LineStatus = 0x06;
constexpr uint8_t FifoBits = 0xC0;
}  // namespace Iir

namespace Fcr {
constexpr uint8_t Off = 0x00;
constexpr uint8_t On = 0x01;
constexpr uint8_t OnTrigger14 = 0xC1;
}  // namespace Fcr

namespace Lcr {
constexpr uint8_t DivisorLatch = 0x80;
constexpr uint8_t Break = 0x40;
constexpr uint8_t TwoStopBits = 0x04;
}  // namespace Lcr

namespace Mcr {
constexpr uint8_t Dtr = 0x01;
constexpr uint8_t Rts = 0x02;
constexpr uint8_t Out2 = 0x08;  // gates the UART interrupt onto the bus
}  // namespace Mcr

namespace Lsr {
constexpr uint8_t DataReady = 0x01;
constexpr uint8_t Overrun = 0x02;
constexpr uint8_t Parity = 0x04;
constexpr uint8_t Framing = 0x08;
constexpr uint8_t BreakSeen = 0x10;
constexpr uint8_t HoldingEmpty = 0x20;
constexpr uint8_t TransmitterEmpty = 0x40;
constexpr uint8_t Errors = Overrun | Parity | Framing;
}  // namespace Lsr

namespace Msr {
constexpr uint8_t DeltaBits = 0x01 | 0x02 | 0x08;  // delta CTS, DSR, DCD: kept once seen
}  // namespace Msr

// The two 8259 interrupt controllers.
namespace Pic {
constexpr uint16_t MasterCommand = 0x20;
constexpr uint16_t MasterMask = 0x21;
constexpr uint16_t SlaveCommand = 0xA0;
constexpr uint16_t SlaveMask = 0xA1;
constexpr uint8_t Eoi = 0x20;        // non-specific end of interrupt
constexpr uint8_t CascadeBit = 0x04;  // the slave on master IRQ 2
}  // namespace Pic

constexpr uint8_t ScratchPattern = 0xF0;

// Each access is followed by the short I/O recovery pause a UART needs between two.
inline uint8_t In(uint16_t base, uint16_t reg) {
  uint8_t value = pc::inp(static_cast<uint16_t>(base + reg));
  pc::IoDelay();
  return value;
}

inline void Out(uint16_t base, uint16_t reg, uint8_t value) {
  pc::outp(static_cast<uint16_t>(base + reg), value);
  pc::IoDelay();
}

// The receive ring's fill as the program sees it without reading the handler's count:
// never above the real fill, as only the handler adds.
inline uint16_t InWaitingSeen(const PortRecord* p) {
  return static_cast<uint16_t>(p->InStoredSeen - p->InTaken.load(std::memory_order_relaxed));
}
// The fill now: the handler's count read again (acquire: the bytes it counts are there).
inline uint16_t InWaiting(PortRecord* p) {
  p->InStoredSeen = p->InStored.load(std::memory_order_acquire);
  return InWaitingSeen(p);
}

// The handler's view of the receive ring during one interrupt. Its stored bytes are
// published to InStored in groups, and the program's InTaken is read only when the fill as
// last known comes near a level: both counts have one writer each, so neither side's count
// moves its cache line on every byte. Bytes are stored before the count that publishes
// them grows (release). A group ends where the ring's next byte starts a cache line (or at
// the wrap), so a program reading right behind the handler takes each line of the ring,
// and the count's line, once per group instead of once per byte.
struct RxTally {
  static constexpr uint16_t LineBytes = 64;
  uint16_t seen = 0;    // published fill as judged: never below the real one
  uint16_t stored = 0;  // stored since, not yet published (at most LineBytes)

  // After a byte is stored and InHead moved on.
  bool GroupEnds(const PortRecord* p) const {
    const auto next = reinterpret_cast<uintptr_t>(p->InBuffer + p->InHead);
    return (next & (LineBytes - 1)) == 0 || p->InHead == 0 || stored == LineBytes;
  }

  uint16_t Used() const { return static_cast<uint16_t>(seen + stored); }
  // At the start of a drain, from the handler's own fields alone.
  void Start(PortRecord* p) {
    seen = static_cast<uint16_t>(p->InStored.load(std::memory_order_relaxed) - p->InTakenSeen);
  }
  // The program's count read again (acquire: the bytes it took are read, their room free).
  void Refresh(PortRecord* p) {
    p->InTakenSeen = p->InTaken.load(std::memory_order_acquire);
    Start(p);
  }
  void Publish(PortRecord* p) {
    if (stored == 0) return;
    const uint16_t total = static_cast<uint16_t>(p->InStored.load(std::memory_order_relaxed) + stored);
    p->InStored.store(total, std::memory_order_release);
    seen = static_cast<uint16_t>(seen + stored);
    stored = 0;
  }
  // Whether the ring holds at least level bytes. The kept fill may be high by what the
  // program took since: before it decides anything it reads the program's count again.
  bool AtLeast(PortRecord* p, uint16_t level) {
    if (Used() < level) return false;
    Refresh(p);
    return Used() >= level;
  }
};

// Interrupt entries 1..4: claimed lowest-free first, released at close.
uint8_t ClaimIsrEntry(PortRecord* port);
void FreeIsrEntry(uint8_t isr_slot);
void FreeAllIsrEntries();

}  // namespace uart
