#include "platform/serial/lines/modem.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>

#include "platform/serial/lines/net_socket.h"
#include "platform/serial/lines/ssh_call.h"
#include "platform/serial/lines/telnet.h"

namespace pc {

namespace {

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

bool ParseModemOption(const std::string& option, ModemLineOptions& options, std::string& error) {
  if (option.rfind("modem", 0) != 0) {
    error = "not a modem option: " + option;
    return false;
  }
  std::string rest = option.substr(5);
  if (rest.empty()) return true;
  if (rest[0] != ',' && rest[0] != ':') {
    error = "bad modem option: " + option;
    return false;
  }
  rest.erase(0, 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    const std::string item = rest.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    int number = 0;
    if (key == "phonebook" && !value.empty()) {
      options.phonebook_path = value;
    } else if (key == "listen" && ParseNumber(value, 0, 65535, number)) {
      options.listen_port = number;
    } else if (key == "dialtimeout" && ParseNumber(value, 1, 255, number)) {
      options.core.dial_wait_s = static_cast<uint8_t>(number);
    } else if (key == "guard" && ParseNumber(value, 0, 255, number)) {
      options.core.guard_50ths = static_cast<uint8_t>(number);
    } else {
      error = "bad modem option '" + item +
              "' (phonebook=FILE, listen=PORT, dialtimeout=S, guard=N)";
      return false;
    }
  }
  return true;
}

std::unique_ptr<ModemLine> ModemLine::Create(const ModemLineOptions& options,
                                             std::string& error) {
  // A phone book named on the command line that is not there is a mistake seen at once;
  // what it holds is read at every dial, so that it can be edited while the program runs.
  if (!options.phonebook_path.empty() && !std::ifstream(options.phonebook_path)) {
    error = "cannot open phone book " + options.phonebook_path;
    return nullptr;
  }
  int listen_fd = -1;
  if (options.listen_port >= 0) {
    listen_fd = ListenTcp(static_cast<uint16_t>(options.listen_port), error);
    if (listen_fd < 0) return nullptr;
  }
  return std::make_unique<ModemLine>(options, listen_fd);
}

ModemLine::ModemLine(ModemLineOptions options, int listen_fd)
    : options_(std::move(options)),
      listen_fd_(listen_fd),
      start_(std::chrono::steady_clock::now()),
      core_(options_.core) {
  if (listen_fd_ >= 0) listen_port_ = LocalPort(listen_fd_);
  worker_ = std::thread([this] { WorkerLoop(); });
  if (listen_fd_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
}

ModemLine::~ModemLine() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    dial_cancel_ = true;
  }
  stop_accept_ = true;
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_ptr<CallStream> session;
  std::vector<std::unique_ptr<CallStream>> retired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    session = std::move(session_);
    retired = std::move(retired_);
    if (pending_call_fd_ >= 0) close(pending_call_fd_);
    pending_call_fd_ = -1;
  }
  session.reset();  // joins its threads; their callbacks find no session and return
  retired.clear();
  if (listen_fd_ >= 0) close(listen_fd_);
}

uint64_t ModemLine::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start_)
                                   .count());
}

void ModemLine::SetListener(LineListener* listener) { listener_.Set(listener); }

uint8_t ModemLine::StatusLocked() const {
  // CTS falls while the call's send queue is long, as a modem's buffer fills.
  uint8_t bits = modem_in::kDsr;
  if (!session_ || session_->SendRoom()) bits |= modem_in::kCts;
  if (core_.Dcd()) bits |= modem_in::kDcd;
  if (core_.Ri()) bits |= modem_in::kRi;
  return bits;
}

void ModemLine::Notify(const Notes& notes) {
  if (notes.status) listener_.ModemStatusChanged();
  if (notes.receive) listener_.ReceiveReady();
}

void ModemLine::RetireSessionLocked() {
  if (!session_) return;
  session_->Shutdown();
  retired_.push_back(std::move(session_));
  wake_.notify_all();
}

void ModemLine::StartSessionLocked(std::unique_ptr<CallStream> stream_owned) {
  session_ = std::move(stream_owned);
  CallStream* stream = session_.get();
  session_->Start([this, stream] { OnSessionData(stream); },
                  [this, stream] { OnSessionClosed(stream); },
                  [this] { listener_.ModemStatusChanged(); });
}

void ModemLine::ApplyLocked(ModemActions actions, Notes& notes) {
  for (;;) {
    if (!actions.to_dte.empty()) {
      to_dte_.insert(to_dte_.end(), actions.to_dte.begin(), actions.to_dte.end());
      notes.receive = true;
    }
    if (!actions.to_remote.empty() && session_) session_->Write(actions.to_remote);
    if (actions.cancel_dial) {
      dial_cancel_ = true;
      dial_request_.reset();
      ++dial_generation_;
    }
    if (actions.hang_up) RetireSessionLocked();
    if (actions.reject_call && pending_call_fd_ >= 0) {
      close(pending_call_fd_);
      pending_call_fd_ = -1;
    }
    if (actions.dial) {
      dial_cancel_ = false;
      ++dial_generation_;
      dial_request_ = actions.dial_string;
      dial_timeout_ms_ = core_.Register(7) * 1000;
      wake_.notify_all();
    }
    if (!actions.answer) break;
    ModemActions next;
    if (pending_call_fd_ >= 0) {
      // An incoming call is taken as a plain byte stream.
      StartSessionLocked(std::make_unique<NetStream>(pending_call_fd_, nullptr));
      pending_call_fd_ = -1;
      core_.CallResult(ModemResult::kConnect, NowMs(), next);
    } else {
      core_.CallResult(ModemResult::kNoCarrier, NowMs(), next);
    }
    actions = std::move(next);
  }
  // Compared with what was last reported, since the core may have moved before the
  // actions reached us.
  if (core_.state() != reported_state_) {
    if (core_.state() == ModemState::kOnline) notes.receive = true;  // held data may flow
    reported_state_ = core_.state();
  }
  if (StatusLocked() != reported_status_) {
    notes.status = true;
    reported_status_ = StatusLocked();
  }
  if (core_.NextDeadline()) wake_.notify_all();
}

bool ModemLine::Receive(RxByte& out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!to_dte_.empty()) {
    out = RxByte{to_dte_.front(), 0};
    to_dte_.pop_front();
    return true;
  }
  // Data of the call flows only online; escaped to command mode it waits in the stream
  // (and TCP holds the far end back).
  uint8_t byte = 0;
  if (session_ && core_.state() == ModemState::kOnline && session_->Pop(byte)) {
    out = RxByte{byte, 0};
    return true;
  }
  return false;
}

bool ModemLine::ReceiveReady() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!to_dte_.empty()) return true;
  return session_ && core_.state() == ModemState::kOnline && session_->Ready();
}

void ModemLine::DeferLocked(const Notes& notes) {
  if (!notes.receive && !notes.status) return;
  deferred_.receive = deferred_.receive || notes.receive;
  deferred_.status = deferred_.status || notes.status;
  wake_.notify_all();
}

void ModemLine::Transmit(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mu_);
  Notes notes;
  ModemActions actions;
  core_.FromDte(byte, NowMs(), actions);
  ApplyLocked(std::move(actions), notes);
  DeferLocked(notes);
}

void ModemLine::SetModemControl(bool dtr, bool /*rts*/) {
  std::lock_guard<std::mutex> lock(mu_);
  Notes notes;
  ModemActions actions;
  core_.SetDtr(dtr, NowMs(), actions);
  ApplyLocked(std::move(actions), notes);
  DeferLocked(notes);
}

uint8_t ModemLine::ModemStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  return StatusLocked();
}

void ModemLine::SetLineSettings(const LineSettings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  core_.SetDteBaud(settings.baud);
}

std::string ModemLine::PhonebookPath() const {
  if (!options_.phonebook_path.empty()) return options_.phonebook_path;
  return (options_.start_dir.empty() ? std::string(".") : options_.start_dir) + "/" +
         kDefaultPhonebookName;
}

std::string ModemLine::KnownHostsPath() const {
  return (options_.start_dir.empty() ? std::string(".") : options_.start_dir) + "/" +
         kKnownHostsName;
}

std::string ModemLine::Describe() const {
  std::string text = "modem";
  if (!options_.phonebook_path.empty()) text += " phonebook " + options_.phonebook_path;
  if (listen_fd_ >= 0) text += " listening on port " + std::to_string(listen_port_);
  return text;
}

ModemState ModemLine::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  return core_.state();
}

int ModemLine::Register(int n) const {
  std::lock_guard<std::mutex> lock(mu_);
  return core_.Register(n);
}

void ModemLine::OnSessionData(CallStream* stream) {
  bool online = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    online = stream == session_.get() && core_.state() == ModemState::kOnline;
  }
  if (online) listener_.ReceiveReady();
}

void ModemLine::OnSessionClosed(CallStream* stream) {
  Notes notes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stream != session_.get()) return;
    // What the far end sent before it closed still reaches the DTE, ahead of NO CARRIER.
    if (core_.state() == ModemState::kOnline) {
      const std::string rest = stream->TakeAll();
      to_dte_.insert(to_dte_.end(), rest.begin(), rest.end());
    }
    ModemActions actions;
    core_.CarrierLost(actions);
    ApplyLocked(std::move(actions), notes);
    notes.receive = notes.receive || !to_dte_.empty();
  }
  Notify(notes);
}

ModemLine::DialOutcome ModemLine::Dial(const std::string& dial_string, int timeout_ms) {
  DialOutcome outcome;
  // Read at every dial: an entry added while the program runs is dialled at once. Only a
  // phone book named by phonebook= must be there; a bad line refuses this dial alone.
  Phonebook phonebook;
  const std::string path = PhonebookPath();
  const bool named = !options_.phonebook_path.empty();
  std::string error;
  if ((named || std::ifstream(path)) && !phonebook.Load(path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    outcome.info = error;
    outcome.result = ModemResult::kNoCarrier;
    return outcome;
  }
  const DialPlan plan = PlanDial(dial_string, phonebook);
  switch (plan.kind) {
    case DialPlan::Kind::kInvalid:
      outcome.result = ModemResult::kError;
      return outcome;
    case DialPlan::Kind::kUnknownNumber:
      outcome.result = ModemResult::kNoCarrier;  // nobody with a modem at that number
      return outcome;
    case DialPlan::Kind::kHost:
      break;
  }
  return plan.target.ssh ? DialSsh(plan.target, timeout_ms) : DialTcp(plan.target, timeout_ms);
}

ModemLine::DialOutcome ModemLine::DialTcp(const PhonebookEntry& target, int timeout_ms) {
  DialOutcome outcome;
  ConnectResult connection = ConnectTcp(target.host, target.port, timeout_ms, &dial_cancel_);
  switch (connection.error) {
    case ConnectError::kNone: {
      outcome.result = ModemResult::kConnect;
      std::unique_ptr<NetCodec> codec;
      if (target.telnet) codec = std::make_unique<TelnetCodec>();
      outcome.stream = std::make_unique<NetStream>(connection.fd, std::move(codec));
      break;
    }
    case ConnectError::kRefused:
      outcome.result = ModemResult::kBusy;  // the host is there, the port is taken
      break;
    case ConnectError::kTimeout:
      outcome.result = ModemResult::kNoAnswer;
      break;
    case ConnectError::kUnreachable:
      outcome.result = ModemResult::kNoDialtone;  // no way out to that network
      break;
    case ConnectError::kUnresolved:
    case ConnectError::kCancelled:
    case ConnectError::kOther:
      outcome.result = ModemResult::kNoCarrier;
      break;
  }
  return outcome;
}

ModemLine::DialOutcome ModemLine::DialSsh(const PhonebookEntry& target, int timeout_ms) {
  SshCallRequest request;
  request.host = target.host;
  request.port = target.port;
  request.user = target.user;
  request.password = target.password;
  request.known_hosts_path = KnownHostsPath();
  request.timeout_ms = timeout_ms;
  SshCallOutcome call = PlaceSshCall(request, &dial_cancel_);
  DialOutcome outcome;
  outcome.info = std::move(call.text);
  switch (call.status) {
    case SshCallOutcome::Status::kConnected:
      outcome.result = ModemResult::kConnect;
      outcome.stream = std::move(call.stream);
      break;
    case SshCallOutcome::Status::kTimedOut:
      outcome.result = ModemResult::kNoAnswer;  // S7 ran out, as for any call
      break;
    default:
      outcome.result = ModemResult::kNoCarrier;  // the reason is in info
      break;
  }
  return outcome;
}

void ModemLine::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (deferred_.receive || deferred_.status) {
      Notes notes = deferred_;
      deferred_ = Notes{};
      lock.unlock();
      Notify(notes);
      lock.lock();
      continue;
    }
    if (!retired_.empty()) {
      std::vector<std::unique_ptr<CallStream>> retired = std::move(retired_);
      retired_.clear();
      lock.unlock();
      retired.clear();  // joins the streams' threads, which may want mu_
      lock.lock();
      continue;
    }
    if (dial_request_) {
      const std::string dial_string = *dial_request_;
      const int timeout_ms = dial_timeout_ms_;
      const uint64_t generation = dial_generation_;
      dial_request_.reset();
      lock.unlock();
      DialOutcome outcome = Dial(dial_string, timeout_ms);
      lock.lock();
      Notes notes;
      if (generation != dial_generation_ || core_.state() != ModemState::kDialing || stop_) {
        // Abandoned meanwhile: the call ends, outside the lock (its threads may want it).
        lock.unlock();
        outcome.stream.reset();
        lock.lock();
        continue;
      }
      ModemActions actions;
      if (outcome.stream) {
        StartSessionLocked(std::move(outcome.stream));
        core_.CallResult(ModemResult::kConnect, NowMs(), actions, outcome.info);
      } else {
        core_.CallResult(outcome.result == ModemResult::kConnect ? ModemResult::kNoCarrier
                                                                 : outcome.result,
                         NowMs(), actions, outcome.info);
      }
      ApplyLocked(std::move(actions), notes);
      lock.unlock();
      Notify(notes);
      lock.lock();
      continue;
    }
    Notes notes;
    ModemActions actions;
    core_.Tick(NowMs(), actions);
    ApplyLocked(std::move(actions), notes);
    if (notes.receive || notes.status) {
      lock.unlock();
      Notify(notes);
      lock.lock();
      continue;
    }
    if (!retired_.empty() || dial_request_) continue;
    const std::optional<uint64_t> deadline = core_.NextDeadline();
    if (deadline) {
      wake_.wait_until(lock, start_ + std::chrono::milliseconds(*deadline));
    } else {
      wake_.wait(lock);
    }
  }
}

void ModemLine::AcceptLoop() {
  while (!stop_accept_) {
    int pending = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending = pending_call_fd_;
    }
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {pending, POLLRDHUP, 0}};
    const int count = poll(fds, pending >= 0 ? 2 : 1, 50);
    if (count <= 0) continue;
    if (pending >= 0 && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      Notes notes;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (pending_call_fd_ == pending) {
          // The caller hung up before the call was answered: the ringing stops.
          close(pending_call_fd_);
          pending_call_fd_ = -1;
          core_.CallerGone();
          ApplyLocked(ModemActions{}, notes);
        }
      }
      Notify(notes);
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Notes notes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ModemActions actions;
      if (pending_call_fd_ < 0 && core_.IncomingCall(NowMs(), actions)) {
        pending_call_fd_ = fd;
        ApplyLocked(std::move(actions), notes);
        wake_.notify_all();  // the first ring is due now
      } else {
        close(fd);  // busy: a modem takes one call at a time
      }
    }
    Notify(notes);
  }
}

}  // namespace pc
