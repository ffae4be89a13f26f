#pragma once
// A small Hayes-style far end for the dialer tests, on the far side of a pseudo-terminal
// line: it answers "OK" to AT commands and each dial command (a line starting "ATD") with
// the next scripted result string, so that every branch of the dialer is driven by bytes
// on a real line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_modem {

class FakeModem {
 public:
  using Clock = std::chrono::steady_clock;
  struct Dial {
    std::string command;  // without the CR
    Clock::time_point at;
  };

  // Opens the far side at path (the link the machine's pty line made) and starts
  // answering. answers[k] answers the k+1-th dial ("" = no answer at all); dials after
  // the last scripted one get no answer. With echo on, every byte is echoed as a modem
  // in command mode does.
  FakeModem(const std::string& path, std::vector<std::string> answers, bool echo = false);
  ~FakeModem();
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Waits until count dial commands came in.
  bool WaitDials(size_t count, std::chrono::milliseconds timeout);
  // Waits until what came in after the last answered dial holds the text.
  bool WaitAfterAnswer(const std::string& text, std::chrono::milliseconds timeout);
  std::vector<Dial> Dials() const;
  // Every byte received since the last scripted answer went out, with its arrival time.
  std::string AfterAnswer() const;
  std::vector<Clock::time_point> AfterAnswerTimes() const;
  std::string Received() const;
  // Bytes to the program.
  void Send(const std::string& bytes);

 private:
  void Run();
  void Line(const std::string& line);

  int fd_ = -1;
  bool echo_ = false;
  std::vector<std::string> answers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Dial> dials_;
  std::string received_;
  std::string after_answer_;
  std::vector<Clock::time_point> after_answer_times_;
  bool answered_ = false;
  std::string line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A fresh directory for the link of a pty line, removed again in the destructor.
class PtyLinkDir {
 public:
  PtyLinkDir();
  ~PtyLinkDir();
  std::string link() const { return dir_ + "/com1"; }

 private:
  std::string dir_;
};

}  // namespace fake_modem
