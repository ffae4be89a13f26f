#pragma once
// The BIOS keyboard buffer: 15 keys of (ASCII code, scan code). A plain key reads as its
// code; an extended key (ASCII 0) reads as 0 and then its scan code.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace pc {

class Idle;
class MachineControl;

struct BiosKey {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

class Keyboard {
 public:
  static constexpr size_t kCapacity = 15;

  // Front end side (any thread). False when the buffer is full (the key is lost, as on
  // the real machine).
  bool Push(BiosKey key);
  size_t Pending() const;

  // Program side.
  bool KeyPressed();
  uint8_t ReadKey();  // waits for a key

  void SetIdle(Idle* idle) { idle_ = idle; }
  void SetControl(MachineControl* control) { control_ = control; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<BiosKey> buffer_;
  std::atomic<size_t> count_{0};  // buffer_.size(), for the program's polls
  bool second_code_pending_ = false;  // program thread only
  uint8_t second_code_ = 0;
  Idle* idle_ = nullptr;
  MachineControl* control_ = nullptr;
};

}  // namespace pc
