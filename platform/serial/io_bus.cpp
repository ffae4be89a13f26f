/*
 * Fills the port table that port reads and writes look up.
 */
#include "platform/serial/io_bus.h"

namespace pc {

namespace {
constexpr size_t kPortCount = 0x10000;
}

IoBus::IoBus() : ports_(std::make_unique<std::atomic<IoDevice*>[]>(kPortCount)) {}

void IoBus::Map(uint16_t first_port, uint16_t count, IoDevice* device) {
  // Counting in size_t keeps a range that reaches 0xFFFF from wrapping to port 0.
  for (size_t port = first_port; port < size_t{first_port} + count && port < kPortCount; ++port) {
    ports_[port].store(device, std::memory_order_release);
  }
}

}  // namespace pc
