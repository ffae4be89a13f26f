#pragma once
// Hands the line of the program's open COM port to a child program for as long as it
// runs: the line's received bytes go to the child's standard input and what the child
// writes to its standard output goes out on the line, the way an external transfer
// program uses the serial port it shares with the terminal. The command interpreter
// (the DOS shell) gets the host terminal instead.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/serial/line.h"

namespace pc {

class Uart;

class LineHandover : public ExecHook {
 public:
  // uarts: the machine's COM ports (nullptr where none); is_shell tells whether a host
  // program is the command interpreter.
  LineHandover(std::array<Uart*, 8> uarts, std::function<bool(const std::string&)> is_shell);
  ~LineHandover() override;

  ExecIo BeforeChild(const std::string& host_program) override;
  void AfterChild() override;

  // True while a child holds a line (for tests).
  bool Active() const { return active_.load(); }

 private:
  class Pump;

  std::array<Uart*, 8> uarts_;
  std::function<bool(const std::string&)> is_shell_;
  Uart* uart_ = nullptr;
  int child_in_read_ = -1;     // the child's standard input
  int child_out_write_ = -1;   // the child's standard output
  int parent_to_child_ = -1;
  int parent_from_child_ = -1;
  std::unique_ptr<Pump> pump_;
  std::atomic<bool> active_{false};
};

}  // namespace pc
