#include "support/telnet_board.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "support/peer_process.h"

namespace telnet_board {

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;
constexpr uint8_t kOptTtype = 24;
constexpr uint8_t kTtypeIs = 0;
constexpr uint8_t kTtypeSend = 1;

// Output waiting in either direction beyond which the board stops reading that source,
// so a slow side holds the other back instead of the board buffering a whole file.
constexpr size_t kHoldBytes = 64 * 1024;

void Command(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes what it can of out; false when the other side is gone.
bool Flush(int fd, std::string& out, bool socket) {
  while (!out.empty()) {
    const ssize_t n =
        socket ? send(fd, out.data(), out.size(), MSG_NOSIGNAL) : write(fd, out.data(), out.size());
    if (n > 0) {
      out.erase(0, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
  return true;
}

// A pseudo-terminal in raw mode: the master for the board, the slave's path for the
// program. The board keeps the slave open until the program has ended, so the master
// never reads end-of-file while the program is still opening it.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    char name[PATH_MAX];
    if (ptsname_r(master, name, sizeof name) != 0) return false;
    path = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &tio) != 0) return false;
    SetNonBlocking(master);
    return true;
  }
  void CloseSlave() {
    if (slave >= 0) close(slave);
    slave = -1;
  }
  ~Pty() {
    CloseSlave();
    if (master >= 0) close(master);
  }
};

// The program's terminal: standard input on one pty, standard output on another. A
// program that flushes its terminal as it exits (lrzsz does, on standard input) would
// otherwise throw away the last bytes it wrote before the board could read them: the
// final ACK of an Xmodem receive, the "OO" of Zmodem.
struct PeerTerminal {
  Pty in;
  Pty out;
  bool Open() { return in.Open() && out.Open(); }
  void CloseSlaves() {
    in.CloseSlave();
    out.CloseSlave();
  }
};

}  // namespace

// --- telnet, the server's side ------------------------------------------------------

bool ServerTelnet::WeDo(uint8_t option) const {
  return option == kOptEcho || option == kOptSga || (binary_offered_ && option == kBinary);
}

bool ServerTelnet::HeMay(uint8_t option) const {
  return option == kOptSga || option == kOptTtype || (binary_offered_ && option == kBinary);
}

std::string ServerTelnet::Greeting() {
  std::string out;
  auto offer = [&](uint8_t option) {
    us_[option] = State::kWantYes;
    Command(out, kWill, option);
  };
  auto ask = [&](uint8_t option) {
    him_[option] = State::kWantYes;
    Command(out, kDo, option);
  };
  offer(kOptEcho);
  offer(kOptSga);
  ask(kOptSga);
  ask(kOptTtype);
  if (binary_offered_) {
    offer(kBinary);
    ask(kBinary);
  }
  return out;
}

// RFC 1143, without the queue: WILL/DO answer our request or are agreed to or refused;
// WONT/DONT are always agreed to.
void ServerTelnet::OnVerb(uint8_t verb, uint8_t option, std::string& reply) {
  const bool his = verb == kWill || verb == kWont;
  const bool on = verb == kWill || verb == kDo;
  State& s = his ? him_[option] : us_[option];
  const bool acceptable = his ? HeMay(option) : WeDo(option);
  if (on) {
    if (s == State::kYes) return;
    if (s == State::kWantYes) {
      s = State::kYes;
    } else if (acceptable) {
      s = State::kYes;
      Command(reply, his ? kDo : kWill, option);
    } else {
      Command(reply, his ? kDont : kWont, option);
      return;
    }
    if (his && option == kOptTtype) {
      reply += std::string{static_cast<char>(kIac),      static_cast<char>(kSb),
                           static_cast<char>(kOptTtype), static_cast<char>(kTtypeSend),
                           static_cast<char>(kIac),      static_cast<char>(kSe)};
    }
    return;
  }
  if (s == State::kYes) Command(reply, his ? kDont : kWont, option);
  s = State::kNo;
}

void ServerTelnet::OnSubnegotiation(std::string&) {
  if (sb_option_ == kOptTtype && !sb_.empty() && static_cast<uint8_t>(sb_[0]) == kTtypeIs) {
    terminal_type_ = sb_.substr(1);
  }
}

void ServerTelnet::Decode(uint8_t wire, std::string& data, std::string& reply) {
  switch (rx_) {
    case Rx::kCr:
      rx_ = Rx::kData;
      if (wire == 0) return;  // CR NUL: a bare CR, already passed on
      [[fallthrough]];
    case Rx::kData:
      if (wire == kIac) {
        rx_ = Rx::kIac;
      } else {
        data.push_back(static_cast<char>(wire));
        if (wire == '\r' && !CallerBinary()) rx_ = Rx::kCr;
      }
      return;
    case Rx::kIac:
      rx_ = Rx::kData;
      if (wire == kIac) {
        data.push_back(static_cast<char>(kIac));
      } else if (wire >= kWill && wire <= kDont) {
        verb_ = wire;
        rx_ = Rx::kVerb;
      } else if (wire == kSb) {
        rx_ = Rx::kSbOption;
      }
      return;  // NOP, GA, AYT, ...: nothing to do
    case Rx::kVerb:
      rx_ = Rx::kData;
      OnVerb(verb_, wire, reply);
      return;
    case Rx::kSbOption:
      sb_option_ = wire;
      sb_.clear();
      rx_ = Rx::kSbData;
      return;
    case Rx::kSbData:
      if (wire == kIac) {
        rx_ = Rx::kSbIac;
      } else {
        sb_.push_back(static_cast<char>(wire));
      }
      return;
    case Rx::kSbIac:
      if (wire == kSe) {
        rx_ = Rx::kData;
        OnSubnegotiation(reply);
      } else {
        sb_.push_back(static_cast<char>(wire));  // IAC IAC: a 255 in the body
        rx_ = Rx::kSbData;
      }
      return;
  }
}

std::string ServerTelnet::Encode(const std::string& data) const {
  std::string wire;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    wire.push_back(static_cast<char>(b));
    if (b == kIac) {
      wire.push_back(static_cast<char>(kIac));
    } else if (b == '\r' && !BoardBinary() && (i + 1 == data.size() || data[i + 1] != '\n')) {
      wire.push_back('\0');
    }
  }
  return wire;
}

// --- the board --------------------------------------------------------------------------

TelnetBoard::TelnetBoard(std::vector<std::string> argv, BoardOptions options)
    : argv_(std::move(argv)), options_(std::move(options)) {
  thread_ = std::thread([this] { Run(); });
}

TelnetBoard::~TelnetBoard() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TelnetBoard::StartPeer() {
  {
    std::lock_guard lock(mu_);
    start_requested_ = true;
  }
  changed_.notify_all();
}

bool TelnetBoard::WaitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return connected_; });
}

int TelnetBoard::WaitPeer(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (changed_.wait_for(lock, timeout, [&] { return peer_status_.has_value(); })) {
    return *peer_status_;
  }
  kill_peer_ = true;
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return peer_status_.has_value(); });
  return -1;
}

std::string TelnetBoard::PeerErrors() const {
  std::lock_guard lock(mu_);
  return peer_errors_;
}

bool TelnetBoard::WaitHungUp(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return hung_up_; });
}

CallRecord TelnetBoard::Record() const {
  std::lock_guard lock(mu_);
  return record_;
}

int TelnetBoard::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void TelnetBoard::Run() {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
    }
    if (!server_.Accept(std::chrono::milliseconds(20))) continue;
    SetNonBlocking(server_.client_fd());
    Serve(server_.client_fd());
    server_.CloseClient();
  }
}

void TelnetBoard::Serve(int fd) {
  const bool telnet = options_.mode != Mode::kRaw;
  ServerTelnet codec(options_.mode == Mode::kTelnet);
  std::string to_caller = telnet ? codec.Greeting() : std::string();
  std::string to_program;
  {
    std::lock_guard lock(mu_);
    ++calls_;
    connected_ = true;
    hung_up_ = false;
    start_requested_ = false;
    kill_peer_ = false;
    peer_status_.reset();
    peer_errors_.clear();
    record_ = CallRecord{};
    record_.to_caller = to_caller;
  }
  changed_.notify_all();
  auto encode = [&](const std::string& data) { return telnet ? codec.Encode(data) : data; };
  auto send_caller = [&](const std::string& wire) {
    to_caller += wire;
    std::lock_guard lock(mu_);
    record_.to_caller += wire;
  };
  if (!options_.banner.empty()) send_caller(encode(options_.banner));

  std::unique_ptr<PeerTerminal> pty;
  std::unique_ptr<peer_process::Peer> peer;
  bool peer_done = false;
  bool caller_gone = false;
  while (!caller_gone) {
    bool start = false;
    bool kill = false;
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
      start = !pty && !peer_done && (options_.start_on_connect || start_requested_);
      kill = kill_peer_;
    }
    if (start) {
      pty = std::make_unique<PeerTerminal>();
      if (pty->Open()) {
        peer =
            std::make_unique<peer_process::Peer>(argv_, pty->in.path, options_.cwd, pty->out.path);
      }
      if (!peer || !peer->started()) {
        std::lock_guard lock(mu_);
        peer_status_ = 127;
        peer_errors_ = "the board could not start " + argv_[0];
        peer_done = true;
        pty.reset();
        peer.reset();
      }
      changed_.notify_all();
    }
    if (peer && kill) {
      std::lock_guard lock(mu_);
      peer_errors_ = peer->ErrorOutput();
      peer_status_ = -1;
      peer.reset();  // kills it; the master then reads what it wrote and fails
    }
    if (peer) {
      if (const std::optional<int> status = peer->Poll()) {
        std::lock_guard lock(mu_);
        peer_status_ = *status;
        peer_errors_ = peer->ErrorOutput();
        peer.reset();
      }
    }
    // The program is gone: once no one holds the slave, the master reads what the program
    // wrote last and then fails, and the call goes on without it.
    if (pty && !peer) pty->CloseSlaves();

    pollfd fds[3] = {
        {fd, 0, 0}, {pty ? pty->out.master : -1, 0, 0}, {pty ? pty->in.master : -1, 0, 0}};
    if (to_program.size() < kHoldBytes) fds[0].events |= POLLIN;
    if (!to_caller.empty()) fds[0].events |= POLLOUT;
    if (pty && to_caller.size() < kHoldBytes) fds[1].events |= POLLIN;
    // What the program writes to its standard input (a terminal echo) goes out as well.
    if (pty && to_caller.size() < kHoldBytes) fds[2].events |= POLLIN;
    if (pty && !to_program.empty()) fds[2].events |= POLLOUT;
    poll(fds, 3, 20);

    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        caller_gone = true;
      } else if (n > 0) {
        std::string data;
        std::string reply;
        if (telnet) {
          for (ssize_t i = 0; i < n; ++i)
            codec.Decode(static_cast<uint8_t>(buffer[i]), data, reply);
        } else {
          data.assign(buffer, static_cast<size_t>(n));
        }
        // Bytes typed before the program runs, or after it ended, reach nobody.
        if (pty) to_program += data;
        to_caller += reply;
        std::lock_guard lock(mu_);
        record_.from_caller.append(buffer, static_cast<size_t>(n));
        record_.to_caller += reply;
        if (pty) record_.to_program += data;
        record_.terminal_type = codec.terminal_type();
        record_.caller_binary = codec.CallerBinary();
        record_.board_binary = codec.BoardBinary();
      }
    }
    if (pty && (fds[2].revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = read(pty->in.master, buffer, sizeof buffer);
      if (n > 0) send_caller(encode(std::string(buffer, static_cast<size_t>(n))));
    }
    if (pty && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = read(pty->out.master, buffer, sizeof buffer);
      if (n > 0) {
        send_caller(encode(std::string(buffer, static_cast<size_t>(n))));
      } else if (!peer && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
        pty.reset();
        to_program.clear();
        peer_done = true;
        send_caller(encode(options_.after));
        changed_.notify_all();
      }
    }
    if (pty && !Flush(pty->in.master, to_program, false)) to_program.clear();
    if (!Flush(fd, to_caller, true)) caller_gone = true;
  }
  {
    std::lock_guard lock(mu_);
    connected_ = false;
    hung_up_ = caller_gone;
    if (peer && !peer_status_) {
      peer.reset();
      peer_status_ = -1;
    }
  }
  changed_.notify_all();
}

}  // namespace telnet_board
