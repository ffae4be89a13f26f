#include "platform/core/console.h"

#include <cstdint>

#include "platform/core/speaker.h"
#include "platform/pc/bios.h"

namespace pc {

std::string QuoteForMessage(std::string_view text) {
  constexpr size_t kQuotedMax = 60;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kQuotedMax; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (text.size() > kQuotedMax) out += "...";
  return out;
}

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
