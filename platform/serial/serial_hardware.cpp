/*
 * Builds the interrupt path and port map of the serial side and takes them down in reverse
 * dependency order. A UART's interrupt level enters one of the two controllers; the slave's output
 * feeds a master input, and the master's output reaches the CPU. UARTs are added under a mutex and
 * stay in their slots until destruction.
 */
#include "platform/serial/serial_hardware.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/board.h"

namespace pc {

std::string ComPortName(uint16_t base) {
  for (const auto* table : {&kAtComPorts, &kPs2ComPorts}) {
    for (size_t i = 0; i < table->size(); ++i) {
      // Bases found in both tables have the same index in each, so search order cannot change the
      // name: 0x3E8 gives COM3 from the first table, 0x3220 COM3 from the second.
      if ((*table)[i].base == base) return "COM" + std::to_string(i + 1);
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "port 0x%04X", base);
  return text;
}

SerialHardware::SerialHardware(Board& board)
    : board_(board),
      master_(pic::kMasterBase, pic::kMasterVectorBase, pic::kMasterBootMask,
              static_cast<uint8_t>(1u << pic::kCascadeIr)),
      slave_(pic::kSlaveBase, pic::kSlaveVectorBase, pic::kSlaveBootMask) {
  io_.Map(pic::kMasterBase, 2, &master_);
  io_.Map(pic::kSlaveBase, 2, &slave_);
  cpu_ = std::make_unique<Cpu>(board_, master_, slave_);
  // SetIntrSink calls the new sink at once with the present level, so cpu_ must exist before the
  // master is connected.
  slave_.SetIntrSink([this](bool level) { master_.SetInput(pic::kCascadeIr, level); });
  master_.SetIntrSink([this](bool level) { cpu_->SetIntr(level); });
  board_.io = &io_;
  board_.cpu = cpu_.get();
}

SerialHardware::~SerialHardware() {
  // No more deliveries (handlers reach the board), then no more line callbacks, then
  // the devices go.
  master_.SetIntrSink({});
  // The address is kept for the comparison below, because reset() clears cpu_.
  const Cpu* cpu = cpu_.get();
  cpu_.reset();
  if (board_.io == &io_) board_.io = nullptr;
  if (board_.cpu == cpu) board_.cpu = nullptr;
  std::lock_guard lock(uarts_mutex_);
  // Destroying a UART can still lower its interrupt through its sink, which is why the
  // controllers, being members, must outlive this loop.
  for (auto& uart : uarts_) {
    if (uart) io_.Unmap(uart->base(), uart_reg::kCount);
    uart.reset();
  }
  io_.Unmap(pic::kMasterBase, 2);
  io_.Unmap(pic::kSlaveBase, 2);
}

Uart& SerialHardware::AttachUart(uint16_t base, uint8_t irq, std::unique_ptr<SerialLine> line,
                                 UartVariant variant, bool paced) {
  std::lock_guard lock(uarts_mutex_);
  std::unique_ptr<Uart>* free_slot = nullptr;
  for (auto& uart : uarts_) {
    if (uart && uart->base() == base) {
      std::fprintf(stderr, "vamrix: two UARTs at port 0x%04X\n", base);
      std::abort();
    }
    // The scan goes on past the first free slot so that a duplicate base in a later one is still
    // found.
    if (!uart && free_slot == nullptr) free_slot = &uart;
  }
  if (free_slot == nullptr || irq > 15) {
    std::fprintf(stderr, "vamrix: cannot place a UART at port 0x%04X, IRQ %u\n", base, irq);
    std::abort();
  }
  auto uart = std::make_unique<Uart>(base, variant, paced);
  Pic8259& pic = irq < 8 ? master_ : slave_;
  // IRQ 10, for example, becomes input 2 of the slave.
  const uint8_t ir = irq & 7;
  uart->SetInterruptSink([&pic, ir](bool level) { pic.SetInput(ir, level); });
  if (line) {
    const std::string notice = line->AttachNotice();
    if (!notice.empty()) std::fprintf(stderr, "%s: %s\n", ComPortName(base).c_str(), notice.c_str());
    uart->AttachLine(std::move(line));
  }
  // Mapped only once sink and line are in place, so port accesses meet a fully wired UART.
  io_.Map(base, uart_reg::kCount, uart.get());
  *free_slot = std::move(uart);
  return **free_slot;
}

Uart* SerialHardware::UartAt(uint16_t base) {
  std::lock_guard lock(uarts_mutex_);
  for (auto& uart : uarts_) {
    if (uart && uart->base() == base) return uart.get();
  }
  return nullptr;
}

}  // namespace pc
