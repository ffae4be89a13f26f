#pragma once
// A real peer program (lrzsz's sx, rx, sz, rz) run as a black box on a terminal line:
// its standard input and output are the pty slave, its standard error is kept in a file.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace peer_process {

class Peer {
 public:
  // Starts argv[0] (found on PATH) in directory cwd on the terminal tty; with out_tty its
  // standard output is that second terminal instead.
  Peer(const std::vector<std::string>& argv, const std::string& tty, const std::string& cwd,
       const std::string& out_tty = "");
  ~Peer();  // kills a peer that still runs
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status, or -1 when the peer had to be killed after the time-out.
  int Wait(std::chrono::milliseconds timeout);
  // The exit status once the peer has ended (reaped here), nullopt while it runs.
  std::optional<int> Poll();
  std::string ErrorOutput() const;

 private:
  pid_t pid_ = -1;
  std::string stderr_path_;
};

// Whether a program can be found on PATH (tests skip what they cannot run).
bool Installed(const std::string& program);

}  // namespace peer_process
