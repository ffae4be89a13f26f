// The port layer: the table of operations with its stubs, the open-port table and the
// end-of-program clean-up, and the helpers on top of the table, run against the UART
// driver on the emulated PC.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "comm/comm_rig.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"
#include "platform/core/bios_clock.h"
#include "platform/serial/lines/loopback.h"

namespace {

namespace modem_in = pc::modem_in;
using comm_rig::WaitFor;

// The clock of the running test, for the AbortHook that moves it.
pc::BiosClock* the_clock = nullptr;

// The machine of one test: serial hardware, a virtual clock and the exit chain. The port
// layer starts only when a test says so, for the tests of the table before the driver.
class PortTest : public comm_rig::CommRig {
 protected:
  // CommRig has built clock_ by the time this body runs, so the hook's pointer is valid for the
  // whole test. The clock starts at tick 5000.
  PortTest() : CommRig(pc::MachineModel::At, 5000) { the_clock = &clock_; }
  // Runs before the base class destroys clock_, so the pointer never outlives the clock.
  ~PortTest() override { the_clock = nullptr; }

  // The order matters: the layer's start-up leaves operations that only answer CommNotInstalled,
  // and the driver then puts its own in their place.
  void StartUp() {
    PortLayerStartUp();
    UartDriverInstall();
  }
  // Opens at 2400 8N1 with a receive ring of 2078 bytes; only the transmit ring's size and the
  // options vary. A failed open is recorded but does not stop the test, so callers check the
  // pointer themselves.
  PortRecord* Open(uint8_t com, uint16_t out_size = 2078, uint16_t options = PortOption::Default) {
    PortRecord* port = nullptr;
    PortOpen(port, com, 2400, 0, 8, 1, 2078, out_size, options);
    EXPECT_EQ(CommStatus, 0);
    return port;
  }
  // Keeps every queued byte in the ring: CTS watched and low.
  void HoldByCts(PortRecord* port, pc::LoopbackLine* line) {
    // Option 0x08 watches CTS alone. The zero levels are accepted because no receive flow is asked
    // for. DropCts then waits until the port has seen the low line, so bytes queued afterwards
    // cannot slip out.
    PortHardwareFlowOn(port, 0, 0, 0x08);
    DropCts(port, line);
  }
  // Raises CTS again and collects until count bytes have reached the far end and the ring is
  // empty. On a timeout it returns what came, and the caller's comparison fails.
  std::string Release(PortRecord* port, pc::LoopbackLine* line, size_t count) {
    line->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
    std::string sent;
    WaitFor([&] {
      sent += line->FarRead();
      return sent.size() >= count && PortOutUsed(port) == 0;
    });
    return sent;
  }
};

// AbortHooks: plain procedures, as the program's are.
bool AbortAndTick() {
  // The virtual clock stands still by itself, so a wait with a tick limit would never time out if
  // its hook did not move the clock. Answering false keeps the wait going.
  the_clock->AdvanceVirtual(1);
  return false;
}
bool AbortAlways() { return true; }

// ---------------------------------------------------------------------------------
// The table before the driver

TEST_F(PortTest, EveryOperationBeforeInstallationGives8905) {
  PortLayerStartUp();
  // The error reporter is the one entry without a stub, which is why the list below is checked
  // against PortOperationCount less one.
  EXPECT_EQ(PortOps.PortReportError, nullptr);
  PortRecord record;
  PortRecord* port = &record;
  PortRecord* none = nullptr;
  // The sevens and trues are markers: a stub must leave its output arguments alone, and the calls
  // below compare some of them afterwards.
  int32_t baud = 7;
  uint8_t b = 7, p = 7, d = 7, s = 7;
  bool x = true, y = true;
  uint16_t w1 = 7, w2 = 7, w3 = 7, w4 = 7;
  UartSave save;
  // Each entry makes one call and answers 0 when the stub kept its arguments or returned a neutral
  // value. A new operation needs an entry here, or the size check below fails.
  const std::function<int()> slots[] = {
      [&] { PortOpen(none, 0, 2400, 0, 8, 1, 2078, 2078, 0x77); return none == nullptr ? 0 : 1; },
      [&] { PortOpenKeepLine(none, 0, 2078, 2078); return none == nullptr ? 0 : 1; },
      [&] { PortClose(port); return port == &record ? 0 : 1; },
      [&] { PortSetLine(port, 2400, 0, 8, 1); return 0; },
      [&] { PortGetLine(port, baud, p, d, s, true); return baud == 7 && p == 7 ? 0 : 1; },
      [&] { PortSetModemControl(port, true, true); return 0; },
      [&] { PortGetModemControl(port, x, y); return x && y ? 0 : 1; },
      [&] { PortGetChar(port, b); return b == 7 ? 0 : 1; },
      [&] { PortPeekChar(port, b, 1); return b == 7 ? 0 : 1; },
      [&] { PortPutChar(port, 'a'); return 0; },
      [&] { PortKickTransmit(port); return 0; },
      [&] { return PortCharReady(port) ? 1 : 0; },
      [&] { return PortTransmitReady(port) ? 1 : 0; },
      [&] { PortSendBreak(port); return 0; },
      [&] { PortActivate(port, true); return 0; },
      [&] { PortDeactivate(port, true); return 0; },
      [&] { PortSaveUart(port, save); return 0; },
      [&] { PortRestoreUart(port, save); return 0; },
      [&] { return PortLineStatus(port); },
      [&] { return PortModemStatus(port); },
      [&] { PortSetHardwareFlow(port, true, 1800, 278, 0x0A); return 0; },
      [&] { return PortHardwareFlowState(port); },
      [&] { PortSetSoftwareFlow(port, true, 1800, 278, 3); return 0; },
      [&] { return PortSoftwareFlowState(port); },
      [&] { PortSetXonXoffChars(port, 1, 2, true); return 0; },
      [&] { PortBufferStatus(port, w1, w2, w3, w4); return w1 == 7 && w4 == 7 ? 0 : 1; },
      [&] { PortFlush(port, true, true); return 0; },
      [&] { PortSetComAddress(0, 0x3F8, 4, 0x0C); return 0; },
  };
  ASSERT_EQ(std::size(slots), PortOperationCount - 1u);
  int slot = 0;
  for (const auto& call : slots) {
    // Cleared before each call, so a code left by the previous stub cannot pass for this one's.
    CommStatus = 0;
    EXPECT_EQ(call(), 0) << "slot " << slot;
    EXPECT_EQ(CommStatus, CommNotInstalled) << "slot " << slot;
    ++slot;
  }
  // Nothing reached the hardware.
  EXPECT_EQ(record.BaseAddress, 0);
}

TEST_F(PortTest, StartUpEmptiesTheOpenPortTable) {
  PortRecord stale;
  // The record is a local that is gone when the rig's destructor calls PortCloseAll, so start-up
  // must drop the pointer from the table.
  PortTable[7] = &stale;
  PortLayerStartUp();
  for (PortRecord* slot : PortTable) EXPECT_EQ(slot, nullptr);
  EXPECT_NE(exits_.Get(), nullptr);
}

// ---------------------------------------------------------------------------------
// End of program

bool earlier_exit_ran = false;
void EarlierExit() { earlier_exit_ran = true; }

TEST_F(PortTest, EndOfProgramClosesEveryOpenPort) {
  earlier_exit_ran = false;
  // Set before StartUp, so that the port layer finds this handler in the chain and has to hand
  // over to it.
  pc::SetExitProc(&EarlierExit);
  StartUp();
  pc::LoopbackLine* com1 = Attach(0x3F8, 4);
  pc::LoopbackLine* com2 = Attach(0x2F8, 3);
  // Registers and vectors are taken before any port is opened; they are what the end of the
  // program has to put back.
  pc::UartRegisters found = hardware_->UartAt(0x2F8)->Registers();
  pc::InterruptVector vector_0b = pc::GetIntVec(0x0B);
  pc::InterruptVector vector_0c = pc::GetIntVec(0x0C);
  PortRecord* port1 = Open(0);
  PortRecord* port2 = Open(1);
  ASSERT_NE(port1, nullptr);
  ASSERT_NE(port2, nullptr);
  PortClose(port1);  // slot 1 empty, slot 2 still open
  port1 = Open(0);
  ASSERT_NE(port1, nullptr);
  // TableSlot counts from 1 while PortTable is indexed from 0. The freed first slot is used again
  // although the second port is still open.
  EXPECT_EQ(port1->TableSlot, 1);
  EXPECT_TRUE(com1->Dtr());
  EXPECT_TRUE(com2->Dtr());

  exits_.Run(0);
  EXPECT_TRUE(earlier_exit_ran);  // the chain went on past the port layer
  EXPECT_EQ(exits_.Get(), nullptr);
  for (PortRecord* slot : PortTable) EXPECT_EQ(slot, nullptr);
  for (uint8_t k = 1; k <= UartIsrEntries; ++k) EXPECT_FALSE(UartIsrEntryUsed(k));
  EXPECT_EQ(pc::GetIntVec(0x0B), vector_0b);
  EXPECT_EQ(pc::GetIntVec(0x0C), vector_0c);
  EXPECT_FALSE(com1->Dtr());
  EXPECT_FALSE(com2->Rts());
  pc::UartRegisters left = hardware_->UartAt(0x2F8)->Registers();
  EXPECT_EQ(left.ier, found.ier);
  EXPECT_EQ(left.lcr, found.lcr);
  // The modem control register is compared with 0 and not with the found value, as DTR, RTS and
  // OUT2 must all be off.
  EXPECT_EQ(left.mcr, 0);
}

// The second start-up finds the layer's own handler in the chain. If it saved that as the earlier
// handler, the run below would call the same handler again and again.
TEST_F(PortTest, SecondStartUpChainsOnce) {
  StartUp();
  StartUp();
  pc::LoopbackLine* line = Attach(0x3F8, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  exits_.Run(0);  // ends: neither handler hands over to itself
  EXPECT_EQ(PortTable[0], nullptr);
  EXPECT_FALSE(line->Dtr());
}

// ---------------------------------------------------------------------------------
// Helpers

TEST_F(PortTest, GetCharOnAnEmptyRing) {
  StartUp();
  Attach(0x3F8, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  // CommNoChar is reported as it stands in both modes, unlike codes such as CommRingFull, which
  // gain CommClass outside protocol mode.
  for (bool protocol : {false, true}) {
    port->ProtocolMode = protocol;
    uint8_t c = 0;
    PortGetChar(port, c);
    EXPECT_EQ(c, 0xFF);
    EXPECT_EQ(CommStatus, CommNoChar) << protocol;
    // Reset so that the 0xFF below must come from the peek and not from the read before it.
    c = 0;
    PortPeekChar(port, c, 1);
    EXPECT_EQ(c, 0xFF);
    EXPECT_EQ(CommStatus, CommNoChar) << protocol;
  }
}

TEST_F(PortTest, PeekCharLooksAroundTheRing) {
  StartUp();
  pc::LoopbackLine* line = Attach(0x3F8, 4);
  PortRecord* port = nullptr;
  PortOpen(port, 0, 2400, 0, 8, 1, 10, 10, PortOption::Default);
  ASSERT_NE(port, nullptr);
  line->FarWrite("0123456");
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 7; }));
  uint8_t c = 0;
  // Leaves "56" waiting. The next five bytes bring the count back to 7, and the 12 bytes in all
  // must wrap in a ring of 10.
  for (int i = 0; i < 5; ++i) PortGetChar(port, c);
  line->FarWrite("789AB");  // wraps past the end of the 10-byte ring
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 7; }));
  const char expected[] = "56789AB";
  // Positions count from 1, the oldest byte: 1 gives '5' and 7 gives 'B'. Position 8 lies past the
  // seven waiting bytes and is answered with CommNoChar.
  for (uint16_t n = 1; n <= 7; ++n) {
    PortPeekChar(port, c, n);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_EQ(c, expected[n - 1]) << n;
  }
  PortPeekChar(port, c, 8);
  EXPECT_EQ(CommStatus, CommNoChar);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(PortInUsed(port), 7);
}

// One setting of the two switches that decide how a full transmit ring is answered. Outside
// protocol mode the status is CommClass (10000) plus CommRingFull, 12921; in protocol mode it is
// the bare 2921.
struct RoomCase {
  bool no_room_check;  // option 0x0004
  bool protocol;
  size_t string_queued;    // of "abcd" into 3 free bytes
  uint16_t status;
};

class RoomTest : public PortTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RoomTest, PutStringAndPutBlockMindTheRoom) {
  const RoomCase& c = GetParam();
  StartUp();
  pc::LoopbackLine* line = Attach(0x3F8, 4);
  // The program's own options include 0x0004.
  uint16_t options = c.no_room_check ? PortOption::Default : PortOption::Default & ~PortOption::NoRoomCheck;
  PortRecord* port = Open(0, 10, options);
  ASSERT_NE(port, nullptr);
  port->ProtocolMode = c.protocol;
  HoldByCts(port, line);

  // Seven of ten bytes are taken, leaving room for three of the next four. Without the option none
  // of "abcd" is queued; with it "abc" goes in. The error is reported either way.
  PortPutString(port, "1234567");
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(PortOutFree(port), 3);
  PortPutString(port, "abcd");
  EXPECT_EQ(CommStatus, c.status);
  EXPECT_EQ(PortOutUsed(port), 7 + c.string_queued);
  EXPECT_EQ(Release(port, line, 7 + c.string_queued), std::string("1234567abcd").substr(0, 7 + c.string_queued));

  HoldByCts(port, line);
  PortPutString(port, "1234567");
  const uint8_t block[] = {'w', 'x', 'y', 'z'};
  uint16_t written = 99;
  PortPutBlock(port, block, 4, written);
  EXPECT_EQ(CommStatus, c.status);
  EXPECT_EQ(written, c.string_queued);
  // CTS is still low, so only a flush can empty the ring for the next step.
  PortFlushOutput(port);
  EXPECT_EQ(PortOutUsed(port), 0);

  PortPutString(port, "1234567");
  written = 99;
  PortPutBlockFast(port, block, 4, written);
  // With the option the block is cut to the room, without error.
  EXPECT_EQ(CommStatus, c.no_room_check ? 0 : c.status);
  EXPECT_EQ(written, c.no_room_check ? 3 : 0);
  EXPECT_EQ(PortOutUsed(port), c.no_room_check ? 10 : 7);

  PortPutBlockFast(port, block, 0, written);
  // CommBadArgument already contains CommClass, so protocol mode takes it off, where for
  // CommRingFull the other mode adds it.
  EXPECT_EQ(CommStatus, c.protocol ? CommBadArgument - CommClass : CommBadArgument);
  PortPutBlock(port, block, 0, written);
  EXPECT_EQ(CommStatus, c.protocol ? CommBadArgument - CommClass : CommBadArgument);
  EXPECT_EQ(written, 0);
  PortFlushOutput(port);
  line->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
}

INSTANTIATE_TEST_SUITE_P(Options, RoomTest,
                         ::testing::Values(RoomCase{false, false, 0, 12921},
                                           RoomCase{false, true, 0, 2921},
                                           RoomCase{true, false, 3, 12921},
                                           RoomCase{true, true, 3, 2921}));

TEST_F(PortTest, PutBlockFastWrapsInTwoMoves) {
  StartUp();
  pc::LoopbackLine* line = Attach(0x3F8, 4);
  PortRecord* port = Open(0, 10);
  ASSERT_NE(port, nullptr);
  // Move the ring's head near its end.
  PortPutString(port, "12345678");
  ASSERT_TRUE(WaitFor([&] { return PortOutUsed(port) == 0; }));
  // Discards the first eight bytes, so that Release below collects the block alone.
  line->FarRead();
  HoldByCts(port, line);
  const uint8_t block[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  uint16_t written = 0;
  // The head stands at 8, so two bytes fill positions 8 and 9 and the other eight fill 0 to 7,
  // which brings the head back to 8. The head is then where it was with the ring empty, so full
  // and empty must be told apart by the counts.
  PortPutBlockFast(port, block, 10, written);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(written, 10);
  EXPECT_EQ(port->OutHead, 8);  // wrapped all the way round
  EXPECT_EQ(PortTransmitReady(port), false);
  PortPutChar(port, 'k');
  EXPECT_EQ(CommStatus, CommClass + CommRingFull);
  EXPECT_EQ(Release(port, line, 10), "abcdefghij");
}

TEST_F(PortTest, PortBufferStatusCounts) {
  StartUp();
  pc::LoopbackLine* line = Attach(0x3F8, 4);
  PortRecord* port = nullptr;
  PortOpen(port, 0, 2400, 0, 8, 1, 100, 50, PortOption::Default);
  ASSERT_NE(port, nullptr);
  HoldByCts(port, line);
  PortPutString(port, "12345");
  line->FarWrite("abc");
  ASSERT_TRUE(WaitFor([&] { return PortInUsed(port) == 3; }));
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortBufferStatus(port, in_free, out_free, in_used, out_used);
  // The rings differ in size so that swapped results would show: 100 less 3 is 97 for receive, and
  // 50 less 5 is 45 for transmit.
  EXPECT_EQ(in_free, 97);
  EXPECT_EQ(out_free, 45);
  EXPECT_EQ(in_used, 3);
  EXPECT_EQ(out_used, 5);
  PortFlushInput(port);
  EXPECT_EQ(PortInUsed(port), 0);
  // Each flush touches its own ring: the five held output bytes survive the input flush.
  EXPECT_EQ(PortOutUsed(port), 5);
  PortFlushOutput(port);
  EXPECT_EQ(PortOutUsed(port), 0);
}

// One way a drain can end: its time runs out, the hook aborts it, or CTS comes back and the ring
// empties. The first two are tried in both protocol modes, since the mode decides whether
// CommClass is added.
struct DrainCase {
  bool protocol;
  AbortHookProc hook;
  bool cts_on;
  uint16_t status;
};

class DrainTest : public PortTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainTest, PortDrainOutput) {
  const DrainCase& c = GetParam();
  StartUp();
  pc::LoopbackLine* line = Attach(0x3F8, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  port->ProtocolMode = c.protocol;
  PortSetAbortHook(port, c.hook);
  HoldByCts(port, line);
  PortPutString(port, "drain me");
  if (c.cts_on) line->SetModemStatus(modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
  int32_t start = static_cast<int32_t>(clock_.Ticks());
  PortDrainOutput(port, 5);
  EXPECT_EQ(CommStatus, c.status);
  // The remainder strips CommClass, so 12923 and 2923 both count as a timeout. Starting from tick
  // 5000 with a limit of 5, the timer expires only once the clock is past 5005, at 5006.
  if (c.status % CommClass == CommTimeout) {
    // The hook moved the clock one tick per pass: the wait ended just past its 5 ticks.
    EXPECT_EQ(static_cast<int32_t>(clock_.Ticks()) - start, 6);
    EXPECT_EQ(PortOutUsed(port), 8);
  }
  if (c.status == 0) {
    EXPECT_EQ(PortOutUsed(port), 0);
  }
  PortFlushOutput(port);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DrainTest,
    ::testing::Values(DrainCase{false, &AbortAndTick, false, 12923},
                      DrainCase{true, &AbortAndTick, false, 2923},
                      DrainCase{false, &AbortAlways, false, 12926},
                      DrainCase{true, &AbortAlways, false, 2926},
                      DrainCase{false, nullptr, true, 0}));

TEST_F(PortTest, TimerOrAbortTestsTheTimerFirst) {
  StartUp();
  Attach(0x3F8, 4);
  PortRecord* port = Open(0);
  ASSERT_NE(port, nullptr);
  EventTimer timer;
  TimerStart(timer, 10);
  // An arbitrary marker: while the timer runs and no hook is set, the call must leave CommStatus
  // alone.
  CommStatus = 77;
  EXPECT_FALSE(PortTimerOrAbort(port, timer));
  EXPECT_EQ(CommStatus, 77);
  PortSetAbortHook(port, &AbortAlways);
  EXPECT_TRUE(PortTimerOrAbort(port, timer));
  EXPECT_EQ(CommStatus, CommAborted);
  // Eleven ticks take the 10-tick timer past its end. The hook still answers true, so getting
  // CommTimeout and not CommAborted proves which is asked first.
  clock_.AdvanceVirtual(11);
  EXPECT_TRUE(PortTimerOrAbort(port, timer));
  EXPECT_EQ(CommStatus, CommTimeout);
}

}  // namespace
