/*
 * Keeps one deadline, written by the requests and polled by CheckTerminate, so Halt runs on the
 * polling thread and not on the requester's.
 */
#include "platform/core/machine_control.h"

#include "platform/pc/rtl.h"

namespace pc {

namespace {
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void MachineControl::RequestClose() {
  int64_t expected = 0;
  // The exchange succeeds only from 0, so repeated close requests cannot extend the grace. The
  // deadline goes in before the flag, so whoever sees the flag also sees it.
  deadline_ns_.compare_exchange_strong(
      expected, NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kGrace).count());
  close_requested_.store(true, std::memory_order_release);
}

void MachineControl::RequestTerminate() {
  deadline_ns_.store(1);
  close_requested_.store(true, std::memory_order_release);
}

void MachineControl::CheckTerminate() {
  if (!close_requested_.load(std::memory_order_acquire)) return;
  int64_t deadline = deadline_ns_.load();
  if (deadline != 0 && NowNs() >= deadline) {
    deadline_ns_.store(0);  // once: the exit chain itself may call back into the machine
    Halt(0);
  }
}

}  // namespace pc
