#pragma once
// The CPU's interrupt side: the interrupt flag, the 256-entry vector table and the
// delivery of hardware interrupts.
//
// Model: one CPU lock. A thread whose interrupt flag is clear holds it, so a handler
// (which needs the lock) cannot run while the program has interrupts disabled. The
// interrupt thread waits for the master controller's INTR, takes the lock, runs the
// INTA cycle (cascading to the slave for the cascade input) and calls the handler with
// its own flag clear; inside a handler disable/enable/save/restore leave interrupts
// off until the handler returns, as IRET restores the flag. Lock order: CPU lock ->
// UART -> interrupt controllers -> CPU wake -> Idle (told when the request rises and
// falls, so the program does not start a wait between a request and its delivery).
//
// A real processor goes on the moment a handler returns. Here the thread that waits for
// the other (the program for a handler to end, the interrupt thread for the next request
// right after a delivery) first spins for up to kSpinBeforeSleep before it sleeps, so that
// a handler and the program taking turns (a transmit ring refilled as the handler empties
// it) do not pay a thread wake-up each turn. Nothing spins while nothing happens, and
// nothing spins where the process has fewer than kSpinCpus processors: there the
// spinning thread would take the processor from the line's thread or the far end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/pc/io.h"

namespace pc {

struct Board;
class Idle;
class Pic8259;

class Cpu;

// A device that a running interrupt handler keeps to itself from its first access until
// the handler returns, so that the handler's register accesses of one run take the
// device's lock once. The Cpu ends the hold when the handler returns, still with the
// CPU lock held (lock order: CPU lock -> the device -> what the device reports to).
class HandlerHold {
 public:
  virtual void EndHandlerHold() = 0;

 protected:
  ~HandlerHold() = default;
};

namespace cpu_detail {
// The Cpu whose handler the calling thread runs now (the interrupt thread inside a
// handler), else nullptr. Asked on every port access, so it is inline.
inline constinit thread_local const Cpu* handler_cpu = nullptr;
// The devices the running handler holds, in the order it first reached them.
constexpr int kMaxHolds = 8;
inline constinit thread_local HandlerHold* holds[kMaxHolds] = {};
inline constinit thread_local int hold_count = 0;
}  // namespace cpu_detail

class Cpu {
 public:
  static constexpr int kVectorCount = 256;
  static constexpr std::chrono::microseconds kSpinBeforeSleep{50};
  static constexpr int kSpinCpus = 3;

  // Starts the interrupt thread, bound to board. The controllers must outlive the Cpu.
  Cpu(Board& board, Pic8259& master, Pic8259& slave);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Stops the interrupt thread (idempotent). No handler runs after it returns.
  void Stop();

  // The calling thread's interrupt flag.
  void Disable();
  void Enable();
  bool InterruptsEnabled() const;
  // True on an interrupt thread while it runs a handler.
  static bool InHandler() { return cpu_detail::handler_cpu != nullptr; }
  // Inside a handler: whether the handler holds device, and registering a hold it has just
  // begun (the device's lock taken). EndHandlerHold is called when the handler returns.
  static bool HandlerHolds(const HandlerHold* device) {
    for (int i = 0; i < cpu_detail::hold_count; ++i) {
      if (cpu_detail::holds[i] == device) return true;
    }
    return false;
  }
  static void KeepForHandler(HandlerHold* device);
  bool SaveFlagsAndDisable();
  void RestoreFlags(bool was_enabled);

  InterruptVector GetVector(uint8_t vector) const;
  void SetVector(uint8_t vector, InterruptVector value);
  // What the BIOS installed at vector (its IRQ handlers, or nothing).
  InterruptVector BiosVector(uint8_t vector) const;

  // The master controller's INTR output.
  void SetIntr(bool level);

  // Interrupts delivered so far (for tests and benchmarks).
  uint64_t Deliveries() const { return deliveries_.load(std::memory_order_relaxed); }

 private:
  void InterruptThread();
  void DeliverOne();  // with the CPU lock held
  static void BiosMasterIrq(void* context);
  static void BiosSlaveIrq(void* context);

  Board& board_;
  Pic8259& master_;
  Pic8259& slave_;

  std::mutex cpu_lock_;

  mutable std::mutex vectors_mutex_;  // leaf lock
  InterruptVector vectors_[kVectorCount];

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool intr_ = false;  // guarded by wake_mutex_
  std::atomic<bool> intr_seen_{false};  // intr_ for the interrupt thread's spin (a hint only)
  bool stop_ = false;  // guarded by wake_mutex_
  Idle* requested_idle_ = nullptr;  // guarded by wake_mutex_: told of the request in intr_

  std::chrono::microseconds spin_{0};  // kSpinBeforeSleep, or 0 on too few processors
  std::atomic<uint64_t> deliveries_{0};
  std::thread thread_;
};

}  // namespace pc
