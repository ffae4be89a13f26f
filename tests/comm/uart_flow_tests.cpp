// Flow control of the UART driver where the far end or this side is held: releases when
// the flow control is switched off or the receive ring flushed, XOFF in the middle of a
// stream, the transmit hold levels and DTR as the receive-flow line.
#include <gtest/gtest.h>

#include <string>

#include "comm/driver_rig.h"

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

}  // namespace
