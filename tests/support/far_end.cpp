#include "support/far_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/lines/loopback.h"
#include "protocols/xmodem_framing.h"

namespace far_end {

int OpenRawLink(const std::string& link) {
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

PtyFarEnd::PtyFarEnd(const std::string& link) : fd_(OpenRawLink(link)) {}

PtyFarEnd::~PtyFarEnd() {
  if (fd_ >= 0) close(fd_);
}

std::string PtyFarEnd::Read(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
  char buffer[256];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void PtyFarEnd::ReadFor(std::string& seen, std::chrono::milliseconds wait,
                        const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!want.empty() && seen.find(want) != std::string::npos) return;
    seen += Read(std::chrono::milliseconds(10));
  }
}

bool PtyFarEnd::Receives(std::string& seen, const std::string& want,
                         std::chrono::milliseconds timeout) {
  ReadFor(seen, timeout, want);
  return seen.find(want) != std::string::npos;
}

void PtyFarEnd::Write(const std::string& text) {
  EXPECT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

ScriptedFarEnd::ScriptedFarEnd(std::chrono::milliseconds expect_wait,
                               const pc::MachineOptions& options)
    : session_(options), expect_wait_(expect_wait) {}

pc::LoopbackLine& ScriptedFarEnd::far() { return *session_.machine().Loopback(0); }

void ScriptedFarEnd::Send(const std::string& bytes) { far().FarWrite(bytes); }

bool ScriptedFarEnd::Expect(const std::string& what, std::chrono::milliseconds timeout) {
  return session_.WaitFor(
      [&] {
        seen_ += far().FarRead();
        const size_t at = seen_.find(what, pos_);
        if (at == std::string::npos) return false;
        from_ = pos_;
        pos_ = at + what.size();
        return true;
      },
      timeout);
}

bool ScriptedFarEnd::Sent(const std::string& want, std::chrono::milliseconds timeout) {
  return session_.WaitFor(
      [&] {
        seen_ += far().FarRead();
        return seen_.find(want) != std::string::npos;
      },
      timeout);
}

std::string XmodemBlock(uint8_t start, uint8_t number, const std::string& data) {
  uint8_t out[XmMaxBlockBytes];
  const size_t n = XmBuildBlock(start, number, reinterpret_cast<const uint8_t*>(data.data()),
                                static_cast<uint16_t>(data.size()), XmCheck::Crc16, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace far_end
