#pragma once
// "tty:DEVICE": a serial device of the host through termios. Speed and format follow
// the UART's programmed settings; DTR/RTS and break are passed on; CTS, DSR, RI and
// DCD are polled about every 20 ms and changes reported.
#include <termios.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/serial/lines/fd_line.h"

namespace pc {

// Speed (the nearest standard one at or above), data bits, parity and stop bits of
// settings written into tio; other flags are left alone.
void ApplyLineSettings(const LineSettings& settings, termios& tio);

class TtyLine : public FdLine {
 public:
  static constexpr std::chrono::milliseconds kModemPollInterval{20};

  static std::unique_ptr<TtyLine> Open(const std::string& device, std::string& error);
  ~TtyLine() override;

  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override;
  void SetLineSettings(const LineSettings& settings) override;
  void SetBreak(bool on) override;
  std::string Describe() const override;

  const std::string& Device() const { return device_; }

 private:
  TtyLine() = default;
  void OnPollTick() override;
  uint8_t ReadModemLines();

  int fd_ = -1;
  std::string device_;
  std::atomic<uint8_t> modem_in_{0};
};

}  // namespace pc
