#pragma once
// TCP plumbing shared by the network lines: address parsing, a cancellable connect with
// a time limit, and a listening socket. Plain POSIX sockets; every fd returned is owned
// by the caller.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

enum class ConnectError : uint8_t {
  kNone,
  kRefused,      // the host answered with a reset: nobody listens on the port
  kUnresolved,   // the name has no address
  kTimeout,      // no answer within the time limit
  kUnreachable,  // no route to the network or host
  kCancelled,    // the caller gave up
  kOther,
};

struct ConnectResult {
  int fd = -1;
  ConnectError error = ConnectError::kNone;
  std::string message;
};

// Splits "host:port", "[v6addr]:port", "host" (default_port) into its parts. False for
// an empty host or a port outside 1..65535.
bool SplitHostPort(std::string_view text, uint16_t default_port, std::string& host,
                   uint16_t& port);

// Resolves host (IPv4 or IPv6) and connects to the first address that answers. The
// returned socket is blocking, with TCP_NODELAY. cancel, when given, is polled about
// every 20 ms.
ConnectResult ConnectTcp(const std::string& host, uint16_t port, int timeout_ms,
                         const std::atomic<bool>* cancel = nullptr);

// A listening socket on every local address (IPv6 dual-stack, else IPv4); port 0 picks
// a free one. Returns -1 and sets error on failure.
int ListenTcp(uint16_t port, std::string& error);
// The local port of a bound socket, 0 on error.
uint16_t LocalPort(int fd);

}  // namespace pc
