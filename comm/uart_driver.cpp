#include "comm/uart_driver.h"

#include <algorithm>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_internal.h"
#include "platform/pc/bios.h"
#include "platform/pc/rtl.h"

ComAddress ComTable[ComPortCount];
uint8_t Com34AddressMode = Com34Mode::Automatic;

using namespace uart;

namespace {

constexpr ComAddress ShippedComTable[ComPortCount] = {
    {0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};
// COM3 and COM4 on a PS/2 and on an AT.
constexpr ComAddress Ps2Com34[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr ComAddress AtCom34[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

constexpr uint16_t MinRingSize = 10;
constexpr uint16_t MaxRingSize = 65521;
constexpr int32_t MinBaud = 110;
constexpr int32_t MaxBaud = 115200;
constexpr uint32_t DivisorClock = 115200;  // 1.8432 MHz / 16
constexpr int LineDrainPolls = 30000;

constexpr uint8_t ParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};  // None Odd Even Mark Space

void UartDriverExit();
ExitLink uart_driver_exit{&UartDriverExit, nullptr};

// The driver's end-of-program handling is the port layer's: every open port closed.
void UartDriverExit() {
  PortUnchainExit(uart_driver_exit);
  PortCloseAll();
}

uint8_t LineControlBits(uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  uint8_t bits = parity < 5 ? ParityBits[parity] : 0;
  bits |= static_cast<uint8_t>((data_bits - 5) & 0x03);
  if (stop_bits == 2) bits |= Lcr::TwoStopBits;
  return bits;
}

uint8_t ParityFromLineControl(uint8_t lcr) {
  switch ((lcr >> 3) & 7) {
    case 1: return 1;  // Odd
    case 3: return 2;  // Even
    case 5: return 3;  // Mark
    case 7: return 4;  // Space
    default: return 0;
  }
}

// Reads that clear whatever the UART still has pending.
void ClearPending(uint16_t base) {
  In(base, Reg::LineStatus);
  In(base, Reg::ModemStatus);
  In(base, Reg::Data);
  In(base, Reg::IntId);
}

void WaitLineStatus(uint16_t base, uint8_t bit) {
  while ((In(base, Reg::LineStatus) & bit) == 0) {
  }
}

void FreeRecord(PortRecord*& port) {
  if (port == nullptr) return;
  CheckedFree(port->InBuffer, port->InSize);
  CheckedFree(port->OutBuffer, port->OutSize);
  port->~PortRecord();
  CheckedFree(port, sizeof(PortRecord));
}

}  // namespace

bool IsPS2Machine() {
  if (pc::RomModelByte() > 0xFC) return false;
  uint8_t table[10] = {};
  if (!pc::SystemConfiguration(table)) return false;
  uint8_t model = table[2];
  uint8_t submodel = table[3];
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

bool UartPresent(uint16_t base) {
  uint8_t ier = In(base, Reg::IntEnable);
  if (ier & 0xF0) return false;
  if (In(base, Reg::IntId) & 0x30) return false;
  if (In(base, Reg::ModemControl) & 0xE0) return false;
  Out(base, Reg::IntEnable, 0);
  bool answers = In(base, Reg::IntEnable) == 0;
  Out(base, Reg::IntEnable, ier);
  return answers;
}

uint8_t UartType(uint16_t base, bool probe) {
  if (probe && !UartPresent(base)) return UartKind::None;
  uint8_t scratch = In(base, Reg::Scratch);
  Out(base, Reg::Scratch, ScratchPattern);
  if (In(base, Reg::Scratch) != ScratchPattern) return UartKind::U8250B;
  Out(base, Reg::Scratch, scratch);
  uint8_t old_iir = In(base, Reg::IntId);
  Out(base, Reg::FifoControl, Fcr::OnTrigger14);
  uint8_t new_iir = In(base, Reg::IntId);
  if ((old_iir & Iir::FifoBits) != Iir::FifoBits) {
    // Leave the FIFO off, as it was found.
    Out(base, Reg::FifoControl, Fcr::On);
    Out(base, Reg::FifoControl, Fcr::Off);
  }
  switch (new_iir & Iir::FifoBits) {
    case 0x00: return UartKind::U8250A;
    case 0x80: return UartKind::U16550;
    case 0xC0: return UartKind::U16550A;
    default: return UartKind::None;
  }
}

void UartSetFifo(uint16_t base, bool enable, uint8_t level) {
  Out(base, Reg::FifoControl, Fcr::On);
  if (!enable) {
    Out(base, Reg::FifoControl, Fcr::Off);
    return;
  }
  uint8_t trigger = level < 4 ? 0x01 : level < 8 ? 0x41 : level < 14 ? 0x81 : 0xC1;
  Out(base, Reg::FifoControl, trigger);
}

void SendNow(PortRecord* port, uint8_t byte) {
  if (port->TxIntEnabled.load(std::memory_order_relaxed)) {
    port->TxIdle.store(false, std::memory_order_relaxed);
  }
  WaitLineStatus(port->BaseAddress, Lsr::HoldingEmpty);
  Out(port->BaseAddress, Reg::Data, byte);
}

void SendNext(PortRecord* port) {
  uint8_t msr = port->ModemStatus.load(std::memory_order_relaxed);
  if ((msr ^ port->HwTxLevels.load(std::memory_order_relaxed)) &
      port->HwTxMask.load(std::memory_order_relaxed)) {
    port->TxHoldReason.store(1, std::memory_order_relaxed);
    return;
  }
  if ((port->SwFlowOptions.load(std::memory_order_relaxed) & 0x02) &&
      port->TxHeldByXoff.load(std::memory_order_relaxed)) {
    port->TxHoldReason.store(2, std::memory_order_relaxed);
    return;
  }
  Out(port->BaseAddress, Reg::IntEnable, Ier::ActiveWithTx);
  port->TxIntEnabled.store(true, std::memory_order_relaxed);
  SendNow(port, port->OutBuffer[port->OutTail]);
  port->TxHoldReason.store(0, std::memory_order_relaxed);
  port->OutUsed.fetch_sub(1, std::memory_order_acq_rel);
  if (++port->OutTail == port->OutEnd) port->OutTail = 0;
}

// The driver's implementation of every slot. The driver calls its own procedures
// directly, qualified, so that the table's wrappers of the same names are never chosen.
namespace uart_driver {

void PortReportError(PortRecord* port, uint16_t code) {
  CommStatus = code;
  if (port != nullptr && port->ProtocolMode) CommStatus = CommStatus % CommClass;
}

void PortGetLine(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                 uint8_t& stop_bits, bool from_hardware) {
  CommStatus = CommOk;
  if (from_hardware) {
    uint16_t base = port->BaseAddress;
    bool was_enabled = pc::SaveFlagsAndDisable();
    // Let the character in the shift register go before the latch is touched.
    for (int i = 0; i < LineDrainPolls; ++i) {
      if (In(base, Reg::LineStatus) & Lsr::TransmitterEmpty) break;
    }
    uint8_t lcr = In(base, Reg::LineControl);
    Out(base, Reg::LineControl, lcr | Lcr::DivisorLatch);
    uint8_t low = In(base, Reg::Data);
    uint8_t high = In(base, Reg::IntEnable);
    Out(base, Reg::LineControl, lcr);
    pc::RestoreFlags(was_enabled);
    uint32_t divisor = low | (uint32_t{high} << 8);
    port->Baud = static_cast<int32_t>(divisor == 0 ? DivisorClock : DivisorClock / divisor);
    port->DataBits = static_cast<uint8_t>((lcr & 0x03) + 5);
    port->StopBits = (lcr & Lcr::TwoStopBits) ? 2 : 1;
    port->Parity = ParityFromLineControl(lcr);
  }
  baud = port->Baud;
  parity = port->Parity;
  data_bits = port->DataBits;
  stop_bits = port->StopBits;
}

void PortSetLine(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                 uint8_t stop_bits) {
  CommStatus = CommOk;
  uint16_t base = port->BaseAddress;
  // A value the line-control register cannot hold would program another format than
  // the record says: refused, and the line stays as it was.
  if (parity > 4 || data_bits < 5 || data_bits > 8 || (stop_bits != 1 && stop_bits != 2)) {
    uart_driver::PortReportError(port, CommBadArgument);
    return;
  }
  if (baud != 0) {
    if (baud < MinBaud || baud > MaxBaud) {
      uart_driver::PortReportError(port, CommBadBaud);
      return;
    }
    uint32_t divisor = DivisorClock / static_cast<uint32_t>(baud);
    bool was_enabled = pc::SaveFlagsAndDisable();
    Out(base, Reg::LineControl, Lcr::DivisorLatch);
    Out(base, Reg::Data, static_cast<uint8_t>(divisor & 0xFF));
    Out(base, Reg::IntEnable, static_cast<uint8_t>(divisor >> 8));
    Out(base, Reg::LineControl, port->LineControl);
    pc::RestoreFlags(was_enabled);
    port->Baud = baud;
  }
  port->LineControl = LineControlBits(parity, data_bits, stop_bits);
  Out(base, Reg::LineControl, port->LineControl);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  if (baud != 0) {
    port->LineStatus.store(In(base, Reg::LineStatus), std::memory_order_relaxed);
    port->ModemStatus.store(In(base, Reg::ModemStatus), std::memory_order_relaxed);
    In(base, Reg::Data);
    In(base, Reg::IntId);
  }
}

void PortSetModemControl(PortRecord* port, bool dtr, bool rts) {
  CommStatus = CommOk;
  // OUT2 stays on: it gates the UART's interrupt onto the bus.
  uint8_t mcr = Mcr::Out2 | (dtr ? Mcr::Dtr : 0) | (rts ? Mcr::Rts : 0);
  port->ModemControl.store(mcr, std::memory_order_relaxed);
  Out(port->BaseAddress, Reg::ModemControl, mcr);
}

void PortGetModemControl(PortRecord* port, bool& dtr, bool& rts) {
  CommStatus = CommOk;
  uint8_t mcr = In(port->BaseAddress, Reg::ModemControl);
  port->ModemControl.store(mcr, std::memory_order_relaxed);
  dtr = (mcr & Mcr::Dtr) != 0;
  rts = (mcr & Mcr::Rts) != 0;
}

// Steps 4 and 5 of PortGetChar: below the start levels the far end may send again.
// Each release is a multi-step change the handler must not see half done (a handler
// running between the line change and the flag would find the lines still "stopped"
// and never stop them again), so it is made with interrupts off.
// used is the fill as the program last saw it, which may be low by bytes stored since: a
// release is judged again on the fill read afresh.
void ReleaseReceiveFlow(PortRecord* port, uint16_t used) {
  auto hw_due = [port](uint16_t fill) {
    return port->HwRxMask.load(std::memory_order_relaxed) != 0 &&
           port->HwRxStopped.load(std::memory_order_relaxed) &&
           fill < port->HwStartLevel.load(std::memory_order_relaxed);
  };
  auto sw_due = [port](uint16_t fill) {
    return port->SwFlowOptions.load(std::memory_order_relaxed) != 0 &&
           port->XoffSent.load(std::memory_order_relaxed) &&
           fill < port->XonLevel.load(std::memory_order_relaxed);
  };
  if (!hw_due(used) && !sw_due(used)) return;
  used = InWaiting(port);
  const bool hw_release = hw_due(used);
  const bool sw_release = sw_due(used);
  if (!hw_release && !sw_release) return;
  bool was_enabled = pc::SaveFlagsAndDisable();
  if (hw_release) {
    uint8_t mcr = port->ModemControl.load(std::memory_order_relaxed) ^
                  port->HwRxMask.load(std::memory_order_relaxed);
    port->ModemControl.store(mcr, std::memory_order_relaxed);
    Out(port->BaseAddress, Reg::ModemControl, mcr);
    port->HwRxStopped.store(false, std::memory_order_relaxed);
  }
  if (sw_release) {
    port->XoffSent.store(false, std::memory_order_relaxed);
    SendNow(port, port->XonChar.load(std::memory_order_relaxed));
  }
  pc::RestoreFlags(was_enabled);
}

void PortGetChar(PortRecord* port, uint8_t& c) {
  CommStatus = CommOk;
  uint16_t waiting = InWaitingSeen(port);
  if (waiting == 0) waiting = InWaiting(port);
  if (waiting == 0) {
    c = 0xFF;
    uart_driver::PortReportError(port, CommClass + CommNoChar);
    CommStatus = CommNoChar;
    return;
  }
  pc::NoteActivity();
  c = port->InBuffer[port->InTail];
  if (++port->InTail == port->InEnd) port->InTail = 0;
  // The byte is read before its room is given back (release); only this thread writes
  // InTaken.
  port->InTaken.store(static_cast<uint16_t>(port->InTaken.load(std::memory_order_relaxed) + 1),
                      std::memory_order_release);
  const uint16_t used = static_cast<uint16_t>(waiting - 1);

  // Overrun before parity before framing; a ring overflow waits behind a line error.
  uint8_t lsr = port->LineStatus.load(std::memory_order_relaxed);
  uint16_t code = 0;
  if (lsr & Lsr::Overrun) {
    code = CommOverrun;
  } else if (lsr & Lsr::Parity) {
    code = CommParityError;
  } else if (lsr & Lsr::Framing) {
    code = CommFramingError;
  }
  if (code != 0) {
    port->LineStatus.fetch_and(static_cast<uint8_t>(~Lsr::Errors), std::memory_order_relaxed);
  } else if (port->OverflowCount.load(std::memory_order_relaxed) > 0 &&
             port->OverflowCount.exchange(0, std::memory_order_relaxed) > 0) {
    // Read before write: the count is nearly always 0.
    code = CommRingFull;
  }
  if (code != 0) uart_driver::PortReportError(port, CommClass + code);

  ReleaseReceiveFlow(port, used);
}

void PortPeekChar(PortRecord* port, uint8_t& c, uint16_t n) {
  CommStatus = CommOk;
  if (n == 0) n = 1;  // the first waiting byte is n = 1
  if (InWaitingSeen(port) < n && InWaiting(port) < n) {
    c = 0xFF;
    uart_driver::PortReportError(port, CommClass + CommNoChar);
    CommStatus = CommNoChar;
    return;
  }
  uint32_t at = uint32_t{port->InTail} + n - 1;
  if (at >= port->InEnd) at -= port->InEnd;
  c = port->InBuffer[at];
}

void PortKickTransmit(PortRecord* port) {
  // SendNext runs with interrupts off; the callers inside the driver already hold them off.
  // With nothing queued there is nothing to send (SendNext would send a stale byte).
  bool was_enabled = pc::SaveFlagsAndDisable();
  if (port->TxIdle.load(std::memory_order_relaxed) &&
      port->OutUsed.load(std::memory_order_acquire) > 0) {
    SendNext(port);
  }
  pc::RestoreFlags(was_enabled);
}

void PortPutChar(PortRecord* port, uint8_t c) {
  CommStatus = CommOk;
  if (port->OutUsed.load(std::memory_order_acquire) >= port->OutSize) {
    uart_driver::PortReportError(port, CommClass + CommRingFull);
    return;
  }
  bool was_enabled = pc::SaveFlagsAndDisable();
  port->OutBuffer[port->OutHead] = c;
  port->OutUsed.fetch_add(1, std::memory_order_acq_rel);
  if (++port->OutHead == port->OutEnd) port->OutHead = 0;
  uart_driver::PortKickTransmit(port);
  const bool queued = port->OutUsed.load(std::memory_order_acquire) > 0;
  pc::RestoreFlags(was_enabled);
  port->LastPutTick = static_cast<int32_t>(pc::BiosTicks());
  port->QueuedAtLastPut = queued;
}

// Bytes waiting are work at hand: a loop that polls for them must not be let to wait.
bool PortCharReady(PortRecord* port) {
  if (InWaitingSeen(port) == 0 && InWaiting(port) == 0) return false;
  pc::NoteActivity();
  return true;
}

bool PortTransmitReady(PortRecord* port) {
  return port->OutUsed.load(std::memory_order_acquire) < port->OutSize;
}

void PortSendBreak(PortRecord* port) {
  CommStatus = CommOk;
  uint16_t base = port->BaseAddress;
  uint8_t lcr = In(base, Reg::LineControl);
  bool was_enabled = pc::SaveFlagsAndDisable();
  // The line is held in break while a zero byte shifts out: about one character time.
  WaitLineStatus(base, Lsr::HoldingEmpty);
  Out(base, Reg::Data, 0);
  WaitLineStatus(base, Lsr::HoldingEmpty);
  Out(base, Reg::LineControl, lcr | Lcr::Break);
  WaitLineStatus(base, Lsr::TransmitterEmpty);
  Out(base, Reg::LineControl, lcr);
  pc::RestoreFlags(was_enabled);
}

void PortActivate(PortRecord* port, bool install_vector) {
  uint16_t base = port->BaseAddress;
  bool was_enabled = pc::SaveFlagsAndDisable();
  port->IerValue = Ier::Active;
  Out(base, Reg::IntEnable, 0);
  Out(base, Reg::IntEnable, Ier::Active);
  port->LineStatus.store(In(base, Reg::LineStatus), std::memory_order_relaxed);
  port->ModemStatus.store(In(base, Reg::ModemStatus), std::memory_order_relaxed);
  In(base, Reg::Data);
  In(base, Reg::IntId);
  port->Irq = ComTable[port->ComIndex].Irq;
  uint16_t mask_port;
  uint8_t bit;
  if (port->Irq < 8) {
    mask_port = Pic::MasterMask;
    bit = static_cast<uint8_t>(1u << port->Irq);
    port->Options.fetch_and(static_cast<uint16_t>(~PortOption::IrqOnSlave), std::memory_order_relaxed);
  } else {
    mask_port = Pic::SlaveMask;
    bit = static_cast<uint8_t>(1u << (port->Irq - 8));
    port->Options.fetch_or(PortOption::IrqOnSlave, std::memory_order_relaxed);
  }
  if (install_vector) pc::SetIntVec(port->Vector, UartIsrVector(port->IsrSlot));
  pc::outp(mask_port, pc::inp(mask_port) & static_cast<uint8_t>(~bit));
  if (port->Irq >= 8) {
    pc::outp(Pic::MasterMask, pc::inp(Pic::MasterMask) & static_cast<uint8_t>(~Pic::CascadeBit));
  }
  uint8_t mcr = In(base, Reg::ModemControl) | Mcr::Out2;
  port->ModemControl.store(mcr, std::memory_order_relaxed);
  Out(base, Reg::ModemControl, mcr);
  port->TxIdle.store(true, std::memory_order_relaxed);
  port->TxIntEnabled.store(false, std::memory_order_relaxed);
  pc::RestoreFlags(was_enabled);
}

void PortDeactivate(PortRecord* port, bool restore_vector) {
  uint16_t base = port->BaseAddress;
  bool was_enabled = pc::SaveFlagsAndDisable();
  uint8_t mcr = port->ModemControl.load(std::memory_order_relaxed) & static_cast<uint8_t>(~Mcr::Out2);
  port->ModemControl.store(mcr, std::memory_order_relaxed);
  Out(base, Reg::ModemControl, mcr);
  Out(base, Reg::IntEnable, 0);
  ClearPending(base);
  // Mask the IRQ again at the controller it is on (by its number: at open, before the
  // first activation, the option bit is not set yet); the cascade bit stays, other
  // devices may sit on the slave.
  if (port->Irq >= 8) {
    pc::outp(Pic::SlaveMask, pc::inp(Pic::SlaveMask) | static_cast<uint8_t>(1u << (port->Irq - 8)));
  } else {
    pc::outp(Pic::MasterMask, pc::inp(Pic::MasterMask) | static_cast<uint8_t>(1u << port->Irq));
  }
  if (restore_vector) pc::SetIntVec(port->Vector, port->SavedUart.Vector);
  pc::RestoreFlags(was_enabled);
}

void PortSaveUart(PortRecord* port, UartSave& save) {
  uint16_t base = port->BaseAddress;
  save.InterruptEnable = In(base, Reg::IntEnable);
  save.ModemControl = In(base, Reg::ModemControl);
  save.LineControl = In(base, Reg::LineControl);
  bool was_enabled = pc::SaveFlagsAndDisable();
  Out(base, Reg::LineControl, save.LineControl | Lcr::DivisorLatch);
  save.DivisorLow = In(base, Reg::Data);
  save.DivisorHigh = In(base, Reg::IntEnable);
  Out(base, Reg::LineControl, save.LineControl);
  pc::RestoreFlags(was_enabled);
  save.FifoState = UartType(base, false) == UartKind::U16550A ? In(base, Reg::IntId) : 0;
  uint8_t vector = port->Vector;
  for (const ComAddress& com : ComTable) {
    if (com.Base == base) {
      vector = com.Vector;
      break;
    }
  }
  save.Vector = pc::GetIntVec(vector);
}

void PortRestoreUart(PortRecord* port, const UartSave& save) {
  uint16_t base = port->BaseAddress;
  Out(base, Reg::IntEnable, save.InterruptEnable);
  Out(base, Reg::ModemControl, save.ModemControl);
  bool was_enabled = pc::SaveFlagsAndDisable();
  Out(base, Reg::LineControl, save.LineControl | Lcr::DivisorLatch);
  Out(base, Reg::Data, save.DivisorLow);
  Out(base, Reg::IntEnable, save.DivisorHigh);
  Out(base, Reg::LineControl, save.LineControl);
  pc::RestoreFlags(was_enabled);
  if (UartType(base, false) == UartKind::U16550A) {
    if ((save.FifoState & Iir::FifoBits) == Iir::FifoBits) {
      UartSetFifo(base, true, 8);
    } else {
      UartSetFifo(base, false, 0);
    }
  }
  for (const ComAddress& com : ComTable) {
    if (com.Base == base) pc::SetIntVec(com.Vector, save.Vector);
  }
  port->LineStatus.store(In(base, Reg::LineStatus), std::memory_order_relaxed);
  port->ModemStatus.store(In(base, Reg::ModemStatus), std::memory_order_relaxed);
  In(base, Reg::Data);
  In(base, Reg::IntId);
}

uint8_t PortLineStatus(PortRecord* port) {
  uint8_t lsr = In(port->BaseAddress, Reg::LineStatus);
  port->LineStatus.store(lsr, std::memory_order_relaxed);
  return lsr;
}

uint8_t PortModemStatus(PortRecord* port) {
  return port->ModemStatus.load(std::memory_order_relaxed);
}

// A far end this side has stopped goes again when the flow control that stopped it is
// switched off or set anew; nothing else would ever release it. Interrupts are off.
void ReleaseHeldByXoff(PortRecord* port) {
  if (!port->XoffSent.load(std::memory_order_relaxed)) return;
  port->XoffSent.store(false, std::memory_order_relaxed);
  SendNow(port, port->XonChar.load(std::memory_order_relaxed));
}

void ReleaseHeldByLines(PortRecord* port) {
  if (!port->HwRxStopped.load(std::memory_order_relaxed)) return;
  uint8_t mcr = port->ModemControl.load(std::memory_order_relaxed) ^
                port->HwRxMask.load(std::memory_order_relaxed);
  port->ModemControl.store(mcr, std::memory_order_relaxed);
  Out(port->BaseAddress, Reg::ModemControl, mcr);
  port->HwRxStopped.store(false, std::memory_order_relaxed);
}

bool LevelsValid(PortRecord* port, uint16_t stop_level, uint16_t start_level) {
  return InRange(stop_level, 10, port->InSize) && InRange(start_level, 10, stop_level);
}

void PortSetHardwareFlow(PortRecord* port, bool enable, uint16_t stop_level,
                         uint16_t start_level, uint8_t options) {
  CommStatus = CommOk;
  if (!enable) {
    bool was_enabled = pc::SaveFlagsAndDisable();
    ReleaseHeldByLines(port);
    port->HwRxMask.store(0, std::memory_order_relaxed);
    port->HwTxMask.store(0, std::memory_order_relaxed);
    pc::RestoreFlags(was_enabled);
    // Bytes held back by CTS or DSR go now.
    uart_driver::PortKickTransmit(port);
    return;
  }
  if (options == 0) {
    uart_driver::PortReportError(port, CommBadArgument);
    return;
  }
  if ((options & 0x03) && !LevelsValid(port, stop_level, start_level)) {
    uart_driver::PortReportError(port, CommBadFlowLevels);
    return;
  }
  bool was_enabled = pc::SaveFlagsAndDisable();
  ReleaseHeldByLines(port);
  // Transmit hold: 0x04 watch DSR, 0x08 watch CTS; 0x40 / 0x80 only say that the
  // watched line is expected low. The low bits alone turn a line on, so the level check
  // above covers every line that receive flow control uses.
  uint8_t tx_mask = 0;
  uint8_t tx_levels = 0;
  if (options & 0x04) {
    tx_mask |= 0x20;
    if ((options & 0x40) == 0) tx_levels |= 0x20;
  }
  if (options & 0x08) {
    tx_mask |= 0x10;
    if ((options & 0x80) == 0) tx_levels |= 0x10;
  }
  // Receive flow: 0x01 DTR, 0x02 RTS; 0x10 / 0x20 make their idle level low.
  uint8_t rx_mask = 0;
  uint8_t rx_idle = 0;
  if (options & 0x01) {
    rx_mask |= Mcr::Dtr;
    if ((options & 0x10) == 0) rx_idle |= Mcr::Dtr;
  }
  if (options & 0x02) {
    rx_mask |= Mcr::Rts;
    if ((options & 0x20) == 0) rx_idle |= Mcr::Rts;
  }
  port->HwTxLevels.store(tx_levels, std::memory_order_relaxed);
  port->HwTxMask.store(tx_mask, std::memory_order_relaxed);
  port->HwRxIdleLevels.store(rx_idle, std::memory_order_relaxed);
  port->HwRxMask.store(rx_mask, std::memory_order_relaxed);
  port->HwStopLevel.store(stop_level, std::memory_order_relaxed);
  port->HwStartLevel.store(start_level, std::memory_order_relaxed);
  pc::RestoreFlags(was_enabled);
  uart_driver::PortKickTransmit(port);
}

uint8_t PortHardwareFlowState(PortRecord* port) {
  if (port->HwRxMask.load(std::memory_order_relaxed) == 0 &&
      port->HwTxMask.load(std::memory_order_relaxed) == 0) {
    return 0;
  }
  bool rx_stopped = port->HwRxStopped.load(std::memory_order_relaxed);
  bool tx_held = port->TxHoldReason.load(std::memory_order_relaxed) == 1;
  if (rx_stopped && tx_held) return 4;
  if (tx_held) return 2;
  if (rx_stopped) return 3;
  return 1;
}

void PortSetSoftwareFlow(PortRecord* port, bool enable, uint16_t stop_level,
                         uint16_t start_level, uint8_t options) {
  CommStatus = CommOk;
  if (!enable) {
    bool was_enabled = pc::SaveFlagsAndDisable();
    ReleaseHeldByXoff(port);
    port->SwFlowOptions.store(0, std::memory_order_relaxed);
    pc::RestoreFlags(was_enabled);
    // Bytes held back by a received XOFF go now.
    uart_driver::PortKickTransmit(port);
    return;
  }
  if ((options & 0x01) && !LevelsValid(port, stop_level, start_level)) {
    uart_driver::PortReportError(port, CommBadFlowLevels);
    return;
  }
  bool was_enabled = pc::SaveFlagsAndDisable();
  ReleaseHeldByXoff(port);
  port->XoffLevel.store(stop_level, std::memory_order_relaxed);
  port->XonLevel.store(start_level, std::memory_order_relaxed);
  port->TxHeldByXoff.store(false, std::memory_order_relaxed);
  port->SwFlowOptions.store(options, std::memory_order_relaxed);
  pc::RestoreFlags(was_enabled);
  uart_driver::PortKickTransmit(port);
}

uint8_t PortSoftwareFlowState(PortRecord* port) {
  if (port->SwFlowOptions.load(std::memory_order_relaxed) == 0) return 0;
  bool sent = port->XoffSent.load(std::memory_order_relaxed);
  bool held = port->TxHeldByXoff.load(std::memory_order_relaxed);
  if (sent && held) return 4;
  if (sent) return 3;
  if (held) return 2;
  return 1;
}

void PortSetXonXoffChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool release) {
  if (release && port->TxHeldByXoff.load(std::memory_order_relaxed)) {
    port->TxHeldByXoff.store(false, std::memory_order_relaxed);
    if (port->OutUsed.load(std::memory_order_acquire) > 0) uart_driver::PortKickTransmit(port);
  }
  if (xon != xoff) {
    port->XonChar.store(xon, std::memory_order_relaxed);
    port->XoffChar.store(xoff, std::memory_order_relaxed);
  }
}

void PortBufferStatus(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                      uint16_t& in_used, uint16_t& out_used) {
  in_used = InWaiting(port);
  out_used = port->OutUsed.load(std::memory_order_acquire);
  in_free = static_cast<uint16_t>(port->InSize - in_used);
  out_free = static_cast<uint16_t>(port->OutSize - out_used);
}

void PortFlush(PortRecord* port, bool flush_in, bool flush_out) {
  bool was_enabled = false;
  if (flush_in) {
    was_enabled = pc::SaveFlagsAndDisable();
    // With the handler held off, both sides' fields are the program's to set.
    port->InTail = port->InHead;
    const uint16_t stored = port->InStored.load(std::memory_order_relaxed);
    port->InStoredSeen = stored;
    port->InTakenSeen = stored;
    port->InTaken.store(stored, std::memory_order_release);
    pc::RestoreFlags(was_enabled);
    if (port->HwRxStopped.load(std::memory_order_relaxed)) {
      port->HwRxStopped.store(false, std::memory_order_relaxed);
      uint8_t mask = port->HwRxMask.load(std::memory_order_relaxed);
      uint8_t idle = port->HwRxIdleLevels.load(std::memory_order_relaxed);
      if (mask & Mcr::Dtr) {
        bool rts = (port->ModemControl.load(std::memory_order_relaxed) & Mcr::Rts) != 0;
        uart_driver::PortSetModemControl(port, (idle & Mcr::Dtr) != 0, rts);
      }
      if (mask & Mcr::Rts) {
        bool dtr = (port->ModemControl.load(std::memory_order_relaxed) & Mcr::Dtr) != 0;
        uart_driver::PortSetModemControl(port, dtr, (idle & Mcr::Rts) != 0);
      }
    }
    if (port->SwFlowOptions.load(std::memory_order_relaxed) != 0 &&
        port->XoffSent.load(std::memory_order_relaxed)) {
      // Sent at once, ahead of the ring: a full ring (CTS low) or the transmit flush
      // below would lose a queued XON and leave the far end stopped.
      was_enabled = pc::SaveFlagsAndDisable();
      ReleaseHeldByXoff(port);
      pc::RestoreFlags(was_enabled);
    }
  }
  if (flush_out) {
    was_enabled = pc::SaveFlagsAndDisable();
    port->OutTail = port->OutHead;
    port->OutUsed.store(0, std::memory_order_release);
    pc::RestoreFlags(was_enabled);
  }
}

void PortSetComAddress(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector) {
  CommStatus = CommOk;
  // Only COM1..COM8, IRQ 1..15 and the vectors of IRQ 0..15 (0x08..0x0F, 0x70..0x77)
  // when the IRQ is derived from one: anything else would name no interrupt line.
  bool vector_names_irq = (vector >= 0x08 && vector <= 0x0F) || (vector >= 0x70 && vector <= 0x77);
  if (com >= ComPortCount || irq > 15 || (irq == 0 && vector != 0 && !vector_names_irq)) {
    uart_driver::PortReportError(nullptr, CommBadArgument);
    return;
  }
  ComAddress& entry = ComTable[com];
  if (base != 0) entry.Base = base;
  if (irq != 0) {
    entry.Irq = irq;
    if (vector == 0) entry.Vector = static_cast<uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
  }
  if (vector != 0) {
    entry.Vector = vector;
    if (irq == 0) entry.Irq = static_cast<uint8_t>(vector <= 0x0F ? vector - 8 : vector - 0x68);
  }
  if (com == 2 || com == 3) Com34AddressMode = Com34Mode::AsTable;
}

void PortClose(PortRecord*& port);

void PortOpenKeepLine(PortRecord*& port, uint8_t com, uint16_t in_size, uint16_t out_size) {
  CommStatus = CommOk;
  port = nullptr;
  if (!InRange(in_size, MinRingSize, MaxRingSize) || !InRange(out_size, MinRingSize, MaxRingSize)) {
    CommStatus = CommBadRingSize;
    return;
  }
  if (com >= ComPortCount) {
    CommStatus = CommNoUart;  // no table entry, so no UART to answer
    return;
  }
  PortRecord* p = nullptr;
  if (!CheckedAlloc(p, sizeof(PortRecord))) {
    CommStatus = CommOutOfMemory;
    return;
  }
  new (p) PortRecord();
  p->InSize = in_size;
  p->OutSize = out_size;
  if (!CheckedAlloc(p->InBuffer, in_size) || !CheckedAlloc(p->OutBuffer, out_size)) {
    FreeRecord(p);
    CommStatus = CommOutOfMemory;
    return;
  }

  if (com == 2 || com == 3) {
    const ComAddress* set = nullptr;
    switch (Com34AddressMode) {
      case Com34Mode::Ps2: set = Ps2Com34; break;
      case Com34Mode::At: set = AtCom34; break;
      case Com34Mode::Automatic: set = IsPS2Machine() ? Ps2Com34 : AtCom34; break;
      default: break;  // the table as it stands
    }
    if (set != nullptr) ComTable[com] = set[com - 2];
  }
  p->BaseAddress = ComTable[com].Base;
  p->Vector = ComTable[com].Vector;
  p->ComIndex = com;

  if (!UartPresent(p->BaseAddress)) {
    FreeRecord(p);
    CommStatus = CommNoUart;
    return;
  }
  uart_driver::PortSaveUart(p, p->SavedUart);

  int slot = 0;
  while (slot < PortTableSlots && PortTable[slot] != nullptr) ++slot;
  uint8_t isr_slot = slot < PortTableSlots ? ClaimIsrEntry(p) : 0;
  if (isr_slot == 0) {
    FreeRecord(p);
    CommStatus = CommNoFreeSlot;
    return;
  }
  p->TableSlot = static_cast<uint8_t>(slot + 1);
  p->IsrSlot = isr_slot;
  PortTable[slot] = p;

  // Flow control off, rings empty (the record was built with its defaults).
  p->XonChar.store(0x11, std::memory_order_relaxed);
  p->XoffChar.store(0x13, std::memory_order_relaxed);
  p->InHead = p->InTail = 0;
  p->InEnd = in_size;
  p->OutHead = p->OutTail = 0;
  p->OutEnd = out_size;
  p->Options.store(PortOption::Default, std::memory_order_relaxed);
  p->TxIdle.store(true, std::memory_order_relaxed);
  p->TxIntEnabled.store(false, std::memory_order_relaxed);
  p->ProtocolMode = false;
  p->CloseProc = &::PortClose;
  p->AbortHook = &PortNoAbort;

  p->NoIerToggle = UartType(p->BaseAddress, false) == UartKind::U8250B;
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  uart_driver::PortGetLine(p, baud, parity, data_bits, stop_bits, true);
  p->LineControl = 0;
  p->ModemControl.store(In(p->BaseAddress, Reg::ModemControl), std::memory_order_relaxed);
  p->Irq = ComTable[com].Irq;
  p->IrqMaskedAtOpen = p->Irq >= 8 ? (pc::inp(Pic::SlaveMask) & (1u << (p->Irq - 8))) != 0
                                   : (pc::inp(Pic::MasterMask) & (1u << p->Irq)) != 0;
  uart_driver::PortDeactivate(p, false);
  uart_driver::PortActivate(p, true);
  CommStatus = CommOk;
  port = p;
}

// Takes the port out of both tables and frees it. The IRQ's mask bit, set again by the
// deactivation, goes back to what open found: another owner may have had it unmasked.
void Release(PortRecord*& port) {
  PortRecord* p = port;
  if (!p->IrqMaskedAtOpen) {
    bool was_enabled = pc::SaveFlagsAndDisable();
    if (p->Irq >= 8) {
      pc::outp(Pic::SlaveMask, pc::inp(Pic::SlaveMask) & static_cast<uint8_t>(~(1u << (p->Irq - 8))));
    } else {
      pc::outp(Pic::MasterMask, pc::inp(Pic::MasterMask) & static_cast<uint8_t>(~(1u << p->Irq)));
    }
    pc::RestoreFlags(was_enabled);
  }
  uint8_t slot = p->TableSlot;
  FreeIsrEntry(p->IsrSlot);
  FreeRecord(p);
  port = nullptr;
  if (slot >= 1 && slot <= PortTableSlots) PortTable[slot - 1] = nullptr;
}

void PortOpen(PortRecord*& port, uint8_t com, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  uart_driver::PortOpenKeepLine(port, com, in_size, out_size);
  if (CommStatus != CommOk) return;
  uart_driver::PortSetLine(port, baud, parity, data_bits, stop_bits);
  if (CommStatus != CommOk) {
    uart_driver::PortDeactivate(port, true);
    uart_driver::Release(port);
    return;
  }
  uint16_t kept = port->Options.load(std::memory_order_relaxed) & PortOption::IrqOnSlave;
  port->Options.store(options | kept, std::memory_order_relaxed);
  bool up = (options & PortOption::RaiseLinesAtOpen) != 0;
  uart_driver::PortSetModemControl(port, up, up);
}

// What is still queued goes out before the port closes: a program that ends right
// after sending (a drain that stops at the last byte, an exit at once) would lose its
// last bytes. Only while the transmitter runs and flow control holds nothing, and no
// longer than the ring needs at the line's rate and two ticks more.
void DrainBeforeClose(PortRecord* p) {
  if (p->OutUsed.load(std::memory_order_acquire) == 0) return;
  const int32_t cps = std::max<int32_t>(p->Baud / 10, 1);
  EventTimer limit;
  TimerStart(limit, SecondsToTicks(p->OutUsed.load(std::memory_order_relaxed) / cps) + 2);
  while (p->OutUsed.load(std::memory_order_acquire) > 0 &&
         p->TxHoldReason.load(std::memory_order_relaxed) == 0 && !TimerExpired(limit)) {
  }
}

void PortClose(PortRecord*& port) {
  CommStatus = CommOk;
  if (port == nullptr) return;
  PortRecord* p = port;
  uint16_t base = p->BaseAddress;
  DrainBeforeClose(p);
  uart_driver::PortDeactivate(p, false);
  uint16_t options = p->Options.load(std::memory_order_relaxed);
  if (options & PortOption::RestoreUart) {
    uart_driver::PortRestoreUart(p, p->SavedUart);
  } else {
    pc::SetIntVec(p->Vector, p->SavedUart.Vector);
    uint8_t mcr = p->ModemControl.load(std::memory_order_relaxed) & static_cast<uint8_t>(~Mcr::Out2);
    p->ModemControl.store(mcr, std::memory_order_relaxed);
    Out(base, Reg::ModemControl, mcr);
  }
  if (options & PortOption::DropLinesAtClose) Out(base, Reg::ModemControl, 0);
  ClearPending(base);
  // port may be the open-port slot itself (the end-of-program clean-up): Release takes
  // what it needs before it empties either.
  uart_driver::Release(port);
  CommStatus = CommOk;
}

}  // namespace uart_driver

void UartDriverInstall() {
  for (int i = 0; i < ComPortCount; ++i) ComTable[i] = ShippedComTable[i];
  Com34AddressMode = Com34Mode::Automatic;

  PortOperations& t = PortOps;
  t.PortOpen = &uart_driver::PortOpen;
  t.PortOpenKeepLine = &uart_driver::PortOpenKeepLine;
  t.PortClose = &uart_driver::PortClose;
  t.PortSetLine = &uart_driver::PortSetLine;
  t.PortGetLine = &uart_driver::PortGetLine;
  t.PortSetModemControl = &uart_driver::PortSetModemControl;
  t.PortGetModemControl = &uart_driver::PortGetModemControl;
  t.PortGetChar = &uart_driver::PortGetChar;
  t.PortPeekChar = &uart_driver::PortPeekChar;
  t.PortPutChar = &uart_driver::PortPutChar;
  t.PortKickTransmit = &uart_driver::PortKickTransmit;
  t.PortCharReady = &uart_driver::PortCharReady;
  t.PortTransmitReady = &uart_driver::PortTransmitReady;
  t.PortSendBreak = &uart_driver::PortSendBreak;
  t.PortActivate = &uart_driver::PortActivate;
  t.PortDeactivate = &uart_driver::PortDeactivate;
  t.PortSaveUart = &uart_driver::PortSaveUart;
  t.PortRestoreUart = &uart_driver::PortRestoreUart;
  t.PortReportError = &uart_driver::PortReportError;
  t.PortLineStatus = &uart_driver::PortLineStatus;
  t.PortModemStatus = &uart_driver::PortModemStatus;
  t.PortSetHardwareFlow = &uart_driver::PortSetHardwareFlow;
  t.PortHardwareFlowState = &uart_driver::PortHardwareFlowState;
  t.PortSetSoftwareFlow = &uart_driver::PortSetSoftwareFlow;
  t.PortSoftwareFlowState = &uart_driver::PortSoftwareFlowState;
  t.PortSetXonXoffChars = &uart_driver::PortSetXonXoffChars;
  t.PortBufferStatus = &uart_driver::PortBufferStatus;
  t.PortFlush = &uart_driver::PortFlush;
  t.PortSetComAddress = &uart_driver::PortSetComAddress;

  FreeAllIsrEntries();

  PortChainExit(uart_driver_exit);
}
