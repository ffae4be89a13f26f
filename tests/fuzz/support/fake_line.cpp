#include "support/fake_line.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_status.h"
#include "protocols/framework.h"
#include "support/fuzz_board.h"
#include "platform/core/board.h"
#include "platform/serial/cpu.h"
#include "platform/serial/pic8259.h"

namespace fuzz {

namespace {

constexpr char kGap[] = "~GAP";
constexpr size_t kGapLength = 4;
constexpr uint16_t kRingSize = 2078;

FakeLine& Line() { return *FakeLine::current; }

// The interrupt flag's CPU, for code that disables interrupts around the rings; no
// interrupt ever comes (no device is wired to the controllers).
pc::Cpu& TheCpu() {
  struct Parts {
    pc::Pic8259 master{pc::pic::kMasterBase, pc::pic::kMasterVectorBase, pc::pic::kMasterBootMask, 0x04};
    pc::Pic8259 slave{pc::pic::kSlaveBase, pc::pic::kSlaveVectorBase, pc::pic::kSlaveBootMask};
    pc::Cpu cpu{pc::CurrentBoard(), master, slave};
  };
  static Parts parts;
  return parts.cpu;
}

void ReportError(PortRecord* port, uint16_t code) {
  CommStatus = code;
  if (port != nullptr && port->ProtocolMode) CommStatus = CommStatus % CommClass;
}

PortOperations FakeOperations() {
  PortOperations ops = PortOps;
  ops.PortGetChar = [](PortRecord*, uint8_t& c) { Line().GetChar(c); };
  ops.PortPeekChar = [](PortRecord*, uint8_t& c, uint16_t n) { Line().PeekChar(c, n); };
  ops.PortPutChar = [](PortRecord*, uint8_t c) { Line().PutChar(c); };
  ops.PortKickTransmit = [](PortRecord*) { Line().KickTransmit(); };
  ops.PortCharReady = [](PortRecord*) { return Line().CharReady(); };
  ops.PortTransmitReady = [](PortRecord*) { return true; };
  ops.PortSendBreak = [](PortRecord*) { CommStatus = CommOk; };
  ops.PortReportError = ReportError;
  ops.PortLineStatus = [](PortRecord*) -> uint8_t { return 0; };
  ops.PortModemStatus = [](PortRecord*) -> uint8_t { return 0xB0; };  // CTS, DSR, DCD
  ops.PortSetModemControl = [](PortRecord* port, bool dtr, bool rts) {
    CommStatus = CommOk;
    port->ModemControl = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
  };
  ops.PortGetModemControl = [](PortRecord* port, bool& dtr, bool& rts) {
    CommStatus = CommOk;
    dtr = (port->ModemControl & 1) != 0;
    rts = (port->ModemControl & 2) != 0;
  };
  ops.PortSetHardwareFlow = [](PortRecord*, bool, uint16_t, uint16_t, uint8_t) { CommStatus = CommOk; };
  ops.PortHardwareFlowState = [](PortRecord*) -> uint8_t { return 0; };
  ops.PortSetSoftwareFlow = [](PortRecord*, bool, uint16_t, uint16_t, uint8_t) { CommStatus = CommOk; };
  ops.PortSoftwareFlowState = [](PortRecord*) -> uint8_t { return 0; };
  ops.PortSetXonXoffChars = [](PortRecord*, uint8_t, uint8_t, bool) {};
  ops.PortBufferStatus = [](PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                            uint16_t& out_used) { Line().BufferStatus(in_free, out_free, in_used, out_used); };
  ops.PortFlush = [](PortRecord*, bool in, bool out) { Line().Flush(in, out); };
  return ops;
}

}  // namespace

FakeLine* FakeLine::current = nullptr;

std::vector<LineSegment> SplitAtGaps(const uint8_t* data, size_t size) {
  std::vector<LineSegment> script(1);
  const char* at = reinterpret_cast<const char*>(data);
  const char* end = at + size;
  while (at < end) {
    // memmem: libFuzzer watches its arguments and learns the marker.
    const void* gap = memmem(at, static_cast<size_t>(end - at), kGap, kGapLength);
    const char* stop = gap != nullptr ? static_cast<const char*>(gap) : end;
    script.back().bytes.append(at, stop);
    if (gap == nullptr) break;
    at = stop + kGapLength;
    uint32_t units = 16;
    if (at < end) units = static_cast<uint8_t>(*at++);
    script.back().silence_after = units * 4;
    script.emplace_back();
  }
  return script;
}

FakeLine::FakeLine(std::vector<LineSegment> script, size_t burst)
    : script_(std::move(script)), burst_(std::clamp<size_t>(burst, 1, kRingSize)) {
  saved_ops_ = PortOps;
  PortOps = FakeOperations();
  current = this;
  port_.InSize = kRingSize;
  port_.OutSize = kRingSize;
  out_ring_.assign(kRingSize, 0);
  port_.OutBuffer = out_ring_.data();
  port_.OutEnd = kRingSize;
  port_.Baud = 115200;
  clock_.UseVirtualClock(1000);
  pc::Board& board = pc::CurrentBoard();
  saved_clock_ = board.clock;
  board.clock = &clock_;
  saved_cpu_ = board.cpu;
  board.cpu = &TheCpu();
}

FakeLine::~FakeLine() {
  pc::CurrentBoard().cpu = saved_cpu_;
  pc::CurrentBoard().clock = saved_clock_;
  PortOps = saved_ops_;
  current = nullptr;
}

bool FakeLine::script_done() const {
  return segment_ >= script_.size() ||
         (segment_ + 1 == script_.size() && offset_ >= script_[segment_].bytes.size() &&
          script_[segment_].silence_after == 0);
}

void FakeLine::Tick() {
  clock_.AdvanceVirtual(1);
  ++ticks_;
  if (script_done()) ++ticks_since_script_;
}

void FakeLine::Arrive() {
  if (ring_next_ < ring_.size()) return;
  ring_.clear();
  ring_next_ = 0;
  while (segment_ < script_.size()) {
    LineSegment& s = script_[segment_];
    if (offset_ < s.bytes.size()) {
      const size_t n = std::min(burst_, s.bytes.size() - offset_);
      ring_.assign(s.bytes, offset_, n);
      offset_ += n;
      if (offset_ == s.bytes.size()) {
        silence_left_ = s.silence_after;
        armed_ = true;
      }
      return;
    }
    if (!armed_) {  // a segment without bytes: only its silence
      silence_left_ = s.silence_after;
      armed_ = true;
    }
    if (silence_left_ > 0) return;  // the gap is still running
    ++segment_;
    offset_ = 0;
    armed_ = false;
  }
}

bool FakeLine::CharReady() {
  Arrive();
  if (ring_next_ < ring_.size()) return true;
  if (silence_left_ > 0) --silence_left_;
  Tick();
  return false;
}

void FakeLine::Wait() {
  if (ring_next_ >= ring_.size() && silence_left_ > 0) --silence_left_;
  Tick();
}

void FakeLine::GetChar(uint8_t& c) {
  CommStatus = CommOk;
  Arrive();
  if (ring_next_ >= ring_.size()) {
    c = 0xFF;
    ReportError(&port_, CommClass + CommNoChar);
    CommStatus = CommNoChar;
    return;
  }
  c = static_cast<uint8_t>(ring_[ring_next_++]);
  taken_ += static_cast<char>(c);
}

void FakeLine::PeekChar(uint8_t& c, uint16_t n) {
  CommStatus = CommOk;
  if (n == 0) n = 1;
  Arrive();
  if (ring_.size() - ring_next_ < n) {
    c = 0xFF;
    ReportError(&port_, CommClass + CommNoChar);
    CommStatus = CommNoChar;
    return;
  }
  c = static_cast<uint8_t>(ring_[ring_next_ + n - 1]);
}

void FakeLine::PutChar(uint8_t c) {
  CommStatus = CommOk;
  sent_ += static_cast<char>(c);
  sent_after_.push_back(taken_.size());
}

void FakeLine::KickTransmit() {
  while (port_.OutUsed.load() > 0) {
    PutChar(port_.OutBuffer[port_.OutTail]);
    if (++port_.OutTail >= port_.OutEnd) port_.OutTail = 0;
    port_.OutUsed.fetch_sub(1);
  }
}

// As the driver's: CommStatus is left as it is.
void FakeLine::Flush(bool in, bool /*out*/) {
  if (!in) return;
  flushed_ += ring_.size() - ring_next_;
  ring_.clear();
  ring_next_ = 0;
}

void FakeLine::BufferStatus(uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                            uint16_t& out_used) {
  in_used = static_cast<uint16_t>(ring_.size() - ring_next_);
  in_free = static_cast<uint16_t>(kRingSize - in_used);
  out_used = 0;
  out_free = kRingSize;
}

void RunMachine(FakeLine& fake, uint8_t (*step)(TransferRecord*), TransferRecord* p, const char* who,
                const std::function<void()>& each_step) {
  size_t steps = 0;
  size_t taken = 0;
  uint32_t ticks = 0;
  uint8_t result = 0;
  while ((result = step(p)) != 2) {
    // A pause that does not look at the line (before ZRINIT, say) still takes time.
    if (result == 1 && fake.taken().size() == taken && fake.ticks() == ticks) fake.Wait();
    taken = fake.taken().size();
    ticks = fake.ticks();
    FUZZ_CHECK(++steps < 4000000, std::string("the ") + who + " runs for ever");
    FUZZ_CHECK(fake.ticks_since_script() < 30000,
               "still not ended after " + std::to_string(fake.ticks_since_script()) + " ticks of silence");
    if (each_step) each_step();
  }
}

}  // namespace fuzz
