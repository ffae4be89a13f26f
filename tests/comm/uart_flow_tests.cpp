// Flow control of the UART driver where the far end or this side is held: releases when
// the flow control is switched off or the receive ring flushed, XOFF in the middle of a
// stream, the transmit hold levels and DTR as the receive-flow line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "comm/driver_rig.h"
#include "platform/pc/bios.h"

namespace {

using comm_rig::WaitFor;
using driver_rig::kCom1;
using driver_rig::kXoff;
using driver_rig::kXon;
using driver_rig::Text;
namespace modem_in = pc::modem_in;

class FlowTest : public driver_rig::DriverRig {
 protected:
  // A 100-byte port whose far end has been sent XOFF: 51 bytes arrived with 50 waiting.
  PortRecord* OpenWithXoffSent(pc::LoopbackLine* line) {
    PortRecord* port = Open(0, 100, 100);
    PortSoftwareFlowOn(port, 50, 20, 1);
    EXPECT_EQ(CommStatus, 0);
    line->FarWrite(Text(51));
    EXPECT_TRUE(WaitFor([&] { return PortInUsed(port) == 51; }));
    EXPECT_EQ(ReadSent(line, 1), std::string(1, kXoff));
    EXPECT_EQ(PortSoftwareFlowState(port), 3);
    return port;
  }

  // Holds the transmitter by CTS and fills `count` bytes of the transmit ring.
  void QueueHeldByCts(PortRecord* port, pc::LoopbackLine* line, size_t count) {
    PortHardwareFlowOn(port, 0, 0, 0x08);
    ASSERT_EQ(CommStatus, 0);
    DropCts(port, line);
    PortPutString(port, Text(count, 7));
    ASSERT_EQ(CommStatus, 0);
    ASSERT_EQ(PortOutUsed(port), count);
    ASSERT_EQ(PortHardwareFlowState(port), 2);
  }
};

// The XON of a flush goes out at once, ahead of the ring: a full ring held by CTS, or a
// transmit flush in the same call, must not lose it.
TEST_F(FlowTest, FlushSendsTheXonAtOnceWhateverTheTransmitRingHolds) {
  const struct {
    const char* name;
    size_t queued;
    bool flush_out;
    uint16_t out_used_after;
  } cases[] = {
      {"ring full", 100, false, 100},
      {"ring full, both flushed", 100, true, 0},
      {"some queued, both flushed", 30, true, 0},
  };
  pc::LoopbackLine* line = Attach(kCom1, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord* port = OpenWithXoffSent(line);
    ASSERT_NE(port, nullptr);
    QueueHeldByCts(port, line, c.queued);
    PortFlush(port, true, c.flush_out);
    EXPECT_EQ(ReadSent(line, 1), std::string(1, kXon));
    EXPECT_EQ(PortSoftwareFlowState(port), 1);
    EXPECT_EQ(PortInUsed(port), 0);
    EXPECT_EQ(PortOutUsed(port), c.out_used_after);
    // CTS up again: only what the ring still held follows, and no second XON.
    line->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
    if (c.out_used_after > 0) {
      EXPECT_EQ(ReadSent(line, c.out_used_after), Text(c.out_used_after, 7));
    }
    ASSERT_TRUE(WaitFor([&] { return PortOutUsed(port) == 0; }));
    EXPECT_EQ(line->FarRead(), "");
    PortClose(port);
  }
}

// A far end stopped by XOFF or by a dropped line goes again when the flow control that
// stopped it is switched off, or set anew.
enum class Change { SoftwareOff, SoftwareOnAgain, HardwareOff, HardwareOnAgain };

struct ReleaseCase {
  const char* name;
  Change change;
  uint8_t sw_state_after;
  uint8_t hw_state_after;
};

class ReleaseTest : public FlowTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, SwitchingFlowControlReleasesAHeldFarEnd) {
  const ReleaseCase& c = GetParam();
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 100, 100);
  ASSERT_NE(port, nullptr);
  const bool software = c.change == Change::SoftwareOff || c.change == Change::SoftwareOnAgain;
  if (software) {
    PortSoftwareFlowOn(port, 50, 20, 1);
  } else {
    PortHardwareFlowOn(port, 50, 20, 0x02);
  }
  ASSERT_EQ(CommStatus, 0);
  line->FarWrite(Text(60));
  if (software) {
    ASSERT_EQ(ReadSent(line, 1), std::string(1, kXoff));
    ASSERT_EQ(PortSoftwareFlowState(port), 3);
  } else {
    ASSERT_TRUE(WaitFor([&] { return !line->Rts(); }));
    ASSERT_EQ(PortHardwareFlowState(port), 3);
  }
  switch (c.change) {
    case Change::SoftwareOff: PortSoftwareFlowOff(port); break;
    // Set anew with room for what the far end still holds.
    case Change::SoftwareOnAgain: PortSoftwareFlowOn(port, 90, 20, 1); break;
    case Change::HardwareOff: PortHardwareFlowOff(port); break;
    case Change::HardwareOnAgain: PortHardwareFlowOn(port, 90, 20, 0x02); break;
  }
  EXPECT_EQ(CommStatus, 0);
  if (software) {
    EXPECT_EQ(ReadSent(line, 1), std::string(1, kXon));
  } else {
    EXPECT_TRUE(line->Rts());
    EXPECT_TRUE(line->Dtr());
    EXPECT_FALSE(port->HwRxStopped.load());
  }
  EXPECT_EQ(PortSoftwareFlowState(port), c.sw_state_after);
  EXPECT_EQ(PortHardwareFlowState(port), c.hw_state_after);
  // The far end's bytes all arrive: the ring has room for them.
  ASSERT_TRUE(WaitFor([&] { return line->Pending() == 0 && PortInUsed(port) == 60; }));
  EXPECT_EQ(Drain(port), Text(60));
  EXPECT_EQ(line->FarRead(), "");  // one XON, no second XOFF
  PortClose(port);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ReleaseTest,
    ::testing::Values(ReleaseCase{"SoftwareOff", Change::SoftwareOff, 0, 0},
                      ReleaseCase{"SoftwareOnAgain", Change::SoftwareOnAgain, 1, 0},
                      ReleaseCase{"HardwareOff", Change::HardwareOff, 0, 0},
                      ReleaseCase{"HardwareOnAgain", Change::HardwareOnAgain, 0, 1}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// This side's transmitter, held by a received XOFF or by CTS, sends its queue as soon as
// the flow control that held it is switched off.
TEST_F(FlowTest, SwitchingFlowControlOffSendsWhatWasHeld) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  for (bool software : {true, false}) {
    SCOPED_TRACE(software ? "held by XOFF" : "held by CTS");
    PortRecord* port = Open(0);
    ASSERT_NE(port, nullptr);
    if (software) {
      PortSoftwareFlowOn(port, 1800, 278, 2);
      line->FarWrite(std::string(1, kXoff));
      ASSERT_TRUE(WaitFor([&] { return PortSoftwareFlowState(port) == 2; }));
      PortPutString(port, "held");
    } else {
      QueueHeldByCts(port, line, 4);
    }
    ASSERT_EQ(line->FarRead(), "");
    if (software) {
      PortSoftwareFlowOff(port);
    } else {
      PortHardwareFlowOff(port);
    }
    EXPECT_EQ(ReadSent(line, 4), software ? "held" : Text(4, 7));
    EXPECT_TRUE(WaitFor([&] { return PortOutUsed(port) == 0; }));
    PortClose(port);
    line->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
  }
}

constexpr uint8_t kAllUp = modem_in::kCts | modem_in::kDsr | modem_in::kDcd;

// The watched modem-status lines and the levels they are expected at: the transmitter
// waits while a watched line is at the other level.
TEST_F(FlowTest, TransmitHoldFollowsTheWatchedLinesAndTheirLevels) {
  const struct {
    const char* name;
    uint8_t options;
    uint8_t holding;    // modem inputs that hold the transmitter
    uint8_t releasing;  // and that let it go
  } cases[] = {
      {"CTS high", 0x08, modem_in::kDsr | modem_in::kDcd, kAllUp},
      {"CTS expected low", 0x88, kAllUp, modem_in::kDsr | modem_in::kDcd},
      {"DSR high", 0x04, modem_in::kCts | modem_in::kDcd, kAllUp},
      {"DSR expected low", 0x44, kAllUp, modem_in::kCts | modem_in::kDcd},
      {"both, DSR low", 0x0C, modem_in::kCts | modem_in::kDcd, kAllUp},
      {"both, CTS low", 0x0C, modem_in::kDsr | modem_in::kDcd, kAllUp},
      {"both, DSR expected low", 0x4C, kAllUp, modem_in::kCts | modem_in::kDcd},
      {"DSR level without DSR watched", 0x48, modem_in::kDsr | modem_in::kDcd, kAllUp},
  };
  pc::LoopbackLine* line = Attach(kCom1, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord* port = Open(0);
    ASSERT_NE(port, nullptr);
    line->SetModemStatus(c.holding);
    ASSERT_TRUE(WaitFor([&] { return (PortModemStatus(port) & 0x30) == (c.holding & 0x30); }));
    PortHardwareFlowOn(port, 0, 0, c.options);
    ASSERT_EQ(CommStatus, 0);
    EXPECT_EQ(PortHardwareFlowState(port), 1);
    PortPutString(port, "go");
    EXPECT_EQ(PortHardwareFlowState(port), 2);
    EXPECT_EQ(port->TxHoldReason.load(), 1);
    EXPECT_EQ(line->FarRead(), "");
    line->SetModemStatus(c.releasing);
    EXPECT_EQ(ReadSent(line, 2), "go");
    EXPECT_TRUE(WaitFor([&] { return PortHardwareFlowState(port) == 1; }));
    PortClose(port);
    line->SetModemStatus(kAllUp);
  }
}

// DTR as the receive-flow line: dropped at the stop level, raised below the start
// level, and put back by a flush; RTS is left alone throughout.
TEST_F(FlowTest, DtrAsTheReceiveFlowLine) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 100, 100);
  ASSERT_NE(port, nullptr);
  PortHardwareFlowOn(port, 50, 20, 0x01);
  ASSERT_EQ(CommStatus, 0);
  line->FarWrite(Text(60));
  ASSERT_TRUE(WaitFor([&] { return !line->Dtr(); }));
  EXPECT_TRUE(line->Rts());
  EXPECT_EQ(PortHardwareFlowState(port), 3);
  std::string got;
  while (PortInUsed(port) >= 21) {
    uint8_t c = 0;
    PortGetChar(port, c);
    got += static_cast<char>(c);
    ASSERT_FALSE(line->Dtr()) << "raised too early, at " << got.size();
  }
  uint8_t c = 0;
  PortGetChar(port, c);  // leaves 19 waiting
  got += static_cast<char>(c);
  EXPECT_TRUE(line->Dtr());
  EXPECT_TRUE(line->Rts());
  ASSERT_TRUE(WaitFor([&] { return line->Pending() == 0 && PortInUsed(port) + got.size() == 60; }));
  got += Drain(port);
  EXPECT_EQ(got, Text(60));

  // Stopped again, then flushed: DTR goes back to its idle level at once.
  line->FarWrite(Text(60));
  ASSERT_TRUE(WaitFor([&] { return !line->Dtr(); }));
  PortFlushInput(port);
  EXPECT_TRUE(line->Dtr());
  EXPECT_TRUE(line->Rts());
  EXPECT_EQ(PortHardwareFlowState(port), 1);
  EXPECT_EQ(port->ModemControl.load(), 0x0B);
  PortClose(port);
}

// Both halves held at once: state 4, for hardware and for software flow control.
TEST_F(FlowTest, FlowStateFourWhenBothHalvesAreHeld) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  // Software first: the hardware case leaves bytes the far end could not send.
  for (bool software : {true, false}) {
    SCOPED_TRACE(software ? "software" : "hardware");
    PortRecord* port = Open(0, 100, 100);
    ASSERT_NE(port, nullptr);
    if (software) {
      PortSoftwareFlowOn(port, 50, 20, 3);
      line->FarWrite(Text(51));
      ASSERT_EQ(ReadSent(line, 1), std::string(1, kXoff));
      EXPECT_EQ(PortSoftwareFlowState(port), 3);
      line->FarWrite(std::string(1, kXoff));
      ASSERT_TRUE(WaitFor([&] { return PortSoftwareFlowState(port) == 4; }));
      EXPECT_EQ(PortInUsed(port), 51);  // the XOFF was not stored
      PortPutChar(port, 'q');
      EXPECT_EQ(port->TxHoldReason.load(), 2);
      EXPECT_EQ(PortHardwareFlowState(port), 0);
    } else {
      PortHardwareFlowOn(port, 50, 20, 0x0A);
      DropCts(port, line);
      PortPutChar(port, 'q');
      EXPECT_EQ(PortHardwareFlowState(port), 2);
      line->FarWrite(Text(60));
      ASSERT_TRUE(WaitFor([&] { return !line->Rts(); }));
      EXPECT_EQ(PortHardwareFlowState(port), 4);
      EXPECT_EQ(PortSoftwareFlowState(port), 0);
    }
    EXPECT_EQ(line->FarRead(), "");
    PortFlush(port, true, true);
    if (software) {
      EXPECT_EQ(ReadSent(line, 1), std::string(1, kXon));
    }
    PortClose(port);
    line->SetModemStatus(kAllUp);
  }
}

// A refused PortSetSoftwareFlow changes nothing: options, levels and the held state stay.
TEST_F(FlowTest, ARefusedSoftwareFlowSettingChangesNothing) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = OpenWithXoffSent(line);
  ASSERT_NE(port, nullptr);
  const struct {
    uint16_t stop, start;
    uint8_t options;
  } refused[] = {{101, 20, 1}, {50, 9, 3}, {50, 51, 1}, {9, 9, 3}};
  for (const auto& r : refused) {
    PortSetSoftwareFlow(port, true, r.stop, r.start, r.options);
    EXPECT_EQ(CommStatus, CommBadFlowLevels);
    EXPECT_EQ(port->SwFlowOptions.load(), 1);
    EXPECT_EQ(port->XoffLevel.load(), 50);
    EXPECT_EQ(port->XonLevel.load(), 20);
    EXPECT_EQ(PortSoftwareFlowState(port), 3);
  }
  EXPECT_EQ(line->FarRead(), "");  // no XON went out
  // The setting still works: reading down to 19 waiting sends the XON.
  while (PortInUsed(port) >= 20) {
    uint8_t c = 0;
    PortGetChar(port, c);
  }
  EXPECT_EQ(ReadSent(line, 1), std::string(1, kXon));
  PortClose(port);
}

// Flushing the transmit ring, part full or full, throws its bytes away; what is queued
// afterwards goes out alone.
TEST_F(FlowTest, FlushOutputEmptiesAHeldRing) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  for (size_t queued : {30u, 100u}) {
    SCOPED_TRACE(queued);
    PortRecord* port = Open(0, 100, 100);
    ASSERT_NE(port, nullptr);
    QueueHeldByCts(port, line, queued);
    EXPECT_EQ(PortTransmitReady(port), queued < 100);
    PortFlushOutput(port);
    EXPECT_EQ(PortOutUsed(port), 0);
    EXPECT_EQ(PortOutFree(port), 100);
    EXPECT_TRUE(PortTransmitReady(port));
    line->SetModemStatus(kAllUp);
    PortPutString(port, "after");
    EXPECT_EQ(ReadSent(line, 5), "after");
    ASSERT_TRUE(WaitFor([&] { return PortOutUsed(port) == 0; }));
    EXPECT_EQ(line->FarRead(), "");
    PortClose(port);
  }
}

// Without option 0x0004 a text that fits the free room exactly is queued whole.
TEST_F(FlowTest, TheRoomCheckTakesAnExactFit) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 10, 10, PortOption::Default & ~PortOption::NoRoomCheck);
  ASSERT_NE(port, nullptr);
  QueueHeldByCts(port, line, 7);
  const uint8_t block[] = {'x', 'y', 'z', 'w'};
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    uint16_t written = 0;
    switch (op) {
      case 0: PortPutString(port, "xyz"); written = 3; break;
      case 1: PortPutBlock(port, block, 3, written); break;
      case 2: PortPutBlockFast(port, block, 3, written); break;
    }
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(PortOutUsed(port), 10);
    // One more byte does not fit.
    PortPutChar(port, '!');
    EXPECT_EQ(CommStatus, CommClass + CommRingFull);
    PortFlushOutput(port);
    PortPutString(port, Text(7, 7));
    ASSERT_EQ(PortOutUsed(port), 7);
  }
  line->SetModemStatus(kAllUp);
  EXPECT_EQ(ReadSent(line, 7), Text(7, 7));
  PortClose(port);
}

// An XOFF that arrives while a long block is going out stops it after the byte in
// progress; XON lets the rest follow, nothing lost, nothing doubled, and neither flow
// character reaches the receive ring. The UART sends at 115200 baud in real time here.
TEST_F(FlowTest, XoffInTheMiddleOfAStreamStopsItAndXonResumesIt) {
  auto owner = std::make_unique<pc::LoopbackLine>();
  pc::LoopbackLine* line = owner.get();
  hardware_->AttachUart(kCom1, 4, std::move(owner), pc::UartVariant::k16550A, true);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  PortSetLine(port, 115200, 0, 8, 1);
  PortSoftwareFlowOn(port, 1800, 278, 2);
  ASSERT_EQ(CommStatus, 0);
  const std::string block = Text(2000);
  uint16_t written = 0;
  PortPutBlockFast(port, reinterpret_cast<const uint8_t*>(block.data()), 2000, written);
  ASSERT_EQ(written, 2000);

  std::string sent;
  ASSERT_TRUE(WaitFor([&] {
    sent += line->FarRead();
    return sent.size() >= 100;
  }));
  line->FarWrite(std::string(1, kXoff));
  ASSERT_TRUE(WaitFor([&] { return PortSoftwareFlowState(port) == 2; }));
  // At most the byte in the shift register and the one in the holding register follow.
  ASSERT_TRUE(WaitFor([&] { return port->TxHoldReason.load() == 2; }));
  const size_t at_hold = line->SentTotal();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sent += line->FarRead();
  EXPECT_LE(line->SentTotal(), at_hold + 2);
  EXPECT_LT(sent.size(), 2000u);
  const uint16_t held = PortOutUsed(port);
  EXPECT_GT(held, 0);
  EXPECT_EQ(held + sent.size(), 2000u);

  line->FarWrite(std::string(1, kXon));
  ASSERT_TRUE(WaitFor([&] {
    sent += line->FarRead();
    return sent.size() >= 2000;
  }));
  EXPECT_TRUE(sent == block) << sent.size();
  EXPECT_EQ(PortSoftwareFlowState(port), 1);
  EXPECT_FALSE(PortCharReady(port));
  PortClose(port);
}

// Every put notes its clock tick and whether bytes still wait in the ring after it: the
// hang-up's guard time counts from the put, or from the drain when they did.
TEST_F(FlowTest, EveryPutNotesItsTickAndWhetherBytesStillWait) {
  pc::LoopbackLine* line = Attach(kCom1, 4);
  PortRecord* port = Open(0, 100, 100);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->LastPutTick, -1);
  EXPECT_FALSE(port->QueuedAtLastPut);
  const uint8_t block[] = {'b', 'l', 'k'};
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    auto put = [&] {
      uint16_t written = 0;
      switch (op) {
        case 0: PortPutChar(port, 'c'); break;
        case 1: PortPutBlock(port, block, 3, written); break;
        case 2: PortPutBlockFast(port, block, 3, written); break;
      }
      ASSERT_EQ(CommStatus, 0);
    };
    // An idle transmitter takes a lone byte at once; nothing waits.
    line->SetModemStatus(kAllUp);
    ASSERT_TRUE(WaitFor([&] {
      line->FarRead();
      return PortOutUsed(port) == 0 && port->TxIdle.load();
    }));
    clock_.AdvanceVirtual(5);
    const int32_t idle_tick = static_cast<int32_t>(pc::BiosTicks());
    if (op == 0) {
      put();
      EXPECT_EQ(port->LastPutTick, idle_tick);
      EXPECT_FALSE(port->QueuedAtLastPut);
    }
    // Held by CTS: the bytes wait.
    QueueHeldByCts(port, line, 4);
    clock_.AdvanceVirtual(7);
    put();
    EXPECT_EQ(port->LastPutTick, idle_tick + 7);
    EXPECT_TRUE(port->QueuedAtLastPut);
  }
  PortClose(port);
}

}  // namespace
