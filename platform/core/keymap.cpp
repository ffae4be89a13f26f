/*
 * Translates key names into ASCII and scan code pairs, and characters between Unicode and code
 * page 437. KeyByName lowercases the name, then tries the fixed table, the plain function keys and
 * the shift-, ctrl- and alt- prefixes in turn; a name that fits none gives nullopt. The two
 * character functions share the tables of low and high codes, one searching them and the other
 * indexing them.
 */
#include "platform/core/keymap.h"

#include <array>
#include <cctype>
#include <string>

namespace pc {

namespace {

// Scan codes follow the rows of the keyboard, not the alphabet, so they need a table: a is 30 but
// q is 16.
constexpr std::array<uint8_t, 26> kAltLetterScan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
};

struct Named {
  std::string_view name;
  BiosKey key;
};

// Names must be in lower case here, since they are compared with lowercased input. Entries whose
// first number is 0 are extended keys, which the program reads as two codes.
constexpr Named kNamed[] = {
    {"enter", {13, 28}},     {"esc", {27, 1}},        {"tab", {9, 15}},
    {"backspace", {8, 14}},  {"space", {32, 57}},     {"shift-tab", {0, 15}},
    {"home", {0, 71}},       {"up", {0, 72}},         {"pgup", {0, 73}},
    {"left", {0, 75}},       {"right", {0, 77}},      {"end", {0, 79}},
    {"down", {0, 80}},       {"pgdn", {0, 81}},       {"ins", {0, 82}},
    {"del", {0, 83}},        {"ctrl-left", {0, 115}}, {"ctrl-right", {0, 116}},
    {"ctrl-end", {0, 117}},  {"ctrl-pgdn", {0, 118}}, {"ctrl-home", {0, 119}},
    {"ctrl-pgup", {0, 132}}, {"alt--", {0, 130}},     {"alt-=", {0, 131}},
    {"f11", {0, 133}},       {"f12", {0, 134}},
};

// Code page 437, 0x80-0xFF.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The symbols shown for 0x00-0x1F.
constexpr char32_t kLow[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters for bytes from 0x80 up: where char is signed they are negative, which tolower
  // does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

uint8_t AltScanCode(char c) {
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'z') return kAltLetterScan[c - 'a'];
  // The codes run along the digit row, where 0 comes after 9: 1 gives 120, 9 gives 128 and 0 gives
  // 129.
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

std::optional<BiosKey> KeyByName(std::string_view raw) {
  std::string name = Lower(raw);
  for (const Named& n : kNamed) {
    if (n.name == name) return n.key;
  }
  // Takes the scan codes of F1 and of F11 separately because the two runs do not adjoin. With 84
  // and 135, f3 gives 84 + 3 - 1 = 86 and f12 gives 135 + 12 - 11 = 136.
  auto function_key = [](std::string_view rest, uint8_t f1_10, uint8_t f11) -> std::optional<BiosKey> {
    if (rest.size() < 2 || rest[0] != 'f') return std::nullopt;
    int n = 0;
    for (char c : rest.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
      if (n > 12) return std::nullopt;  // before a long number overflows
    }
    if (n >= 1 && n <= 10) return BiosKey{0, static_cast<uint8_t>(f1_10 + n - 1)};
    if (n >= 11 && n <= 12 && f11 != 0) return BiosKey{0, static_cast<uint8_t>(f11 + n - 11)};
    return std::nullopt;
  };
  std::string_view v(name);
  if (auto k = function_key(v, 59, 133)) return k;
  if (v.starts_with("shift-")) return function_key(v.substr(6), 84, 135);
  if (v.starts_with("ctrl-")) {
    std::string_view rest = v.substr(5);
    // A control letter has a nonzero ASCII code, so it reads as one byte: ctrl-c is ASCII 3 with
    // scan code 46.
    if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
      return BiosKey{static_cast<uint8_t>(rest[0] - 'a' + 1), kAltLetterScan[rest[0] - 'a']};
    }
    return function_key(rest, 94, 137);
  }
  if (v.starts_with("alt-")) {
    std::string_view rest = v.substr(4);
    if (rest.size() == 1) {
      uint8_t scan = AltScanCode(rest[0]);
      if (scan != 0) return BiosKey{0, scan};
      return std::nullopt;
    }
    return function_key(rest, 104, 139);
  }
  return std::nullopt;
}

std::optional<uint8_t> UnicodeToCp437(char32_t cp) {
  // Control codes pass through as they are, so U+000A and the symbol U+25D9 both give 10.
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kHigh[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  // Starts at 1 because entry 0 is no symbol, and code point 0 has already returned above.
  for (int i = 1; i < 32; ++i) {
    if (kLow[i] == cp) return static_cast<uint8_t>(i);
  }
  if (cp == 0x2302) return 0x7F;
  return std::nullopt;
}

char32_t Cp437ToUnicode(uint8_t code) {
  // Codes below 0x20 come back as their symbols, not as control characters: 10 gives U+25D9, which
  // UnicodeToCp437 turns into 10 again.
  if (code < 0x20) return kLow[code];
  if (code == 0x7F) return 0x2302;
  if (code < 0x80) return code;
  return kHigh[code - 0x80];
}

}  // namespace pc
