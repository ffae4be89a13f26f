// The far ends the network line tests talk to: a one-connection TCP server on 127.0.0.1,
// a plain connecting client, a listener that counts its calls and a polling wait.
// Header-only: the device tests link only the device's own library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/serial/line.h"

namespace tcp_test {

// A one-connection TCP server on 127.0.0.1 with an ephemeral port.
class TestServer {
 public:
  // receive_buffer > 0: a small receive window for the connections, set before listening
  // so that a peer that does not read holds the sender back soon.
  // listen_now false: the port is bound (refusing connections) until Listen().
  explicit TestServer(int receive_buffer = 0, bool listen_now = true) {
    // Close-on-exec: a test that forks a peer program does not hand it the connections.
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (listen_now) Listen();
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~TestServer() {
    CloseClient();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  void Listen() { EXPECT_EQ(listen(listen_fd_, 4), 0); }
  bool Accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return false;
    client_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_fd_ >= 0;
  }
  // send() may take less than all on a full socket buffer: loops until every byte went.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(client_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // Reads until count bytes arrived or the time is up.
  std::string Read(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{client_fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) != 1) continue;
      char buf[4096];
      const ssize_t n = recv(client_fd_, buf, std::min(sizeof(buf), count - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // True when the peer closed its side within the time.
  bool WaitEof(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{client_fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) != 1) continue;
      char buf[256];
      if (recv(client_fd_, buf, sizeof(buf), 0) <= 0) return true;
    }
    return false;
  }
  void CloseClient() {
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
  }
  // Stops listening: connections to port() are refused from now on.
  void CloseListener() {
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }
  int client_fd() const { return client_fd_; }

 private:
  int listen_fd_ = -1;
  int client_fd_ = -1;
  uint16_t port_ = 0;
};

// A connected socket to 127.0.0.1:port, or -1 when the connection is refused.
inline int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Polls until condition() holds or the time is up; gives its last value.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Counts the line's calls, from whichever thread makes them.
class CountingListener : public pc::LineListener {
 public:
  void OnReceiveReady() override { ++receive; }
  void OnModemStatusChanged() override { ++status; }
  std::atomic<int> receive{0};
  std::atomic<int> status{0};
};

}  // namespace tcp_test
