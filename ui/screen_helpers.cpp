#include "ui/screen_helpers.h"

#include <utility>

#include "comm/port_table.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"

int16_t DetectedGraphMode = pc::VGAHi;

void ReenterGraphics() { pc::SetGraphMode(DetectedGraphMode); }

void TypeToPort(const std::string& s) {
  for (char c : s) {
    // A port that could not be opened takes nothing; the pacing stays the same.
    if (Port != nullptr) PortPutChar(Port, static_cast<uint8_t>(c));
    pc::Delay(50);
  }
}

void SortNames(std::string names[], int16_t lo, int16_t hi) {
  if (lo >= hi) return;  // an empty range (a directory without files) has no pivot
  int16_t i = lo;
  int16_t j = hi;
  const std::string pivot = names[(lo + hi) / 2];
  do {
    while (names[i] < pivot) i = static_cast<int16_t>(i + 1);
    while (pivot < names[j]) j = static_cast<int16_t>(j - 1);
    if (i <= j) {
      std::swap(names[i], names[j]);
      i = static_cast<int16_t>(i + 1);
      j = static_cast<int16_t>(j - 1);
    }
  } while (i <= j);
  if (lo < j) SortNames(names, lo, j);
  if (i < hi) SortNames(names, i, hi);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UpperCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string IntToStr(int32_t n) { return std::to_string(n); }

std::string TrimRight(const std::string& s) {
  const size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

std::string TwoDigits(int32_t n) {
  std::string text = IntToStr(n);
  if (text.size() == 1) text.insert(0, "0");
  return text;
}

std::string TimeString() {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  pc::dos::GetTime(hour, minute, second, hundredths);
  if (hour > 99 || minute > 99 || second > 99) {
    return TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  }
  // The main loop asks on every eleventh pass: built in place.
  const char text[8] = {static_cast<char>('0' + hour / 10),   static_cast<char>('0' + hour % 10),   ':',
                        static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10), ':',
                        static_cast<char>('0' + second / 10), static_cast<char>('0' + second % 10)};
  return std::string(text, sizeof text);
}

namespace {

void Tone(uint16_t hz, uint16_t ms) {
  pc::Sound(hz);
  pc::Delay(ms);
  pc::NoSound();
}

}  // namespace

void AlarmBeep() {
  for (int i = 0; i < 7; ++i) {
    Tone(700, 200);
    Tone(2000, 200);
  }
}

void ClickBeep() {
  pc::Sound(1500);
  pc::Delay(40);
  pc::Sound(500);
  pc::Delay(40);
  pc::NoSound();
}
