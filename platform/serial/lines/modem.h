#pragma once
// "modem": a virtual Hayes-compatible modem on the far end of the serial cable. The AT
// command interpreter is ModemCore; this line gives it a clock, places calls over TCP
// (through the phone book or to a host typed in the dial command), optionally takes
// calls on a listening port, and carries the data of a call raw or through telnet.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/line.h"
#include "platform/serial/lines/modem_core.h"
#include "platform/serial/lines/net_stream.h"
#include "platform/serial/lines/phonebook.h"

namespace pc {

struct ModemLineOptions {
  std::string phonebook_path;  // empty: no phone book (hosts can still be dialled)
  int listen_port = -1;        // -1: take no calls; 0: any free port
  ModemConfig core;
};

// Parses "modem[,phonebook=FILE][,listen=PORT][,dialtimeout=S][,guard=N]" (the first
// separator may also be ':'). guard is the default of S12 in 1/50 s.
bool ParseModemOption(const std::string& option, ModemLineOptions& options, std::string& error);

class ModemLine final : public SerialLine {
 public:
  // Loads the phone book and opens the listening port; nullptr with error on failure.
  static std::unique_ptr<ModemLine> Create(const ModemLineOptions& options, std::string& error);
  ModemLine(ModemLineOptions options, Phonebook phonebook, int listen_fd);
  ~ModemLine() override;
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  void SetListener(LineListener* listener) override;
  bool Receive(RxByte& out) override;
  bool ReceiveReady() override;
  void Transmit(uint8_t byte) override;
  // DTR off with &D2 (the default) hangs up; commands are still taken afterwards.
  void SetModemControl(bool dtr, bool rts) override;
  // CTS and DSR always on; DCD while a call is up (&C1); RI during a ring.
  uint8_t ModemStatus() override;
  void SetLineSettings(const LineSettings& settings) override;
  std::string Describe() const override;
  // Only a modem that answers calls has something to tell: the port it listens on.
  std::string AttachNotice() const override { return listen_port_ != 0 ? Describe() : std::string(); }

  ModemState State() const;
  int Register(int n) const;
  uint16_t ListenPort() const { return listen_port_; }

 private:
  struct Notes {
    bool receive = false;
    bool status = false;
  };
  struct DialOutcome {
    ModemResult result = ModemResult::kNoCarrier;
    int fd = -1;
    bool telnet = true;
  };

  uint64_t NowMs() const;
  uint8_t StatusLocked() const;
  // What the UART's calls (Transmit, SetModemControl) brought about is told to the
  // listener from the worker thread: the UART calls in holding its own lock, and its
  // listener takes that lock again.
  void DeferLocked(const Notes& notes);
  // Carries out what the core asked for; may feed the core again (answer).
  void ApplyLocked(ModemActions actions, Notes& notes);
  void RetireSessionLocked();
  void StartSessionLocked(int fd, bool telnet);
  void Notify(const Notes& notes);
  void WorkerLoop();
  void AcceptLoop();
  DialOutcome Dial(const std::string& dial_string, int timeout_ms);
  void OnSessionData(NetStream* stream);
  void OnSessionClosed(NetStream* stream);

  const ModemLineOptions options_;
  const Phonebook phonebook_;
  const int listen_fd_;
  uint16_t listen_port_ = 0;
  const std::chrono::steady_clock::time_point start_;

  ListenerSlot listener_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  ModemCore core_;
  ModemState reported_state_ = ModemState::kCommand;
  uint8_t reported_status_ = modem_in::kCts | modem_in::kDsr;
  std::deque<uint8_t> to_dte_;
  std::unique_ptr<NetStream> session_;
  std::vector<std::unique_ptr<NetStream>> retired_;  // destroyed by the worker, unlocked
  int pending_call_fd_ = -1;
  Notes deferred_;  // guarded by mu_
  std::optional<std::string> dial_request_;
  int dial_timeout_ms_ = 0;
  uint64_t dial_generation_ = 0;
  std::atomic<bool> dial_cancel_{false};
  bool stop_ = false;
  std::atomic<bool> stop_accept_{false};
  std::thread worker_;
  std::thread acceptor_;
};

}  // namespace pc
