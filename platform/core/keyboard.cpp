#include "platform/core/keyboard.h"

#include <chrono>

#include "platform/core/idle.h"
#include "platform/core/machine_control.h"

namespace pc {

bool Keyboard::Push(BiosKey key) {
  {
    std::lock_guard lock(mutex_);
    if (buffer_.size() >= kCapacity) return false;
    buffer_.push_back(key);
    count_.store(buffer_.size(), std::memory_order_release);
  }
  arrived_.notify_all();
  if (idle_) idle_->Notify();
  return true;
}

size_t Keyboard::Pending() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

bool Keyboard::KeyPressed() {
  if (control_) control_->CheckTerminate();
  if (second_code_pending_) return true;
  // The count mirrors the buffer (changed under the mutex): a poll needs no lock.
  const bool any = count_.load(std::memory_order_acquire) != 0;
  if (idle_ == nullptr) return any;
  idle_->Poll(any);
  // A key that arrived while the poll waited is the one that woke it: reported now, not
  // one pass later, after whatever else the loop looks at first.
  return any || count_.load(std::memory_order_acquire) != 0;
}

uint8_t Keyboard::ReadKey() {
  if (second_code_pending_) {
    second_code_pending_ = false;
    return second_code_;
  }
  BiosKey key;
  {
    std::unique_lock lock(mutex_);
    while (buffer_.empty()) {
      arrived_.wait_for(lock, std::chrono::milliseconds(20));
      if (control_ && buffer_.empty()) {
        lock.unlock();
        control_->CheckTerminate();
        lock.lock();
      }
    }
    key = buffer_.front();
    buffer_.pop_front();
    count_.store(buffer_.size(), std::memory_order_release);
  }
  if (key.ascii == 0) {
    second_code_pending_ = true;
    second_code_ = key.scan;
  }
  return key.ascii;
}

}  // namespace pc
