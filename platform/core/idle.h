#pragma once
// The system's screens are polling loops. Idle notices a program that polls keyboard,
// mouse or clock and finds nothing new, and then lets it wait up to about a millisecond
// for the next event (input, interrupt, tick), so an idle program costs almost no
// processor time while keys and received bytes are still handled at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pc {

class alignas(64) Idle {
 public:
  // Polls in a row that found nothing before the program is taken to be idle.
  static constexpr int kIdlePolls = 32;
  static constexpr std::chrono::microseconds kMaxWait{1000};
  // After this many waits in a row with nothing at all happening the waits grow to
  // kLongWait: a program left alone costs less, and any event still wakes it at once.
  static constexpr int kWaitsBeforeLong = 20;
  static constexpr std::chrono::microseconds kLongWait{5000};

  // Called by a polling service: something_new is true when the poll had a result
  // (a key, a press, a changed tick). After kIdlePolls empty polls the caller waits
  // until Notify or kMaxWait.
  // A clock tick is news to a program waiting on a timer but does not end a streak of
  // idleness: clock polls pass tick_only.
  void Poll(bool something_new, bool tick_only = false);
  // Called by devices on any event the program may be waiting for. Any thread.
  void Notify();
  // Called by the interrupt thread around a delivery. A handler at work (storing received
  // bytes) is news the program cannot see yet: it is not let to wait meanwhile, and one
  // already waiting is woken when the delivery starts and again when it ends.
  void HandlerStarts() {
    handlers_running_.fetch_add(1);
    Notify();
  }
  void HandlerEnds() {
    handlers_running_.fetch_sub(1);
    Notify();
  }
  // Called by the CPU when the interrupt controller's request rises and falls (it falls
  // when the interrupt is acknowledged, just after HandlerStarts). A requested interrupt
  // is a handler about to run: no wait starts between the request and the delivery, so a
  // program that released its receive flow is not put to sleep while the interrupt
  // thread is still on its way to the handler that stores the next bytes.
  void InterruptRequested() {
    handlers_running_.fetch_add(1);
    Notify();
  }
  void RequestWithdrawn() { handlers_running_.fetch_sub(1); }
  // Called by the program's other work (drawing, file and port I/O, bytes taken from its
  // receive ring): a program that draws or reads what it received is busy, not idle,
  // even when its keyboard polls are empty. Program thread only (the interrupt handler's
  // work shows through HandlerStarts/Ends); it runs on every drawing and port access,
  // so it only writes the flag when it is not set yet.
  void Activity() {
    if (!busy_.load(std::memory_order_relaxed)) busy_.store(true, std::memory_order_relaxed);
  }
  // How often the program has waited (for benchmarks and tests).
  uint64_t Waits() const { return waits_.load(std::memory_order_relaxed); }
  uint64_t Notifications() const { return events_.load(std::memory_order_relaxed); }
  // Disables waiting (benchmarks that measure raw speed).
  void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }

 private:
  // The program thread writes these on every poll and every drawing or port call; the
  // interrupt thread reads the board beside an Idle on every port access. Each group
  // has cache lines of its own so that neither slows the other.
  static constexpr size_t kLine = 64;
  alignas(kLine) std::atomic<bool> busy_{false};  // work seen since the last poll
  int empty_polls_ = 0;  // program thread only
  int waits_in_a_row_ = 0;  // program thread only
  uint64_t seen_events_ = 0;  // program thread only
  std::atomic<bool> enabled_{true};
  std::atomic<uint64_t> waits_{0};
  // Notify runs twice per delivered interrupt, so it takes the mutex only while the
  // program waits: it counts the event, then looks at sleeping_; the program sets
  // sleeping_, then looks at the count (both sequentially consistent, so at least one
  // of them sees the other's write and no event is missed).
  alignas(kLine) std::atomic<uint64_t> events_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<int> handlers_running_{0};  // handlers running and interrupts requested
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace pc
