#include "support/fault_relay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/serial/lines/loopback.h"

namespace fault_relay {

FaultPlan FaultPlan::Mixed(double rate) {
  FaultPlan p;
  p.flip = p.drop = p.duplicate = rate / 3;
  return p;
}

bool FaultPlan::Clean() const {
  return flip == 0 && drop == 0 && duplicate == 0 && delay == 0 && burst == 0 && lose_frame_at == SIZE_MAX;
}

namespace {

void MakeRaw(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &tio);
}

// Reads what is there without waiting; EIO (no one on the other side) reads as nothing.
std::string ReadSome(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Writes what the descriptor takes now; the rest stays in pending.
void WriteSome(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n <= 0) break;
    pending.erase(0, static_cast<size_t>(n));
  }
}

class Loopback : public End {
 public:
  explicit Loopback(pc::LoopbackLine& line) : line_(line) {}
  std::string Read() override { return line_.FarRead(); }
  void Write(const std::string& bytes) override { line_.FarWrite(bytes); }

 private:
  pc::LoopbackLine& line_;
};

class Terminal : public End {
 public:
  explicit Terminal(int fd) : fd_(fd) {}
  ~Terminal() override { ::close(fd_); }
  std::string Read() override {
    WriteSome(fd_, pending_);
    return ReadSome(fd_);
  }
  void Write(const std::string& bytes) override {
    pending_ += bytes;
    WriteSome(fd_, pending_);
  }

 private:
  int fd_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<End> LoopbackEnd(pc::LoopbackLine& line) { return std::make_unique<Loopback>(line); }

std::unique_ptr<End> TerminalEnd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "cannot open " << path << ": " << std::strerror(errno);
  if (fd < 0) return nullptr;
  MakeRaw(fd);
  return std::make_unique<Terminal>(fd);
}

PtyEnd::PtyEnd() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master_, 0) << "posix_openpt: " << std::strerror(errno);
  if (master_ < 0) return;
  char name[PATH_MAX];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    ADD_FAILURE() << "pty: " << std::strerror(errno);
    return;
  }
  tty_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(slave_, 0) << "open " << name << ": " << std::strerror(errno);
  if (slave_ >= 0) MakeRaw(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyEnd::~PtyEnd() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::string PtyEnd::Read() {
  if (master_ < 0) return {};
  WriteSome(master_, pending_);
  return ReadSome(master_);
}

void PtyEnd::Write(const std::string& bytes) {
  pending_ += bytes;
  if (master_ >= 0) WriteSome(master_, pending_);
}

Relay::Relay(End& a, End& b, FaultPlan a_to_b, FaultPlan b_to_a, uint32_t seed)
    : a_(a), b_(b), gen_(seed) {
  forward_.plan = a_to_b;
  back_.plan = b_to_a;
  thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
  stop_ = true;
  thread_.join();
}

FaultCounts Relay::Forward() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forward_.counts;
}

FaultCounts Relay::Back() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return back_.counts;
}

std::vector<FaultEvent> Relay::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::string Relay::EventText() const {
  std::string text;
  char line[64];
  for (const FaultEvent& e : Events()) {
    std::snprintf(line, sizeof line, "%c %zu %c %02X->%02X\n", e.forward ? '>' : '<', e.offset, e.kind,
                  e.before, e.after);
    text += line;
  }
  return text;
}

void Relay::Note(const Direction& d, char kind, uint8_t before, uint8_t after) {
  FaultEvent e;
  e.forward = &d == &forward_;
  e.offset = d.counts.bytes - 1;
  e.kind = kind;
  e.before = before;
  e.after = after;
  events_.push_back(e);
}

void Relay::Damage(Direction& d, const std::string& in) {
  std::uniform_real_distribution<double> u(0, 1);
  const FaultPlan& p = d.plan;
  std::lock_guard<std::mutex> lock(mutex_);
  FaultCounts& n = d.counts;
  std::string out;
  for (char c : in) {
    ++n.bytes;
    const uint8_t b = static_cast<uint8_t>(c);
    if (d.frame < 2 && n.bytes - 1 >= p.lose_frame_at) {
      // The chosen frame: from its mark up to the next one, nothing passes.
      if (b == p.frame_mark) ++d.frame;
      if (d.frame == 1) {
        ++n.dropped;
        Note(d, 'd', b, b);
        continue;
      }
    }
    if (p.Clean() || n.bytes - 1 < p.clean_until) {
      out += c;
      continue;
    }
    if (p.delay > 0 && u(gen_) < p.delay && p.delay_max.count() > 0) {
      // The bytes behind wait too: a delay holds the stream, it never reorders it.
      ++n.delays;
      Note(d, 'p', b, b);
      const auto pause = std::chrono::milliseconds(1 + gen_() % p.delay_max.count());
      if (d.queue.empty() && out.empty()) {
        d.release = std::max(d.release, std::chrono::steady_clock::now()) + pause;
      } else {
        d.release += pause;
      }
    }
    if (d.burst_left == 0 && p.burst > 0 && p.burst_max > 0 && u(gen_) < p.burst) {
      ++n.bursts;
      Note(d, 'b', b, b);
      d.burst_left = 1 + gen_() % p.burst_max;
    }
    const auto flip = [&] {
      const uint8_t f = static_cast<uint8_t>(b ^ (1 << (gen_() % 8)));
      ++n.flipped;
      Note(d, 'f', b, f);
      out += static_cast<char>(f);
    };
    if (d.burst_left > 0) {
      --d.burst_left;
      if (gen_() % 2 == 0) {
        ++n.dropped;
        Note(d, 'd', b, b);
      } else {
        flip();
      }
      continue;
    }
    if (u(gen_) < p.flip) {
      flip();
    } else if (u(gen_) < p.drop) {
      ++n.dropped;
      Note(d, 'd', b, b);
    } else if (u(gen_) < p.duplicate) {
      ++n.duplicated;
      Note(d, '2', b, b);
      out += c;
      out += c;
    } else {
      out += c;
    }
  }
  if (p.latency.count() > 0) {
    d.timed.emplace_back(std::chrono::steady_clock::now() + p.latency, std::move(out));
  } else {
    d.queue += out;
  }
}

void Relay::Pass(Direction& d, End& to) {
  const auto now = std::chrono::steady_clock::now();
  // Bytes whose latency is over join the queue in order.
  while (!d.timed.empty() && d.timed.front().first <= now) {
    d.queue += d.timed.front().second;
    d.timed.pop_front();
  }
  if (d.queue.empty() || now < d.release) return;
  to.Write(d.queue);
  std::lock_guard<std::mutex> lock(mutex_);
  d.delivered += d.queue;
  d.queue.clear();
}

std::string Relay::Delivered(bool forward) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forward ? forward_.delivered : back_.delivered;
}

void Relay::Run() {
  while (!stop_) {
    const std::string forward = a_.Read();
    const std::string back = b_.Read();
    if (!forward.empty()) Damage(forward_, forward);
    if (!back.empty()) Damage(back_, back);
    Pass(forward_, b_);
    Pass(back_, a_);
    if (forward.empty() && back.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace fault_relay
