// Transfer throughput over a pty against lrzsz and C-Kermit: Xmodem-1K, Ymodem/YmodemG,
// ASCII, Zmodem and Kermit, sending and receiving, and lrzsz to lrzsz and C-Kermit to
// C-Kermit over a pty pair as the references.
//
// Every transfer is timed twice:
//   data   from the moment the receiving file first holds data to the moment it holds the
//          whole file (its size polled on the host), counting only the bytes that arrived
//          in between;
//   whole  from the peer's spawn (the program already running, its port open) to our
//          driver's return (before the program's 100 ms end delay); for a pair, to the
//          later of the two exits. When the peer exits later than our driver returns,
//          that is shown apart ("peer +s"); a peer still there 90 s after it was waited
//          for is ended.
// Our start-up, the peer's spawn and the end delay are in neither. After each family the
// ratio of our data-phase rate to the lrzsz (C-Kermit) pair's of the same run is printed.
// With --paced the UART keeps 115200 bps and the payload is also shown as a share of the
// line's capacity. "program" runs the whole program with its status display and abort
// test, and lets sz start the automatic Zmodem download.
//
// Kermit runs with KermitSlots 1 and 27 (--slots N for one value, --way send|receive for
// one direction). --relay MS puts the fault relay between the two sides, clean, with MS
// of round trip (the reference C-Kermit to C-Kermit through the same relay); --text sends
// lines of text instead of random bytes, and the paced Kermit routes show the ceiling our
// prefixing leaves on the line for the data; --prefix-all has our sender prefix every
// control character (what the bare ones give).
//
// --routes also runs the Zmodem download from sz through the virtual modem on loopback:
// "telnet" dials a telnet test board that runs sz, "ssh" a real sshd whose session runs
// sz (a key of the bench's own). With --rounds N the routes alternate N times; each run
// prints the time from the first byte after CONNECT to the file's end (and with the
// dial), then the median of each route.
//
//   transfer_bench [--paced] [--size BYTES] [--windows] [--uart-fifo=on|off]
//                  [--only xmodem|ymodem|ymodemg|ascii|zmodem|kermit|program
//                          |zmodem-send|zmodem-receive|none]
//                  [--slots N] [--way send|receive] [--relay MS] [--text] [--prefix-all]
//                  [--routes telnet,ssh] [--rounds N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/actions.h"
#include "app/transfer_menu.h"
#include "app/vamrix_main.h"
#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "config/settings.h"
#include "host/test_session.h"
#include "platform/core/idle.h"
#include "platform/serial/cpu.h"
#include "platform/serial/serial_hardware.h"
#include "protocols/ascii.h"
#include "protocols/kermit.h"
#include "protocols/xmodem.h"
#include "protocols/ymodem.h"
#include "protocols/zmodem.h"
#include "support/fault_relay.h"
#include "ui/button_file.h"
#include "support/ssh_board.h"
#include "support/telnet_board.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
constexpr std::chrono::microseconds kWatchPoll{250};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool print_windows = false;  // --windows: each data phase's start and end
bool uart_fifo = true;       // --uart-fifo: the machine option

std::string RandomBytes(size_t n, bool no_end_byte) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) {
    c = static_cast<char>(gen() & 0xFF);
    if (no_end_byte && c == 0x1A) c = 0x1B;
  }
  return s;
}

// Lines of words, 30 to 78 characters, each ended by CR LF.
std::string TextBytes(size_t n) {
  static const char* const words[] = {"the",   "line",  "modem", "board", "file",    "transfer", "of",
                                      "and",   "to",    "a",     "packet", "window", "slots",    "Kermit",
                                      "13:45", "2400,", "baud.", "(ok)",   "sysop",  "message",  "#42"};
  std::mt19937 gen(7);
  std::string s;
  while (s.size() < n) {
    std::string line;
    const size_t want = 30 + gen() % 49;
    while (line.size() < want) line += std::string(line.empty() ? "" : " ") + words[gen() % std::size(words)];
    s += line + "\r\n";
  }
  s.resize(n);
  return s;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With ctty the terminal becomes the child's controlling terminal (C-Kermit talks to
// its own terminal).
pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, const std::string& cwd,
            bool ctty = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (ctty) {
      setsid();
      ioctl(in_fd, TIOCSCTTY, 0);
    }
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// A spawned peer, reaped by a thread of its own so that the moment it exits is known. A
// peer that sits on after its work (lrzsz may wait out a time-out before it exits) is
// ended once kPeerGrace has passed since the caller began to wait.
constexpr std::chrono::seconds kPeerGrace{90};

class PeerExit {
 public:
  explicit PeerExit(pid_t pid) : pid_(pid) {
    thread_ = std::thread([this] {
      int status = 0;
      waitpid(pid_, &status, 0);
      at_ = Clock::now();
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      exited_ = true;
    });
  }
  ~PeerExit() { Wait(); }
  int Wait() {
    if (thread_.joinable()) {
      const auto limit = Clock::now() + kPeerGrace;
      while (!exited_.load() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!exited_.load()) {
        killed_ = true;
        kill(pid_, SIGKILL);
      }
      thread_.join();
    }
    return status_;
  }
  Clock::time_point at() {
    Wait();
    return at_;
  }
  bool killed() const { return killed_; }

 private:
  pid_t pid_;
  int status_ = -1;
  std::atomic<bool> exited_{false};
  bool killed_ = false;
  Clock::time_point at_;
  std::thread thread_;
};

// Watches the file a receiver writes: when it first holds data and when it holds the
// whole file.
class FileWatch {
 public:
  FileWatch(fs::path path, size_t whole) : path_(std::move(path)), whole_(whole) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~FileWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Seconds and bytes of the data phase; nothing when the file never became whole.
  bool Phase(double& seconds, double& bytes) {
    Stop();
    if (!whole_seen_) return false;
    seconds = Seconds(whole_at_ - first_at_);
    bytes = static_cast<double>(whole_ - first_size_);
    // On the monotonic clock, as `perf record -k CLOCK_MONOTONIC` stamps its samples.
    if (print_windows) {
      std::printf("data phase %.6f %.6f\n", Seconds(first_at_.time_since_epoch()),
                  Seconds(whole_at_.time_since_epoch()));
    }
    return seconds > 0;
  }

 private:
  void Loop() {
    while (!stop_.load()) {
      struct stat st {};
      if (stat(path_.c_str(), &st) == 0 && st.st_size > 0) {
        const auto now = Clock::now();
        const auto size = static_cast<size_t>(st.st_size);
        if (!first_seen_) {
          first_seen_ = true;
          first_at_ = now;
          first_size_ = std::min(size, whole_);
        }
        if (size >= whole_) {
          whole_seen_ = true;
          whole_at_ = now;
          return;
        }
      }
      std::this_thread::sleep_for(kWatchPoll);
    }
  }

  fs::path path_;
  size_t whole_;
  std::atomic<bool> stop_{false};
  bool first_seen_ = false;
  bool whole_seen_ = false;
  Clock::time_point first_at_;
  Clock::time_point whole_at_;
  size_t first_size_ = 0;
  std::thread thread_;
};

struct Run {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> errors{0};  // the protocol's error count over the transfer
  Clock::time_point end_at;  // the driver returned; written before done is set
};

struct Result {
  double data_seconds = 0;
  double data_bytes = 0;
  double whole_seconds = 0;
  double peer_after = 0;  // ours: the peer exited this long after our driver returned
  bool peer_killed = false;
  bool ok = false;
  int status = 0;  // our transfer's outcome
  uint64_t interrupts = 0;
  uint64_t idle_waits = 0;
  int errors = 0;
  bool ours = false;

  double DataRate() const { return data_seconds > 0 ? data_bytes / data_seconds : 0; }
};

pc::MachineOptions Options(const std::string& link, bool paced) {
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = "pty:" + link;
  options.paced = paced;
  options.uart_fifo = uart_fifo;
  return options;
}

// What the machine counted while the transfer ran.
struct MachineCounts {
  explicit MachineCounts(pc::Machine& machine)
      : machine_(machine),
        interrupts_(machine.serial().cpu().Deliveries()),
        waits_(machine.idle().Waits()) {}
  void Into(Result& r) const {
    r.interrupts = machine_.serial().cpu().Deliveries() - interrupts_;
    r.idle_waits = machine_.idle().Waits() - waits_;
    r.ours = true;
  }
  pc::Machine& machine_;
  uint64_t interrupts_;
  uint64_t waits_;
};

void Finish(Result& result, FileWatch& watch, Clock::time_point begin, Clock::time_point end) {
  result.whole_seconds = Seconds(end - begin);
  if (!watch.Phase(result.data_seconds, result.data_bytes)) {
    result.data_seconds = 0;
    result.data_bytes = 0;
  }
}

void WaitFlag(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

PortRecord* OpenPort() {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
  PortRecord* port = nullptr;
  PortOpen(port, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  PortHardwareFlowOn(port, 1800, 278, 10);
  return port;
}

// The driver's end, then the program's end delay (a peer's last reply on its way out).
void Ended(Run& run, uint16_t status, TransferRecord* p) {
  run.status = status;
  run.errors = GetTotalErrors(p);
  run.end_at = Clock::now();
}

pc::ProgramMain XmodemProgram(Run& run, bool ascii, bool send, std::string path) {
  return [&run, ascii, send, path] {
    PortRecord* port = OpenPort();
    if (ascii) {
      AsciiRecord* a = nullptr;
      AsciiInit(a, port);
      run.ready = true;
      if (send) {
        SetFileMask(a, path);
        AsciiTransmit(a);
      } else {
        SetReceiveFileName(a, path);
        AsciiReceive(a);
      }
      Ended(run, CommStatus, a);
      AsciiDone(a);
    } else {
      XmodemRecord* x = nullptr;
      XmodemInit(x, port, true, false);
      run.ready = true;
      if (send) {
        SetFileMask(x, path);
        XmodemTransmit(x);
      } else {
        SetReceiveFileName(x, path);
        XmodemReceive(x);
      }
      Ended(run, CommStatus, x);
      XmodemDone(x);
    }
    run.done = true;
  };
}

bool kermit_prefix_all = false;  // --prefix-all: every control character prefixed

pc::ProgramMain KermitProgram(Run& run, bool send, std::string path, int slots) {
  return [&run, send, path, slots] {
    PortRecord* port = OpenPort();
    KermitRecord* k = nullptr;
    Settings.KermitSlots = static_cast<int16_t>(slots);
    KermitInit(k, port);
    k->BareControls = !kermit_prefix_all;
    run.ready = true;
    if (send) {
      SetFileMask(k, path);
      KermitTransmit(k);
    } else {
      KermitReceive(k);
    }
    Ended(run, CommStatus, k);
    KermitDone(k);
    DelayMs(100);
    run.done = true;
  };
}

pc::ProgramMain YmodemProgram(Run& run, bool send, bool use_g) {
  return [&run, send, use_g] {
    PortRecord* port = OpenPort();
    YmodemRecord* y = nullptr;
    YmodemInit(y, port, true, use_g);
    run.ready = true;
    if (send) {
      SetFileMask(y, "DATA.BIN");
      YmodemTransmit(y);
    } else {
      YmodemReceive(y);
    }
    Ended(run, CommStatus, y);
    YmodemDone(y);
    DelayMs(100);
    run.done = true;
  };
}

pc::ProgramMain ZmodemProgram(Run& run, bool send) {
  return [&run, send] {
    PortRecord* port = OpenPort();
    ZmodemRecord* z = nullptr;
    ZmodemInit(z, port);
    run.ready = true;
    if (send) {
      SetFileMask(z, "DATA.BIN");
      ZmodemTransmit(z);
    } else {
      ZmodemReceive(z);
    }
    Ended(run, CommStatus, z);
    ZmodemDone(z);
    DelayMs(100);
    run.done = true;
  };
}

// Our side ran as `program` on a session whose COM1 is the pty at link; the peer is
// spawned on that pty once the program is ready (or before it starts, when it must hold
// the line first), with the receiving file at `received`.
struct PeerSpec {
  std::vector<std::string> argv;
  std::string tty;  // the peer's terminal when it is not the link's (a relay between)
  fs::path cwd;
  bool ctty = false;
  bool before_program = false;
};

Result RunOurs(const std::string& link, host::TestSession& session, Run& run,
               pc::ProgramMain program, const PeerSpec& peer_spec, const fs::path& received,
               const std::string& data, bool send, const fs::path& sent_to) {
  Result result;
  std::optional<PeerExit> peer;
  std::optional<FileWatch> watch;
  std::optional<MachineCounts> counts;
  Clock::time_point begin;
  // The peer holds the line alone: when it exits the line hangs up, as with a modem.
  auto spawn = [&] {
    watch.emplace(received, data.size());
    counts.emplace(session.machine());
    const int fd = OpenRaw(peer_spec.tty.empty() ? link : peer_spec.tty);
    begin = Clock::now();
    peer.emplace(Spawn(peer_spec.argv, fd, fd, peer_spec.cwd.string(), peer_spec.ctty));
    close(fd);
  };
  if (peer_spec.before_program) {
    spawn();
    session.Start(std::move(program));
    WaitFlag(run.ready);
  } else {
    session.Start(std::move(program));
    WaitFlag(run.ready);
    spawn();
  }
  WaitFlag(run.done);
  const int peer_status = peer->Wait();
  Finish(result, *watch, begin, run.end_at);
  result.peer_after = Seconds(peer->at() - run.end_at);
  result.peer_killed = peer->killed();
  counts->Into(result);
  const std::string got = ReadFile(send ? sent_to : received);
  result.ok = run.status == 0 && peer_status == 0 && got.size() >= data.size() &&
              got.compare(0, data.size(), data) == 0;
  result.status = run.status;
  result.errors = run.errors;
  if (!result.ok) std::printf("  got %zu bytes of %zu, peer exit %d\n", got.size(), data.size(), peer_status);
  return result;
}

// Xmodem-1K with sx or rx on the far end.
Result OursXmodem(bool paced, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  host::TestSession session(Options(link, paced));
  const fs::path start = session.StartDir();
  const fs::path far = work / (send ? "xin" : "xout");
  fs::create_directories(far);
  if (send) {
    WriteFile(start / "data.bin", data);
  } else {
    WriteFile(far / "data.bin", data);
  }
  Run run;
  PeerSpec peer;
  peer.cwd = far;
  if (send) {
    peer.argv = {"rx", "-b", "-q", "-c", "out.bin"};
  } else {
    peer.argv = {"sx", "-b", "-q", "-k", "data.bin"};
    peer.before_program = true;
  }
  const fs::path received = send ? far / "out.bin" : start / "recv.bin";
  Result r = RunOurs(link, session, run, XmodemProgram(run, false, send, send ? "DATA.BIN" : "RECV.BIN"),
                     peer, received, data, send, received);
  fs::remove_all(far);
  return r;
}

// ASCII: the far end is the bench itself, reading or writing the pty.
Result OursAscii(bool paced, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  host::TestSession session(Options(link, paced));
  const fs::path start = session.StartDir();
  Result result;
  if (send) WriteFile(start / "data.bin", data);
  Run run;
  MachineCounts counts(session.machine());
  session.Start(XmodemProgram(run, true, send, send ? "DATA.BIN" : "RECV.BIN"));
  WaitFlag(run.ready);
  const int fd = OpenRaw(link);
  const auto begin = Clock::now();
  if (send) {
    // The far end reads until the whole file has come.
    size_t got = 0;
    bool same = true;
    std::optional<Clock::time_point> first_at;
    size_t first_size = 0;
    char buffer[65536];
    while (got < data.size()) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      const size_t k = std::min(static_cast<size_t>(n), data.size() - got);
      if (std::memcmp(buffer, data.data() + got, k) != 0) same = false;
      got += static_cast<size_t>(n);
      if (!first_at) {
        first_at = Clock::now();
        first_size = got;
      }
    }
    const auto whole_at = Clock::now();
    WaitFlag(run.done);
    result.whole_seconds = Seconds(std::max(run.end_at, whole_at) - begin);
    if (first_at && got >= data.size()) {
      result.data_seconds = Seconds(whole_at - *first_at);
      result.data_bytes = static_cast<double>(data.size() - first_size);
    }
    result.ok = got == data.size() && same && run.status == 0;
  } else {
    FileWatch watch(start / "recv.bin", data.size());
    const std::string tail = "\x1a" + std::string(59, 'e');
    const std::string all = data + tail;
    size_t put = 0;
    while (put < all.size()) {
      const ssize_t n = write(fd, all.data() + put, std::min<size_t>(all.size() - put, 65536));
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
    WaitFlag(run.done);
    Finish(result, watch, begin, run.end_at);
    result.ok = run.status == 0 && ReadFile(start / "recv.bin") == data + "\x1a";
  }
  counts.Into(result);
  result.status = run.status;
  result.errors = run.errors;
  close(fd);
  return result;
}

// YmodemG receive from sb (it streams when asked with "G"), or Ymodem send to rb (which
// asks for acknowledged blocks).
Result OursYmodem(bool paced, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  host::TestSession session(Options(link, paced));
  const fs::path start = session.StartDir();
  const fs::path far = work / "y";
  fs::create_directories(far);
  WriteFile(send ? start / "data.bin" : far / "data.bin", data);
  Run run;
  PeerSpec peer;
  peer.cwd = far;
  peer.argv = send ? std::vector<std::string>{"rb", "-q"} : std::vector<std::string>{"sb", "-q", "data.bin"};
  const fs::path received = send ? far / "data.bin" : start / "data.bin";
  if (send) fs::remove(received);
  Result r = RunOurs(link, session, run, YmodemProgram(run, send, !send), peer, received, data, send,
                     received);
  fs::remove_all(far);
  return r;
}

// Our Zmodem against sz or rz on the pty.
Result OursZmodem(bool paced, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  host::TestSession session(Options(link, paced));
  const fs::path start = session.StartDir();
  const fs::path far = work / "zm";
  fs::create_directories(far);
  if (send) {
    WriteFile(start / "data.bin", data);
  } else {
    WriteFile(far / "zdata.bin", data);
  }
  Run run;
  PeerSpec peer;
  peer.cwd = far;
  peer.argv = send ? std::vector<std::string>{"rz", "-q", "-y"} : std::vector<std::string>{"sz", "-q", "zdata.bin"};
  const fs::path received = send ? far / "data.bin" : start / "zdata.bin";
  Result r = RunOurs(link, session, run, ZmodemProgram(run, send), peer, received, data, send, received);
  fs::remove_all(far);
  return r;
}

// A clean relay with a round trip of relay_ms between the program's pty and the peer's
// (none with 0): the peer's terminal is the relay's when there is one.
struct KermitLine {
  std::unique_ptr<fault_relay::End> program;
  std::unique_ptr<fault_relay::PtyEnd> peer_end;
  std::unique_ptr<fault_relay::Relay> relay;
  void Start(const std::string& link, int relay_ms) {
    if (relay_ms <= 0) return;
    fault_relay::FaultPlan plan;
    plan.latency = std::chrono::milliseconds(relay_ms / 2);
    program = fault_relay::TerminalEnd(link);
    peer_end = std::make_unique<fault_relay::PtyEnd>();
    relay = std::make_unique<fault_relay::Relay>(*program, *peer_end, plan, plan, 1);
  }
  std::string PeerTty() const { return peer_end ? peer_end->tty() : ""; }
};

// Our Kermit against C-Kermit on the pty (through the relay with relay_ms).
Result OursKermit(bool paced, bool send, const std::string& data, const fs::path& work, int slots, int relay_ms) {
  const std::string link = (work / "com1").string();
  host::TestSession session(Options(link, paced));
  const fs::path start = session.StartDir();
  const fs::path far = work / (send ? "kin" : "kout");
  fs::create_directories(far);
  if (send) {
    WriteFile(start / "data.bin", data);
  } else {
    WriteFile(far / "data.bin", data);
  }
  Run run;
  KermitLine line;
  line.Start(link, relay_ms);
  PeerSpec peer;
  peer.cwd = far;
  peer.ctty = true;
  peer.tty = line.PeerTty();
  peer.before_program = !send;
  // A sender on its own terminal waits a second before its first packet (its delay for
  // the user to go back to the other side): set to none, as on the reference's lines.
  peer.argv = send ? std::vector<std::string>{"kermit", "-Y", "-H", "-q", "-i", "-r"}
                   : std::vector<std::string>{"kermit", "-Y", "-H", "-q", "-C",
                                              "set delay 0, set transfer mode manual, set file type binary, "
                                              "send data.bin, exit"};
  const fs::path received = send ? far / "data.bin" : start / "data.bin";
  Result r = RunOurs(link, session, run, KermitProgram(run, send, "DATA.BIN", slots), peer, received, data, send,
                     received);
  fs::remove_all(far);
  return r;
}

// The whole program: sz starts the automatic Zmodem download at the terminal, which runs
// with the shell's status display and abort test.
Result ProgramZmodemDownload(bool paced, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  host::TestSession session(Options(link, paced));
  const fs::path start = session.StartDir();
  const fs::path far = work / "pz";
  fs::create_directories(far);
  WriteFile(far / "zdata.bin", data);
  Result result;
  session.machine().AddShippedFile("VAMRIX.BUT", ShippedButtonFile());
  session.Start(VamrixMain);
  if (!session.WaitFor([&] { return session.Pixel(15, 15) == 3; }, std::chrono::seconds(20))) return result;
  session.KeyName("enter");
  if (!session.WaitForScreenText("Vamrix IS READY.", std::chrono::seconds(20))) return result;
  // The modem's initialisation string waits in the pty: taken away before sz reads.
  const int fd = OpenRaw(link);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 300) <= 0) break;
    char buffer[256];
    if (read(fd, buffer, sizeof buffer) <= 0) break;
  }
  const uint32_t ends = AutoDownloadEnds.load();
  FileWatch watch(start / "zdata.bin", data.size());
  MachineCounts counts(session.machine());
  const auto begin = Clock::now();
  PeerExit peer(Spawn({"sz", "-q", "zdata.bin"}, fd, fd, far.string()));
  close(fd);
  session.WaitFor([&] { return AutoDownloadEnds.load() != ends; }, std::chrono::seconds(120));
  const auto end = Clock::now();
  const int peer_status = peer.Wait();
  Finish(result, watch, begin, end);
  result.peer_after = Seconds(peer.at() - end);
  result.peer_killed = peer.killed();
  counts.Into(result);
  result.status = LastTransferStatus;
  result.ok = AutoDownloadEnds.load() != ends && LastTransferStatus == 0 && peer_status == 0 &&
              ReadFile(start / "zdata.bin") == data;
  session.KeyName("alt-x");
  session.WaitExit(std::chrono::seconds(10));
  fs::remove_all(far);
  return result;
}

// The Zmodem receiver behind the virtual modem: dials, waits for CONNECT, then receives.
pc::ProgramMain ZmodemDialProgram(Run& run, std::string dial, Clock::time_point& connected_at) {
  return [&run, dial, &connected_at] {
    PortRecord* port = OpenPort();
    PortPutString(port, "ATE0\r");
    DelayMs(200);
    PortFlushInput(port);
    PortPutString(port, "ATDT" + dial + "\r");
    std::string seen;
    while (seen.find("CONNECT") == std::string::npos || !seen.ends_with("\n")) {
      if (PortCharReady(port)) {
        uint8_t c = 0;
        PortGetChar(port, c);
        seen.push_back(static_cast<char>(c));
        if (seen.find("NO CARRIER") != std::string::npos) {
          std::printf("  the call failed: %s\n", seen.c_str());
          run.status = -1;
          run.done = true;
          return;
        }
      } else {
        DelayMs(1);
      }
    }
    connected_at = Clock::now();
    ZmodemRecord* z = nullptr;
    ZmodemInit(z, port);
    run.ready = true;
    ZmodemReceive(z);
    run.status = CommStatus;
    ZmodemDone(z);
    run.done = true;
  };
}

struct RouteResult {
  Result transfer;     // from CONNECT to the file's end
  double with_dial = 0;  // from the dial command
};

// Our Zmodem receive from sz through the modem, over the telnet board or sshd.
RouteResult OursZmodemRoute(const std::string& route, const std::string& data, const fs::path& work) {
  RouteResult out;
  const fs::path far = work / ("far-" + route);
  fs::create_directories(far);
  WriteFile(far / "zdata.bin", data);
  std::optional<telnet_board::TelnetBoard> telnet;
  std::optional<ssh_board::SshBoard> ssh;
  std::string dial;
  if (route == "telnet") {
    telnet_board::BoardOptions board;
    board.mode = telnet_board::Mode::kTelnet;
    board.cwd = far.string();
    telnet.emplace(std::vector<std::string>{"sz", "-q", "zdata.bin"}, board);
    dial = "127.0.0.1:" + std::to_string(telnet->port());
  } else {
    const fs::path home = work / "home";
    setenv("HOME", home.c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    ssh.emplace(ssh_board::BoardOptions{.command = "cd " + far.string() + " && exec sz -q zdata.bin"});
    if (!ssh->error().empty() || !ssh->AuthorizeKey(home.string())) {
      std::printf("  no SSH board: %s\n", ssh->error().c_str());
      return out;
    }
    dial = "ssh:" + ssh_board::CurrentUser() + "@127.0.0.1:" + std::to_string(ssh->port());
  }
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = "modem";
  options.uart_fifo = uart_fifo;
  host::TestSession session(options);
  const fs::path start = session.StartDir();
  Run run;
  Clock::time_point connected_at;
  const auto begin = Clock::now();
  session.Start(ZmodemDialProgram(run, dial, connected_at));
  WaitFlag(run.done);
  const auto end = Clock::now();
  out.transfer.whole_seconds = std::chrono::duration<double>(end - connected_at).count();
  out.with_dial = std::chrono::duration<double>(end - begin).count();
  const std::string got = ReadFile(start / "zdata.bin");
  out.transfer.ok = run.status == 0 && got == data;
  out.transfer.status = run.status;
  fs::remove_all(far);
  return out;
}

// Two programs of a pair over a pty pair made by openpty: the receiver first, then the
// sender, each with its file in its own directory.
Result ReferencePair(const std::vector<std::string>& receiver, const std::vector<std::string>& sender,
                     const std::string& data, const fs::path& dir, const std::string& sent_name,
                     const std::string& received_name) {
  int master = -1;
  int slave = -1;
  Result result;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fs::create_directories(dir / "in");
  WriteFile(dir / sent_name, data);
  const fs::path received = dir / "in" / received_name;
  FileWatch watch(received, data.size());
  const auto begin = Clock::now();
  PeerExit rx(Spawn(receiver, slave, slave, (dir / "in").string()));
  PeerExit tx(Spawn(sender, master, master, dir.string()));
  const int tx_status = tx.Wait();
  const int rx_status = rx.Wait();
  Finish(result, watch, begin, std::max(tx.at(), rx.at()));
  result.peer_killed = tx.killed() || rx.killed();
  close(master);
  close(slave);
  const std::string got = ReadFile(received);
  // A pair member ended for sitting on after the data is no failure of the data.
  const bool exits = (tx_status == 0 || tx.killed()) && (rx_status == 0 || rx.killed());
  result.ok = exits && got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
  fs::remove_all(dir);
  return result;
}

Result ReferenceXmodem(const std::string& data, const fs::path& work) {
  return ReferencePair({"rx", "-b", "-q", "-c", "out.bin"}, {"sx", "-b", "-q", "-k", "data.bin"}, data,
                       work / "xref", "data.bin", "out.bin");
}

// rb asks for acknowledged blocks (it has no way to ask for G): sb to rb is Ymodem.
Result ReferenceYmodem(const std::string& data, const fs::path& work) {
  return ReferencePair({"rb", "-q"}, {"sb", "-q", "data.bin"}, data, work / "yref", "data.bin", "data.bin");
}

Result ReferenceZmodem(const std::string& data, const fs::path& work) {
  return ReferencePair({"rz", "-q", "-y"}, {"sz", "-q", "zref.bin"}, data, work / "zref", "zref.bin", "zref.bin");
}

// C-Kermit to C-Kermit over a pty pair made by socat (or, with relay_ms, over two ptys
// joined by the clean relay): the Kermit reference, both sides with their own defaults.
Result ReferenceKermit(const std::string& data, const fs::path& work, int relay_ms) {
  Result result;
  const fs::path dir = work / "kref";
  fs::create_directories(dir / "in");
  fs::remove(dir / "in" / "ref.bin");
  WriteFile(dir / "ref.bin", data);
  std::string a = (dir / "A").string();
  std::string b = (dir / "B").string();
  const int null = open("/dev/null", O_RDWR);
  pid_t socat = -1;
  std::unique_ptr<fault_relay::PtyEnd> end_a, end_b;
  std::unique_ptr<fault_relay::Relay> relay;
  if (relay_ms > 0) {
    fault_relay::FaultPlan plan;
    plan.latency = std::chrono::milliseconds(relay_ms / 2);
    end_a = std::make_unique<fault_relay::PtyEnd>();
    end_b = std::make_unique<fault_relay::PtyEnd>();
    relay = std::make_unique<fault_relay::Relay>(*end_a, *end_b, plan, plan, 1);
    a = end_a->tty();
    b = end_b->tty();
  } else {
    socat = Spawn({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, null, null, dir.string());
    for (int i = 0; i < 200 && !(fs::exists(a) && fs::exists(b)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto commands = [](const std::string& line, const std::string& action) {
    return "set line " + line + ", set carrier-watch off, set speed 115200, set transfer mode manual, " +
           "set file type binary, " + action + ", exit";
  };
  FileWatch watch(dir / "in" / "ref.bin", data.size());
  const auto begin = Clock::now();
  PeerExit rx(Spawn({"kermit", "-Y", "-H", "-q", "-C", commands(b, "receive")}, null, null, (dir / "in").string()));
  PeerExit sx(Spawn({"kermit", "-Y", "-H", "-q", "-C", commands(a, "send ref.bin")}, null, null, dir.string()));
  const int sx_status = sx.Wait();
  const int rx_status = rx.Wait();
  Finish(result, watch, begin, std::max(sx.at(), rx.at()));
  result.peer_killed = sx.killed() || rx.killed();
  if (socat > 0) {
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
  }
  relay.reset();
  close(null);
  const bool exits = (sx_status == 0 || sx.killed()) && (rx_status == 0 || rx.killed());
  result.ok = exits && ReadFile(dir / "in" / "ref.bin") == data;
  fs::remove_all(dir);
  return result;
}

// The share of the line our data can have at most: the file's bytes over the characters
// our coding makes of them (bare controls, repeat counts), and the packets' own
// characters (header, check, end of line) around each packet of the size we send.
double KermitCeiling(const std::string& data, bool bare) {
  KmCoding coding;
  coding.Repeat = true;
  coding.Bare = bare;
  const size_t capacity = 2078 / 2 - 16;  // the bench's transmit ring
  std::vector<uint8_t> out(capacity);
  size_t at = 0;
  size_t line = 0;
  while (at < data.size()) {
    size_t n = 0;
    at += KmEncodeData(coding, reinterpret_cast<const uint8_t*>(data.data()) + at, data.size() - at, out.data(),
                       capacity, n);
    line += n + 11;  // mark, extended header of 6, check of 3, end of line
  }
  return line > 0 ? 100.0 * static_cast<double>(data.size()) / static_cast<double>(line) : 0;
}

void Print(const char* name, const Result& r, size_t bytes, bool paced) {
  const double data_rate = r.DataRate();
  const double whole_rate = r.whole_seconds > 0 ? static_cast<double>(bytes) / r.whole_seconds : 0;
  std::printf("%-30s data %7.3f s %8.3f MB/s  whole %7.3f s %8.3f MB/s", name, r.data_seconds, data_rate / 1e6,
              r.whole_seconds, whole_rate / 1e6);
  if (paced) std::printf("  %5.1f%% of 115200 bps", 100.0 * data_rate / kLineBytesPerSecond);
  if (r.peer_killed) {
    std::printf("  (a peer sat on: ended)");
  } else if (r.ours && r.peer_after > 0.5) {
    std::printf("  peer +%.1f s", r.peer_after);
  }
  if (r.ours) {
    std::printf("  irq/KB %.2f  waits %llu", r.interrupts / (static_cast<double>(bytes) / 1024),
                static_cast<unsigned long long>(r.idle_waits));
    if (r.errors != 0) std::printf("  errors %d", r.errors);
  }
  std::printf("  %s\n", r.ok ? "ok" : ("FAILED " + std::to_string(r.status)).c_str());
}

void Ratio(const char* name, const Result& ours, const Result& reference) {
  if (ours.DataRate() <= 0 || reference.DataRate() <= 0) return;
  std::printf("%-30s %.3fx the pair's data-phase rate\n", name, ours.DataRate() / reference.DataRate());
}

}  // namespace

int main(int argc, char** argv) {
  bool paced = false;
  size_t size = 0;
  std::string only;  // one family only
  std::vector<std::string> routes;
  int rounds = 1;
  std::string way;           // Kermit: send or receive only
  int only_slots = 0;        // Kermit: one KermitSlots value only
  int relay_ms = 0;          // Kermit: a relay with this round trip
  bool kermit_text = false;  // Kermit: lines of text
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--paced") == 0) paced = true;
    if (std::strcmp(argv[i], "--windows") == 0) print_windows = true;
    if (std::strcmp(argv[i], "--uart-fifo=off") == 0) uart_fifo = false;
    if (std::strcmp(argv[i], "--uart-fifo=on") == 0) uart_fifo = true;
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) size = std::strtoul(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--relay") == 0 && i + 1 < argc) relay_ms = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--text") == 0) kermit_text = true;
    if (std::strcmp(argv[i], "--prefix-all") == 0) kermit_prefix_all = true;
    if (std::strcmp(argv[i], "--slots") == 0 && i + 1 < argc) only_slots = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--way") == 0 && i + 1 < argc) way = argv[++i];
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--routes") == 0 && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      std::string route;
      while (std::getline(list, route, ',')) {
        if (route != "telnet" && route != "ssh") {
          std::fprintf(stderr, "transfer_bench: routes are telnet and ssh\n");
          return 2;
        }
        routes.push_back(route);
      }
    }
  }
  // 4 MB at line speed would take six minutes paced.
  if (size == 0) size = paced ? 128 * 1024 : 4 * 1024 * 1024;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/vamrix-bench-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  std::printf("%zu bytes over a pty%s, UART FIFOs %s at power-on\n", size,
              paced ? ", UART paced at 115200 bps" : "", uart_fifo ? "on" : "off");
  const std::string data = RandomBytes(size, false);
  const std::string text = RandomBytes(size, true);
  auto want = [&](const char* family) { return only.empty() || only == family; };
  if (want("xmodem")) {
    const Result send = OursXmodem(paced, true, data, work);
    Print("Xmodem-1K send to rx", send, size, paced);
    const Result receive = OursXmodem(paced, false, data, work);
    Print("Xmodem-1K receive from sx", receive, size, paced);
    if (!paced) {
      const Result reference = ReferenceXmodem(data, work);
      Print("reference sx -k to rx", reference, size, false);
      Ratio("  Xmodem-1K send", send, reference);
      Ratio("  Xmodem-1K receive", receive, reference);
    }
  }
  if (want("ymodem") || want("ymodemg")) {
    const Result receive = OursYmodem(paced, false, data, work);
    Print("YmodemG receive from sb", receive, size, paced);
    std::optional<Result> send;
    if (want("ymodem")) {
      send = OursYmodem(paced, true, data, work);
      Print("Ymodem send to rb", *send, size, paced);
    }
    if (!paced) {
      const Result reference = ReferenceYmodem(data, work);
      Print("reference sb to rb (Ymodem)", reference, size, false);
      Ratio("  YmodemG receive", receive, reference);
      if (send) Ratio("  Ymodem send", *send, reference);
    }
  }
  if (want("ascii")) {
    Print("ASCII send", OursAscii(paced, true, text, work), size, paced);
    Print("ASCII receive", OursAscii(paced, false, text, work), size, paced);
  }
  if (want("zmodem")) {
    const Result send = OursZmodem(paced, true, data, work);
    Print("Zmodem send to rz", send, size, paced);
    const Result receive = OursZmodem(paced, false, data, work);
    Print("Zmodem receive from sz", receive, size, paced);
    if (!paced) {
      const Result reference = ReferenceZmodem(data, work);
      Print("reference sz to rz", reference, size, false);
      Ratio("  Zmodem send", send, reference);
      Ratio("  Zmodem receive", receive, reference);
    }
  }
  // One direction alone, without the reference: for profiling.
  if (only == "zmodem-send") Print("Zmodem send to rz", OursZmodem(paced, true, data, work), size, paced);
  if (only == "zmodem-receive") Print("Zmodem receive from sz", OursZmodem(paced, false, data, work), size, paced);
  if (want("program")) {
    const Result download = ProgramZmodemDownload(paced, data, work);
    Print("program: Zmodem auto-download", download, size, paced);
    if (!paced && only == "program") {
      const Result reference = ReferenceZmodem(data, work);
      Print("reference sz to rz", reference, size, false);
      Ratio("  program Zmodem download", download, reference);
    }
  }
  if (want("kermit")) {
    const std::string kermit_data = kermit_text ? TextBytes(size) : data;
    if (relay_ms > 0) std::printf("Kermit through a clean relay with a %d ms round trip\n", relay_ms);
    if (kermit_text) std::printf("Kermit: lines of text\n");
    if (paced) {
      std::printf("Kermit: our prefixing leaves the data at most %.1f%% of the line (%.1f%% with every control prefixed)\n",
                  KermitCeiling(kermit_data, !kermit_prefix_all), KermitCeiling(kermit_data, false));
    }
    std::optional<Result> reference;
    if (!paced && way.empty()) reference = ReferenceKermit(kermit_data, work, relay_ms);
    const std::vector<int> slot_settings = only_slots != 0 ? std::vector<int>{only_slots} : std::vector<int>{1, 27};
    for (int slots : slot_settings) {
      const std::string n = " (" + std::to_string(slots) + (slots == 1 ? " slot)" : " slots)");
      if (way != "receive") {
        const Result send = OursKermit(paced, true, kermit_data, work, slots, relay_ms);
        Print(("Kermit send to C-Kermit" + n).c_str(), send, size, paced);
        if (reference) Ratio(("  Kermit send" + n).c_str(), send, *reference);
      }
      if (way != "send") {
        const Result receive = OursKermit(paced, false, kermit_data, work, slots, relay_ms);
        Print(("Kermit receive from C-Kermit" + n).c_str(), receive, size, paced);
        if (reference) Ratio(("  Kermit receive" + n).c_str(), receive, *reference);
      }
    }
    if (reference) Print("reference C-Kermit to C-Kermit", *reference, size, false);
  }
  if (!routes.empty()) {
    std::printf("Zmodem receive from sz through the virtual modem, %zu bytes, %d round(s)\n", size,
                rounds);
    std::map<std::string, std::vector<double>> times;
    for (int round = 1; round <= rounds; ++round) {
      for (const std::string& route : routes) {
        const RouteResult r = OursZmodemRoute(route, data, work);
        const std::string name = "round " + std::to_string(round) + " " + route;
        Print(name.c_str(), r.transfer, size, false);
        std::printf("%-28s %8.2f s with the dial\n", "", r.with_dial);
        if (r.transfer.ok) times[route].push_back(r.transfer.whole_seconds);
      }
    }
    for (const std::string& route : routes) {
      std::vector<double>& t = times[route];
      if (t.empty()) continue;
      std::sort(t.begin(), t.end());
      const double median = t[t.size() / 2];
      std::printf("median %-21s %8.2f s  %8.3f MB/s  (%zu runs)\n", route.c_str(), median,
                  static_cast<double>(size) / median / 1e6, t.size());
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
