#pragma once
// One emulated PC: its devices wired together, the program running on its own thread
// (the CPU thread), the interrupt thread of the serial hardware, and what the front end
// and the tests reach from outside.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/console.h"
#include "platform/core/exit_chain.h"
#include "platform/core/idle.h"
#include "platform/core/keyboard.h"
#include "platform/core/machine_control.h"
#include "platform/core/mouse.h"
#include "platform/core/speaker.h"
#include "platform/machine/machine_options.h"

namespace pc {

class Graphics;
class Dos;
class SerialHardware;
class Uart;
class LoopbackLine;
class LineHandover;

// The program's entry: a DOS program's main. Returning ends it with exit code 0 (the
// exit chain runs); Halt ends it with a code.
using ProgramMain = std::function<void()>;

class Machine {
 public:
  // The drive that is the start directory.
  static constexpr char kStartDrive = 'V';

  explicit Machine(const MachineOptions& options);
  ~Machine();  // ends a program that still runs (through the exit chain) and joins
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // False with a message when the machine cannot be built as asked (a line that cannot
  // be opened, a start directory that cannot be made).
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // What the user should know although the machine runs (a start directory that was
  // made, or that cannot be written), one line each, for standard error.
  const std::vector<std::string>& notes() const { return notes_; }

  // Files the program ships with, installed into the start directory when it lacks them.
  void AddShippedFile(const std::string& name, std::string bytes);

  // Starts the program on the CPU thread.
  void Start(ProgramMain program);
  bool Running() const { return running_.load(); }
  // Waits until the program ended; false on time-out.
  bool WaitStopped(std::chrono::milliseconds timeout);
  int ExitCode() const { return exit_code_.load(); }

  // Front end requests.
  void RequestClose() { control_.RequestClose(); idle_.Notify(); }
  void RequestTerminate() { control_.RequestTerminate(); idle_.Notify(); }

  const MachineOptions& options() const { return options_; }
  const std::string& start_dir() const { return start_dir_; }  // host path
  Board& board() { return board_; }
  Graphics& graphics() { return *graphics_; }
  Keyboard& keyboard() { return keyboard_; }
  Mouse& mouse() { return *mouse_; }
  Speaker& speaker() { return speaker_; }
  BiosClock& clock() { return clock_; }
  Console& console() { return console_; }
  Idle& idle() { return idle_; }
  Dos& dos() { return *dos_; }
  SerialHardware& serial() { return *serial_; }
  // The UART of COM1..COM8 (index 0..7), nullptr when nothing is attached.
  Uart* ComUart(int com_index);
  // The test far end of a COM port attached as "loopback", else nullptr.
  LoopbackLine* Loopback(int com_index);
  // Hands the open port's line to child programs other than the command interpreter.
  LineHandover& handover() { return *handover_; }

 private:
  void Build();
  void RunProgram(ProgramMain program);

  MachineOptions options_;
  void PrepareStartDir();

  std::string error_;
  std::vector<std::string> notes_;
  std::string start_dir_;
  std::vector<std::pair<std::string, std::string>> shipped_;

  Board board_;
  Idle idle_;
  MachineControl control_;
  ExitChain exits_;
  Speaker speaker_;
  Console console_;
  BiosClock clock_;
  Keyboard keyboard_;
  std::unique_ptr<Mouse> mouse_;
  std::unique_ptr<Graphics> graphics_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<SerialHardware> serial_;
  std::array<Uart*, 8> com_uart_{};
  std::array<LoopbackLine*, 8> com_loopback_{};
  std::unique_ptr<LineHandover> handover_;  // child programs use the open port's line

  std::thread cpu_thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> exit_code_{0};
  std::mutex stop_mutex_;
  std::condition_variable stopped_;
};

}  // namespace pc
