#pragma once
// Requests from outside the program: the window was closed or the process got a
// terminating signal. The main loop answers a close request with its own exit action;
// anywhere else the program is ended through the exit chain once the grace period is
// over, at its next call into the machine.
#include <atomic>
#include <chrono>

namespace pc {

class MachineControl {
 public:
  static constexpr std::chrono::milliseconds kGrace{1500};

  void RequestClose();
  // Ends the program at the next call into the machine, without grace.
  void RequestTerminate();
  bool CloseRequested() const { return close_requested_.load(std::memory_order_acquire); }
  // Called from the machine's blocking and polling services on the program thread:
  // ends the program (Halt) once a close request has waited out its grace.
  void CheckTerminate();

 private:
  std::atomic<bool> close_requested_{false};
  std::atomic<int64_t> deadline_ns_{0};
};

}  // namespace pc
