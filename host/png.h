#pragma once
// PNG output of the screen: an 8-bit palette image (colour type 3) whose palette is the
// 16 colours it was drawn with, so every pixel keeps its exact colour and index.
#include <cstdint>
#include <string>

namespace host {

// The PNG file of a width x height image of colour indices (row by row, each < 16) under
// a 16-entry palette of 0xRRGGBB values. Empty when the image is empty or zlib fails.
std::string EncodePalettePng(const uint8_t* indices, int width, int height,
                             const uint32_t (&palette)[16]);
// Writes it to the path; false with a message on failure.
bool WritePalettePng(const std::string& path, const uint8_t* indices, int width, int height,
                     const uint32_t (&palette)[16], std::string* error = nullptr);

}  // namespace host
