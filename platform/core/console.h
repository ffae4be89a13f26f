#pragma once
// Text-mode standard output and standard error. What the program writes goes to the
// host's standard output or error (or to a sink a test installs) and is kept, the last
// lines of it, so that a window can show the text screen while the program is in text
// mode; what went to standard error is also kept apart, for a window to show at the end.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace pc {

class Speaker;


class Console {
 public:
  static constexpr size_t kKeptBytes = 80 * 25 * 2;

  explicit Console(Speaker* speaker = nullptr, std::FILE* out = stdout,
                   std::FILE* err = stderr);
  void Write(const std::string& text);  // character 7 rings the bell instead of printing
  void WriteError(const std::string& text);
  std::string Text() const;             // what was written, the last kKeptBytes of it
  std::string ErrorText() const;        // what went to standard error, the last kKeptBytes
  // A sink takes both streams' text instead of the host's files.
  void SetSink(std::function<void(const std::string&)> sink);

 private:
  Speaker* speaker_;
  void Put(const std::string& text, std::FILE* file, bool error);

  std::FILE* out_;
  std::FILE* err_;
  mutable std::mutex mutex_;
  std::string kept_;
  std::string errors_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace pc
