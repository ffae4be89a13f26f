#include "comm/port_helpers.h"

#include <algorithm>
#include <cstring>

#include "comm/general.h"
#include "platform/pc/bios.h"
#include "platform/pc/io.h"

namespace {

constexpr uint8_t McrDtr = 0x01;
constexpr uint8_t McrRts = 0x02;

bool RoomCheck(PortRecord* port) {
  return (port->Options.load(std::memory_order_relaxed) & PortOption::NoRoomCheck) == 0;
}

}  // namespace

bool PortTimerOrAbort(PortRecord* port, const EventTimer& timer) {
  if (TimerExpired(timer)) {
    CommStatus = CommTimeout;
    return true;
  }
  if (port->AbortHook != nullptr && port->AbortHook()) {
    CommStatus = CommAborted;
    return true;
  }
  return false;
}

void PortPutString(PortRecord* port, const std::string& text) {
  CommStatus = CommOk;
  size_t length = std::min(text.size(), MaxStringLength);
  if (RoomCheck(port) && PortOutFree(port) < length) {
    PortReportError(port, CommClass + CommRingFull);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    PortPutChar(port, static_cast<uint8_t>(text[i]));
    if (CommStatus != CommOk) break;
  }
}

void PortPutBlock(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& written) {
  CommStatus = CommOk;
  written = 0;
  if (length == 0) {
    PortReportError(port, CommBadArgument);
    return;
  }
  if (RoomCheck(port) && PortOutFree(port) < length) {
    PortReportError(port, CommClass + CommRingFull);
    return;
  }
  for (uint16_t i = 0; i < length; ++i) {
    PortPutChar(port, buffer[i]);
    if (CommStatus != CommOk) break;
    ++written;
  }
}

void PortPutBlockFast(PortRecord* port, const uint8_t* buffer, uint16_t length, uint16_t& written) {
  CommStatus = CommOk;
  written = 0;
  if (length == 0) {
    PortReportError(port, CommBadArgument);
    return;
  }
  uint16_t room = PortOutFree(port);
  if (RoomCheck(port)) {
    if (room < length) {
      PortReportError(port, CommClass + CommRingFull);
      return;
    }
  } else {
    length = std::min(length, room);
  }
  bool was_enabled = pc::SaveFlagsAndDisable();
  // One move up to the end of the ring, a second one from its start for the rest.
  uint16_t first = std::min<uint16_t>(length, port->OutEnd - port->OutHead);
  std::memcpy(port->OutBuffer + port->OutHead, buffer, first);
  std::memcpy(port->OutBuffer, buffer + first, length - first);
  port->OutUsed.fetch_add(length, std::memory_order_acq_rel);
  uint32_t head = uint32_t{port->OutHead} + length;
  if (head >= port->OutEnd) head -= port->OutEnd;
  port->OutHead = static_cast<uint16_t>(head);
  PortKickTransmit(port);
  const bool queued = port->OutUsed.load(std::memory_order_acquire) > 0;
  pc::RestoreFlags(was_enabled);
  // Stamped as PortPutChar stamps a byte, for the hang-up's guard time.
  port->LastPutTick = static_cast<int32_t>(pc::BiosTicks());
  port->QueuedAtLastPut = queued;
  written = length;
}

void PortFlushInput(PortRecord* port) { PortFlush(port, true, false); }

void PortFlushOutput(PortRecord* port) { PortFlush(port, false, true); }

uint16_t PortInUsed(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortBufferStatus(port, in_free, out_free, in_used, out_used);
  return in_used;
}

uint16_t PortOutUsed(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortBufferStatus(port, in_free, out_free, in_used, out_used);
  return out_used;
}

uint16_t PortOutFree(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortBufferStatus(port, in_free, out_free, in_used, out_used);
  return out_free;
}

void PortDrainOutput(PortRecord* port, int32_t ticks) {
  CommStatus = CommOk;
  EventTimer timer;
  TimerStart(timer, ticks);
  while (CommStatus == CommOk && PortOutUsed(port) > 0 && !PortTimerOrAbort(port, timer)) {
  }
  uint16_t base = CommStatus % CommClass;
  if (base == CommTimeout || base == CommAborted) PortReportError(port, CommClass + base);
}

void PortSoftwareFlowOn(PortRecord* port, uint16_t stop_level, uint16_t start_level, uint8_t options) {
  PortSetSoftwareFlow(port, true, stop_level, start_level, options);
}

void PortSoftwareFlowOff(PortRecord* port) { PortSetSoftwareFlow(port, false, 0, 0, 0); }

void PortSoftwareFlowSuspend(PortRecord* port, SoftwareFlowSave& saved) {
  saved.Options = port->SwFlowOptions.load(std::memory_order_relaxed);
  saved.StopLevel = port->XoffLevel.load(std::memory_order_relaxed);
  saved.StartLevel = port->XonLevel.load(std::memory_order_relaxed);
  // Switching it off releases both directions (the driver sends XON for an XOFF of ours).
  PortSoftwareFlowOff(port);
}

void PortSoftwareFlowResume(PortRecord* port, const SoftwareFlowSave& saved) {
  const uint16_t outcome = CommStatus;
  if (saved.Options != 0) PortSoftwareFlowOn(port, saved.StopLevel, saved.StartLevel, saved.Options);
  CommStatus = outcome;
}

void PortHardwareFlowOn(PortRecord* port, uint16_t stop_level, uint16_t start_level, uint8_t options) {
  PortSetHardwareFlow(port, true, stop_level, start_level, options);
}

void PortHardwareFlowOff(PortRecord* port) { PortSetHardwareFlow(port, false, 0, 0, 0); }

void PortSetDTR(PortRecord* port, bool on) {
  bool rts = (port->ModemControl.load(std::memory_order_relaxed) & McrRts) != 0;
  PortSetModemControl(port, on, rts);
}

void PortSetRTS(PortRecord* port, bool on) {
  bool dtr = (port->ModemControl.load(std::memory_order_relaxed) & McrDtr) != 0;
  PortSetModemControl(port, dtr, on);
}

void PortSetAbortHook(PortRecord* port, AbortHookProc hook) {
  port->AbortHook = hook != nullptr ? hook : &PortNoAbort;
}
