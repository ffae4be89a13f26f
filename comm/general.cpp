#include "comm/general.h"

#include <new>

bool CheckedAlloc(void*& pointer, size_t size) {
  // nothrow: the program never stops for lack of memory, it reports code 8 instead.
  pointer = ::operator new(size == 0 ? 1 : size, std::nothrow);
  return pointer != nullptr;
}

void CheckedFree(void*& pointer, size_t /*size*/) {
  if (pointer == nullptr) return;
  ::operator delete(pointer);
  pointer = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

namespace {

std::string Cut(std::string text, size_t max_length) {
  if (text.size() > max_length) text.resize(max_length);
  return text;
}

// Position of the last ':' or '\', or npos.
size_t LastSeparator(const std::string& path) { return path.find_last_of(":\\"); }

}  // namespace

std::string StrUpper(const std::string& text) {
  std::string result = Cut(text, MaxStringLength);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string AddBackslash(const std::string& path) {
  std::string result = Cut(path, MaxStringLength);
  if (result.empty() || result.back() == ':' || result.back() == '\\') return result;
  return Cut(result + '\\', MaxStringLength);
}

std::string DirectoryPart(const std::string& path) {
  std::string text = Cut(path, MaxStringLength);
  size_t at = LastSeparator(text);
  if (at == std::string::npos) return "";
  if (at == 0) return text.substr(0, 1);
  if (text[at] == ':') return text.substr(0, at + 1);
  // A backslash right after a colon is a drive root (C:\) and stays.
  if (text[at - 1] == ':') return text.substr(0, at + 1);
  return text.substr(0, at);
}

std::string FileNamePart(const std::string& path) {
  std::string text = Cut(path, MaxStringLength);
  size_t at = LastSeparator(text);
  std::string name = at == std::string::npos ? text : text.substr(at + 1);
  return Cut(name, MaxFileNameLength);
}
