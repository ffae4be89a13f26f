#pragma once
// One 8259A programmable interrupt controller: IRR, ISR and IMR, fixed priority
// (IR0 highest), edge- or level-triggered request latching, the INTR output, the
// interrupt-acknowledge cycle, EOI commands, OCW3 status reads and the ICW1-4
// initialisation sequence. The PC/AT cascades a slave (0xA0/0xA1, vectors 0x70..)
// onto IR2 of the master (0x20/0x21, vectors 0x08..).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/serial/io_bus.h"

namespace pc {

namespace pic {
constexpr uint16_t kMasterBase = 0x20;
constexpr uint16_t kSlaveBase = 0xA0;
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;
constexpr uint8_t kCascadeIr = 2;  // the slave's INTR drives master IR2
// Masks as the AT BIOS leaves them after POST (serial IRQs 3 and 4 masked).
constexpr uint8_t kMasterBootMask = 0xB8;
constexpr uint8_t kSlaveBootMask = 0x9D;
// Command words written to the base port.
constexpr uint8_t kIcw1 = 0x10;            // bit 4: start of initialisation
constexpr uint8_t kIcw1NeedIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;      // no ICW3
constexpr uint8_t kIcw1LevelTriggered = 0x08;
constexpr uint8_t kOcw3 = 0x08;            // bit 3 set, bit 4 clear
constexpr uint8_t kOcw3ReadIrr = 0x0A;
constexpr uint8_t kOcw3ReadIsr = 0x0B;
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;     // | IR level
}  // namespace pic

class Pic8259 : public IoDevice {
 public:
  // Called with the new INTR level whenever it changes, under the controller's lock.
  using IntrSink = std::function<void(bool level)>;

  // A controller as the BIOS leaves it: initialised, edge-triggered, the given mask.
  // cascade_ir_mask: master IR inputs wired to a slave (bit 2 on the AT master).
  Pic8259(uint16_t base, uint8_t vector_base, uint8_t boot_mask, uint8_t cascade_ir_mask = 0);

  void SetIntrSink(IntrSink sink);

  // Drives IR input ir (0..7) to level. A rising edge latches the request in IRR.
  void SetInput(uint8_t ir, bool level);

  // Interrupt-acknowledge cycle. Empty when no unmasked request outranks the
  // in-service levels (the CPU then has nothing to take).
  struct Acknowledge {
    uint8_t ir = 0;
    uint8_t vector = 0;
    bool cascade = false;  // ir is wired to a slave: the slave supplies the vector
  };
  std::optional<Acknowledge> Ack();
  // The vector a controller puts on the bus when acknowledged with nothing pending
  // (IR7, in-service bit not set): what a slave answers for a request that vanished.
  uint8_t SpuriousVector() const;

  // Ports base (command/status) and base + 1 (mask / ICW2-4).
  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;

  uint16_t base() const { return base_; }
  uint8_t Irr() const;
  uint8_t Isr() const;
  uint8_t Imr() const;
  uint8_t VectorBase() const;
  bool Intr() const;

 private:
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);
  void NonSpecificEoiLocked();
  int HighestServiceableLocked() const;  // IR of the request to take, or -1
  void UpdateIntrLocked();

  const uint16_t base_;
  mutable std::mutex mutex_;
  IntrSink sink_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0;
  uint8_t inputs_ = 0;  // present IR levels, for edge detection
  uint8_t vector_base_ = 0;
  uint8_t cascade_mask_ = 0;
  bool level_triggered_ = false;
  bool read_isr_ = false;  // OCW3 selected ISR for reads of the base port
  int init_step_ = 0;      // 0 = operational; 2..4 = next ICW expected
  bool expect_icw3_ = false;
  bool expect_icw4_ = false;
  bool intr_ = false;
};

}  // namespace pc
