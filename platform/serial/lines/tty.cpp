#include "platform/serial/lines/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace pc {

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

struct SpeedCode {
  uint32_t baud;
  speed_t code;
};
constexpr SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The nearest standard speed at or above baud (the UART's divisor gives odd values
// such as 115200/7).
speed_t SpeedFor(uint32_t baud) {
  for (const SpeedCode& s : kSpeeds) {
    if (s.baud >= baud) return s.code;
  }
  return B115200;
}

// ioctl errors that mean "this device has no modem lines" (a pty): not failures.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP; }

}  // namespace

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& device, std::string& error) {
  if (device.empty()) {
    error = "tty: no device given";
    return nullptr;
  }
  std::unique_ptr<TtyLine> line(new TtyLine());
  line->device_ = device;
  line->fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd_ < 0) {
    error = Errno("open " + device);
    return nullptr;
  }
  termios tio;
  if (tcgetattr(line->fd_, &tio) != 0) {
    error = Errno("tcgetattr " + device);
    return nullptr;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B2400);
  cfsetospeed(&tio, B2400);
  if (tcsetattr(line->fd_, TCSANOW, &tio) != 0) {
    error = Errno("tcsetattr " + device);
    return nullptr;
  }
  line->modem_in_.store(line->ReadModemLines());
  if (!line->StartIo(line->fd_, kModemPollInterval, error)) return nullptr;
  return line;
}

TtyLine::~TtyLine() {
  StopIo();
  if (fd_ >= 0) close(fd_);
}

uint8_t TtyLine::ReadModemLines() {
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) {
    // No modem lines (a pty): report the connection as up.
    return modem_in::kCts | modem_in::kDsr | modem_in::kDcd;
  }
  uint8_t in = 0;
  if (bits & TIOCM_CTS) in |= modem_in::kCts;
  if (bits & TIOCM_DSR) in |= modem_in::kDsr;
  if (bits & TIOCM_RI) in |= modem_in::kRi;
  if (bits & TIOCM_CD) in |= modem_in::kDcd;
  return in;
}

void TtyLine::OnPollTick() {
  const uint8_t now = ReadModemLines();
  if (modem_in_.exchange(now) != now) NotifyModemStatusChanged();
}

uint8_t TtyLine::ModemStatus() {
  // The device's own CTS, and low as well while the send queue is long.
  const uint8_t in = modem_in_.load();
  return TransmitRoom() ? in : static_cast<uint8_t>(in & ~modem_in::kCts);
}

void TtyLine::SetModemControl(bool dtr, bool rts) {
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return;  // NoModemLines: nothing to drive
  bits &= ~(TIOCM_DTR | TIOCM_RTS);
  if (dtr) bits |= TIOCM_DTR;
  if (rts) bits |= TIOCM_RTS;
  if (ioctl(fd_, TIOCMSET, &bits) != 0 && !NoModemLines(errno)) {
    // A real device refusing its modem lines: nothing the UART could report.
  }
}

void ApplyLineSettings(const LineSettings& settings, termios& tio) {
  const speed_t speed = SpeedFor(settings.baud);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings.data_bits) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      tio.c_cflag |= PARENB;
      break;
    case Parity::Mark:  // stick parity: CMSPAR with PARODD sends a 1
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::Space:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
}

void TtyLine::SetLineSettings(const LineSettings& settings) {
  termios tio;
  if (tcgetattr(fd_, &tio) != 0) return;
  ApplyLineSettings(settings, tio);
  tcsetattr(fd_, TCSADRAIN, &tio);
}

void TtyLine::SetBreak(bool on) {
  if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return;
  // Devices without a sustained break still send a timed one.
  if (on) tcsendbreak(fd_, 0);
}

std::string TtyLine::Describe() const { return "tty:" + device_; }

}  // namespace pc
