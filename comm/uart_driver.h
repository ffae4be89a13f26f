#pragma once
// The UART driver: the one implementation of the table of port operations, for 8250,
// 16450, 16550 and 16550A UARTs of COM1..COM8, interrupt driven.
#include <cstdint>

#include "comm/port_record.h"
#include "platform/pc/io.h"

struct ComAddress {
  uint16_t Base;
  uint8_t Irq;
  uint8_t Vector;
};

constexpr int ComPortCount = 8;
// COM index 0..7 -> base address, IRQ and interrupt vector.
extern ComAddress ComTable[ComPortCount];

// Which COM3/COM4 addresses are copied into ComTable when they are opened.
namespace Com34Mode {
constexpr uint8_t Ps2 = 0;        // 0x3220/0x3228, IRQ 3
constexpr uint8_t At = 1;         // 0x3E8 IRQ 4, 0x2E8 IRQ 3
constexpr uint8_t Automatic = 2;  // PS/2 set when IsPS2Machine
constexpr uint8_t AsTable = 3;    // set by PortSetComAddress: the table stands
}  // namespace Com34Mode
extern uint8_t Com34AddressMode;

// UartType answers.
namespace UartKind {
constexpr uint8_t None = 0;
constexpr uint8_t U8250B = 1;  // no scratch register
constexpr uint8_t U8250A = 2;  // 8250A / 16450
constexpr uint8_t U16550 = 3;
constexpr uint8_t U16550A = 4;
}  // namespace UartKind

// From the ROM model byte and the interrupt 15h C0h configuration table.
bool IsPS2Machine();
bool UartPresent(uint16_t base);
// 0 no UART (probe only), 1 8250B, 2 8250A/16450, 3 16550, 4 16550A. Never turns a FIFO
// on that was off.
uint8_t UartType(uint16_t base, bool probe);
// Trigger level below 4 -> 1 byte, below 8 -> 4, below 14 -> 8, else 14.
void UartSetFifo(uint16_t base, bool enable, uint8_t level);

// Sends the byte at OutTail unless the transmitter is held (interrupts off).
void SendNext(PortRecord* port);
// Writes the byte as soon as the holding register is empty, ahead of the ring.
void SendNow(PortRecord* port, uint8_t byte);

// The vector that installs interrupt entry 1..4.
constexpr int UartIsrEntries = 4;
pc::InterruptVector UartIsrVector(uint8_t isr_slot);
// True while entry 1..4 is claimed by an open port.
bool UartIsrEntryUsed(uint8_t isr_slot);

// Start-up step of the driver: the ComTable and Com34AddressMode as shipped, the 29
// operations installed, the 4 interrupt entries freed, its end-of-program handling
// chained (closing every open port through the port layer's clean-up).
void UartDriverInstall();
