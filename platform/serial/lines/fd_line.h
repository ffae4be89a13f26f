#pragma once
// The common part of lines backed by a host file descriptor (a pty master, a serial
// device): an I/O thread that reads into a bounded buffer and stops reading while it is
// full (back pressure to the writer on the other side), and a transmit queue written
// out as the descriptor accepts it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial/line.h"

namespace pc {

class FdLine : public SerialLine {
 public:
  static constexpr size_t kReceiveLimit = 4096;
  static constexpr size_t kTransmitLimit = 1 << 20;  // beyond this the cable drops bytes
  // Flow control towards the UART: from kTransmitHigh bytes waiting to go out the line
  // holds CTS low, until fewer than kTransmitLow wait; a driver that watches CTS then
  // stops long before kTransmitLimit.
  static constexpr size_t kTransmitHigh = 64 * 1024;
  static constexpr size_t kTransmitLow = 16 * 1024;

  ~FdLine() override;

  void SetListener(LineListener* listener) override;
  bool Receive(RxByte& out) override;
  size_t ReceiveSome(RxByte* out, size_t max) override;
  bool ReceiveReady() override;
  void Transmit(uint8_t byte) override;

  // Bytes sent by the UART and not yet written to the descriptor.
  size_t TransmitQueued() const;
  // False while the transmit queue is long (see kTransmitHigh): derived lines clear CTS.
  bool TransmitRoom() const { return transmit_room_.load(std::memory_order_acquire); }
  size_t Buffered() const;  // received bytes waiting for the UART
  // True once the other side, having been there (held open or sent bytes), reports a
  // hang-up with nothing left to read: a pty whose program closed it. False again when
  // someone holds it open. Before anybody was seen the line counts as up.
  bool FarEndGone() const { return far_ == Far::Gone; }

 protected:
  FdLine();
  // Starts the I/O thread on fd (made non-blocking; the derived class owns and closes it).
  // poll_interval: how often OnPollTick runs.
  bool StartIo(int fd, std::chrono::milliseconds poll_interval, std::string& error);
  // Stops the I/O thread; derived destructors call it before closing the descriptor.
  void StopIo();
  // On the I/O thread about every poll_interval.
  virtual void OnPollTick() {}
  void NotifyModemStatusChanged();

 private:
  enum class Far : uint8_t { Unseen, There, Gone };
  void IoThread();
  void SetFar(bool there);  // on the I/O thread
  void WaitForWake(std::chrono::milliseconds limit);
  void Wake();
  void NotifyReceive();

  int fd_ = -1;
  int wake_fd_ = -1;
  std::chrono::milliseconds poll_interval_{100};
  mutable std::mutex mutex_;
  std::deque<uint8_t> rx_;
  std::string tx_;
  size_t tx_in_flight_ = 0;  // taken by the I/O thread, not yet written; guarded by mutex_
  std::atomic<bool> transmit_room_{true};
  std::atomic<Far> far_{Far::Unseen};
  std::mutex listener_mutex_;
  LineListener* listener_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pc
