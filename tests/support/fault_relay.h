#pragma once
// A relay that damages a transfer line on purpose: it moves bytes between two ends and,
// in each direction on its own plan, flips bits, drops bytes, sends bytes twice, stops the
// stream for a while, and lets bursts of noise through. The damage comes from a seeded
// generator: a seed that broke something breaks it again (as far as the two sides' own
// timing allows). A plan may also delay every byte by a fixed time (a long line: 25 ms
// each way is a 50 ms round trip), spare the start of the stream, and lose one whole
// frame at a chosen place.
//
// The ends:
// - LoopbackEnd: the far end of a machine's "loopback" COM port (pc::LoopbackLine).
// - PtyEnd: a pseudo-terminal of the relay's own; a peer program runs on tty(), e.g.
//   peer_process::Peer({"sx", ...}, end.tty(), dir).
// - TerminalEnd: a terminal opened by path in raw mode, e.g. the link of a machine's
//   "pty:PATH" port, so that the program runs on a real pty.
//
// Use for a protocol against a real peer on a pty:
//   TestSession session(options with com[0] = "pty:" + dir + "/com1");
//   auto program = fault_relay::TerminalEnd(dir + "/com1");
//   fault_relay::PtyEnd peer_end;
//   fault_relay::Relay relay(*program, peer_end, to_peer_plan, to_program_plan, seed);
//   peer_process::Peer peer({"rz", ...}, peer_end.tty(), dir);
// Construct the relay before the peer starts, and destroy it after the peer has ended
// (the peer's last bytes still go through). Counts() says what was done to each
// direction, so a test can check that the line really was damaged.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pc {
class LoopbackLine;
}

namespace fault_relay {

// What happens to the bytes of one direction. Rates are per byte and independent.
struct FaultPlan {
  double flip = 0;       // one bit of the byte inverted
  double drop = 0;       // the byte lost
  double duplicate = 0;  // the byte sent twice
  double delay = 0;      // the stream stops before this byte, for up to delay_max
  std::chrono::milliseconds delay_max{0};
  double burst = 0;      // a burst starts: the next 1..burst_max bytes are flipped or lost
  size_t burst_max = 0;
  // Every byte arrives this long after it was sent (the order stays).
  std::chrono::milliseconds latency{0};
  // No random damage before this offset of the stream (a handshake passes clean).
  size_t clean_until = 0;
  // The first frame that starts (a frame_mark byte) at or after this offset is lost: its
  // bytes up to the next mark are dropped, each logged as a drop.
  size_t lose_frame_at = SIZE_MAX;
  uint8_t frame_mark = 0x01;

  // Flips, drops and doubles at rate in all, a third each.
  static FaultPlan Mixed(double rate);
  bool Clean() const;
};

// One thing the relay did, at the offset of the byte in its direction's incoming stream.
struct FaultEvent {
  bool forward = true;  // a -> b
  size_t offset = 0;
  char kind = 'f';  // f flipped, d dropped, 2 doubled, p paused (delay), b burst started
  uint8_t before = 0;
  uint8_t after = 0;
};

struct FaultCounts {
  size_t bytes = 0;  // bytes that came in
  size_t flipped = 0;
  size_t dropped = 0;
  size_t duplicated = 0;
  size_t delays = 0;
  size_t bursts = 0;
  size_t damaged() const { return flipped + dropped + duplicated; }
};

// One end of the relay. Read and Write are called from the relay's thread only.
class End {
 public:
  virtual ~End() = default;
  // What arrived since the last call (also gives pending writes another try).
  virtual std::string Read() = 0;
  // Queues bytes to go out; an end that cannot take them at once keeps them.
  virtual void Write(const std::string& bytes) = 0;
};

std::unique_ptr<End> LoopbackEnd(pc::LoopbackLine& line);

// Opens path (a terminal) raw, 8 bits, non-blocking. Fails the current test when it cannot.
std::unique_ptr<End> TerminalEnd(const std::string& path);

class PtyEnd : public End {
 public:
  PtyEnd();  // a new pair, raw; fails the current test when it cannot
  ~PtyEnd() override;
  const std::string& tty() const { return tty_; }
  std::string Read() override;
  void Write(const std::string& bytes) override;

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open: the master reads no hang-up when a peer exits
  std::string tty_;
  std::string pending_;
};

class Relay {
 public:
  // a_to_b damages what a sends to b; b_to_a the other way.
  Relay(End& a, End& b, FaultPlan a_to_b, FaultPlan b_to_a, uint32_t seed);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  FaultCounts Forward() const;  // a -> b
  FaultCounts Back() const;     // b -> a
  // What the relay has passed on so far in one direction, after the damage: the bytes the
  // other end was given.
  std::string Delivered(bool forward) const;
  // Every fault so far, in order, for a failure's message.
  std::vector<FaultEvent> Events() const;
  // The events as text, one a line: "> 1234 f 41->51" (> forward, < back).
  std::string EventText() const;

 private:
  struct Direction {
    FaultPlan plan;
    FaultCounts counts;
    std::string queue;  // damaged, waiting for its release time
    // With a latency: damaged bytes and the time each group may go.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> timed;
    std::string delivered;
    std::chrono::steady_clock::time_point release{};
    size_t burst_left = 0;
    int frame = 0;  // the frame to lose: 0 not reached, 1 dropping it, 2 done
  };
  void Damage(Direction& d, const std::string& in);
  void Note(const Direction& d, char kind, uint8_t before, uint8_t after);
  void Pass(Direction& d, End& to);
  void Run();

  End& a_;
  End& b_;
  Direction forward_;
  Direction back_;
  std::mt19937 gen_;
  std::vector<FaultEvent> events_;
  mutable std::mutex mutex_;  // guards the counts and events_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace fault_relay
