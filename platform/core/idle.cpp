#include "platform/core/idle.h"

#include <thread>

namespace pc {

void Idle::Poll(bool something_new, bool tick_only) {
  if (busy_.load(std::memory_order_relaxed)) {
    busy_.store(false, std::memory_order_relaxed);  // set and cleared on this thread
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
  if (events_.load(std::memory_order_relaxed) != seen_events_ ||
      handlers_running_.load(std::memory_order_relaxed) > 0) {
    // Something happened since the last look (an interrupt, a key), or a handler is
    // running: no wait. A running handler gets the processor first, should the two
    // threads share one.
    if (handlers_running_.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
    waits_in_a_row_ = 0;
    seen_events_ = events_.load(std::memory_order_relaxed);
    return;
  }
  std::unique_lock lock(mutex_);
  sleeping_.store(true);
  auto news = [&] { return events_.load() != seen_events_ || handlers_running_.load() > 0; };
  if (!news()) {
    waits_.fetch_add(1, std::memory_order_relaxed);
    auto wait = ++waits_in_a_row_ > kWaitsBeforeLong ? kLongWait : kMaxWait;
    wake_.wait_for(lock, wait, news);
  } else {
    waits_in_a_row_ = 0;
  }
  sleeping_.store(false, std::memory_order_relaxed);
  seen_events_ = events_.load();
}

void Idle::Notify() {
  events_.fetch_add(1);
  if (sleeping_.load()) {
    // Taking the mutex orders this after the program's check of the count: it is
    // either about to see the new count or already waiting and woken here.
    { std::lock_guard lock(mutex_); }
    wake_.notify_one();
  }
}

}  // namespace pc
