#pragma once
// Time-outs in ticks of the BIOS clock (the 32-bit counter at 0040:006C, about 18.2 a
// second, reset to 0 at midnight), and a calibrated millisecond wait.
#include <cstdint>

// The counter value at which the BIOS wraps to 0 (0x1800B0).
constexpr int32_t TicksPerDay = 1573040;

struct EventTimer {
  int32_t StartTick = 0;   // counter when the timer was started
  int32_t ExpireTick = 0;  // StartTick + ticks; may pass TicksPerDay over midnight
};

// Probe loops per millisecond, measured by TimersStartUp.
extern uint16_t LoopsPerMs;

// Ticks above TicksPerDay are cut to one day.
void TimerStart(EventTimer& timer, int32_t ticks);
bool TimerExpired(const EventTimer& timer);
// Ticks since the start, counting both sides of midnight.
int32_t TimerElapsed(const EventTimer& timer);
// seconds * 1675 / 92 (10 s -> 182 ticks, 60 s -> 1092).
int32_t SecondsToTicks(int32_t seconds);
// Waits about n milliseconds.
void DelayMs(uint16_t n);

// Calibrates LoopsPerMs against the tick counter (once, after interrupts are enabled).
void TimersStartUp();
// One probe loop on the word at 0040:offset: up to 24 reads, stopping early when the
// word differs from the one given. True when it changed.
bool TimerProbeLoop(uint16_t offset, uint16_t before);
