#pragma once
// One open serial port. Allocated by PortOpenKeepLine, freed by PortClose.
//
// The UART interrupt handler runs concurrently with the program (platform/pc/io.h):
// fields that both sides touch without disabling interrupts are std::atomic. The
// transmit count changes by one indivisible operation each time. The receive ring's fill
// is two counts of one writer each: InStored (the handler) less InTaken (the program). A
// received byte is stored before InStored grows (release) and read after it is seen
// (acquire); a byte is read before InTaken grows (release), and the handler reads
// InTaken (acquire) before it decides that there is room. The handler adds the bytes of
// one interrupt in groups that end at the ring's cache lines, all before it returns. Ring
// positions the other side never touches, and fields set before the port is activated,
// are plain.
#include <atomic>
#include <cstdint>

#include "platform/pc/io.h"

struct PortRecord;

// The port's user-abort test (the default answers false).
using AbortHookProc = bool (*)();
// The close operation used by the end-of-program clean-up.
using CloseProcedure = void (*)(PortRecord*& port);

// The state of a UART before this program took it.
struct UartSave {
  uint8_t InterruptEnable = 0;
  uint8_t ModemControl = 0;
  uint8_t LineControl = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t FifoState = 0;  // interrupt identification, read only on a 16550A
  pc::InterruptVector Vector;  // installed at the port's vector number
};

// Options word bits.
namespace PortOption {
constexpr uint16_t NoRoomCheck = 0x0004;     // PortPutString/Block queue until PortPutChar fails
constexpr uint16_t RestoreUart = 0x0010;     // PortClose writes SavedUart back
constexpr uint16_t DropLinesAtClose = 0x0020;  // PortClose writes 0 to modem control
constexpr uint16_t RaiseLinesAtOpen = 0x0040;  // PortOpen raises DTR and RTS (else drops them)
constexpr uint16_t IrqOnSlave = 0x1000;      // kept by the driver: IRQ 8..15
constexpr uint16_t Default = 0x0077;         // what the program always opens with
}  // namespace PortOption

struct PortRecord {
  uint16_t BaseAddress = 0;
  std::atomic<uint16_t> Options{0};
  uint16_t InSize = 0;
  uint16_t OutSize = 0;
  std::atomic<uint16_t> OutUsed{0};
  std::atomic<uint16_t> OverflowCount{0};
  std::atomic<uint16_t> XoffLevel{0};
  std::atomic<uint16_t> XonLevel{0};
  std::atomic<uint16_t> HwStopLevel{0};
  std::atomic<uint16_t> HwStartLevel{0};
  int32_t Baud = 0;
  // Receive ring: the handler writes at InHead, PortGetChar reads at InTail; a position
  // reaching InEnd (one past the last byte) wraps to 0. The fill is InStored - InTaken,
  // both counting modulo 2^16 (a ring holds fewer bytes). Each side keeps the other's
  // count as it last read it: that copy can only be behind, so the fill it gives is at
  // most the real one for the program (the handler only adds) and at least the real one
  // for the handler (the program only takes). Each side reads the other's count again
  // only when its copy says the ring is empty (the program) or near a level (the
  // handler). The spacers keep each side's fields on cache lines of their own, and the
  // handler's count apart from its position.
  uint8_t* InBuffer = nullptr;
  uint16_t InEnd = 0;
  uint8_t ReceiveSpacerA[64];
  // The program's: bytes taken, where it reads, InStored as it last read it.
  std::atomic<uint16_t> InTaken{0};
  uint16_t InTail = 0;
  uint16_t InStoredSeen = 0;
  uint8_t ReceiveSpacerB[64];
  // The handler's: bytes stored, where it writes, InTaken as it last read it. The count is
  // read by a program that finds its copy empty (again and again while it waits), so it
  // has a line of its own, apart from the position the handler moves with every byte.
  std::atomic<uint16_t> InStored{0};
  uint8_t ReceiveSpacerC[64];
  uint16_t InHead = 0;
  uint16_t InTakenSeen = 0;
  uint8_t ReceiveSpacerD[64];
  // Transmit ring: PortPutChar writes at OutHead, the handler sends from OutTail.
  uint8_t* OutBuffer = nullptr;
  uint16_t OutHead = 0;
  uint16_t OutTail = 0;
  uint16_t OutEnd = 0;
  uint8_t ComIndex = 0;  // 0 = COM1 ... 7 = COM8
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IerValue = 0;
  uint8_t TableSlot = 0;  // 1..36
  uint8_t IsrSlot = 0;    // 1..4
  std::atomic<uint8_t> ModemStatus{0};   // delta bits 0x01, 0x02, 0x08 kept once seen
  std::atomic<uint8_t> ModemControl{0};  // as last written
  std::atomic<uint8_t> LineStatus{0};    // overrun, parity, framing, break since the last report
  uint8_t LineControl = 0;               // as last written
  std::atomic<uint8_t> SwFlowOptions{0};  // 0x01 send XOFF/XON by fill, 0x02 obey received
  std::atomic<bool> TxHeldByXoff{false};
  std::atomic<bool> XoffSent{false};
  std::atomic<uint8_t> XonChar{0x11};
  std::atomic<uint8_t> XoffChar{0x13};
  std::atomic<bool> TxIdle{false};
  std::atomic<bool> TxIntEnabled{false};
  bool NoIerToggle = false;  // an 8250B: the handler does not re-arm IER on exit
  uint8_t Parity = 0;        // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  std::atomic<uint8_t> TxHoldReason{0};  // 0 not held, 1 modem-status lines, 2 XOFF
  std::atomic<uint8_t> HwTxLevels{0};
  std::atomic<uint8_t> HwTxMask{0};      // 0x10 CTS, 0x20 DSR
  std::atomic<uint8_t> HwRxIdleLevels{0};
  std::atomic<uint8_t> HwRxMask{0};      // 0x01 DTR, 0x02 RTS
  std::atomic<bool> HwRxStopped{false};
  bool ProtocolMode = false;
  // Clock tick of the last byte given to PortPutChar, -1 before the first. A modem takes
  // "+++" as its escape only after a guard time of silence on the line.
  int32_t LastPutTick = -1;
  // Bytes were still waiting in the ring after that put: the interrupt handler sent the
  // last of them later, at a moment it does not note (it reads no clock).
  bool QueuedAtLastPut = false;
  CloseProcedure CloseProc = nullptr;
  AbortHookProc AbortHook = nullptr;
  UartSave SavedUart;
  bool IrqMaskedAtOpen = true;  // the interrupt controller's mask bit as open found it
};
