#pragma once
// The mouse driver behind interrupt 33h. The front end feeds host motion and buttons in
// screen coordinates (640x480); the driver keeps the position inside its limits, counts
// presses per button since the program last asked, and keeps the show counter that
// decides whether the front end draws the pointer (over the framebuffer, never into it).
#include <cstdint>
#include <mutex>

#include "platform/pc/bios.h"

namespace pc {

class Idle;
class MachineControl;

class Mouse {
 public:
  static constexpr int kButtons = 3;

  explicit Mouse(bool present = true);

  // Program side: interrupt 33h.
  void Int33(MouseRegs& regs);

  // Front end side (any thread).
  void HostMove(int x, int y);
  void HostButton(int button, bool down);
  bool Present() const { return present_; }
  bool PointerVisible() const;
  void Position(int& x, int& y) const;
  // Presses of the button the program has not yet asked for (function 5).
  uint16_t PendingPresses(int button) const;

  void SetIdle(Idle* idle) { idle_ = idle; }
  void SetControl(MachineControl* control) { control_ = control; }

 private:
  void ResetLocked();

  const bool present_;
  mutable std::mutex mutex_;
  int x_ = 320;
  int y_ = 240;
  int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 479;
  int show_counter_ = -1;  // the pointer shows while it is 0
  uint16_t buttons_down_ = 0;
  uint16_t presses_[kButtons] = {0, 0, 0};
  uint16_t press_x_[kButtons] = {0, 0, 0};
  uint16_t press_y_[kButtons] = {0, 0, 0};
  Idle* idle_ = nullptr;
  MachineControl* control_ = nullptr;
};

}  // namespace pc
