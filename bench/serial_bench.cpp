// Receive throughput of the emulated serial path: loopback line -> 16550A -> a minimal
// driver-style interrupt handler -> receive ring -> the program thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/core/board.h"
#include "platform/pc/io.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/serial_hardware.h"

namespace {

using namespace pc;

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kIrq = 4;
constexpr uint8_t kVector = 0x0C;
constexpr uint32_t kRingSize = 65536;
constexpr uint32_t kStopLevel = kRingSize - 4096;
constexpr uint32_t kStartLevel = 1024;

struct Port {
  uint8_t ring[kRingSize];
  uint32_t head = 0;  // handler
  uint32_t tail = 0;  // program
  std::atomic<uint32_t> used{0};
  uint8_t mcr = Mcr::kDtr | Mcr::kRts | Mcr::kOut2;  // interrupts disabled / handler
  bool stopped = false;                               // interrupts disabled / handler
  std::atomic<uint64_t> interrupts{0};
};

void Handler(void* context) {
  Port& p = *static_cast<Port*>(context);
  p.interrupts.fetch_add(1, std::memory_order_relaxed);
  for (uint8_t iir = inp(kBase + uart_reg::kIir); !(iir & Iir::kNonePending); iir = inp(kBase + uart_reg::kIir)) {
    if ((iir & 0x06) != Iir::kReceivedData) {
      inp(kBase + uart_reg::kLsr);
      inp(kBase + uart_reg::kMsr);
      continue;
    }
    do {
      const uint8_t byte = inp(kBase + uart_reg::kRbr);
      const uint32_t used = p.used.load(std::memory_order_acquire);
      if (used >= kStopLevel && !p.stopped) {
        p.mcr &= ~Mcr::kRts;
        outp(kBase + uart_reg::kMcr, p.mcr);
        p.stopped = true;
      }
      if (used < kRingSize) {
        p.ring[p.head] = byte;
        p.head = (p.head + 1) % kRingSize;
        p.used.fetch_add(1, std::memory_order_release);
      }
    } while (inp(kBase + uart_reg::kLsr) & Lsr::kDataReady);
  }
  outp(0x20, 0x20);
  const uint8_t ier = inp(kBase + uart_reg::kIer);
  outp(kBase + uart_reg::kIer, 0);
  outp(kBase + uart_reg::kIer, ier);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = (argc > 1 ? std::stoull(argv[1]) : 64) << 20;
  Board board;
  SerialHardware hw(board);
  BoardBinding binding(board);
  auto owned = std::make_unique<LoopbackLine>();
  LoopbackLine* line = owned.get();
  hw.AttachUart(kBase, kIrq, std::move(owned));
  static Port port;

  disable();
  SetIntVec(kVector, {&Handler, &port});
  outp(kBase + uart_reg::kFcr, 0xC1);
  outp(kBase + uart_reg::kMcr, port.mcr);
  outp(kBase + uart_reg::kIer, Ier::kReceivedData | Ier::kLineStatus);
  outp(0x21, inp(0x21) & ~(1 << kIrq));
  enable();

  std::string chunk(65536, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);

  const auto start = std::chrono::steady_clock::now();
  std::thread far_end([&] {
    for (uint64_t sent = 0; sent < total; sent += chunk.size()) {
      // Keep a few chunks queued in the line without contending for it.
      while (line->Pending() > 4 * chunk.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      line->FarWrite(chunk);
    }
  });
  uint64_t received = 0;
  uint64_t mismatches = 0;
  while (received < total) {
    // Take everything the handler published in one go (one acquire, one release).
    const uint32_t avail = port.used.load(std::memory_order_acquire);
    if (avail == 0) {
      std::this_thread::yield();
      continue;
    }
    for (uint32_t i = 0; i < avail; ++i) {
      const uint8_t byte = port.ring[port.tail];
      port.tail = (port.tail + 1) % kRingSize;
      if (byte != static_cast<uint8_t>(chunk[received % chunk.size()])) ++mismatches;
      ++received;
    }
    if (port.used.fetch_sub(avail, std::memory_order_acq_rel) - avail < kStartLevel) {
      const bool was = SaveFlagsAndDisable();
      if (port.stopped) {
        port.mcr |= Mcr::kRts;
        outp(kBase + uart_reg::kMcr, port.mcr);
        port.stopped = false;
      }
      RestoreFlags(was);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  far_end.join();
  std::printf("serial_bench: %llu bytes in %.3f s = %.1f MB/s, %llu interrupts, %llu mismatches\n",
              static_cast<unsigned long long>(received), seconds, received / seconds / 1e6,
              static_cast<unsigned long long>(port.interrupts.load()),
              static_cast<unsigned long long>(mismatches));
  return mismatches == 0 ? 0 : 1;
}
