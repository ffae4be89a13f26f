// One case of a transfer machine's table and the way every table test runs it: a fresh
// record in the case's state (its wait started as entering the state starts it), what
// the far end sent put on the line, the state's wait run out or the user's stop asked
// when the case says so, one step, and then the state reached, what was sent (in the
// protocol's words), the step's answer, the status and the bytes written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "comm/comm_status.h"
#include "protocols/machine.h"
#include "step_line.h"

namespace machine_table {

enum class Event {
  kNone,     // only what is on the line
  kLate,     // the state's wait runs out
  kStopped,  // the user stops the transfer
};

template <typename Record>
struct Case {
  const char* name;
  uint8_t from;
  void (*setup)(Record* r);  // the record as the state finds it (nullptr: as prepared)
  std::string line;          // what waits on the line
  Event event;
  uint8_t to;
  std::string sent;  // what went out, in the protocol's words
  uint8_t answer;
  int status = -1;           // CommStatus after the step, where it matters
  std::string written = "-";  // the bytes the file procedures were given ("-": not looked at)
};

// How a table test makes, prepares, steps and ends a record of its machine.
template <typename Record>
struct Driver {
  const StateMachine<Record>& machine;
  void (*make)(Record*& r, PortRecord* port);
  void (*prepare)(Record* r);  // the machine's prepare, and what the test's cases all share
  uint8_t (*step)(TransferRecord* p);
  void (*done)(Record*& r);
  std::string (*describe)(const Record* r, const std::string& sent);
};

// What the machines hand to their file procedures instead of the disk.
inline std::string written;
inline bool RecordWrite(TransferRecord*, const uint8_t* source, uint16_t count) {
  written.append(reinterpret_cast<const char*>(source), count);
  return false;
}

template <typename Record>
void Run(step_line::StepLine& line, const Driver<Record>& d, const Case<Record>& c) {
  SCOPED_TRACE(c.name);
  const std::set<std::string> files = line.Files();
  line.Reset();
  written.clear();
  Record* r = nullptr;
  d.make(r, line.port());
  ASSERT_NE(r, nullptr);
  d.prepare(r);
  ProtocolRecord& common = *r->Common;
  common.FileProcs.WriteBlock = RecordWrite;
  r->*d.machine.State = c.from;
  // A state without a wait of its own goes on with the one that was running.
  const int32_t own = TimeoutOf(d.machine, r, c.from);
  const int32_t wait = own != 0 ? own : step_line::kRunningWait;
  TimerStart(r->*d.machine.Timer, wait);
  if (c.setup != nullptr) c.setup(r);
  line.TakeSent();
  line.Arrive(c.line);
  if (c.event == Event::kLate) line.Advance(wait + 1);
  if (c.event == Event::kStopped) line.AskStop(true);
  const uint8_t answer = d.step(r);
  EXPECT_EQ(r->*d.machine.State, c.to);
  EXPECT_EQ(d.describe(r, line.TakeSent()), c.sent);
  EXPECT_EQ(answer, c.answer);
  if (c.status >= 0) {
    EXPECT_EQ(CommStatus, c.status);
  }
  if (c.written != "-") {
    EXPECT_EQ(written, c.written);
  }
  // What a case left open is closed (the file procedures had none of its data).
  if (common.FileOpen) common.FileProcs.FinishRead(r);
  d.done(r);
  line.RemoveFilesBut(files);
}

}  // namespace machine_table
