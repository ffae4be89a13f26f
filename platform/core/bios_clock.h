#pragma once
// The BIOS clock: the 32-bit count of timer ticks since local midnight at
// 1193182/65536 Hz (about 18.2 a second), wrapping to 0 at 1573040 (0x1800B0), as the
// BIOS keeps it at 0040:006C; plus the ROM model byte and the system-configuration
// table the serial driver reads to tell a PS/2 from an AT.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pc {

class Idle;

enum class MachineModel : uint8_t {
  At,   // model byte 0xFC, submodel 0x01: an AT-class machine (default)
  Ps2,  // model byte 0xFA (PS/2 model 30-class) with a configuration table
};

class BiosClock {
 public:
  static constexpr uint32_t kTicksPerDay = 1573040;
  static constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

  explicit BiosClock(MachineModel model = MachineModel::At);

  // Tests drive the counter themselves: from now on Ticks() returns the virtual value.
  void UseVirtualClock(uint32_t ticks);
  void SetVirtualTicks(uint32_t ticks);
  void AdvanceVirtual(uint32_t ticks);  // wraps at midnight
  bool IsVirtual() const { return virtual_.load(std::memory_order_relaxed); }

  // The real counter runs from a monotonic clock anchored at its first reading to the
  // local time of day then: a daylight-saving change or a clock step later does not
  // jump it (timers would all expire at once), and midnight rolls over where local
  // midnight fell at the anchor. Tests give both sources; the next reading re-anchors.
  using MonotonicSource = std::function<std::chrono::steady_clock::time_point()>;
  using TimeOfDaySource = std::function<double()>;  // seconds since local midnight
  // Not while another thread reads the clock (the program polls it on every timer test,
  // so a reading takes no lock once the clock is anchored).
  void UseTimeSources(MonotonicSource monotonic, TimeOfDaySource time_of_day);

  uint32_t Ticks() const;
  // Words of the BIOS data area at segment 0x40: 0x6C/0x6E the counter, 0x70 the
  // midnight flag (0 here); others 0.
  uint16_t DataWord(uint16_t offset) const;

  MachineModel Model() const { return model_; }
  uint8_t ModelByte() const;
  // Interrupt 15h function C0h: true (carry clear) with the table (length word 8, model,
  // submodel, BIOS revision, feature bytes).
  bool SystemConfiguration(uint8_t (&table)[10]) const;

  // Lets a program that polls the clock with nothing new wait (see Idle).
  void SetIdle(Idle* idle) { idle_ = idle; }
  Idle* idle() const { return idle_; }

 private:
  MachineModel model_;
  std::atomic<bool> virtual_{false};
  std::atomic<uint32_t> virtual_ticks_{0};
  Idle* idle_ = nullptr;
  mutable std::mutex base_mutex_;
  MonotonicSource monotonic_;    // guarded by base_mutex_
  TimeOfDaySource time_of_day_;  // guarded by base_mutex_
  mutable std::chrono::steady_clock::time_point base_steady_{};
  mutable double base_seconds_ = -1;  // seconds since local midnight at base_steady_
  // Set (release) once the anchor above is written; a reading then needs no lock.
  mutable std::atomic<bool> anchored_{false};
};

}  // namespace pc
