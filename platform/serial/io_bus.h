#pragma once
// The I/O port space of the emulated PC. Devices claim port ranges; a port nobody
// claims floats high on the ISA bus, so it reads 0xFF and swallows writes.
#include <atomic>
#include <cstdint>
#include <memory>

namespace pc {

// A device on the bus. Called from any thread that does port I/O (the program thread
// and the interrupt thread); implementations serialise themselves.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t PortRead(uint16_t port) = 0;
  virtual void PortWrite(uint16_t port, uint8_t value) = 0;
};

class IoBus {
 public:
  static constexpr uint8_t kFloatingBus = 0xFF;

  IoBus();
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  // Claims [first_port, first_port + count) for device (nullptr releases the range).
  // The device must outlive its mapping.
  void Map(uint16_t first_port, uint16_t count, IoDevice* device);
  void Unmap(uint16_t first_port, uint16_t count) { Map(first_port, count, nullptr); }
  // One slot per port: a lookup is a single load on the per-byte path of a driver, and
  // these are inline so that a port access is that load and the device's own call.
  IoDevice* DeviceAt(uint16_t port) const { return ports_[port].load(std::memory_order_acquire); }

  uint8_t In(uint16_t port) {
    IoDevice* device = DeviceAt(port);
    return device != nullptr ? device->PortRead(port) : kFloatingBus;
  }
  void Out(uint16_t port, uint8_t value) {
    if (IoDevice* device = DeviceAt(port)) device->PortWrite(port, value);
  }
  // The recovery pause between two accesses to one device. The emulated devices settle
  // at once, so there is nothing to wait for.
  void Delay() {}

 private:
  std::unique_ptr<std::atomic<IoDevice*>[]> ports_;
};

}  // namespace pc
