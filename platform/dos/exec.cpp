// Program execution. The command tail is split into arguments here and handed to the
// program directly: no shell ever sees it, so ";", "|", "&&" or "$(...)" in a file name
// are just characters of an argument.
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"

namespace pc {

ExecHook::~ExecHook() = default;

namespace {

// Spawn actions and attributes, released however the start ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

uint16_t SpawnError(int error) {
  switch (error) {
    case ENOENT:
      return dos::kFileNotFound;
    case ENOEXEC:
      return dos::kInvalidFormat;
    case ENOMEM:
    case E2BIG:
      return dos::kInsufficientMemory;
    case ENOTDIR:
      return dos::kPathNotFound;
    default:
      return dos::kAccessDenied;
  }
}

}  // namespace

uint16_t Dos::Exec(const std::string& program, const std::string& tail, int& exit_code) {
  exit_code = 0;
  std::string host;
  Location location;
  struct stat st {};
  if (!program.empty() && Locate(program, location) == dos::kOk && !location.host_name.empty()) {
    host = HostFile(location);
  } else if (!program.empty() && program[0] == '/' && stat(program.c_str(), &st) == 0) {
    host = program;  // a host path such as the shell that COMSPEC falls back to
  }
  if (host.empty() || stat(host.c_str(), &st) != 0) return dos::kFileNotFound;
  if (S_ISDIR(st.st_mode)) return dos::kAccessDenied;

  std::vector<std::string> args = dosfs::SplitCommandTail(tail);
  // The program runs on the host and knows host paths only: an argument that names an
  // existing DOS file (V:\DIR\NAME.TXT, NAME.TXT in the current directory) is given as
  // that file's host path. Anything else passes as it is.
  for (std::string& arg : args) {
    Location file;
    struct stat file_st {};
    if (arg.empty() || arg[0] == '-' || Locate(arg, file) != dos::kOk || file.host_name.empty()) {
      continue;
    }
    const std::string file_host = HostFile(file);
    if (stat(file_host.c_str(), &file_st) == 0 && S_ISREG(file_st.st_mode)) arg = file_host;
  }
  args.insert(args.begin(), host);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string cwd = HostDir(current_drive_, current_dirs_.at(current_drive_));

  SpawnSetup setup;
  // The child starts with default signal handling and nothing blocked, whatever the
  // machine's threads ignore or block for themselves.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(setup.attributes(), &none);
  posix_spawnattr_setsigdefault(setup.attributes(), &all);
  posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addchdir_np(setup.actions(), cwd.c_str());

  ExecIo io;
  if (exec_hook_ != nullptr) io = exec_hook_->BeforeChild(host);
  if (io.stdin_fd >= 0) posix_spawn_file_actions_adddup2(setup.actions(), io.stdin_fd, 0);
  if (io.stdout_fd >= 0) posix_spawn_file_actions_adddup2(setup.actions(), io.stdout_fd, 1);

  pid_t pid = -1;
  int error = posix_spawn(&pid, host.c_str(), setup.actions(), setup.attributes(), argv.data(),
                          envp.data());
  uint16_t result = dos::kOk;
  if (error != 0) {
    result = SpawnError(error);
  } else {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_code = 128 + WTERMSIG(status);  // the host shell's convention
    }
  }
  if (exec_hook_ != nullptr) exec_hook_->AfterChild();
  return result;
}

}  // namespace pc
