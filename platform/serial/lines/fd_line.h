#pragma once
// The common part of lines backed by a host file descriptor (a pty master, a serial
// device): an I/O thread that reads into a bounded buffer and stops reading while it is
// full (back pressure to the writer on the other side), and a transmit queue written
// out as the descriptor accepts it.
//
// Received bytes are handed over in blocks: the I/O thread reads straight into a ring of
// kReceiveLimit bytes and publishes each read with one count (release), and the UART
// takes them without a lock (acquire), giving their room back with a count of its own,
// every kReturnBlock bytes and whenever it has taken all it saw.
// One side writes each count; the UART, the ring's only reader, takes bytes under its own
// lock (or, while the line is handed to a child program, the handover's pump alone).
// Sent bytes go the other way through a ring of kTransmitLimit bytes the same way: the
// UART (the one writer, under its lock) adds each byte, or each burst, without a lock and
// publishes it with one count; the I/O thread writes from the ring straight to the
// descriptor. The I/O thread is woken only when it
// has said that it waits with nothing to send.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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
  void TransmitSome(const uint8_t* bytes, size_t count) override;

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

  // Bytes waiting in the receive ring, from the reader's side.
  size_t ReceiveWaiting() const {
    return rx_written_.load(std::memory_order_acquire) - rx_taken_.load(std::memory_order_relaxed);
  }
  static constexpr size_t kReturnBlock = 64;
  // Gives the room of n taken bytes back; wakes the I/O thread when it paused at the limit.
  void ReceiveTaken(size_t n);
  // The I/O thread: room in the receive ring; at a full ring it marks itself paused first.
  size_t ReceiveRoom();
  // The I/O thread: bytes to send; with none it marks itself idle first.
  size_t TransmitPending();
  // After the I/O thread wrote: CTS back once fewer than kTransmitLow wait.
  void TransmitWritten(size_t n);
  // The sender: room for count more bytes (false: the cable drops them); CTS falls from
  // kTransmitHigh waiting.
  bool TransmitFits(size_t written, size_t count);
  // The sender: the bytes up to written are in the ring; an idle I/O thread is woken.
  void TransmitPublish(size_t written);

  int fd_ = -1;
  int wake_fd_ = -1;
  std::chrono::milliseconds poll_interval_{100};
  // Receive ring: positions count bytes ever written and read (modulo 2^64), each with one
  // writer. Each on a cache line of its own, as each moves with every block.
  std::unique_ptr<uint8_t[]> rx_ring_;
  alignas(64) std::atomic<size_t> rx_written_{0};  // the I/O thread's
  // Set by the I/O thread when it stops reading at a full ring, before it looks at the
  // room once more; the reader that gives room back after that sees it and wakes it.
  std::atomic<bool> rx_paused_{false};
  // The reader's: bytes taken, and bytes whose room it gave back (at most kReturnBlock
  // behind), which the I/O thread reads.
  alignas(64) std::atomic<size_t> rx_taken_{0};
  std::atomic<size_t> rx_read_{0};
  // Transmit ring, positions as the receive ring's: the sender's and the I/O thread's.
  std::unique_ptr<uint8_t[]> tx_ring_;
  alignas(64) std::atomic<size_t> tx_written_{0};  // the sender's
  size_t tx_read_seen_ = 0;                        // the sender's copy of tx_read_
  alignas(64) std::atomic<size_t> tx_read_{0};     // the I/O thread's
  // Set by the I/O thread before it waits with nothing to send (and looks once more); a
  // sender that adds a byte after that sees it and wakes it.
  std::atomic<bool> tx_idle_{false};
  // CTS: changed only under room_mutex_ (rarely: at the two levels), read without it.
  alignas(64) std::atomic<bool> transmit_room_{true};
  std::mutex room_mutex_;
  std::atomic<Far> far_{Far::Unseen};
  std::mutex listener_mutex_;
  LineListener* listener_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pc
