// The processor share of an idle program: a polling loop that finds no key, no mouse
// press and no new tick, as every screen of the system is when nobody types. Goal: below
// 2% of a core. Also shows how fast a key still reaches such a program.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/cpu_time.h"
#include "platform/machine/machine.h"
#include "platform/pc/bios.h"

int main() {
  char pattern[] = "/tmp/vamrix-idle-XXXXXX";
  std::string dir = mkdtemp(pattern);
  pc::MachineOptions options;
  options.headless = true;
  options.home_dir = dir;
  options.com[0] = "loopback";
  pc::Machine machine(options);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> key_seen_ns{0};
  machine.Start([&] {
    pc::MouseRegs regs;
    pc::MouseInt(regs);
    while (!stop) {
      if (pc::KeyPressed()) {
        pc::ReadKey();
        key_seen_ns = std::chrono::steady_clock::now().time_since_epoch().count();
      }
      pc::MouseRegs press{5, 0, 0, 0};
      pc::MouseInt(press);
      pc::BiosTicks();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double cpu = CpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // Key latency while idle.
  double worst_ms = 0;
  for (int i = 0; i < 20; ++i) {
    auto sent = std::chrono::steady_clock::now();
    key_seen_ns = 0;
    machine.keyboard().Push({'a', 30});
    while (key_seen_ns == 0) std::this_thread::yield();
    double ms = (key_seen_ns.load() - sent.time_since_epoch().count()) / 1e6;
    if (ms > worst_ms) worst_ms = ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  machine.WaitStopped(std::chrono::seconds(5));
  std::printf("idle program: %.2f%% of a core (%.3f s CPU in %.2f s), %llu waits, %llu wake-ups\n",
              100.0 * cpu / wall, cpu, wall,
              static_cast<unsigned long long>(machine.idle().Waits()),
              static_cast<unsigned long long>(machine.idle().Notifications()));
  std::printf("key latency while idle: worst %.3f ms of 20\n", worst_ms);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
