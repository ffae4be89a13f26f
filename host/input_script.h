#pragma once
// Input scripts: a text file of input events, one a line, played against a running
// machine (the format is described in docs/input-scripts.md). Parsing is a pure function;
// playing runs on a thread of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/keyboard.h"

namespace pc {
class Machine;
}

namespace host {

enum class ScriptOp { Wait, Type, Key, Move, Click, RightClick, Snapshot, WaitText, Quit, WaitTextAt };

struct ScriptEvent {
  ScriptOp op = ScriptOp::Wait;
  int line = 0;          // 1-based line in the script
  int ms = 0;            // wait; waittext time-out
  std::string text;      // type and waittext: code page 437 bytes; snapshot: the path
  pc::BiosKey key;       // key
  int x = 0, y = 0;      // move, click, rclick; waitat: the text's first cell
  bool operator==(const ScriptEvent&) const = default;
};

struct ParsedScript {
  std::vector<ScriptEvent> events;
  std::string error;     // empty when the whole script parsed
  int error_line = 0;
  bool ok() const { return error.empty(); }
};

constexpr int kDefaultWaitTextMs = 10000;

ParsedScript ParseInputScript(std::string_view text);

// Decodes the escapes of a `type` text (\r \n \t \e \b \\ \" \xNN) and maps UTF-8
// characters to code page 437. False with a message for a bad escape or a character
// the code page lacks.
bool DecodeScriptText(std::string_view text, std::string& cp437, std::string& error);

// Plays the events in order against the machine. Stops early when the machine's program
// ends, when Stop is called, or when an event fails (a `waittext` time-out, a key that
// cannot be delivered, a snapshot that cannot be written); failures are described by
// error(). Playing nothing more does not end the program unless the script says `quit`.
class ScriptPlayer {
 public:
  ScriptPlayer(pc::Machine& machine, std::vector<ScriptEvent> events);
  ~ScriptPlayer();  // stops and joins
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;

  // Called on the player's thread once it has stopped playing, with whether it failed.
  void SetOnDone(std::function<void(bool failed)> on_done) { on_done_ = std::move(on_done); }
  void Start();
  void Stop();
  bool Done() const { return done_.load(); }
  bool WaitDone(std::chrono::milliseconds timeout);
  bool Failed() const;
  std::string error() const;          // "line N: message"
  int error_line() const;              // the script line that failed
  std::string error_message() const;   // what went wrong there

 private:
  void Run();
  bool Play(const ScriptEvent& event);
  // Sleeps up to `duration`; false when stopped or the program ended meanwhile.
  bool Pause(std::chrono::milliseconds duration);
  void Fail(const ScriptEvent& event, const std::string& message);

  pc::Machine& machine_;
  std::vector<ScriptEvent> events_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;     // guarded by mutex_
  std::string error_;     // guarded by mutex_
  int error_line_ = 0;    // guarded by mutex_
  std::atomic<bool> done_{false};
  std::function<void(bool)> on_done_;
};

}  // namespace host
