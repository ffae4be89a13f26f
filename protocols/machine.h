#pragma once
// The shape every transfer machine shares. A machine is a table: one row per state, in
// state order, holding the state's handler and what the state is (whether it reads the
// line for a header before its handler, whether a step that ends in it waits for the
// line, whether the user can stop it there, whether the periodic status runs there, its
// retry limit and its time-out). A step is the same for every machine: the prologue (the
// user's stop, the status), the handler found through the state number, and the answer
// the row of the state reached gives. The waiting states share one send-and-await step
// with its retry.
#include <cstddef>
#include <cstdint>

#include "comm/comm_status.h"
#include "comm/timers.h"
#include "protocols/framework.h"

// The answers of a step (the driver calls IdleHook after a Waiting one).
namespace StepAnswer {
constexpr uint8_t RunAgain = 0;
constexpr uint8_t Waiting = 1;
constexpr uint8_t Finished = 2;
}  // namespace StepAnswer

// What a state is, beside its handler.
namespace StateFlag {
constexpr uint8_t Hunts = 0x01;        // the line is read for a header before the handler runs
constexpr uint8_t Waits = 0x02;        // a step that ends in this state answers Waiting
constexpr uint8_t Ends = 0x04;         // a step that ends in this state answers Finished
constexpr uint8_t Cancellable = 0x08;  // the prologue asks the port's AbortHook
constexpr uint8_t ShowsStatus = 0x10;  // the prologue runs the periodic status
constexpr uint8_t RetryIsError = 0x20; // a retry of its exchange counts in TotalErrors too
constexpr uint8_t WatchesCarrier =
    0x40;  // the carrier is watched (a fall after it was up is a hang-up)
constexpr uint8_t RetryShowsStatus = 0x80;  // a retry of its exchange makes the status due
}  // namespace StateFlag

template <typename Record>
struct StateRow {
  uint8_t Number;                           // the state; rows stand in state order
  void (*Handler)(Record* r);               // the state's work in one step; nullptr: never entered
  uint8_t Flags;                            // StateFlag bits
  uint16_t (*RetryLimit)(const Record* r);  // errors its exchange may have before it fails;
                                            // nullptr: no limit of its own
  int32_t (*Timeout)(const Record* r);      // ticks of its wait; nullptr: no wait of its own
};

// One machine: its rows, where its record keeps its state and its reply timer, the
// protocol's answer to the user's stop, its periodic status and its header reader.
template <typename Record>
struct StateMachine {
  const StateRow<Record>* Rows;
  uint8_t RowCount;
  uint8_t Record::*State;
  EventTimer Record::*Timer;
  // The user's stop: asks the port's AbortHook (TransferAbortAsked) and, when it answers
  // true, sends the protocol's cancel and goes to the state that ends the transfer. True
  // when the machine stopped.
  bool (*Stop)(Record* r);
  void (*Status)(TransferRecord* p);  // the periodic status (StatusCheck, or the protocol's own)
  // Reads the line for the hunting states before their handler runs; nullptr for a
  // machine whose handlers read the line themselves.
  void (*Hunt)(Record* r);
  // Watches the line in the states that watch the carrier, after the prologue (a line
  // lost ends the machine there); nullptr for a machine that watches in its handlers.
  void (*Watch)(Record* r) = nullptr;
};

// Whether rows hold the states first .. first + count - 1, each at its place.
template <typename Record, size_t N>
constexpr bool RowsInStateOrder(const StateRow<Record> (&rows)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (rows[i].Number != rows[0].Number + i) return false;
  }
  return true;
}

// The row of a state; nullptr for a state the machine does not have.
template <typename Record>
const StateRow<Record>* RowOf(const StateMachine<Record>& m, uint8_t state) {
  const uint8_t first = m.Rows[0].Number;
  if (state < first || state - first >= m.RowCount) return nullptr;
  return &m.Rows[state - first];
}

template <typename Record>
const StateRow<Record>* CurrentRow(const StateMachine<Record>& m, const Record* r) {
  return RowOf(m, r->*m.State);
}

template <typename Record>
bool InStateWith(const StateMachine<Record>& m, const Record* r, uint8_t flag) {
  const StateRow<Record>* row = CurrentRow(m, r);
  return row != nullptr && (row->Flags & flag) != 0;
}

// The test every machine makes for the user's stop: the port's AbortHook.
bool TransferAbortAsked(TransferRecord* p);

// The prologue of every step: in a state that can be cancelled, the user's stop; then, in
// the state the machine is in now (the one the stop led to, when it did), the periodic
// status. True when the machine stopped in this step.
template <typename Record>
bool StepPrologue(Record* r, const StateMachine<Record>& m) {
  const bool stopped = InStateWith(m, r, StateFlag::Cancellable) && m.Stop(r);
  if (InStateWith(m, r, StateFlag::ShowsStatus)) m.Status(r);
  return stopped;
}

// Runs the handler of the state the machine is in.
template <typename Record>
void RunState(Record* r, const StateMachine<Record>& m) {
  const StateRow<Record>* row = CurrentRow(m, r);
  if (row != nullptr && row->Handler != nullptr) row->Handler(r);
}

// The answer of a step, from the row of the state it ended in; a state outside the
// table has ended the machine.
template <typename Record>
uint8_t AnswerOf(const StateMachine<Record>& m, const Record* r) {
  const StateRow<Record>* row = CurrentRow(m, r);
  if (row == nullptr || (row->Flags & StateFlag::Ends) != 0) return StepAnswer::Finished;
  return (row->Flags & StateFlag::Waits) != 0 ? StepAnswer::Waiting : StepAnswer::RunAgain;
}

// One step of a machine: the prologue, the line's watch in a state that watches the
// carrier, the hunt in a hunting state, the handler of the state the machine is in then,
// and the answer of the state reached.
template <typename Record>
uint8_t MachineStep(Record* r, const StateMachine<Record>& m) {
  StepPrologue(r, m);
  if (m.Watch != nullptr && InStateWith(m, r, StateFlag::WatchesCarrier)) m.Watch(r);
  if (m.Hunt != nullptr && InStateWith(m, r, StateFlag::Hunts)) m.Hunt(r);
  RunState(r, m);
  return AnswerOf(m, r);
}

// The waits and the retry limit of the common record, as rows of every machine name them.
template <typename Record>
uint16_t HandshakeRetries(const Record* r) {
  return r->Common->HandshakeRetries;
}
template <typename Record>
int32_t HandshakeWait(const Record* r) {
  return r->Common->HandshakeWait;
}
template <typename Record>
int32_t TransmitTimeout(const Record* r) {
  return r->Common->TransmitTimeout;
}

template <typename Record>
int32_t TimeoutOf(const StateMachine<Record>& m, const Record* r, uint8_t state) {
  const StateRow<Record>* row = RowOf(m, state);
  return row != nullptr && row->Timeout != nullptr ? row->Timeout(r) : 0;
}

// Goes to a waiting state and starts its wait with the state's own time-out.
template <typename Record>
void EnterWait(Record* r, const StateMachine<Record>& m, uint8_t state) {
  TimerStart(r->*m.Timer, TimeoutOf(m, r, state));
  r->*m.State = state;
}

// The wait of the state the machine is in starts again.
template <typename Record>
void RestartWait(Record* r, const StateMachine<Record>& m) {
  TimerStart(r->*m.Timer, TimeoutOf(m, r, r->*m.State));
}

// One more error of the exchange in progress, on the line as well (BlockErrors and
// TotalErrors).
void CountError(ProtocolRecord& c);
// Whether the exchange has had more errors than limit: its retries are exhausted.
bool RetriesExhausted(const ProtocolRecord& c, uint16_t limit);

// What a waiting state's reader found on the line in one step.
enum class Arrival : uint8_t {
  Nothing,  // nothing yet, and the wait goes on
  Answer,   // something to act on: a header, a packet, a byte
  Damaged,  // an answer that came damaged
  Late,     // no answer within the state's time-out
};

// What a waiting state made of an answer.
enum class Reply : uint8_t {
  Taken,  // acted on (the state may go on waiting)
  Wrong,  // not an answer to the request: it costs a retry as a damaged one does
};

// The three parts of a send-and-await exchange that differ between states.
template <typename Record>
struct Exchange {
  Reply (*Take)(Record* r);   // acts on an answer
  void (*Resend)(
      Record* r);  // the request again: its state, or the request and the wait started over
  void (*GiveUp)(Record* r);  // the retries are exhausted: the failure
};

// The send-and-await step every waiting state shares. An answer goes to Take; a damaged,
// late or wrong one is a retry: one more error of the exchange (and of the transfer when
// the row says so, and the status due when the row says so), then the request goes again
// while the state's retries last, and the exchange fails after them. A state whose row has
// no limit always sends again (the send decides).
template <typename Record>
void AwaitAnswer(Record* r, const StateMachine<Record>& m, Arrival found,
                 const Exchange<Record>& x) {
  if (found == Arrival::Nothing) return;
  if (found == Arrival::Answer && x.Take(r) == Reply::Taken) return;
  const StateRow<Record>* row = CurrentRow(m, r);
  ProtocolRecord& c = *r->Common;
  ++c.BlockErrors;
  if (row != nullptr && (row->Flags & StateFlag::RetryIsError) != 0) ++c.TotalErrors;
  if (row != nullptr && (row->Flags & StateFlag::RetryShowsStatus) != 0) c.StatusDue = true;
  if (row != nullptr && row->RetryLimit != nullptr && RetriesExhausted(c, row->RetryLimit(r))) {
    x.GiveUp(r);
  } else {
    x.Resend(r);
  }
}

// What a state that waits for single bytes finds: Answer when one waits, Late when its
// timer has run out, else Nothing.
Arrival AwaitByte(PortRecord* port, const EventTimer& timer);

// The carrier as a transfer watches it. A fall after it was up, with nothing come since
// for a second (the other side's last bytes may still be on their way when it falls), is
// the other side gone: it hung up or was killed, and nothing of ours will be answered.
// A line whose carrier was never up is never lost.
// The line's carrier (DCD in the modem status) is up.
bool CarrierUp(PortRecord* port);

struct CarrierWatch {
  bool Seen = false;
  bool Down = false;
  uint16_t InUsedAtFall = 0;
  EventTimer Timer;
};
bool LineLost(CarrierWatch& watch, PortRecord* port);
