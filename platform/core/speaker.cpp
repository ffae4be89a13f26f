/*
 * Holds the current tone and the bell's end time, and appends each change to a bounded event list,
 * all under one mutex. Playback polls CurrentHz, while Events hands out a copy of the list.
 */
#include "platform/core/speaker.h"

namespace pc {

Speaker::Speaker() : start_(std::chrono::steady_clock::now()) {}

double Speaker::NowMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
      .count();
}

// The caller holds the mutex. At 4096 entries the oldest 2048 are dropped, leaving 2049 after the
// append.
void Speaker::Record(const ToneEvent& event) {
  // The older half goes at once, so that a long run of tones costs no copy per tone.
  if (events_.size() >= kEventLimit) {
    events_.erase(events_.begin(), events_.begin() + kEventLimit / 2);
  }
  events_.push_back(event);
}

void Speaker::Sound(uint16_t hz) {
  std::lock_guard lock(mutex_);
  hz_ = hz;
  Record({NowMs(), hz, false});
}

void Speaker::NoSound() {
  std::lock_guard lock(mutex_);
  hz_ = 0;
  Record({NowMs(), 0, false});
}

void Speaker::Bell() {
  std::lock_guard lock(mutex_);
  double now = NowMs();
  bell_until_ms_ = now + kBellMs;
  Record({now, kBellHz, true});
}

uint16_t Speaker::CurrentHz() const {
  std::lock_guard lock(mutex_);
  // A programmed tone hides the bell; once it stops, the bell is heard for whatever is left of its
  // 120 ms.
  if (hz_ != 0) return hz_;
  return NowMs() < bell_until_ms_ ? kBellHz : 0;
}

std::vector<ToneEvent> Speaker::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void Speaker::ClearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace pc
