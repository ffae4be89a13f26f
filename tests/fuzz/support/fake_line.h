#pragma once
// A serial port for the transfer targets: while a FakeLine lives, the table of port
// operations answers from a script of line bytes instead of a UART, and the board's BIOS
// clock is a virtual one that the line moves on.
//
// The line model:
// - Bytes come in bursts: when the program finds the receive ring empty, up to `burst`
//   bytes of the script arrive in it at once; a flush of input drops what is in the ring.
// - Time passes only while the program looks at an empty line: one tick per look, or
//   when the target says the program waited without looking (Wait). A gap in the script
//   is that many ticks of silence; after the script, silence for good.
// - What the program sends is kept, each byte with the number of script bytes the
//   program had taken by then; the transmit ring never fills. A block copied straight
//   into the ring (PortPutBlockFast) leaves it at once on the kick that follows; the
//   interrupt flag it clears meanwhile is that of a CPU the process makes once.
// One FakeLine at a time (the operations table is the program's own global).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/port_record.h"
#include "comm/port_table.h"
#include "platform/core/bios_clock.h"

namespace pc {
class Cpu;
}  // namespace pc

struct TransferRecord;

namespace fuzz {

struct LineSegment {
  std::string bytes;
  uint32_t silence_after = 0;  // ticks of silence once these bytes have arrived
};

// Splits a fuzz input into segments at each "~GAP" marker; the byte after a marker gives
// the silence in units of 4 ticks.
std::vector<LineSegment> SplitAtGaps(const uint8_t* data, size_t size);

class FakeLine {
 public:
  FakeLine(std::vector<LineSegment> script, size_t burst);
  ~FakeLine();
  FakeLine(const FakeLine&) = delete;
  FakeLine& operator=(const FakeLine&) = delete;

  PortRecord* port() { return &port_; }
  pc::BiosClock& clock() { return clock_; }

  // The bytes the program took with PortGetChar, in order.
  const std::string& taken() const { return taken_; }
  // What the program sent; sent_after()[i] is taken().size() when byte i was sent.
  const std::string& sent() const { return sent_; }
  const std::vector<size_t>& sent_after() const { return sent_after_; }
  size_t flushed() const { return flushed_; }  // bytes dropped by input flushes
  // Whether the whole script has arrived, and the ticks of silence since.
  bool script_done() const;
  uint32_t ticks_since_script() const { return ticks_since_script_; }
  uint32_t ticks() const { return ticks_; }
  // One tick passes while the program waits on a timer alone (a step that asked to be
  // called again later without looking at the line).
  void Wait();

  // The operations (public for the table's plain function pointers).
  static FakeLine* current;
  bool CharReady();
  void GetChar(uint8_t& c);
  void PeekChar(uint8_t& c, uint16_t n);
  void PutChar(uint8_t c);
  void KickTransmit();  // sends what a block copy left in the transmit ring
  void Flush(bool in, bool out);
  void BufferStatus(uint16_t& in_free, uint16_t& out_free, uint16_t& in_used, uint16_t& out_used);

 private:
  void Arrive();  // the next burst when the ring is empty
  void Tick();

  std::vector<LineSegment> script_;
  size_t segment_ = 0;
  size_t offset_ = 0;
  uint32_t silence_left_ = 0;
  bool armed_ = false;  // silence_left_ holds the current segment's gap
  size_t burst_;
  std::string ring_;
  size_t ring_next_ = 0;
  std::string taken_;
  std::string sent_;
  std::vector<size_t> sent_after_;
  size_t flushed_ = 0;
  std::vector<uint8_t> out_ring_;
  uint32_t ticks_ = 0;
  uint32_t ticks_since_script_ = 0;
  PortRecord port_;
  pc::BiosClock clock_;
  PortOperations saved_ops_;
  pc::BiosClock* saved_clock_;
  pc::Cpu* saved_cpu_;
};

// Runs a transfer machine's steps on the line until the machine ends (step answer 2). A
// step that waited without reading the line or letting time go lets a tick pass. The
// input fails when the machine runs for ever or is still going after 30000 ticks of
// silence past the script; `who` names it ("receiver", "sender"). each_step runs after
// every step that did not end the machine.
void RunMachine(FakeLine& fake, uint8_t (*step)(TransferRecord*), TransferRecord* p, const char* who,
                const std::function<void()>& each_step = nullptr);

}  // namespace fuzz
