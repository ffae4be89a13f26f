/*
 * Builds an Xmodem block for sending and judges a received one, taking the check over the data
 * bytes alone; the caller supplies every buffer and has already removed the start character from a
 * block it wants checked.
 */
#include "protocols/xmodem_framing.h"

#include <cstring>

#include "protocols/crc.h"

size_t XmBuildBlock(uint8_t start_char, uint8_t number, const uint8_t* data, uint16_t length,
                    uint8_t check_type, uint8_t* out) {
  out[0] = start_char;
  out[1] = number;
  out[2] = static_cast<uint8_t>(255 - number);
  std::memcpy(out + 3, data, length);
  size_t at = 3u + length;
  if (check_type == XmCheck::Crc16) {
    const uint16_t crc = XmodemCrc(data, length);
    out[at++] = static_cast<uint8_t>(crc >> 8);
    out[at++] = static_cast<uint8_t>(crc & 0xFF);
  } else {
    out[at++] = XmodemChecksum(data, length);
  }
  return at;
}

XmBlockResult XmCheckBlock(const uint8_t* block, uint16_t length, uint8_t check_type,
                           uint16_t expected) {
  const uint8_t number = block[0];
  if (static_cast<uint8_t>(255 - number) != block[1]) return XmBlockResult::BadComplement;
  const uint8_t* data = block + 2;
  if (check_type == XmCheck::Crc16) {
    const uint16_t crc = XmodemCrc(data, length);
    if (block[2 + length] != (crc >> 8) || block[3 + length] != (crc & 0xFF)) {
      return XmBlockResult::BadCheck;
    }
  } else if (block[2 + length] != XmodemChecksum(data, length)) {
    return XmBlockResult::BadCheck;
  }
  // The number counts only once the complement and the check have passed. The casts wrap it at 8
  // bits, so with expected 0 the repeat is number 255.
  if (number == static_cast<uint8_t>(expected - 1)) return XmBlockResult::Repeat;
  if (number != static_cast<uint8_t>(expected)) return XmBlockResult::OutOfSequence;
  return XmBlockResult::New;
}
