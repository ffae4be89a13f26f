// The program's port, interrupt-flag and vector functions (platform/pc/io.h), reaching
// the devices of the machine bound to the calling thread.
#include "platform/core/board.h"
#include "platform/core/idle.h"
#include "platform/pc/io.h"
#include "platform/serial/cpu.h"
#include "platform/serial/io_bus.h"

namespace pc {

namespace {
// The program's port I/O is work: a program whose port is busy is not idle (Idle). A
// handler's is not counted here: its delivery already notifies Idle.
IoBus& Bus() {
  Board& board = CurrentBoard();
  if (board.idle && !Cpu::InHandler()) board.idle->Activity();
  return *board.io;
}
Cpu& TheCpu() { return *CurrentBoard().cpu; }
}  // namespace

uint8_t inp(uint16_t port) { return Bus().In(port); }
void outp(uint16_t port, uint8_t value) { Bus().Out(port, value); }
// The pause is part of the access before it: no activity of its own.
void IoDelay() { CurrentBoard().io->Delay(); }

void NoteActivity() {
  Board& board = CurrentBoard();
  if (board.idle) board.idle->Activity();
}

void disable() { TheCpu().Disable(); }
void enable() { TheCpu().Enable(); }
bool InterruptsEnabled() { return TheCpu().InterruptsEnabled(); }
bool SaveFlagsAndDisable() { return TheCpu().SaveFlagsAndDisable(); }
void RestoreFlags(bool was_enabled) { TheCpu().RestoreFlags(was_enabled); }

InterruptVector GetIntVec(uint8_t vector) { return TheCpu().GetVector(vector); }
void SetIntVec(uint8_t vector, InterruptVector value) { TheCpu().SetVector(vector, value); }

}  // namespace pc
