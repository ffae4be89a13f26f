// The pieces of the transfer machines' shape that are not templates.
#include "protocols/machine.h"

#include "comm/port_helpers.h"
#include "comm/port_table.h"

bool TransferAbortAsked(TransferRecord* p) {
  PortRecord* port = p->Common->Port;
  return port->AbortHook != nullptr && port->AbortHook();
}

void CountError(ProtocolRecord& c) {
  ++c.BlockErrors;
  ++c.TotalErrors;
}

bool RetriesExhausted(const ProtocolRecord& c, uint16_t limit) { return c.BlockErrors > limit; }

Arrival AwaitByte(PortRecord* port, const EventTimer& timer) {
  if (PortCharReady(port)) return Arrival::Answer;
  return TimerExpired(timer) ? Arrival::Late : Arrival::Nothing;
}

bool CarrierUp(PortRecord* port) {
  constexpr uint8_t kCarrierBit = 0x80;  // DCD in the modem status
  return (PortModemStatus(port) & kCarrierBit) != 0;
}

namespace {
constexpr int32_t kLineLostGrace = 18;    // ticks without a byte after the fall
}  // namespace

bool LineLost(CarrierWatch& watch, PortRecord* port) {
  const uint16_t code = CommStatus;
  const bool up = CarrierUp(port);
  const uint16_t waiting = up || !watch.Seen ? 0 : PortInUsed(port);
  CommStatus = code;
  if (up) {
    watch.Seen = true;
    watch.Down = false;
    return false;
  }
  if (!watch.Seen) return false;
  if (!watch.Down || waiting != watch.InUsedAtFall) {
    watch.Down = true;
    watch.InUsedAtFall = waiting;
    TimerStart(watch.Timer, kLineLostGrace);
    return false;
  }
  return TimerExpired(watch.Timer);
}
