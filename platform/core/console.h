#pragma once
// Text-mode standard output. What the program writes goes to the host's standard
// output (or to a sink a test installs) and is kept, the last lines of it, so that a
// window can show the text screen while the program is in text mode.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace pc {

class Speaker;

class Console {
 public:
  static constexpr size_t kKeptBytes = 80 * 25 * 2;

  explicit Console(Speaker* speaker = nullptr, std::FILE* out = stdout);
  void Write(const std::string& text);  // character 7 rings the bell instead of printing
  std::string Text() const;             // what was written, the last kKeptBytes of it
  void SetSink(std::function<void(const std::string&)> sink);

 private:
  Speaker* speaker_;
  std::FILE* out_;
  mutable std::mutex mutex_;
  std::string kept_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace pc
