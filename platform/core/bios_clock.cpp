#include "platform/core/bios_clock.h"

#include <ctime>

namespace pc {

namespace {

double SecondsSinceLocalMidnight();

}  // namespace

BiosClock::BiosClock(MachineModel model)
    : model_(model),
      monotonic_([] { return std::chrono::steady_clock::now(); }),
      time_of_day_(&SecondsSinceLocalMidnight) {}

void BiosClock::UseTimeSources(MonotonicSource monotonic, TimeOfDaySource time_of_day) {
  std::lock_guard lock(base_mutex_);
  anchored_.store(false, std::memory_order_relaxed);
  monotonic_ = std::move(monotonic);
  time_of_day_ = std::move(time_of_day);
  base_seconds_ = -1;
}

void BiosClock::UseVirtualClock(uint32_t ticks) {
  virtual_ticks_.store(ticks % kTicksPerDay, std::memory_order_relaxed);
  virtual_.store(true, std::memory_order_release);
}

void BiosClock::SetVirtualTicks(uint32_t ticks) {
  virtual_ticks_.store(ticks % kTicksPerDay, std::memory_order_relaxed);
}

void BiosClock::AdvanceVirtual(uint32_t ticks) {
  uint32_t now = virtual_ticks_.load(std::memory_order_relaxed);
  virtual_ticks_.store(static_cast<uint32_t>((uint64_t{now} + ticks) % kTicksPerDay),
                       std::memory_order_relaxed);
}

namespace {

double SecondsSinceLocalMidnight() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto sub = std::chrono::duration_cast<std::chrono::microseconds>(
                 now.time_since_epoch() % std::chrono::seconds(1))
                 .count();
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + sub / 1e6;
}

}  // namespace

uint32_t BiosClock::Ticks() const {
  if (virtual_.load(std::memory_order_acquire)) return virtual_ticks_.load(std::memory_order_relaxed);
  double seconds;
  if (anchored_.load(std::memory_order_acquire)) {
    seconds = base_seconds_ + std::chrono::duration<double>(monotonic_() - base_steady_).count();
  } else {
    std::lock_guard lock(base_mutex_);
    auto now = monotonic_();
    if (base_seconds_ < 0) {
      base_seconds_ = time_of_day_();
      base_steady_ = now;
      anchored_.store(true, std::memory_order_release);
    }
    seconds = base_seconds_ + std::chrono::duration<double>(now - base_steady_).count();
  }
  auto ticks = static_cast<uint64_t>(seconds * kTicksPerSecond);
  return static_cast<uint32_t>(ticks % kTicksPerDay);
}

uint16_t BiosClock::DataWord(uint16_t offset) const {
  uint32_t ticks = Ticks();
  switch (offset) {
    case 0x6C: return static_cast<uint16_t>(ticks & 0xFFFF);
    case 0x6E: return static_cast<uint16_t>(ticks >> 16);
    default: return 0;
  }
}

uint8_t BiosClock::ModelByte() const { return model_ == MachineModel::Ps2 ? 0xFA : 0xFC; }

bool BiosClock::SystemConfiguration(uint8_t (&table)[10]) const {
  // Length 8, model, submodel, BIOS revision, feature bytes 1-5.
  const uint8_t at[10] = {8, 0, 0xFC, 0x01, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00};
  const uint8_t ps2[10] = {8, 0, 0xFA, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00};
  const uint8_t* src = model_ == MachineModel::Ps2 ? ps2 : at;
  for (int i = 0; i < 10; ++i) table[i] = src[i];
  return true;
}

}  // namespace pc
