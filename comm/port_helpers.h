#pragma once
// Port helpers built only on the table of port operations.
#include <cstdint>
#include <string>

#include "comm/port_table.h"
#include "comm/timers.h"

// True with CommStatus 2923 when the timer has expired (tested first), else true with
// 2926 when the port's AbortHook answers true, else false with CommStatus unchanged.
bool PortTimerOrAbort(PortRecord* port, const EventTimer& timer);

// Queues the text (at most 255 bytes). Unless option 0x0004 is set, nothing is queued
// and 12921 is reported when it does not fit whole.
void PortPutString(PortRecord* port, const std::string& text);
// As PortPutString for a buffer; written = bytes queued. Length 0 -> 18904.
void PortPutBlock(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& written);
// Copies the block into the transmit ring in at most two moves. With option 0x0004 only
// what fits is queued; without it a block that does not fit whole gives 12921.
void PortPutBlockFast(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& written);

void PortFlushInput(PortRecord* port);
void PortFlushOutput(PortRecord* port);
uint16_t PortInUsed(PortRecord* port);
uint16_t PortOutUsed(PortRecord* port);
uint16_t PortOutFree(PortRecord* port);
// Waits for the transmit ring to empty, for at most the given clock ticks; a time-out
// ends with 12923, an abort with 12926 (2923 / 2926 in protocol mode).
void PortDrainOutput(PortRecord* port, int32_t ticks);

void PortSoftwareFlowOn(PortRecord* port, uint16_t stop_level, uint16_t start_level, uint8_t options);
void PortSoftwareFlowOff(PortRecord* port);
// Software flow control as a port had it, to be put back after a time without it.
struct SoftwareFlowSave {
  uint8_t Options = 0;  // 0: it was off
  uint16_t StopLevel = 0;
  uint16_t StartLevel = 0;
};
// Switches software flow control off for a while and keeps what it was in saved. A far
// end our XOFF holds is released with XON; bytes a received XOFF holds go out.
void PortSoftwareFlowSuspend(PortRecord* port, SoftwareFlowSave& saved);
// Puts back what PortSoftwareFlowSuspend found. CommStatus is kept: it holds the outcome
// of what ran meanwhile.
void PortSoftwareFlowResume(PortRecord* port, const SoftwareFlowSave& saved);
void PortHardwareFlowOn(PortRecord* port, uint16_t stop_level, uint16_t start_level, uint8_t options);
void PortHardwareFlowOff(PortRecord* port);
// DTR := on, RTS as it is (and the other way round).
void PortSetDTR(PortRecord* port, bool on);
void PortSetRTS(PortRecord* port, bool on);
// A null hook puts back the default that answers false.
void PortSetAbortHook(PortRecord* port, AbortHookProc hook);
