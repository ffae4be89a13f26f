#pragma once
// Block checks of the transfer protocols: the arithmetic checksum, the XMODEM CRC-16
// (augmenting form: callers feed two zero bytes before using the value), the Kermit
// CRC-16 and the reflected CRC-32. Each update folds one byte into a running value.
#include <array>
#include <cstddef>
#include <cstdint>

namespace crc_detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}
}  // namespace crc_detail

// Both tables are computed by the compiler: constant data, never built at run time.
inline constexpr std::array<uint16_t, 256> Crc16Table = crc_detail::MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> Crc32Table = crc_detail::MakeCrc32Table();

// sum + byte (the Xmodem family sends the low 8 bits).
constexpr uint16_t ChecksumUpdate(uint8_t byte, uint16_t sum) {
  return static_cast<uint16_t>(sum + byte);
}
// The byte enters at the low end; the table term acts on the byte shifted out above.
constexpr uint16_t Crc16Update(uint8_t byte, uint16_t crc) {
  return static_cast<uint16_t>((crc << 8) ^ Crc16Table[crc >> 8] ^ byte);
}
// Reflected CRC with polynomial 0x8408, bit by bit (Kermit's check type 3).
constexpr uint16_t KermitCrcUpdate(uint8_t byte, uint16_t crc) {
  for (int round = 0; round < 8; ++round) {
    const bool t = ((crc ^ byte) & 1) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (t) crc ^= 0x8408;
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}
constexpr uint32_t Crc32Update(uint8_t byte, uint32_t crc) {
  return Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The XMODEM CRC of a block: the data, then two zero bytes.
uint16_t XmodemCrc(const uint8_t* data, size_t count);
// The low 8 bits of the arithmetic sum of a block.
uint8_t XmodemChecksum(const uint8_t* data, size_t count);
