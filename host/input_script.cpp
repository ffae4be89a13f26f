/*
 * Turns the text of an input script into a list of events and plays that list against a running
 * machine. ParseInputScript cuts the text into lines, and each line becomes one event, is skipped,
 * or ends the parse with an error. ScriptPlayer then works through the events on its own thread,
 * handing keys, mouse actions and snapshots to the injection functions and polling the frame when
 * it waits for text. The mutex guards the stop flag and the recorded failure, and one condition
 * variable wakes both a pausing script and a caller waiting for the end. Start has to be called
 * for anything to play.
 */
#include "host/input_script.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "host/inject.h"
#include "host/screen_text.h"
#include "platform/core/keymap.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

constexpr auto kKeyTimeout = std::chrono::milliseconds(10000);
constexpr auto kTextPollInterval = std::chrono::milliseconds(20);
// One hour, the largest time accepted by wait and as the time-out of waittext and waitat.
constexpr int kMaxWaitMs = 3600 * 1000;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The words are views into s, not copies, so the text behind s must outlive them. Runs of blanks
// count as one separator, and a blank s gives no words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The whole word must be a number within low to high: "12a" stops early at the 'a', and a value
// too big for int sets ec. On failure out is left untouched, which lets callers put a default
// there first.
bool ParseNumber(std::string_view word, int low, int high, int& out) {
  if (word.empty()) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text operand of `type` and `waittext`: everything given, or the inside of quotes.
std::string_view Unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return s;
  // An odd run of backslashes before the last quote escapes it.
  size_t backslashes = 0;
  // Stops short of the opening quote. In "a\" one backslash precedes the last quote, so that quote
  // belongs to the text and nothing is stripped; in "a\\" there are two, a complete escape, so the
  // quotes come off.
  for (size_t k = s.size() - 1; k > 1 && s[k - 1] == '\\'; --k) ++backslashes;
  if (backslashes % 2 == 1) return s;
  return s.substr(1, s.size() - 2);
}

struct LineResult {
  bool skip = false;
  ScriptEvent event;
  std::string error;
};

// Takes one line without its line end. Either skip is set, error holds a message, or event is
// complete except for its line number, which ParseInputScript fills in.
LineResult ParseLine(std::string_view line) {
  LineResult result;
  std::string_view body = Trim(line);
  if (body.empty() || body.front() == '#') {
    result.skip = true;
    return result;
  }
  size_t end_of_word = 0;
  while (end_of_word < body.size() && !IsSpace(body[end_of_word])) ++end_of_word;
  std::string command(body.substr(0, end_of_word));
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The operand starts after the one blank that ends the command word.
  std::string_view rest = end_of_word < body.size() ? body.substr(end_of_word + 1) : "";
  std::vector<std::string_view> args = Words(rest);
  ScriptEvent& event = result.event;

  // Shared by move, click and rclick, which differ only in op. Points off the screen are refused
  // here, so Play gets coordinates within the screen from these commands.
  auto point = [&](ScriptOp op) {
    event.op = op;
    if (args.size() != 2 || !ParseNumber(args[0], 0, kScreenWidth - 1, event.x) ||
        !ParseNumber(args[1], 0, kScreenHeight - 1, event.y)) {
      result.error = command + " takes X Y (0-639 and 0-479)";
    }
  };

  if (command == "wait") {
    event.op = ScriptOp::Wait;
    if (args.size() != 1 || !ParseNumber(args[0], 0, kMaxWaitMs, event.ms)) {
      result.error = "wait takes a time in milliseconds";
    }
  } else if (command == "type") {
    event.op = ScriptOp::Type;
    std::string error;
    // Uses rest untrimmed, so extra blanks before the text are typed: two blanks after the command
    // word type one. Trailing blanks went with the trim of the line and need quotes to survive.
    if (rest.empty()) {
      result.error = "type takes a text";
    } else if (!DecodeScriptText(Unquote(rest), event.text, error)) {
      result.error = error;
    }
  } else if (command == "key") {
    event.op = ScriptOp::Key;
    if (args.size() != 1) {
      result.error = "key takes one key name";
    } else if (auto key = pc::KeyByName(args[0])) {
      event.key = *key;
    } else {
      result.error = "unknown key name " + std::string(args[0]);
    }
  } else if (command == "move") {
    point(ScriptOp::Move);
  } else if (command == "click") {
    point(ScriptOp::Click);
  } else if (command == "rclick") {
    point(ScriptOp::RightClick);
  } else if (command == "snapshot") {
    event.op = ScriptOp::Snapshot;
    event.text = std::string(Trim(rest));
    if (event.text.empty()) result.error = "snapshot takes a file name";
  } else if (command == "waittext") {
    event.op = ScriptOp::WaitText;
    // Stays in force when the last word is not a valid time, because ParseNumber then leaves
    // event.ms alone.
    event.ms = kDefaultWaitTextMs;
    std::string_view text = Trim(rest);
    // A last word of digits after the text is the time-out; quotes keep a text that
    // itself ends in a number.
    if (args.size() >= 2 && ParseNumber(args.back(), 0, kMaxWaitMs, event.ms)) {
      // Cuts the number off the original text rather than joining the words again, so blanks
      // inside the text are kept. "Ready 500" gives Ready with 500 ms, while a lone "500" is
      // itself the text, as two words are needed.
      text = Trim(text.substr(0, text.size() - args.back().size()));
    }
    std::string error;
    if (text.empty()) {
      result.error = "waittext takes a text";
    } else if (!DecodeScriptText(Unquote(text), event.text, error)) {
      result.error = error;
    } else if (event.text.empty()) {
      // Catches a pair of empty quotes, which passes the check above. An empty text would be found
      // in any frame at once.
      result.error = "waittext takes a text";
    }
  } else if (command == "waitat") {
    // X Y, then the text and its time-out as for waittext.
    event.op = ScriptOp::WaitTextAt;
    event.ms = kDefaultWaitTextMs;
    std::string_view text;
    if (args.size() >= 3 && ParseNumber(args[0], 0, kScreenWidth - 1, event.x) &&
        ParseNumber(args[1], 0, kScreenHeight - 1, event.y)) {
      // Steps over X and Y by their lengths, so the text keeps its inner blanks. If the
      // coordinates were bad, text stays empty and the error below reports it.
      text = Trim(Trim(rest).substr(args[0].size()));
      text = Trim(text.substr(args[1].size()));
      // Four words are needed for a time-out: in "10 20 500" the 500 is the text.
      if (args.size() >= 4 && ParseNumber(args.back(), 0, kMaxWaitMs, event.ms)) {
        text = Trim(text.substr(0, text.size() - args.back().size()));
      }
    }
    std::string error;
    if (text.empty()) {
      result.error = "waitat takes X Y and a text";
    } else if (!DecodeScriptText(Unquote(text), event.text, error)) {
      result.error = error;
    } else if (event.text.empty()) {
      result.error = "waitat takes X Y and a text";
    }
  } else if (command == "quit") {
    event.op = ScriptOp::Quit;
    if (!args.empty()) result.error = "quit takes nothing";
  } else {
    result.error = "unknown command " + command;
  }
  return result;
}

}  // namespace

// Clears cp437 first, then appends as it goes, so after a failure it holds the part decoded before
// the mistake.
bool DecodeScriptText(std::string_view text, std::string& cp437, std::string& error) {
  cp437.clear();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        error = "a lone \\ at the end of the text (write \\\\ for a backslash)";
        return false;
      }
      char e = text[i + 1];
      i += 2;
      switch (e) {
        case 'r': cp437.push_back('\r'); break;
        case 'n': cp437.push_back('\n'); break;
        case 't': cp437.push_back('\t'); break;
        case 'b': cp437.push_back('\b'); break;
        case 'e': cp437.push_back('\x1b'); break;
        case '\\': cp437.push_back('\\'); break;
        case '"': cp437.push_back('"'); break;
        case 'x': {
          // The index is already past the 'x', and a missing digit counts as a bad one. For \x1B
          // hi is 1 and lo is 11, giving byte 27.
          int hi = i < text.size() ? HexDigit(text[i]) : -1;
          int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
          if (hi < 0 || lo < 0) {
            error = "\\x takes two hex digits";
            return false;
          }
          cp437.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          break;
        }
        default:
          error = std::string("unknown escape \\") + e;
          return false;
      }
      continue;
    }
    // Converts everything up to the next backslash in one go. A backslash byte cannot occur inside
    // a multi-byte UTF-8 character, so no character is split.
    size_t run_end = text.find('\\', i);
    if (run_end == std::string_view::npos) run_end = text.size();
    if (!Utf8ToCp437(text.substr(i, run_end - i), cp437)) {
      error = "a character that is not UTF-8 or that code page 437 lacks (use \\xNN)";
      return false;
    }
    i = run_end;
  }
  return true;
}

// Blank and comment lines count towards the line number, so reported lines agree with an editor.
// Parsing ends at the first mistake.
ParsedScript ParseInputScript(std::string_view text) {
  ParsedScript script;
  int line_number = 0;
  size_t at = 0;
  // With <=, an empty text or the empty piece after a final newline is still handled as a line,
  // which ParseLine skips.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    LineResult parsed = ParseLine(line);
    if (!parsed.error.empty()) {
      // A script with a mistake yields no events, not even those of the good lines before it.
      script.events.clear();
      script.error = parsed.error;
      script.error_line = line_number;
      return script;
    }
    if (!parsed.skip) {
      parsed.event.line = line_number;
      script.events.push_back(std::move(parsed.event));
    }
    if (end == text.size()) break;
    at = end + 1;
  }
  return script;
}

ScriptPlayer::ScriptPlayer(pc::Machine& machine, std::vector<ScriptEvent> events)
    : machine_(machine), events_(std::move(events)) {}

// The thread uses this object's members, so it must be joined before they go. For that reason the
// player must not be destroyed from its own on_done_ callback, where the thread would join itself.
ScriptPlayer::~ScriptPlayer() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

// A thread that has finished stays joinable until joined, so a second call does nothing and the
// events play at most once.
void ScriptPlayer::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

// Only asks: it returns without waiting for the thread. Run sees the flag between events and Pause
// sees it while sleeping. The flag is not reset, so a Stop before Start means nothing plays.
void ScriptPlayer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool ScriptPlayer::WaitDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, timeout, [&] { return done_.load(); });
}

bool ScriptPlayer::Failed() const {
  std::lock_guard lock(mutex_);
  return !error_.empty();
}

std::string ScriptPlayer::error() const {
  std::lock_guard lock(mutex_);
  return error_.empty() ? error_ : "line " + std::to_string(error_line_) + ": " + error_;
}

int ScriptPlayer::error_line() const {
  std::lock_guard lock(mutex_);
  return error_line_;
}

std::string ScriptPlayer::error_message() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void ScriptPlayer::Run() {
  for (const ScriptEvent& event : events_) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    if (!machine_.Running()) break;
    if (!Play(event)) break;
  }
  // Called without mutex_ held, since Failed, error_line and error_message lock it themselves. It
  // comes before done_ is set, so once WaitDone returns true the callback has finished.
  if (on_done_) on_done_(Failed());
  {
    // Without the lock, done_ could change between WaitDone's check and its going to sleep, and
    // the notification would be missed.
    std::lock_guard lock(mutex_);
    done_.store(true);
  }
  wake_.notify_all();
}

// Sleeps in slices of at most 50 ms, so 120 ms becomes about 50, 50 and 20. Waiting releases
// mutex_, which lets Stop set its flag and wake the sleeper at once.
bool ScriptPlayer::Pause(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return machine_.Running();
    // Wakes now and then to notice a program that ended.
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                               std::chrono::milliseconds(50));
    wake_.wait_for(lock, slice);
    if (!machine_.Running()) return false;
  }
  return false;
}

void ScriptPlayer::Fail(const ScriptEvent& event, const std::string& message) {
  std::lock_guard lock(mutex_);
  error_line_ = event.line;
  error_ = message;
}

bool ScriptPlayer::Play(const ScriptEvent& event) {
  switch (event.op) {
    case ScriptOp::Wait:
      return Pause(std::chrono::milliseconds(event.ms));
    case ScriptOp::Type:
      if (!PushText(machine_, event.text, kKeyTimeout)) {
        // A program that ended while keys were pending ends the script quietly; it counts as a
        // failure only if the program still runs.
        if (machine_.Running()) Fail(event, "the program did not read the typed keys");
        return false;
      }
      return true;
    case ScriptOp::Key:
      if (!PushKey(machine_, event.key, kKeyTimeout)) {
        if (machine_.Running()) Fail(event, "the program did not read the key");
        return false;
      }
      return true;
    case ScriptOp::Move:
      MoveMouse(machine_, event.x, event.y);
      return true;
    case ScriptOp::Click:
      ClickMouse(machine_, event.x, event.y, 0);
      return true;
    case ScriptOp::RightClick:
      ClickMouse(machine_, event.x, event.y, 1);
      return true;
    case ScriptOp::Snapshot: {
      std::string error;
      if (!SnapshotPng(machine_, event.text, &error)) {
        Fail(event, error);
        return false;
      }
      return true;
    }
    case ScriptOp::WaitText: {
      std::vector<uint8_t> frame(kScreenWidth * kScreenHeight);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(event.ms);
      while (true) {
        machine_.graphics().CopyFrame(frame.data());
        if (FrameContainsText(frame.data(), event.text)) return true;
        // The time is checked after looking, so even a time-out of 0 examines one frame. A false
        // Pause means a stop or an ended program and records no failure.
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (!Pause(kTextPollInterval)) return false;
      }
      Fail(event, "the text did not appear within " + std::to_string(event.ms) + " ms");
      return false;
    }
    case ScriptOp::WaitTextAt: {
      std::vector<uint8_t> frame(kScreenWidth * kScreenHeight);
      // Code page 437 has one byte per character, so the byte count is also the number of cells to
      // decode.
      const int cells = static_cast<int>(event.text.size());
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(event.ms);
      while (true) {
        machine_.graphics().CopyFrame(frame.data());
        if (DecodeTextAt(frame.data(), event.x, event.y, cells) == event.text) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (!Pause(kTextPollInterval)) return false;
      }
      Fail(event, "the text did not appear at " + std::to_string(event.x) + " " +
                      std::to_string(event.y) + " within " + std::to_string(event.ms) + " ms");
      return false;
    }
    case ScriptOp::Quit:
      // Only requests the close, so playing goes on with any later events until the machine is
      // seen to have stopped.
      machine_.RequestClose();
      return true;
  }
  return true;
}

}  // namespace host
