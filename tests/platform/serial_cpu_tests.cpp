// Interrupt delivery of the whole serial side: the interrupt flag, the vector table, the
// cascade, and a driver-style handler moving bursts between a UART and rings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/core/board.h"
#include "platform/core/idle.h"
#include "platform/pc/io.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/serial_hardware.h"

namespace pc {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kCom1Irq = 4;
constexpr uint8_t kCom1Vector = 0x0C;

// Waits for a condition another thread brings about (not a timing check: the limit only
// keeps a broken build from hanging).
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

class CpuTest : public ::testing::Test {
 protected:
  // The idle notifier is on the board before the interrupt thread starts.
  CpuTest() : hw_((board_.idle = &idle_, board_)), binding_(board_) {}

  LoopbackLine* AttachCom1(UartVariant variant = UartVariant::k16550A) {
    auto line = std::make_unique<LoopbackLine>();
    LoopbackLine* raw = line.get();
    hw_.AttachUart(kCom1, kCom1Irq, std::move(line), variant);
    return raw;
  }

  Idle idle_;
  Board board_;
  SerialHardware hw_;
  BoardBinding binding_;
};

TEST_F(CpuTest, FlagNestsThroughSaveAndRestore) {
  EXPECT_TRUE(InterruptsEnabled());
  const bool outer = SaveFlagsAndDisable();
  EXPECT_TRUE(outer);
  EXPECT_FALSE(InterruptsEnabled());
  const bool inner = SaveFlagsAndDisable();
  EXPECT_FALSE(inner);
  RestoreFlags(inner);
  EXPECT_FALSE(InterruptsEnabled());  // restore puts back "disabled", it does not enable
  RestoreFlags(outer);
  EXPECT_TRUE(InterruptsEnabled());
  disable();
  disable();
  enable();
  EXPECT_TRUE(InterruptsEnabled());
  // Another thread has its own flag.
  disable();
  bool other_enabled = false;
  std::thread([&] {
    BoardBinding b(board_);
    other_enabled = InterruptsEnabled();
  }).join();
  enable();
  EXPECT_TRUE(other_enabled);
}

TEST_F(CpuTest, VectorTableStartsWithBiosHandlers) {
  for (int v = 0; v < Cpu::kVectorCount; ++v) {
    const bool irq = (v >= 0x08 && v <= 0x0F) || (v >= 0x70 && v <= 0x77);
    EXPECT_EQ(GetIntVec(static_cast<uint8_t>(v)).handler != nullptr, irq) << v;
  }
  const InterruptVector saved = GetIntVec(kCom1Vector);
  int dummy = 0;
  const InterruptVector mine{[](void*) {}, &dummy};
  SetIntVec(kCom1Vector, mine);
  EXPECT_EQ(GetIntVec(kCom1Vector), mine);
  EXPECT_FALSE(GetIntVec(kCom1Vector) == saved);
  SetIntVec(kCom1Vector, saved);
  EXPECT_EQ(GetIntVec(kCom1Vector), hw_.cpu().BiosVector(kCom1Vector));
}

TEST_F(CpuTest, UnclaimedPortsFloatHigh) {
  EXPECT_EQ(inp(0x3F8), 0xFF);
  outp(0x3F8, 0x12);
  EXPECT_EQ(inp(0x3FF), 0xFF);
  AttachCom1();
  outp(0x3FF, 0x12);
  EXPECT_EQ(inp(0x3FF), 0x12);
  EXPECT_EQ(hw_.UartAt(kCom1)->base(), kCom1);
  EXPECT_EQ(hw_.UartAt(0x2F8), nullptr);
}

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<bool> flag_seen_enabled{false};
};

void CountingCom1Handler(void* context) {
  auto* counter = static_cast<Counter*>(context);
  // Inside a handler the flag stays clear whatever the handler does, until IRET.
  enable();
  const bool saved = SaveFlagsAndDisable();
  RestoreFlags(true);
  if (InterruptsEnabled() || saved) counter->flag_seen_enabled.store(true);
  inp(kCom1 + uart_reg::kIir);  // clears the THRE condition
  outp(pic::kMasterBase, pic::kNonSpecificEoi);
  counter->calls.fetch_add(1);
}

// COM1's interrupt to the counting handler, with OUT2 up and IRQ 4 unmasked.
void HookCom1(Counter& counter) {
  SetIntVec(kCom1Vector, {&CountingCom1Handler, &counter});
  outp(kCom1 + uart_reg::kMcr, Mcr::kOut2);
  outp(0x21, inp(0x21) & ~(1 << kCom1Irq));
}

TEST_F(CpuTest, HandlerIsHeldOffWhileDisabledAndRunsAfterEnable) {
  AttachCom1();
  Counter counter;
  HookCom1(counter);

  disable();
  outp(kCom1 + uart_reg::kIer, Ier::kThrEmpty);  // THRE at once
  EXPECT_TRUE(hw_.master().Intr());
  std::this_thread::sleep_for(20ms);  // room for a wrong delivery to happen
  EXPECT_EQ(counter.calls.load(), 0);
  enable();
  ASSERT_TRUE(WaitFor([&] { return counter.calls.load() == 1; }));
  EXPECT_FALSE(counter.flag_seen_enabled.load());
  EXPECT_TRUE(WaitFor([&] { return hw_.master().Isr() == 0; }));
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_GE(hw_.cpu().Deliveries(), 1u);
}

// Between the request and its delivery (here held off by the program's own flag, as while
// a driver raises RTS again with interrupts off) the handler that will store the next bytes
// is on its way: the program's empty polls do not wait. Once it ran they wait again.
TEST_F(CpuTest, ARequestedInterruptKeepsThePollsAwakeUntilItIsDelivered) {
  AttachCom1();
  Counter counter;
  HookCom1(counter);

  disable();
  outp(kCom1 + uart_reg::kIer, Ier::kThrEmpty);  // requested at once, delivered after enable
  ASSERT_TRUE(hw_.master().Intr());
  const uint64_t waits = idle_.Waits();
  for (int i = 0; i < Idle::kIdlePolls * 4; ++i) idle_.Poll(false);
  EXPECT_EQ(idle_.Waits(), waits);
  enable();
  ASSERT_TRUE(WaitFor([&] { return counter.calls.load() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !hw_.master().Intr() && hw_.master().Isr() == 0; }));
  // The delivery's end is news once; the polls after it wait (about a millisecond each).
  std::this_thread::sleep_for(5ms);
  for (int i = 0; i < Idle::kIdlePolls * 4; ++i) idle_.Poll(false);
  EXPECT_GE(idle_.Waits(), waits + 2);
}

TEST_F(CpuTest, BiosHandlersAcknowledgeUnhookedIrqs) {
  // IRQ 4 with the BIOS vector, and an IRQ 11 UART through the cascade.
  AttachCom1();
  hw_.AttachUart(0x2E8, 11, std::make_unique<LoopbackLine>());
  outp(0x21, 0x00);
  outp(0xA1, 0x00);
  outp(kCom1 + uart_reg::kMcr, Mcr::kOut2);
  outp(kCom1 + uart_reg::kIer, Ier::kThrEmpty);
  outp(0x2E8 + uart_reg::kMcr, Mcr::kOut2);
  outp(0x2E8 + uart_reg::kIer, Ier::kThrEmpty);
  ASSERT_TRUE(WaitFor([&] { return hw_.cpu().Deliveries() >= 2; }));
  EXPECT_TRUE(WaitFor([&] { return hw_.master().Isr() == 0 && hw_.slave().Isr() == 0; }));
  // The UARTs still request (nobody read their IIR), but without a new edge the
  // controllers stay quiet.
  EXPECT_TRUE(hw_.UartAt(kCom1)->InterruptOutput());
  EXPECT_FALSE(hw_.master().Intr());
}

struct SlaveHit {
  std::atomic<int> calls{0};
};

void SlaveUartHandler(void* context) {
  inp(0x2E8 + uart_reg::kIir);
  outp(pic::kSlaveBase, pic::kNonSpecificEoi);
  outp(pic::kMasterBase, pic::kNonSpecificEoi);
  static_cast<SlaveHit*>(context)->calls.fetch_add(1);
}

TEST_F(CpuTest, SlaveIrqIsDeliveredAtItsVectorThroughTheCascade) {
  hw_.AttachUart(0x2E8, 10, std::make_unique<LoopbackLine>());
  SlaveHit hit;
  SetIntVec(0x72, {&SlaveUartHandler, &hit});
  outp(0x21, inp(0x21) & ~0x04);
  outp(0xA1, inp(0xA1) & ~0x04);
  outp(0x2E8 + uart_reg::kMcr, Mcr::kOut2);
  outp(0x2E8 + uart_reg::kIer, Ier::kThrEmpty);
  ASSERT_TRUE(WaitFor([&] { return hit.calls.load() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return hw_.master().Isr() == 0 && hw_.slave().Isr() == 0; }));
  EXPECT_EQ(hit.calls.load(), 1);
}

// A driver in the manner of the program's: rings shared with the handler under the
// io.h memory rules, RTS receive flow control, THRE-driven transmit.
struct DriverPort {
  static constexpr uint32_t kRingSize = 4096;
  static constexpr uint32_t kStopLevel = 3000;
  static constexpr uint32_t kStartLevel = 500;

  uint16_t base = kCom1;
  uint8_t in_ring[kRingSize] = {};
  uint32_t in_head = 0;  // handler only
  uint32_t in_tail = 0;  // program only
  std::atomic<uint32_t> in_used{0};
  uint8_t out_ring[kRingSize] = {};
  uint32_t out_head = 0;  // interrupts disabled
  uint32_t out_tail = 0;  // handler or interrupts disabled
  std::atomic<uint32_t> out_used{0};
  // Touched only with interrupts disabled or in the handler.
  uint8_t mcr = Mcr::kDtr | Mcr::kRts | Mcr::kOut2;
  bool rts_stopped = false;
  bool tx_idle = true;
  std::atomic<uint32_t> overflow{0};
  std::atomic<uint32_t> interrupts{0};

  // The handler reaches this record: it must be off the vector before the record goes.
  // Taking the interrupt flag also orders the handler's last writes before what follows.
  ~DriverPort() {
    disable();
    outp(base + uart_reg::kIer, 0);
    outp(0x21, inp(0x21) | (1 << kCom1Irq));
    SetIntVec(kCom1Vector, {});
    enable();
  }
};

void SendNext(DriverPort& p) {
  outp(p.base + uart_reg::kIer, Ier::kReceivedData | Ier::kThrEmpty | Ier::kLineStatus);
  p.tx_idle = false;
  outp(p.base + uart_reg::kThr, p.out_ring[p.out_tail]);
  p.out_tail = (p.out_tail + 1) % DriverPort::kRingSize;
  p.out_used.fetch_sub(1, std::memory_order_acq_rel);
}

void ReceiveOne(DriverPort& p) {
  const uint8_t byte = inp(p.base + uart_reg::kRbr);
  if (p.in_used.load(std::memory_order_acquire) >= DriverPort::kStopLevel && !p.rts_stopped) {
    p.mcr &= ~Mcr::kRts;
    outp(p.base + uart_reg::kMcr, p.mcr);
    p.rts_stopped = true;
  }
  if (p.in_used.load(std::memory_order_acquire) >= DriverPort::kRingSize) {
    p.overflow.fetch_add(1);
    return;
  }
  p.in_ring[p.in_head] = byte;
  p.in_head = (p.in_head + 1) % DriverPort::kRingSize;
  p.in_used.fetch_add(1, std::memory_order_release);
}

void DriverHandler(void* context) {
  DriverPort& p = *static_cast<DriverPort*>(context);
  p.interrupts.fetch_add(1, std::memory_order_relaxed);
  for (uint8_t iir = inp(p.base + uart_reg::kIir); !(iir & Iir::kNonePending);
       iir = inp(p.base + uart_reg::kIir)) {
    switch (iir & 0x06) {
      case Iir::kReceivedData:
        do {
          ReceiveOne(p);
        } while ((iir & Iir::kFifo16550A) == Iir::kFifo16550A &&
                 (inp(p.base + uart_reg::kLsr) & Lsr::kDataReady));
        break;
      case Iir::kThrEmpty:
        p.tx_idle = true;
        if (p.out_used.load(std::memory_order_acquire) > 0) {
          SendNext(p);
        } else {
          outp(p.base + uart_reg::kIer, Ier::kReceivedData | Ier::kLineStatus);
        }
        break;
      case Iir::kLineStatus:
        inp(p.base + uart_reg::kLsr);
        break;
      default:
        inp(p.base + uart_reg::kMsr);
        break;
    }
  }
  outp(pic::kMasterBase, pic::kNonSpecificEoi);
  const uint8_t ier = inp(p.base + uart_reg::kIer);
  outp(p.base + uart_reg::kIer, 0);
  outp(p.base + uart_reg::kIer, ier);
}

void OpenDriverPort(DriverPort& p, bool fifo) {
  disable();
  SetIntVec(kCom1Vector, {&DriverHandler, &p});
  if (fifo) outp(p.base + uart_reg::kFcr, 0xC1);
  outp(p.base + uart_reg::kLcr, Lcr::kDlab);
  outp(p.base + uart_reg::kDll, 1);
  outp(p.base + uart_reg::kDlm, 0);
  outp(p.base + uart_reg::kLcr, 0x03);
  outp(p.base + uart_reg::kMcr, p.mcr);
  outp(p.base + uart_reg::kIer, Ier::kReceivedData | Ier::kLineStatus);
  outp(0x21, inp(0x21) & ~(1 << kCom1Irq));
  enable();
}

bool GetChar(DriverPort& p, uint8_t& out) {
  if (p.in_used.load(std::memory_order_acquire) == 0) return false;
  out = p.in_ring[p.in_tail];
  p.in_tail = (p.in_tail + 1) % DriverPort::kRingSize;
  p.in_used.fetch_sub(1, std::memory_order_acq_rel);
  if (p.in_used.load(std::memory_order_acquire) < DriverPort::kStartLevel) {
    const bool was = SaveFlagsAndDisable();
    if (p.rts_stopped) {
      p.mcr |= Mcr::kRts;
      outp(p.base + uart_reg::kMcr, p.mcr);
      p.rts_stopped = false;
    }
    RestoreFlags(was);
  }
  return true;
}

bool PutChar(DriverPort& p, uint8_t byte) {
  if (p.out_used.load(std::memory_order_acquire) >= DriverPort::kRingSize) return false;
  const bool was = SaveFlagsAndDisable();
  p.out_ring[p.out_head] = byte;
  p.out_head = (p.out_head + 1) % DriverPort::kRingSize;
  p.out_used.fetch_add(1, std::memory_order_release);
  if (p.tx_idle) SendNext(p);
  RestoreFlags(was);
  return true;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class DriverTest : public CpuTest, public ::testing::WithParamInterface<UartVariant> {};

TEST_P(DriverTest, LargeReceiveArrivesByteForByteInBursts) {
  LoopbackLine* line = AttachCom1(GetParam());
  DriverPort port;
  OpenDriverPort(port, GetParam() != UartVariant::k8250B);
  const std::string data = RandomBytes(512 * 1024, 7);
  std::thread far_end([&] {
    for (size_t off = 0; off < data.size(); off += 65536) line->FarWrite(std::string_view(data).substr(off, 65536));
  });
  std::string got;
  got.reserve(data.size());
  while (got.size() < data.size()) {
    uint8_t c;
    if (GetChar(port, c)) {
      got.push_back(static_cast<char>(c));
    } else {
      std::this_thread::yield();
    }
  }
  far_end.join();
  EXPECT_EQ(port.overflow.load(), 0u);
  EXPECT_TRUE(got == data);
  EXPECT_EQ(line->Pending(), 0u);
  // Bursts: far fewer interrupts than bytes.
  EXPECT_LT(port.interrupts.load(), data.size() / 16);
  EXPECT_TRUE(line->Rts());
}

TEST_P(DriverTest, TransmitRingDrainsThroughThreInterrupts) {
  LoopbackLine* line = AttachCom1(GetParam());
  DriverPort port;
  OpenDriverPort(port, GetParam() != UartVariant::k8250B);
  const std::string data = RandomBytes(100000, 11);
  for (char c : data) {
    while (!PutChar(port, static_cast<uint8_t>(c))) std::this_thread::yield();
  }
  ASSERT_TRUE(line->WaitSent(data.size(), 10s));
  EXPECT_TRUE(line->FarRead() == data);
  EXPECT_TRUE(WaitFor([&] { return port.out_used.load() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Variants, DriverTest,
                         ::testing::Values(UartVariant::k8250B, UartVariant::k16450, UartVariant::k16550A));

// A handler that keeps the UART to itself while a test lets it go on: it reads the
// identification, takes the bytes it is allowed, and ends the interrupt.
struct HoldingHandler {
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false};
  std::atomic<int> returned{0};  // runs that reached their end
  std::atomic<bool> go_on{true};   // false: wait after the identification until true
  bool drain = true;               // take every byte (false: one byte a run)
  bool rearm = true;               // write IER 0 and back before returning
  std::string got;                 // the interrupt thread's
  std::mutex got_mutex;

  std::string Got() {
    std::lock_guard lock(got_mutex);
    return got;
  }
};

void HoldingCom1Handler(void* context) {
  auto* h = static_cast<HoldingHandler*>(context);
  h->calls.fetch_add(1);
  inp(kCom1 + uart_reg::kIir);
  h->entered.store(true);
  for (int i = 0; i < 10000 && !h->go_on.load(); ++i) std::this_thread::sleep_for(1ms);
  do {
    const char c = static_cast<char>(inp(kCom1 + uart_reg::kRbr));
    std::lock_guard lock(h->got_mutex);
    h->got += c;
  } while (h->drain && (inp(kCom1 + uart_reg::kLsr) & Lsr::kDataReady));
  outp(pic::kMasterBase, pic::kNonSpecificEoi);
  if (h->rearm) {
    const uint8_t ier = inp(kCom1 + uart_reg::kIer);
    outp(kCom1 + uart_reg::kIer, 0);
    outp(kCom1 + uart_reg::kIer, ier);
  }
  h->returned.fetch_add(1);
}

void HookCom1ReceivedData(HoldingHandler& h, bool fifo) {
  SetIntVec(kCom1Vector, {&HoldingCom1Handler, &h});
  if (fifo) outp(kCom1 + uart_reg::kFcr, Fcr::kEnable | Fcr::kTrigger1);
  outp(kCom1 + uart_reg::kMcr, Mcr::kDtr | Mcr::kRts | Mcr::kOut2);
  outp(kCom1 + uart_reg::kIer, Ier::kReceivedData);
  outp(0x21, inp(0x21) & ~(1 << kCom1Irq));
}

// A handler's run keeps the UART's lock from its first access to its return. A line that
// has bytes meanwhile does not wait for it (its notice is left for the handler), and the
// handler's own reads take those bytes in the same run.
TEST_F(CpuTest, AHandlerKeepsTheUartForItsRunAndALineDoesNotWaitForIt) {
  LoopbackLine* line = AttachCom1();
  HoldingHandler h;
  h.go_on = false;
  HookCom1ReceivedData(h, true);

  line->FarWrite("a");
  ASSERT_TRUE(WaitFor([&] { return h.entered.load(); }));
  std::atomic<bool> written{false};
  std::thread far([&] {
    line->FarWrite("bcd");
    written = true;
  });
  EXPECT_TRUE(WaitFor([&] { return written.load(); }));
  EXPECT_EQ(h.Got(), "");  // the handler still waits: the write did not wait for it
  h.go_on = true;
  far.join();
  ASSERT_TRUE(WaitFor([&] { return h.Got() == "abcd"; })) << h.Got();
  EXPECT_EQ(h.calls.load(), 1);
  // After the run the UART is free again: the program reaches it at once.
  EXPECT_EQ(inp(kCom1 + uart_reg::kLsr) & Lsr::kDataReady, 0);
  EXPECT_FALSE(hw_.UartAt(kCom1)->InterruptOutput());
}

// A drain of a full FIFO, with the reads of its line status and the re-arm, is one
// acquisition of the UART's lock: the one the handler's first access took.
TEST_F(CpuTest, ADrainOfAFifoBurstTakesTheUartsLockOnce) {
  LoopbackLine* line = AttachCom1();
  HoldingHandler h;
  h.go_on = false;
  HookCom1ReceivedData(h, true);
  outp(kCom1 + uart_reg::kFcr, Fcr::kEnable | Fcr::kTrigger14);
  const std::string burst = "0123456789abcdef";
  line->FarWrite(burst);
  ASSERT_TRUE(WaitFor([&] { return h.entered.load(); }));
  const uint64_t before = hw_.UartAt(kCom1)->Acquisitions();
  h.go_on = true;
  ASSERT_TRUE(WaitFor([&] { return h.returned.load() == 1; }));
  EXPECT_EQ(h.Got(), burst);
  EXPECT_EQ(hw_.UartAt(kCom1)->Acquisitions(), before);
}

// A loopback line that notes how the UART hands it what it sends.
class CountingLine : public LoopbackLine {
 public:
  void Transmit(uint8_t byte) override {
    singles.fetch_add(1);
    sent.fetch_add(1);
    LoopbackLine::Transmit(byte);
  }
  void TransmitSome(const uint8_t* bytes, size_t count) override {
    blocks.fetch_add(1);
    sent.fetch_add(count);
    for (size_t i = 0; i < count; ++i) LoopbackLine::Transmit(bytes[i]);
  }
  bool Receive(RxByte& out) override {
    sent_at_last_receive.store(sent.load());
    return LoopbackLine::Receive(out);
  }
  size_t ReceiveSome(RxByte* out, size_t max) override {
    sent_at_last_receive.store(sent.load());
    return LoopbackLine::ReceiveSome(out, max);
  }
  std::atomic<int> singles{0};
  std::atomic<int> blocks{0};
  std::atomic<size_t> sent{0};
  std::atomic<size_t> sent_at_last_receive{0};
};

struct BurstSender {
  std::string burst;
  bool reads_after = false;  // a receive-buffer read right after the first byte sent
  std::atomic<int> runs{0};
};

// Sends the burst the way a driver's transmit loop does (line status, then the holding
// register, byte by byte) and ends the interrupt.
void BurstCom1Handler(void* context) {
  auto* b = static_cast<BurstSender*>(context);
  inp(kCom1 + uart_reg::kIir);
  for (size_t i = 0; i < b->burst.size(); ++i) {
    while (!(inp(kCom1 + uart_reg::kLsr) & Lsr::kThrEmpty)) {
    }
    outp(kCom1 + uart_reg::kThr, static_cast<uint8_t>(b->burst[i]));
    if (i == 0 && b->reads_after) inp(kCom1 + uart_reg::kRbr);
  }
  outp(kCom1 + uart_reg::kIer, 0);
  outp(pic::kMasterBase, pic::kNonSpecificEoi);
  b->runs.fetch_add(1);
}

// What a handler sends reaches the line as one block when it returns; a byte sent just
// before a receive-buffer read (an XOFF ahead of the ring) is on the line before the
// read takes the next byte. The program's own sends go byte by byte, at once.
TEST_F(CpuTest, AHandlersBurstReachesTheLineAsOneBlockAndAByteBeforeAReadAtOnce) {
  for (const bool reads_after : {false, true}) {
    SCOPED_TRACE(reads_after ? "read after the first byte" : "a plain burst");
    Board board;
    Idle idle;
    board.idle = &idle;
    SerialHardware hw(board);
    BoardBinding binding(board);
    auto owned = std::make_unique<CountingLine>();
    CountingLine* line = owned.get();
    hw.AttachUart(kCom1, kCom1Irq, std::move(owned));
    BurstSender b;
    b.burst = std::string("\x13") + std::string(299, 'q');
    b.reads_after = reads_after;
    outp(kCom1 + uart_reg::kFcr, Fcr::kEnable | Fcr::kTrigger14);
    outp(kCom1 + uart_reg::kMcr, Mcr::kDtr | Mcr::kRts | Mcr::kOut2);
    if (reads_after) {
      line->FarWrite(std::string(20, 'r'));  // 16 in the FIFO, 4 still on the line
      ASSERT_TRUE(WaitFor([&] { return inp(kCom1 + uart_reg::kLsr) & Lsr::kDataReady; }));
    }
    SetIntVec(kCom1Vector, {&BurstCom1Handler, &b});
    outp(0x21, inp(0x21) & ~(1 << kCom1Irq));
    const size_t received_before = line->sent_at_last_receive.load();
    outp(kCom1 + uart_reg::kIer, Ier::kThrEmpty);
    ASSERT_TRUE(WaitFor([&] { return b.runs.load() == 1; }));
    ASSERT_TRUE(line->WaitSent(300, 5s));
    EXPECT_EQ(line->FarRead(), b.burst);
    EXPECT_EQ(line->singles.load(), 0);
    if (reads_after) {
      EXPECT_EQ(line->blocks.load(), 2);
      EXPECT_EQ(received_before, 0u);
      EXPECT_EQ(line->sent_at_last_receive.load(), 1u);  // the XOFF went first
    } else {
      EXPECT_EQ(line->blocks.load(), 1);
    }
    // Outside a handler each byte goes at once.
    outp(kCom1 + uart_reg::kThr, 'p');
    EXPECT_EQ(line->singles.load(), 1);
    EXPECT_EQ(line->FarRead(), "p");
    disable();
    outp(kCom1 + uart_reg::kIer, 0);
    SetIntVec(kCom1Vector, {});
    enable();
  }
}

// The output a handler changes is reported when it returns; an output that fell during
// the run (the driver's write of IER 0) and stands high again at its end reaches the
// edge-triggered controller as a fresh edge, so a condition still pending interrupts
// again. Without that re-arm the line stays high and no second interrupt comes.
TEST_F(CpuTest, AnOutputThatFellDuringAHandlerAndIsHighAtItsEndIsAFreshEdge) {
  for (const bool rearm : {true, false}) {
    SCOPED_TRACE(rearm ? "re-armed" : "not re-armed");
    Board board;
    Idle idle;
    board.idle = &idle;
    SerialHardware hw(board);
    BoardBinding binding(board);
    auto owned = std::make_unique<LoopbackLine>();
    LoopbackLine* line = owned.get();
    hw.AttachUart(kCom1, kCom1Irq, std::move(owned));
    HoldingHandler h;
    h.drain = false;
    h.rearm = rearm;
    HookCom1ReceivedData(h, true);
    line->FarWrite("wxyz");
    if (rearm) {
      ASSERT_TRUE(WaitFor([&] { return h.Got() == "wxyz"; })) << h.Got();
      EXPECT_EQ(h.calls.load(), 4);
    } else {
      ASSERT_TRUE(WaitFor([&] { return h.calls.load() == 1; }));
      std::this_thread::sleep_for(50ms);  // room for a wrong second delivery
      EXPECT_EQ(h.calls.load(), 1);
      EXPECT_EQ(h.Got(), "w");
      EXPECT_TRUE(hw.UartAt(kCom1)->InterruptOutput());
    }
    disable();
    outp(kCom1 + uart_reg::kIer, 0);
    SetIntVec(kCom1Vector, {});
    enable();
  }
}

TEST_F(CpuTest, BoardIsClearedWhenTheHardwareGoes) {
  Board board;
  {
    SerialHardware hw(board);
    EXPECT_EQ(board.io, &hw.io());
    EXPECT_EQ(board.cpu, &hw.cpu());
    hw.AttachUart(kCom1, kCom1Irq, std::make_unique<LoopbackLine>());
  }
  EXPECT_EQ(board.io, nullptr);
  EXPECT_EQ(board.cpu, nullptr);
}

}  // namespace
}  // namespace pc
