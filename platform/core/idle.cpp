#include "platform/core/idle.h"

namespace pc {

void Idle::Poll(bool something_new) {
  uint64_t activity = activity_.load(std::memory_order_relaxed);
  if (activity != seen_activity_) {
    seen_activity_ = activity;
    something_new = true;
  }
  if (something_new) {
    empty_polls_ = 0;
    return;
  }
  if (++empty_polls_ < kIdlePolls || !enabled_.load(std::memory_order_relaxed)) return;
  empty_polls_ = 0;
  std::unique_lock lock(mutex_);
  if (events_ == seen_events_) {
    waits_.fetch_add(1, std::memory_order_relaxed);
    wake_.wait_for(lock, kMaxWait, [&] { return events_ != seen_events_; });
  }
  seen_events_ = events_;
}

void Idle::Notify() {
  {
    std::lock_guard lock(mutex_);
    ++events_;
  }
  wake_.notify_one();
}

}  // namespace pc
