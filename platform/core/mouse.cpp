/*
 * Emulates the mouse driver by letting host events and interrupt calls meet in one mutex-guarded
 * state. HostMove and HostButton write the position, button mask and press records; Int33 reads
 * them back through registers and applies the program's limits and show counter. The idle object
 * is told about events after the lock is released, and both helper pointers may stay null.
 */
#include "platform/core/mouse.h"

#include <algorithm>

#include "platform/core/idle.h"
#include "platform/core/machine_control.h"

namespace pc {

Mouse::Mouse(bool present) : present_(present) {}

// The caller holds the mutex. Buttons held down stay recorded, because a reset does not release
// them.
void Mouse::ResetLocked() {
  min_x_ = 0;
  max_x_ = 639;
  min_y_ = 0;
  max_y_ = 479;
  x_ = 320;
  y_ = 240;
  show_counter_ = -1;
  for (int b = 0; b < kButtons; ++b) presses_[b] = 0;
}

void Mouse::Int33(MouseRegs& regs) {
  if (!present_) {
    // No driver: the vector points at an IRET, registers come back unchanged, so
    // function 0 reports "not installed" with AX = 0.
    return;
  }
  // This comes before the lock because Halt may run exit code that calls back in here, and the
  // mutex is not recursive.
  if (control_) control_->CheckTerminate();
  const uint16_t function = regs.ax;
  bool something_new = true;
  {
    std::lock_guard lock(mutex_);
    switch (regs.ax) {
      case 0:  // reset and status
        ResetLocked();
        regs.ax = 0xFFFF;
        regs.bx = 2;
        break;
      // Hides nest: two hides from 0 give -2, and two shows are needed before the pointer is back.
      case 1:  // show: the counter never goes above 0
        if (show_counter_ < 0) ++show_counter_;
        break;
      case 2:  // hide
        --show_counter_;
        break;
      case 3:  // position and button status
        regs.bx = buttons_down_;
        regs.cx = static_cast<uint16_t>(x_);
        regs.dx = static_cast<uint16_t>(y_);
        break;
      case 5: {  // press count since the last call, per button
        int b = regs.bx;
        // An unknown button number is answered as button 0, which keeps the array index in range.
        if (b < 0 || b >= kButtons) b = 0;
        uint16_t count = presses_[b];
        presses_[b] = 0;
        regs.ax = buttons_down_;
        regs.bx = count;
        regs.cx = press_x_[b];
        regs.dx = press_y_[b];
        something_new = count != 0;
        break;
      }
      case 7:  // horizontal limits
        // The limits are signed and may arrive in either order: CX = 600, DX = 100 gives 100..600,
        // and a pointer at 50 moves to 100 at once.
        min_x_ = std::min<int16_t>(static_cast<int16_t>(regs.cx), static_cast<int16_t>(regs.dx));
        max_x_ = std::max<int16_t>(static_cast<int16_t>(regs.cx), static_cast<int16_t>(regs.dx));
        x_ = std::clamp(x_, min_x_, max_x_);
        break;
      case 8:  // vertical limits
        min_y_ = std::min<int16_t>(static_cast<int16_t>(regs.cx), static_cast<int16_t>(regs.dx));
        max_y_ = std::max<int16_t>(static_cast<int16_t>(regs.cx), static_cast<int16_t>(regs.dx));
        y_ = std::clamp(y_, min_y_, max_y_);
        break;
      default:
        break;
    }
  }
  // Screens poll the press count in their loops: that is where idleness shows.
  if (function == 5 && idle_) idle_->Poll(something_new);
}

void Mouse::HostMove(int x, int y) {
  {
    std::lock_guard lock(mutex_);
    x_ = std::clamp(x, min_x_, max_x_);
    y_ = std::clamp(y, min_y_, max_y_);
  }
  if (idle_) idle_->Notify();
}

void Mouse::HostButton(int button, bool down) {
  if (button < 0 || button >= kButtons) return;
  {
    std::lock_guard lock(mutex_);
    uint16_t bit = static_cast<uint16_t>(1u << button);
    bool was_down = (buttons_down_ & bit) != 0;
    // Only a change from up to down counts, so a repeated down event adds no press and keeps the
    // position of the first.
    if (down && !was_down) {
      ++presses_[button];
      press_x_[button] = static_cast<uint16_t>(x_);
      press_y_[button] = static_cast<uint16_t>(y_);
    }
    buttons_down_ = down ? (buttons_down_ | bit) : (buttons_down_ & ~bit);
  }
  if (idle_) idle_->Notify();
}

bool Mouse::PointerVisible() const {
  std::lock_guard lock(mutex_);
  return present_ && show_counter_ == 0;
}

void Mouse::Position(int& x, int& y) const {
  std::lock_guard lock(mutex_);
  x = x_;
  y = y_;
}

uint16_t Mouse::PendingPresses(int button) const {
  std::lock_guard lock(mutex_);
  return button >= 0 && button < kButtons ? presses_[button] : 0;
}

}  // namespace pc
