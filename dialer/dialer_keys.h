#pragma once
// Keys of the directory screen, the entry editor and the dialers: plain codes and the
// second codes of extended keys.
#include <cstdint>

namespace DialKey {
constexpr uint8_t Enter = 13;
constexpr uint8_t Esc = 27;
constexpr uint8_t Space = 32;
// Second codes.
constexpr uint8_t F1 = 59;  // F2..F5 follow: 60..63
constexpr uint8_t F5 = 63;
constexpr uint8_t Home = 71;
constexpr uint8_t Up = 72;
constexpr uint8_t PgUp = 73;
constexpr uint8_t End = 79;
constexpr uint8_t Down = 80;
constexpr uint8_t PgDn = 81;
constexpr uint8_t Insert = 82;
constexpr uint8_t Delete = 83;
}  // namespace DialKey

// Letters compare upper case.
inline uint8_t UpperKey(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}
