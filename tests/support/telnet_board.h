#pragma once
// A bulletin board on 127.0.0.1 for the virtual-modem tests: a TCP server on an ephemeral
// port that runs a real program (lrzsz's sz, sx, rz, rx, or any command) for each call,
// with the program's standard input and standard output on pseudo-terminals in raw mode
// (one each, so that a program that flushes its terminal as it exits loses nothing it
// wrote), and relays between the caller's socket and them.
//
// In the telnet modes the board speaks telnet as a board's server does (RFC 854):
//   - it opens the call with IAC WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD,
//     DO TERMINAL-TYPE and, in Mode::kTelnet, WILL BINARY and DO BINARY (RFC 856);
//   - it answers every WILL/WONT/DO/DONT by the RFC 1143 rules (an option it asked for is
//     not answered again; one it does not know is refused), asks for the terminal type
//     once the caller agrees to send it (RFC 1091) and ignores other commands (NOP, GA, ...);
//   - a data 255 is IAC IAC on the wire in both directions;
//   - outside binary mode a bare CR is CR NUL on the wire in both directions (CR LF stays
//     CR LF); on the way in CR NUL becomes CR. Mode::kTelnetNvt refuses BINARY both ways,
//     so an 8-bit transfer passes only if the caller does CR NUL right.
// In Mode::kRaw the bytes pass unchanged and nothing is negotiated.
//
// Bytes the caller sends before the program starts are read (and answered, in telnet) but
// not passed on. When the program ends, what it wrote is relayed, then `after`; the call
// stays up until the caller hangs up. The board takes one call at a time; each call runs
// the program afresh. A Zmodem download from the board is the same board with argv
// {"sz", "file"} (or {"sz", "-8", "file"}, ...).
//
// Use:
//   telnet_board::TelnetBoard board({"sx", "-k", "data.bin"}, {.cwd = dir});
//   ... the program dials "ATDT127.0.0.1:" + std::to_string(board.port()) ...
//   EXPECT_EQ(board.WaitPeer(90s), 0) << board.PeerErrors();
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_test_server.h"

namespace telnet_board {

enum class Mode : uint8_t {
  kTelnet,     // offers and accepts BINARY both ways
  kTelnetNvt,  // refuses BINARY: CR NUL stuffing both ways
  kRaw,        // no telnet at all
};

struct BoardOptions {
  Mode mode = Mode::kTelnet;
  std::string cwd = ".";         // the program's working directory
  bool start_on_connect = true;  // false: the program starts at StartPeer()
  std::string banner;            // sent on connect, before the program starts
  std::string after;             // sent once the program has ended
};

// What the board saw of one call.
struct CallRecord {
  std::string from_caller;     // wire bytes the caller sent (telnet commands included)
  std::string to_caller;       // wire bytes the board sent
  std::string to_program;      // data bytes passed to the program
  std::string terminal_type;   // what the caller answered to TERMINAL-TYPE SEND
  bool caller_binary = false;  // the caller agreed to send in binary mode
  bool board_binary = false;   // the caller agreed that the board sends in binary mode
};

// The board's side of telnet as a pure state machine (kept apart for the board's own
// tests). Decode takes wire bytes from the caller; Encode gives the wire form of data.
class ServerTelnet {
 public:
  explicit ServerTelnet(bool binary) : binary_offered_(binary) {}
  std::string Greeting();
  void Decode(uint8_t wire, std::string& data, std::string& reply);
  // A chunk of program output; a CR at its end is sent as CR NUL (outside binary mode) so
  // nothing waits for a byte that may never come.
  std::string Encode(const std::string& data) const;
  bool CallerBinary() const { return him_[kBinary] == State::kYes; }
  bool BoardBinary() const { return us_[kBinary] == State::kYes; }
  const std::string& terminal_type() const { return terminal_type_; }

 private:
  enum class State : uint8_t { kNo, kYes, kWantYes };
  enum class Rx : uint8_t { kData, kCr, kIac, kVerb, kSbOption, kSbData, kSbIac };
  static constexpr uint8_t kBinary = 0;
  bool WeDo(uint8_t option) const;
  bool HeMay(uint8_t option) const;
  void OnVerb(uint8_t verb, uint8_t option, std::string& reply);
  void OnSubnegotiation(std::string& reply);

  bool binary_offered_;
  Rx rx_ = Rx::kData;
  uint8_t verb_ = 0;
  uint8_t sb_option_ = 0;
  std::string sb_;
  State us_[256] = {};
  State him_[256] = {};
  std::string terminal_type_;
};

class TelnetBoard {
 public:
  TelnetBoard(std::vector<std::string> argv, BoardOptions options);
  ~TelnetBoard();  // ends a call in progress (its program is killed)
  TelnetBoard(const TelnetBoard&) = delete;
  TelnetBoard& operator=(const TelnetBoard&) = delete;

  uint16_t port() const { return server_.port(); }
  // Starts the program of the call that is up (with start_on_connect false).
  void StartPeer();
  bool WaitConnected(std::chrono::milliseconds timeout);
  // The exit status of the current call's program once it ended; -1 on time-out (the
  // program is then killed).
  int WaitPeer(std::chrono::milliseconds timeout);
  std::string PeerErrors() const;
  // True once the caller of the current call hung up.
  bool WaitHungUp(std::chrono::milliseconds timeout);
  CallRecord Record() const;
  int Calls() const;

 private:
  void Run();
  void Serve(int fd);

  const std::vector<std::string> argv_;
  const BoardOptions options_;
  tcp_test::TestServer server_;  // the listening socket and the call's connection
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool start_requested_ = false;
  bool connected_ = false;
  bool hung_up_ = false;
  bool kill_peer_ = false;
  int calls_ = 0;
  std::optional<int> peer_status_;
  std::string peer_errors_;
  CallRecord record_;
  std::thread thread_;
};

}  // namespace telnet_board
