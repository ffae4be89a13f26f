#include "platform/serial/lines/ssh_call.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/serial/lines/net_socket.h"

namespace pc {

namespace {

using Clock = std::chrono::steady_clock;
using Status = SshCallOutcome::Status;

// The longest libssh is left waiting for the socket before the cancel flag and the time
// limit are looked at again.
constexpr int kStepMs = 20;
// Rounds of keyboard-interactive questions answered before giving up.
constexpr int kInteractiveRounds = 4;

// A key file that needs a passphrase is passed over: nobody could type one here.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

ssh_callbacks SessionCallbacks() {
  // libssh keeps the pointer for the session's life: static, and the same for every call.
  static ssh_callbacks_struct callbacks{};
  static std::once_flag once;
  std::call_once(once, [] {
    ssh_init();
    ssh_set_log_level(SSH_LOG_NOLOG);
    callbacks.auth_function = NoPassphrase;
    ssh_callbacks_init(&callbacks);
  });
  return &callbacks;
}

const char* TextOf(Status status) {
  switch (status) {
    case Status::kCannotConnect:
      return "SSH: CANNOT CONNECT";
    case Status::kHostKeyChanged:
      return "SSH: HOST KEY CHANGED";
    case Status::kHostKeyUnchecked:
      return "SSH: CANNOT CHECK HOST KEY";
    case Status::kLoginRefused:
      return "SSH: LOGIN REFUSED";
    case Status::kSessionRefused:
      return "SSH: SESSION REFUSED";
    case Status::kConnected:
    case Status::kTimedOut:
    case Status::kCancelled:
      break;
  }
  return "";
}

// One call being placed: the session and the bounds every step of it keeps.
class Placing {
 public:
  // Owns the session and the socket it was given: libssh closes that socket itself when
  // the connection fails, and gives it up (open) at a disconnect, so it is ours to close
  // while libssh still holds it.
  Placing(ssh_session session, int fd, const std::atomic<bool>* cancel,
          Clock::time_point deadline)
      : session_(session), fd_(fd), cancel_(cancel), deadline_(deadline) {}
  ~Placing() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
    if (session_ != nullptr) {
      const bool ours = ssh_get_fd(session_) == fd_;
      ssh_disconnect(session_);
      ssh_free(session_);
      if (ours) close(fd_);
    }
  }
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;

  // Calls step until it stops answering `again`, waiting for the socket in between.
  // False (with status_ set) when the caller gave up or the time is over.
  template <class Step>
  bool Run(Step step, int again, int& rc) {
    for (;;) {
      rc = step();
      if (rc != again) return true;
      if (cancel_ != nullptr && cancel_->load()) {
        status_ = Status::kCancelled;
        return false;
      }
      if (Clock::now() >= deadline_) {
        status_ = Status::kTimedOut;
        return false;
      }
      short events = POLLIN;
      if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
      pollfd pfd{fd_, events, 0};
      poll(&pfd, 1, kStepMs);
    }
  }
  bool Fail(Status status) {
    status_ = status;
    return false;
  }

  bool Handshake();
  bool CheckHostKey(std::string& note);
  bool LogIn(const std::string& password);
  bool OpenSession();

  Status status() const { return status_; }
  // Hands the session and its channel over.
  std::unique_ptr<SshStream> TakeStream() {
    auto stream = std::make_unique<SshStream>(session_, channel_, fd_);
    session_ = nullptr;
    channel_ = nullptr;
    return stream;
  }

 private:
  // An answer that ends the login: success, or an error that leaves no method to try.
  bool Password(const std::string& password, bool& in);
  bool Interactive(const std::string& password, bool& in);

  ssh_session session_;
  const int fd_;
  ssh_channel channel_ = nullptr;
  const std::atomic<bool>* const cancel_;
  const Clock::time_point deadline_;
  Status status_ = Status::kCannotConnect;
};

bool Placing::Handshake() {
  int rc = SSH_ERROR;
  if (!Run([this] { return ssh_connect(session_); }, SSH_AGAIN, rc)) return false;
  return rc == SSH_OK || Fail(Status::kCannotConnect);
}

std::string Fingerprint(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return "";
  unsigned char* hash = nullptr;
  size_t length = 0;
  std::string text;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    char* printable = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (printable != nullptr) text = printable;
    ssh_string_free_char(printable);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return text;
}

bool Placing::CheckHostKey(std::string& note) {
  switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
      return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:  // a key of another type than the one recorded
      return Fail(Status::kHostKeyChanged);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
      // First call: the key is taken and recorded; the call goes on even where the file
      // cannot be written, and the user is told which it was.
      const bool saved = ssh_session_update_known_hosts(session_) == SSH_OK;
      note = std::string(saved ? "SSH: NEW HOST KEY SAVED " : "SSH: NEW HOST KEY NOT SAVED ") +
             Fingerprint(session_);
      return true;
    }
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return Fail(Status::kHostKeyUnchecked);
}

bool Placing::Password(const std::string& password, bool& in) {
  int rc = SSH_AUTH_ERROR;
  if (!Run([&] { return ssh_userauth_password(session_, nullptr, password.c_str()); },
           SSH_AUTH_AGAIN, rc)) {
    return false;
  }
  in = rc == SSH_AUTH_SUCCESS;
  return rc != SSH_AUTH_ERROR || Fail(Status::kLoginRefused);
}

bool Placing::Interactive(const std::string& password, bool& in) {
  bool answered = false;
  for (int round = 0; round < kInteractiveRounds; ++round) {
    int rc = SSH_AUTH_ERROR;
    if (!Run([this] { return ssh_userauth_kbdint(session_, nullptr, nullptr); }, SSH_AUTH_AGAIN,
             rc)) {
      return false;
    }
    if (rc == SSH_AUTH_SUCCESS) {
      in = true;
      return true;
    }
    if (rc == SSH_AUTH_ERROR) return Fail(Status::kLoginRefused);
    if (rc != SSH_AUTH_INFO) return true;
    const int prompts = ssh_userauth_kbdint_getnprompts(session_);
    bool hidden = false;
    for (int i = 0; i < prompts; ++i) {
      char echo = 0;
      ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
      // The hidden questions are the password's; a question shown as typed gets nothing.
      hidden = hidden || echo == 0;
      ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i),
                                    echo == 0 ? password.c_str() : "");
    }
    // Asked for the password again: it was not the right one.
    if (hidden && answered) return true;
    answered = answered || hidden;
  }
  return true;
}

bool Placing::LogIn(const std::string& password) {
  int rc = SSH_AUTH_ERROR;
  // Boards that let anyone in.
  if (!Run([this] { return ssh_userauth_none(session_, nullptr); }, SSH_AUTH_AGAIN, rc)) {
    return false;
  }
  if (rc == SSH_AUTH_SUCCESS) return true;
  if (rc == SSH_AUTH_ERROR) return Fail(Status::kLoginRefused);
  // The agent's keys, then the id_* files of the ssh directory.
  if ((ssh_userauth_list(session_, nullptr) & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
    if (!Run([this] { return ssh_userauth_publickey_auto(session_, nullptr, nullptr); },
             SSH_AUTH_AGAIN, rc)) {
      return false;
    }
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) return Fail(Status::kLoginRefused);
  }
  if (!password.empty()) {
    bool in = false;
    if ((ssh_userauth_list(session_, nullptr) & SSH_AUTH_METHOD_PASSWORD) != 0) {
      if (!Password(password, in)) return false;
      if (in) return true;
    }
    if ((ssh_userauth_list(session_, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
      if (!Interactive(password, in)) return false;
      if (in) return true;
    }
  }
  return Fail(Status::kLoginRefused);
}

bool Placing::OpenSession() {
  channel_ = ssh_channel_new(session_);
  if (channel_ == nullptr) return Fail(Status::kSessionRefused);
  int rc = SSH_ERROR;
  if (!Run([this] { return ssh_channel_open_session(channel_); }, SSH_AGAIN, rc)) return false;
  if (rc != SSH_OK) return Fail(Status::kSessionRefused);
  if (!Run([this] {
        return ssh_channel_request_pty_size(channel_, kSshTerminalType, kSshColumns, kSshRows);
      },
           SSH_AGAIN, rc)) {
    return false;
  }
  if (rc != SSH_OK) return Fail(Status::kSessionRefused);
  if (!Run([this] { return ssh_channel_request_shell(channel_); }, SSH_AGAIN, rc)) return false;
  return rc == SSH_OK || Fail(Status::kSessionRefused);
}

}  // namespace

SshCallOutcome PlaceSshCall(const SshCallRequest& request, const std::atomic<bool>* cancel) {
  SshCallOutcome outcome;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
  ConnectResult connection = ConnectTcp(request.host, request.port, request.timeout_ms, cancel);
  switch (connection.error) {
    case ConnectError::kNone:
      break;
    case ConnectError::kCancelled:
      outcome.status = Status::kCancelled;
      return outcome;
    case ConnectError::kTimeout:
      outcome.status = Status::kTimedOut;
      return outcome;
    default:
      outcome.status = Status::kCannotConnect;
      outcome.text = TextOf(outcome.status);
      return outcome;
  }

  const ssh_callbacks callbacks = SessionCallbacks();
  ssh_session session = ssh_new();
  if (session == nullptr) {
    close(connection.fd);
    outcome.text = TextOf(outcome.status);
    return outcome;
  }
  // The phone book says where the call goes and who logs in: no configuration file of
  // the user's changes it.
  const int no = 0;
  const int quiet = SSH_LOG_NOLOG;
  const unsigned port = request.port;
  bool options_set = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == 0 &&
                     ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) == 0 &&
                     ssh_options_set(session, SSH_OPTIONS_HOST, request.host.c_str()) == 0 &&
                     ssh_options_set(session, SSH_OPTIONS_PORT, &port) == 0 &&
                     ssh_options_set(session, SSH_OPTIONS_USER, request.user.c_str()) == 0;
  if (const char* home = std::getenv("HOME"); options_set && home != nullptr && home[0] != '\0') {
    const std::string ssh_dir = std::string(home) + "/.ssh";
    options_set = ssh_options_set(session, SSH_OPTIONS_SSH_DIR, ssh_dir.c_str()) == 0;
  }
  options_set = options_set &&
                ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS,
                                request.known_hosts_path.c_str()) == 0 &&
                ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0;
  const socket_t fd = connection.fd;
  if (!options_set || ssh_options_set(session, SSH_OPTIONS_FD, &fd) != 0) {
    close(connection.fd);
    ssh_free(session);
    outcome.text = TextOf(outcome.status);
    return outcome;
  }
  ssh_set_callbacks(session, callbacks);
  ssh_set_blocking(session, 0);

  Placing placing(session, connection.fd, cancel, deadline);
  std::string note;
  if (placing.Handshake() && placing.CheckHostKey(note) && placing.LogIn(request.password) &&
      placing.OpenSession()) {
    outcome.status = Status::kConnected;
    outcome.stream = placing.TakeStream();
    outcome.text = note;
    return outcome;
  }
  outcome.status = placing.status();
  outcome.text = TextOf(outcome.status);
  return outcome;
}

}  // namespace pc
