#include "platform/core/console.h"

#include "platform/core/speaker.h"

namespace pc {

Console::Console(Speaker* speaker, std::FILE* out) : speaker_(speaker), out_(out) {}

void Console::Write(const std::string& text) {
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
    sink = sink_;
  }
  if (printable.empty()) return;
  if (sink) {
    sink(printable);
  } else if (out_) {
    std::fwrite(printable.data(), 1, printable.size(), out_);
    std::fflush(out_);
  }
}

std::string Console::Text() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void Console::SetSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace pc
