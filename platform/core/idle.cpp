#include "platform/core/idle.h"

namespace pc {

void Idle::Poll(bool something_new, bool tick_only) {
  if (busy_.load(std::memory_order_relaxed) && busy_.exchange(false, std::memory_order_relaxed)) {
    something_new = true;
    tick_only = false;
  }
  if (something_new) {
    empty_polls_ = 0;
    if (!tick_only) waits_in_a_row_ = 0;
    return;
  }
  if (++empty_polls_ < kIdlePolls || !enabled_.load(std::memory_order_relaxed)) return;
  empty_polls_ = 0;
  std::unique_lock lock(mutex_);
  if (events_ == seen_events_) {
    waits_.fetch_add(1, std::memory_order_relaxed);
    auto wait = ++waits_in_a_row_ > kWaitsBeforeLong ? kLongWait : kMaxWait;
    wake_.wait_for(lock, wait, [&] { return events_ != seen_events_; });
  } else {
    waits_in_a_row_ = 0;
  }
  seen_events_ = events_;
}

void Idle::Notify() {
  notifications_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    ++events_;
  }
  wake_.notify_one();
}

}  // namespace pc
