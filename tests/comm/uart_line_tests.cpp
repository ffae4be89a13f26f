// The UART driver's line settings, COM addresses, break, the 16550A FIFO path and what
// open and close leave at the UART and the interrupt controller.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/driver_rig.h"

namespace {

using comm_rig::WaitFor;
using driver_rig::kCom1;

class LineTest : public driver_rig::DriverRig {};

// Values the line-control register cannot hold are refused and change nothing: neither
// the UART nor the record.
TEST_F(LineTest, PortSetLineRefusesValuesOutsideTheirRanges) {
  Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSetLine(port, 9600, 2, 7, 1);
  ASSERT_EQ(CommStatus, 0);
  const pc::UartRegisters before = UartAt(kCom1).Registers();
  ASSERT_EQ(before.lcr, 0x1A);
  ASSERT_EQ(before.dll, 12);
  const struct {
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
  } bad[] = {{2400, 5, 8, 1}, {2400, 255, 8, 1}, {2400, 0, 9, 1}, {2400, 0, 4, 1},
             {2400, 0, 0, 1}, {2400, 0, 8, 0},   {2400, 0, 8, 3}, {0, 0, 9, 1},
             {0, 7, 8, 1},    {0, 0, 8, 2 + 1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(std::to_string(b.baud) + " " + std::to_string(b.parity) + " " +
                 std::to_string(b.data_bits) + " " + std::to_string(b.stop_bits));
    for (bool protocol : {false, true}) {
      port->ProtocolMode = protocol;
      PortSetLine(port, b.baud, b.parity, b.data_bits, b.stop_bits);
      EXPECT_EQ(CommStatus, protocol ? CommBadArgument - CommClass : CommBadArgument);
    }
    port->ProtocolMode = false;
    EXPECT_EQ(UartAt(kCom1).Registers(), before);
    EXPECT_EQ(port->Baud, 9600);
    EXPECT_EQ(port->Parity, 2);
    EXPECT_EQ(port->DataBits, 7);
    EXPECT_EQ(port->StopBits, 1);
    EXPECT_EQ(port->LineControl, 0x1A);
  }
  // The edges of each range are taken.
  PortSetLine(port, 0, 4, 5, 2);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(UartAt(kCom1).Registers().lcr, 0x3C);
  PortClose(port);
}

TEST_F(LineTest, PortOpenWithBadLineSettingsLeavesNothingBehind) {
  Attach(kCom1, 4);
  const pc::UartRegisters found = UartAt(kCom1).Registers();
  const pc::InterruptVector vector_found = pc::GetIntVec(0x0C);
  PortRecord* port = reinterpret_cast<PortRecord*>(1);
  PortOpen(port, 0, 2400, 0, 9, 1, 2078, 2078, PortOption::Default);
  EXPECT_EQ(CommStatus, CommBadArgument);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortTable[0], nullptr);
  EXPECT_FALSE(UartIsrEntryUsed(1));
  EXPECT_EQ(pc::GetIntVec(0x0C), vector_found);
  EXPECT_EQ(hardware_->master().PortRead(0x21) & 0x10, 0x10);
  EXPECT_EQ(UartAt(kCom1).Registers().lcr, found.lcr);
}

// A COM index past COM8, an IRQ past 15 or a vector that names no IRQ are refused and
// the table stays as it was.
TEST_F(LineTest, PortSetComAddressRefusesWhatNamesNoPortOrLine) {
  const struct {
    uint8_t com;
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
  } bad[] = {{8, 0x3F8, 4, 0}, {255, 0, 0, 0}, {0, 0, 16, 0}, {0, 0x2A0, 200, 0x0C},
             {0, 0, 0, 0x05}, {0, 0, 0, 0x20}, {1, 0x2A0, 0, 0x10}, {1, 0, 0, 0x6F},
             {1, 0, 0, 0x78}, {2, 0x1234, 0, 0xFF}};
  for (const auto& b : bad) {
    SCOPED_TRACE(std::to_string(b.com) + " " + std::to_string(b.irq) + " " +
                 std::to_string(b.vector));
    ComAddress table_before[ComPortCount];
    for (int i = 0; i < ComPortCount; ++i) table_before[i] = ComTable[i];
    PortSetComAddress(b.com, b.base, b.irq, b.vector);
    EXPECT_EQ(CommStatus, CommBadArgument);
    for (int i = 0; i < ComPortCount; ++i) {
      EXPECT_EQ(ComTable[i].Base, table_before[i].Base) << i;
      EXPECT_EQ(ComTable[i].Irq, table_before[i].Irq) << i;
      EXPECT_EQ(ComTable[i].Vector, table_before[i].Vector) << i;
    }
    EXPECT_EQ(Com34AddressMode, Com34Mode::Automatic);
  }
  // The vectors at both ends of the two controllers still give their IRQs.
  const struct {
    uint8_t vector, irq;
  } good[] = {{0x08, 0}, {0x0F, 7}, {0x70, 8}, {0x77, 15}};
  for (const auto& g : good) {
    PortSetComAddress(5, 0, 0, g.vector);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(ComTable[5].Irq, g.irq);
    EXPECT_EQ(ComTable[5].Vector, g.vector);
  }
  PortSetComAddress(5, 0, 15, 0);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(ComTable[5].Vector, 0x77);
}

// Close puts the port's IRQ mask bit back as open found it, on either controller.
TEST_F(LineTest, CloseRestoresTheIrqMaskBitAsFound) {
  PortSetComAddress(1, 0x2F8, 11, 0);
  const struct {
    uint8_t com;
    uint16_t base;
    uint8_t irq;
    uint16_t mask_port;
    uint8_t bit;
  } coms[] = {{0, 0x3F8, 4, 0x21, 0x10}, {1, 0x2F8, 11, 0xA1, 0x08}};
  for (const auto& c : coms) {
    pc::LoopbackLine* line = Attach(c.base, c.irq);
    for (bool masked : {false, true}) {
      SCOPED_TRACE(std::to_string(c.irq) + (masked ? " masked" : " unmasked"));
      const uint8_t mask = pc::inp(c.mask_port);
      pc::outp(c.mask_port, masked ? (mask | c.bit) : (mask & ~c.bit));
      const uint8_t found = pc::inp(c.mask_port);
      const uint8_t master_found = pc::inp(0x21);
      PortRecord* port = Open(c.com);
      ASSERT_NE(port, nullptr);
      EXPECT_EQ(pc::inp(c.mask_port) & c.bit, 0);
      line->FarWrite("x");
      ASSERT_TRUE(WaitFor([&] { return PortCharReady(port); }));
      PortClose(port);
      EXPECT_EQ(pc::inp(c.mask_port), found);
      if (c.mask_port == 0xA1) {
        // The cascade input is opened for the slave and left so.
        EXPECT_EQ(pc::inp(0x21), master_found & ~0x04);
      } else {
        EXPECT_EQ(pc::inp(0x21), found);
      }
    }
  }
}

// Opened without option 0x40 the port drops DTR and RTS; the options are kept.
TEST_F(LineTest, PortOpenWithoutRaiseLinesDropsDtrAndRts) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  pc::outp(kCom1 + 4, 0x03);  // as the previous owner left them: both up
  PortRecord* port = Open(0, 2078, 2078, 0x0037);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(line->Dtr());
  EXPECT_FALSE(line->Rts());
  EXPECT_EQ(UartAt(kCom1).Registers().mcr, 0x08);  // OUT2 alone
  EXPECT_EQ(port->Options.load(), 0x0037);
  PortClose(port);
}

// The break is on the line, after the zero byte has gone out, and off again at the end.
TEST_F(LineTest, SendBreakPutsABreakOnTheLine) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSetLine(port, 0, 2, 7, 1);
  for (size_t n = 1; n <= 2; ++n) {
    PortSendBreak(port);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(line->BreaksSent(), n);
    EXPECT_EQ(line->SentBeforeLastBreak(), n);  // the zero byte went first
    EXPECT_FALSE(line->BreakOn());
    EXPECT_EQ(UartAt(kCom1).Registers().lcr, 0x1A);  // the format as it was
  }
  EXPECT_EQ(ReadSent(line, 2), std::string(2, '\0'));
  PortClose(port);
}

// Watches the interrupt identifications the handler reads (on the interrupt thread).
class IirSpy : public pc::IoDevice {
 public:
  explicit IirSpy(pc::Uart& uart) : uart_(uart), program_thread_(std::this_thread::get_id()) {}
  uint8_t PortRead(uint16_t port) override {
    uint8_t value = uart_.PortRead(port);
    if (port == uart_.base() + 2 && std::this_thread::get_id() != program_thread_) {
      std::lock_guard lock(mutex_);
      reads_.push_back(value);
    }
    return value;
  }
  void PortWrite(uint16_t port, uint8_t value) override { uart_.PortWrite(port, value); }
  std::vector<uint8_t> TakeReads() {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> reads;
    reads.swap(reads_);
    return reads;
  }

 private:
  pc::Uart& uart_;
  std::thread::id program_thread_;
  std::mutex mutex_;
  std::vector<uint8_t> reads_;
};

// A 16550A whose FIFO another program left on: the handler takes a few bytes below the
// trigger level on the character time-out, drains a burst in one pass, and close puts
// the FIFO back on.
TEST_F(LineTest, AFifoLeftOnIsDrainedAndRestoredAtClose) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  pc::Uart& uart = UartAt(kCom1);
  IirSpy spy(uart);
  hardware_->io().Map(kCom1, 8, &spy);
  pc::outp(kCom1 + 2, 0x81);  // FIFO on, trigger 8
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(uart.Registers().fcr & 0xC1, 0xC1);  // on, now with the 14-byte trigger
  EXPECT_EQ(port->SavedUart.FifoState & 0xC0, 0xC0);
  spy.TakeReads();

  // Five bytes stay below the trigger: only the character time-out brings them.
  line->FarWrite("12345");
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 5; }));
  bool timeout_seen = false;
  for (uint8_t iir : spy.TakeReads()) {
    if ((iir & 0x0F) == 0x0C && (iir & 0xC0) == 0xC0) timeout_seen = true;
  }
  EXPECT_TRUE(timeout_seen);
  EXPECT_EQ(Drain(port), "12345");

  // A burst is drained while the line status shows data: far fewer identifications
  // than bytes.
  const std::string burst = driver_rig::Text(160);
  line->FarWrite(burst);
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == burst.size(); }));
  EXPECT_LT(spy.TakeReads().size(), burst.size() / 4);
  EXPECT_EQ(Drain(port), burst);
  EXPECT_EQ(port->OverflowCount.load(), 0);

  PortClose(port);
  hardware_->io().Map(kCom1, 8, &uart);
  EXPECT_EQ(uart.Registers().fcr & 0xC9, 0x81);  // on again, trigger 8
}

}  // namespace
