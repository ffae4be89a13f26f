// The program's BIOS and run-time calls, forwarded to the devices of the bound board.
#include <thread>

#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/console.h"
#include "platform/core/exit_chain.h"
#include "platform/core/idle.h"
#include "platform/core/keyboard.h"
#include "platform/core/machine_control.h"
#include "platform/core/mouse.h"
#include "platform/core/speaker.h"
#include "platform/pc/bios.h"
#include "platform/pc/rtl.h"

namespace pc {

bool KeyPressed() { return CurrentBoard().keyboard->KeyPressed(); }
uint8_t ReadKey() { return CurrentBoard().keyboard->ReadKey(); }

void MouseInt(MouseRegs& regs) {
  Board& board = CurrentBoard();
  if (board.mouse == nullptr) return;  // no driver: registers come back unchanged
  board.mouse->Int33(regs);
}

uint32_t BiosTicks() {
  Board& board = CurrentBoard();
  static thread_local uint32_t last_seen = 0xFFFFFFFF;
  uint32_t ticks = board.clock->Ticks();
  if (board.control) board.control->CheckTerminate();
  if (board.idle) board.idle->Poll(ticks != last_seen, /*tick_only=*/true);
  last_seen = ticks;
  return ticks;
}

uint16_t BiosDataWord(uint16_t offset) { return CurrentBoard().clock->DataWord(offset); }
uint8_t RomModelByte() { return CurrentBoard().clock->ModelByte(); }
bool SystemConfiguration(uint8_t (&table)[10]) {
  return CurrentBoard().clock->SystemConfiguration(table);
}

void Sound(uint16_t hz) {
  if (Speaker* s = CurrentBoard().speaker) s->Sound(hz);
}
void NoSound() {
  if (Speaker* s = CurrentBoard().speaker) s->NoSound();
}

void Delay(uint16_t ms) {
  Board& board = CurrentBoard();
  if (board.control) board.control->CheckTerminate();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ConsoleWrite(const std::string& text) {
  Board& board = CurrentBoard();
  if (board.console) {
    board.console->Write(text);
  }
}

void ConsoleWriteError(const std::string& text) {
  Board& board = CurrentBoard();
  if (board.console) board.console->WriteError(text);
}

ExitProcedure GetExitProc() { return CurrentBoard().exits->Get(); }
void SetExitProc(ExitProcedure procedure) { CurrentBoard().exits->Set(procedure); }
int ExitCode() { return CurrentBoard().exits->ExitCode(); }

void Halt(int exit_code) {
  CurrentBoard().exits->Run(exit_code);
  throw ProgramHalt{exit_code};
}

bool CloseRequested() {
  MachineControl* control = CurrentBoard().control;
  return control != nullptr && control->CloseRequested();
}

void SetBreakCheck(bool /*on*/) {
  // Ctrl-Break never ends the program on this machine: the keyboard gives it as a key
  // and nothing else happens, whatever the break check says.
}

}  // namespace pc
