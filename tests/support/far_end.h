#pragma once
// The test as the far end of the program's line: the other side of a pty as another
// program opens it, and a far end on a loopback line that a test scripts byte by byte.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/test_session.h"
#include "support/program_session.h"

namespace pc {
class LoopbackLine;
}

namespace far_end {

// Opens the far side of a pty line (its link or device path) raw and without blocking;
// -1 when it cannot be opened.
int OpenRawLink(const std::string& link);

// The far side of a pseudo-terminal line, opened raw and without blocking.
class PtyFarEnd {
 public:
  explicit PtyFarEnd(const std::string& link);
  ~PtyFarEnd();
  PtyFarEnd(const PtyFarEnd&) = delete;
  PtyFarEnd& operator=(const PtyFarEnd&) = delete;

  bool ok() const { return fd_ >= 0; }
  // What one wait of up to `wait` for input brings (often nothing).
  std::string Read(std::chrono::milliseconds wait);
  // Reads for up to `wait`, appending to seen; with `want`, stops once seen holds it.
  void ReadFor(std::string& seen, std::chrono::milliseconds wait, const std::string& want = {});
  // Reads until seen holds `want`; false when the time-out came first.
  bool Receives(std::string& seen, const std::string& want,
                std::chrono::milliseconds timeout = program_session::kWait);
  // Writes all of text (a short write is a test failure).
  void Write(const std::string& text);

 private:
  int fd_ = -1;
};

// A program run on a machine whose COM1 is a loopback line, the test scripting the far
// end: what the program sends is collected in seen_ and matched in order by Expect.
class ScriptedFarEnd {
 public:
  // `expect_wait` bounds an Expect that names no time-out of its own.
  explicit ScriptedFarEnd(std::chrono::milliseconds expect_wait = program_session::kWait,
                          const pc::MachineOptions& options = program_session::Options("loopback"));

  host::TestSession& session() { return session_; }
  std::string StartDir() const { return session_.StartDir(); }
  pc::LoopbackLine& far();
  void Send(const std::string& bytes);

  // Waits until what the program sent after the last match holds `what`; the next match
  // starts after it.
  bool Expect(const std::string& what) { return Expect(what, expect_wait_); }
  bool Expect(const std::string& what, std::chrono::milliseconds timeout);
  bool Expect(uint8_t byte) { return Expect(byte, expect_wait_); }
  bool Expect(uint8_t byte, std::chrono::milliseconds timeout) {
    return Expect(std::string(1, static_cast<char>(byte)), timeout);
  }
  // What the program sent between the last two matches.
  std::string BeforeLastMatch() const { return seen_.substr(from_, pos_ - from_); }
  // Waits until everything collected (matched or not) holds `want`.
  bool Sent(const std::string& want) { return Sent(want, expect_wait_); }
  bool Sent(const std::string& want, std::chrono::milliseconds timeout);

 protected:
  host::TestSession session_;
  std::string seen_;
  size_t pos_ = 0;   // where the next match starts
  size_t from_ = 0;  // where the last one started

 private:
  std::chrono::milliseconds expect_wait_;
};

// An Xmodem block as a sender frames it: the start byte (SOH or STX), the block number
// and its complement, the data and its CRC-16.
std::string XmodemBlock(uint8_t start, uint8_t number, const std::string& data);

}  // namespace far_end
