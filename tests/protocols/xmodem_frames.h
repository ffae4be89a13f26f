// Xmodem and Ymodem on the line, for the table tests: blocks as a far end sends them
// (built here from the published layout), and what a machine of the family sent, in
// words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "protocols/crc.h"
#include "protocols/xmodem_framing.h"

namespace xmodem_frames {

// A block: start character, number, complement, the data (128 or 1024 bytes), then the
// CRC-16 (high byte first) or the checksum; damage flips a bit of the check.
inline std::string Block(uint8_t number, const std::string& data, bool crc, bool damage = false) {
  std::string s(1, static_cast<char>(data.size() == 128 ? XmChar::Soh : XmChar::Stx));
  s += static_cast<char>(number);
  s += static_cast<char>(255 - number);
  s += data;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(data.data());
  if (crc) {
    const uint16_t c = static_cast<uint16_t>(XmodemCrc(d, data.size()) ^ (damage ? 1 : 0));
    s += static_cast<char>(c >> 8);
    s += static_cast<char>(c & 0xFF);
  } else {
    s += static_cast<char>(XmodemChecksum(d, data.size()) ^ (damage ? 1 : 0));
  }
  return s;
}

// ACK, NAK, CAN, EOT, C, G, "block 3/128" (a block: its number and data length), other
// bytes as <xx>. crc: the blocks carry two check bytes.
inline std::string Describe(const std::string& s, bool crc) {
  std::string out;
  auto add = [&out](const std::string& t) { out += (out.empty() ? "" : " ") + t; };
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    const size_t length = b == XmChar::Soh ? 128 : 1024;
    const size_t block = 3 + length + (crc ? 2 : 1);
    if ((b == XmChar::Soh || b == XmChar::Stx) && i + block <= s.size()) {
      add("block " + std::to_string(static_cast<uint8_t>(s[i + 1])) + "/" + std::to_string(length));
      i += block;
      continue;
    }
    switch (b) {
      case XmChar::Ack: add("ACK"); break;
      case XmChar::Nak: add("NAK"); break;
      case XmChar::Can: add("CAN"); break;
      case XmChar::Eot: add("EOT"); break;
      case XmChar::CrcRequest: add("C"); break;
      case XmChar::StreamRequest: add("G"); break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02x>", b);
        add(hex);
      }
    }
    ++i;
  }
  return out;
}

}  // namespace xmodem_frames
