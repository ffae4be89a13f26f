#pragma once
// A real SSH server for the tests of SSH calls: Debian's sshd, run as a black box with a
// configuration of its own (sshd -D -f) on a free port of 127.0.0.1, a host key made by
// ssh-keygen in a directory of its own, and ForceCommand running the far end of the call
// (a banner, sz, rz, gkermit, ...) in the session's pty, with a HOME of the board's own
// (no startup file of the account's speaks in the call). Its log is kept (-E) so that a
// test can see how the caller logged in ("Accepted publickey for root ...").
//
// sshd runs as root (CI does): run by anyone else it gives a session no pty. Logins: a key
// of the test's own (AuthorizeKey writes it into a HOME/.ssh the test points HOME at) for
// the current user; the password and "none" methods need the local accounts that
// tests/support/ssh_test_accounts.sh makes (CI does it in .ci/run), with the password in
// the file VAMRIX_SSH_TEST_PASSWORD_FILE names.
//
// A test that cannot have what it needs calls SSH_BOARD_REQUIRE(why): in CI (CI=true)
// that is a failure, elsewhere the test is skipped.
//
// Self-contained (POSIX and gtest only): the serial-line tests link it beside the line
// library alone.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ssh_board {

// Empty when everything the SSH tests need is installed, else what is missing.
std::string MissingTools();
bool InCi();

#define SSH_BOARD_REQUIRE(why)                                       \
  do {                                                               \
    const std::string ssh_board_why = (why);                         \
    if (!ssh_board_why.empty()) {                                    \
      if (::ssh_board::InCi()) {                                     \
        FAIL() << ssh_board_why;                                     \
      } else {                                                       \
        GTEST_SKIP() << ssh_board_why;                               \
      }                                                              \
    }                                                                \
  } while (false)

struct Account {
  std::string user;
  std::string password;  // empty for the account of the "none" method
};
// The accounts of ssh_test_accounts.sh; why says what is missing when there is none.
std::optional<Account> PasswordAccount(std::string& why);
std::optional<Account> OpenAccount(std::string& why);
std::string CurrentUser();

struct BoardOptions {
  std::string command;           // ForceCommand (run by the user's shell)
  bool keys = true;              // PubkeyAuthentication
  bool passwords = false;        // PasswordAuthentication (UsePAM no: checked by sshd itself)
  bool empty_passwords = false;  // PermitEmptyPasswords: "none" lets the open account in
  bool interactive = false;      // keyboard-interactive through PAM (UsePAM yes), no password method
  std::string host_key_type = "ed25519";
};

// Runs a program, returns its exit status (-1 when it could not run) and its output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

class SshBoard {
 public:
  explicit SshBoard(BoardOptions options);
  ~SshBoard();  // stops sshd and every session it runs
  SshBoard(const SshBoard&) = delete;
  SshBoard& operator=(const SshBoard&) = delete;

  // Empty when sshd is up and listening.
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // The board's own directory (configuration, host key, log).
  const std::string& dir() const { return dir_; }
  // "ssh-ed25519 AAAA..." of the host key.
  std::string HostKeyLine() const;
  // "SHA256:..." of the host key, as ssh-keygen -l prints it.
  std::string HostFingerprint() const;
  // A new key pair as home/.ssh/id_<type>, its public half authorised for every user.
  bool AuthorizeKey(const std::string& home, const std::string& type = "ed25519");
  std::string Log() const;
  // Waits until the log holds text.
  bool WaitLog(const std::string& text, std::chrono::milliseconds timeout);

 private:
  bool Start();
  bool Launch(uint16_t port);
  void Stop();

  const BoardOptions options_;
  std::string dir_;
  std::string error_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A key pair of its own, made by ssh-keygen in dir: returns "TYPE BASE64" of the public
// half ("" on failure).
std::string MakeKey(const std::string& dir, const std::string& name, const std::string& type);

}  // namespace ssh_board
