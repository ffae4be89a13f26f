#pragma once
// Placing an SSH call for the virtual modem: the TCP connection, the host key checked
// against the start directory's known hosts, the login, and a session channel with a pty
// and a shell. Everything runs on the caller's thread (the modem's worker), in steps of at
// most 20 ms between which the caller's cancel flag and the time limit are looked at.
#include <atomic>
#include <memory>
#include <string>

#include "platform/serial/lines/ssh_stream.h"

namespace pc {

struct SshCallRequest {
  std::string host;
  uint16_t port = 22;
  std::string user;
  std::string password;          // empty: the password methods are not tried
  std::string known_hosts_path;  // OpenSSH's known_hosts format
  int timeout_ms = 50000;
};

struct SshCallOutcome {
  enum class Status : uint8_t {
    kConnected,
    kCannotConnect,   // no TCP connection, or no SSH server behind it
    kHostKeyChanged,  // the host's key is not the one recorded
    kHostKeyUnchecked,
    kLoginRefused,    // no method let us in
    kSessionRefused,  // logged in, but no session channel, pty or shell
    kTimedOut,
    kCancelled,
  };
  Status status = Status::kCannotConnect;
  std::unique_ptr<SshStream> stream;  // kConnected: not started yet
  // One line for the user: why the call failed, or what was learnt while placing it
  // ("SSH: NEW HOST KEY SAVED SHA256:..."). Never holds the password.
  std::string text;
};

// The terminal type and size the far end's pty gets.
inline constexpr const char* kSshTerminalType = "ansi";
inline constexpr int kSshColumns = 80;
inline constexpr int kSshRows = 25;

// Logs in with, in this order: "none"; public keys (the SSH agent, then the id_* files in
// $HOME/.ssh, HOME taken from the environment); the password through the password and
// the keyboard-interactive methods. An unknown host's key is recorded in the known hosts
// file; a changed one refuses the call and changes nothing.
SshCallOutcome PlaceSshCall(const SshCallRequest& request, const std::atomic<bool>* cancel);

}  // namespace pc
