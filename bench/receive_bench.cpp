// Received bytes per second as a transfer protocol sees them: far end -> loopback line ->
// 16550A -> the program's interrupt handler -> receive ring, read by a loop that polls the
// abort key and then PortCharReady/PortGetChar, one byte at a time, with the idle
// detection on. The port runs as the program opens it (its ring size and hardware flow
// control), so the far end is held back while the ring is full, as a modem would be.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/main_loop.h"
#include "bench/cpu_time.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"
#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/exit_chain.h"
#include "platform/core/idle.h"
#include "platform/core/keyboard.h"
#include "platform/pc/bios.h"
#include "platform/serial/cpu.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/serial_hardware.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;

// Processor time of each thread of this process so far, in ns (the scheduler's own count).
std::map<int, double> ThreadTimes() {
  std::map<int, double> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "schedstat");
    double ns = 0;
    if (stat >> ns) out[std::stoi(task.path().filename().string())] = ns;
  }
  return out;
}

// One run: total bytes written by the far end in blocks while the program reads them.
double Run(PortRecord* port, pc::LoopbackLine& far, size_t total, pc::Idle& idle,
           uint64_t& waits) {
  std::string block(8192, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
  std::thread writer([&] {
    for (size_t sent = 0; sent < total; sent += block.size()) far.FarWrite(block);
  });
  const uint64_t waits0 = idle.Waits();
  auto start = std::chrono::steady_clock::now();
  size_t got = 0;
  size_t wrong = 0;
  while (got < total) {
    if (pc::KeyPressed()) break;  // the user's abort key
    if (!PortCharReady(port)) continue;
    uint8_t c = 0;
    PortGetChar(port, c);
    wrong += c != static_cast<uint8_t>(block[got % block.size()]);
    ++got;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.join();
  waits = idle.Waits() - waits0;
  if (got != total || wrong != 0) std::printf("%zu of %zu bytes, %zu wrong\n", got, total, wrong);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total = (argc > 1 ? std::stoull(argv[1]) : 16) << 20;
  pc::Board board;
  pc::Idle idle;
  pc::BiosClock clock(pc::MachineModel::At);
  pc::ExitChain exits;
  pc::Keyboard keyboard;
  keyboard.SetIdle(&idle);
  clock.SetIdle(&idle);
  board.clock = &clock;
  board.idle = &idle;
  board.exits = &exits;
  board.keyboard = &keyboard;
  pc::SerialHardware hardware(board);
  auto owned = std::make_unique<pc::LoopbackLine>();
  pc::LoopbackLine* far = owned.get();
  hardware.AttachUart(kCom1, 4, std::move(owned));
  pc::BoardBinding binding(board);

  PortLayerStartUp();
  UartDriverInstall();
  PortRecord* port = nullptr;
  PortOpen(port, 0, 115200, 0, 8, 1, PortRingBytes, PortRingBytes, PortOption::Default);
  if (port == nullptr) {
    std::printf("the port did not open\n");
    return 1;
  }
  PortHardwareFlowOn(port, FlowStopLevel, FlowStartLevel, HardwareFlowOptions);
  PortSetDTR(port, true);
  uint64_t waits = 0;
  const uint64_t deliveries0 = board.cpu->Deliveries();
  const double cpu0 = CpuSeconds();
  const std::map<int, double> threads0 = ThreadTimes();
  double seconds = Run(port, *far, total, idle, waits);
  const std::map<int, double> threads = ThreadTimes();
  const double cpu = CpuSeconds() - cpu0;
  const uint64_t deliveries = board.cpu->Deliveries() - deliveries0;
  std::printf("%-28s %8.2f MB/s (%zu bytes in %.2f s, %llu idle waits)\n", "received, polled:",
              total / seconds / 1e6, total, seconds, static_cast<unsigned long long>(waits));
  // Where the time goes: processor time per byte over all threads, bytes per interrupt.
  std::printf("%-28s %8.1f ns a byte, %llu interrupts (%.0f bytes each)\n", "processor time:",
              cpu * 1e9 / static_cast<double>(total), static_cast<unsigned long long>(deliveries),
              deliveries ? static_cast<double>(total) / static_cast<double>(deliveries) : 0.0);
  // The program's thread (this one, which also spins while the ring is empty) and the
  // interrupt thread (which sleeps between interrupts: its time is the handler's cost).
  const int self = getpid();
  for (const auto& [tid, ns] : threads) {
    auto before = threads0.find(tid);
    if (before == threads0.end()) continue;  // the far end's writer started after
    const double per_byte = (ns - before->second) / static_cast<double>(total);
    if (per_byte < 0.5) continue;  // threads with nothing to do here
    std::printf("%-28s %8.1f ns a byte\n", tid == self ? "  program thread:" : "  other thread:", per_byte);
  }
  PortClose(port);
  return 0;
}
