#include "comm/timers.h"

#include "platform/pc/bios.h"

uint16_t LoopsPerMs = 65535;

namespace {

constexpr uint16_t TickCounterLow = 0x6C;  // low word of the counter in the BIOS data area
constexpr int ProbeReads = 24;
constexpr uint32_t MaxProbeLoops = 65535;
constexpr uint32_t MsPerTick = 55;

int32_t Now() { return static_cast<int32_t>(pc::BiosTicks()); }

}  // namespace

void TimerStart(EventTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = Now();
  timer.ExpireTick = timer.StartTick + ticks;
}

bool TimerExpired(const EventTimer& timer) {
  int32_t now = Now();
  if (now > timer.ExpireTick) return true;
  // The counter wrapped since the start: compare on the far side of midnight.
  if (now < timer.StartTick) return now + TicksPerDay > timer.ExpireTick;
  return false;
}

int32_t TimerElapsed(const EventTimer& timer) {
  int32_t now = Now();
  if (now < timer.StartTick) return TicksPerDay - timer.StartTick + now;
  return now - timer.StartTick;
}

int32_t SecondsToTicks(int32_t seconds) {
  // 1675/92 = 18.206..., the tick rate; 32-bit arithmetic, wrapping as the original.
  int32_t product = static_cast<int32_t>(static_cast<uint32_t>(seconds) * 1675u);
  return product / 92;
}

bool TimerProbeLoop(uint16_t offset, uint16_t before) {
  for (int i = 0; i < ProbeReads; ++i) {
    if (pc::BiosDataWord(offset) != before) return true;
  }
  return false;
}

void TimersStartUp() {
  LoopsPerMs = 65535;
  // Wait for a tick edge, so that the count below covers one whole tick. The wait is
  // bounded like the count: a stopped (virtual) clock must not hang the start-up.
  uint16_t start = pc::BiosDataWord(TickCounterLow);
  for (uint32_t n = 0; n < MaxProbeLoops; ++n) {
    if (TimerProbeLoop(TickCounterLow, start)) break;
  }
  uint16_t edge = pc::BiosDataWord(TickCounterLow);
  uint32_t count = 0;
  while (count < MaxProbeLoops) {
    ++count;
    if (TimerProbeLoop(TickCounterLow, edge)) break;
  }
  LoopsPerMs = static_cast<uint16_t>(count / MsPerTick);
}

void DelayMs(uint16_t n) {
  // The machine is emulated on a multitasking host: a busy wait of LoopsPerMs probe loops
  // per millisecond would burn a host core, so the wait sleeps for the same time.
  pc::Delay(n);
}
