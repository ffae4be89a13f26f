// SSH calls of the virtual modem against a real sshd (tests/support/ssh_board.h): the
// login methods in their order, host keys recorded and checked, the channel carrying
// every byte both ways, carrier and hang-ups, dials that do not block the modem, and the
// phone book read at every dial.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial/line.h"
#include "platform/serial/lines/modem.h"
#include "platform/serial/lines/phonebook.h"
#include "platform/tcp_test_server.h"
#include "support/ssh_board.h"

namespace pc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ssh_board::BoardOptions;
using ssh_board::SshBoard;
using tcp_test::TestServer;
using tcp_test::WaitFor;

constexpr auto kCallWait = 15s;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh directory under /tmp that every account may use, removed at the end.
struct Dir {
  Dir() {
    char pattern[] = "/tmp/vamrix-ssh-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made != nullptr ? made : "";
    chmod(path.c_str(), 0777);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::string path;
};

// The computer's side of the modem: types, and keeps what the modem says.
class Dte {
 public:
  explicit Dte(SerialLine& line) : line_(line) {}
  void Type(std::string_view text) {
    for (char c : text) line_.Transmit(static_cast<uint8_t>(c));
  }
  // Reads until everything read since the last call ends with `until`.
  std::string ReadUntil(std::string_view until, std::chrono::milliseconds timeout = kCallWait) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      RxByte rx;
      if (line_.Receive(rx)) {
        out.push_back(static_cast<char>(rx.value));
        if (out.ends_with(until)) break;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    all_ += out;
    return out;
  }
  bool Dcd() { return (line_.ModemStatus() & modem_in::kDcd) != 0; }
  // Reads exactly count bytes (fewer when the time is up).
  std::string ReadCount(size_t count, std::chrono::milliseconds timeout = kCallWait) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < count && Clock::now() < deadline) {
      RxByte rx;
      if (line_.Receive(rx)) {
        out.push_back(static_cast<char>(rx.value));
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    all_ += out;
    return out;
  }
  // Everything the modem said so far.
  const std::string& all() const { return all_; }

 private:
  SerialLine& line_;
  std::string all_;
};

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

class SshCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SSH_BOARD_REQUIRE(ssh_board::MissingTools());
    // Our own HOME: the keys a call may use are the test's alone, and no agent of the
    // user's answers.
    setenv("HOME", home_.path.c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
  }
  std::unique_ptr<ModemLine> MakeModem(const std::string& phonebook_path = "") {
    ModemLineOptions options;
    options.start_dir = start_.path;
    options.phonebook_path = phonebook_path;
    options.core.guard_50ths = 5;  // 100 ms: quick escapes
    std::string error;
    std::unique_ptr<ModemLine> modem = ModemLine::Create(options, error);
    EXPECT_NE(modem, nullptr) << error;
    if (modem) {
      LineSettings settings;
      settings.baud = 38400;
      modem->SetLineSettings(settings);
      modem->SetModemControl(true, true);
    }
    return modem;
  }
  std::string DialTo(const SshBoard& board, const std::string& user) {
    return "ATDT ssh:" + user + "@127.0.0.1:" + std::to_string(board.port()) + "\r";
  }
  fs::path KnownHosts() const { return fs::path(start_.path) / "ssh_known_hosts"; }
  std::string Entry(const SshBoard& board) const {
    return "[127.0.0.1]:" + std::to_string(board.port()) + " " + board.HostKeyLine() + "\n";
  }

  Dir home_;
  Dir start_;
};

// A key in HOME/.ssh logs in; the first call records the host key; the far end's pty is
// an "ansi" terminal of 80 by 25; every byte value passes both ways unchanged; and the
// escape then ATH ends the session.
TEST_F(SshCallTest, AKeyLogsInAndEveryByteCrossesTheChannelBothWays) {
  SshBoard board({.command = "stty raw -echo -iexten; printf 'WELCOME TERM=%s SIZE=%s\\r\\n' "
                             "\"$TERM\" \"$(stty size)\"; exec cat"});
  ASSERT_EQ(board.error(), "");
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type(DialTo(board, ssh_board::CurrentUser()));
  EXPECT_EQ(dte.ReadUntil("CONNECT 38400\r\n"),
            "\r\nSSH: NEW HOST KEY SAVED " + board.HostFingerprint() + "\r\n\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(dte.Dcd());
  EXPECT_EQ(dte.ReadUntil("\r\n"), "WELCOME TERM=ansi SIZE=25 80\r\n");
  EXPECT_TRUE(board.WaitLog("Accepted publickey for " + ssh_board::CurrentUser(), 5s))
      << board.Log();
  EXPECT_EQ(ReadFile(KnownHosts()), Entry(board));

  std::string all;
  for (int round = 0; round < 4; ++round) {
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  }
  dte.Type(all);
  const std::string echoed = dte.ReadCount(all.size());
  EXPECT_EQ(Hex(echoed), Hex(all));

  std::this_thread::sleep_for(150ms);
  dte.Type("+++");
  // The far end echoes the escape characters before the modem leaves the call.
  EXPECT_EQ(dte.ReadUntil("OK\r\n"), "+++\r\nOK\r\n");
  dte.Type("ATH\r");
  EXPECT_EQ(dte.ReadUntil("OK\r\n"), "\r\nOK\r\n");
  EXPECT_FALSE(dte.Dcd());
  EXPECT_TRUE(board.WaitLog("Disconnected from user " + ssh_board::CurrentUser(), 10s))
      << board.Log();
}

}  // namespace
}  // namespace pc
