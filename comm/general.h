#pragma once
// Small helpers shared by the serial and transfer layers: allocation that reports a
// shortage instead of ending the program, a range test and path-name helpers.
#include <cstddef>
#include <cstdint>
#include <string>

// Allocates size bytes; on shortage the pointer is empty and the result false.
bool CheckedAlloc(void*& pointer, size_t size);
// Frees only a non-empty pointer (allocated with the same size), then empties it.
void CheckedFree(void*& pointer, size_t size);

template <typename T>
bool CheckedAlloc(T*& pointer, size_t size) {
  void* raw = nullptr;
  bool ok = CheckedAlloc(raw, size);
  pointer = static_cast<T*>(raw);
  return ok;
}

template <typename T>
void CheckedFree(T*& pointer, size_t size) {
  void* raw = pointer;
  CheckedFree(raw, size);
  pointer = nullptr;
}

// low <= value <= high.
bool InRange(uint16_t value, uint16_t low, uint16_t high);

// Strings are byte strings of at most 255 characters.
constexpr size_t MaxStringLength = 255;
// FileNamePart's result is at most this long.
constexpr size_t MaxFileNameLength = 64;

// a-z become A-Z; every other byte (code page 437 letters too) is kept.
std::string StrUpper(const std::string& text);
// Appends a backslash unless the path is empty or ends in a colon or a backslash.
std::string AddBackslash(const std::string& path);
// The directory of a path: C:\NAME.TXT -> C:\, C:\DIR\NAME.TXT -> C:\DIR, NAME.TXT -> "".
std::string DirectoryPart(const std::string& path);
// Everything after the last colon or backslash, at most 64 characters.
std::string FileNamePart(const std::string& path);
