#pragma once
// Port I/O, the interrupt flag and the interrupt vector table.
//
// Interrupt delivery is concurrent, as on the real machine: while the interrupt flag is
// set, a handler may run between any two statements of the program (on the machine's
// interrupt thread), and it runs with interrupts disabled. disable() holds delivery off
// until the flag is set again. Memory shared with a handler follows these rules:
//   - counters that both sides change are std::atomic and changed with one indivisible
//     operation, or changed only with interrupts disabled; a counter of one writer (the
//     receive ring's stored and taken counts) is std::atomic and written by plain store;
//   - other fields that both sides read are std::atomic (relaxed is enough where only
//     the value matters) or are touched only with interrupts disabled;
//   - ring bytes are published by the writer before it increments the count that
//     publishes them (release) and read by the reader after it reads that count
//     (acquire); a writer may publish several bytes with one increment.
#include <cstdint>

namespace pc {

uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
// A short I/O recovery pause between two accesses to the same device.
void IoDelay();
// Work the machine cannot see for itself (received bytes taken from the program's own
// ring): like drawing and port I/O it keeps the polls that follow from counting as idle,
// so a loop reading its ring never waits while bytes are there.
void NoteActivity();

void disable();  // clear the interrupt flag
void enable();   // set the interrupt flag
bool InterruptsEnabled();
// Saves the flag and disables; RestoreFlags puts the saved flag back (not simply enable).
bool SaveFlagsAndDisable();
void RestoreFlags(bool was_enabled);

// A vector is a callable handler plus the context it was installed with. Comparing two
// vectors tells whether a saved one is still installed.
using InterruptHandler = void (*)(void* context);
struct InterruptVector {
  InterruptHandler handler = nullptr;
  void* context = nullptr;
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};
InterruptVector GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptVector value);

}  // namespace pc
