#include "support/ssh_board.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ssh_board {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPasswordUser = "vamrix-ssh-pw";
constexpr const char* kOpenUser = "vamrix-ssh-open";
constexpr const char* kPasswordFileVariable = "VAMRIX_SSH_TEST_PASSWORD_FILE";
constexpr const char* kAccountsHint = " (make it as root with tests/support/ssh_test_accounts.sh FILE "
                                      "and set VAMRIX_SSH_TEST_PASSWORD_FILE=FILE)";
constexpr auto kStartWait = 10s;
constexpr int kStartAttempts = 5;

std::string FindProgram(const std::string& name, const std::vector<std::string>& extra_dirs) {
  std::vector<std::string> dirs = extra_dirs;
  const char* path = std::getenv("PATH");
  std::stringstream list(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(list, dir, ':')) dirs.push_back(dir);
  for (const std::string& d : dirs) {
    const std::string candidate = d + "/" + name;
    if (!d.empty() && d[0] == '/' && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string Sshd() { return FindProgram("sshd", {"/usr/sbin", "/usr/local/sbin", "/sbin"}); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string field;
  while (s >> field) fields.push_back(field);
  return fields;
}

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Answers(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool InCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string value = ci;
  return value == "true" || value == "1" || value == "yes" || value == "TRUE";
}

std::string MissingTools() {
  if (Sshd().empty()) return "sshd is not installed (Debian: openssh-server)";
  if (FindProgram("ssh-keygen", {}).empty()) return "ssh-keygen is not installed (openssh-client)";
  // Run by anyone else sshd logs in but gives the session no pty.
  if (geteuid() != 0) return "the SSH board needs root: sshd gives a session its pty only then";
  // sshd run as root keeps its privilege separation there; the service makes it at boot.
  if (geteuid() == 0 && access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) != 0) {
    return std::string("cannot make /run/sshd: ") + std::strerror(errno);
  }
  return "";
}

std::string CurrentUser() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

std::optional<Account> PasswordAccount(std::string& why) {
  if (geteuid() != 0) {
    why = "the password method needs sshd run as root";
    return std::nullopt;
  }
  if (getpwnam(kPasswordUser) == nullptr) {
    why = std::string("no account ") + kPasswordUser + kAccountsHint;
    return std::nullopt;
  }
  const char* file = std::getenv(kPasswordFileVariable);
  const std::string password = file != nullptr ? ReadAll(file) : "";
  if (password.empty()) {
    why = std::string("no password for ") + kPasswordUser + kAccountsHint;
    return std::nullopt;
  }
  return Account{kPasswordUser, password};
}

std::optional<Account> OpenAccount(std::string& why) {
  if (geteuid() != 0) {
    why = "the none method needs sshd run as root";
    return std::nullopt;
  }
  if (getpwnam(kOpenUser) == nullptr) {
    why = std::string("no account ") + kOpenUser + kAccountsHint;
    return std::nullopt;
  }
  return Account{kOpenUser, ""};
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(null, 0);
    dup2(pipe_fds[1], 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(null);
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeKey(const std::string& dir, const std::string& name, const std::string& type) {
  const std::string path = dir + "/" + name;
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path + ".pub", ec);
  if (RunProgram({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", path}) != 0) return "";
  const std::vector<std::string> fields = Fields(ReadAll(path + ".pub"));
  return fields.size() >= 2 ? fields[0] + " " + fields[1] : "";
}

SshBoard::SshBoard(BoardOptions options) : options_(std::move(options)) {
  error_ = MissingTools();
  if (!error_.empty()) return;
  char pattern[] = "/tmp/vamrix-sshd-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    error_ = "cannot make a directory for sshd";
    return;
  }
  dir_ = made;
  // Every account the board lets in reads what it needs here.
  chmod(dir_.c_str(), 0755);
  mkdir((dir_ + "/home").c_str(), 0755);  // the sessions' HOME: empty
  if (MakeKey(dir_, "host_key", options_.host_key_type).empty()) {
    error_ = "ssh-keygen made no host key";
    return;
  }
  std::ofstream(dir_ + "/authorized_keys", std::ios::app).close();
  chmod((dir_ + "/authorized_keys").c_str(), 0644);
  for (int attempt = 0; attempt < 5 && !Start(); ++attempt) {
  }
}

SshBoard::~SshBoard() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool SshBoard::Start() {
  // The free port is only free when it was asked for: another test's board may take it
  // before ours binds it. Ours then ends at once, and tries another.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (Launch(FreePort())) return true;
    if (pid_ > 0) break;  // started but never listened: no other port helps
  }
  Stop();
  return false;
}

bool SshBoard::Launch(uint16_t port) {
  port_ = port;
  const std::string config = dir_ + "/sshd_config";
  {
    auto yes = [](bool on) { return on ? "yes" : "no"; };
    std::ofstream out(config);
    out << "Port " << port_ << "\n"
        << "ListenAddress 127.0.0.1\n"
        << "HostKey " << dir_ << "/host_key\n"
        << "PidFile none\n"
        << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
        << "StrictModes no\n"
        << "UsePAM " << yes(options_.interactive) << "\n"
        << "PubkeyAuthentication " << yes(options_.keys) << "\n"
        << "PasswordAuthentication " << yes(options_.passwords || options_.empty_passwords) << "\n"
        << "KbdInteractiveAuthentication " << yes(options_.interactive) << "\n"
        << "PermitEmptyPasswords " << yes(options_.empty_passwords) << "\n"
        << "PermitRootLogin prohibit-password\n"
        << "MaxAuthTries 10\n"
        << "PrintMotd no\n"
        << "PrintLastLog no\n"
        << "UseDNS no\n"
        << "X11Forwarding no\n"
        << "AllowTcpForwarding no\n"
        << "AllowAgentForwarding no\n"
        << "LogLevel VERBOSE\n"
        // The account's shell reads its HOME's startup files even for a forced command
        // (bash does under sshd): a HOME of the board's own keeps what they print, and
        // what they do to the account's files, out of the far end's words.
        << "SetEnv HOME=" << dir_ << "/home\n"
        << "ForceCommand " << options_.command << "\n";
  }
  const std::string sshd = Sshd();
  const std::string log = dir_ + "/sshd.log";
  const std::string out_path = dir_ + "/sshd.out";
  std::vector<std::string> argv = {sshd, "-D", "-f", config, "-E", log};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own: the board is stopped with every session it started. A test
    // that dies without stopping it takes it along.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(null);
  close(out);
  if (pid_ < 0) {
    error_ = "cannot start sshd";
    return false;
  }
  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Gone at once: most often the port was taken meanwhile.
      pid_ = -1;
      error_ = "sshd ended at start: " + ReadAll(out_path) + ReadAll(log);
      return false;
    }
    // Its own log, not a connection: a connection could reach another board on a port
    // that ours failed to bind.
    if (ReadAll(log).find(listening) != std::string::npos && Answers(port_)) {
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  error_ = "sshd does not listen: " + ReadAll(log);
  return false;
}

void SshBoard::Stop() {
  if (pid_ <= 0) return;
  const pid_t group = pid_;
  pid_ = -1;
  kill(-group, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = waitpid(group, nullptr, WNOHANG) == group;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  // Whatever of the group is left (a session's monitor) goes too.
  kill(-group, SIGKILL);
  if (!ended) waitpid(group, nullptr, 0);
}

std::string SshBoard::HostKeyLine() const {
  const std::vector<std::string> fields = Fields(ReadAll(dir_ + "/host_key.pub"));
  return fields.size() >= 2 ? fields[0] + " " + fields[1] : "";
}

std::string SshBoard::HostFingerprint() const {
  std::string out;
  if (RunProgram({"ssh-keygen", "-l", "-E", "sha256", "-f", dir_ + "/host_key.pub"}, &out) != 0) {
    return "";
  }
  const std::vector<std::string> fields = Fields(out);
  return fields.size() >= 2 ? fields[1] : "";
}

bool SshBoard::AuthorizeKey(const std::string& home, const std::string& type) {
  const std::string ssh_dir = home + "/.ssh";
  std::error_code ec;
  fs::create_directories(ssh_dir, ec);
  chmod(ssh_dir.c_str(), 0700);
  const std::string key = MakeKey(ssh_dir, "id_" + type, type);
  if (key.empty()) return false;
  std::ofstream(dir_ + "/authorized_keys", std::ios::app) << key << "\n";
  return true;
}

std::string SshBoard::Log() const { return ReadAll(dir_ + "/sshd.log"); }

bool SshBoard::WaitLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return Log().find(text) != std::string::npos;
}

}  // namespace ssh_board
