// Transfer throughput over a pty against lrzsz: Xmodem-1K, ASCII and Zmodem, sending and
// receiving, and lrzsz to lrzsz over a pty pair as the reference. With --paced the UART
// keeps 115200 bps and the payload is shown as a share of the line's capacity.
//
//   transfer_bench [--paced] [--size BYTES] [--only xmodem|ascii|zmodem]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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
#include "host/test_session.h"
#include "protocols/ascii.h"
#include "protocols/xmodem.h"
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

pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, const std::string& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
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

struct Result {
  double seconds = 0;
  bool ok = false;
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
  std::printf("  %s\n", r.ok ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  bool paced = false;
  size_t size = 0;
  std::string only;  // "xmodem" or "ascii": one family only
  for (int i = 1; i < argc; ++i) {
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
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
