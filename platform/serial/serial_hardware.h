#pragma once
// The serial side of the emulated PC: the CPU's interrupt delivery, the port space,
// the two cascaded interrupt controllers and up to eight UARTs.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/serial/cpu.h"
#include "platform/serial/io_bus.h"
#include "platform/serial/line.h"
#include "platform/serial/pic8259.h"
#include "platform/serial/uart.h"

namespace pc {

struct Board;

struct ComAddress {
  uint16_t base;
  uint8_t irq;
};

// Standard COM port addresses. COM3 and COM4 differ between AT and PS/2 machines.
inline constexpr std::array<ComAddress, 8> kAtComPorts = {{
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
}};
inline constexpr std::array<ComAddress, 8> kPs2ComPorts = {{
    {0x3F8, 4}, {0x2F8, 3}, {0x3220, 3}, {0x3228, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
}};

// "COMn" for a standard base address (either table), else "port 0xHHHH".
std::string ComPortName(uint16_t base);

class SerialHardware {
 public:
  static constexpr int kMaxUarts = 8;

  // Fills board.io and board.cpu and starts the interrupt thread.
  explicit SerialHardware(Board& board);
  ~SerialHardware();
  SerialHardware(const SerialHardware&) = delete;
  SerialHardware& operator=(const SerialHardware&) = delete;

  // Places a UART at base (8 ports) wired to irq (0..15; 8..15 on the slave). line may
  // be nullptr (nothing connected). Aborts when base is taken or all 8 are in use.
  Uart& AttachUart(uint16_t base, uint8_t irq, std::unique_ptr<SerialLine> line,
                   UartVariant variant = UartVariant::k16550A, bool paced = false);
  Uart* UartAt(uint16_t base);

  Cpu& cpu() { return *cpu_; }
  IoBus& io() { return io_; }
  Pic8259& master() { return master_; }
  Pic8259& slave() { return slave_; }

 private:
  Board& board_;
  IoBus io_;
  Pic8259 master_;
  Pic8259 slave_;
  std::unique_ptr<Cpu> cpu_;
  std::mutex uarts_mutex_;
  std::array<std::unique_ptr<Uart>, kMaxUarts> uarts_;
};

}  // namespace pc
