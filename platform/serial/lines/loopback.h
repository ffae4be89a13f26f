#pragma once
// A serial cable whose far end is driven by the test or benchmark that owns it: what
// the far end writes arrives at the UART, what the UART sends is collected for FarRead.
// Bytes wait in the line while the UART's receive lines are off (back pressure).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial/line.h"

namespace pc {

class LoopbackLine : public SerialLine {
 public:
  LoopbackLine();
  ~LoopbackLine() override;

  // SerialLine.
  void SetListener(LineListener* listener) override;
  bool Receive(RxByte& out) override;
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

  bool Dtr() const;
  bool Rts() const;
  bool BreakOn() const;
  LineSettings Settings() const;  // as last programmed
  size_t Pending() const;         // bytes not yet taken by the UART

 private:
  void NotifyReceive();

  mutable std::mutex mutex_;
  std::condition_variable sent_cv_;
  std::deque<RxByte> to_uart_;
  std::string from_uart_;
  size_t sent_total_ = 0;
  uint8_t modem_in_ = modem_in::kCts | modem_in::kDsr | modem_in::kDcd;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  LineSettings settings_{};

  // Held while calling the listener, so SetListener(nullptr) waits out a callback.
  std::mutex listener_mutex_;
  LineListener* listener_ = nullptr;
};

}  // namespace pc
