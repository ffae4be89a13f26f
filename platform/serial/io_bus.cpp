#include "platform/serial/io_bus.h"

namespace pc {

namespace {
constexpr size_t kPortCount = 0x10000;
}

IoBus::IoBus() : ports_(std::make_unique<std::atomic<IoDevice*>[]>(kPortCount)) {}

void IoBus::Map(uint16_t first_port, uint16_t count, IoDevice* device) {
  for (size_t port = first_port; port < size_t{first_port} + count && port < kPortCount; ++port) {
    ports_[port].store(device, std::memory_order_release);
  }
}

IoDevice* IoBus::DeviceAt(uint16_t port) const {
  return ports_[port].load(std::memory_order_acquire);
}

uint8_t IoBus::In(uint16_t port) {
  IoDevice* device = DeviceAt(port);
  return device != nullptr ? device->PortRead(port) : kFloatingBus;
}

void IoBus::Out(uint16_t port, uint8_t value) {
  if (IoDevice* device = DeviceAt(port)) device->PortWrite(port, value);
}

}  // namespace pc
