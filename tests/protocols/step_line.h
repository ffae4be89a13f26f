// A line for stepping a transfer machine by hand, one step at a time, on the test's own
// thread: the test puts bytes on the line, sets the bytes still waiting in the transmit
// ring, the carrier, the user's stop and the clock, runs one step and reads what the
// machine sent. While a StepLine lives the table of port operations answers from it, and
// the board bound to the thread has a virtual BIOS clock, an interrupt flag (for the
// block copies into the transmit ring) and drive C: in a temporary directory.
//
// Unlike the fuzz targets' scripted line (tests/fuzz/support/fake_line.h), the bytes do
// not come on their own: what the test put on the line waits there whole. Time passes
// when the test says so, and one tick whenever the program finds the line empty (so that
// a short busy wait, a cancel's drain, ends); bytes sent leave at once unless the test
// holds some in the ring.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_record.h"
#include "comm/port_table.h"
#include "platform/core/bios_clock.h"
#include "platform/core/board.h"
#include "platform/core/exit_chain.h"
#include "platform/core/idle.h"
#include "platform/dos/dos.h"
#include "platform/serial/cpu.h"
#include "platform/serial/pic8259.h"
#include "support/host_files.h"

namespace step_line {

constexpr uint16_t kRingSize = 2078;
constexpr uint8_t kCarrier = 0x80;
constexpr uint8_t kCtsDsr = 0x30;
// The wait a table case gives a state that has none of its own (the one that was running
// when the machine entered it).
constexpr int32_t kRunningWait = 100;
constexpr uint64_t kDiskFree = 1 << 20;  // what drive C: takes (and tells its free space as)

class StepLine {
 public:
  StepLine() : binding_(board_) {
    board_.clock = &clock_;
    board_.idle = &idle_;
    board_.exits = &exits_;
    clock_.UseVirtualClock(1000);
    pc::DosConfig config;
    config.drives = {{'C', dir_.path}};
    config.start_dir = "C:\\";
    config.environment = std::vector<std::string>{};
    config.disk_free_bytes = kDiskFree;
    dos_.emplace(config);
    board_.dos = &*dos_;
    cpu_.emplace(board_, master_, slave_);
    board_.cpu = &*cpu_;
    saved_ops_ = PortOps;
    PortOps = Operations();
    current_ = this;
    port_.InSize = kRingSize;
    port_.OutSize = kRingSize;
    out_ring_.assign(kRingSize, 0);
    port_.OutBuffer = out_ring_.data();
    port_.OutEnd = kRingSize;
    port_.Baud = 115200;
    port_.ProtocolMode = true;
    port_.AbortHook = [] { return current_->stop_asked_; };
  }
  ~StepLine() {
    PortOps = saved_ops_;
    current_ = nullptr;
    cpu_.reset();
    board_.cpu = nullptr;
    board_.dos = nullptr;
    dos_.reset();
  }
  StepLine(const StepLine&) = delete;
  StepLine& operator=(const StepLine&) = delete;

  // The line that lives now (for the set-up functions of table cases).
  static StepLine& Current() { return *current_; }

  PortRecord* port() { return &port_; }
  const std::string& dir() const { return dir_.path; }

  // Bytes that wait in the receive ring, after what waits already.
  void Arrive(const std::string& bytes) { in_ += bytes; }
  // Bytes that come just after the machine's next look at an empty line finds nothing, as
  // bytes the interrupt handler stores between two looks of one step.
  void ArriveAfterEmptyLook(const std::string& bytes) { after_empty_look_ += bytes; }
  // What the machine sent since the last call.
  std::string TakeSent() {
    std::string s = sent_;
    sent_.clear();
    return s;
  }
  size_t Waiting() const { return in_.size() - in_next_; }
  // Bytes that stay in the transmit ring (the line does not take them) until flushed.
  void HoldInRing(uint16_t n) { held_ = n; }
  bool OutputFlushed() const { return output_flushed_; }
  void SetCarrier(bool up) { carrier_ = up; }
  void AskStop(bool stop) { stop_asked_ = stop; }
  void Advance(int32_t ticks) { clock_.AdvanceVirtual(static_cast<uint32_t>(ticks)); }
  // The files in the start directory now.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path))
      names.insert(entry.path().filename());
    return names;
  }
  // Removes what a case created: every file not among keep.
  void RemoveFilesBut(const std::set<std::string>& keep) const {
    for (const std::string& name : Files()) {
      if (keep.count(name) == 0) std::filesystem::remove(std::filesystem::path(dir_.path) / name);
    }
  }
  // A clean line for the next case.
  void Reset() {
    in_.clear();
    after_empty_look_.clear();
    in_next_ = 0;
    sent_.clear();
    held_ = 0;
    output_flushed_ = false;
    carrier_ = true;
    stop_asked_ = false;
    CommStatus = CommOk;
  }

 private:
  static PortOperations Operations() {
    PortOperations ops = PortOps;
    ops.PortGetChar = [](PortRecord*, uint8_t& c) { current_->GetChar(c); };
    ops.PortPeekChar = [](PortRecord*, uint8_t& c, uint16_t n) { current_->PeekChar(c, n); };
    ops.PortPutChar = [](PortRecord*, uint8_t c) {
      CommStatus = CommOk;
      current_->sent_ += static_cast<char>(c);
    };
    ops.PortKickTransmit = [](PortRecord* port) {
      while (port->OutUsed.load() > 0) {
        current_->sent_ += static_cast<char>(port->OutBuffer[port->OutTail]);
        if (++port->OutTail >= port->OutEnd) port->OutTail = 0;
        port->OutUsed.fetch_sub(1);
      }
    };
    ops.PortCharReady = [](PortRecord*) {
      if (current_->Waiting() > 0) return true;
      current_->clock_.AdvanceVirtual(1);
      current_->in_ += current_->after_empty_look_;
      current_->after_empty_look_.clear();
      return false;
    };
    ops.PortTransmitReady = [](PortRecord*) { return true; };
    ops.PortSendBreak = [](PortRecord*) {
      CommStatus = CommOk;
      current_->sent_ += "<break>";
    };
    ops.PortReportError = [](PortRecord* port, uint16_t code) {
      CommStatus = code;
      if (port != nullptr && port->ProtocolMode) CommStatus = CommStatus % CommClass;
    };
    ops.PortLineStatus = [](PortRecord*) -> uint8_t { return 0; };
    ops.PortModemStatus = [](PortRecord*) -> uint8_t {
      return static_cast<uint8_t>(kCtsDsr | (current_->carrier_ ? kCarrier : 0));
    };
    ops.PortSetModemControl = [](PortRecord* port, bool dtr, bool rts) {
      CommStatus = CommOk;
      port->ModemControl = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    };
    ops.PortSetSoftwareFlow = [](PortRecord*, bool, uint16_t, uint16_t, uint8_t) {
      CommStatus = CommOk;
    };
    ops.PortSetHardwareFlow = [](PortRecord*, bool, uint16_t, uint16_t, uint8_t) {
      CommStatus = CommOk;
    };
    ops.PortBufferStatus = [](PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                              uint16_t& out_used) {
      in_used = static_cast<uint16_t>(current_->Waiting());
      in_free = static_cast<uint16_t>(kRingSize - in_used);
      out_used = current_->held_;
      out_free = static_cast<uint16_t>(kRingSize - current_->held_);
    };
    ops.PortFlush = [](PortRecord*, bool in, bool out) {
      if (in) {
        current_->in_.clear();
        current_->in_next_ = 0;
      }
      if (out) {
        current_->held_ = 0;
        current_->output_flushed_ = true;
      }
    };
    return ops;
  }

  void GetChar(uint8_t& c) {
    CommStatus = CommOk;
    if (Waiting() == 0) {
      c = 0xFF;
      CommStatus = CommNoChar;
      return;
    }
    c = static_cast<uint8_t>(in_[in_next_++]);
  }
  void PeekChar(uint8_t& c, uint16_t n) {
    CommStatus = CommOk;
    if (n == 0) n = 1;
    if (Waiting() < n) {
      c = 0xFF;
      CommStatus = CommNoChar;
      return;
    }
    c = static_cast<uint8_t>(in_[in_next_ + n - 1]);
  }

  static inline StepLine* current_ = nullptr;
  host_files::TempDir dir_;
  pc::BiosClock clock_;
  pc::Idle idle_;
  pc::ExitChain exits_;
  pc::Pic8259 master_{pc::pic::kMasterBase, pc::pic::kMasterVectorBase, pc::pic::kMasterBootMask,
                      0x04};
  pc::Pic8259 slave_{pc::pic::kSlaveBase, pc::pic::kSlaveVectorBase, pc::pic::kSlaveBootMask};
  pc::Board board_;
  pc::BoardBinding binding_;
  std::optional<pc::Dos> dos_;
  std::optional<pc::Cpu> cpu_;
  PortOperations saved_ops_{};
  PortRecord port_;
  std::vector<uint8_t> out_ring_;
  std::string in_;
  std::string after_empty_look_;
  size_t in_next_ = 0;
  std::string sent_;
  uint16_t held_ = 0;
  bool output_flushed_ = false;
  bool carrier_ = true;
  bool stop_asked_ = false;
};

}  // namespace step_line
