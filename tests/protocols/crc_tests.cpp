// Block checks against their published check values and the fixed forms of the updates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/crc.h"
#include "protocols/xmodem_framing.h"

namespace {

// Checks the CRC and checksum routines against fixed values, then builds XMODEM blocks and checks
// them back, whole and damaged. The caller holds the register: an update takes the old value and
// returns the new one, so the tests choose the start, 0 for the 16-bit forms and FFFFFFFFh for
// CRC-32. XmodemCrc and XmodemChecksum take a whole buffer instead.
const std::string kDigits = "123456789";

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crc, TablesHoldTheirKnownEntries) {
  EXPECT_EQ(Crc16Table[0], 0x0000);
  EXPECT_EQ(Crc16Table[1], 0x1021);
  EXPECT_EQ(Crc16Table[255], 0x1EF0);
  EXPECT_EQ(Crc32Table[0], 0x00000000u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

struct CheckValue {
  const char* name;
  std::string data;
  uint32_t xmodem;    // XMODEM CRC-16 (data then two zero bytes)
  uint32_t kermit;    // Kermit CRC-16
  uint32_t crc32;     // complemented CRC-32
  uint32_t checksum;  // low 8 bits of the sum
};

class CrcValues : public ::testing::TestWithParam<CheckValue> {};

// The empty row never enters the loop: the Kermit register stays 0 and the complement of FFFFFFFFh
// is 0. The nine digits add up to 1DDh, of which the checksum keeps DDh.
TEST_P(CrcValues, MatchThePublishedValues) {
  const CheckValue& v = GetParam();
  EXPECT_EQ(XmodemCrc(Bytes(v.data), v.data.size()), v.xmodem);
  uint16_t kermit = 0;
  uint32_t crc32 = 0xFFFFFFFF;
  for (char c : v.data) {
    kermit = KermitCrcUpdate(static_cast<uint8_t>(c), kermit);
    crc32 = Crc32Update(static_cast<uint8_t>(c), crc32);
  }
  EXPECT_EQ(kermit, v.kermit);
  EXPECT_EQ(~crc32, v.crc32);
  EXPECT_EQ(XmodemChecksum(Bytes(v.data), v.data.size()), v.checksum);
}

INSTANTIATE_TEST_SUITE_P(
    Known, CrcValues,
    ::testing::Values(CheckValue{"digits", kDigits, 0x31C3, 0x2189, 0xCBF43926u, 0xDD},
                      CheckValue{"empty", "", 0x0000, 0x0000, 0x00000000u, 0x00},
                      CheckValue{"a", "a", 0x7C87, 0x728F,
                                 0xE8B7BE43u, 0x61}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc, UpdateFormsAreTheAugmentingOnes) {
  EXPECT_EQ(Crc16Update(0, 0), 0);
  EXPECT_EQ(Crc16Update(1, 0), 1);  // the byte enters at the low end
  // The sum is not cut to 8 bits here: FFh + FFh stays 1FEh.
  EXPECT_EQ(ChecksumUpdate(0xFF, 0xFF), 0x1FE);
}

TEST(Crc, ARegisterContinuedInTwoCallsEqualsOnePass) {
  std::vector<uint8_t> block(128, 0x1A);
  uint16_t one = 0;
  for (uint8_t b : block) one = Crc16Update(b, one);
  uint16_t two = 0;
  for (size_t i = 0; i < 50; ++i) two = Crc16Update(block[i], two);
  for (size_t i = 50; i < 128; ++i) two = Crc16Update(block[i], two);
  EXPECT_EQ(one, two);
  // A receiver that feeds the two CRC bytes and two zero bytes ends at 0.
  const uint16_t crc = XmodemCrc(block.data(), block.size());
  uint16_t check = 0;
  for (uint8_t b : block) check = Crc16Update(b, check);
  // The CRC goes in high byte first; the two zero bytes after it push the last bytes through the
  // register.
  check = Crc16Update(static_cast<uint8_t>(crc >> 8), check);
  check = Crc16Update(static_cast<uint8_t>(crc & 0xFF), check);
  check = Crc16Update(0, Crc16Update(0, check));
  EXPECT_EQ(check, 0);
}

// A built block, checked back: every flipped byte is caught as the right kind of damage.
TEST(XmodemFraming, BuiltBlocksCheckBackAndDamageIsClassified) {
  for (uint8_t check : {XmCheck::Checksum, XmCheck::Crc16}) {
    for (uint16_t length : {uint16_t{128}, uint16_t{1024}}) {
      std::vector<uint8_t> data(length);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
      uint8_t block[XmMaxBlockBytes];
      const size_t n = XmBuildBlock(length == 128 ? XmChar::Soh : XmChar::Stx, 5, data.data(),
                                    length, check, block);
      // The start byte, the number and its complement make 3 bytes: 128 data bytes with a checksum
      // give 132, 1024 with a CRC give 1029.
      ASSERT_EQ(n, 3u + length + (check == XmCheck::Crc16 ? 2 : 1));
      EXPECT_EQ(block[1], 5);
      EXPECT_EQ(block[2], 250);
      // The check starts at the number byte, past the start byte. Block 5 is new when 5 is
      // expected, a repeat when 6 is, since it is the one before, and out of sequence for 9.
      EXPECT_EQ(XmCheckBlock(block + 1, length, check, 5), XmBlockResult::New);
      EXPECT_EQ(XmCheckBlock(block + 1, length, check, 6), XmBlockResult::Repeat);
      EXPECT_EQ(XmCheckBlock(block + 1, length, check, 9), XmBlockResult::OutOfSequence);
      for (size_t at = 1; at < n; ++at) {
        uint8_t damaged[XmMaxBlockBytes];
        std::memcpy(damaged, block, n);
        // One flipped bit turns number 5 into 21, which no longer fits the complement 250; from
        // offset 3 on it upsets the checksum or CRC instead.
        damaged[at] ^= 0x10;
        const XmBlockResult r = XmCheckBlock(damaged + 1, length, check, 5);
        if (at <= 2) {
          EXPECT_EQ(r, XmBlockResult::BadComplement) << at;
        } else {
          EXPECT_EQ(r, XmBlockResult::BadCheck) << at;
        }
      }
    }
  }
}

TEST(XmodemFraming, BlockNumbersWrapModulo256) {
  std::vector<uint8_t> data(128, 0);
  uint8_t block[XmMaxBlockBytes];
  XmBuildBlock(XmChar::Soh, 0, data.data(), 128, XmCheck::Crc16, block);
  EXPECT_EQ(block[2], 255);
  // The expected number may exceed a byte: 256 has the low byte 0 and matches block 0, while 257
  // asks for block 1 and makes block 0 the one before.
  EXPECT_EQ(XmCheckBlock(block + 1, 128, XmCheck::Crc16, 256), XmBlockResult::New);
  EXPECT_EQ(XmCheckBlock(block + 1, 128, XmCheck::Crc16, 257), XmBlockResult::Repeat);
}

}  // namespace
