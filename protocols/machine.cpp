// The pieces of the transfer machines' shape that are not templates.
#include "protocols/machine.h"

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
