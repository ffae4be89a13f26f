#include "platform/serial/cpu.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include "platform/core/board.h"
#include "platform/core/idle.h"
#include "platform/serial/pic8259.h"

namespace pc {

namespace {

// The interrupt flag of the calling thread, per Cpu: a Cpu listed here is one whose
// lock this thread holds (flag clear). A thread starts with every flag set.
constexpr int kMaxHeld = 4;
struct ThreadFlags {
  const Cpu* held[kMaxHeld] = {};
  int count = 0;
};
thread_local ThreadFlags thread_flags;

bool IsHeld(const Cpu* cpu) {
  for (int i = 0; i < thread_flags.count; ++i) {
    if (thread_flags.held[i] == cpu) return true;
  }
  return false;
}

void MarkHeld(const Cpu* cpu) {
  if (thread_flags.count == kMaxHeld) {
    std::fprintf(stderr, "vamrix: interrupts disabled on too many machines at once\n");
    std::abort();
  }
  thread_flags.held[thread_flags.count++] = cpu;
}

void MarkReleased(const Cpu* cpu) {
  for (int i = 0; i < thread_flags.count; ++i) {
    if (thread_flags.held[i] == cpu) {
      thread_flags.held[i] = thread_flags.held[--thread_flags.count];
      return;
    }
  }
}

// The processor's pause in a spin loop.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until done() or the time has passed (the clock read every 64 turns).
template <typename Done>
bool SpinFor(std::chrono::microseconds time, Done done) {
  if (time.count() == 0) return done();
  const auto until = std::chrono::steady_clock::now() + time;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return false;
    SpinPause();
  }
}

constexpr uint8_t kMasterIrqVectors = pic::kMasterVectorBase;
constexpr uint8_t kSlaveIrqVectors = pic::kSlaveVectorBase;

}  // namespace

// Processors the process may run on.
static int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

Cpu::Cpu(Board& board, Pic8259& master, Pic8259& slave)
    : board_(board),
      master_(master),
      slave_(slave),
      spin_(UsableCpus() >= kSpinCpus ? kSpinBeforeSleep : std::chrono::microseconds{0}) {
  for (int v = 0; v < kVectorCount; ++v) vectors_[v] = BiosVector(static_cast<uint8_t>(v));
  thread_ = std::thread([this] { InterruptThread(); });
}

Cpu::~Cpu() {
  // A thread that still has interrupts disabled here gives the flag back, or the
  // interrupt thread could never be stopped.
  if (IsHeld(this) && cpu_detail::handler_cpu != this) {
    MarkReleased(this);
    cpu_lock_.unlock();
  }
  Stop();
}

void Cpu::Stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stop_ = true;
    // A request no delivery will take any more no longer keeps the program awake.
    if (requested_idle_ != nullptr) requested_idle_->RequestWithdrawn();
    requested_idle_ = nullptr;
    intr_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Cpu::Disable() {
  if (IsHeld(this)) return;
  // Held by a handler that is about to return, as a rule: spin a little before sleeping.
  if (!cpu_lock_.try_lock() && !SpinFor(spin_, [this] { return cpu_lock_.try_lock(); })) cpu_lock_.lock();
  MarkHeld(this);
}

void Cpu::Enable() {
  // Inside a handler the flag comes back only with IRET.
  if (!IsHeld(this) || cpu_detail::handler_cpu == this) return;
  MarkReleased(this);
  cpu_lock_.unlock();
}

bool Cpu::InterruptsEnabled() const { return !IsHeld(this); }

bool Cpu::SaveFlagsAndDisable() {
  const bool was_enabled = InterruptsEnabled();
  Disable();
  return was_enabled;
}

void Cpu::RestoreFlags(bool was_enabled) {
  if (was_enabled) {
    Enable();
  } else {
    Disable();
  }
}

InterruptVector Cpu::GetVector(uint8_t vector) const {
  std::lock_guard lock(vectors_mutex_);
  return vectors_[vector];
}

void Cpu::SetVector(uint8_t vector, InterruptVector value) {
  std::lock_guard lock(vectors_mutex_);
  vectors_[vector] = value;
}

InterruptVector Cpu::BiosVector(uint8_t vector) const {
  auto* self = const_cast<Cpu*>(this);
  if (vector >= kMasterIrqVectors && vector < kMasterIrqVectors + 8) return {&BiosMasterIrq, self};
  if (vector >= kSlaveIrqVectors && vector < kSlaveIrqVectors + 8) return {&BiosSlaveIrq, self};
  return {};
}

// The BIOS's hardware-interrupt handlers for devices it does not drive: acknowledge
// the controller(s) and return.
void Cpu::BiosMasterIrq(void* context) {
  auto* cpu = static_cast<Cpu*>(context);
  cpu->master_.PortWrite(cpu->master_.base(), pic::kNonSpecificEoi);
}

void Cpu::BiosSlaveIrq(void* context) {
  auto* cpu = static_cast<Cpu*>(context);
  cpu->slave_.PortWrite(cpu->slave_.base(), pic::kNonSpecificEoi);
  cpu->master_.PortWrite(cpu->master_.base(), pic::kNonSpecificEoi);
}

void Cpu::SetIntr(bool level) {
  bool changed;
  {
    std::lock_guard lock(wake_mutex_);
    if (stop_) return;  // no delivery any more
    changed = intr_ != level;
    intr_ = level;
    intr_seen_.store(level, std::memory_order_relaxed);
    // Told under the lock, so Stop sees the request it has to take back; the fall goes
    // to the Idle that was told of the rise.
    if (changed && level) {
      requested_idle_ = board_.idle;
      if (requested_idle_ != nullptr) requested_idle_->InterruptRequested();
    } else if (changed && requested_idle_ != nullptr) {
      requested_idle_->RequestWithdrawn();
      requested_idle_ = nullptr;
    }
  }
  if (level) wake_.notify_one();
}

void Cpu::KeepForHandler(HandlerHold* device) {
  if (cpu_detail::hold_count == cpu_detail::kMaxHolds) {
    std::fprintf(stderr, "vamrix: an interrupt handler reached too many devices\n");
    std::abort();
  }
  cpu_detail::holds[cpu_detail::hold_count++] = device;
}

void Cpu::DeliverOne() {
  const std::optional<Pic8259::Acknowledge> ack = master_.Ack();
  if (!ack) return;  // the request went away before INTA
  uint8_t vector = ack->vector;
  if (ack->cascade) {
    // The second INTA pulse goes to the slave; a request that vanished meanwhile
    // makes it answer its IR7 vector without setting an in-service bit.
    const std::optional<Pic8259::Acknowledge> slave_ack = slave_.Ack();
    vector = slave_ack ? slave_ack->vector : slave_.SpuriousVector();
  }
  const InterruptVector entry = GetVector(vector);
  deliveries_.fetch_add(1, std::memory_order_relaxed);
  if (entry.handler == nullptr) return;
  cpu_detail::handler_cpu = this;
  entry.handler(entry.context);
  // As the handler returns, the devices it held are let go, last reached first.
  while (cpu_detail::hold_count > 0) cpu_detail::holds[--cpu_detail::hold_count]->EndHandlerHold();
  cpu_detail::handler_cpu = nullptr;
}

void Cpu::InterruptThread() {
  BoardBinding binding(board_);
  std::unique_lock wake(wake_mutex_);
  for (;;) {
    wake_.wait(wake, [&] { return stop_ || intr_; });
    if (stop_) return;
    wake.unlock();
    cpu_lock_.lock();
    MarkHeld(this);
    bool stopping;
    {
      std::lock_guard lock(wake_mutex_);
      stopping = stop_;
    }
    Idle* idle = board_.idle;
    if (idle != nullptr) idle->HandlerStarts();
    if (!stopping) DeliverOne();
    MarkReleased(this);
    cpu_lock_.unlock();
    if (idle != nullptr) idle->HandlerEnds();
    // Right after a delivery the next request often follows at once (a handler that
    // left a condition pending, a program that refills a ring): it is looked for a little.
    SpinFor(spin_, [this] { return intr_seen_.load(std::memory_order_relaxed); });
    wake.lock();
  }
}

}  // namespace pc
