/*
 * Computes the CRC and the checksum of a block from the per-byte updates, both starting at zero,
 * so an empty block gives zero.
 */
#include "protocols/crc.h"

#include <cstddef>

uint16_t XmodemCrc(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = Crc16Update(data[i], crc);
  crc = Crc16Update(0, crc);
  return Crc16Update(0, crc);
}

uint8_t XmodemChecksum(const uint8_t* data, size_t count) {
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = ChecksumUpdate(data[i], sum);
  return static_cast<uint8_t>(sum);
}
