#pragma once
// The keys the screens read, as pc::ReadKey gives them: a plain key's code, or for an
// extended key, after its 0, the scan code.
#include <cstdint>

namespace Key {
// Plain keys.
constexpr uint8_t Backspace = 8;
constexpr uint8_t Enter = 13;
constexpr uint8_t Esc = 27;
constexpr uint8_t Space = 32;

// Second codes of extended keys.
constexpr uint8_t AltP = 25;
constexpr uint8_t AltT = 20;
constexpr uint8_t AltA = 30;
constexpr uint8_t AltS = 31;
constexpr uint8_t AltD = 32;
constexpr uint8_t AltF = 33;
constexpr uint8_t AltH = 35;
constexpr uint8_t AltJ = 36;
constexpr uint8_t AltL = 38;
constexpr uint8_t AltX = 45;
constexpr uint8_t AltC = 46;
constexpr uint8_t AltV = 47;
constexpr uint8_t AltB = 48;
constexpr uint8_t AltN = 49;
constexpr uint8_t F1 = 59;  // F2 .. F5 follow: 60 .. 63
constexpr uint8_t F5 = 63;
constexpr uint8_t Home = 71;
constexpr uint8_t Up = 72;
constexpr uint8_t PgUp = 73;
constexpr uint8_t Left = 75;
constexpr uint8_t Right = 77;
constexpr uint8_t End = 79;
constexpr uint8_t Down = 80;
constexpr uint8_t PgDn = 81;
constexpr uint8_t Insert = 82;
constexpr uint8_t Delete = 83;
constexpr uint8_t AltEquals = 131;
}  // namespace Key

// A key's letter in upper case, as the screens compare the letters they read.
inline uint8_t UpperKey(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}
