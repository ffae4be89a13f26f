#include "support/xmodem_frames.h"

namespace fuzz {

uint16_t XmodemCrc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

uint8_t XmodemSum(const std::string& data) {
  unsigned sum = 0;
  for (unsigned char b : data) sum += b;
  return static_cast<uint8_t>(sum);
}

std::string FramedBlock(const std::string& data, uint8_t number, bool crc) {
  std::string framed;
  framed += static_cast<char>(data.size() == 128 ? 0x01 : 0x02);
  framed += static_cast<char>(number);
  framed += static_cast<char>(255 - number);
  framed += data;
  if (crc) {
    const uint16_t check = XmodemCrc16(data);
    framed += static_cast<char>(check >> 8);
    framed += static_cast<char>(check & 0xFF);
  } else {
    framed += static_cast<char>(XmodemSum(data));
  }
  return framed;
}

size_t FramedBlockEnd(const std::string& taken, size_t from, size_t until, const std::string& data,
                      uint8_t number, bool crc) {
  const std::string framed = FramedBlock(data, number, crc);
  if (until > taken.size()) until = taken.size();
  if (until < framed.size() || until - framed.size() < from) return std::string::npos;
  const size_t at = taken.rfind(framed, until - framed.size());
  if (at == std::string::npos || at < from) return std::string::npos;
  return at + framed.size();
}

}  // namespace fuzz
