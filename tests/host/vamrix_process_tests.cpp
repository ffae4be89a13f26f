// What a user sees of vamrix itself, run as a process: the lines on standard error and the
// exit code when there is no display, a malformed vamrix.cfg, a start directory that cannot
// be written, an option without its value.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exit_code = -1;  // -1: killed at the time limit
  std::string out;
  std::string err;
};

// Runs build/vamrix with the arguments and an environment without any display.
Outcome RunVamrix(const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    const std::string program = std::string(VAMRIX_BINARY_DIR) + "/vamrix";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  if (out_open || err_open) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (WIFEXITED(status) && !(out_open || err_open)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

class VamrixProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vamrix-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(VamrixProcess, NoDisplayIsOneLineAndAnErrorUnlessHeadless) {
#if !VAMRIX_WINDOW
  GTEST_SKIP() << "built without the window front end";
#endif
  Outcome o = RunVamrix({"--home", dir_.string()});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "vamrix: no display: start with --headless, or set DISPLAY\n");
  EXPECT_EQ(o.out, "");
  // Nothing was started: no files in the start directory but the check's.
  EXPECT_FALSE(fs::exists(dir_ / "vamrix.cfg"));

  // With --headless it runs (and a script ends it).
  std::ofstream(dir_ / "quit.txt") << "quit\n";
  o = RunVamrix({"--headless", "--home", dir_.string(), "--input", (dir_ / "quit.txt").string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "vamrix.cfg"));
}

TEST_F(VamrixProcess, AMalformedConfigurationIsToldOnStandardErrorEscapedAndCut) {
  std::string line = "\x01garbage\xFF";
  line += std::string(100, 'x');
  std::ofstream(dir_ / "vamrix.cfg", std::ios::binary) << line << "\r\n";
  Outcome o = RunVamrix({"--headless", "--home", dir_.string()});
  EXPECT_EQ(o.exit_code, 2);
  const std::string quoted = "\"\\x01garbage\\xFF" + std::string(51, 'x') + "\"...";
  EXPECT_EQ(o.err, "Vamrix: " + (fs::canonical(dir_) / "vamrix.cfg").string() + " line 1: " +
                       quoted + " is not a number\r\n");
  EXPECT_EQ(o.out.find("garbage"), std::string::npos) << "not on standard output";
}

TEST_F(VamrixProcess, AStartDirectoryThatCannotBeWrittenIsToldAtStart) {
  fs::path home = dir_ / "read-only";
  fs::create_directory(home);
  fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);
  if (access(home.c_str(), W_OK) == 0) {
    home = "/sys";  // permissions do not hold for this user (root)
    if (access("/sys", F_OK) != 0) GTEST_SKIP() << "no directory here refuses writing";
  }
  Outcome o = RunVamrix({"--headless", "--home", home.string()});
  // The warning comes first, then the fatal error of the first file written.
  const std::string warning = "vamrix: the start directory " + home.string() + " cannot be written (";
  EXPECT_EQ(o.err.rfind(warning, 0), 0u) << o.err;
  EXPECT_NE(o.err.find("cannot write " + (home / "vamrix.cfg").string()), std::string::npos) << o.err;
  EXPECT_EQ(o.exit_code, 3);
}

// A script that does not parse and one that fails while it plays say where in one form.
TEST_F(VamrixProcess, InputScriptErrorsNameTheFileAndLine) {
  const std::string script = (dir_ / "script.txt").string();
  std::ofstream(script) << "# comment\nfrobnicate 1\n";
  Outcome o = RunVamrix({"--headless", "--home", dir_.string(), "--input", script});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err.rfind("vamrix: " + script + ":2: ", 0), 0u) << o.err;

  std::ofstream(script) << "wait 10\nwaittext NEVER-SHOWN 100\n";
  o = RunVamrix({"--headless", "--home", dir_.string(), "--input", script});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "vamrix: " + script + ":2: the text did not appear within 100 ms\n");
}

TEST_F(VamrixProcess, OptionsWithoutTheirValueAndTheHelp) {
  Outcome o = RunVamrix({"--home"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "vamrix: --home needs a value (see --help)\n");
  o = RunVamrix({"--help"});
  EXPECT_EQ(o.exit_code, 0);
  for (const char* option : {"phonebook=FILE", "listen=PORT", "dialtimeout=S", "guard=N",
                             "connects while DTR", "--home DIR", "ssh:USER@HOST[:PORT]",
                             "NUMBER HOST[:PORT] ssh USER", "phonebook.txt", "ssh_known_hosts"}) {
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
