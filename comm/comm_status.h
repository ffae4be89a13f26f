#pragma once
// The serial and transfer layers' one status word. 0 = success; a code is a base code
// plus an optional class of 10000 (kept outside protocol mode, see PortReportError).
#include <cstdint>

extern uint16_t CommStatus;

uint16_t CommStatusGet();
void CommStatusSet(uint16_t code);

// The class added to a code reported outside protocol mode.
constexpr uint16_t CommClass = 10000;

// Base codes. Those the driver reports through PortReportError are seen with CommClass
// added unless the port is in protocol mode.
constexpr uint16_t CommOk = 0;
constexpr uint16_t CommOutOfMemory = 8;
constexpr uint16_t CommNoFreeSlot = 2900;    // no open-port slot or interrupt entry left
constexpr uint16_t CommOverrun = 2901;       // receive overrun seen
constexpr uint16_t CommParityError = 2902;   // parity error seen
constexpr uint16_t CommFramingError = 2903;  // framing error seen
constexpr uint16_t CommRingFull = 2921;      // receive ring overflowed or transmit ring full
constexpr uint16_t CommNoChar = 2922;        // no character (or fewer than n) waiting
constexpr uint16_t CommTimeout = 2923;
constexpr uint16_t CommAborted = 2926;       // the port's AbortHook answered true
constexpr uint16_t CommBadRingSize = 8901;   // ring size outside 10..65521
constexpr uint16_t CommNotInstalled = 8905;  // port operation before the driver was installed
constexpr uint16_t CommNoUart = 8906;        // no UART answers at the base address

// Codes always reported with their class.
constexpr uint16_t CommBadFlowLevels = 18901;  // flow-control levels out of range
constexpr uint16_t CommBadBaud = 18903;        // baud outside 110..115200
constexpr uint16_t CommBadArgument = 18904;    // zero length, hardware flow options 0
