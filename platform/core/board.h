#pragma once
// The devices of one emulated PC, as the program's facade functions reach them.
// A machine binds its board to the threads that run program code (the CPU thread
// and the interrupt thread); tests bind a board holding only the devices they need.

namespace pc {

class Graphics;
class Keyboard;
class Mouse;
class Speaker;
class BiosClock;
class Dos;
class IoBus;
class Cpu;
class ExitChain;
class Console;
class Idle;
class MachineControl;

struct Board {
  Graphics* graphics = nullptr;   // graphics library and video BIOS scroll
  Keyboard* keyboard = nullptr;   // BIOS keyboard buffer
  Mouse* mouse = nullptr;         // interrupt 33h driver
  Speaker* speaker = nullptr;     // PC speaker and the console bell
  BiosClock* clock = nullptr;     // tick counter, BIOS data area, ROM model byte
  Dos* dos = nullptr;             // DOS file, directory, time, environment, exec services
  IoBus* io = nullptr;            // I/O port space (UARTs, interrupt controllers)
  Cpu* cpu = nullptr;             // interrupt flag, vector table, interrupt delivery
  ExitChain* exits = nullptr;     // the run-time's exit procedure chain
  Console* console = nullptr;     // text-mode standard output
  Idle* idle = nullptr;           // notices a program that polls with nothing new
  MachineControl* control = nullptr;  // close requests from the front end
};

namespace board_detail {
// Inline so that the facade's lookup on every drawing and port call is one load.
inline constinit thread_local Board* bound_board = nullptr;
[[noreturn]] void NoBoardBound();
}  // namespace board_detail

// The board bound to the calling thread. Aborts with a message when none is bound:
// program code must run on a thread of a machine.
inline Board& CurrentBoard() {
  Board* board = board_detail::bound_board;
  if (board == nullptr) [[unlikely]] board_detail::NoBoardBound();
  return *board;
}
// The bound board or nullptr.
inline Board* BoundBoard() { return board_detail::bound_board; }

// Binds a board to the calling thread for the lifetime of the object.
class BoardBinding {
 public:
  explicit BoardBinding(Board& board);
  ~BoardBinding();
  BoardBinding(const BoardBinding&) = delete;
  BoardBinding& operator=(const BoardBinding&) = delete;

 private:
  Board* previous_;
};

}  // namespace pc
