#include "platform/serial/uart.h"

namespace pc {

class Uart::Listener : public LineListener {
 public:
  explicit Listener(Uart& uart) : uart_(uart) {}
  void OnReceiveReady() override { uart_.OnLineNotice(kNoticeReceive); }
  void OnModemStatusChanged() override { uart_.OnLineNotice(kNoticeModem); }
  void OnOverrun() override { uart_.OnLineNotice(kNoticeOverrun); }

 private:
  Uart& uart_;
};

// The mutex for a call from outside: not taken again by a handler that holds the UART
// (a handler's own calls, such as a test's look at the registers from inside one).
class Uart::Guard {
 public:
  explicit Guard(const Uart& uart) : mutex_(Cpu::HandlerHolds(&uart) ? nullptr : &uart.mutex_) {
    if (mutex_ == nullptr) return;
    mutex_->lock();
    uart.acquisitions_.fetch_add(1, std::memory_order_relaxed);
  }
  ~Guard() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::mutex* mutex_;
};

namespace {
// A real 8250B decodes no register at offset 7: reads see the floating bus.
constexpr uint8_t kNoScratchRead = 0xFF;
// The 16550 character time-out: no byte received or read for four character times.
constexpr int kTimeoutCharTimes = 4;
// How far behind the line's clock a paced transmitter or receiver may fall and still
// catch up (the depth of a 16550's FIFO).
constexpr int kCatchUpChars = 16;
}  // namespace

Uart::Uart(uint16_t base, UartVariant variant, bool paced)
    : base_(base), variant_(variant), paced_(paced), listener_(std::make_unique<Listener>(*this)) {
  // Power-on format as the BIOS POST leaves a port: 2400 baud, 8 data bits, no parity.
  dll_ = static_cast<uint8_t>(kUartBaudClock / 2400);
  lcr_ = 0x03;
  if (paced_) pacing_thread_ = std::thread([this] { PacingThread(); });
}

Uart::~Uart() {
  if (pacing_thread_.joinable()) {
    {
      Guard lock(*this);
      pacing_stop_ = true;
    }
    pacing_wake_.notify_all();
    pacing_thread_.join();
  }
  DetachLine();
}

void Uart::SetInterruptSink(InterruptSink sink) {
  Guard lock(*this);
  sink_ = std::move(sink);
  if (sink_) sink_(interrupt_out_);
}

void Uart::AttachLine(std::unique_ptr<SerialLine> line) {
  DetachLine();
  if (!line) return;
  SerialLine* raw = line.get();
  {
    Guard lock(*this);
    line_ = std::move(line);
    line_dtr_ = line_rts_ = line_break_ = false;
    line_->SetModemControl(false, false);
    PushLineControlLocked();
    line_settings_sent_ = false;
    PushLineSettingsLocked();
  }
  raw->SetListener(listener_.get());
  // Anything the line got before the listener was in place is picked up here.
  Guard lock(*this);
  SampleModemLocked();
  ServiceLocked(paced_ ? Clock::now() : Clock::time_point{});
  if (paced_) pacing_wake_.notify_all();
}

std::unique_ptr<SerialLine> Uart::DetachLine() {
  SerialLine* raw;
  {
    Guard lock(*this);
    raw = line_.get();
  }
  if (raw == nullptr) return nullptr;
  raw->SetListener(nullptr);  // waits out a callback in progress
  Guard lock(*this);
  std::unique_ptr<SerialLine> out = std::move(line_);
  SampleModemLocked();  // an open connector: every modem input drops
  UpdateInterruptLocked(paced_ ? Clock::now() : Clock::time_point{});
  return out;
}

std::unique_ptr<SerialLine> Uart::SwapLine(std::unique_ptr<SerialLine> line) {
  SerialLine* old_raw;
  {
    Guard lock(*this);
    old_raw = line_.get();
  }
  if (old_raw != nullptr) old_raw->SetListener(nullptr);  // waits out a callback in progress
  SerialLine* raw = line.get();
  std::unique_ptr<SerialLine> out;
  {
    Guard lock(*this);
    out = std::move(line_);
    line_ = std::move(line);
  }
  if (raw != nullptr) raw->SetListener(listener_.get());
  Guard lock(*this);
  SampleModemLocked();
  ServiceLocked(paced_ ? Clock::now() : Clock::time_point{});
  if (paced_) pacing_wake_.notify_all();
  return out;
}

uint8_t Uart::ModemInputs() const {
  Guard lock(*this);
  return msr_inputs_;
}

bool Uart::HasLine() const {
  Guard lock(*this);
  return line_ != nullptr;
}

void Uart::HoldForHandler() {
  if (Cpu::HandlerHolds(this)) return;
  mutex_.lock();
  acquisitions_.fetch_add(1, std::memory_order_relaxed);
  holding_ = true;
  held_.store(true);
  Cpu::KeepForHandler(this);
}

void Uart::EndHandlerHold() {
  // The mutex is held since HoldForHandler. A line that looks at held_ after this store
  // acts on its notice itself; one that looked before left it in notices_, read after.
  held_.store(false);
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  const bool was = interrupt_out_;
  FlushTransmitLocked();
  holding_ = false;
  TakeNoticesLocked(now);
  UpdateInterruptLocked(now);
  if (was && interrupt_out_ && output_fell_ && sink_) {
    sink_(false);
    sink_(true);
  }
  output_fell_ = false;
  mutex_.unlock();
  if (paced_) pacing_wake_.notify_all();
}

bool Uart::LeaveNotice(uint8_t notice) {
  notices_.fetch_or(notice);
  return held_.load();
}

void Uart::FlushTransmitLocked() {
  if (tx_blocked_ == 0) return;
  if (line_ != nullptr) line_->TransmitSome(tx_block_, static_cast<size_t>(tx_blocked_));
  tx_blocked_ = 0;
  // A line whose send queue filled drops CTS with these bytes; the driver sees it at once.
  SampleModemLocked();
}

void Uart::TakeNoticesLocked(Clock::time_point now) {
  const uint8_t notices = notices_.exchange(0);
  if (notices & kNoticeOverrun) lsr_errors_ |= Lsr::kOverrun;
  if (notices & kNoticeModem) SampleModemLocked();
  if (notices & kNoticeReceive) RefillLocked(now);
}

uint8_t Uart::PortRead(uint16_t port) {
  const uint16_t reg = static_cast<uint16_t>((port - base_) & 7);
  if (Cpu::InHandler()) {
    HoldForHandler();
    return ReadLocked(reg);
  }
  if (!paced_ && (reg == uart_reg::kLsr || reg == uart_reg::kIir)) {
    // A read that clears nothing changes no interrupt: the value published by the last
    // change under the mutex is the register. An LSR read clears latched errors, an IIR
    // read that reports THRE clears that condition: those take the mutex.
    const uint16_t status = status_published_.load(std::memory_order_acquire);
    if (reg == uart_reg::kLsr) {
      const uint8_t lsr = static_cast<uint8_t>(status);
      if ((lsr & Lsr::kErrors) == 0) return lsr;
    } else {
      const uint8_t iir = static_cast<uint8_t>(status >> 8);
      if ((iir & (Iir::kIdMask | Iir::kNonePending)) != Iir::kThrEmpty) {
        if (last_iir_.load(std::memory_order_relaxed) != iir) last_iir_.store(iir, std::memory_order_relaxed);
        return iir;
      }
    }
  }
  Guard lock(*this);
  const uint8_t value = ReadLocked(reg);
  if (paced_) pacing_wake_.notify_all();
  return value;
}

void Uart::PortWrite(uint16_t port, uint8_t value) {
  if (Cpu::InHandler()) {
    HoldForHandler();
    WriteLocked(static_cast<uint16_t>((port - base_) & 7), value);
    return;
  }
  Guard lock(*this);
  WriteLocked(static_cast<uint16_t>((port - base_) & 7), value);
  if (paced_) pacing_wake_.notify_all();
}

uint8_t Uart::ReadLocked(uint16_t reg) {
  if (paced_) ServiceLocked(Clock::now());
  const bool dlab = (lcr_ & Lcr::kDlab) != 0;
  switch (reg) {
    case uart_reg::kRbr:
      return dlab ? dll_ : ReadRbrLocked();
    case uart_reg::kIer:
      return dlab ? dlm_ : ier_;
    case uart_reg::kIir:
      return ReadIirLocked();
    case uart_reg::kLcr:
      return lcr_;
    case uart_reg::kMcr:
      return mcr_;
    case uart_reg::kLsr:
      return ReadLsrLocked();
    case uart_reg::kMsr:
      return ReadMsrLocked();
    case uart_reg::kScr:
    default:
      return variant_ == UartVariant::k8250B ? kNoScratchRead : scratch_;
  }
}

void Uart::WriteLocked(uint16_t reg, uint8_t value) {
  if (paced_) ServiceLocked(Clock::now());
  const bool dlab = (lcr_ & Lcr::kDlab) != 0;
  switch (reg) {
    case uart_reg::kThr:
      if (dlab) {
        dll_ = value;
      } else {
        WriteThrLocked(value);
      }
      break;
    case uart_reg::kIer:
      if (dlab) {
        dlm_ = value;
      } else {
        WriteIerLocked(value);
      }
      break;
    case uart_reg::kFcr:
      WriteFcrLocked(value);
      break;
    case uart_reg::kLcr:
      WriteLcrLocked(value);
      break;
    case uart_reg::kMcr:
      WriteMcrLocked(value);
      break;
    case uart_reg::kLsr:
    case uart_reg::kMsr:
      break;  // factory-test writes; not modelled
    case uart_reg::kScr:
    default:
      scratch_ = value;
      break;
  }
}

// ---- Receive ----

void Uart::FifoControlChangedLocked() {
  rx_trigger_ = 1;
  iir_fifo_bits_ = 0;
  if (!FifoEnabled()) return;
  iir_fifo_bits_ = variant_ == UartVariant::k16550A ? Iir::kFifo16550A : Iir::kFifo16550;
  switch (fcr_ & Fcr::kTriggerMask) {
    case Fcr::kTrigger1:
      rx_trigger_ = 1;
      break;
    case Fcr::kTrigger4:
      rx_trigger_ = 4;
      break;
    case Fcr::kTrigger8:
      rx_trigger_ = 8;
      break;
    default:
      rx_trigger_ = 14;
      break;
  }
}

bool Uart::ReceiveOpen() const {
  // The line honours DTR and RTS as receive flow control: bytes wait in it meanwhile.
  constexpr uint8_t kBoth = Mcr::kDtr | Mcr::kRts;
  return line_ != nullptr && (mcr_ & kBoth) == kBoth && !Loop();
}

void Uart::TopReachedLocked() {
  // PE, FE and BI belong to the character at the top of the FIFO (the one the next
  // RBR read returns) and show in the LSR when it gets there.
  lsr_errors_ |= rx_[rx_head_].errors & (Lsr::kParity | Lsr::kFraming | Lsr::kBreak);
}

void Uart::PushRxLocked(RxByte byte) {
  if (rx_count_ >= RxCapacity()) {
    // Overrun: with the FIFO the new character is lost; without it the holding
    // register is overwritten.
    lsr_errors_ |= Lsr::kOverrun;
    if (!FifoEnabled() && rx_count_ > 0) {
      if (rx_[rx_head_].errors & Lsr::kErrors) --rx_error_count_;
      rx_[rx_head_] = byte;
      if (byte.errors & Lsr::kErrors) ++rx_error_count_;
      TopReachedLocked();
    }
    return;
  }
  rx_[(rx_head_ + rx_count_) & (kFifoSize - 1)] = byte;
  if (byte.errors & Lsr::kErrors) ++rx_error_count_;
  if (++rx_count_ == 1) TopReachedLocked();
}

void Uart::PopRxLocked() {
  if (rx_count_ == 0) return;
  last_rbr_ = rx_[rx_head_].value;
  if (rx_[rx_head_].errors & Lsr::kErrors) --rx_error_count_;
  rx_head_ = (rx_head_ + 1) & (kFifoSize - 1);
  if (--rx_count_ > 0) TopReachedLocked();
}

void Uart::RefillLocked(Clock::time_point now) {
  if (!ReceiveOpen()) return;
  if (!paced_) {
    // Only as many as the FIFO has room for leave the line: the rest keeps waiting
    // there, under the line's back pressure.
    while (rx_count_ < RxCapacity()) {
      const int room = RxCapacity() - rx_count_;
      if (room == 1) {
        // A driver draining a full FIFO frees one place per read.
        RxByte byte;
        if (line_->Receive(byte)) PushRxLocked(byte);
        return;
      }
      RxByte batch[kFifoSize];
      const size_t count = line_->ReceiveSome(batch, static_cast<size_t>(room));
      if (count == 0) return;
      for (size_t i = 0; i < count; ++i) PushRxLocked(batch[i]);
    }
    return;
  }
  const Clock::duration char_time = CharTimeLocked();
  while (rx_count_ < RxCapacity()) {
    if (now < rx_next_at_) break;
    RxByte byte;
    if (!line_->Receive(byte)) break;
    PushRxLocked(byte);
    // At most one character per character time, on the line's own clock: a pull made
    // late (a late pacing wake-up, a late read) takes the characters that were due
    // meanwhile, as a FIFO would have; an idle gap longer than kCatchUpChars banks nothing.
    rx_next_at_ = (now - rx_next_at_ > kCatchUpChars * char_time) ? now + char_time : rx_next_at_ + char_time;
    rx_activity_at_ = now;
  }
}

uint8_t Uart::ReadRbrLocked() {
  // A byte sent just before (XOFF ahead of the ring) leaves before the handler goes on.
  FlushTransmitLocked();
  if (!paced_ && !FifoEnabled() && rx_count_ == 1) {
    // A driver reading a burst: the holding register takes the line's next byte in its
    // place. When neither byte carries an error, no status bit and no interrupt
    // condition changes, so there is nothing to recompute or publish.
    const RxByte top = rx_[rx_head_];
    RxByte next;
    if (top.errors == 0 && ReceiveOpen() && line_->Receive(next)) {
      last_rbr_ = top.value;
      rx_[rx_head_] = next;
      if (next.errors != 0) {
        if (next.errors & Lsr::kErrors) ++rx_error_count_;
        TopReachedLocked();
        UpdateInterruptLocked(Clock::time_point{});
      }
      return top.value;
    }
  }
  const uint8_t value = rx_count_ > 0 ? rx_[rx_head_].value : last_rbr_;
  PopRxLocked();
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  if (paced_) rx_activity_at_ = now;
  RefillLocked(now);
  UpdateInterruptLocked(now);
  return value;
}

// ---- Status registers ----

uint8_t Uart::IirLocked(Clock::time_point now) const {
  const uint8_t fifo_bits = iir_fifo_bits_;
  // Priorities from the datasheet: line status, received data / time-out, THRE, modem.
  if ((ier_ & Ier::kLineStatus) && (lsr_errors_ & Lsr::kErrors)) return Iir::kLineStatus | fifo_bits;
  if ((ier_ & Ier::kReceivedData) && rx_count_ > 0) {
    if (rx_count_ >= RxTrigger()) return Iir::kReceivedData | fifo_bits;
    const bool quiet = !paced_ || now - rx_activity_at_ >= kTimeoutCharTimes * CharTimeLocked();
    if (quiet) return Iir::kCharTimeout | fifo_bits;
  }
  if ((ier_ & Ier::kThrEmpty) && thre_latch_) return Iir::kThrEmpty | fifo_bits;
  if ((ier_ & Ier::kModemStatus) && (msr_deltas_ & Msr::kDeltas)) return Iir::kModemStatus | fifo_bits;
  return Iir::kNonePending | fifo_bits;
}

uint8_t Uart::ReadIirLocked() {
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  const uint8_t value = IirLocked(now);
  // Reading the IIR while it reports THRE clears that condition.
  if ((value & (Iir::kIdMask | Iir::kNonePending)) == Iir::kThrEmpty) thre_latch_ = false;
  last_iir_.store(value, std::memory_order_relaxed);
  UpdateInterruptLocked(now);
  return value;
}

uint8_t Uart::LsrLocked() const {
  uint8_t value = lsr_errors_;
  if (rx_count_ > 0) value |= Lsr::kDataReady;
  if (ThrEmptyLocked()) value |= Lsr::kThrEmpty | Lsr::kTxEmpty;
  if (FifoEnabled() && rx_error_count_ > 0) value |= Lsr::kFifoError;
  return value;
}

uint8_t Uart::ReadLsrLocked() {
  const uint8_t value = LsrLocked();
  lsr_errors_ = 0;  // OE, PE, FE and BI clear on read
  UpdateInterruptLocked(paced_ ? Clock::now() : Clock::time_point{});
  return value;
}

void Uart::SampleModemLocked() {
  uint8_t inputs = 0;
  if (Loop()) {
    // Loop-back wires the outputs to the inputs: DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD.
    if (mcr_ & Mcr::kDtr) inputs |= Msr::kDsr;
    if (mcr_ & Mcr::kRts) inputs |= Msr::kCts;
    if (mcr_ & Mcr::kOut1) inputs |= Msr::kRi;
    if (mcr_ & Mcr::kOut2) inputs |= Msr::kDcd;
  } else if (line_ != nullptr) {
    inputs = line_->ModemStatus() & (Msr::kCts | Msr::kDsr | Msr::kRi | Msr::kDcd);
  }
  const uint8_t changed = inputs ^ msr_inputs_;
  if (changed & Msr::kCts) msr_deltas_ |= Msr::kDeltaCts;
  if (changed & Msr::kDsr) msr_deltas_ |= Msr::kDeltaDsr;
  if (changed & Msr::kDcd) msr_deltas_ |= Msr::kDeltaDcd;
  // TERI: set on the trailing edge of RI only (the ring pulse has ended).
  if ((changed & Msr::kRi) && !(inputs & Msr::kRi)) msr_deltas_ |= Msr::kTrailingRi;
  msr_inputs_ = inputs;
}

uint8_t Uart::ReadMsrLocked() {
  SampleModemLocked();
  const uint8_t value = msr_inputs_ | msr_deltas_;
  msr_deltas_ = 0;  // the delta bits clear on read; a driver sees each change once
  UpdateInterruptLocked(paced_ ? Clock::now() : Clock::time_point{});
  return value;
}

// ---- Control registers ----

void Uart::WriteThrLocked(uint8_t value) {
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  thre_latch_ = false;
  if (Loop()) {
    PushRxLocked(RxByte{value, 0});
  } else if (line_ != nullptr && holding_ && !paced_) {
    tx_block_[tx_blocked_++] = value;
    if (tx_blocked_ == kTxBlock) FlushTransmitLocked();
  } else if (line_ != nullptr) {
    line_->Transmit(value);
    // A line whose send queue filled drops CTS with this byte; the driver sees it at once.
    SampleModemLocked();
  }
  if (paced_) {
    // The line's clock runs on from the end of the last character. The emulated
    // interrupt path answers THRE in host thread wake-ups (about a character time at
    // 115200 bps) where a real PC answers in microseconds; a byte written that late still
    // goes out right behind the last one, so the line keeps its rate. A transmitter left
    // idle longer than kCatchUpChars character times banks nothing: the rate never exceeds the line's.
    const Clock::duration char_time = CharTimeLocked();
    Clock::time_point start = now;
    if (tx_done_at_ > now || now - tx_done_at_ <= kCatchUpChars * char_time) start = tx_done_at_;
    tx_busy_ = true;
    tx_done_at_ = start + char_time;
  } else {
    thre_latch_ = true;  // the holding register is empty again at once
  }
  UpdateInterruptLocked(now);
}

void Uart::WriteIerLocked(uint8_t value) {
  const uint8_t old = ier_;
  ier_ = value & Ier::kImplemented;
  // Enabling ETBEI while the holding register is empty raises THRE at once.
  if (!(old & Ier::kThrEmpty) && (ier_ & Ier::kThrEmpty) && ThrEmptyLocked()) thre_latch_ = true;
  UpdateInterruptLocked(paced_ ? Clock::now() : Clock::time_point{});
}

void Uart::WriteFcrLocked(uint8_t value) {
  if (variant_ == UartVariant::k8250B || variant_ == UartVariant::k16450) return;  // no FCR
  const bool enable = (value & Fcr::kEnable) != 0;
  if (enable != FifoEnabled() || (enable && (value & Fcr::kResetRx))) {
    // Changing FIFO enable, or the receive reset bit, empties the receiver.
    rx_head_ = 0;
    rx_count_ = 0;
    rx_error_count_ = 0;
  }
  // Other bits are written only together with FIFO enable.
  fcr_ = enable ? (value & (Fcr::kEnable | Fcr::kDmaMode | Fcr::kTriggerMask)) : 0;
  FifoControlChangedLocked();
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  RefillLocked(now);
  UpdateInterruptLocked(now);
}

void Uart::WriteLcrLocked(uint8_t value) {
  FlushTransmitLocked();  // a break comes after what was sent
  const bool break_was = (lcr_ & Lcr::kBreak) != 0;
  lcr_ = value;
  const bool break_now = (lcr_ & Lcr::kBreak) != 0;
  // In loop-back the transmitter's break reaches the own receiver.
  if (Loop() && break_now && !break_was) PushRxLocked(RxByte{0, Lsr::kBreak});
  PushLineControlLocked();
  // The divisor is taken as complete when the latch is closed again.
  if (!(lcr_ & Lcr::kDlab)) PushLineSettingsLocked();
  UpdateInterruptLocked(paced_ ? Clock::now() : Clock::time_point{});
}

void Uart::WriteMcrLocked(uint8_t value) {
  FlushTransmitLocked();  // so does a hang-up
  mcr_ = value & Mcr::kImplemented;
  PushLineControlLocked();
  SampleModemLocked();
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  RefillLocked(now);
  UpdateInterruptLocked(now);
}

void Uart::PushLineControlLocked() {
  if (line_ == nullptr) return;
  // Loop-back disconnects the outputs from the connector (held inactive).
  const bool dtr = !Loop() && (mcr_ & Mcr::kDtr);
  const bool rts = !Loop() && (mcr_ & Mcr::kRts);
  if (dtr != line_dtr_ || rts != line_rts_) {
    line_dtr_ = dtr;
    line_rts_ = rts;
    line_->SetModemControl(dtr, rts);
  }
  const bool brk = !Loop() && (lcr_ & Lcr::kBreak);
  if (brk != line_break_) {
    line_break_ = brk;
    line_->SetBreak(brk);
  }
}

LineSettings Uart::ProgrammedSettings() const {
  Guard lock(*this);
  return SettingsLocked();
}

LineSettings Uart::SettingsLocked() const {
  LineSettings settings;
  const uint32_t divisor = (uint32_t{dlm_} << 8) | dll_;
  settings.baud = divisor == 0 ? 0 : kUartBaudClock / divisor;
  settings.data_bits = static_cast<uint8_t>((lcr_ & Lcr::kWordLengthMask) + 5);
  settings.stop_bits = (lcr_ & Lcr::kTwoStopBits) ? 2 : 1;
  if (!(lcr_ & Lcr::kParityEnable)) {
    settings.parity = Parity::None;
  } else if (lcr_ & Lcr::kStickParity) {
    // Stick parity: the parity bit is the inverse of the even-parity select.
    settings.parity = (lcr_ & Lcr::kEvenParity) ? Parity::Space : Parity::Mark;
  } else {
    settings.parity = (lcr_ & Lcr::kEvenParity) ? Parity::Even : Parity::Odd;
  }
  return settings;
}

void Uart::PushLineSettingsLocked() {
  if (line_ == nullptr) return;
  const LineSettings settings = SettingsLocked();
  if (settings.baud == 0) return;
  if (line_settings_sent_ && settings == line_settings_) return;
  line_settings_ = settings;
  line_settings_sent_ = true;
  line_->SetLineSettings(settings);
}

Uart::Clock::duration Uart::CharTimeLocked() const {
  const LineSettings settings = SettingsLocked();
  const uint32_t divisor = settings.baud == 0 ? 0x10000 : (uint32_t{dlm_} << 8) | dll_;
  const uint32_t bits = 1u + settings.data_bits + (settings.parity == Parity::None ? 0u : 1u) +
                        settings.stop_bits;
  return std::chrono::nanoseconds(uint64_t{bits} * divisor * 1'000'000'000ull / kUartBaudClock);
}

// ---- Interrupt output and pacing ----

void Uart::UpdateInterruptLocked(Clock::time_point now) {
  // Every change to the receiver, the transmitter, the error bits, the modem status or
  // the enables ends here.
  const uint8_t iir = IirLocked(now);
  const uint16_t status = PublishedStatus(LsrLocked(), iir);
  // Read before write: most changes (a byte taken and the next pulled in) leave both
  // registers as they were, and the line then stays shared with lock-free readers.
  if (status_published_.load(std::memory_order_relaxed) != status) {
    status_published_.store(status, std::memory_order_release);
  }
  const bool level = !(iir & Iir::kNonePending) && (mcr_ & Mcr::kOut2);
  if (holding_) {
    // Reported when the handler lets go.
    if (!level) output_fell_ = true;
    return;
  }
  if (level == interrupt_out_) return;
  interrupt_out_ = level;
  if (sink_) sink_(level);
}

void Uart::ServiceLocked(Clock::time_point now) {
  if (paced_ && tx_busy_ && now >= tx_done_at_) {
    tx_busy_ = false;
    thre_latch_ = true;
  }
  RefillLocked(now);
  UpdateInterruptLocked(now);
}

void Uart::PacingThread() {
  std::unique_lock lock(mutex_);
  while (!pacing_stop_) {
    const Clock::time_point now = Clock::now();
    ServiceLocked(now);
    Clock::time_point next = Clock::time_point::max();
    if (tx_busy_) next = std::min(next, tx_done_at_);
    if (ReceiveOpen() && rx_count_ < RxCapacity() && line_->ReceiveReady()) next = std::min(next, rx_next_at_);
    if ((ier_ & Ier::kReceivedData) && rx_count_ > 0 && rx_count_ < RxTrigger()) {
      const Clock::time_point timeout_at = rx_activity_at_ + kTimeoutCharTimes * CharTimeLocked();
      if (timeout_at > now) next = std::min(next, timeout_at);
    }
    if (next == Clock::time_point::max()) {
      pacing_wake_.wait(lock);
    } else {
      pacing_wake_.wait_until(lock, next);
    }
  }
}

// A line's notices: acted on at once, or left for the handler that holds the UART (its
// refills read the line meanwhile anyway).
void Uart::OnLineNotice(uint8_t notice) {
  if (LeaveNotice(notice)) return;
  std::lock_guard lock(mutex_);
  acquisitions_.fetch_add(1, std::memory_order_relaxed);
  const Clock::time_point now = paced_ ? Clock::now() : Clock::time_point{};
  TakeNoticesLocked(now);
  UpdateInterruptLocked(now);
  // Bytes that came may end the pacing thread's wait for the next character time.
  if (paced_ && notice == kNoticeReceive) pacing_wake_.notify_all();
}

// ---- Inspection ----

UartRegisters Uart::Registers() const {
  Guard lock(*this);
  UartRegisters r;
  r.ier = ier_;
  r.iir = last_iir_.load(std::memory_order_relaxed);
  r.fcr = fcr_;
  r.lcr = lcr_;
  r.mcr = mcr_;
  r.dll = dll_;
  r.dlm = dlm_;
  r.scratch = variant_ == UartVariant::k8250B ? kNoScratchRead : scratch_;
  return r;
}

bool Uart::InterruptOutput() const {
  Guard lock(*this);
  return interrupt_out_;
}

}  // namespace pc
