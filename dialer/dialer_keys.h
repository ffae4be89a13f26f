#pragma once
// How the directory screen, the entry editor and the dialers compare the keys they read
// (ui/keys.h names them).
#include <cstdint>

#include "ui/keys.h"

// Letters compare upper case.
inline uint8_t UpperKey(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}
