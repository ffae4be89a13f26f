// Transfer throughput over a pty against lrzsz and C-Kermit: Xmodem-1K, Ymodem/YmodemG,
// ASCII, Zmodem and Kermit, sending and receiving, and lrzsz to lrzsz and C-Kermit to
// C-Kermit over a pty pair as the references. With --paced the UART keeps 115200 bps and
// the payload is shown as a share of the line's capacity; for YmodemG also from the first
// block to the file's EOT (without the handshakes around it).
//
// Kermit runs with KermitSlots 1 and 27 (--slots N for one value, --way send|receive for
// one direction). --relay MS puts the fault relay between the two sides, clean, with MS
// of round trip (the reference C-Kermit to C-Kermit through the same relay); --text sends
// lines of text instead of random bytes, and the paced Kermit routes show the ceiling our
// prefixing leaves on the line for the data; --prefix-all has our sender prefix every
// control character (what the bare ones give).
//
//   transfer_bench [--paced] [--size BYTES] [--slots N] [--way send|receive]
//                  [--relay MS] [--text] [--prefix-all]
//                  [--only xmodem|ymodem|ymodemg|ascii|zmodem|kermit]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "config/settings.h"
#include "host/test_session.h"
#include "protocols/ascii.h"
#include "protocols/kermit.h"
#include "support/fault_relay.h"
#include "protocols/xmodem.h"
#include "protocols/ymodem.h"
#include "protocols/zmodem.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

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

int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Run {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<bool> first_block{false};
  Clock::time_point first_block_at;  // written before first_block is set
  std::atomic<bool> file_in{false};
  Clock::time_point file_in_at;  // the file's end taken: waiting for the next block 0
};

PortRecord* OpenPort() {
  PortLayerStartUp();
  UartDriverInstall();
  TimersStartUp();
  PortRecord* port = nullptr;
  PortOpen(port, 0, 115200, 0, 8, 1, 2078, 2078, PortOption::Default);
  PortHardwareFlowOn(port, 1800, 278, 10);
  return port;
}

pc::ProgramMain Program(Run& run, bool ascii, bool send, std::string path) {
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
      run.status = CommStatus;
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
      run.status = CommStatus;
      XmodemDone(x);
    }
    run.done = true;
  };
}

bool kermit_prefix_all = false;  // --prefix-all: every control character prefixed

pc::ProgramMain KermitBenchProgram(Run& run, bool send, std::string path, int slots) {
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
    run.status = CommStatus;
    KermitDone(k);
    DelayMs(100);
    run.done = true;
  };
}

// The receiver's idle hook notes when the sender's first block begins.
Run* ymodem_run = nullptr;
void NoteFirstBlock(TransferRecord* p) {
  auto* y = static_cast<YmodemRecord*>(p);
  if (ymodem_run == nullptr) return;
  if (!ymodem_run->first_block.load() && y->BatchState >= 15) {
    ymodem_run->first_block_at = Clock::now();
    ymodem_run->first_block = true;
  } else if (ymodem_run->first_block.load() && !ymodem_run->file_in.load() && y->BatchState < 15 &&
             y->Common->BytesTransferred == 0 && y->AnnouncedSize != 0) {
    ymodem_run->file_in_at = Clock::now();
    ymodem_run->file_in = true;
  }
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
      ymodem_run = &run;
      SetIdleHook(y, NoteFirstBlock);
      YmodemReceive(y);
      ymodem_run = nullptr;
    }
    run.status = CommStatus;
    YmodemDone(y);
    DelayMs(100);
    run.done = true;
  };
}

struct Result {
  double seconds = 0;
  double from_first_block = 0;  // YmodemG receive: seconds from the first block's start
  bool ok = false;
  int status = 0;  // our transfer's outcome
};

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

// One of our transfers against a far end on the pty at link.
Result Ours(bool paced, bool ascii, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = "pty:" + link;
  options.paced = paced;
  host::TestSession session(options);
  const fs::path start = session.StartDir();
  Result result;
  if (send) WriteFile(start / "data.bin", data);
  if (!send && !ascii) WriteFile(work / "data.bin", data);
  Run run;
  pid_t peer = -1;
  int fd = -1;
  const auto begin = Clock::now();
  // The peer holds the line alone: when it exits the line hangs up, as with a modem.
  if (!send && !ascii) {
    fd = OpenRaw(link);
    peer = Spawn({"sx", "-b", "-q", "-k", "data.bin"}, fd, fd, work.string());
    close(fd);
  }
  session.Start(Program(run, ascii, send, send ? "DATA.BIN" : "RECV.BIN"));
  WaitFlag(run.ready);
  if (send && !ascii) {
    fd = OpenRaw(link);
    peer = Spawn({"rx", "-b", "-q", "-c", "out.bin"}, fd, fd, work.string());
    close(fd);
  }
  if (ascii && send) {
    // The far end reads until the whole file has come.
    fd = OpenRaw(link);
    size_t got = 0;
    char buffer[65536];
    while (got < data.size()) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    WaitFlag(run.done);
    result.ok = got == data.size() && run.status == 0;
    close(fd);
    return result;
  }
  if (ascii && !send) {
    fd = OpenRaw(link);
    const std::string tail = "\x1a" + std::string(59, 'e');
    const std::string all = data + tail;
    size_t put = 0;
    while (put < all.size()) {
      const ssize_t n = write(fd, all.data() + put, std::min<size_t>(all.size() - put, 65536));
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
    WaitFlag(run.done);
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    result.ok = run.status == 0 && ReadFile(start / "recv.bin") == data + "\x1a";
    close(fd);
    return result;
  }
  WaitFlag(run.done);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const int peer_status = WaitChild(peer);
  const std::string got = send ? ReadFile(work / "out.bin") : ReadFile(start / "recv.bin");
  result.ok = run.status == 0 && peer_status == 0 && got.size() >= data.size() &&
              got.compare(0, data.size(), data) == 0;
  return result;
}

// YmodemG receive from sb (it streams when asked with "G"), or Ymodem send to rb (which
// asks for acknowledged blocks).
Result OursYmodem(bool paced, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = "pty:" + link;
  options.paced = paced;
  host::TestSession session(options);
  const fs::path start = session.StartDir();
  fs::create_directories(work / "y");
  fs::remove(work / "y" / "data.bin");
  WriteFile(send ? start / "data.bin" : work / "y" / "data.bin", data);
  Run run;
  session.Start(YmodemProgram(run, send, !send));
  WaitFlag(run.ready);
  const auto begin = Clock::now();
  const int fd = OpenRaw(link);
  const pid_t peer = send ? Spawn({"rb", "-q"}, fd, fd, (work / "y").string())
                          : Spawn({"sb", "-q", "data.bin"}, fd, fd, (work / "y").string());
  WaitFlag(run.done);
  const auto end = Clock::now();
  Result result;
  result.seconds = std::chrono::duration<double>(end - begin).count();
  // From the first block to the file's EOT: the batch's end (which lrzsz may lose as it
  // leaves the line) is not the line's rate.
  if (run.first_block.load()) {
    const auto last = run.file_in.load() ? run.file_in_at : end;
    result.from_first_block = std::chrono::duration<double>(last - run.first_block_at).count();
  }
  const int peer_status = WaitChild(peer);
  close(fd);
  const std::string got = send ? ReadFile(work / "y" / "data.bin") : ReadFile(start / "data.bin");
  result.ok = run.status == 0 && peer_status == 0 && got == data;
  result.status = run.status;
  if (got != data) std::printf("  got %zu bytes of %zu\n", got.size(), data.size());
  return result;
}

// sb to rb over a pty pair: lrzsz's own Ymodem.
Result ReferenceYmodem(const std::string& data, const fs::path& work) {
  int master = -1;
  int slave = -1;
  Result result;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fs::create_directories(work / "yref" / "in");
  WriteFile(work / "yref" / "data.bin", data);
  const auto begin = Clock::now();
  const pid_t rb = Spawn({"rb", "-q"}, slave, slave, (work / "yref" / "in").string());
  const pid_t sb = Spawn({"sb", "-q", "data.bin"}, master, master, (work / "yref").string());
  const int sb_status = WaitChild(sb);
  const int rb_status = WaitChild(rb);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(master);
  close(slave);
  result.ok = sb_status == 0 && rb_status == 0 && ReadFile(work / "yref" / "in" / "data.bin") == data;
  return result;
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
    run.status = CommStatus;
    ZmodemDone(z);
    DelayMs(100);
    run.done = true;
  };
}

// Our Zmodem against sz or rz on the pty at link.
Result OursZmodem(bool paced, bool send, const std::string& data, const fs::path& work) {
  const std::string link = (work / "com1").string();
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = "pty:" + link;
  options.paced = paced;
  host::TestSession session(options);
  const fs::path start = session.StartDir();
  fs::create_directories(work / "zm");
  if (send) {
    WriteFile(start / "data.bin", data);
  } else {
    WriteFile(work / "zm" / "zdata.bin", data);
  }
  Run run;
  const auto begin = Clock::now();
  session.Start(ZmodemProgram(run, send));
  WaitFlag(run.ready);
  const int fd = OpenRaw(link);
  const pid_t peer = send ? Spawn({"rz", "-q", "-y"}, fd, fd, (work / "zm").string())
                          : Spawn({"sz", "-q", "zdata.bin"}, fd, fd, (work / "zm").string());
  WaitFlag(run.done);
  Result result;
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const int peer_status = WaitChild(peer);
  close(fd);
  const std::string got = send ? ReadFile(work / "zm" / "data.bin") : ReadFile(start / "zdata.bin");
  result.ok = run.status == 0 && peer_status == 0 && got == data;
  fs::remove_all(work / "zm");
  return result;
}

// sz to rz over a pty pair: the Zmodem reference.
Result ReferenceZmodem(const std::string& data, const fs::path& work) {
  int master = -1;
  int slave = -1;
  Result result;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  WriteFile(work / "zref.bin", data);
  fs::create_directories(work / "zref");
  const auto begin = Clock::now();
  const pid_t rz = Spawn({"rz", "-q", "-y"}, slave, slave, (work / "zref").string());
  const pid_t sz = Spawn({"sz", "-q", "../zref.bin"}, master, master, (work / "zref").string());
  const int sz_status = WaitChild(sz);
  const int rz_status = WaitChild(rz);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(master);
  close(slave);
  result.ok = sz_status == 0 && rz_status == 0 && ReadFile(work / "zref" / "zref.bin") == data;
  return result;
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
  std::string PeerTty(const std::string& link) const { return peer_end ? peer_end->tty() : link; }
};

// Our Kermit against C-Kermit on the pty at link.
Result OursKermit(bool paced, bool send, const std::string& data, const fs::path& work, int slots, int relay_ms) {
  const std::string link = (work / "com1").string();
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = "pty:" + link;
  options.paced = paced;
  host::TestSession session(options);
  const fs::path start = session.StartDir();
  const fs::path far = work / (send ? "kin" : "kout");
  fs::create_directories(far);
  Result result;
  if (send) {
    WriteFile(start / "data.bin", data);
  } else {
    WriteFile(far / "data.bin", data);
  }
  Run run;
  KermitLine line;
  line.Start(link, relay_ms);
  // A sender on its own terminal waits a second before its first packet (its delay for
  // the user to go back to the other side): set to none, as on the reference's lines.
  std::vector<std::string> peer_args =
      send ? std::vector<std::string>{"kermit", "-Y", "-H", "-q", "-i", "-r"}
           : std::vector<std::string>{"kermit", "-Y", "-H", "-q", "-C",
                                      "set delay 0, set transfer mode manual, set file type binary, "
                                      "send data.bin, exit"};
  pid_t peer = -1;
  int fd = -1;
  const auto begin = Clock::now();
  if (!send) {
    fd = OpenRaw(line.PeerTty(link));
    peer = Spawn(peer_args, fd, fd, far.string(), true);
  }
  session.Start(KermitBenchProgram(run, send, "DATA.BIN", slots));
  WaitFlag(run.ready);
  if (send) {
    fd = OpenRaw(line.PeerTty(link));
    peer = Spawn(peer_args, fd, fd, far.string(), true);
  }
  WaitFlag(run.done);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const int peer_status = WaitChild(peer);
  close(fd);
  const std::string got = send ? ReadFile(far / "data.bin") : ReadFile(start / "data.bin");
  result.ok = run.status == 0 && peer_status == 0 && got == data;
  result.status = run.status;
  return result;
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
  const auto begin = Clock::now();
  const pid_t rx = Spawn({"kermit", "-Y", "-H", "-q", "-C", commands(b, "receive")}, null, null,
                         (dir / "in").string());
  const pid_t sx = Spawn({"kermit", "-Y", "-H", "-q", "-C", commands(a, "send ref.bin")}, null, null,
                         dir.string());
  const int sx_status = WaitChild(sx);
  const int rx_status = WaitChild(rx);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (socat > 0) {
    kill(socat, SIGTERM);
    WaitChild(socat);
  }
  relay.reset();
  close(null);
  result.ok = sx_status == 0 && rx_status == 0 && ReadFile(dir / "in" / "ref.bin") == data;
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

// sx to rx over a pty pair: the reference.
Result Reference(const std::string& data, const fs::path& work) {
  int master = -1;
  int slave = -1;
  Result result;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  WriteFile(work / "ref.bin", data);
  fs::create_directories(work / "ref");
  const auto begin = Clock::now();
  const pid_t rx = Spawn({"rx", "-b", "-q", "-c", "out.bin"}, slave, slave, (work / "ref").string());
  const pid_t sx = Spawn({"sx", "-b", "-q", "-k", "../ref.bin"}, master, master, (work / "ref").string());
  const int sx_status = WaitChild(sx);
  const int rx_status = WaitChild(rx);
  result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(master);
  close(slave);
  const std::string got = ReadFile(work / "ref" / "out.bin");
  result.ok = sx_status == 0 && rx_status == 0 && got.compare(0, data.size(), data) == 0;
  return result;
}

void Print(const char* name, const Result& r, size_t bytes, bool paced) {
  const double rate = r.seconds > 0 ? static_cast<double>(bytes) / r.seconds : 0;
  std::printf("%-28s %8.2f s  %8.3f MB/s", name, r.seconds, rate / 1e6);
  if (paced) std::printf("  %5.1f%% of 115200 bps", 100.0 * rate / kLineBytesPerSecond);
  std::printf("  %s\n", r.ok ? "ok" : ("FAILED " + std::to_string(r.status)).c_str());
  if (r.from_first_block > 0) {
    const double line = static_cast<double>(bytes) / r.from_first_block;
    std::printf("%-28s %8.2f s  %8.3f MB/s", "  first block to EOT", r.from_first_block, line / 1e6);
    if (paced) std::printf("  %5.1f%% of 115200 bps", 100.0 * line / kLineBytesPerSecond);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool paced = false;
  size_t size = 0;
  std::string only;  // one family only
  std::string way;   // send or receive only
  int only_slots = 0;  // Kermit: one KermitSlots value only
  int relay_ms = 0;    // Kermit: a relay with this round trip
  bool kermit_text = false;  // Kermit: lines of text
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--relay") == 0 && i + 1 < argc) relay_ms = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--text") == 0) kermit_text = true;
    if (std::strcmp(argv[i], "--prefix-all") == 0) kermit_prefix_all = true;
    if (std::strcmp(argv[i], "--slots") == 0 && i + 1 < argc) only_slots = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--way") == 0 && i + 1 < argc) way = argv[++i];
    if (std::strcmp(argv[i], "--paced") == 0) paced = true;
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) size = std::strtoul(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
  }
  // 4 MB at line speed would take six minutes paced.
  if (size == 0) size = paced ? 128 * 1024 : 4 * 1024 * 1024;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/vamrix-bench-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  std::printf("%zu bytes over a pty%s\n", size, paced ? ", UART paced at 115200 bps" : "");
  const std::string data = RandomBytes(size, false);
  const std::string text = RandomBytes(size, true);
  if (only.empty() || only == "xmodem") {
    Print("Xmodem-1K send to rx", Ours(paced, false, true, data, work), size, paced);
    Print("Xmodem-1K receive from sx", Ours(paced, false, false, data, work), size, paced);
  }
  if (only.empty() || only == "ymodem" || only == "ymodemg") {
    Print("YmodemG receive from sb", OursYmodem(paced, false, data, work), size, paced);
  }
  if (only.empty() || only == "ymodem") {
    Print("Ymodem send to rb", OursYmodem(paced, true, data, work), size, paced);
    if (!paced) Print("reference sb to rb", ReferenceYmodem(data, work), size, false);
  }
  if (only.empty() || only == "ascii") {
    Print("ASCII send", Ours(paced, true, true, text, work), size, paced);
    Print("ASCII receive", Ours(paced, true, false, text, work), size, paced);
  }
  if (!paced && (only.empty() || only == "xmodem")) {
    Print("reference sx -k to rx", Reference(data, work), size, false);
  }
  if (only.empty() || only == "zmodem") {
    Print("Zmodem send to rz", OursZmodem(paced, true, data, work), size, paced);
    Print("Zmodem receive from sz", OursZmodem(paced, false, data, work), size, paced);
    if (!paced) Print("reference sz to rz", ReferenceZmodem(data, work), size, false);
  }
  if (only.empty() || only == "kermit") {
    const std::string kermit_data = kermit_text ? TextBytes(size) : data;
    if (relay_ms > 0) std::printf("Kermit through a clean relay with a %d ms round trip\n", relay_ms);
    if (kermit_text) std::printf("Kermit: lines of text\n");
    if (paced) {
      std::printf("Kermit: our prefixing leaves the data at most %.1f%% of the line (%.1f%% with every control prefixed)\n",
                  KermitCeiling(kermit_data, !kermit_prefix_all), KermitCeiling(kermit_data, false));
    }
    const std::vector<int> slot_settings = only_slots != 0 ? std::vector<int>{only_slots} : std::vector<int>{1, 27};
    for (int slots : slot_settings) {
      const std::string n = " (" + std::to_string(slots) + (slots == 1 ? " slot)" : " slots)");
      if (way != "receive") {
        Print(("Kermit send to C-Kermit" + n).c_str(), OursKermit(paced, true, kermit_data, work, slots, relay_ms),
              size, paced);
      }
      if (way != "send") {
        Print(("Kermit receive from C-Kermit" + n).c_str(),
              OursKermit(paced, false, kermit_data, work, slots, relay_ms), size, paced);
      }
    }
    if (!paced && way.empty()) {
      Print("reference C-Kermit to C-Kermit", ReferenceKermit(kermit_data, work, relay_ms), size, false);
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
