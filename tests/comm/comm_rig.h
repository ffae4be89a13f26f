// The machine the comm tests run the UART driver on: serial hardware on a board with a
// virtual BIOS clock, the idle hook and the exit chain, and loopback lines as far ends.
// Header-only: the comm tests link only the comm layer and the serial device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "comm/port_table.h"
#include "comm/uart_driver.h"
#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/exit_chain.h"
#include "platform/core/idle.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/serial_hardware.h"

namespace comm_rig {

// Polls until done() holds; false after a generous deadline (a hang, not a timing test).
inline bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The board of one test, bound to the test's thread; every port is closed at the end.
class CommRig : public ::testing::Test {
 protected:
  CommRig(pc::MachineModel model, uint32_t start_ticks) : clock_(model) {
    board_.clock = &clock_;
    board_.idle = &idle_;
    board_.exits = &exits_;
    clock_.UseVirtualClock(start_ticks);
    hardware_ = std::make_unique<pc::SerialHardware>(board_);
    binding_ = std::make_unique<pc::BoardBinding>(board_);
  }
  ~CommRig() override {
    PortCloseAll();
    binding_.reset();
    hardware_.reset();
  }

  pc::LoopbackLine* Attach(uint16_t base, uint8_t irq,
                           pc::UartVariant variant = pc::UartVariant::k16550A) {
    auto line = std::make_unique<pc::LoopbackLine>();
    pc::LoopbackLine* raw = line.get();
    hardware_->AttachUart(base, irq, std::move(line), variant);
    return raw;
  }
  pc::Uart& UartAt(uint16_t base) { return *hardware_->UartAt(base); }

  // The far end drops CTS (DSR and DCD stay up); waits until the port sees it.
  void DropCts(PortRecord* port, pc::LoopbackLine* line) {
    line->SetModemStatus(pc::modem_in::kDsr | pc::modem_in::kDcd);
    ASSERT_TRUE(WaitFor([&] { return (PortModemStatus(port) & pc::modem_in::kCts) == 0; }));
  }

  pc::Idle idle_;
  pc::BiosClock clock_;
  pc::ExitChain exits_;
  pc::Board board_;
  std::unique_ptr<pc::SerialHardware> hardware_;
  std::unique_ptr<pc::BoardBinding> binding_;
};

}  // namespace comm_rig
