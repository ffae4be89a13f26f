// The line soak: the program's serial driver on the emulated PC moves a long stream each
// way through a pty at once, under hardware (RTS/CTS) or software (XON/XOFF) flow control,
// against a far end on the pty that stops reading and stops sending at random moments.
// Both streams are checked byte by byte: not one may be lost, doubled or moved.
//
//   line_soak --bytes N [--flow rts|xon] [--paced] [--seed S] [--direction both|send|receive]
//
// Prints one line of figures and exits 0 when both streams arrived whole. Run by
// tests/fuzz/soak.sh; not a test CI runs (a soak takes minutes to hours).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "support/program_session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

struct Config {
  uint64_t bytes = 1 << 20;
  bool xon = false;
  bool paced = false;
  uint32_t seed = 1;
  bool send = true;     // the program sends to the far end
  bool receive = true;  // the far end sends to the program
};

// Byte i of a stream: a hash of the stream's key and i, never XON or XOFF under software
// flow control (those are the line's own).
struct Stream {
  uint64_t key;
  bool xon;
  uint8_t At(uint64_t i) const {
    uint64_t z = key + (i >> 3) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    uint8_t b = static_cast<uint8_t>(z >> ((i & 7) * 8));
    if (xon && (b == kXon || b == kXoff)) b ^= 0x80;
    return b;
  }
};

// Where a stream went wrong, if it did.
struct Check {
  uint64_t count = 0;
  uint64_t first_bad = UINT64_MAX;
  uint8_t want = 0, got = 0;
  void Take(const Stream& s, uint8_t b) {
    if (first_bad == UINT64_MAX && s.At(count) != b) {
      first_bad = count;
      want = s.At(count);
      got = b;
    }
    ++count;
  }
};

struct ProgramSide {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  Check check;
  uint16_t open_status = 0;
  uint32_t overflows = 0;
  uint32_t line_errors = 0;
};

void ProgramMain(const Config& cfg, ProgramSide& side, const Stream& out, const Stream& in) {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
  PortRecord* port = nullptr;
  PortOpen(port, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  side.open_status = CommStatus;
  if (port == nullptr) {
    side.done = true;
    return;
  }
  // The program's own flow control settings.
  if (cfg.xon) PortSoftwareFlowOn(port, 1800, 278, 3);
  else PortHardwareFlowOn(port, 1800, 278, 10);
  side.ready = true;
  const uint64_t to_send = cfg.send ? cfg.bytes : 0;
  const uint64_t to_receive = cfg.receive ? cfg.bytes : 0;
  uint64_t sent = 0;
  uint8_t block[512];
  while (!side.stop && (sent < to_send || side.check.count < to_receive)) {
    if (sent < to_send) {
      const uint16_t room = PortOutFree(port);
      if (room > 0) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint64_t>({room, sizeof block, to_send - sent}));
        for (uint16_t i = 0; i < n; ++i) block[i] = out.At(sent + i);
        uint16_t written = 0;
        PortPutBlockFast(port, block, n, written);
        sent += written;
        side.sent = sent;
      }
    }
    while (PortCharReady(port)) {
      uint8_t c = 0;
      PortGetChar(port, c);
      // Outside protocol mode the driver's codes carry the class.
      const uint16_t code = CommStatus % CommClass;
      if (code == CommRingFull) ++side.overflows;
      else if (code != CommOk) ++side.line_errors;
      side.check.Take(in, c);
    }
    side.received = side.check.count;
  }
  // Let the last bytes leave before the port closes.
  PortDrainOutput(port, 20 * 18);
  PortClose(port);
  side.done = true;
}

void MakeRaw(int fd) {
  termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

int Usage() {
  std::fprintf(stderr, "usage: line_soak --bytes N [--flow rts|xon] [--paced] [--seed S] "
                       "[--direction both|send|receive]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--bytes" && next) {
      cfg.bytes = std::strtoull(next, nullptr, 10);
      ++i;
    } else if (a == "--flow" && next) {
      cfg.xon = std::string(next) == "xon";
      ++i;
    } else if (a == "--paced") {
      cfg.paced = true;
    } else if (a == "--seed" && next) {
      cfg.seed = static_cast<uint32_t>(std::strtoul(next, nullptr, 10));
      ++i;
    } else if (a == "--direction" && next) {
      cfg.send = std::string(next) != "receive";
      cfg.receive = std::string(next) != "send";
      ++i;
    } else {
      return Usage();
    }
  }

  char pattern[] = "/tmp/vamrix-soak-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string link = dir + "/com1";
  pc::MachineOptions options = program_session::Options("pty:" + link);
  options.paced = cfg.paced;
  host::TestSession session(options);
  if (!session.machine().ok()) {
    std::fprintf(stderr, "machine: %s\n", session.machine().error().c_str());
    return 2;
  }
  const Stream to_far{0x1234567ull * cfg.seed + 1, cfg.xon};
  const Stream to_program{0x7654321ull * cfg.seed + 2, cfg.xon};
  ProgramSide side;
  session.Start([&] { ProgramMain(cfg, side, to_far, to_program); });
  if (!session.WaitFor([&] { return side.ready.load() || side.done.load(); }, std::chrono::seconds(30)) ||
      !side.ready) {
    std::fprintf(stderr, "the port did not open (%u)\n", side.open_status);
    return 2;
  }

  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::perror(link.c_str());
    return 2;
  }
  MakeRaw(fd);

  // The far end. Pauses come at random: each loop may start one with a small chance, so
  // they fall anywhere in the stream; a pause lasts up to max_pause.
  std::mt19937 gen(cfg.seed);
  const auto max_pause = std::chrono::milliseconds(cfg.paced ? 400 : 150);
  const double pause_chance = 0.0005;  // per pass of about a millisecond
  std::uniform_real_distribution<double> u(0, 1);
  const uint64_t to_send = cfg.receive ? cfg.bytes : 0;
  const uint64_t to_receive = cfg.send ? cfg.bytes : 0;
  uint64_t far_sent = 0;
  Check far_check;
  bool held_by_xoff = false;  // the program asked us to stop
  bool we_sent_xoff = false;
  Clock::time_point read_resume{}, send_resume{};
  uint32_t read_pauses = 0, send_pauses = 0, xoffs_seen = 0;
  std::string out_pending;   // data
  std::string flow_pending;  // our XON/XOFF, ahead of the data
  const auto start = Clock::now();
  auto last_progress = start;
  uint64_t last_total = 0;
  bool stalled = false;
  char buf[8192];
  while (far_check.count < to_receive || far_sent < to_send || !out_pending.empty() || !flow_pending.empty() ||
         side.received.load() < (cfg.receive ? cfg.bytes : 0)) {
    const auto now = Clock::now();
    const bool reading = now >= read_resume;
    const bool sending = now >= send_resume;
    if (reading && u(gen) < pause_chance) {
      read_resume = now + std::chrono::milliseconds(1 + gen() % max_pause.count());
      ++read_pauses;
      if (cfg.xon) {
        // A far end with a small buffer stops the sender before it stops reading.
        flow_pending += static_cast<char>(kXoff);
        we_sent_xoff = true;
      }
    }
    if (sending && u(gen) < pause_chance) {
      send_resume = now + std::chrono::milliseconds(1 + gen() % max_pause.count());
      ++send_pauses;
    }
    if (now >= read_resume) {
      if (we_sent_xoff) {
        // An XOFF that never left is taken back instead.
        if (!flow_pending.empty() && static_cast<uint8_t>(flow_pending.back()) == kXoff) flow_pending.pop_back();
        else flow_pending += static_cast<char>(kXon);
        we_sent_xoff = false;
      }
      const ssize_t n = ::read(fd, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<uint8_t>(buf[i]);
        if (cfg.xon && (b == kXoff || b == kXon)) {
          held_by_xoff = b == kXoff;
          xoffs_seen += b == kXoff;
          continue;
        }
        far_check.Take(to_far, b);
      }
    }
    // Our own XON/XOFF go out even while held; data waits for the program's XON.
    if (now >= send_resume && !held_by_xoff && far_sent < to_send && out_pending.size() < 4096) {
      const uint64_t n = std::min<uint64_t>(4096, to_send - far_sent);
      for (uint64_t i = 0; i < n; ++i) out_pending += static_cast<char>(to_program.At(far_sent + i));
      far_sent += n;
    }
    if (!flow_pending.empty()) {
      const ssize_t w = ::write(fd, flow_pending.data(), flow_pending.size());
      if (w > 0) flow_pending.erase(0, static_cast<size_t>(w));
    }
    if (flow_pending.empty() && !out_pending.empty() && !held_by_xoff && now >= send_resume) {
      const ssize_t w = ::write(fd, out_pending.data(), out_pending.size());
      if (w > 0) out_pending.erase(0, static_cast<size_t>(w));
    }
    const uint64_t total = far_check.count + side.received.load();
    if (total != last_total) {
      last_total = total;
      last_progress = now;
    } else if (now - last_progress > std::chrono::seconds(60) && now >= read_resume && now >= send_resume) {
      stalled = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  side.stop = stalled;
  session.WaitFor([&] { return side.done.load(); }, std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);

  const bool far_ok = far_check.count == to_receive && far_check.first_bad == UINT64_MAX;
  const bool program_ok = side.check.count == (cfg.receive ? cfg.bytes : 0) && side.check.first_bad == UINT64_MAX;
  std::printf("soak %s %s %llu bytes each way in %.1f s (%.0f bytes/s each way): to far end %llu%s, to program "
              "%llu%s; far end paused reading %u, sending %u times; XOFF from the program %u; "
              "ring overflows %u, line errors %u%s\n",
              cfg.xon ? "xon/xoff" : "rts/cts", cfg.paced ? "paced" : "full-speed",
              static_cast<unsigned long long>(cfg.bytes), seconds, cfg.bytes / seconds,
              static_cast<unsigned long long>(far_check.count), far_ok ? " ok" : " WRONG",
              static_cast<unsigned long long>(side.check.count), program_ok ? " ok" : " WRONG", read_pauses,
              send_pauses, xoffs_seen, side.overflows, side.line_errors, stalled ? "; STALLED" : "");
  if (far_check.first_bad != UINT64_MAX) {
    std::printf("  to far end: byte %llu is %02X, not %02X\n",
                static_cast<unsigned long long>(far_check.first_bad), far_check.got, far_check.want);
  }
  if (side.check.first_bad != UINT64_MAX) {
    std::printf("  to program: byte %llu is %02X, not %02X\n",
                static_cast<unsigned long long>(side.check.first_bad), side.check.got, side.check.want);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return far_ok && program_ok ? 0 : 1;
}
