#include "host/inject.h"

#include <array>
#include <thread>
#include <vector>

#include "host/png.h"
#include "platform/core/keymap.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

// Scan codes of the US keyboard's typing keys (set 1 make codes, as the BIOS reports them).
struct KeyRow {
  const char* plain;
  const char* shifted;
  uint8_t first_scan;
};
constexpr KeyRow kRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 2},
    {"qwertyuiop[]", "QWERTYUIOP{}", 16},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
};

uint8_t ScanOf(char c) {
  for (const KeyRow& row : kRows) {
    for (int i = 0; row.plain[i] != '\0'; ++i) {
      if (row.plain[i] == c || row.shifted[i] == c) return static_cast<uint8_t>(row.first_scan + i);
    }
  }
  return 0;
}

constexpr auto kPollInterval = std::chrono::milliseconds(2);

// One UTF-8 character from s at i (RFC 3629); false for a malformed sequence, which is
// then skipped one byte.
bool NextCodePoint(std::string_view s, size_t& i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  int extra;
  if (lead < 0x80) {
    cp = lead;
    extra = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    cp = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    cp = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    cp = lead & 0x07;
    extra = 3;
  } else {
    ++i;
    return false;
  }
  if (i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  // Overlong forms and surrogates are not characters.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  return cp >= kMin[extra] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
}

}  // namespace

bool Utf8ToCp437(std::string_view utf8, std::string& cp437) {
  bool all = true;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    if (!NextCodePoint(utf8, i, cp)) {
      all = false;
      continue;
    }
    auto code = pc::UnicodeToCp437(cp);
    if (!code) {
      all = false;
      continue;
    }
    cp437.push_back(static_cast<char>(*code));
  }
  return all;
}

pc::BiosKey KeyForChar(uint8_t c) {
  switch (c) {
    case 8: return {8, 14};     // Backspace
    case 9: return {9, 15};     // Tab
    case 13: return {13, 28};   // Enter
    case 27: return {27, 1};    // Esc
    case ' ': return {' ', 57};
    default: break;
  }
  if (c >= 1 && c <= 26) return {c, ScanOf(static_cast<char>('a' + c - 1))};  // Ctrl+letter
  if (c < 0x80) return {c, ScanOf(static_cast<char>(c))};
  return {c, 0};
}

bool PushKey(pc::Machine& machine, pc::BiosKey key, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (!machine.Running()) return false;
    if (machine.keyboard().Push(key)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool PushText(pc::Machine& machine, std::string_view cp437, std::chrono::milliseconds timeout) {
  for (char c : cp437) {
    if (!PushKey(machine, KeyForChar(static_cast<uint8_t>(c)), timeout)) return false;
  }
  return true;
}

void MoveMouse(pc::Machine& machine, int x, int y) { machine.mouse().HostMove(x, y); }

void ClickMouse(pc::Machine& machine, int x, int y, int button) {
  pc::Mouse& mouse = machine.mouse();
  mouse.HostMove(x, y);
  mouse.HostButton(button, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mouse.HostButton(button, false);
}

bool SnapshotPng(pc::Machine& machine, const std::string& path, std::string* error) {
  std::vector<uint8_t> frame(pc::Graphics::kWidth * pc::Graphics::kHeight);
  machine.graphics().CopyFrame(frame.data());
  return WritePalettePng(path, frame.data(), pc::Graphics::kWidth, pc::Graphics::kHeight,
                         pc::kVgaPalette, error);
}

}  // namespace host
