#pragma once
// Xmodem blocks as a sender frames them, computed here rather than by the program, so
// that the transfer targets can tell whether a block really came on the line.
#include <cstdint>
#include <string>

namespace fuzz {

uint16_t XmodemCrc16(const std::string& data);
uint8_t XmodemSum(const std::string& data);

// Start character (SOH for 128 data bytes, STX otherwise), number, its complement, the
// data and its check: the CRC-16 high byte first, or the one-byte sum.
std::string FramedBlock(const std::string& data, uint8_t number, bool crc);

// Where a framed block ends in taken when it lies at or after from and ends at or before
// until: the last such place, or std::string::npos.
size_t FramedBlockEnd(const std::string& taken, size_t from, size_t until, const std::string& data,
                      uint8_t number, bool crc);

}  // namespace fuzz
