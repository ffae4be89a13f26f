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
#include <ostream>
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

// The descriptors this process has open: a call that ended leaves none behind.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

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
  SSH_BOARD_REQUIRE(board.error());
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

// ---------------------------------------------------------------------------------------
// Logging in: "none", then public keys (the agent, then HOME/.ssh), then the password by
// the password and the keyboard-interactive methods. sshd's log says which one let us in.

enum class Who : uint8_t { kMe, kPasswordAccount, kOpenAccount };
enum class Key : uint8_t { kNone, kFile, kAgent };
enum class Password : uint8_t { kNone, kRight, kWrong };

struct LoginCase {
  const char* name;
  Who who;
  BoardOptions board;
  Key key;
  Password password;
  const char* accepted;  // "Accepted <method> for": nullptr when the login is refused
};

std::string LoginName(const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; }
void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kHello = "printf 'HELLO %s.' \"$USER\"; exec cat";

const LoginCase kLoginCases[] = {
    {"NoneForAnOpenBoard", Who::kOpenAccount,
     {.command = kHello, .keys = false, .empty_passwords = true}, Key::kNone, Password::kNone,
     "Accepted none for"},
    {"KeyFileInHome", Who::kMe, {.command = kHello}, Key::kFile, Password::kNone,
     "Accepted publickey for"},
    {"KeyInTheAgent", Who::kMe, {.command = kHello}, Key::kAgent, Password::kNone,
     "Accepted publickey for"},
    {"KeyBeforeThePassword", Who::kPasswordAccount, {.command = kHello, .passwords = true},
     Key::kFile, Password::kRight, "Accepted publickey for"},
    {"PasswordMethod", Who::kPasswordAccount, {.command = kHello, .passwords = true}, Key::kNone,
     Password::kRight, "Accepted password for"},
    {"KeyboardInteractiveMethod", Who::kPasswordAccount,
     {.command = kHello, .interactive = true}, Key::kNone, Password::kRight,
     "Accepted keyboard-interactive/pam for"},
    {"WrongPasswordIsRefused", Who::kPasswordAccount, {.command = kHello, .passwords = true},
     Key::kNone, Password::kWrong, nullptr},
    {"NoKeyAndNoPasswordIsRefused", Who::kMe, {.command = kHello, .passwords = true}, Key::kNone,
     Password::kNone, nullptr},
};

// An ssh-agent of the test's own holding one key; SSH_AUTH_SOCK points at it.
class Agent {
 public:
  explicit Agent(const std::string& dir) : socket_(dir + "/agent.sock") {
    std::vector<std::string> argv = {"ssh-agent", "-D", "-a", socket_};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp(args[0], args.data());
      _exit(127);
    }
    WaitFor([&] { return fs::exists(socket_); }, 5s);
    setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
  }
  ~Agent() {
    unsetenv("SSH_AUTH_SOCK");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Add(const std::string& key_file) {
    return ssh_board::RunProgram({"ssh-add", "-q", key_file}) == 0;
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

class SshLogin : public SshCallTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SshLogin, TheMethodsAreTriedInTheirOrder) {
  const LoginCase& c = GetParam();
  ssh_board::Account account{ssh_board::CurrentUser(), ""};
  std::string why;
  if (c.who != Who::kMe) {
    std::optional<ssh_board::Account> made = c.who == Who::kPasswordAccount
                                                 ? ssh_board::PasswordAccount(why)
                                                 : ssh_board::OpenAccount(why);
    SSH_BOARD_REQUIRE(why);
    account = *made;
  }
  SshBoard board(c.board);
  SSH_BOARD_REQUIRE(board.error());
  std::optional<Agent> agent;
  if (c.key == Key::kFile) {
    ASSERT_TRUE(board.AuthorizeKey(home_.path));
  }
  if (c.key == Key::kAgent) {
    // The key is only in the agent: the HOME of the call holds none.
    Dir keys;
    ASSERT_TRUE(board.AuthorizeKey(keys.path));
    agent.emplace(home_.path);
    ASSERT_TRUE(agent->Add(keys.path + "/.ssh/id_ed25519"));
  }
  std::string password;
  if (c.password == Password::kRight) password = account.password;
  if (c.password == Password::kWrong) password = "not-" + account.password;
  WriteFile(fs::path(start_.path) / "phonebook.txt",
            "555-0101 127.0.0.1:" + std::to_string(board.port()) + " ssh " + account.user +
                (password.empty() ? "" : " " + password) + "\n");

  ::testing::internal::CaptureStderr();
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type("ATDT555-0101\r");
  if (c.accepted != nullptr) {
    EXPECT_EQ(dte.ReadUntil("CONNECT 38400\r\n"),
              "\r\nSSH: NEW HOST KEY SAVED " + board.HostFingerprint() +
                  "\r\n\r\nCONNECT 38400\r\n");
    const std::string hello = "HELLO " + account.user + ".";
    EXPECT_TRUE(dte.ReadUntil(hello).ends_with(hello));
    EXPECT_TRUE(dte.Dcd());
    EXPECT_TRUE(board.WaitLog(std::string(c.accepted) + " " + account.user, 5s)) << board.Log();
    for (const char* other : {"Accepted none", "Accepted publickey", "Accepted password",
                              "Accepted keyboard-interactive"}) {
      if (!std::string(c.accepted).starts_with(other)) {
        EXPECT_EQ(board.Log().find(other), std::string::npos) << board.Log();
      }
    }
    modem->SetModemControl(false, true);  // DTR off hangs up
    EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(dte.Dcd());
  } else {
    EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nSSH: LOGIN REFUSED\r\n\r\nNO CARRIER\r\n");
    EXPECT_FALSE(dte.Dcd());
    EXPECT_EQ(board.Log().find("Accepted "), std::string::npos) << board.Log();
    if (c.password == Password::kWrong) {
      EXPECT_TRUE(board.WaitLog("Failed password for " + account.user, 5s)) << board.Log();
    }
    EXPECT_EQ(modem->State(), ModemState::kCommand);
  }
  modem.reset();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The password is never shown, nor written on standard error.
  if (!account.password.empty()) {
    EXPECT_EQ(dte.all().find(account.password), std::string::npos);
    EXPECT_EQ(errors.find(account.password), std::string::npos);
  }
  EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(Methods, SshLogin, ::testing::ValuesIn(kLoginCases), LoginName);

std::string Random(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Bursts and single keys, each echoed by the far end before the next is typed: no part of
// an echo waits for a later event to be delivered (the last packets of a burst may have
// been read from the socket inside another call of the library).
TEST_F(SshCallTest, EveryEchoArrivesWithoutAnotherKey) {
  SshBoard board({.command = "stty raw -echo; printf 'READY.'; exec cat"});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type(DialTo(board, ssh_board::CurrentUser()));
  ASSERT_TRUE(dte.ReadUntil("CONNECT 38400\r\n").ends_with("CONNECT 38400\r\n"));
  ASSERT_EQ(dte.ReadUntil("READY."), "READY.");
  for (int i = 0; i < 1000; ++i) {
    const std::string burst = Random(i % 3 == 0 ? 1 : 1 + (i * 37) % 3000, i);
    dte.Type(burst);
    ASSERT_TRUE(dte.ReadCount(burst.size(), 10s) == burst) << "burst " << i;
  }
}

// A far end that stops reading holds the modem's CTS down once 64 KB wait, as a modem's
// full buffer does, and nothing is lost when it reads again; a far end that sends faster
// than the computer takes it is held back, and every byte arrives.
TEST_F(SshCallTest, AFarEndThatStopsReadingDropsCtsAndLosesNothing) {
  Dir far;
  SshBoard board({.command = "stty raw -echo; printf 'READY.'; while [ ! -e " + far.path +
                             "/go ]; do sleep 0.05; done; exec head -c 3145728 > " + far.path +
                             "/got"});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type(DialTo(board, ssh_board::CurrentUser()));
  ASSERT_TRUE(dte.ReadUntil("CONNECT 38400\r\n").ends_with("CONNECT 38400\r\n"));
  ASSERT_EQ(dte.ReadUntil("READY."), "READY.");
  // More than the far end's window and its buffers take, sent as a driver that watches
  // CTS sends: it waits while CTS is down.
  const std::string data = Random(3 << 20, 7);
  bool cts_fell = false;
  size_t sent = 0;
  while (sent < data.size()) {
    if ((modem->ModemStatus() & modem_in::kCts) == 0) {
      cts_fell = true;
      break;
    }
    modem->Transmit(static_cast<uint8_t>(data[sent++]));
  }
  ASSERT_TRUE(cts_fell) << "CTS stayed up with " << sent << " bytes sent";
  EXPECT_TRUE(dte.Dcd());
  WriteFile(far.path + "/go", "");
  for (; sent < data.size(); ++sent) {
    ASSERT_TRUE(WaitFor([&] { return (modem->ModemStatus() & modem_in::kCts) != 0; }, 15s))
        << "CTS did not rise again at " << sent;
    modem->Transmit(static_cast<uint8_t>(data[sent]));
  }
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(far.path + "/got") == data.size(); }, 30s));
  EXPECT_TRUE(ReadFile(far.path + "/got") == data);
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(SshCallTest, AFarEndSendingFasterThanItIsReadLosesNothing) {
  Dir far;
  const std::string data = Random(1 << 20, 8);
  WriteFile(far.path + "/big", data);
  SshBoard board({.command = "stty raw -echo; cat " + far.path + "/big"});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type(DialTo(board, ssh_board::CurrentUser()));
  ASSERT_TRUE(dte.ReadUntil("CONNECT 38400\r\n").ends_with("CONNECT 38400\r\n"));
  // The computer takes nothing for a while: the far end runs ahead into the buffers and
  // the window, and is held there.
  std::this_thread::sleep_for(300ms);
  const std::string got = dte.ReadCount(data.size(), 60s);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  // Then the far end has ended its session.
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

// ---------------------------------------------------------------------------------------
// Host keys: recorded on the first call, checked on every other; a changed key refuses
// the call before any login and leaves the file as it was.

TEST_F(SshCallTest, TheFirstCallRecordsTheHostKeyAndTheNextFindsIt) {
  SshBoard board({.command = kHello});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    dte.Type(DialTo(board, ssh_board::CurrentUser()));
    const std::string note =
        call == 0 ? "\r\nSSH: NEW HOST KEY SAVED " + board.HostFingerprint() + "\r\n" : "";
    EXPECT_EQ(dte.ReadUntil("CONNECT 38400\r\n"), note + "\r\nCONNECT 38400\r\n");
    // OpenSSH's format: [host]:port for a port other than 22, then the key.
    EXPECT_EQ(ReadFile(KnownHosts()), Entry(board));
    EXPECT_TRUE(dte.ReadUntil(".").ends_with("HELLO " + ssh_board::CurrentUser() + "."));
    modem->SetModemControl(false, true);
    EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    modem->SetModemControl(true, true);
  }
}

struct RecordedKey {
  const char* name;
  const char* type;  // of the key recorded for the board's host and port
};

class SshHostKeyChanged : public SshCallTest, public ::testing::WithParamInterface<RecordedKey> {};

std::string RecordedKeyName(const ::testing::TestParamInfo<RecordedKey>& info) {
  return info.param.name;
}
void PrintTo(const RecordedKey& k, std::ostream* out) { *out << k.name; }

TEST_P(SshHostKeyChanged, RefusesTheCallAndChangesNothing) {
  SshBoard board({.command = kHello});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  Dir other;
  const std::string key = ssh_board::MakeKey(other.path, "other", GetParam().type);
  ASSERT_NE(key, "");
  // Another host's entry first: only the board's own entry counts.
  const std::string known = "[127.0.0.1]:1 " + board.HostKeyLine() + "\n[127.0.0.1]:" +
                            std::to_string(board.port()) + " " + key + "\n";
  WriteFile(KnownHosts(), known);
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  const size_t descriptors = OpenDescriptors();
  dte.Type(DialTo(board, ssh_board::CurrentUser()));
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nSSH: HOST KEY CHANGED\r\n\r\nNO CARRIER\r\n");
  EXPECT_FALSE(dte.Dcd());
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the refused call left nothing open
  EXPECT_EQ(ReadFile(KnownHosts()), known);
  // Refused before any login: nothing was offered to a host that may not be the board.
  EXPECT_EQ(board.Log().find("publickey"), std::string::npos) << board.Log();
  EXPECT_EQ(board.Log().find("Accepted"), std::string::npos) << board.Log();
}

const RecordedKey kRecordedKeys[] = {
    {"AnotherKeyOfTheSameType", "ed25519"},
    {"AKeyOfAnotherType", "ecdsa"},
};
INSTANTIATE_TEST_SUITE_P(Recorded, SshHostKeyChanged, ::testing::ValuesIn(kRecordedKeys),
                         RecordedKeyName);

// ---------------------------------------------------------------------------------------
// Carrier: the far end ending the session drops it after its last words; DTR off and the
// escape then ATH end the session, which the far end sees.

enum class HangUp : uint8_t { kFarEndExits, kDtrOff, kEscapeThenAth };

struct HangUpCase {
  const char* name;
  HangUp how;
};

class SshHangUp : public SshCallTest, public ::testing::WithParamInterface<HangUpCase> {};

std::string HangUpName(const ::testing::TestParamInfo<HangUpCase>& info) {
  return info.param.name;
}
void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

TEST_P(SshHangUp, EndsTheSessionAndDropsCarrier) {
  Dir far;
  // "bye" ends the session from the far side; a hang-up ends the read, and the far end
  // notes that its session ended.
  SshBoard board({.command = "trap '' HUP; stty -echo; printf 'READY.'; while read line; do "
                             "[ \"$line\" = bye ] && break; done; printf 'LAST WORDS.'; "
                             "echo ended > " + far.path + "/ended"});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  const size_t descriptors = OpenDescriptors();
  dte.Type(DialTo(board, ssh_board::CurrentUser()));
  ASSERT_TRUE(dte.ReadUntil("CONNECT 38400\r\n").ends_with("CONNECT 38400\r\n"));
  ASSERT_EQ(dte.ReadUntil("READY."), "READY.");
  ASSERT_TRUE(dte.Dcd());
  switch (GetParam().how) {
    case HangUp::kFarEndExits:
      dte.Type("bye\r");
      EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "LAST WORDS.\r\nNO CARRIER\r\n");
      break;
    case HangUp::kDtrOff:
      modem->SetModemControl(false, true);
      EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
      break;
    case HangUp::kEscapeThenAth:
      std::this_thread::sleep_for(150ms);
      dte.Type("+++");
      EXPECT_EQ(dte.ReadUntil("OK\r\n"), "\r\nOK\r\n");
      EXPECT_TRUE(dte.Dcd());  // escaped, the call stays up
      dte.Type("ATH\r");
      EXPECT_EQ(dte.ReadUntil("OK\r\n"), "\r\nOK\r\n");
      break;
  }
  EXPECT_FALSE(dte.Dcd());
  EXPECT_EQ(modem->State(), ModemState::kCommand);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(far.path + "/ended"); }, 10s))
      << "the far end's session did not end";
  if (GetParam().how != HangUp::kFarEndExits) {
    // We closed the connection ourselves, with a disconnect.
    EXPECT_TRUE(board.WaitLog("Disconnected from user " + ssh_board::CurrentUser(), 10s))
        << board.Log();
  }
  // The modem takes commands again, and the call left nothing open.
  dte.Type("AT\r");
  EXPECT_EQ(dte.ReadUntil("OK\r\n"), "\r\nOK\r\n");
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == descriptors; }, 10s))
      << OpenDescriptors() << " descriptors open, " << descriptors << " before the call";
}

const HangUpCase kHangUps[] = {
    {"FarEndExits", HangUp::kFarEndExits},
    {"DtrOff", HangUp::kDtrOff},
    {"EscapeThenAth", HangUp::kEscapeThenAth},
};
INSTANTIATE_TEST_SUITE_P(Ways, SshHangUp, ::testing::ValuesIn(kHangUps), HangUpName);

// ---------------------------------------------------------------------------------------
// Calls that cannot be placed, and the modem while a call is being placed.

TEST_F(SshCallTest, AKeyTypedWhileTheCallIsPlacedAbandonsIt) {
  TestServer silent;  // takes the connection and never says a word
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type("ATDT ssh:someone@127.0.0.1:" + std::to_string(silent.port()) + "\r");
  ASSERT_TRUE(silent.Accept());
  EXPECT_EQ(modem->State(), ModemState::kDialing);
  dte.Type("x");
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n", 5s), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(modem->State(), ModemState::kCommand);
  EXPECT_TRUE(silent.WaitEof());  // the connection was given up
  dte.Type("AT\r");
  EXPECT_EQ(dte.ReadUntil("OK\r\n", 5s), "\r\nOK\r\n");
  EXPECT_FALSE(fs::exists(KnownHosts()));
}

TEST_F(SshCallTest, NoAnswerWithinS7) {
  TestServer silent;
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0S7=1\r");
  dte.ReadUntil("OK\r\n");
  dte.Type("ATDT ssh:someone@127.0.0.1:" + std::to_string(silent.port()) + "\r");
  ASSERT_TRUE(silent.Accept());
  EXPECT_EQ(dte.ReadUntil("NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
  EXPECT_TRUE(silent.WaitEof());
}

TEST_F(SshCallTest, NobodyListeningOrNoSshServerCannotConnect) {
  TestServer closed;
  const uint16_t nobody = closed.port();
  closed.CloseListener();
  TestServer web;
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  const size_t descriptors = OpenDescriptors();
  dte.Type("ATDT ssh:someone@127.0.0.1:" + std::to_string(nobody) + "\r");
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nSSH: CANNOT CONNECT\r\n\r\nNO CARRIER\r\n");
  dte.Type("ATDT ssh:someone@127.0.0.1:" + std::to_string(web.port()) + "\r");
  ASSERT_TRUE(web.Accept());
  web.Send("HTTP/1.0 400 Bad Request\r\n\r\n");
  web.CloseClient();
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nSSH: CANNOT CONNECT\r\n\r\nNO CARRIER\r\n");
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the failed calls left nothing open
  // Numeric results: the reason is still one line before the code.
  dte.Type("ATV0\r");
  dte.ReadUntil("0\r");
  dte.Type("ATDT ssh:someone@127.0.0.1:" + std::to_string(nobody) + "\r");
  EXPECT_EQ(dte.ReadUntil("3\r"), "SSH: CANNOT CONNECT\r\n3\r");
  EXPECT_FALSE(dte.Dcd());
}

// ---------------------------------------------------------------------------------------
// The phone book is read at every dial: phonebook.txt of the start directory when no
// phonebook= is given, edited while the modem runs; a bad line refuses that dial only.

TEST_F(SshCallTest, ThePhonebookIsReadAgainAtEveryDial) {
  SshBoard board({.command = kHello});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home_.path));
  std::unique_ptr<ModemLine> modem = MakeModem();
  ASSERT_NE(modem, nullptr);
  Dte dte(*modem);
  dte.Type("ATE0\r");
  dte.ReadUntil("OK\r\n");
  dte.Type("ATDT 555-7777\r");
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");  // no phone book yet

  const fs::path book = fs::path(start_.path) / "phonebook.txt";
  WriteFile(book, "# added while the modem runs\n5557777 127.0.0.1:" +
                      std::to_string(board.port()) + " ssh " + ssh_board::CurrentUser() + "\n");
  dte.Type("ATDT 555-7777\r");
  EXPECT_TRUE(dte.ReadUntil("CONNECT 38400\r\n").ends_with("CONNECT 38400\r\n"));
  EXPECT_TRUE(dte.ReadUntil(".").ends_with("HELLO " + ssh_board::CurrentUser() + "."));
  modem->SetModemControl(false, true);
  dte.ReadUntil("NO CARRIER\r\n");
  modem->SetModemControl(true, true);

  // A bad line: this dial is refused with the file and the line, shown and on standard
  // error, the bytes of the line quoted safely; the next good book dials again.
  WriteFile(book, "5557777 127.0.0.1:" + std::to_string(board.port()) + " ssh me\n" +
                      "12\x1b[2J\x1b]0;X\a 127.0.0.1:23\n");
  const std::string message =
      book.string() + " line 2: bad number \"12\\x1B[2J\\x1B]0;X\\x07\" (digits, blanks and - ( ) "
                      "+ . / , only)";
  ::testing::internal::CaptureStderr();
  dte.Type("ATDT 555-7777\r");
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\n" + message + "\r\n\r\nNO CARRIER\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + "\n");

  WriteFile(book, "5557777 127.0.0.1:" + std::to_string(board.port()) + " ssh " +
                      ssh_board::CurrentUser() + "\n");
  dte.Type("ATDT 555-7777\r");
  EXPECT_TRUE(dte.ReadUntil("CONNECT 38400\r\n").ends_with("CONNECT 38400\r\n"));
}

}  // namespace
}  // namespace pc
