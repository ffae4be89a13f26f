#pragma once
// The table of port operations through which every caller reaches a serial port, the
// table of open ports and the end-of-program clean-up that closes them.
//
// Until the driver installs its operations every slot but PortReportError holds a stub
// that sets CommStatus 8905 and answers false or 0.
#include <cstdint>

#include "comm/comm_status.h"
#include "comm/port_record.h"
#include "platform/pc/rtl.h"

// The 29 operations, in slot order.
struct PortOperations {
  // 0
  void (*PortOpen)(PortRecord*& port, uint8_t com, int32_t baud, uint8_t parity,
                   uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                   uint16_t options);
  void (*PortOpenKeepLine)(PortRecord*& port, uint8_t com, uint16_t in_size, uint16_t out_size);
  void (*PortClose)(PortRecord*& port);
  void (*PortSetLine)(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                      uint8_t stop_bits);
  void (*PortGetLine)(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                      uint8_t& stop_bits, bool from_hardware);
  // 5
  void (*PortSetModemControl)(PortRecord* port, bool dtr, bool rts);
  void (*PortGetModemControl)(PortRecord* port, bool& dtr, bool& rts);
  void (*PortGetChar)(PortRecord* port, uint8_t& c);
  void (*PortPeekChar)(PortRecord* port, uint8_t& c, uint16_t n);
  void (*PortPutChar)(PortRecord* port, uint8_t c);
  // 10
  void (*PortKickTransmit)(PortRecord* port);
  bool (*PortCharReady)(PortRecord* port);
  bool (*PortTransmitReady)(PortRecord* port);
  void (*PortSendBreak)(PortRecord* port);
  void (*PortActivate)(PortRecord* port, bool install_vector);
  // 15
  void (*PortDeactivate)(PortRecord* port, bool restore_vector);
  void (*PortSaveUart)(PortRecord* port, UartSave& save);
  void (*PortRestoreUart)(PortRecord* port, const UartSave& save);
  void (*PortReportError)(PortRecord* port, uint16_t code);
  uint8_t (*PortLineStatus)(PortRecord* port);
  // 20
  uint8_t (*PortModemStatus)(PortRecord* port);
  void (*PortSetHardwareFlow)(PortRecord* port, bool enable, uint16_t stop_level,
                              uint16_t start_level, uint8_t options);
  uint8_t (*PortHardwareFlowState)(PortRecord* port);
  void (*PortSetSoftwareFlow)(PortRecord* port, bool enable, uint16_t stop_level,
                              uint16_t start_level, uint8_t options);
  uint8_t (*PortSoftwareFlowState)(PortRecord* port);
  // 25
  void (*PortSetXonXoffChars)(PortRecord* port, uint8_t xon, uint8_t xoff, bool release);
  void (*PortBufferStatus)(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                           uint16_t& in_used, uint16_t& out_used);
  void (*PortFlush)(PortRecord* port, bool flush_in, bool flush_out);
  void (*PortSetComAddress)(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector);
};

constexpr int PortOperationCount = 29;
static_assert(sizeof(PortOperations) == PortOperationCount * sizeof(void (*)()),
              "the table holds exactly the 29 operation pointers");

extern PortOperations PortOps;

// Open-port table: slots 1..36 at PortTable[slot - 1], empty or holding a record.
constexpr int PortTableSlots = 36;
extern PortRecord* PortTable[PortTableSlots];

// Start-up step of the port layer: stubs in every slot but PortReportError, the 36
// slots emptied, the end-of-program clean-up chained.
void PortLayerStartUp();
// The clean-up itself: for every non-empty slot 1..36, that port's CloseProc with the
// slot as the port variable.
void PortCloseAll();
// An end-of-program handler of the serial layer and the procedure it saved when it
// chained itself (the exit chain of platform/pc/rtl.h).
struct ExitLink {
  pc::ExitProcedure Handler;
  pc::ExitProcedure Saved;
};
// Chains the handler unless the chain already leads to it through the serial layer's
// handlers (a second start-up on the same chain must not chain twice: the handler would
// hand over to itself for ever).
void PortChainExit(ExitLink& link);
// Called first by the handler: puts the saved procedure back.
void PortUnchainExit(ExitLink& link);

// The answer of a port without an AbortHook of its own.
bool PortNoAbort();

// The operations, each through its slot.
inline void PortOpen(PortRecord*& port, uint8_t com, int32_t baud, uint8_t parity,
                     uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                     uint16_t options) {
  PortOps.PortOpen(port, com, baud, parity, data_bits, stop_bits, in_size, out_size, options);
}
inline void PortOpenKeepLine(PortRecord*& port, uint8_t com, uint16_t in_size, uint16_t out_size) {
  PortOps.PortOpenKeepLine(port, com, in_size, out_size);
}
inline void PortClose(PortRecord*& port) { PortOps.PortClose(port); }
inline void PortSetLine(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits) {
  PortOps.PortSetLine(port, baud, parity, data_bits, stop_bits);
}
inline void PortGetLine(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                        uint8_t& stop_bits, bool from_hardware) {
  PortOps.PortGetLine(port, baud, parity, data_bits, stop_bits, from_hardware);
}
inline void PortSetModemControl(PortRecord* port, bool dtr, bool rts) {
  PortOps.PortSetModemControl(port, dtr, rts);
}
inline void PortGetModemControl(PortRecord* port, bool& dtr, bool& rts) {
  PortOps.PortGetModemControl(port, dtr, rts);
}
inline void PortGetChar(PortRecord* port, uint8_t& c) { PortOps.PortGetChar(port, c); }
inline void PortPeekChar(PortRecord* port, uint8_t& c, uint16_t n) { PortOps.PortPeekChar(port, c, n); }
inline void PortPutChar(PortRecord* port, uint8_t c) { PortOps.PortPutChar(port, c); }
inline void PortKickTransmit(PortRecord* port) { PortOps.PortKickTransmit(port); }
inline bool PortCharReady(PortRecord* port) { return PortOps.PortCharReady(port); }
inline bool PortTransmitReady(PortRecord* port) { return PortOps.PortTransmitReady(port); }
inline void PortSendBreak(PortRecord* port) { PortOps.PortSendBreak(port); }
inline void PortActivate(PortRecord* port, bool install_vector) {
  PortOps.PortActivate(port, install_vector);
}
inline void PortDeactivate(PortRecord* port, bool restore_vector) {
  PortOps.PortDeactivate(port, restore_vector);
}
inline void PortSaveUart(PortRecord* port, UartSave& save) { PortOps.PortSaveUart(port, save); }
inline void PortRestoreUart(PortRecord* port, const UartSave& save) {
  PortOps.PortRestoreUart(port, save);
}
inline void PortReportError(PortRecord* port, uint16_t code) { PortOps.PortReportError(port, code); }
inline uint8_t PortLineStatus(PortRecord* port) { return PortOps.PortLineStatus(port); }
inline uint8_t PortModemStatus(PortRecord* port) { return PortOps.PortModemStatus(port); }
inline void PortSetHardwareFlow(PortRecord* port, bool enable, uint16_t stop_level,
                                uint16_t start_level, uint8_t options) {
  PortOps.PortSetHardwareFlow(port, enable, stop_level, start_level, options);
}
inline uint8_t PortHardwareFlowState(PortRecord* port) { return PortOps.PortHardwareFlowState(port); }
inline void PortSetSoftwareFlow(PortRecord* port, bool enable, uint16_t stop_level,
                                uint16_t start_level, uint8_t options) {
  PortOps.PortSetSoftwareFlow(port, enable, stop_level, start_level, options);
}
inline uint8_t PortSoftwareFlowState(PortRecord* port) { return PortOps.PortSoftwareFlowState(port); }
inline void PortSetXonXoffChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool release) {
  PortOps.PortSetXonXoffChars(port, xon, xoff, release);
}
inline void PortBufferStatus(PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                             uint16_t& in_used, uint16_t& out_used) {
  PortOps.PortBufferStatus(port, in_free, out_free, in_used, out_used);
}
inline void PortFlush(PortRecord* port, bool flush_in, bool flush_out) {
  PortOps.PortFlush(port, flush_in, flush_out);
}
inline void PortSetComAddress(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector) {
  PortOps.PortSetComAddress(com, base, irq, vector);
}
