// Keyboard, mouse, clock, exit chain and idle of the emulated PC.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/exit_chain.h"
#include "platform/core/idle.h"
#include "platform/core/keyboard.h"
#include "platform/core/keymap.h"
#include "platform/core/mouse.h"
#include "platform/core/speaker.h"
#include "platform/pc/bios.h"
#include "platform/pc/rtl.h"

namespace pc {
namespace {

TEST(Keyboard, PlainKeyReadsAsItsCodeExtendedAsZeroThenScan) {
  Keyboard kb;
  Board board;
  board.keyboard = &kb;
  BoardBinding bind(board);
  ASSERT_TRUE(kb.Push({'a', 30}));
  ASSERT_TRUE(kb.Push(*KeyByName("up")));
  ASSERT_TRUE(kb.Push(*KeyByName("alt-x")));
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed());  // the second code is still waiting
  EXPECT_EQ(ReadKey(), 72);
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 45);
  EXPECT_FALSE(KeyPressed());
}

TEST(Keyboard, BufferHoldsFifteenKeys) {
  Keyboard kb;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(kb.Push({static_cast<uint8_t>('a' + i), 0}));
  EXPECT_FALSE(kb.Push({'z', 0}));
  EXPECT_EQ(kb.Pending(), 15u);
}

TEST(Keymap, NamedKeysGiveThePcEncoding) {
  struct Case {
    const char* name;
    uint8_t ascii;
    uint8_t scan;
  };
  const Case cases[] = {
      {"enter", 13, 28}, {"esc", 27, 1},     {"backspace", 8, 14}, {"tab", 9, 15},
      {"up", 0, 72},     {"left", 0, 75},    {"right", 0, 77},     {"down", 0, 80},
      {"home", 0, 71},   {"end", 0, 79},     {"pgup", 0, 73},      {"pgdn", 0, 81},
      {"ins", 0, 82},    {"del", 0, 83},     {"f1", 0, 59},        {"F10", 0, 68},
      {"f11", 0, 133},   {"f12", 0, 134},    {"alt-=", 0, 131},    {"alt-x", 0, 45},
      {"alt-a", 0, 30},  {"Alt-J", 0, 36},   {"alt-t", 0, 20},     {"alt-1", 0, 120},
      {"alt-0", 0, 129}, {"ctrl-a", 1, 30},  {"ctrl-z", 26, 44},   {"shift-f1", 0, 84},
      {"ctrl-f1", 0, 94}, {"alt-f1", 0, 104}, {"shift-tab", 0, 15}, {"ctrl-pgup", 0, 132},
  };
  for (const Case& c : cases) {
    auto key = KeyByName(c.name);
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(key->ascii, c.ascii) << c.name;
    EXPECT_EQ(key->scan, c.scan) << c.name;
  }
  EXPECT_FALSE(KeyByName("alt-").has_value());
  EXPECT_FALSE(KeyByName("f13").has_value());
  EXPECT_FALSE(KeyByName("nonsense").has_value());
}

TEST(Keymap, TypedCharactersMapToCodePage437) {
  EXPECT_EQ(UnicodeToCp437(U'A'), 'A');
  EXPECT_EQ(UnicodeToCp437(U'é'), 0x82);
  EXPECT_EQ(UnicodeToCp437(U'ü'), 0x81);
  EXPECT_EQ(UnicodeToCp437(U'░'), 0xB0);
  EXPECT_EQ(UnicodeToCp437(U'█'), 0xDB);
  EXPECT_EQ(UnicodeToCp437(U'ß'), 0xE1);
  EXPECT_FALSE(UnicodeToCp437(U'€').has_value());
  for (int c = 1; c < 256; ++c) {
    auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(c)));
    ASSERT_TRUE(back.has_value()) << c;
    EXPECT_EQ(*back, c);
  }
}

uint16_t Call(Mouse& mouse, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
              MouseRegs* out = nullptr) {
  MouseRegs regs{ax, bx, cx, dx};
  mouse.Int33(regs);
  if (out) *out = regs;
  return regs.ax;
}

TEST(Mouse, ResetReportsPresenceOrItsAbsence) {
  Mouse present(true);
  EXPECT_EQ(Call(present, 0), 0xFFFF);
  Mouse absent(false);
  EXPECT_EQ(Call(absent, 0), 0);
}

TEST(Mouse, ShowCounterDecidesVisibility) {
  Mouse mouse;
  Call(mouse, 0);
  EXPECT_FALSE(mouse.PointerVisible());  // hidden after reset
  Call(mouse, 1);
  EXPECT_TRUE(mouse.PointerVisible());
  Call(mouse, 1);  // never above 0
  Call(mouse, 2);
  EXPECT_FALSE(mouse.PointerVisible());
  Call(mouse, 2);
  Call(mouse, 1);
  EXPECT_FALSE(mouse.PointerVisible());  // two hides need two shows
  Call(mouse, 1);
  EXPECT_TRUE(mouse.PointerVisible());
}

TEST(Mouse, PressCountPerButtonSinceTheLastCall) {
  Mouse mouse;
  Call(mouse, 0);
  mouse.HostMove(100, 20);
  mouse.HostButton(0, true);
  mouse.HostButton(0, false);
  mouse.HostButton(0, true);
  mouse.HostButton(0, false);
  mouse.HostButton(1, true);
  EXPECT_EQ(mouse.PendingPresses(0), 2);
  EXPECT_EQ(mouse.PendingPresses(1), 1);
  MouseRegs r;
  Call(mouse, 5, 0, 0, 0, &r);
  EXPECT_EQ(r.bx, 2);
  EXPECT_EQ(mouse.PendingPresses(0), 0);  // the program has taken them
  EXPECT_EQ(mouse.PendingPresses(1), 1);
  EXPECT_EQ(r.cx, 100);
  EXPECT_EQ(r.dx, 20);
  Call(mouse, 5, 0, 0, 0, &r);
  EXPECT_EQ(r.bx, 0);  // counted once
  Call(mouse, 5, 1, 0, 0, &r);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.ax & 0x02, 0x02);  // right button still down
}

TEST(Mouse, LimitsConfineThePosition) {
  Mouse mouse;
  Call(mouse, 0);
  Call(mouse, 8, 0, 0, 44);   // the main screen's button row
  Call(mouse, 7, 0, 10, 600);
  mouse.HostMove(700, 300);
  MouseRegs r;
  Call(mouse, 3, 0, 0, 0, &r);
  EXPECT_EQ(r.cx, 600);
  EXPECT_EQ(r.dx, 44);
  mouse.HostMove(2, 2);
  Call(mouse, 3, 0, 0, 0, &r);
  EXPECT_EQ(r.cx, 10);
  EXPECT_EQ(r.dx, 2);
  Call(mouse, 8, 0, 480, 0);  // reversed limits are ordered
  mouse.HostMove(2, 470);
  Call(mouse, 3, 0, 0, 0, &r);
  EXPECT_EQ(r.dx, 470);
}

TEST(BiosClock, VirtualCounterWrapsAtMidnight) {
  BiosClock clock;
  clock.UseVirtualClock(BiosClock::kTicksPerDay - 40);
  EXPECT_EQ(clock.Ticks(), BiosClock::kTicksPerDay - 40);
  clock.AdvanceVirtual(39);
  EXPECT_EQ(clock.Ticks(), BiosClock::kTicksPerDay - 1);
  clock.AdvanceVirtual(1);
  EXPECT_EQ(clock.Ticks(), 0u);
  clock.AdvanceVirtual(61);
  EXPECT_EQ(clock.Ticks(), 61u);
  clock.SetVirtualTicks(0x12345);
  EXPECT_EQ(clock.DataWord(0x6C), 0x2345);
  EXPECT_EQ(clock.DataWord(0x6E), 0x0001);
}

TEST(BiosClock, RealCounterStaysInsideTheDay) {
  BiosClock clock;
  uint32_t a = clock.Ticks();
  EXPECT_LT(a, BiosClock::kTicksPerDay);
}

// The counter follows the monotonic clock from its anchor: steps of the local time of
// day (a daylight-saving change, a clock set) do not move it; midnight still wraps it.
TEST(BiosClock, RealCounterFollowsTheMonotonicClockNotTheWallClock) {
  using std::chrono::seconds;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  auto mono = start;
  double wall = 23 * 3600.0 + 58 * 60.0;  // 23:58:00
  BiosClock clock;
  clock.UseTimeSources([&] { return mono; }, [&] { return wall; });
  auto expected = [&](double since_anchor) {
    const double at = 23 * 3600.0 + 58 * 60.0 + since_anchor;
    return static_cast<uint32_t>(static_cast<uint64_t>(at * BiosClock::kTicksPerSecond) %
                                 BiosClock::kTicksPerDay);
  };
  EXPECT_EQ(clock.Ticks(), expected(0));
  const struct {
    int advance_s;      // monotonic time passing
    double wall_step;   // and the wall clock stepped by
    double since_anchor;
  } steps[] = {
      {30, 0, 30},        {61, 3600, 91},   // an hour forward after more than a minute
      {61, -7200, 152},   {5, 0, 157},      // and two back
      {300, 0, 457},                        // past midnight: wraps to the small hours
  };
  for (const auto& s : steps) {
    mono += seconds(s.advance_s);
    wall += s.advance_s + s.wall_step;
    EXPECT_EQ(clock.Ticks(), expected(s.since_anchor)) << s.since_anchor;
  }
  EXPECT_LT(clock.Ticks(), 10000u);  // 00:05:37
}

TEST(BiosClock, ModelByteAndConfigurationTable) {
  uint8_t table[10];
  BiosClock at(MachineModel::At);
  EXPECT_EQ(at.ModelByte(), 0xFC);
  ASSERT_TRUE(at.SystemConfiguration(table));
  EXPECT_EQ(table[2], 0xFC);
  EXPECT_EQ(table[3] & 0x80, 0);
  EXPECT_LE(table[3], 3);  // an AT's submodel: not a PS/2
  BiosClock ps2(MachineModel::Ps2);
  ASSERT_TRUE(ps2.SystemConfiguration(table));
  EXPECT_LT(ps2.ModelByte(), 0xFC);
  EXPECT_LT(table[2], 0xFC);
}

std::vector<int> exit_order;
ExitProcedure saved_first = nullptr;
ExitProcedure saved_second = nullptr;
void FirstExit() {
  SetExitProc(saved_first);
  exit_order.push_back(1);
}
void SecondExit() {
  SetExitProc(saved_second);
  exit_order.push_back(2);
}

TEST(ExitChain, HandlersRunInReverseOrderOfRegistrationAndHaltUnwinds) {
  ExitChain exits;
  Board board;
  board.exits = &exits;
  BoardBinding bind(board);
  exit_order.clear();
  saved_first = GetExitProc();
  SetExitProc(FirstExit);
  saved_second = GetExitProc();
  SetExitProc(SecondExit);
  int caught = -1;
  try {
    Halt(3);
  } catch (const ProgramHalt& h) {
    caught = h.exit_code;
  }
  EXPECT_EQ(caught, 3);
  EXPECT_EQ(exit_order, (std::vector<int>{2, 1}));
  EXPECT_EQ(exits.ExitCode(), 3);
  EXPECT_EQ(GetExitProc(), nullptr);
}

TEST(Idle, EmptyPollsWaitUntilNotified) {
  Idle idle;
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) idle.Poll(false);
  EXPECT_EQ(idle.Waits(), 3u);
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) idle.Poll(i % 10 == 0);  // never 64 in a row
  EXPECT_EQ(idle.Waits(), 3u);
  // A notification that came in before the wait ends it at once.
  idle.Notify();
  for (int i = 0; i < Idle::kIdlePolls; ++i) idle.Poll(false);
  EXPECT_EQ(idle.Waits(), 3u);
  // Other work between the polls keeps the program from being taken for idle.
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) {
    idle.Activity();
    idle.Poll(false);
  }
  EXPECT_EQ(idle.Waits(), 3u);
}

// A handler at work stores bytes the program cannot see yet: no wait starts meanwhile.
// Its end is an event too; after it the empty polls wait again.
TEST(Idle, NoWaitWhileAHandlerRuns) {
  Idle idle;
  idle.HandlerStarts();
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) idle.Poll(false);
  EXPECT_EQ(idle.Waits(), 0u);
  idle.HandlerEnds();
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) idle.Poll(false);
  EXPECT_EQ(idle.Waits(), 2u);
  EXPECT_EQ(idle.Notifications(), 2u);
}

// A requested interrupt is a handler about to run: no wait starts until the request is
// withdrawn (taken by its delivery).
TEST(Idle, NoWaitWhileAnInterruptIsRequested) {
  Idle idle;
  idle.InterruptRequested();
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) idle.Poll(false);
  EXPECT_EQ(idle.Waits(), 0u);
  idle.RequestWithdrawn();  // no news of its own: the delivery's start and end are
  for (int i = 0; i < Idle::kIdlePolls * 3; ++i) idle.Poll(false);
  EXPECT_EQ(idle.Waits(), 3u);
}

TEST(Speaker, RecordsTonesAndTheBell) {
  Speaker speaker;
  speaker.Sound(700);
  EXPECT_EQ(speaker.CurrentHz(), 700);
  speaker.NoSound();
  speaker.Bell();
  auto events = speaker.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].hz, 700);
  EXPECT_EQ(events[1].hz, 0);
  EXPECT_TRUE(events[2].bell);
  EXPECT_LE(events[0].at_ms, events[2].at_ms);
}

TEST(Speaker, ALongRunOfBellsKeepsOnlyTheLatestTones) {
  Speaker speaker;
  for (size_t i = 0; i < 10 * Speaker::kEventLimit; ++i) speaker.Bell();
  speaker.Sound(440);
  auto events = speaker.Events();
  EXPECT_LE(events.size(), Speaker::kEventLimit);
  EXPECT_GE(events.size(), Speaker::kEventLimit / 2);
  EXPECT_EQ(events.back().hz, 440);
  EXPECT_TRUE(events.front().bell);
}

}  // namespace
}  // namespace pc
