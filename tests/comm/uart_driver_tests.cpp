// The UART driver against the emulated PC's UARTs, interrupt controllers and CPU
// interrupt delivery, with loopback lines as the far ends.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_rig.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"
#include "comm/uart_internal.h"
#include "platform/core/bios_clock.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/serial_hardware.h"

namespace {

using comm_rig::WaitFor;
using pc::UartVariant;
namespace modem_in = pc::modem_in;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Bytes that avoid XON and XOFF, for tests with software flow control obeyed.
std::string Text(size_t count, size_t offset = 0) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('A' + (i + offset) % 26);
  return text;
}

// The driver installed on a fresh board at the start of every test.
class DriverTest : public comm_rig::CommRig {
 protected:
  explicit DriverTest(pc::MachineModel model = pc::MachineModel::At) : CommRig(model, 1000) {
    PortLayerStartUp();
    UartDriverInstall();
  }

  // COM index com at 2400 8N1 with the program's options.
  PortRecord* Open(uint8_t com, uint16_t in_size = 2078, uint16_t out_size = 2078,
                   uint16_t options = PortOption::Default) {
    PortRecord* port = nullptr;
    PortOpen(port, com, 2400, 0, 8, 1, in_size, out_size, options);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_NE(port, nullptr);
    return port;
  }

  // Every byte the UART sent, until count have come.
  std::string ReadSent(pc::LoopbackLine* line, size_t count) {
    std::string sent;
    WaitFor([&] {
      sent += line->FarRead();
      return sent.size() >= count;
    });
    return sent;
  }

  // Holds the transmitter: CTS watched and dropped by the far end.
  void HoldByCts(PortRecord* port, pc::LoopbackLine* line) {
    PortHardwareFlowOn(port, 0, 0, 0x08);
    ASSERT_EQ(CommStatus, 0);
    DropCts(port, line);
  }
};

// ---------------------------------------------------------------------------------
// Detection

TEST_F(DriverTest, UartTypeNamesEachVariantAndLeavesTheFifoOff) {
  const struct {
    uint16_t base;
    UartVariant variant;
    uint8_t type;
  } cases[] = {
      {0x3F8, UartVariant::k8250B, UartKind::U8250B},
      {0x2F8, UartVariant::k16450, UartKind::U8250A},
      {0x3E8, UartVariant::k16550, UartKind::U16550},
      {0x2E8, UartVariant::k16550A, UartKind::U16550A},
  };
  for (const auto& c : cases) {
    Attach(c.base, 4, c.variant);
    EXPECT_TRUE(UartPresent(c.base));
    EXPECT_EQ(UartType(c.base, true), c.type) << std::hex << c.base;
    EXPECT_EQ(UartAt(c.base).Registers().fcr & 0x01, 0) << std::hex << c.base;
  }
  EXPECT_FALSE(UartPresent(0x4220));
  EXPECT_EQ(UartType(0x4220, true), UartKind::None);
}

TEST_F(DriverTest, UartTypeKeepsAFifoThatWasOn) {
  Attach(kCom1, 4);
  pc::outp(kCom1 + 2, 0x81);  // FIFO on, trigger 8, as another program left it
  EXPECT_EQ(UartType(kCom1, true), UartKind::U16550A);
  EXPECT_EQ(UartAt(kCom1).Registers().fcr & 0xC1, 0xC1);  // now with the 14-byte trigger
}

TEST_F(DriverTest, NoUartGives8906WithNothingLeft) {
  PortRecord* port = reinterpret_cast<PortRecord*>(1);
  PortOpen(port, 0, 2400, 0, 8, 1, 2078, 2078, PortOption::Default);
  EXPECT_EQ(CommStatus, CommNoUart);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortTable[0], nullptr);
  EXPECT_FALSE(UartIsrEntryUsed(1));
}

TEST_F(DriverTest, BadRingSizesGive8901) {
  Attach(kCom1, 4);
  const uint16_t sizes[][2] = {{9, 2078}, {2078, 9}, {65522, 100}, {0, 0}};
  for (const auto& s : sizes) {
    PortRecord* port = nullptr;
    PortOpenKeepLine(port, 0, s[0], s[1]);
    EXPECT_EQ(CommStatus, CommBadRingSize) << s[0] << " " << s[1];
    EXPECT_EQ(port, nullptr);
  }
  PortRecord* port = nullptr;
  PortOpenKeepLine(port, 0, 10, 65521);
  EXPECT_EQ(CommStatus, 0);
  PortClose(port);
}

// Machine-type choice of the COM3 address.
struct MachineCase {
  pc::MachineModel model;
  bool ps2;
  uint16_t base;
  uint8_t irq;
  uint8_t vector;
};

class Com3Test : public DriverTest, public ::testing::WithParamInterface<MachineCase> {
 protected:
  Com3Test() : DriverTest(GetParam().model) {}
};

TEST_P(Com3Test, OpensAtTheMachinesAddress) {
  const MachineCase& c = GetParam();
  EXPECT_EQ(IsPS2Machine(), c.ps2);
  pc::LoopbackLine* line = Attach(c.base, c.irq);
  PortRecord* port = Open(2);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->BaseAddress, c.base);
  EXPECT_EQ(port->Irq, c.irq);
  EXPECT_EQ(port->Vector, c.vector);
  EXPECT_EQ(pc::GetIntVec(c.vector), UartIsrVector(port->IsrSlot));
  // The interrupt arrives through that IRQ and vector.
  line->FarWrite("3");
  ASSERT_TRUE(WaitFor([&] { return PortCharReady(port); }));
  uint8_t c3 = 0;
  PortGetChar(port, c3);
  EXPECT_EQ(c3, '3');
  PortClose(port);
}

INSTANTIATE_TEST_SUITE_P(Machines, Com3Test,
                         ::testing::Values(MachineCase{pc::MachineModel::At, false, 0x3E8, 4, 0x0C},
                                           MachineCase{pc::MachineModel::Ps2, true, 0x3220, 3, 0x0B}));

TEST_F(DriverTest, PortSetComAddressDerivesTheMissingHalf) {
  const struct {
    uint8_t com;
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
    ComAddress expected;
  } cases[] = {
      {0, 0, 5, 0, {0x3F8, 5, 0x0D}},
      {1, 0x2A0, 10, 0, {0x2A0, 10, 0x72}},
      {4, 0, 0, 0x0B, {0x4220, 3, 0x0B}},
      {5, 0, 0, 0x74, {0x4228, 12, 0x74}},
      {6, 0x1234, 7, 0x20, {0x1234, 7, 0x20}},
  };
  for (const auto& c : cases) {
    PortSetComAddress(c.com, c.base, c.irq, c.vector);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(ComTable[c.com].Base, c.expected.Base) << int(c.com);
    EXPECT_EQ(ComTable[c.com].Irq, c.expected.Irq) << int(c.com);
    EXPECT_EQ(ComTable[c.com].Vector, c.expected.Vector) << int(c.com);
  }
  EXPECT_EQ(Com34AddressMode, Com34Mode::Automatic);
  PortSetComAddress(3, 0, 5, 0);
  EXPECT_EQ(Com34AddressMode, Com34Mode::AsTable);
}

// ---------------------------------------------------------------------------------
// Register-level behaviour

// Watches the UART's registers from the bus side: which values the interrupt thread
// writes to the interrupt-enable register.
class IerSpy : public pc::IoDevice {
 public:
  explicit IerSpy(pc::Uart& uart) : uart_(uart), program_thread_(std::this_thread::get_id()) {}
  uint8_t PortRead(uint16_t port) override { return uart_.PortRead(port); }
  void PortWrite(uint16_t port, uint8_t value) override {
    if (port == uart_.base() + 1 && std::this_thread::get_id() != program_thread_ &&
        (uart_.Registers().lcr & 0x80) == 0) {
      std::lock_guard lock(mutex_);
      handler_writes_.push_back(value);
    }
    uart_.PortWrite(port, value);
  }
  std::vector<uint8_t> HandlerWrites() {
    std::lock_guard lock(mutex_);
    return handler_writes_;
  }

 private:
  pc::Uart& uart_;
  std::thread::id program_thread_;
  std::mutex mutex_;
  std::vector<uint8_t> handler_writes_;
};

TEST_F(DriverTest, IerReArmIsSkippedOnAn8250B) {
  for (UartVariant variant : {UartVariant::k8250B, UartVariant::k16550A}) {
    SCOPED_TRACE(static_cast<int>(variant));
    auto line_owner = std::make_unique<pc::LoopbackLine>();
    pc::LoopbackLine* line = line_owner.get();
    uint16_t base = variant == UartVariant::k8250B ? 0x3F8 : 0x2F8;
    pc::Uart& uart = hardware_->AttachUart(base, base == 0x3F8 ? 4 : 3, std::move(line_owner), variant);
    IerSpy spy(uart);
    hardware_->io().Map(base, 8, &spy);

    PortRecord* port = Open(base == 0x3F8 ? 0 : 1);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->NoIerToggle, variant == UartVariant::k8250B);
    line->FarWrite("xy");
    ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 2; }));
    // It works all the same, sending too.
    PortPutString(port, "ok");
    EXPECT_EQ(ReadSent(line, 2), "ok");
    uint8_t c = 0;
    PortGetChar(port, c);
    EXPECT_EQ(c, 'x');
    PortGetChar(port, c);
    EXPECT_EQ(c, 'y');

    std::vector<uint8_t> writes = spy.HandlerWrites();
    bool rearmed = false;
    for (size_t i = 0; i + 1 < writes.size(); ++i) {
      if (writes[i] == 0 && writes[i + 1] != 0) rearmed = true;
    }
    EXPECT_EQ(rearmed, variant != UartVariant::k8250B);
    PortClose(port);
    hardware_->io().Map(base, 8, &uart);
  }
}

struct LineCase {
  int32_t baud;
  uint8_t parity;
  uint8_t data_bits;
  uint8_t stop_bits;
  uint8_t lcr;
};

TEST_F(DriverTest, PortGetLineReadsTheUartBack) {
  Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  const LineCase cases[] = {
      {2400, 0, 8, 1, 0x03}, {9600, 2, 7, 1, 0x1A}, {115200, 1, 8, 2, 0x0F},
      {300, 3, 7, 2, 0x2E},  {19200, 4, 5, 1, 0x38}, {110, 0, 6, 1, 0x01},
  };
  for (const LineCase& c : cases) {
    PortSetLine(port, c.baud, c.parity, c.data_bits, c.stop_bits);
    ASSERT_EQ(CommStatus, 0);
    EXPECT_EQ(UartAt(kCom1).Registers().lcr, c.lcr);
    port->Baud = 0;  // forget, so the answer must come from the UART
    int32_t baud = 0;
    uint8_t parity = 9, data_bits = 0, stop_bits = 0;
    PortGetLine(port, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(baud, 115200 / (115200 / c.baud)) << c.baud;
    EXPECT_EQ(parity, c.parity) << c.baud;
    EXPECT_EQ(data_bits, c.data_bits) << c.baud;
    EXPECT_EQ(stop_bits, c.stop_bits) << c.baud;
    EXPECT_EQ(port->Baud, baud);
  }
  PortClose(port);
}

TEST_F(DriverTest, PortSetLineWithBaudZeroKeepsTheDivisor) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  pc::UartRegisters before = UartAt(kCom1).Registers();
  PortSetLine(port, 0, 2, 7, 2);
  EXPECT_EQ(CommStatus, 0);
  pc::UartRegisters after = UartAt(kCom1).Registers();
  EXPECT_EQ(after.dll, before.dll);
  EXPECT_EQ(after.dlm, before.dlm);
  EXPECT_EQ(after.lcr, 0x1E);
  EXPECT_EQ(line->Settings().baud, 2400u);
  EXPECT_EQ(line->Settings().parity, pc::Parity::Even);
  EXPECT_EQ(port->Baud, 2400);

  PortSetLine(port, 50, 0, 8, 1);
  EXPECT_EQ(CommStatus, CommBadBaud);
  PortSetLine(port, 115201, 0, 8, 1);
  EXPECT_EQ(CommStatus, CommBadBaud);
  EXPECT_EQ(UartAt(kCom1).Registers().lcr, 0x1E);
  PortClose(port);
}

TEST_F(DriverTest, BadBaudAtOpenLeavesNothingBehind) {
  Attach(kCom1, 4);
  pc::InterruptVector before = pc::GetIntVec(0x0C);
  PortRecord* port = nullptr;
  PortOpen(port, 0, 100, 0, 8, 1, 2078, 2078, PortOption::Default);
  EXPECT_EQ(CommStatus, CommBadBaud);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortTable[0], nullptr);
  EXPECT_FALSE(UartIsrEntryUsed(1));
  EXPECT_EQ(pc::GetIntVec(0x0C), before);
  EXPECT_EQ(hardware_->master().PortRead(0x21) & 0x10, 0x10);  // IRQ 4 masked again
}

struct CloseCase {
  uint16_t options;
  bool registers_restored;
  bool dtr_after;
  bool rts_after;
};

class CloseTest : public DriverTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, PutsTheUartBack) {
  const CloseCase& c = GetParam();
  pc::LoopbackLine* line = Attach(kCom1, 4);
  // As the previous owner left it: 9600 8N1, interrupts off, DTR only.
  pc::outp(kCom1 + 3, 0x83);
  pc::outp(kCom1 + 0, 12);
  pc::outp(kCom1 + 1, 0);
  pc::outp(kCom1 + 3, 0x03);
  pc::outp(kCom1 + 1, 0x00);
  pc::outp(kCom1 + 4, 0x01);
  pc::UartRegisters found = UartAt(kCom1).Registers();
  pc::InterruptVector vector_found = pc::GetIntVec(0x0C);
  uint8_t mask_found = hardware_->master().PortRead(0x21);

  PortRecord* port = Open(0, 2078, 2078, c.options);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(pc::GetIntVec(0x0C), UartIsrVector(1));
  EXPECT_EQ(hardware_->master().PortRead(0x21) & 0x10, 0);
  EXPECT_EQ(UartAt(kCom1).Registers().mcr & 0x08, 0x08);
  EXPECT_EQ(UartAt(kCom1).Registers().ier, 0x0D);
  EXPECT_EQ(UartAt(kCom1).Registers().dll, 48);  // 2400 baud

  PortClose(port);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortTable[0], nullptr);
  EXPECT_FALSE(UartIsrEntryUsed(1));
  pc::UartRegisters left = UartAt(kCom1).Registers();
  EXPECT_EQ(pc::GetIntVec(0x0C), vector_found);
  EXPECT_EQ(hardware_->master().PortRead(0x21), mask_found);
  EXPECT_EQ(left.mcr & 0x08, 0);  // OUT2 off either way
  if (c.registers_restored) {
    EXPECT_EQ(left.lcr, found.lcr);
    EXPECT_EQ(left.dll, found.dll);
    EXPECT_EQ(left.dlm, found.dlm);
    EXPECT_EQ(left.ier, found.ier);
    EXPECT_EQ(left.fcr, found.fcr);
  } else {
    EXPECT_EQ(left.dll, 48);
    EXPECT_EQ(left.ier, 0);
  }
  EXPECT_EQ(line->Dtr(), c.dtr_after);
  EXPECT_EQ(line->Rts(), c.rts_after);
  if (!c.dtr_after && !c.rts_after) {
    EXPECT_EQ(left.mcr, 0);
  }

  PortClose(port);  // an empty variable is accepted
  EXPECT_EQ(CommStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Options, CloseTest,
                         ::testing::Values(CloseCase{0x0077, true, false, false},  // the program's
                                           CloseCase{0x0057, true, true, false},   // as found: DTR only
                                           CloseCase{0x0067, false, false, false},  // drop lines
                                           CloseCase{0x0047, false, true, true}));  // lines stay up

TEST_F(DriverTest, FifthPortFailsAndTheFourStayUntouched) {
  // Distinct IRQs, so the four ports can be checked working afterwards; COM4 on the
  // slave controller.
  PortSetComAddress(2, 0x3E8, 5, 0);
  PortSetComAddress(3, 0x2E8, 10, 0);
  const struct {
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
  } coms[] = {{0x3F8, 4, 0x0C}, {0x2F8, 3, 0x0B}, {0x3E8, 5, 0x0D}, {0x2E8, 10, 0x72}};
  pc::LoopbackLine* lines[4];
  PortRecord* ports[4];
  for (int i = 0; i < 4; ++i) {
    lines[i] = Attach(coms[i].base, coms[i].irq);
    ports[i] = Open(static_cast<uint8_t>(i));
    ASSERT_NE(ports[i], nullptr);
    EXPECT_EQ(ports[i]->TableSlot, i + 1);
    EXPECT_EQ(ports[i]->IsrSlot, i + 1);
  }
  EXPECT_EQ(ports[3]->Options & PortOption::IrqOnSlave, PortOption::IrqOnSlave);
  pc::LoopbackLine* fifth_line = Attach(0x4220, 3);
  pc::UartRegisters fifth_before = UartAt(0x4220).Registers();

  PortRecord* fifth = nullptr;
  PortOpen(fifth, 4, 2400, 0, 8, 1, 2078, 2078, PortOption::Default);
  EXPECT_EQ(CommStatus, CommNoFreeSlot);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(PortTable[4], nullptr);
  pc::UartRegisters fifth_after = UartAt(0x4220).Registers();
  fifth_after.iir = fifth_before.iir;
  EXPECT_EQ(fifth_after, fifth_before);
  EXPECT_FALSE(fifth_line->Dtr());

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PortTable[i], ports[i]);
    EXPECT_EQ(pc::GetIntVec(coms[i].vector), UartIsrVector(static_cast<uint8_t>(i + 1)));
    std::string ping = "ping" + std::to_string(i);
    lines[i]->FarWrite(ping);
    ASSERT_TRUE(WaitFor([&] { return PortInUsed(ports[i]) == ping.size(); }));
    std::string got;
    for (size_t n = 0; n < ping.size(); ++n) {
      uint8_t c = 0;
      PortGetChar(ports[i], c);
      got += static_cast<char>(c);
    }
    EXPECT_EQ(got, ping);
    PortPutString(ports[i], "pong");
    EXPECT_EQ(ReadSent(lines[i], 4), "pong");
  }
  for (PortRecord*& port : ports) PortClose(port);
  EXPECT_EQ(hardware_->slave().PortRead(0xA1) & 0x04, 0x04);  // IRQ 10 masked again
}

TEST_F(DriverTest, SendBreakHoldsTheLineWhileAZeroShiftsOut) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSendBreak(port);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(ReadSent(line, 1), std::string(1, '\0'));
  EXPECT_FALSE(line->BreakOn());
  EXPECT_EQ(UartAt(kCom1).Registers().lcr, 0x03);
  PortClose(port);
}

TEST_F(DriverTest, ModemControlAndStatus) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(line->Dtr());
  EXPECT_TRUE(line->Rts());
  PortSetDTR(port, false);
  EXPECT_FALSE(line->Dtr());
  EXPECT_TRUE(line->Rts());
  PortSetRTS(port, false);
  EXPECT_FALSE(line->Rts());
  bool dtr = true, rts = true;
  PortGetModemControl(port, dtr, rts);
  EXPECT_FALSE(dtr);
  EXPECT_FALSE(rts);
  EXPECT_EQ(port->ModemControl, 0x08);  // OUT2 stays on
  PortSetModemControl(port, true, true);
  EXPECT_TRUE(line->Dtr());

  // A DCD drop reaches ModemStatus through the modem-status interrupt; the delta stays.
  line->SetModemStatus(modem_in::kCts | modem_in::kDsr);
  ASSERT_TRUE(WaitFor([&] { return (PortModemStatus(port) & 0x80) == 0; }));
  EXPECT_EQ(PortModemStatus(port) & 0x08, 0x08);
  line->SetModemStatus(modem_in::kCts);
  ASSERT_TRUE(WaitFor([&] { return (PortModemStatus(port) & 0x20) == 0; }));
  EXPECT_EQ(PortModemStatus(port) & 0x0B, 0x0A);  // delta DSR, and delta DCD kept
  PortClose(port);
}

// ---------------------------------------------------------------------------------
// Flow control

TEST_F(DriverTest, ReceivedXoffHoldsTheTransmitterAndXonReleasesIt) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSoftwareFlowOn(port, 1800, 278, 3);
  ASSERT_EQ(CommStatus, 0);
  EXPECT_EQ(PortSoftwareFlowState(port), 1);

  line->FarWrite(std::string(1, kXoff));
  ASSERT_TRUE(WaitFor([&] { return PortSoftwareFlowState(port) == 2; }));
  PortPutString(port, "held back");
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(port->TxHoldReason, 2);
  EXPECT_EQ(PortOutUsed(port), 9);
  EXPECT_EQ(line->FarRead(), "");

  line->FarWrite(std::string(1, kXon));
  EXPECT_EQ(ReadSent(line, 9), "held back");
  EXPECT_EQ(PortSoftwareFlowState(port), 1);
  EXPECT_TRUE(WaitFor([&] { return PortOutUsed(port) == 0; }));
  // Neither flow character reached the receive ring.
  EXPECT_FALSE(PortCharReady(port));
  PortClose(port);
}

TEST_F(DriverTest, FlowCharactersAreDataWhenNotObeyed) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSoftwareFlowOn(port, 1800, 278, 1);  // send XOFF/XON only
  line->FarWrite(std::string{static_cast<char>(kXoff), static_cast<char>(kXon)});
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 2; }));
  uint8_t c = 0;
  PortGetChar(port, c);
  EXPECT_EQ(c, kXoff);
  PortGetChar(port, c);
  EXPECT_EQ(c, kXon);
  PortPutChar(port, 'z');
  EXPECT_EQ(ReadSent(line, 1), "z");
  PortClose(port);
}

TEST_F(DriverTest, XoffAndXonCharactersCanBeChangedAndReleased) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSoftwareFlowOn(port, 1800, 278, 2);
  PortSetXonXoffChars(port, 'Q', 'S', false);
  line->FarWrite("S");
  ASSERT_TRUE(WaitFor([&] { return PortSoftwareFlowState(port) == 2; }));
  PortPutString(port, "abc");
  EXPECT_EQ(line->FarRead(), "");
  PortSetXonXoffChars(port, 'X', 'X', true);  // equal characters change nothing
  EXPECT_EQ(port->XonChar, 'Q');
  EXPECT_EQ(ReadSent(line, 3), "abc");
  EXPECT_EQ(PortSoftwareFlowState(port), 1);
  PortClose(port);
}

// The program keeps the handler's count as it last read it, so the fill it knows can be
// low by bytes stored since. A release of receive flow is judged on the fill read again:
// bytes that came in meanwhile hold the XON back until the ring really runs low.
TEST_F(DriverTest, ReceiveFlowIsReleasedOnTheFillReadAgain) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSoftwareFlowOn(port, 1800, 278, 3);
  const std::string data = Text(2400);
  line->FarWrite(data.substr(0, 1900));  // this far end does not obey the XOFF
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 1900; }));
  EXPECT_EQ(ReadSent(line, 1), std::string(1, kXoff));

  std::string got;
  uint8_t c = 0;
  for (int i = 0; i < 1900 - 278; ++i) {  // 278 left, as far as the program has looked
    PortGetChar(port, c);
    got += static_cast<char>(c);
  }
  line->FarWrite(data.substr(1900));
  // Watched on the handler's own count, which leaves the program's copy as it was.
  ASSERT_TRUE(WaitFor([&] { return port->InStored.load() == 2400; }));
  PortGetChar(port, c);  // 277 by the old copy, 777 in fact
  got += static_cast<char>(c);
  EXPECT_EQ(line->FarRead(), "") << "XON with 777 bytes waiting";
  EXPECT_EQ(PortSoftwareFlowState(port), 3);

  while (PortInUsed(port) >= 279) {
    PortGetChar(port, c);
    got += static_cast<char>(c);
  }
  PortGetChar(port, c);  // leaves 277 waiting
  got += static_cast<char>(c);
  EXPECT_EQ(ReadSent(line, 1), std::string(1, kXon));
  while (PortCharReady(port)) {
    PortGetChar(port, c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, data);
  PortClose(port);
}

TEST_F(DriverTest, SoftwareReceiveFlowSendsXoffOnceAndXonOnce) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSoftwareFlowOn(port, 1800, 278, 3);
  std::string data = Text(1900);

  line->FarWrite(data.substr(0, 1800));
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 1800; }));
  EXPECT_EQ(line->FarRead(), "");
  line->FarWrite(data.substr(1800, 1));  // arrives with 1800 waiting
  EXPECT_EQ(ReadSent(line, 1), std::string(1, kXoff));
  EXPECT_EQ(PortSoftwareFlowState(port), 3);
  line->FarWrite(data.substr(1801));
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 1900; }));
  EXPECT_EQ(line->FarRead(), "");  // once

  std::string got;
  while (PortInUsed(port) >= 279) {
    uint8_t c = 0;
    PortGetChar(port, c);
    got += static_cast<char>(c);
    ASSERT_EQ(line->FarRead(), "") << "XON too early, at " << got.size();
  }
  uint8_t c = 0;
  PortGetChar(port, c);  // leaves 277 waiting
  got += static_cast<char>(c);
  EXPECT_EQ(line->FarRead(), std::string(1, kXon));
  EXPECT_EQ(PortSoftwareFlowState(port), 1);
  while (PortCharReady(port)) {
    PortGetChar(port, c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(line->FarRead(), "");  // once
  PortClose(port);
}

// A byte with a parity error in the middle of a FIFO burst (the FIFO on): the handler drains it in
// one pass, and its line-status reads are what see the error (reading clears it in the
// UART, so no line-status interrupt follows). One read reports it; every byte arrives.
TEST_F(DriverTest, ALineErrorInsideAFifoBurstIsReportedOnce) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  UartSetFifo(kCom1, true, 14);
  pc::disable();  // the whole burst waits in the FIFO before the handler runs
  line->FarWrite("xyz");
  line->FarWriteWithErrors('a', 0x04);
  line->FarWrite("bc");
  const bool pulled = WaitFor([&] { return line->Pending() == 0; });
  pc::enable();
  ASSERT_TRUE(pulled);
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 6; }));
  std::string got;
  int parity_reports = 0;
  while (PortCharReady(port)) {
    uint8_t c = 0;
    PortGetChar(port, c);
    got += static_cast<char>(c);
    parity_reports += CommStatus == 12902;
  }
  EXPECT_EQ(got, "xyzabc");
  EXPECT_EQ(parity_reports, 1);
  PortClose(port);
}

// The handler's count during a drain may be high by what the program took meanwhile:
// a decision on a level (flow control, a full ring) reads the ring's count again first.
TEST(ReceiveTally, ALevelIsJudgedOnTheCountReadAgain) {
  PortRecord port;
  port.InStored.store(1800);
  uart::RxTally tally;
  tally.Refresh(&port);
  tally.stored = 5;
  EXPECT_EQ(tally.Used(), 1805);
  port.InTaken.store(1700);  // the program took 1700 meanwhile
  EXPECT_FALSE(tally.AtLeast(&port, 1800));
  EXPECT_EQ(tally.Used(), 105);
  EXPECT_TRUE(tally.AtLeast(&port, 105));
  tally.Publish(&port);
  EXPECT_EQ(uart::InWaiting(&port), 105);
  EXPECT_EQ(tally.stored, 0);
  EXPECT_EQ(tally.Used(), 105);
}

// The handler's stored bytes are published in groups that end where the ring's next byte
// starts a cache line, at the wrap, or after a line's worth: a program reading right
// behind it then takes each line of the ring once per group.
TEST(ReceiveTally, GroupsEndAtCacheLinesAtTheWrapAndAfterALinesWorth) {
  alignas(64) uint8_t ring[320] = {};
  PortRecord port;
  port.InBuffer = ring + 10;  // the ring's cache lines start at positions 54, 118, 182 ...
  port.InEnd = 250;
  struct Case {
    uint16_t head;    // InHead after the byte just stored
    uint16_t stored;  // bytes of the group so far
    bool ends;
  };
  const Case cases[] = {
      {53, 5, false}, {54, 5, true}, {55, 1, false}, {117, 63, false}, {118, 64, true},
      {182, 3, true}, {200, 18, false}, {0, 10, true}, {1, 1, false}, {30, 64, true},
  };
  for (const Case& c : cases) {
    uart::RxTally tally;
    port.InHead = c.head;
    tally.stored = c.stored;
    EXPECT_EQ(tally.GroupEnds(&port), c.ends) << c.head << " " << c.stored;
  }
}

// A transfer protocol's receive loop: its abort-key poll, then the port. The key polls
// are empty, yet bytes waiting in the ring are work: the loop must never be let to wait
// while there are any, and waits again once the ring is empty. The same with a FIFO the
// firmware left on, and for a stream larger than the ring under hardware receive flow
// (RTS falls and rises again: the interrupt that brings the next bytes is requested
// before the loop could find the ring empty).
TEST_F(DriverTest, BytesWaitingInTheRingKeepAPollingLoopAwake) {
  struct Case {
    uint8_t com;  // a UART of its own for each case
    bool fifo;
    size_t bytes;
    bool flow;
  };
  const Case cases[] = {{0, false, 1500, false}, {1, true, 1500, false}, {2, false, 6000, true}, {3, true, 6000, true}};
  const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fifo ? "FIFO on, " : "FIFO off, ") + std::to_string(c.bytes));
    const uint16_t base = bases[c.com];
    pc::LoopbackLine* line = Attach(base, c.com % 2 == 0 ? 4 : 3);
    if (c.fifo) pc::outp(base + 2, 0x81);  // as the firmware leaves it
    PortRecord* port = Open(c.com);
    ASSERT_NE(port, nullptr);
    if (c.fifo) {
      EXPECT_EQ(UartAt(base).Registers().fcr, 0xC1);  // kept, with the 14-byte trigger
    }
    if (c.flow) PortHardwareFlowOn(port, 1800, 278, 0x0A);
    const std::string data = Text(c.bytes);
    line->FarWrite(data);
    const size_t first = std::min<size_t>(c.bytes, c.flow ? 1800 : c.bytes);
    ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) >= first; }));

    const uint64_t waits = idle_.Waits();
    std::string got;
    for (size_t polls = 0; got.size() < data.size() && polls < 100 * data.size(); ++polls) {
      idle_.Poll(false);  // the abort key: nothing pressed
      if (!PortCharReady(port)) continue;
      uint8_t ch = 0;
      PortGetChar(port, ch);
      got += static_cast<char>(ch);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(idle_.Waits(), waits);

    for (int i = 0; i < pc::Idle::kIdlePolls * 4; ++i) {
      idle_.Poll(false);
      EXPECT_FALSE(PortCharReady(port));
    }
    EXPECT_GE(idle_.Waits(), waits + 2);
    PortClose(port);
  }
}

TEST_F(DriverTest, HardwareReceiveFlowDropsRtsOnceAndRaisesItOnce) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortHardwareFlowOn(port, 1800, 278, 0x0A);
  ASSERT_EQ(CommStatus, 0);
  EXPECT_EQ(PortHardwareFlowState(port), 1);
  std::string data;
  for (int i = 0; i < 2400; ++i) data += static_cast<char>(i * 7);

  line->FarWrite(data.substr(0, 1800));
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 1800; }));
  EXPECT_TRUE(line->Rts());
  line->FarWrite(data.substr(1800));
  // The far end keeps what it could not send; one byte may already sit in the UART.
  ASSERT_TRUE(WaitFor([&] { return !line->Rts() && PortInUsed(port) + line->Pending() == data.size(); }));
  EXPECT_TRUE(line->Dtr());
  EXPECT_GE(PortInUsed(port), 1801);
  EXPECT_LE(PortInUsed(port), 1802);
  EXPECT_EQ(PortHardwareFlowState(port), 3);

  std::string got;
  while (PortInUsed(port) >= 279) {
    uint8_t c = 0;
    PortGetChar(port, c);
    got += static_cast<char>(c);
    ASSERT_FALSE(line->Rts()) << "RTS raised too early, at " << got.size();
  }
  uint8_t c = 0;
  PortGetChar(port, c);
  got += static_cast<char>(c);
  EXPECT_TRUE(line->Rts());
  while (got.size() < data.size()) {
    if (PortCharReady(port)) {
      PortGetChar(port, c);
      got += static_cast<char>(c);
      ASSERT_EQ(CommStatus, 0);
    }
    ASSERT_TRUE(line->Rts()) << "dropped again at " << got.size();
    ASSERT_TRUE(PortCharReady(port) || WaitFor([&] { return PortCharReady(port) || got.size() == data.size(); }));
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(PortHardwareFlowState(port), 1);
  PortClose(port);
}

TEST_F(DriverTest, FlushingTheReceiveRingReleasesTheFarEnd) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 100, 100);
  ASSERT_NE(port, nullptr);
  PortHardwareFlowOn(port, 50, 20, 0x02);
  PortSoftwareFlowOn(port, 50, 20, 1);
  line->FarWrite(Text(60));
  ASSERT_TRUE(WaitFor([&] { return !line->Rts() && PortInUsed(port) + line->Pending() == 60; }));
  EXPECT_EQ(ReadSent(line, 1), std::string(1, kXoff));
  size_t flushed = PortInUsed(port);
  PortFlushInput(port);
  EXPECT_TRUE(line->Rts());
  EXPECT_EQ(ReadSent(line, 1), std::string(1, kXon));
  EXPECT_EQ(PortHardwareFlowState(port), 1);
  EXPECT_EQ(PortSoftwareFlowState(port), 1);
  // What the far end still held arrives after the flush, and only that.
  ASSERT_TRUE(WaitFor([&] { return line->Pending() == 0 && PortInUsed(port) == 60 - flushed; }));
  uint8_t c = 0;
  PortGetChar(port, c);
  EXPECT_EQ(c, static_cast<uint8_t>(Text(60)[flushed]));
  PortClose(port);
}

// Bytes the program has not looked at yet are flushed with the rest: afterwards the ring
// reads as empty to every call, and what comes next is read from its first byte.
TEST_F(DriverTest, AFlushEmptiesTheRingOfBytesNotYetLookedAt) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 100, 100);
  ASSERT_NE(port, nullptr);
  line->FarWrite("first");
  // Watched on the handler's own count, so the program has not seen them.
  ASSERT_TRUE(WaitFor([&] { return port->InStored.load() == 5; }));
  PortFlushInput(port);
  EXPECT_FALSE(PortCharReady(port));
  EXPECT_EQ(PortInUsed(port), 0);
  uint8_t c = 0;
  PortPeekChar(port, c, 1);
  EXPECT_EQ(CommStatus, CommNoChar);
  PortGetChar(port, c);
  EXPECT_EQ(CommStatus, CommNoChar);

  line->FarWrite("next");
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 4; }));
  std::string got;
  while (PortCharReady(port)) {
    PortGetChar(port, c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, "next");
  PortClose(port);
}

TEST_F(DriverTest, FlowLevelsAreChecked) {
  Attach(kCom1, 4);
  PortRecord* port = Open(0, 2078, 2078);
  ASSERT_NE(port, nullptr);
  const struct {
    uint16_t stop;
    uint16_t start;
    bool ok;
  } cases[] = {{1800, 278, true}, {2078, 10, true}, {2079, 278, false}, {9, 9, false},
               {100, 101, false}, {100, 9, false},  {10, 10, true}};
  for (const auto& c : cases) {
    PortSetSoftwareFlow(port, true, c.stop, c.start, 1);
    EXPECT_EQ(CommStatus, c.ok ? 0 : CommBadFlowLevels) << c.stop << "/" << c.start;
    PortSetHardwareFlow(port, true, c.stop, c.start, 0x02);
    EXPECT_EQ(CommStatus, c.ok ? 0 : CommBadFlowLevels) << c.stop << "/" << c.start;
  }
  // Levels matter only when receive flow is asked for.
  PortSetSoftwareFlow(port, true, 0, 0, 2);
  EXPECT_EQ(CommStatus, 0);
  PortSetHardwareFlow(port, true, 0, 0, 0x08);
  EXPECT_EQ(CommStatus, 0);
  PortSetHardwareFlow(port, true, 1800, 278, 0);
  EXPECT_EQ(CommStatus, CommBadArgument);
  // The high bits only give the level of a line a low bit turned on: alone they use no
  // line, so unchecked levels can never drop DTR or RTS on every byte.
  const struct {
    uint8_t options;
    uint8_t rx_mask, rx_idle, tx_mask, tx_levels;
  } bits[] = {{0x10, 0, 0, 0, 0},       {0x20, 0, 0, 0, 0},       {0xF0, 0, 0, 0, 0},
              {0x11, 0x01, 0, 0, 0},    {0x22, 0x02, 0, 0, 0},    {0x03, 0x03, 0x03, 0, 0},
              {0x0C, 0, 0, 0x30, 0x30}, {0x44, 0, 0, 0x20, 0},    {0x88, 0, 0, 0x10, 0},
              {0x0A, 0x02, 0x02, 0x10, 0x10}};
  for (const auto& b : bits) {
    const bool uses_receive_lines = (b.options & 0x03) != 0;
    PortSetHardwareFlow(port, true, uses_receive_lines ? 1800 : 0, uses_receive_lines ? 278 : 0,
                        b.options);
    EXPECT_EQ(CommStatus, 0) << int(b.options);
    EXPECT_EQ(port->HwRxMask.load(), b.rx_mask) << int(b.options);
    EXPECT_EQ(port->HwRxIdleLevels.load(), b.rx_idle) << int(b.options);
    EXPECT_EQ(port->HwTxMask.load(), b.tx_mask) << int(b.options);
    EXPECT_EQ(port->HwTxLevels.load(), b.tx_levels) << int(b.options);
  }
  PortHardwareFlowOff(port);
  port->ProtocolMode = true;
  PortSetHardwareFlow(port, true, 1800, 278, 0);
  EXPECT_EQ(CommStatus, CommBadArgument - CommClass);
  PortClose(port);
}

TEST_F(DriverTest, CtsHoldsTheTransmitter) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  HoldByCts(port, line);
  PortPutString(port, "wait");
  EXPECT_EQ(PortHardwareFlowState(port), 2);
  EXPECT_EQ(line->FarRead(), "");
  line->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
  EXPECT_EQ(ReadSent(line, 4), "wait");
  EXPECT_TRUE(WaitFor([&] { return PortHardwareFlowState(port) == 1; }));
  PortClose(port);
}

// ---------------------------------------------------------------------------------
// Receive errors

TEST_F(DriverTest, RingOverflowIsReportedWithTheNextByte) {
  for (bool protocol : {false, true}) {
    SCOPED_TRACE(protocol);
    pc::LoopbackLine* line = protocol ? Attach(0x2F8, 3) : Attach(kCom1, 4);
    PortRecord* port = Open(protocol ? 1 : 0, 10, 10);
    ASSERT_NE(port, nullptr);
    port->ProtocolMode = protocol;
    line->FarWrite("ABCDEFGHIJKL");
    ASSERT_TRUE(WaitFor([&] { return line->Pending() == 0 && port->OverflowCount == 2; }));
    uint8_t c = 0;
    PortGetChar(port, c);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(CommStatus, protocol ? CommRingFull : CommClass + CommRingFull);
    EXPECT_EQ(port->OverflowCount, 0);
    PortGetChar(port, c);
    EXPECT_EQ(c, 'B');
    EXPECT_EQ(CommStatus, 0);
    PortClose(port);
  }
}

struct ErrorCase {
  const char* name;
  bool overrun;
  uint8_t errors;      // parity 0x04, framing 0x08 on the first byte
  bool overflow;       // the ring also overflowed
  uint16_t first;      // reported with the first byte
  uint16_t second;     // and with the second
};

class LineErrorTest : public DriverTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LineErrorTest, ReportedInOrderOfPriority) {
  const ErrorCase& c = GetParam();
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 10, 10);
  ASSERT_NE(port, nullptr);
  if (c.overrun) line->InjectOverrun();
  line->FarWriteWithErrors('a', c.errors);
  line->FarWrite(c.overflow ? "bcdefghijkl" : "bc");
  size_t stored = c.overflow ? 10 : 3;
  ASSERT_TRUE(WaitFor([&] { return line->Pending() == 0 && PortInUsed(port) == stored; }));
  ASSERT_TRUE(WaitFor([&] { return !c.overrun || (port->LineStatus & 0x02) != 0; }));
  uint8_t ch = 0;
  PortGetChar(port, ch);
  EXPECT_EQ(ch, 'a');
  EXPECT_EQ(CommStatus, c.first);
  EXPECT_EQ(port->LineStatus & 0x0E, 0);
  PortGetChar(port, ch);
  EXPECT_EQ(ch, 'b');
  EXPECT_EQ(CommStatus, c.second);
  PortGetChar(port, ch);
  EXPECT_EQ(ch, 'c');
  EXPECT_EQ(CommStatus, 0);
  PortClose(port);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LineErrorTest,
    ::testing::Values(ErrorCase{"Overrun", true, 0x00, false, 12901, 0},
                      ErrorCase{"Parity", false, 0x04, false, 12902, 0},
                      ErrorCase{"Framing", false, 0x08, false, 12903, 0},
                      ErrorCase{"AllThree", true, 0x0C, false, 12901, 0},
                      ErrorCase{"ParityBeforeFraming", false, 0x0C, false, 12902, 0},
                      ErrorCase{"OverrunBeforeOverflow", true, 0x00, true, 12901, 12921},
                      ErrorCase{"FramingBeforeOverflow", false, 0x08, true, 12903, 12921}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(DriverTest, BreakIsRecordedInLineStatus) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  line->FarBreak();
  ASSERT_TRUE(WaitFor([&] { return PortCharReady(port); }));
  EXPECT_EQ(port->LineStatus & 0x10, 0x10);
  uint8_t c = 0xAA;
  PortGetChar(port, c);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(CommStatus, 0);  // a break alone is no error code
  PortLineStatus(port);      // replaces what was accumulated
  EXPECT_EQ(port->LineStatus & 0x10, 0);
  PortClose(port);
}

// ---------------------------------------------------------------------------------
// Throughput

TEST_F(DriverTest, LargeTransferBothWaysArrivesByteForByte) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortHardwareFlowOn(port, 1800, 278, 0x0A);
  std::mt19937 random(42);
  const size_t size = 256 * 1024;
  std::string inbound(size, '\0'), outbound(size, '\0');
  for (char& ch : inbound) ch = static_cast<char>(random());
  for (char& ch : outbound) ch = static_cast<char>(random());

  line->FarWrite(inbound);
  std::string received, sent;
  received.reserve(size);
  size_t queued = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((received.size() < size || sent.size() < size) && std::chrono::steady_clock::now() < deadline) {
    if (queued < size) {
      uint16_t room = PortOutFree(port);
      uint16_t chunk = static_cast<uint16_t>(std::min<size_t>({room, size - queued, 1024}));
      if (chunk > 0) {
        uint16_t written = 0;
        PortPutBlockFast(port, reinterpret_cast<const uint8_t*>(outbound.data()) + queued, chunk, written);
        ASSERT_EQ(CommStatus, 0);
        ASSERT_EQ(written, chunk);
        queued += written;
      }
    }
    while (PortCharReady(port)) {
      uint8_t ch = 0;
      PortGetChar(port, ch);
      ASSERT_EQ(CommStatus, 0) << "at " << received.size();
      received += static_cast<char>(ch);
    }
    sent += line->FarRead();
  }
  ASSERT_EQ(received.size(), size);
  ASSERT_EQ(sent.size(), size);
  EXPECT_TRUE(received == inbound);
  EXPECT_TRUE(sent == outbound);
  EXPECT_EQ(port->OverflowCount, 0);
  PortClose(port);
}

}  // namespace
