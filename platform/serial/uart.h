#pragma once
// An 8250/16450/16550/16550A UART: the eight registers, the divisor latch, the
// interrupt identification with the datasheet priorities, the 16-byte FIFOs of the
// 16550, the modem-control and modem-status lines and the internal loop-back.
// What stands behind the serial connector is a SerialLine (line.h).
//
// Receive flow: the UART pulls bytes from its line only while DTR and RTS are on and
// loop-back is off; the line keeps its bytes meanwhile, so nothing is lost. While the
// line has more bytes, data ready stays set after a receive-buffer read (the next byte
// is pulled in), so a handler that drains "while data ready" takes a whole burst.
//
// Threads: register access from the program and interrupt threads, line callbacks
// from the line's threads (and a pacing timer thread when paced); all take the UART's
// own mutex. The interrupt output is reported to the sink under that mutex (lock
// order UART -> interrupt controller). Exceptions that keep a driver's per-byte reads
// cheap:
// - An interrupt handler takes the mutex at its first access and keeps it until it
//   returns (HandlerHold): a drain of a whole burst is one acquisition. Meanwhile the
//   interrupt output is worked out but reported only when the handler lets go, as one
//   change, or as a fall and a rise when the output fell during the handler and stands
//   high again (the edge an 8259 would have latched, such as the driver's re-arm of the
//   interrupt enable). A line's notice that arrives while a handler holds the UART does
//   not wait for it: it is left for the handler to act on when it lets go. An unpaced
//   UART hands the bytes a handler sends to the line in blocks (TransmitSome): at
//   kTxBlock bytes, before the handler's next receive-buffer read or modem-control or
//   line-control write, and as it lets go; the modem inputs are sampled after each block.
// - An unpaced UART publishes its LSR and IIR together after every change (with a
//   release store, as the last step of the change, before the interrupt output moves),
//   and a read of either that would change nothing returns the published value without
//   the mutex: an LSR read with no error bits latched, an IIR read that does not report
//   THRE. Such a read sees the registers as they stood between two changes, as the bus
//   would show them, and (acquire) everything that happened before that change.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/serial/cpu.h"
#include "platform/serial/io_bus.h"
#include "platform/serial/line.h"

namespace pc {

enum class UartVariant : uint8_t {
  k8250B,   // no scratch register
  k16450,   // 8250A/16450: scratch register, no FIFO
  k16550,   // FIFO; interrupt identification shows only 0x80 when it is on
  k16550A,  // working FIFO; 0xC0 when it is on
};

// Register offsets from the base address.
namespace uart_reg {
constexpr uint16_t kRbr = 0;  // read, DLAB 0
constexpr uint16_t kThr = 0;  // write, DLAB 0
constexpr uint16_t kDll = 0;  // DLAB 1
constexpr uint16_t kIer = 1;  // DLAB 0
constexpr uint16_t kDlm = 1;  // DLAB 1
constexpr uint16_t kIir = 2;  // read
constexpr uint16_t kFcr = 2;  // write
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScr = 7;
constexpr uint16_t kCount = 8;
}  // namespace uart_reg

struct Ier {
  static constexpr uint8_t kReceivedData = 0x01;  // ERBFI
  static constexpr uint8_t kThrEmpty = 0x02;      // ETBEI
  static constexpr uint8_t kLineStatus = 0x04;    // ELSI
  static constexpr uint8_t kModemStatus = 0x08;   // EDSSI
  static constexpr uint8_t kImplemented = 0x0F;
};

struct Iir {
  static constexpr uint8_t kNonePending = 0x01;
  static constexpr uint8_t kIdMask = 0x0E;
  static constexpr uint8_t kModemStatus = 0x00;
  static constexpr uint8_t kThrEmpty = 0x02;
  static constexpr uint8_t kReceivedData = 0x04;
  static constexpr uint8_t kLineStatus = 0x06;
  static constexpr uint8_t kCharTimeout = 0x0C;
  static constexpr uint8_t kFifo16550 = 0x80;
  static constexpr uint8_t kFifo16550A = 0xC0;
};

struct Fcr {
  static constexpr uint8_t kEnable = 0x01;
  static constexpr uint8_t kResetRx = 0x02;
  static constexpr uint8_t kResetTx = 0x04;
  static constexpr uint8_t kDmaMode = 0x08;
  static constexpr uint8_t kTriggerMask = 0xC0;
  static constexpr uint8_t kTrigger1 = 0x00;
  static constexpr uint8_t kTrigger4 = 0x40;
  static constexpr uint8_t kTrigger8 = 0x80;
  static constexpr uint8_t kTrigger14 = 0xC0;
};

struct Lcr {
  static constexpr uint8_t kWordLengthMask = 0x03;  // 5..8 bits
  static constexpr uint8_t kTwoStopBits = 0x04;
  static constexpr uint8_t kParityEnable = 0x08;
  static constexpr uint8_t kEvenParity = 0x10;
  static constexpr uint8_t kStickParity = 0x20;
  static constexpr uint8_t kBreak = 0x40;
  static constexpr uint8_t kDlab = 0x80;
};

struct Mcr {
  static constexpr uint8_t kDtr = 0x01;
  static constexpr uint8_t kRts = 0x02;
  static constexpr uint8_t kOut1 = 0x04;
  static constexpr uint8_t kOut2 = 0x08;  // gates the interrupt onto the bus
  static constexpr uint8_t kLoop = 0x10;
  static constexpr uint8_t kImplemented = 0x1F;
};

struct Lsr {
  static constexpr uint8_t kDataReady = 0x01;
  static constexpr uint8_t kOverrun = 0x02;
  static constexpr uint8_t kParity = 0x04;
  static constexpr uint8_t kFraming = 0x08;
  static constexpr uint8_t kBreak = 0x10;
  static constexpr uint8_t kThrEmpty = 0x20;
  static constexpr uint8_t kTxEmpty = 0x40;
  static constexpr uint8_t kFifoError = 0x80;
  static constexpr uint8_t kErrors = kOverrun | kParity | kFraming | kBreak;
};

struct Msr {
  static constexpr uint8_t kDeltaCts = 0x01;
  static constexpr uint8_t kDeltaDsr = 0x02;
  static constexpr uint8_t kTrailingRi = 0x04;  // TERI
  static constexpr uint8_t kDeltaDcd = 0x08;
  static constexpr uint8_t kDeltas = 0x0F;
  static constexpr uint8_t kCts = 0x10;
  static constexpr uint8_t kDsr = 0x20;
  static constexpr uint8_t kRi = 0x40;
  static constexpr uint8_t kDcd = 0x80;
};

// The UART input clock divided by 16: baud = kBaudClock / divisor.
constexpr uint32_t kUartBaudClock = 115200;

// Register contents for tests: what the program left behind.
struct UartRegisters {
  uint8_t ier = 0;
  uint8_t iir = Iir::kNonePending;  // as last read by the program
  uint8_t fcr = 0;                  // FIFO enable, DMA mode and trigger bits in effect
  uint8_t lcr = 0;
  uint8_t mcr = 0;
  uint8_t dll = 0;
  uint8_t dlm = 0;
  uint8_t scratch = 0;
  bool operator==(const UartRegisters&) const = default;
};

class Uart : public IoDevice, public HandlerHold {
 public:
  // The interrupt output (INTRPT gated by OUT2), reported on every change.
  using InterruptSink = std::function<void(bool level)>;
  static constexpr int kFifoSize = 16;
  static_assert((kFifoSize & (kFifoSize - 1)) == 0, "FIFO indexes wrap with a mask");

  // paced: transmit and receive at the programmed bit rate (THRE/TEMT clear for one
  // character time, at most one received byte per character time); else at once.
  explicit Uart(uint16_t base, UartVariant variant = UartVariant::k16550A, bool paced = false);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  void SetInterruptSink(InterruptSink sink);

  // The line behind the connector. AttachLine replaces (and destroys) a present one;
  // DetachLine hands it out (nullptr when none), leaving the connector open.
  void AttachLine(std::unique_ptr<SerialLine> line);
  std::unique_ptr<SerialLine> DetachLine();
  // Puts another line behind the connector in one step and hands out the one that was
  // there, the way the same cable changes hands: the modem-control outputs are not
  // pulsed and the inputs are sampled from the new line at once, so nothing drops in
  // between (AttachLine starts a line with DTR and RTS off, which hangs up a modem).
  std::unique_ptr<SerialLine> SwapLine(std::unique_ptr<SerialLine> line);
  // The modem inputs (CTS, DSR, RI, DCD in MSR positions) as last sampled.
  uint8_t ModemInputs() const;
  bool HasLine() const;

  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;
  void EndHandlerHold() override;

  uint16_t base() const { return base_; }
  UartVariant variant() const { return variant_; }
  UartRegisters Registers() const;
  bool InterruptOutput() const;
  // Times register accesses, line notices and calls from outside took the UART's lock so
  // far (for tests and benchmarks; the pacing thread's own are not counted).
  uint64_t Acquisitions() const { return acquisitions_.load(std::memory_order_relaxed); }
  // The format programmed now (divisor -> baud, LCR); baud 0 while the divisor is 0.
  LineSettings ProgrammedSettings() const;

 private:
  class Listener;
  class Guard;
  using Clock = std::chrono::steady_clock;

  uint8_t ReadLocked(uint16_t reg);
  void WriteLocked(uint16_t reg, uint8_t value);
  void WriteThrLocked(uint8_t value);
  void WriteIerLocked(uint8_t value);
  void WriteFcrLocked(uint8_t value);
  void WriteLcrLocked(uint8_t value);
  void WriteMcrLocked(uint8_t value);
  uint8_t ReadRbrLocked();
  uint8_t ReadIirLocked();
  uint8_t ReadLsrLocked();
  uint8_t LsrLocked() const;
  uint8_t ReadMsrLocked();

  bool FifoEnabled() const { return (fcr_ & Fcr::kEnable) != 0; }
  int RxCapacity() const { return FifoEnabled() ? kFifoSize : 1; }
  int RxTrigger() const { return rx_trigger_; }
  void FifoControlChangedLocked();  // recomputes rx_trigger_ and iir_fifo_bits_ from fcr_
  bool Loop() const { return (mcr_ & Mcr::kLoop) != 0; }
  bool ReceiveOpen() const;
  uint8_t IirLocked(Clock::time_point now) const;
  bool ThrEmptyLocked() const { return !tx_busy_; }

  void PushRxLocked(RxByte byte);
  void PopRxLocked();
  void TopReachedLocked();
  void RefillLocked(Clock::time_point now);
  void SampleModemLocked();
  void PushLineControlLocked();
  void PushLineSettingsLocked();
  void ServiceLocked(Clock::time_point now);  // refill, pacing deadlines, interrupt output
  void UpdateInterruptLocked(Clock::time_point now);
  Clock::duration CharTimeLocked() const;
  LineSettings SettingsLocked() const;

  // A line's notice (kNoticeReceive, kNoticeModem, kNoticeOverrun): acted on at once, or
  // left for the handler that holds the UART.
  void OnLineNotice(uint8_t notice);
  void PacingThread();

  // Inside a handler: takes the mutex for the rest of the handler's run, unless it holds it.
  void HoldForHandler();
  // A line's notice: true when a handler holds the UART and will act on it as it lets go.
  bool LeaveNotice(uint8_t notice);
  void TakeNoticesLocked(Clock::time_point now);
  void FlushTransmitLocked();  // the bytes a handler sent, to the line
  static constexpr uint8_t kNoticeReceive = 0x01;
  static constexpr uint8_t kNoticeModem = 0x02;
  static constexpr uint8_t kNoticeOverrun = 0x04;

  const uint16_t base_;
  const UartVariant variant_;
  const bool paced_;

  mutable std::mutex mutex_;
  InterruptSink sink_;
  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<Listener> listener_;

  // Registers.
  uint8_t ier_ = 0;
  uint8_t fcr_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t dll_ = 0x0C;  // 9600 baud until programmed
  uint8_t dlm_ = 0;
  uint8_t scratch_ = 0;
  // Written by lock-free IIR reads too (only when it changes, so a driver's loop that
  // reads the same value keeps the line clean).
  std::atomic<uint8_t> last_iir_{Iir::kNonePending};
  uint8_t last_rbr_ = 0;
  // Derived from fcr_ when it is written: asked on every receive-buffer read.
  int rx_trigger_ = 1;
  uint8_t iir_fifo_bits_ = 0;

  // Receive FIFO (one entry deep with the FIFO off).
  RxByte rx_[kFifoSize];
  int rx_head_ = 0;
  int rx_count_ = 0;
  int rx_error_count_ = 0;  // FIFO entries carrying an error (LSR bit 7)
  uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI latched until the LSR is read

  // Transmit side.
  bool tx_busy_ = false;           // paced: a character is still shifting out
  Clock::time_point tx_done_at_;
  bool thre_latch_ = false;        // THRE interrupt condition, cleared by IIR read / THR write

  // Modem status.
  uint8_t msr_inputs_ = 0;  // CTS, DSR, RI, DCD
  uint8_t msr_deltas_ = 0;

  // What the line was last told.
  bool line_dtr_ = false;
  bool line_rts_ = false;
  bool line_break_ = false;
  LineSettings line_settings_{};
  bool line_settings_sent_ = false;

  bool interrupt_out_ = false;  // as last reported to the sink
  // A handler's hold: set while the handler keeps the mutex (holding_ under it; held_ for
  // the lines, which read it without the mutex), and whether the output would have fallen.
  bool holding_ = false;
  bool output_fell_ = false;
  std::atomic<bool> held_{false};
  std::atomic<uint8_t> notices_{0};  // kNotice* bits left by lines during a hold
  mutable std::atomic<uint64_t> acquisitions_{0};
  // Bytes a handler sent, not yet handed to the line: a driver's burst from its transmit
  // ring (2078 bytes in the program) goes as one block, and the line's writer is woken once.
  static constexpr int kTxBlock = 4096;
  uint8_t tx_block_[kTxBlock];
  int tx_blocked_ = 0;
  // LsrLocked() in the low byte and the IIR in the high byte as of the end of the last
  // change (unpaced: see the thread note above). One word, so a reader never pairs an
  // LSR with the IIR of another moment.
  static constexpr uint16_t PublishedStatus(uint8_t lsr, uint8_t iir) {
    return static_cast<uint16_t>(lsr | (iir << 8));
  }
  std::atomic<uint16_t> status_published_{PublishedStatus(Lsr::kThrEmpty | Lsr::kTxEmpty, Iir::kNonePending)};

  // Pacing.
  Clock::time_point rx_next_at_;
  Clock::time_point rx_activity_at_;
  std::condition_variable pacing_wake_;
  bool pacing_stop_ = false;
  std::thread pacing_thread_;
};

}  // namespace pc
