// The PNG writer checked by a reader of the test's own: chunks and CRCs parsed by hand,
// the image data inflated with zlib, every pixel compared.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/png.h"

namespace {

constexpr uint32_t kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

uint32_t U32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

struct DecodedPng {
  bool ok = false;
  std::string why;
  uint32_t width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indices;
  std::vector<std::string> chunk_order;
};

DecodedPng Decode(const std::string& png) {
  DecodedPng out;
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.compare(0, 8, kSignature) != 0) {
    out.why = "signature";
    return out;
  }
  std::string idat;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t length = U32(png, at);
    std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) {
      out.why = "truncated chunk " + type;
      return out;
    }
    std::string data = png.substr(at + 8, length);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(png.data() + at + 4), 4 + length);
    if (crc != U32(png, at + 8 + length)) {
      out.why = "bad CRC in " + type;
      return out;
    }
    out.chunk_order.push_back(type);
    if (type == "IHDR") {
      out.width = U32(data, 0);
      out.height = U32(data, 4);
      out.depth = static_cast<uint8_t>(data[8]);
      out.colour_type = static_cast<uint8_t>(data[9]);
      out.interlace = static_cast<uint8_t>(data[12]);
    } else if (type == "PLTE") {
      for (size_t i = 0; i + 2 < data.size(); i += 3) {
        out.palette.push_back((uint32_t{static_cast<uint8_t>(data[i])} << 16) |
                              (uint32_t{static_cast<uint8_t>(data[i + 1])} << 8) |
                              uint32_t{static_cast<uint8_t>(data[i + 2])});
      }
    } else if (type == "IDAT") {
      idat += data;
    }
    at += 12 + length;
  }
  if (at != png.size()) {
    out.why = "bytes after the last chunk";
    return out;
  }
  size_t row = out.width + 1;
  std::vector<uint8_t> raw(row * out.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()),
                 static_cast<uLong>(idat.size())) != Z_OK ||
      raw_size != raw.size()) {
    out.why = "image data does not inflate to the image size";
    return out;
  }
  for (uint32_t y = 0; y < out.height; ++y) {
    if (raw[y * row] != 0) {
      out.why = "filter type other than None";
      return out;
    }
    out.indices.insert(out.indices.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
  }
  out.ok = true;
  return out;
}

TEST(PngTest, ImagesOfEverySizeReadBackExactly) {
  struct Case {
    int width, height;
  };
  std::mt19937 random(12345);
  for (Case c : {Case{1, 1}, Case{3, 2}, Case{17, 5}, Case{640, 480}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> image(static_cast<size_t>(c.width) * c.height);
    for (auto& p : image) p = static_cast<uint8_t>(random() % 16);
    DecodedPng png = Decode(host::EncodePalettePng(image.data(), c.width, c.height, kPalette));
    ASSERT_TRUE(png.ok) << png.why;
    EXPECT_EQ(png.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(png.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour_type, 3);
    EXPECT_EQ(png.interlace, 0);
    EXPECT_EQ(png.palette, std::vector<uint32_t>(std::begin(kPalette), std::end(kPalette)));
    EXPECT_EQ(png.indices, image);
    EXPECT_EQ(png.chunk_order, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  }
}

TEST(PngTest, IndicesAboveFifteenAreCutToThePalette) {
  const uint8_t image[4] = {0x10, 0x1F, 0xF3, 0x07};
  DecodedPng png = Decode(host::EncodePalettePng(image, 4, 1, kPalette));
  ASSERT_TRUE(png.ok) << png.why;
  EXPECT_EQ(png.indices, (std::vector<uint8_t>{0, 15, 3, 7}));
}

TEST(PngTest, EmptyImageGivesNothing) {
  const uint8_t pixel = 0;
  EXPECT_TRUE(host::EncodePalettePng(&pixel, 0, 5, kPalette).empty());
  EXPECT_TRUE(host::EncodePalettePng(&pixel, 5, 0, kPalette).empty());
  EXPECT_TRUE(host::EncodePalettePng(nullptr, 1, 1, kPalette).empty());
}

TEST(PngTest, WritesTheFileAndReportsAPathThatCannotBeMade) {
  auto dir = std::filesystem::temp_directory_path() /
             ("vamrix-png-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> image(8 * 8);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 16);
  std::string path = (dir / "shot.png").string();
  std::string error;
  ASSERT_TRUE(host::WritePalettePng(path, image.data(), 8, 8, kPalette, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, host::EncodePalettePng(image.data(), 8, 8, kPalette));
  DecodedPng png = Decode(bytes);
  ASSERT_TRUE(png.ok) << png.why;
  EXPECT_EQ(png.indices, image);

  error.clear();
  EXPECT_FALSE(host::WritePalettePng((dir / "missing" / "shot.png").string(), image.data(), 8, 8,
                                     kPalette, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
