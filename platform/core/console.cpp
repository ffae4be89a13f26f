#include "platform/core/console.h"

#include "platform/core/speaker.h"

namespace pc {

Console::Console(Speaker* speaker, std::FILE* out, std::FILE* err)
    : speaker_(speaker), out_(out), err_(err) {}

void Console::Write(const std::string& text) { Put(text, out_, false); }

void Console::WriteError(const std::string& text) { Put(text, err_, true); }

void Console::Put(const std::string& text, std::FILE* file, bool error) {
  std::string printable;
  printable.reserve(text.size());
  for (char c : text) {
    if (c == '\a') {
      if (speaker_) speaker_->Bell();
    } else {
      printable.push_back(c);
    }
  }
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(mutex_);
    kept_ += printable;
    if (kept_.size() > kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
    if (error) {
      errors_ += printable;
      if (errors_.size() > kKeptBytes) errors_.erase(0, errors_.size() - kKeptBytes);
    }
    sink = sink_;
  }
  if (printable.empty()) return;
  if (sink) {
    sink(printable);
  } else if (file) {
    std::fwrite(printable.data(), 1, printable.size(), file);
    std::fflush(file);
  }
}

std::string Console::Text() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

std::string Console::ErrorText() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void Console::SetSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace pc
