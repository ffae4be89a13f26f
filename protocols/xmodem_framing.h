#pragma once
// Xmodem blocks on the line: start character, block number, its complement, the data,
// then one checksum byte or the CRC-16 high byte first. Pure functions of their input.
#include <cstddef>
#include <cstdint>

namespace XmChar {
constexpr uint8_t Soh = 0x01;
constexpr uint8_t Stx = 0x02;
constexpr uint8_t Eot = 0x04;
constexpr uint8_t Ack = 0x06;
constexpr uint8_t Nak = 0x15;
constexpr uint8_t Can = 0x18;
constexpr uint8_t CrcRequest = 'C';
constexpr uint8_t StreamRequest = 'G';
}  // namespace XmChar

// Block checks (the CheckType values of the transfer record).
namespace XmCheck {
constexpr uint8_t Checksum = 1;
constexpr uint8_t Crc16 = 3;
}  // namespace XmCheck

// The longest block on the line: start, number, complement, 1024 data, two CRC bytes.
constexpr size_t XmMaxBlockBytes = 1029;

// Writes the whole block to out (room for length + 5 bytes); returns its length.
size_t XmBuildBlock(uint8_t start_char, uint8_t number, const uint8_t* data, uint16_t length,
                    uint8_t check_type, uint8_t* out);

enum class XmBlockResult {
  New,            // the expected block
  Repeat,         // the block just taken, sent again
  OutOfSequence,  // a valid number that is neither
  BadComplement,  // number and complement disagree: damaged like a bad check
  BadCheck,       // checksum or CRC wrong
};

// block holds what followed the start character: number, complement, length data
// bytes and the check (1 or 2 bytes). expected is the number of the block wanted next.
XmBlockResult XmCheckBlock(const uint8_t* block, uint16_t length, uint8_t check_type,
                           uint16_t expected);
