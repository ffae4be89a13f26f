// The UART on its own: registers as a driver sees them, per variant, against a loopback line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/serial/lines/loopback.h"
#include "platform/serial/uart.h"

namespace pc {
namespace {

constexpr uint16_t kBase = 0x3F8;

class UartTest : public ::testing::Test {
 protected:
  void Make(UartVariant variant, bool paced = false) {
    uart_ = std::make_unique<Uart>(kBase, variant, paced);
    uart_->SetInterruptSink([this](bool level) {
      if (level && !level_.load()) rising_edges_.fetch_add(1);
      level_.store(level);
    });
    auto line = std::make_unique<LoopbackLine>();
    line_ = line.get();
    uart_->AttachLine(std::move(line));
    In(uart_reg::kMsr);  // the deltas of plugging in the cable
  }
  void SetUp() override { Make(UartVariant::k16550A); }

  uint8_t In(uint16_t reg) { return uart_->PortRead(kBase + reg); }
  void Out(uint16_t reg, uint8_t value) { uart_->PortWrite(kBase + reg, value); }
  uint8_t IirId() { return In(uart_reg::kIir) & 0x0F; }
  // Receives the way a driver drains: while data ready, read the buffer.
  std::string Drain() {
    std::string out;
    while (In(uart_reg::kLsr) & Lsr::kDataReady) out.push_back(static_cast<char>(In(uart_reg::kRbr)));
    return out;
  }
  void OpenReceive() { Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts | Mcr::kOut2); }

  std::unique_ptr<Uart> uart_;
  LoopbackLine* line_ = nullptr;
  std::atomic<bool> level_{false};
  std::atomic<int> rising_edges_{0};
};

// The driver's detection: UartPresent, then UartType (scratch 0xF0, FIFO enable 0xC1).
int DetectUartType(Uart& uart) {
  auto in = [&](uint16_t reg) { return uart.PortRead(kBase + reg); };
  auto out = [&](uint16_t reg, uint8_t v) { uart.PortWrite(kBase + reg, v); };
  const uint8_t ier = in(uart_reg::kIer);
  if ((ier & 0xF0) || (in(uart_reg::kIir) & 0x30) || (in(uart_reg::kMcr) & 0xE0)) return 0;
  out(uart_reg::kIer, 0);
  if (in(uart_reg::kIer) != 0) return 0;
  out(uart_reg::kIer, ier);
  const uint8_t scratch = in(uart_reg::kScr);
  out(uart_reg::kScr, 0xF0);
  if (in(uart_reg::kScr) != 0xF0) return 1;
  out(uart_reg::kScr, scratch);
  const uint8_t old_iir = in(uart_reg::kIir);
  out(uart_reg::kFcr, 0xC1);
  const uint8_t new_iir = in(uart_reg::kIir);
  if ((old_iir & 0xC0) != 0xC0) {
    out(uart_reg::kFcr, 0x01);
    out(uart_reg::kFcr, 0x00);
  }
  switch (new_iir & 0xC0) {
    case 0x00: return 2;
    case 0x80: return 3;
    case 0xC0: return 4;
    default: return 0;
  }
}

struct DetectCase {
  UartVariant variant;
  int type;
  bool fifo_on_before;
  uint8_t fcr_after;
};

TEST_F(UartTest, DriverDetectionPerVariant) {
  const DetectCase cases[] = {
      {UartVariant::k8250B, 1, false, 0x00},  {UartVariant::k16450, 2, false, 0x00},
      {UartVariant::k16550, 3, false, 0x00},  {UartVariant::k16550A, 4, false, 0x00},
      // A FIFO found on stays on, now with the 14-byte trigger.
      {UartVariant::k16550A, 4, true, 0xC1},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    Make(c.variant);
    if (c.fifo_on_before) Out(uart_reg::kFcr, Fcr::kEnable);
    EXPECT_EQ(DetectUartType(*uart_), c.type);
    EXPECT_EQ(uart_->Registers().fcr, c.fcr_after);
    const uint8_t iir = In(uart_reg::kIir);
    EXPECT_EQ(iir & 0x3F, Iir::kNonePending);
    EXPECT_EQ(iir & 0xC0, c.fcr_after != 0 ? 0xC0 : 0x00);
  }
}

TEST_F(UartTest, ReadBackMasksOfIerAndMcr) {
  Out(uart_reg::kIer, 0xFF);
  EXPECT_EQ(In(uart_reg::kIer), 0x0F);
  Out(uart_reg::kMcr, 0xFF);
  EXPECT_EQ(In(uart_reg::kMcr), 0x1F);
  Out(uart_reg::kScr, 0x5A);
  EXPECT_EQ(In(uart_reg::kScr), 0x5A);
  EXPECT_EQ(uart_->Registers().scratch, 0x5A);
}

TEST_F(UartTest, InterruptIdentificationPriorities) {
  OpenReceive();
  line_->FarWriteWithErrors('A', Lsr::kParity);
  line_->SetModemStatus(modem_in::kDsr | modem_in::kDcd);  // CTS drops
  Out(uart_reg::kIer, Ier::kImplemented);                 // ETBEI with THR empty: THRE too
  EXPECT_TRUE(level_.load());

  EXPECT_EQ(IirId(), Iir::kLineStatus);
  EXPECT_EQ(In(uart_reg::kLsr), Lsr::kDataReady | Lsr::kParity | Lsr::kThrEmpty | Lsr::kTxEmpty);
  EXPECT_EQ(IirId(), Iir::kReceivedData);
  EXPECT_EQ(In(uart_reg::kRbr), 'A');
  EXPECT_EQ(IirId(), Iir::kThrEmpty);  // this read clears it
  EXPECT_EQ(IirId(), Iir::kModemStatus);
  EXPECT_EQ(In(uart_reg::kMsr), Msr::kDeltaCts | Msr::kDsr | Msr::kDcd);
  EXPECT_EQ(IirId(), Iir::kNonePending);
  EXPECT_FALSE(level_.load());
  EXPECT_EQ(uart_->Registers().iir, Iir::kNonePending);
}

TEST_F(UartTest, ThrEmptyInterruptOnEnableAndAfterEachWrite) {
  Out(uart_reg::kMcr, Mcr::kOut2);
  EXPECT_FALSE(level_.load());
  Out(uart_reg::kIer, Ier::kThrEmpty);  // raised at once: the driver relies on it
  EXPECT_TRUE(level_.load());
  EXPECT_EQ(IirId(), Iir::kThrEmpty);
  EXPECT_EQ(IirId(), Iir::kNonePending);
  EXPECT_FALSE(level_.load());

  const int edges = rising_edges_.load();
  Out(uart_reg::kThr, 'x');  // sent at once, so the holding register is empty again
  EXPECT_EQ(line_->FarRead(), "x");
  EXPECT_EQ(rising_edges_.load(), edges + 1);
  EXPECT_EQ(IirId(), Iir::kThrEmpty);

  // The driver's re-arm (IER 0, then the value) gives a fresh edge for a pending THRE.
  Out(uart_reg::kThr, 'y');
  Out(uart_reg::kIer, 0);
  EXPECT_FALSE(level_.load());
  Out(uart_reg::kIer, Ier::kThrEmpty);
  EXPECT_TRUE(level_.load());
  EXPECT_EQ(rising_edges_.load(), edges + 3);
}

TEST_F(UartTest, Out2GatesTheInterruptOutput) {
  Out(uart_reg::kIer, Ier::kThrEmpty);
  EXPECT_FALSE(level_.load());
  Out(uart_reg::kMcr, Mcr::kOut2);
  EXPECT_TRUE(level_.load());
  Out(uart_reg::kMcr, 0);
  EXPECT_FALSE(level_.load());
}

struct TriggerCase {
  uint8_t fcr;
  int level;
};

TEST_F(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
  const TriggerCase cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.level);
    Make(UartVariant::k16550A);
    Out(uart_reg::kFcr, c.fcr);
    Out(uart_reg::kIer, Ier::kReceivedData);
    OpenReceive();
    line_->FarWrite(std::string(static_cast<size_t>(c.level - 1), 'a'));
    // Below the trigger and nothing more coming: character time-out.
    EXPECT_EQ(In(uart_reg::kIir), c.level == 1 ? 0xC1 : 0xCC);
    line_->FarWrite("b");
    EXPECT_EQ(In(uart_reg::kIir), 0xC4);
    EXPECT_EQ(Drain(), std::string(static_cast<size_t>(c.level - 1), 'a') + "b");
    EXPECT_EQ(In(uart_reg::kIir), 0xC1);
  }
}

TEST_F(UartTest, Plain16550ShowsOnlyBit7WithFifoOn) {
  Make(UartVariant::k16550);
  Out(uart_reg::kFcr, 0x81);
  Out(uart_reg::kIer, Ier::kReceivedData);
  OpenReceive();
  line_->FarWrite("12345678");
  EXPECT_EQ(In(uart_reg::kIir), 0x84);
}

TEST_F(UartTest, NoFifoVariantsIgnoreFifoControl) {
  for (UartVariant variant : {UartVariant::k8250B, UartVariant::k16450}) {
    Make(variant);
    Out(uart_reg::kFcr, 0xC7);
    EXPECT_EQ(uart_->Registers().fcr, 0);
    OpenReceive();
    Out(uart_reg::kIer, Ier::kReceivedData);
    line_->FarWrite("ab");
    EXPECT_EQ(In(uart_reg::kIir), Iir::kReceivedData);  // no time-out id, no FIFO bits
    EXPECT_EQ(line_->Pending(), 1u);                      // one holding register
    EXPECT_EQ(Drain(), "ab");
  }
}

TEST_F(UartTest, ReceiveGatedByDtrAndRtsLosesNothing) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
  Out(uart_reg::kFcr, 0xC1);
  line_->FarWrite(data);
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kDataReady, 0);
  for (uint8_t mcr : {uint8_t{0}, Mcr::kDtr, Mcr::kRts, uint8_t(Mcr::kDtr | Mcr::kRts | Mcr::kLoop)}) {
    Out(uart_reg::kMcr, mcr);
    EXPECT_EQ(line_->Pending(), data.size()) << int(mcr);
  }
  Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts);
  EXPECT_EQ(line_->Pending(), data.size() - Uart::kFifoSize);
  // Stop half way: what is in the FIFO is still delivered, the rest waits in the line.
  std::string got;
  for (int i = 0; i < 100; ++i) got.push_back(static_cast<char>(In(uart_reg::kRbr)));
  Out(uart_reg::kMcr, Mcr::kDtr);
  got += Drain();
  EXPECT_EQ(got.size(), 100u + Uart::kFifoSize);
  EXPECT_EQ(line_->Pending(), data.size() - got.size());
  Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts);
  got += Drain();
  EXPECT_EQ(got, data);
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kErrors, 0);
}

// The FIFO is refilled from the line in batches: only as many bytes as it has room for
// may leave the line, whatever the FIFO mode, and dropping RTS at any point of a long
// burst stops the flow with nothing lost or duplicated.
TEST_F(UartTest, BurstWithRtsDroppedAnywhereLosesNothing) {
  struct Case {
    uint8_t fcr;
    size_t capacity;
  };
  const Case cases[] = {{0x00, 1}, {0x01, Uart::kFifoSize}, {0xC1, Uart::kFifoSize}};
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 13 + i / 256));
  for (const Case& c : cases) {
    Make(UartVariant::k16550A);
    Out(uart_reg::kFcr, c.fcr);
    Out(uart_reg::kIer, Ier::kReceivedData);
    line_->FarWrite(data);
    OpenReceive();
    std::string got;
    // RTS drops after stretches of growing, uneven length.
    for (size_t stretch = 1; got.size() < data.size(); stretch = stretch * 3 + 1) {
      ASSERT_EQ(line_->Pending(), data.size() - got.size() - std::min(c.capacity, data.size() - got.size()))
          << int(c.fcr) << " at " << got.size();
      for (size_t i = 0; i < stretch && (In(uart_reg::kLsr) & Lsr::kDataReady); ++i) {
        got.push_back(static_cast<char>(In(uart_reg::kRbr)));
      }
      Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kOut2);
      const size_t before = got.size();
      got += Drain();  // what the FIFO held, no more
      EXPECT_LE(got.size() - before, c.capacity) << int(c.fcr);
      EXPECT_EQ(line_->Pending(), data.size() - got.size()) << int(c.fcr);
      EXPECT_EQ(In(uart_reg::kIir) & 0x0F, Iir::kNonePending);
      OpenReceive();
    }
    EXPECT_EQ(got, data) << int(c.fcr);
    EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kErrors | Lsr::kDataReady), 0) << int(c.fcr);
  }
}

// A byte with an error counts in the FIFO error bit from the moment it enters the FIFO,
// and not before: the refill must not take it early.
TEST_F(UartTest, ErrorByteEntersTheFifoOnlyWhenThereIsRoom) {
  Out(uart_reg::kFcr, 0xC1);
  line_->FarWrite(std::string(20, 'a'));
  line_->FarWriteWithErrors('p', Lsr::kParity);
  line_->FarWrite("zz");
  OpenReceive();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kFifoError | Lsr::kDataReady), Lsr::kDataReady) << i;
    EXPECT_EQ(In(uart_reg::kRbr), 'a');
  }
  EXPECT_EQ(In(uart_reg::kRbr), 'a');  // frees the place the parity byte takes
  EXPECT_EQ(line_->Pending(), 2u);
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kFifoError | Lsr::kErrors), Lsr::kFifoError);
  std::string rest;
  for (int i = 0; i < 15; ++i) rest.push_back(static_cast<char>(In(uart_reg::kRbr)));
  EXPECT_EQ(rest, std::string(15, 'a'));
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kErrors, Lsr::kParity);  // now at the top
  EXPECT_EQ(Drain(), "pzz");
}

// Received bytes arrive while the driver drains "while data ready" on another thread:
// the data-ready bit read without the UART's lock never shows a byte that is not there,
// and a latched error is still reported once and cleared.
TEST_F(UartTest, DrainingWhileTheFarEndWritesKeepsOrderAndErrors) {
  Out(uart_reg::kFcr, 0xC1);
  OpenReceive();
  constexpr int kPieces = 200;
  std::thread far_end([&] {
    for (int i = 0; i < kPieces; ++i) {
      line_->FarWrite(std::string(97, static_cast<char>('a' + i % 26)));
      if (i % 50 == 49) line_->FarWriteWithErrors('!', Lsr::kFraming);
    }
  });
  std::string got;
  int framing = 0;
  const size_t total = kPieces * 97 + kPieces / 50;
  for (int spins = 0; got.size() < total && spins < 20'000'000; ++spins) {
    const uint8_t lsr = In(uart_reg::kLsr);
    if (lsr & Lsr::kFraming) ++framing;
    if (lsr & Lsr::kDataReady) got.push_back(static_cast<char>(In(uart_reg::kRbr)));
  }
  far_end.join();
  ASSERT_EQ(got.size(), total);
  if (In(uart_reg::kLsr) & Lsr::kFraming) ++framing;
  EXPECT_EQ(framing, kPieces / 50);
  size_t at = 0;
  for (int i = 0; i < kPieces; ++i) {
    EXPECT_EQ(got.substr(at, 97), std::string(97, static_cast<char>('a' + i % 26))) << i;
    at += 97;
    if (i % 50 == 49) {
      EXPECT_EQ(got[at], '!') << i;
      ++at;
    }
  }
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kDataReady, 0);
}

// Without a FIFO a burst goes through the holding register one byte at a time, each
// read pulling the next byte in. Every identification still shows that byte's own state:
// an error byte is reported (line status first) when it reaches the register, clean bytes
// as received data only, and the interrupt falls with the last byte taken.
TEST_F(UartTest, BurstThroughTheHoldingRegisterShowsEachBytesOwnStatus) {
  Out(uart_reg::kIer, Ier::kLineStatus | Ier::kReceivedData);
  line_->FarWrite("abc");
  line_->FarWriteWithErrors('p', Lsr::kParity);
  line_->FarWrite("de");
  line_->FarWriteWithErrors('f', Lsr::kFraming);
  line_->FarWriteWithErrors('g', Lsr::kFraming);
  line_->FarWrite("h");
  OpenReceive();
  EXPECT_TRUE(level_.load());
  std::string seen;  // the handler's view: bytes, and [P]/[F] for line-status reports
  for (int guard = 0; guard < 100; ++guard) {
    const uint8_t id = IirId();
    if (id == Iir::kNonePending) break;
    if (id == Iir::kLineStatus) {
      const uint8_t lsr = In(uart_reg::kLsr);
      seen += (lsr & Lsr::kParity) ? "[P]" : (lsr & Lsr::kFraming) ? "[F]" : "[?]";
    } else if (id == Iir::kReceivedData) {
      EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kDataReady | Lsr::kErrors), Lsr::kDataReady);
      seen.push_back(static_cast<char>(In(uart_reg::kRbr)));
    } else {
      seen += "[" + std::to_string(id) + "]";
    }
  }
  EXPECT_EQ(seen, "abc[P]pde[F]f[F]gh");
  EXPECT_FALSE(level_.load());
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kDataReady, 0);
  EXPECT_EQ(uart_->Registers().iir, Iir::kNonePending);
}

// The LSR and IIR reads that take no lock are ordered like reads on the bus: once one
// shows what the far end's write brought, everything that thread did before the write is
// visible too (ThreadSanitizer checks the order on the plain note).
TEST_F(UartTest, StatusReadWithoutTheLockSeesWhatCameBeforeTheChange) {
  Out(uart_reg::kIer, Ier::kReceivedData);
  OpenReceive();
  struct Case {
    uint16_t reg;
    uint8_t mask;
    uint8_t shows;
  };
  const Case cases[] = {
      {uart_reg::kLsr, Lsr::kDataReady, Lsr::kDataReady},
      {uart_reg::kIir, Iir::kIdMask | Iir::kNonePending, Iir::kReceivedData},
  };
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    int note = 0;  // plain: written by the far end's thread before its write
    std::thread far_end([&] {
      note = round;
      line_->FarWrite("x");
    });
    bool shown = false;
    for (long spins = 0; !shown && spins < 200'000'000; ++spins) {
      shown = (In(c.reg) & c.mask) == c.shows;
      if (!shown && spins % 1024 == 1023) std::this_thread::yield();
    }
    EXPECT_TRUE(shown) << c.reg;
    if (shown) {
      EXPECT_EQ(note, round) << c.reg;
    }
    far_end.join();
    EXPECT_EQ(In(uart_reg::kRbr), 'x');
  }
}

TEST_F(UartTest, LineErrorsShowWhenTheByteReachesTheTop) {
  Out(uart_reg::kFcr, 0x01);
  Out(uart_reg::kIer, Ier::kLineStatus | Ier::kReceivedData);
  OpenReceive();
  line_->FarWrite("ok");
  line_->FarWriteWithErrors('f', Lsr::kFraming);
  // Not at the top yet: only the FIFO error summary bit.
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kErrors | Lsr::kFifoError | Lsr::kDataReady),
            Lsr::kFifoError | Lsr::kDataReady);
  EXPECT_EQ(In(uart_reg::kRbr), 'o');
  EXPECT_EQ(In(uart_reg::kRbr), 'k');
  EXPECT_EQ(In(uart_reg::kIir) & 0x0F, Iir::kLineStatus);
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kErrors | Lsr::kFifoError), Lsr::kFraming | Lsr::kFifoError);
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kErrors, 0);  // cleared by the read
  EXPECT_EQ(In(uart_reg::kRbr), 'f');
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kFifoError | Lsr::kDataReady), 0);

  line_->FarBreak();
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kBreak | Lsr::kDataReady), Lsr::kBreak | Lsr::kDataReady);
  EXPECT_EQ(In(uart_reg::kRbr), 0);

  line_->InjectOverrun();
  EXPECT_EQ(In(uart_reg::kIir) & 0x0F, Iir::kLineStatus);
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kErrors, Lsr::kOverrun);
  EXPECT_EQ(In(uart_reg::kIir) & 0x0F, Iir::kNonePending);
}

TEST_F(UartTest, ModemStatusDeltasAreSetOnChangeAndClearedOnRead) {
  Out(uart_reg::kIer, Ier::kModemStatus);
  Out(uart_reg::kMcr, Mcr::kOut2);
  EXPECT_EQ(In(uart_reg::kMsr), Msr::kCts | Msr::kDsr | Msr::kDcd);
  EXPECT_FALSE(level_.load());
  struct Step {
    uint8_t in;
    uint8_t msr;
  };
  const Step steps[] = {
      {modem_in::kCts | modem_in::kDsr, Msr::kDeltaDcd | Msr::kCts | Msr::kDsr},
      {modem_in::kCts | modem_in::kDsr | modem_in::kRi, Msr::kCts | Msr::kDsr | Msr::kRi},  // RI rising: no TERI
      {modem_in::kCts | modem_in::kDsr, Msr::kTrailingRi | Msr::kCts | Msr::kDsr},
      {0, Msr::kDeltaCts | Msr::kDeltaDsr},
      {modem_in::kDcd | modem_in::kCts, Msr::kDeltaCts | Msr::kDeltaDcd | Msr::kCts | Msr::kDcd},
  };
  for (const Step& s : steps) {
    line_->SetModemStatus(s.in);
    EXPECT_EQ(level_.load(), (s.msr & Msr::kDeltas) != 0) << int(s.in);
    EXPECT_EQ(In(uart_reg::kMsr), s.msr) << int(s.in);
    EXPECT_EQ(In(uart_reg::kMsr), s.msr & 0xF0) << int(s.in);
    EXPECT_FALSE(level_.load());
  }
}

TEST_F(UartTest, LoopBackModeRoutesTransmitterAndModemLines) {
  Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts);
  EXPECT_TRUE(line_->Dtr());
  line_->FarWrite("far");
  Out(uart_reg::kMcr, Mcr::kLoop | Mcr::kDtr | Mcr::kOut1);
  EXPECT_FALSE(line_->Dtr());  // outputs disconnected from the connector
  EXPECT_FALSE(line_->Rts());
  EXPECT_EQ(In(uart_reg::kMsr) & 0xF0, Msr::kDsr | Msr::kRi);
  Out(uart_reg::kMcr, Mcr::kLoop | Mcr::kRts | Mcr::kOut2);
  EXPECT_EQ(In(uart_reg::kMsr) & 0xF0, Msr::kCts | Msr::kDcd);

  EXPECT_EQ(Drain(), "f");  // the holding register had taken one byte before loop-back
  Out(uart_reg::kThr, 'L');
  EXPECT_EQ(In(uart_reg::kLsr) & Lsr::kDataReady, Lsr::kDataReady);
  EXPECT_EQ(In(uart_reg::kRbr), 'L');
  EXPECT_EQ(line_->FarRead(), "");
  line_->FarWrite("more");
  EXPECT_EQ(Drain(), "");
  Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts);
  EXPECT_EQ(Drain(), "armore");  // the line kept its bytes through loop-back
}

struct FormatCase {
  uint16_t divisor;
  uint8_t lcr;
  LineSettings settings;
};

TEST_F(UartTest, DivisorLatchAndFormatReachTheLine) {
  const FormatCase cases[] = {
      {0x000C, 0x03, {9600, 8, Parity::None, 1}},   {0x0030, 0x1A, {2400, 7, Parity::Even, 1}},
      {0x0180, 0x0F, {300, 8, Parity::Odd, 2}},     {0x0001, 0x2B, {115200, 8, Parity::Mark, 1}},
      {0x0417, 0x38, {110, 5, Parity::Space, 1}},
  };
  Out(uart_reg::kIer, 0x05);
  for (const FormatCase& c : cases) {
    Out(uart_reg::kLcr, Lcr::kDlab);
    Out(uart_reg::kDll, static_cast<uint8_t>(c.divisor));
    Out(uart_reg::kDlm, static_cast<uint8_t>(c.divisor >> 8));
    EXPECT_EQ(In(uart_reg::kDll), static_cast<uint8_t>(c.divisor));
    EXPECT_EQ(In(uart_reg::kDlm), static_cast<uint8_t>(c.divisor >> 8));
    Out(uart_reg::kLcr, c.lcr);
    EXPECT_EQ(In(uart_reg::kIer), 0x05);  // the latch did not touch IER
    EXPECT_EQ(line_->Settings(), c.settings) << c.divisor;
    EXPECT_EQ(uart_->ProgrammedSettings(), c.settings);
    const UartRegisters r = uart_->Registers();
    EXPECT_EQ((r.dlm << 8) | r.dll, c.divisor);
    EXPECT_EQ(r.lcr, c.lcr);
  }
  Out(uart_reg::kLcr, 0x03 | Lcr::kBreak);
  EXPECT_TRUE(line_->BreakOn());
  Out(uart_reg::kLcr, 0x03);
  EXPECT_FALSE(line_->BreakOn());
}

TEST_F(UartTest, DetachedLineKeepsItsBytesForTheNextAttach) {
  OpenReceive();
  std::unique_ptr<SerialLine> line = uart_->DetachLine();
  ASSERT_EQ(line.get(), line_);
  EXPECT_FALSE(uart_->HasLine());
  EXPECT_EQ(In(uart_reg::kMsr), Msr::kDeltaCts | Msr::kDeltaDsr | Msr::kDeltaDcd);
  line_->FarWrite("kept");
  Out(uart_reg::kThr, 'z');  // goes nowhere
  EXPECT_EQ(Drain(), "");
  uart_->AttachLine(std::move(line));
  EXPECT_TRUE(line_->Dtr());
  EXPECT_EQ(Drain(), "kept");
  EXPECT_EQ(line_->FarRead(), "");
}

TEST_F(UartTest, PacedTransmitHoldsThreForACharacterTime) {
  Make(UartVariant::k16550A, /*paced=*/true);
  // 110 baud, 8N2: eleven bits take 100 ms.
  Out(uart_reg::kLcr, Lcr::kDlab);
  Out(uart_reg::kDll, 0x17);
  Out(uart_reg::kDlm, 0x04);
  Out(uart_reg::kLcr, 0x07);
  Out(uart_reg::kIer, Ier::kThrEmpty);
  Out(uart_reg::kMcr, Mcr::kOut2);
  EXPECT_EQ(IirId(), Iir::kThrEmpty);
  Out(uart_reg::kThr, 'p');
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kThrEmpty | Lsr::kTxEmpty), 0);
  EXPECT_FALSE(level_.load());
  // The pacing timer raises THRE when the character is out.
  for (int i = 0; i < 500 && !level_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(level_.load());
  EXPECT_EQ(In(uart_reg::kLsr) & (Lsr::kThrEmpty | Lsr::kTxEmpty), Lsr::kThrEmpty | Lsr::kTxEmpty);
  EXPECT_EQ(line_->FarRead(), "p");
}


// Paced transmitter timing, on the line's own clock. Each case writes a first byte,
// waits for THRE, stays away for a while, then writes a second byte and looks at the
// LSR at once.
struct LateWrite {
  uint8_t dll;
  uint8_t dlm;
  std::chrono::milliseconds char_time;
  std::chrono::milliseconds away;
  bool thre_at_once;  // the second byte went out behind the first: THRE is back at once
};

TEST_F(UartTest, PacedTransmitterCatchesUpWithALateWriteButBanksNoIdleTime) {
  using Clock = std::chrono::steady_clock;
  const LateWrite cases[] = {
      // 110 baud 8N1 (ten bits, 90.9 ms): 150 ms late is within the catch-up of 16
      // characters, so the second byte was due out before it was written.
      {0x17, 0x04, std::chrono::milliseconds(91), std::chrono::milliseconds(150), true},
      // 1200 baud (8.3 ms a character): 400 ms idle is longer than the catch-up of
      // 133 ms, so the second byte takes a whole character time from its write.
      {0x60, 0x00, std::chrono::milliseconds(8), std::chrono::milliseconds(400), false},
  };
  for (const LateWrite& c : cases) {
    SCOPED_TRACE(c.away.count());
    Make(UartVariant::k16550A, /*paced=*/true);
    Out(uart_reg::kLcr, Lcr::kDlab);
    Out(uart_reg::kDll, c.dll);
    Out(uart_reg::kDlm, c.dlm);
    Out(uart_reg::kLcr, 0x03);
    Out(uart_reg::kThr, 'a');
    for (int i = 0; i < 1000 && !(In(uart_reg::kLsr) & Lsr::kThrEmpty); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(In(uart_reg::kLsr) & Lsr::kThrEmpty);
    std::this_thread::sleep_for(c.away);
    const auto written = Clock::now();
    Out(uart_reg::kThr, 'b');
    const uint8_t lsr = In(uart_reg::kLsr);
    const auto looked = Clock::now();
    if (c.thre_at_once) {
      EXPECT_EQ(lsr & Lsr::kThrEmpty, Lsr::kThrEmpty);
    } else if (looked - written < c.char_time) {
      // Only a look inside the character time can tell (a loaded host may be slower).
      EXPECT_EQ(lsr & Lsr::kThrEmpty, 0);
    }
    EXPECT_EQ(line_->FarRead(), "ab");
  }
}


TEST_F(UartTest, PacedReceiverTakesTheCharactersDueWhileItWasNotRead) {
  Make(UartVariant::k16550A, /*paced=*/true);
  // 110 baud 8N1: 90.9 ms a character. The FIFO is off, so one character waits at most.
  Out(uart_reg::kLcr, Lcr::kDlab);
  Out(uart_reg::kDll, 0x17);
  Out(uart_reg::kDlm, 0x04);
  Out(uart_reg::kLcr, 0x03);
  OpenReceive();
  line_->FarWrite("xyz");
  for (int i = 0; i < 1000 && !(In(uart_reg::kLsr) & Lsr::kDataReady); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Read late: more than two character times after the first came in, well inside the
  // catch-up. y and z were both due by now; y waits in the holding register.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(In(uart_reg::kRbr), 'x');
  ASSERT_TRUE(In(uart_reg::kLsr) & Lsr::kDataReady);
  EXPECT_EQ(In(uart_reg::kRbr), 'y');
  // z was due 182 ms after x: it is there at once, not a character time after this read.
  ASSERT_TRUE(In(uart_reg::kLsr) & Lsr::kDataReady);
  EXPECT_EQ(In(uart_reg::kRbr), 'z');
}

// At the line's rate, with the FIFO on at the 14-byte trigger: the receiver asks for an
// interrupt when the 14th character is in, not before, and a tail below the trigger only
// after four character times with nothing received or read, that is, after the last
// character of the burst has come.
TEST_F(UartTest, PacedFifoInterruptsAtItsTriggerAndTimesOutOnlyAfterTheBurst) {
  Make(UartVariant::k16550A, /*paced=*/true);
  // 2400 baud 8N1: 4.2 ms a character.
  Out(uart_reg::kLcr, Lcr::kDlab);
  Out(uart_reg::kDll, 48);
  Out(uart_reg::kDlm, 0);
  Out(uart_reg::kLcr, 0x03);
  Out(uart_reg::kFcr, Fcr::kEnable | Fcr::kTrigger14);
  Out(uart_reg::kIer, Ier::kReceivedData);
  OpenReceive();
  const std::string burst = "0123456789abcdefghij";  // 20: one trigger's worth and a tail
  line_->FarWrite(burst);
  // The first interrupt is the trigger's: 14 characters in, the rest still on the line.
  for (int i = 0; i < 2000 && !level_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(level_.load());
  EXPECT_EQ(In(uart_reg::kIir), 0xC4);
  EXPECT_LE(line_->Pending(), 6u);
  std::string got;
  for (int i = 0; i < 14; ++i) got.push_back(static_cast<char>(In(uart_reg::kRbr)));
  EXPECT_EQ(got, burst.substr(0, 14));
  // The tail: a time-out, and only once all six have come.
  for (int i = 0; i < 2000 && IirId() != Iir::kCharTimeout; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(In(uart_reg::kIir), 0xCC);
  EXPECT_EQ(line_->Pending(), 0u);
  got += Drain();
  EXPECT_EQ(got, burst);
  EXPECT_EQ(In(uart_reg::kIir), 0xC1);
  EXPECT_EQ(rising_edges_.load(), 2);  // the trigger and the time-out, not one per byte
}

}  // namespace
}  // namespace pc
