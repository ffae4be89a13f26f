#include "host/screen_text.h"

#include <bit>
#include <tuple>
#include <unordered_map>

#include "platform/graphics/font8x8.h"

namespace host {

namespace {

// Bit (row * 8 + column) is set where the glyph has a pixel; column 0 is bit 7 of the
// font's row byte (the leftmost pixel).
uint64_t GlyphMask(uint8_t code) {
  uint64_t mask = 0;
  for (int row = 0; row < 8; ++row) {
    uint8_t bits = pc::kFont8x8[code][row];
    for (int col = 0; col < 8; ++col) {
      if (bits & (0x80 >> col)) mask |= uint64_t{1} << (row * 8 + col);
    }
  }
  return mask;
}

bool Printable(uint8_t code) { return code >= 0x20 && code < 0x7F; }

// Smaller is preferred.
std::tuple<int, int, int> Rank(uint8_t code, uint64_t mask) {
  return {Printable(code) ? 0 : 1, std::popcount(mask), code};
}

// Every glyph shape and the code it reads as (the preferred one where codes share a shape).
const std::unordered_map<uint64_t, uint8_t>& ShapeTable() {
  static const std::unordered_map<uint64_t, uint8_t> table = [] {
    std::unordered_map<uint64_t, uint8_t> shapes;
    for (int code = 0; code < 256; ++code) {
      uint64_t mask = GlyphMask(static_cast<uint8_t>(code));
      auto [it, inserted] = shapes.emplace(mask, static_cast<uint8_t>(code));
      if (!inserted && Rank(static_cast<uint8_t>(code), mask) < Rank(it->second, mask)) {
        it->second = static_cast<uint8_t>(code);
      }
    }
    return shapes;
  }();
  return table;
}

uint8_t FramePixel(const uint8_t* frame, int x, int y) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0;
  return frame[y * kScreenWidth + x];
}

}  // namespace

Cell DecodeCellAt(const uint8_t* frame, int x, int y) {
  uint8_t colours[64];
  int counts[16] = {};
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) {
      uint8_t c = FramePixel(frame, x + col, y + row) & 0x0F;
      colours[row * 8 + col] = c;
      ++counts[c];
    }
  }
  int distinct = 0;
  int first = -1, second = -1;  // by descending count
  for (int c = 0; c < 16; ++c) {
    if (counts[c] == 0) continue;
    ++distinct;
    if (first < 0 || counts[c] > counts[first]) {
      second = first;
      first = c;
    } else if (second < 0 || counts[c] > counts[second]) {
      second = c;
    }
  }
  Cell cell;
  if (distinct == 1) {
    cell.code = ' ';
    cell.fg = cell.bg = static_cast<uint8_t>(first);
    cell.matched = true;
    return cell;
  }
  // Unmatched: the most common colour is taken as the background.
  cell.bg = static_cast<uint8_t>(first);
  cell.fg = static_cast<uint8_t>(second);
  if (distinct > 2) return cell;

  uint64_t mask_a = 0;  // pixels of colour `first`
  for (int i = 0; i < 64; ++i) {
    if (colours[i] == first) mask_a |= uint64_t{1} << i;
  }
  const auto& shapes = ShapeTable();
  auto as_a = shapes.find(mask_a);   // glyph drawn in `first` on `second`
  auto as_b = shapes.find(~mask_a);  // glyph drawn in `second` on `first`
  bool have_a = as_a != shapes.end();
  bool have_b = as_b != shapes.end();
  if (have_a && have_b) {
    if (Rank(as_a->second, mask_a) < Rank(as_b->second, ~mask_a)) {
      have_b = false;
    } else {
      have_a = false;
    }
  }
  if (have_a) {
    cell.code = as_a->second;
    cell.fg = static_cast<uint8_t>(first);
    cell.bg = static_cast<uint8_t>(second);
    cell.matched = true;
  } else if (have_b) {
    cell.code = as_b->second;
    cell.fg = static_cast<uint8_t>(second);
    cell.bg = static_cast<uint8_t>(first);
    cell.matched = true;
  }
  return cell;
}

namespace {
std::string RowText(const uint8_t* frame, int x, int y, int cells, char unmatched) {
  std::string text;
  text.reserve(cells > 0 ? static_cast<size_t>(cells) : 0);
  for (int i = 0; i < cells; ++i) {
    Cell cell = DecodeCellAt(frame, x + i * kCellPixels, y);
    text.push_back(cell.matched ? static_cast<char>(cell.code) : unmatched);
  }
  return text;
}
}  // namespace

std::string DecodeTextAt(const uint8_t* frame, int x, int y, int cells) {
  return RowText(frame, x, y, cells, '?');
}

bool FrameContainsText(const uint8_t* frame, const std::string& text) {
  if (text.empty()) return true;
  constexpr int kColumns = kScreenWidth / kCellPixels;
  for (int y = 0; y + kCellPixels <= kScreenHeight; y += kCellPixels) {
    // No glyph reads as code 0 (it shares its blank shape with the space), so an
    // unmatched cell never matches a character of the text.
    if (RowText(frame, 0, y, kColumns, '\0').find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace host
