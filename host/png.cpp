/*
 * Builds a palette PNG in memory from an array of colour indices and writes it to disk.
 * EncodePalettePng assembles the signature and the chunks in one string, using zlib for the pixel
 * data and the checksums, and WritePalettePng saves that string. An empty string is the encoder's
 * only sign of failure.
 */
#include "host/png.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace host {

namespace {

// PNG stores integers with the high byte first, whatever the host's order: 640 (0x280) becomes 00
// 00 02 80.
void PutU32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// A chunk: length, type, data, CRC-32 over type and data (PNG 1.2, section 5.3).
void PutChunk(std::string& out, const char (&type)[5], const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  // Kept as an offset, not a pointer, because the appends below may move the string's buffer.
  size_t type_at = out.size();
  // The array's fifth byte is the terminating zero, which must not reach the file.
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + type_at),
              static_cast<uInt>(4 + data.size()));
  PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string EncodePalettePng(const uint8_t* indices, int width, int height,
                             const uint32_t (&palette)[16]) {
  if (indices == nullptr || width <= 0 || height <= 0) return {};
  static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  std::string png(kSignature, sizeof kSignature);

  std::string header;
  PutU32(header, static_cast<uint32_t>(width));
  PutU32(header, static_cast<uint32_t>(height));
  header.push_back(8);  // bit depth
  header.push_back(3);  // colour type: palette
  header.push_back(0);  // deflate
  header.push_back(0);  // adaptive filtering
  header.push_back(0);  // no interlace
  PutChunk(png, "IHDR", header);

  std::string colours;
  // Writes red, green, blue and ignores the top byte: 0xAA5500 gives AA 55 00.
  for (uint32_t rgb : palette) {
    colours.push_back(static_cast<char>(rgb >> 16));
    colours.push_back(static_cast<char>(rgb >> 8));
    colours.push_back(static_cast<char>(rgb));
  }
  PutChunk(png, "PLTE", colours);

  // Every scan line starts with its filter type; 0 (None) keeps the bytes as they are.
  const size_t row_bytes = static_cast<size_t>(width) + 1;
  // A 640x480 image needs 480 rows of 641 bytes, 307680 in all.
  std::vector<Bytef> raw(row_bytes * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    Bytef* row = raw.data() + static_cast<size_t>(y) * row_bytes;
    row[0] = 0;
    // The mask keeps each index within the 16 palette entries.
    for (int x = 0; x < width; ++x) row[1 + x] = indices[static_cast<size_t>(y) * width + x] & 0x0F;
  }
  // compress2 reads packed_size as the room available and replaces it with the length used.
  // compressBound gives the worst case, and the resize below drops the unused tail.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(),
                static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

bool WritePalettePng(const std::string& path, const uint8_t* indices, int width, int height,
                     const uint32_t (&palette)[16], std::string* error) {
  std::string png = EncodePalettePng(indices, width, height, palette);
  if (png.empty()) {
    if (error) *error = "cannot encode the image";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose stands first so that it runs even after a short write. Its result counts too, as
  // buffered bytes may reach the disk only then.
  ok = std::fclose(file) == 0 && ok;
  if (!ok && error) *error = "cannot write " + path;
  return ok;
}

}  // namespace host
