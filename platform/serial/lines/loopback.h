#pragma once
// A serial cable whose far end is driven by the test or benchmark that owns it: what
// the far end writes arrives at the UART, what the UART sends is collected for FarRead.
// Bytes wait in the line while the UART's receive lines are off (back pressure).
//
// Threads: everything may be called from any thread, except Receive and ReceiveSome:
// those are the UART's, one caller at a time (the UART calls them under its own lock).
// They take the far end's whole queue under the lock and then read it without one, so
// a byte costs no lock on the UART's per-byte path.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/line.h"

namespace pc {

class LoopbackLine : public SerialLine {
 public:
  LoopbackLine();
  ~LoopbackLine() override;

  // SerialLine.
  void SetListener(LineListener* listener) override;
  bool Receive(RxByte& out) override;
  size_t ReceiveSome(RxByte* out, size_t max) override;
  bool ReceiveReady() override;
  void Transmit(uint8_t byte) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override;
  void SetLineSettings(const LineSettings& settings) override;
  void SetBreak(bool on) override;
  std::string Describe() const override;

  // Far end -> UART.
  void FarWrite(std::string_view bytes);
  void FarWriteWithErrors(uint8_t byte, uint8_t lsr_error_bits);  // parity 0x04, framing 0x08
  void FarBreak();       // a break: byte 0 with the break bit
  void InjectOverrun();  // the UART reports an overrun (OE)
  // Modem-status inputs (modem_in bits); initially CTS, DSR and DCD on.
  void SetModemStatus(uint8_t modem_in_bits);

  // UART -> far end.
  std::string FarRead();  // takes what the UART sent so far
  // Waits until at least count bytes are waiting for FarRead. False on timeout.
  bool WaitSent(size_t count, std::chrono::milliseconds timeout);
  size_t SentTotal() const;  // bytes sent since construction
  // When the UART handed over each of the first kSendTimesKept bytes it sent, to show
  // the pacing of a sender.
  static constexpr size_t kSendTimesKept = 1024;
  std::vector<std::chrono::steady_clock::time_point> SendTimes() const;

  bool Dtr() const;
  bool Rts() const;
  bool BreakOn() const;
  size_t BreaksSent() const;           // breaks the UART started on the line
  size_t SentBeforeLastBreak() const;  // SentTotal when the last one started
  LineSettings Settings() const;  // as last programmed
  size_t Pending() const;         // bytes not yet taken by the UART

 private:
  void NotifyReceive();
  bool TakeQueued();  // consumer: moves the far end's queue into taken_; false when empty

  mutable std::mutex mutex_;
  std::condition_variable sent_cv_;
  std::vector<RxByte> to_uart_;  // guarded by mutex_: written by the far end
  // The consumer's share: taken_[taken_next_..] is still waiting for the UART.
  std::vector<RxByte> taken_;
  size_t taken_next_ = 0;
  // taken_.size() - taken_next_, for Pending and ReceiveReady on other threads. Set
  // under mutex_ when a queue is taken, lowered by the consumer alone.
  std::atomic<size_t> taken_left_{0};
  std::string from_uart_;
  size_t sent_total_ = 0;
  std::vector<std::chrono::steady_clock::time_point> send_times_;
  uint8_t modem_in_ = modem_in::kCts | modem_in::kDsr | modem_in::kDcd;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  size_t breaks_sent_ = 0;
  size_t sent_before_break_ = 0;
  LineSettings settings_{};

  // Held while calling the listener, so SetListener(nullptr) waits out a callback.
  std::mutex listener_mutex_;
  LineListener* listener_ = nullptr;
};

}  // namespace pc
