#include "platform/serial/pic8259.h"

namespace pc {

Pic8259::Pic8259(uint16_t base, uint8_t vector_base, uint8_t boot_mask, uint8_t cascade_ir_mask)
    : base_(base), imr_(boot_mask), vector_base_(vector_base & 0xF8), cascade_mask_(cascade_ir_mask) {}

void Pic8259::SetIntrSink(IntrSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  if (sink_) sink_(intr_);
}

void Pic8259::SetInput(uint8_t ir, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1u << (ir & 7));
  std::lock_guard lock(mutex_);
  const bool was = (inputs_ & bit) != 0;
  if (level) {
    inputs_ |= bit;
    // Edge mode latches on the low-to-high transition only; level mode follows the line.
    if (!was || level_triggered_) irr_ |= bit;
  } else {
    inputs_ &= static_cast<uint8_t>(~bit);
    if (level_triggered_) irr_ &= static_cast<uint8_t>(~bit);
  }
  UpdateIntrLocked();
}

int Pic8259::HighestServiceableLocked() const {
  // Fixed priority: IR0 highest. A level in service blocks itself and all below it.
  const uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
  for (int ir = 0; ir < 8; ++ir) {
    const uint8_t bit = static_cast<uint8_t>(1u << ir);
    if (isr_ & bit) return -1;
    if (requests & bit) return ir;
  }
  return -1;
}

void Pic8259::UpdateIntrLocked() {
  const bool intr = init_step_ == 0 && HighestServiceableLocked() >= 0;
  if (intr == intr_) return;
  intr_ = intr;
  if (sink_) sink_(intr);
}

std::optional<Pic8259::Acknowledge> Pic8259::Ack() {
  std::lock_guard lock(mutex_);
  if (init_step_ != 0) return std::nullopt;
  const int ir = HighestServiceableLocked();
  if (ir < 0) return std::nullopt;
  const uint8_t bit = static_cast<uint8_t>(1u << ir);
  isr_ |= bit;
  irr_ &= static_cast<uint8_t>(~bit);
  if (level_triggered_) irr_ |= inputs_ & bit;  // a line still high keeps requesting
  Acknowledge ack;
  ack.ir = static_cast<uint8_t>(ir);
  ack.vector = static_cast<uint8_t>(vector_base_ + ir);
  ack.cascade = (cascade_mask_ & bit) != 0;
  UpdateIntrLocked();
  return ack;
}

uint8_t Pic8259::SpuriousVector() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint8_t>(vector_base_ + 7);
}

void Pic8259::NonSpecificEoiLocked() {
  // Clears the highest-priority in-service bit (fully nested mode).
  for (int ir = 0; ir < 8; ++ir) {
    const uint8_t bit = static_cast<uint8_t>(1u << ir);
    if (isr_ & bit) {
      isr_ &= static_cast<uint8_t>(~bit);
      return;
    }
  }
}

void Pic8259::WriteCommand(uint8_t value) {
  if (value & pic::kIcw1) {
    // ICW1: the mask, in-service and request state are cleared, reads select IRR.
    level_triggered_ = (value & pic::kIcw1LevelTriggered) != 0;
    expect_icw3_ = (value & pic::kIcw1Single) == 0;
    expect_icw4_ = (value & pic::kIcw1NeedIcw4) != 0;
    imr_ = 0;
    isr_ = 0;
    irr_ = level_triggered_ ? inputs_ : 0;
    read_isr_ = false;
    init_step_ = 2;
    return;
  }
  if (value & pic::kOcw3) {
    // OCW3: bit 1 enables the register-read selection in bit 0.
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: bits 7-5 select the command.
  switch (value & 0xE0) {
    case pic::kNonSpecificEoi:
      NonSpecificEoiLocked();
      break;
    case pic::kSpecificEoi:
      isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
      break;
    default:
      break;  // rotation commands: fixed priority is all the BIOS and the driver use
  }
}

void Pic8259::WriteData(uint8_t value) {
  switch (init_step_) {
    case 0:
      imr_ = value;
      return;
    case 2:  // ICW2: vector base, the low 3 bits come from the IR level
      vector_base_ = value & 0xF8;
      init_step_ = expect_icw3_ ? 3 : (expect_icw4_ ? 4 : 0);
      return;
    case 3:  // ICW3: the cascade wiring is fixed on the board; accepted as written
      init_step_ = expect_icw4_ ? 4 : 0;
      return;
    case 4:  // ICW4: 8086 mode; auto-EOI and buffered modes are not used on the PC
      init_step_ = 0;
      return;
    default:
      init_step_ = 0;
      return;
  }
}

uint8_t Pic8259::PortRead(uint16_t port) {
  std::lock_guard lock(mutex_);
  if ((port & 1) != 0) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::PortWrite(uint16_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  if ((port & 1) != 0) {
    WriteData(value);
  } else {
    WriteCommand(value);
  }
  UpdateIntrLocked();
}

uint8_t Pic8259::Irr() const {
  std::lock_guard lock(mutex_);
  return irr_;
}
uint8_t Pic8259::Isr() const {
  std::lock_guard lock(mutex_);
  return isr_;
}
uint8_t Pic8259::Imr() const {
  std::lock_guard lock(mutex_);
  return imr_;
}
uint8_t Pic8259::VectorBase() const {
  std::lock_guard lock(mutex_);
  return vector_base_;
}
bool Pic8259::Intr() const {
  std::lock_guard lock(mutex_);
  return intr_;
}

}  // namespace pc
