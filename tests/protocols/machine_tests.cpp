// The shape the transfer machines share: the send-and-await step with its retry count,
// the step prologue (the user's stop, the status), the answer of a step and the state
// tables themselves, each against the list of what its states are.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "protocols/ascii.h"
#include "protocols/machine.h"
#include "protocols/xmodem.h"
#include "protocols/ymodem.h"
#include "protocols/zmodem.h"
#include "step_line.h"

namespace {

using step_line::StepLine;
namespace SF = StateFlag;

// ---- a toy machine ----

struct ToyRecord : TransferRecord {
  uint8_t State = 0;
  EventTimer Timer;
  int resent = 0;
  int given_up = 0;
  int taken = 0;
  int stops = 0;
  int statuses = 0;
  Reply reply = Reply::Taken;
};

constexpr uint8_t kIdle = 10, kWaiting = 11, kCounting = 12, kUnlimited = 13, kFailed = 14,
                  kEnd = 15;

Reply Take(ToyRecord* t) {
  ++t->taken;
  return t->reply;
}
void Resend(ToyRecord* t) { ++t->resent; }
void GiveUp(ToyRecord* t) {
  ++t->given_up;
  t->State = kFailed;
}
constexpr Exchange<ToyRecord> kExchange = {Take, Resend, GiveUp};

uint16_t ThreeRetries(const ToyRecord*) { return 3; }
int32_t TenTicks(const ToyRecord*) { return 10; }
void Nothing(ToyRecord*) {}

constexpr StateRow<ToyRecord> kToyRows[] = {
    {kIdle, Nothing, SF::ShowsStatus, nullptr, nullptr},
    {kWaiting, Nothing, SF::Waits | SF::Cancellable | SF::ShowsStatus, ThreeRetries, TenTicks},
    {kCounting, Nothing, SF::Waits | SF::RetryIsError, ThreeRetries, TenTicks},
    {kUnlimited, Nothing, SF::Waits | SF::RetryIsError, nullptr, TenTicks},
    {kFailed, Nothing, 0, nullptr, nullptr},
    {kEnd, nullptr, SF::Ends, nullptr, nullptr},
};
static_assert(RowsInStateOrder(kToyRows));

bool ToyStop(ToyRecord* t) {
  ++t->stops;
  if (!TransferAbortAsked(t)) return false;
  t->State = kFailed;
  return true;
}
void ToyStatus(TransferRecord* p) { ++static_cast<ToyRecord*>(p)->statuses; }

constexpr StateMachine<ToyRecord> kToy = {
    kToyRows, std::size(kToyRows), &ToyRecord::State, &ToyRecord::Timer, ToyStop, ToyStatus,
    nullptr};

class MachineShape : public ::testing::Test {
 protected:
  MachineShape() {
    common_.Port = line_.port();
    toy_.Common = &common_;
  }
  StepLine line_;
  ProtocolRecord common_;
  ToyRecord toy_;
};

TEST_F(MachineShape, RetriesAreExhaustedAfterTheLimit) {
  struct Case {
    const char* name;
    uint8_t state;
    uint16_t errors_before;
    Arrival found;
    Reply reply;
    uint8_t state_after;
    uint16_t errors_after;
    uint16_t total_after;
    int resent;
    int given_up;
  };
  const Case cases[] = {
      {"nothing yet", kWaiting, 0, Arrival::Nothing, Reply::Taken, kWaiting, 0, 0, 0, 0},
      {"an answer taken", kWaiting, 2, Arrival::Answer, Reply::Taken, kWaiting, 2, 0, 0, 0},
      {"a wrong answer is a retry", kWaiting, 0, Arrival::Answer, Reply::Wrong, kWaiting, 1, 0, 1,
       0},
      {"a damaged answer is a retry", kWaiting, 0, Arrival::Damaged, Reply::Taken, kWaiting, 1, 0,
       1, 0},
      {"a late answer is a retry", kWaiting, 1, Arrival::Late, Reply::Taken, kWaiting, 2, 0, 1, 0},
      {"the third retry is still sent", kWaiting, 2, Arrival::Late, Reply::Taken, kWaiting, 3, 0, 1,
       0},
      {"the fourth error gives up", kWaiting, 3, Arrival::Late, Reply::Taken, kFailed, 4, 0, 0, 1},
      {"retries counted as errors too", kCounting, 0, Arrival::Late, Reply::Taken, kCounting, 1, 1,
       1, 0},
      {"the fourth error there gives up", kCounting, 3, Arrival::Damaged, Reply::Taken, kFailed, 4,
       1, 0, 1},
      {"no limit: always again", kUnlimited, 500, Arrival::Late, Reply::Taken, kUnlimited, 501, 1,
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toy_.State = c.state;
    toy_.resent = toy_.given_up = toy_.taken = 0;
    toy_.reply = c.reply;
    common_.BlockErrors = c.errors_before;
    common_.TotalErrors = 0;
    AwaitAnswer(&toy_, kToy, c.found, kExchange);
    EXPECT_EQ(toy_.State, c.state_after);
    EXPECT_EQ(common_.BlockErrors, c.errors_after);
    EXPECT_EQ(common_.TotalErrors, c.total_after);
    EXPECT_EQ(toy_.resent, c.resent);
    EXPECT_EQ(toy_.given_up, c.given_up);
    EXPECT_EQ(toy_.taken, c.found == Arrival::Answer ? 1 : 0);
  }
}

TEST_F(MachineShape, ThePrologueStopsOnlyWhereAStateCanBeStopped) {
  struct Case {
    const char* name;
    uint8_t state;
    bool asked;
    bool stopped;
    uint8_t state_after;
    int stop_calls;
    int statuses;
  };
  const Case cases[] = {
      {"a state that cannot be stopped", kIdle, true, false, kIdle, 0, 1},
      {"stopped: the status of the failure state (none)", kWaiting, true, true, kFailed, 1, 0},
      {"not asked", kWaiting, false, false, kWaiting, 1, 1},
      {"neither stop nor status", kCounting, true, false, kCounting, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_.AskStop(c.asked);
    toy_.State = c.state;
    toy_.stops = toy_.statuses = 0;
    EXPECT_EQ(StepPrologue(&toy_, kToy), c.stopped);
    EXPECT_EQ(toy_.State, c.state_after);
    EXPECT_EQ(toy_.stops, c.stop_calls);
    EXPECT_EQ(toy_.statuses, c.statuses);
  }
}

TEST_F(MachineShape, TheAnswerFollowsTheStateReached) {
  const std::pair<uint8_t, uint8_t> answers[] = {
      {kIdle, StepAnswer::RunAgain},   {kWaiting, StepAnswer::Waiting},
      {kFailed, StepAnswer::RunAgain}, {kEnd, StepAnswer::Finished},
      {99, StepAnswer::Finished},
  };
  for (const auto& [state, answer] : answers) {
    toy_.State = state;
    EXPECT_EQ(AnswerOf(kToy, &toy_), answer) << int(state);
  }
  toy_.State = kIdle;
  EXPECT_EQ(MachineStep(&toy_, kToy), StepAnswer::RunAgain);
}

TEST_F(MachineShape, AWaitStartsWithItsStatesTimeout) {
  EnterWait(&toy_, kToy, kWaiting);
  EXPECT_EQ(toy_.State, kWaiting);
  line_.Advance(10);
  EXPECT_FALSE(TimerExpired(toy_.Timer));
  line_.Advance(1);
  EXPECT_TRUE(TimerExpired(toy_.Timer));
  RestartWait(&toy_, kToy);
  EXPECT_FALSE(TimerExpired(toy_.Timer));
}

TEST_F(MachineShape, RowsOutOfOrderAreSeen) {
  constexpr StateRow<ToyRecord> shifted[] = {{1, Nothing, 0, nullptr, nullptr},
                                             {2, Nothing, 0, nullptr, nullptr},
                                             {4, Nothing, 0, nullptr, nullptr}};
  static_assert(!RowsInStateOrder(shifted));
  EXPECT_FALSE(RowsInStateOrder(shifted));
}

TEST_F(MachineShape, AnAbsentAbortHookAsksNothing) {
  line_.port()->AbortHook = nullptr;
  EXPECT_FALSE(TransferAbortAsked(&toy_));
}

// ---- what the states of every machine are ----

template <typename Record>
std::set<int> StatesWith(const StateMachine<Record>& m, uint8_t flag) {
  std::set<int> states;
  for (size_t i = 0; i < m.RowCount; ++i) {
    if ((m.Rows[i].Flags & flag) != 0) states.insert(m.Rows[i].Number);
  }
  return states;
}

struct Expected {
  int first;
  int last;
  std::set<int> hunts;
  std::set<int> waits;
  std::set<int> ends;
  std::set<int> cancellable;
  std::set<int> status;
};

template <typename Record>
void Check(const char* name, const StateMachine<Record>& m, const Expected& e) {
  SCOPED_TRACE(name);
  ASSERT_EQ(m.RowCount, e.last - e.first + 1);
  for (size_t i = 0; i < m.RowCount; ++i)
    EXPECT_EQ(m.Rows[i].Number, e.first + static_cast<int>(i));
  EXPECT_EQ(StatesWith(m, SF::Hunts), e.hunts);
  EXPECT_EQ(StatesWith(m, SF::Waits), e.waits);
  EXPECT_EQ(StatesWith(m, SF::Ends), e.ends);
  EXPECT_EQ(StatesWith(m, SF::Cancellable), e.cancellable);
  EXPECT_EQ(StatesWith(m, SF::ShowsStatus), e.status);
  for (size_t i = 0; i < m.RowCount; ++i) {
    const StateRow<Record>& row = m.Rows[i];
    // A state that hunts or counts retries waits for the line, with a time-out.
    if ((row.Flags & SF::Hunts) != 0 || row.RetryLimit != nullptr) {
      EXPECT_NE(row.Flags & SF::Waits, 0) << int(row.Number);
    }
    if ((row.Flags & SF::Hunts) != 0) {
      EXPECT_NE(row.Timeout, nullptr) << int(row.Number);
    }
    if ((row.Flags & SF::Ends) != 0) {
      EXPECT_EQ(row.Handler, nullptr) << int(row.Number);
    }
  }
}

std::set<int> Range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

TEST(MachineTables, EveryStateIsWhatItsRowSays) {
  // Zmodem receiver: 17..35 and the internal 36 (ZCRC of a local file) and 37 (quiet
  // after a cancel); 27 is the subpacket after a frame's end.
  std::set<int> zm_rx_active = Range(17, 31);
  zm_rx_active.insert(36);
  Check("Zmodem receiver", ZmodemReceiveMachine(),
        {17,
         37,
         {19, 25, 28, 36},
         {18, 19, 20, 22, 25, 26, 27, 28, 31, 33, 36, 37},
         {35},
         zm_rx_active,
         zm_rx_active});
  Check("Zmodem sender", ZmodemTransmitMachine(),
        {0, 16, {1, 4, 7, 8, 11, 13}, {1, 4, 7, 8, 10, 11, 13}, {16}, Range(0, 13), Range(0, 13)});
  Check("Xmodem sender", XmodemTransmitMachine(),
        {0, 12, {}, {1, 3, 5, 6, 7, 10}, {12}, Range(0, 10), Range(0, 10)});
  Check("Xmodem receiver", XmodemReceiveMachine(),
        {13, 20, {}, {14, 15, 16}, {20}, Range(14, 17), Range(14, 17)});
  Check("Ymodem sender", YmodemTransmitMachine(),
        {0, 11, {}, {1, 4, 5, 9, 10}, {11}, Range(0, 6), [] {
           std::set<int> s = Range(0, 6);
           s.insert(8);
           return s;
         }()});
  const std::set<int> ym_rx_active = {12, 13, 14, 15, 16, 17, 19};
  Check("Ymodem receiver", YmodemReceiveMachine(),
        {12, 22, {}, {13, 14, 15, 16}, {22}, ym_rx_active, ym_rx_active});
  Check("ASCII sender", AsciiTransmitMachine(), {0, 6, {}, {2, 4}, {6}, Range(0, 4), Range(0, 4)});
  Check("ASCII receiver", AsciiReceiveMachine(), {7, 11, {}, {8}, {11}, Range(7, 9), Range(7, 9)});
}

}  // namespace
