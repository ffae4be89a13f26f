// The local lines: the factory, a pty pair and a host tty (a socat pty pair) behind a UART.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/serial/lines/local_lines.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/lines/pty.h"
#include "platform/serial/lines/tty.h"
#include "platform/serial/uart.h"

namespace pc {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kBase = 0x2F8;

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

std::string TempPath(const std::string& name) {
  return "/tmp/vamrix_lines_" + std::to_string(getpid()) + "_" + name;
}

// Opens the far side of a serial link the way a terminal program would: raw.
int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::string ReadFor(int fd, size_t count) {
  std::string out;
  char buf[4096];
  for (int idle = 0; out.size() < count && idle < 500;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) {
      ++idle;
      continue;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A UART with the FIFO on and the receive lines up, driven by polling.
class PolledUart {
 public:
  explicit PolledUart(std::unique_ptr<SerialLine> line) : uart_(kBase) {
    uart_.AttachLine(std::move(line));
    Out(uart_reg::kFcr, 0xC1);
    Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts | Mcr::kOut2);
  }
  uint8_t In(uint16_t reg) { return uart_.PortRead(kBase + reg); }
  void Out(uint16_t reg, uint8_t v) { uart_.PortWrite(kBase + reg, v); }
  void Send(const std::string& data) {
    for (char c : data) Out(uart_reg::kThr, static_cast<uint8_t>(c));
  }
  std::string Receive(size_t count) {
    std::string out;
    WaitFor([&] {
      while (In(uart_reg::kLsr) & Lsr::kDataReady) out.push_back(static_cast<char>(In(uart_reg::kRbr)));
      return out.size() >= count;
    });
    return out;
  }
  void SetFormat(uint16_t divisor, uint8_t lcr) {
    Out(uart_reg::kLcr, Lcr::kDlab);
    Out(uart_reg::kDll, static_cast<uint8_t>(divisor));
    Out(uart_reg::kDlm, static_cast<uint8_t>(divisor >> 8));
    Out(uart_reg::kLcr, lcr);
  }
  Uart& uart() { return uart_; }

 private:
  Uart uart_;
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(LocalLinesTest, FactorySpecs) {
  struct Case {
    std::string spec;
    bool line;
    bool error;
  };
  const Case cases[] = {
      {"loopback", true, false},
      {"pty:", false, true},
      {"tty:", false, true},
      {"tty:/nonexistent/ttyS9", false, true},
      {"pty:/nonexistent-dir/com1", false, true},
      {"pty", false, true},
      {"tcp:localhost:23", false, false},  // not a local line: left to the general factory
      {"bogus", false, false},
  };
  for (const Case& c : cases) {
    std::string error = "stale";
    std::unique_ptr<SerialLine> line = MakeLocalLine(c.spec, error);
    EXPECT_EQ(line != nullptr, c.line) << c.spec;
    EXPECT_EQ(!error.empty(), c.error) << c.spec << ": " << error;
  }
  std::string error;
  EXPECT_EQ(MakeLocalLine("loopback", error)->Describe(), "loopback");
}

TEST(LocalLinesTest, PtyRoundTripThroughTheUart) {
  const std::string link = TempPath("pty");
  std::string error;
  std::unique_ptr<SerialLine> line = MakeLocalLine("pty:" + link, error);
  ASSERT_NE(line, nullptr) << error;
  auto* pty = static_cast<PtyLine*>(line.get());
  EXPECT_EQ(pty->Describe(), "pty:" + link + " -> " + pty->SlavePath());
  EXPECT_EQ(pty->AttachNotice(), "pty " + link + " -> " + pty->SlavePath());
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), pty->SlavePath());

  PolledUart uart(std::move(line));
  EXPECT_EQ(uart.In(uart_reg::kMsr) & 0xF0, Msr::kCts | Msr::kDsr | Msr::kDcd);
  const int far = OpenRaw(link);
  ASSERT_GE(far, 0);
  const std::string to_uart = RandomBytes(20000, 3);
  std::thread writer([&] { WriteAll(far, to_uart); });
  const std::string got = uart.Receive(to_uart.size());
  writer.join();
  EXPECT_TRUE(got == to_uart) << got.size();

  const std::string from_uart = RandomBytes(3000, 4);
  uart.Send(from_uart);
  EXPECT_TRUE(ReadFor(far, from_uart.size()) == from_uart);
  close(far);

  uart.uart().AttachLine(nullptr);  // destroys the line
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0);
}

// The program on the other side closing the pty is a hang-up: DCD falls (with its delta
// bit) once its last bytes are taken, and rises when a program opens the line again.
// What the UART sends meanwhile waits for that program.
TEST(LocalLinesTest, PtyCarrierFallsWhenTheOtherSideClosesAndRisesWhenOneOpens) {
  const std::string link = TempPath("pty_dcd");
  std::string error;
  std::unique_ptr<PtyLine> line = PtyLine::Open(link, error);
  ASSERT_NE(line, nullptr) << error;
  PolledUart uart(std::move(line));
  auto carrier = [&] { return (uart.In(uart_reg::kMsr) & Msr::kDcd) != 0; };
  EXPECT_TRUE(carrier());  // nobody has hung up yet
  int far = OpenRaw(link);
  ASSERT_GE(far, 0);
  WriteAll(far, "bye");
  close(far);
  EXPECT_EQ(uart.Receive(3), "bye");
  uint8_t msr = 0;
  ASSERT_TRUE(WaitFor([&] {
    msr = uart.In(uart_reg::kMsr);
    return (msr & Msr::kDcd) == 0;
  }));
  EXPECT_NE(msr & Msr::kDeltaDcd, 0);
  uart.Send("for the next");
  far = OpenRaw(link);
  ASSERT_GE(far, 0);
  ASSERT_TRUE(WaitFor(carrier));
  EXPECT_EQ(ReadFor(far, 12), "for the next");
  close(far);
  ASSERT_TRUE(WaitFor([&] { return !carrier(); }));
}

TEST(LocalLinesTest, PtyAppliesBackPressureWhileTheUartDoesNotTake) {
  const std::string link = TempPath("pty_bp");
  std::string error;
  std::unique_ptr<PtyLine> line = PtyLine::Open(link, error);
  ASSERT_NE(line, nullptr) << error;
  PtyLine* pty = line.get();
  PolledUart uart(std::move(line));
  uart.Out(uart_reg::kMcr, Mcr::kDtr);  // RTS down: the UART takes nothing
  const int far = OpenRaw(link);
  ASSERT_GE(far, 0);
  const std::string data = RandomBytes(200000, 5);
  std::thread writer([&] { WriteAll(far, data); });
  ASSERT_TRUE(WaitFor([&] { return pty->Buffered() == FdLine::kReceiveLimit; }));
  std::this_thread::sleep_for(50ms);  // room for a reader that would not stop
  EXPECT_EQ(pty->Buffered(), FdLine::kReceiveLimit);
  EXPECT_EQ(uart.In(uart_reg::kLsr) & Lsr::kDataReady, 0);
  uart.Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts);
  const std::string got = uart.Receive(data.size());
  writer.join();
  EXPECT_TRUE(got == data) << got.size();
  close(far);
}

// A program on the pty that does not read: the line's send queue grows and CTS falls,
// so a driver that watches CTS stops; once the program reads, CTS rises and every byte
// arrives in order.
TEST(LocalLinesTest, PtyDropsCtsWhileTheFarEndDoesNotRead) {
  const std::string link = TempPath("pty_cts");
  std::string error;
  std::unique_ptr<PtyLine> pty = PtyLine::Open(link, error);
  ASSERT_NE(pty, nullptr) << error;
  const int far = OpenRaw(link);
  ASSERT_GE(far, 0);
  const std::string data = RandomBytes(300000, 9);
  std::atomic<bool> cts_fell{false};
  std::thread sender([&] {
    for (char c : data) {
      while ((pty->ModemStatus() & modem_in::kCts) == 0) {
        cts_fell = true;
        std::this_thread::sleep_for(200us);
      }
      pty->Transmit(static_cast<uint8_t>(c));
    }
  });
  ASSERT_TRUE(WaitFor([&] { return cts_fell.load(); }));
  // Nobody reads: what is waiting stays above the level at which CTS rises again.
  std::this_thread::sleep_for(20ms);
  EXPECT_GE(pty->TransmitQueued(), FdLine::kTransmitLow);
  EXPECT_EQ(pty->ModemStatus() & modem_in::kCts, 0);
  std::string got;
  char buffer[8192];
  for (int i = 0; i < 5000 && got.size() < data.size(); ++i) {
    pollfd p{far, POLLIN, 0};
    if (poll(&p, 1, 5) != 1) continue;
    const ssize_t n = read(far, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_TRUE(got == data) << got.size();
  EXPECT_NE(pty->ModemStatus() & modem_in::kCts, 0);
  close(far);
}

// Bursts handed over in blocks, mixed with single bytes, arrive in order across the
// ring's wrap (more than kTransmitLimit in all) while the far end reads; CTS falls while
// the far end stops reading and rises once it reads again.
TEST(LocalLinesTest, PtyBlocksAndBytesSentGoOutInOrderAcrossTheRingsWrap) {
  const std::string link = TempPath("pty_tx_blocks");
  std::string error;
  std::unique_ptr<PtyLine> pty = PtyLine::Open(link, error);
  ASSERT_NE(pty, nullptr) << error;
  const int far = OpenRaw(link);
  ASSERT_GE(far, 0);
  const std::string data = RandomBytes(FdLine::kTransmitLimit * 2 + 4321, 5);
  std::atomic<bool> stop_reading{true};
  std::atomic<bool> cts_fell{false};
  std::thread sender([&] {
    size_t at = 0;
    for (size_t step = 0; at < data.size(); ++step) {
      while ((pty->ModemStatus() & modem_in::kCts) == 0) {
        cts_fell = true;
        std::this_thread::sleep_for(200us);
      }
      if (step % 3 == 2) {
        pty->Transmit(static_cast<uint8_t>(data[at++]));
        continue;
      }
      const size_t n = std::min<size_t>(data.size() - at, 1 + (step * 977) % 4096);
      pty->TransmitSome(reinterpret_cast<const uint8_t*>(data.data() + at), n);
      at += n;
    }
  });
  // Nobody reads at first: CTS falls with kTransmitHigh waiting.
  ASSERT_TRUE(WaitFor([&] { return cts_fell.load(); }));
  EXPECT_GE(pty->TransmitQueued(), FdLine::kTransmitLow);
  std::string got;
  char buffer[65536];
  for (int i = 0; i < 20000 && got.size() < data.size(); ++i) {
    pollfd p{far, POLLIN, 0};
    if (poll(&p, 1, 5) != 1) continue;
    const ssize_t n = read(far, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_NE(pty->ModemStatus() & modem_in::kCts, 0);
  EXPECT_EQ(pty->TransmitQueued(), 0u);
  close(far);
}

// A sender that ignores CTS: past kTransmitLimit waiting the cable drops what it is given,
// blocks or bytes, and what it kept arrives whole and in order.
TEST(LocalLinesTest, PtyDropsWhatASenderPushesPastTheLimit) {
  const std::string link = TempPath("pty_tx_limit");
  std::string error;
  std::unique_ptr<PtyLine> pty = PtyLine::Open(link, error);
  ASSERT_NE(pty, nullptr) << error;
  const int far = OpenRaw(link);  // open, but not read: the pty's own buffer fills
  ASSERT_GE(far, 0);
  const std::string data = RandomBytes(FdLine::kTransmitLimit + 700000, 6);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const size_t first = 600000;
  pty->TransmitSome(bytes, first);
  // Once the pty takes no more, what waits in the line stays put. The kernel moves what a
  // pty holds on in its own time, and a loaded machine may hold our line's thread back:
  // the count must stand still for three looks in a row before the pty counts as full.
  size_t queued = 0;
  int still = 0;
  ASSERT_TRUE(WaitFor([&] {
    const size_t before = pty->TransmitQueued();
    std::this_thread::sleep_for(100ms);
    queued = pty->TransmitQueued();
    still = queued == before && queued < first ? still + 1 : 0;
    return still == 3;
  }));
  EXPECT_EQ(pty->ModemStatus() & modem_in::kCts, 0);
  const size_t fits = FdLine::kTransmitLimit - queued;
  pty->TransmitSome(bytes + first, fits + 5000);  // the last 5000 do not fit
  pty->Transmit(bytes[first + fits + 5000]);      // nor does this one
  EXPECT_EQ(pty->TransmitQueued(), FdLine::kTransmitLimit);
  const std::string kept = data.substr(0, first + fits);
  std::string got;
  char buffer[65536];
  for (int i = 0; i < 20000 && got.size() < kept.size(); ++i) {
    pollfd p{far, POLLIN, 0};
    if (poll(&p, 1, 5) != 1) continue;
    const ssize_t n = read(far, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  // Nothing more comes after what was kept.
  pollfd p{far, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0);
  EXPECT_EQ(got.size(), kept.size());
  EXPECT_TRUE(got == kept);
  EXPECT_EQ(pty->TransmitQueued(), 0u);
  close(far);
}

// The bulk receive against the one-byte receive: the same bytes in the same order, any
// split, and Pending counts every byte the UART has not taken, including those the
// line already moved out of the far end's queue.
TEST(LocalLinesTest, LoopbackBulkReceiveKeepsOrderAndCount) {
  struct Step {
    std::string far_write;  // written before the step
    size_t take;            // asked for; 0: one Receive call
    std::string expect;
  };
  const Step steps[] = {
      {"", 4, ""},
      {"abcdef", 4, "abcd"},
      {"gh", 0, "e"},      // the rest of the first write is still ahead of the second
      {"", 16, "fgh"},     // across the two writes, fewer than asked when the line runs dry
      {"ijkl", 1, "i"},
      {"mn", 3, "jkl"},
      {"", 0, "m"},
      {"", 0, "n"},
      {"", 0, ""},
  };
  LoopbackLine line;
  size_t written = 0;
  size_t taken = 0;
  for (const Step& step : steps) {
    line.FarWrite(step.far_write);
    written += step.far_write.size();
    std::string got;
    if (step.take == 0) {
      RxByte b;
      if (line.Receive(b)) got.push_back(static_cast<char>(b.value));
    } else {
      RxByte buf[16];
      const size_t n = line.ReceiveSome(buf, step.take);
      for (size_t i = 0; i < n; ++i) got.push_back(static_cast<char>(buf[i].value));
    }
    taken += got.size();
    EXPECT_EQ(got, step.expect) << step.far_write << "/" << step.take;
    EXPECT_EQ(line.Pending(), written - taken) << step.expect;
    EXPECT_EQ(line.ReceiveReady(), written > taken) << step.expect;
  }
  line.FarWriteWithErrors('x', Lsr::kFraming);
  RxByte b;
  ASSERT_EQ(line.ReceiveSome(&b, 1), 1u);
  EXPECT_EQ(b.value, 'x');
  EXPECT_EQ(b.errors, Lsr::kFraming);
}

// The fd lines' bulk receive drains the bounded buffer while a writer keeps it full:
// the reader resumes after each drain and no byte is lost or reordered.
TEST(LocalLinesTest, PtyBulkReceiveDrainsAFullBuffer) {
  const std::string link = TempPath("pty_bulk");
  std::string error;
  std::unique_ptr<PtyLine> pty = PtyLine::Open(link, error);
  ASSERT_NE(pty, nullptr) << error;
  const int far = OpenRaw(link);
  ASSERT_GE(far, 0);
  const std::string data = RandomBytes(5 * FdLine::kReceiveLimit + 123, 9);
  std::thread writer([&] { WriteAll(far, data); });
  ASSERT_TRUE(WaitFor([&] { return pty->Buffered() == FdLine::kReceiveLimit; }));
  std::string got;
  RxByte buf[1000];
  ASSERT_TRUE(WaitFor([&] {
    for (size_t n; (n = pty->ReceiveSome(buf, std::size(buf))) > 0;) {
      EXPECT_LE(n, std::size(buf));
      for (size_t i = 0; i < n; ++i) got.push_back(static_cast<char>(buf[i].value));
    }
    return got.size() >= data.size();
  }));
  writer.join();
  EXPECT_TRUE(got == data) << got.size();
  EXPECT_EQ(pty->Buffered(), 0u);
  EXPECT_FALSE(pty->ReceiveReady());
  close(far);
}

TEST(LocalLinesTest, TermiosFollowsTheProgrammedFormat) {
  struct Case {
    LineSettings settings;
    speed_t speed;
    tcflag_t cflag;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
  };
  const Case cases[] = {
      {{2400, 8, Parity::None, 1}, B2400, CS8},
      {{9600, 7, Parity::Even, 1}, B9600, CS7 | PARENB},
      {{300, 7, Parity::Odd, 2}, B300, CS7 | PARENB | PARODD | CSTOPB},
      {{115200, 8, Parity::Mark, 1}, B115200, CS8 | PARENB | PARODD | CMSPAR},
      {{110, 5, Parity::Space, 2}, B110, CS5 | PARENB | CMSPAR | CSTOPB},
      {{16457, 6, Parity::None, 1}, B19200, CS6},  // divisor 7: the next standard speed
  };
  for (const Case& c : cases) {
    termios tio{};
    tio.c_cflag = CREAD | CLOCAL | CS8 | PARENB | CSTOPB;
    ApplyLineSettings(c.settings, tio);
    EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.settings.baud;
    EXPECT_EQ(cfgetispeed(&tio), c.speed) << c.settings.baud;
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag) << c.settings.baud;
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  }
}

class SocatPair {
 public:
  SocatPair() : a_(TempPath("socat_a")), b_(TempPath("socat_b")) {
    if (access("/usr/bin/socat", X_OK) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      const std::string left = "pty,raw,echo=0,link=" + a_;
      const std::string right = "pty,raw,echo=0,link=" + b_;
      execl("/usr/bin/socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    WaitFor([&] { return lstat(a_.c_str(), &st) == 0 && lstat(b_.c_str(), &st) == 0; });
  }
  ~SocatPair() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const {
    struct stat st;
    return pid_ > 0 && lstat(a_.c_str(), &st) == 0 && lstat(b_.c_str(), &st) == 0;
  }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  std::string a_, b_;
  pid_t pid_ = -1;
};

TEST(LocalLinesTest, TtyLineAgainstASocatPtyPair) {
  SocatPair pair;
  if (!pair.ok()) GTEST_SKIP() << "socat is not available";
  std::string error;
  std::unique_ptr<SerialLine> line = MakeLocalLine("tty:" + pair.a(), error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(line->Describe(), "tty:" + pair.a());
  EXPECT_EQ(line->ModemStatus(), modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
  const int device = open(pair.a().c_str(), O_RDWR | O_NOCTTY);  // to look at its termios
  ASSERT_GE(device, 0);

  PolledUart uart(std::move(line));
  // A pty keeps 8 data bits without parity whatever is asked; speed and stop bits follow.
  uart.SetFormat(0x000C, 0x03);  // 9600 8N1
  termios tio;
  ASSERT_EQ(tcgetattr(device, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
  uart.SetFormat(0x0003, 0x07);  // 38400 8N2
  ASSERT_EQ(tcgetattr(device, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
  EXPECT_EQ(tio.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  close(device);

  const int far = OpenRaw(pair.b());
  ASSERT_GE(far, 0);
  const std::string to_uart = RandomBytes(10000, 8);
  std::thread writer([&] { WriteAll(far, to_uart); });
  const std::string got = uart.Receive(to_uart.size());
  writer.join();
  EXPECT_TRUE(got == to_uart) << got.size();
  const std::string from_uart = RandomBytes(5000, 9);
  uart.Send(from_uart);
  EXPECT_TRUE(ReadFor(far, from_uart.size()) == from_uart);
  // Break and DTR on a pty have no effect but must not disturb the data path.
  uart.Out(uart_reg::kLcr, 0x03 | Lcr::kBreak);
  uart.Out(uart_reg::kLcr, 0x03);
  uart.Out(uart_reg::kMcr, Mcr::kRts);
  uart.Out(uart_reg::kMcr, Mcr::kDtr | Mcr::kRts);
  uart.Send("tail");
  EXPECT_EQ(ReadFor(far, 4), "tail");
  close(far);
}

}  // namespace
}  // namespace pc
