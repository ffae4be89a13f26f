#pragma once
// "modem": a virtual Hayes-compatible modem on the far end of the serial cable. The AT
// command interpreter is ModemCore; this line gives it a clock, places calls over TCP or
// SSH (through the phone book, read again at every dial, or to a host typed in the dial
// command), optionally takes calls on a listening port, and carries the data of a call
// raw, through telnet or in an SSH session channel.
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
#include "platform/serial/lines/call_stream.h"
#include "platform/serial/lines/modem_core.h"
#include "platform/serial/lines/net_stream.h"
#include "platform/serial/lines/phonebook.h"

namespace pc {

struct ModemLineOptions {
  // The machine's start directory: phonebook.txt (when no phonebook= is given) and
  // ssh_known_hosts are there. Empty: the current directory.
  std::string start_dir;
  std::string phonebook_path;  // empty: phonebook.txt in the start directory, if there is one
  int listen_port = -1;        // -1: take no calls; 0: any free port
  ModemConfig core;
};

// The phone book read when no phonebook= is given, and the SSH host keys, in the start
// directory.
inline constexpr const char* kDefaultPhonebookName = "phonebook.txt";
inline constexpr const char* kKnownHostsName = "ssh_known_hosts";

// Parses "modem[,phonebook=FILE][,listen=PORT][,dialtimeout=S][,guard=N]" (the first
// separator may also be ':'). guard is the default of S12 in 1/50 s.
bool ParseModemOption(const std::string& option, ModemLineOptions& options, std::string& error);

class ModemLine final : public SerialLine {
 public:
  // Checks that a phone book named by phonebook= can be read (its entries are read at
  // each dial) and opens the listening port; nullptr with error on failure.
  static std::unique_ptr<ModemLine> Create(const ModemLineOptions& options, std::string& error);
  ModemLine(ModemLineOptions options, int listen_fd);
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
  // Where the phone book and the host keys are read.
  std::string PhonebookPath() const;
  std::string KnownHostsPath() const;

 private:
  struct Notes {
    bool receive = false;
    bool status = false;
  };
  struct DialOutcome {
    ModemResult result = ModemResult::kNoCarrier;
    std::unique_ptr<CallStream> stream;  // kConnect: the call, not started yet
    std::string info;                    // one line shown before the result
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
  void StartSessionLocked(std::unique_ptr<CallStream> stream);
  void Notify(const Notes& notes);
  void WorkerLoop();
  void AcceptLoop();
  DialOutcome Dial(const std::string& dial_string, int timeout_ms);
  DialOutcome DialTcp(const PhonebookEntry& target, int timeout_ms);
  DialOutcome DialSsh(const PhonebookEntry& target, int timeout_ms);
  void OnSessionData(CallStream* stream);
  void OnSessionClosed(CallStream* stream);

  const ModemLineOptions options_;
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
  std::unique_ptr<CallStream> session_;
  std::vector<std::unique_ptr<CallStream>> retired_;  // destroyed by the worker, unlocked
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
