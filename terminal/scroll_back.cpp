#include "terminal/scroll_back.h"

#include <cstring>

uint8_t ScrollBackRing[ScrollBackSize];
uint16_t ScrollBackWrite = 0;
int16_t ScrollBackColumn = 0;

namespace {

constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;

void StoreByte(uint8_t ch) {
  ScrollBackRing[ScrollBackWrite] = ch;
  ScrollBackWrite = static_cast<uint16_t>(ScrollBackWrite + 1);
  if (ScrollBackWrite >= ScrollBackSize) ScrollBackWrite = 0;
}

}  // namespace

void ScrollBackReset() {
  // A ring that starts full of CRs always holds 4025 bytes and at least 49 line ends.
  std::memset(ScrollBackRing, kCr, sizeof(ScrollBackRing));
  ScrollBackWrite = 0;
  ScrollBackColumn = 0;
}

void ScrollBackRecord(uint8_t ch) {
  if (ch != kLf && ch != kCr) {
    if (ScrollBackColumn == ScrollBackLineLength) {
      StoreByte(kCr);
      ScrollBackColumn = 0;
    }
    ScrollBackColumn = static_cast<int16_t>(ScrollBackColumn + 1);
  }
  if (ch == kCr) ScrollBackColumn = 0;
  if (ch != kLf) StoreByte(ch);
}
