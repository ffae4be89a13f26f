/*
 * Checks the tick timers of comm/timers.h on a virtual BIOS clock that each test sets by hand. A
 * test puts the counter at a tick, starts an EventTimer, moves the counter and asks whether the
 * timer has expired or how much has elapsed. The counter restarts at 0 at midnight, so several
 * cases step from the end of one day into the next. The last tests cover the conversion from
 * seconds and the probe loop used for calibration.
 */
#include <gtest/gtest.h>

#include "comm/timers.h"
#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/idle.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  TimerTest() : binding_(board_) {
    board_.clock = &clock_;
    board_.idle = &idle_;
    clock_.UseVirtualClock(1000);
  }
  void At(int32_t ticks) { clock_.SetVirtualTicks(static_cast<uint32_t>(ticks)); }

  pc::Idle idle_;
  pc::BiosClock clock_;
  pc::Board board_;
  // Declared last, so the board is unbound before the clock and the idle hook it points to are
  // destroyed.
  pc::BoardBinding binding_;
};

TEST_F(TimerTest, RunsOverMidnight) {
  EventTimer timer;
  At(TicksPerDay - 40);
  TimerStart(timer, 100);
  // The expiry tick may lie beyond the day's end. After midnight a counter of 60 stands for
  // TicksPerDay + 60, which is not yet past it; 61 is.
  EXPECT_EQ(timer.ExpireTick, TicksPerDay + 60);
  At(TicksPerDay - 1);
  EXPECT_FALSE(TimerExpired(timer));
  At(0);
  EXPECT_FALSE(TimerExpired(timer));
  At(59);
  EXPECT_FALSE(TimerExpired(timer));
  At(60);
  EXPECT_FALSE(TimerExpired(timer));
  At(61);
  EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TimerTest, ExpiresOnlyAfterTheExpiryTick) {
  EventTimer timer;
  At(5000);
  TimerStart(timer, 91);
  At(5091);
  EXPECT_FALSE(TimerExpired(timer));
  At(5092);
  EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TimerTest, ZeroTicksExpireWhenTheCounterMovesOn) {
  EventTimer timer;
  At(777);
  TimerStart(timer, 0);
  EXPECT_FALSE(TimerExpired(timer));
  At(778);
  EXPECT_TRUE(TimerExpired(timer));
}

TEST_F(TimerTest, ElapsedCountsBothSidesOfMidnight) {
  EventTimer timer;
  At(TicksPerDay - 10);
  TimerStart(timer, 1092);
  At(TicksPerDay - 4);
  EXPECT_EQ(TimerElapsed(timer), 6);
  At(15);
  // Ten ticks before midnight and 15 after it make 25.
  EXPECT_EQ(TimerElapsed(timer), 25);
}

TEST_F(TimerTest, LongerThanADayIsOneDay) {
  EventTimer timer;
  At(100);
  TimerStart(timer, 2000000);
  EXPECT_EQ(timer.StartTick, 100);
  // The request is cut to TicksPerDay. The counter comes back to 100 after a whole day, so 99 is
  // the last tick at which the timer can be seen running.
  EXPECT_EQ(timer.ExpireTick, 100 + TicksPerDay);
  // Across midnight it is still running one tick before a whole day has gone by.
  At(TicksPerDay - 1);
  EXPECT_FALSE(TimerExpired(timer));
  At(99);
  EXPECT_FALSE(TimerExpired(timer));
  EXPECT_EQ(TimerElapsed(timer), TicksPerDay - 1);
}

TEST(SecondsToTicksTest, Table) {
  const struct {
    int32_t seconds;
    int32_t ticks;
  } cases[] = {{0, 0}, {1, 18}, {5, 91}, {10, 182}, {60, 1092}, {3600, 65543}};
  for (const auto& c : cases) EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

TEST_F(TimerTest, CalibrationIsBoundedOnAStoppedClock) {
  // With the counter standing still neither wait ends by a tick: both stop at 65535
  // probe loops, so a millisecond is 65535 / 55 loops.
  TimersStartUp();
  EXPECT_EQ(LoopsPerMs, 65535 / 55);
}

TEST_F(TimerTest, ProbeLoopStopsWhenTheWordChanges) {
  // The counter's low word, 0x2345, is at offset 0x6C and its high word, 0x0001, at 0x6E. The
  // answer is true when the word differs from the value passed, and false when the loop runs out
  // with it unchanged.
  At(0x12345);
  EXPECT_FALSE(TimerProbeLoop(0x6C, 0x2345));
  EXPECT_TRUE(TimerProbeLoop(0x6C, 0x2344));
  EXPECT_FALSE(TimerProbeLoop(0x6E, 0x0001));
}

}  // namespace
