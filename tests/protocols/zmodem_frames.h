// Zmodem frames as a far end puts them on the line, built here from the published
// layout (not by the program's own senders): hex and binary headers, escaped data
// subpackets, with a damaged CRC on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/crc.h"
#include "protocols/zmodem_framing.h"

namespace zmodem_frames {

inline const std::string kCan(1, '\x18');

inline std::string Hex(uint8_t b) {
  const char* d = "0123456789abcdef";
  return {d[b >> 4], d[b & 15]};
}

inline uint16_t Crc16Of(const std::string& bytes) {
  return XmodemCrc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline uint32_t Crc32Of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  return ~crc;
}

inline std::string Escape(const std::string& bytes) {
  std::string out;
  uint8_t last = 0;
  for (char c : bytes) {
    uint8_t e[2];
    const uint8_t n = ZmEscapeByte(static_cast<uint8_t>(c), last, false, e);
    out.append(reinterpret_cast<char*>(e), n);
  }
  return out;
}

inline std::string Body(uint8_t type, uint32_t pos) {
  std::string b(1, static_cast<char>(type));
  for (int i = 0; i < 4; ++i) b += static_cast<char>(pos >> (8 * i));
  return b;
}

// A header as a far end sends it; damage flips a bit of the CRC.
inline std::string HexHeader(uint8_t type, uint32_t pos, bool damage = false) {
  const std::string body = Body(type, pos);
  uint16_t crc = Crc16Of(body);
  if (damage) crc ^= 1;
  std::string s = "**" + kCan + "B";
  for (char c : body) s += Hex(static_cast<uint8_t>(c));
  s += Hex(static_cast<uint8_t>(crc >> 8)) + Hex(static_cast<uint8_t>(crc)) + "\r\x8a\x11";
  return s;
}

inline std::string BinaryHeader(uint8_t type, uint32_t pos, bool crc32, bool damage = false) {
  const std::string body = Body(type, pos);
  std::string crc;
  if (crc32) {
    uint32_t c = Crc32Of(body) ^ (damage ? 1u : 0u);
    for (int i = 0; i < 4; ++i) crc += static_cast<char>(c >> (8 * i));
  } else {
    uint16_t c = static_cast<uint16_t>(Crc16Of(body) ^ (damage ? 1 : 0));
    crc = {static_cast<char>(c >> 8), static_cast<char>(c)};
  }
  return std::string("*") + kCan + (crc32 ? "C" : "A") + Escape(body + crc);
}

// A data subpacket: the data, ZDLE and the end character, the CRC over both.
inline std::string Subpacket(const std::string& data, char end, bool crc32, bool damage = false) {
  std::string crc;
  const std::string covered = data + end;
  if (crc32) {
    uint32_t c = Crc32Of(covered) ^ (damage ? 0x100u : 0u);
    for (int i = 0; i < 4; ++i) crc += static_cast<char>(c >> (8 * i));
  } else {
    uint16_t c = static_cast<uint16_t>(Crc16Of(covered) ^ (damage ? 0x100 : 0));
    crc = {static_cast<char>(c >> 8), static_cast<char>(c)};
  }
  return Escape(data) + kCan + end + Escape(crc);
}

// Whether the bytes from at run into a subpacket end (ZDLE and h, i, j or k).
inline bool LooksLikeSubpacket(const std::string& s, size_t at) {
  for (size_t k = at; k + 1 < s.size(); ++k) {
    if (s[k] == '\x18' && s[k + 1] >= 'h' && s[k + 1] <= 'k') return true;
  }
  return false;
}

// What a machine sent, in words: "hZRINIT 00000027" (a hex header and its four data
// bytes as on the wire), "bZDATA @4096" (a binary header; headers carrying a position
// show it), "sub(k,12)" (a data subpacket: its end character and its data bytes),
// "cancel" (the cancel string), "rz", "OO"; other bytes as <xx>. The CRCs are not
// checked here (the framing tests do). in_subpacket: the bytes start inside a data
// subpacket, sent after its header in an earlier step.
inline std::string DescribeSent(const std::string& s, bool in_subpacket = false,
                                bool crc32 = true) {
  static const char* const names[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                      "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                      "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                      "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
  const std::string cancel = std::string(8, '\x18') + std::string(10, '\b');
  std::vector<std::string> tokens;
  size_t i = 0;
  auto hex_value = [&](size_t at) {
    auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    return static_cast<uint8_t>(digit(s[at]) * 16 + digit(s[at + 1]));
  };
  // One byte of escaped data; -1 at a subpacket end (its character in end).
  auto unescape = [&](char& end) -> int {
    const uint8_t b = static_cast<uint8_t>(s[i++]);
    if (b != 0x18 || i >= s.size()) return b;
    const char c = s[i++];
    if (c >= 'h' && c <= 'k') {
      end = c;
      return -1;
    }
    if (c == 'l') return 0x7F;
    if (c == 'm') return 0xFF;
    return static_cast<uint8_t>(c) ^ 0x40;
  };
  auto header = [&](bool hex, const uint8_t* b) {
    std::string t = std::string(hex ? "h" : "b") + (b[0] < 20 ? names[b[0]] : "Z?");
    const uint32_t pos = b[1] | (b[2] << 8) | (b[3] << 16) | (static_cast<uint32_t>(b[4]) << 24);
    const bool positional = b[0] == Zf::RPos || b[0] == Zf::Ack || b[0] == Zf::Data ||
                            b[0] == Zf::Eof || b[0] == Zf::Fin || b[0] == Zf::Crc;
    if (pos == 0) return t;
    if (positional) return t + " @" + std::to_string(pos);
    for (int k = 1; k < 5; ++k) t += (k == 1 ? " " : "") + Hex(b[k]);
    return t;
  };
  auto subpacket = [&] {
    size_t n = 0;
    char end = 0;
    while (i < s.size() && unescape(end) >= 0) ++n;
    for (int k = 0; k < (crc32 ? 4 : 2) && i < s.size(); ++k) unescape(end);
    if (end == 'k' && i < s.size() && s[i] == '\x11') ++i;
    tokens.push_back(std::string("sub(") + (end != 0 ? end : '?') + "," + std::to_string(n) + ")");
  };
  if (in_subpacket) subpacket();
  while (i < s.size()) {
    if (s.compare(i, cancel.size(), cancel) == 0) {
      tokens.push_back("cancel");
      i += cancel.size();
    } else if (s.compare(i, 4,
                         "**\x18"
                         "B") == 0 &&
               i + 18 <= s.size()) {
      uint8_t b[5];
      for (int k = 0; k < 5; ++k) b[k] = hex_value(i + 4 + 2 * k);
      i += 18;
      if (i < s.size() && s[i] == '\r') ++i;
      if (i < s.size() && s[i] == '\x8a') ++i;
      if (i < s.size() && s[i] == '\x11') ++i;
      tokens.push_back(header(true, b));
    } else if (s.compare(i, 2, "*\x18") == 0 && i + 2 < s.size() &&
               (s[i + 2] == 'A' || s[i + 2] == 'C')) {
      crc32 = s[i + 2] == 'C';
      i += 3;
      uint8_t b[5];
      char end = 0;
      for (int k = 0; k < 5 && i < s.size(); ++k) b[k] = static_cast<uint8_t>(unescape(end));
      for (int k = 0; k < (crc32 ? 4 : 2) && i < s.size(); ++k) unescape(end);
      tokens.push_back(header(false, b));
      if (b[0] == Zf::File || (b[0] == Zf::Data && i < s.size() && s[i] != '*')) subpacket();
    } else if (s.compare(i, 3, "rz\r") == 0) {
      tokens.push_back("rz");
      i += 3;
    } else if (s.compare(i, 2, "OO") == 0) {
      tokens.push_back("OO");
      i += 2;
    } else if (LooksLikeSubpacket(s, i)) {
      subpacket();
    } else {
      tokens.push_back("<" + Hex(static_cast<uint8_t>(s[i++])) + ">");
    }
  }
  std::string out;
  for (const std::string& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace zmodem_frames
