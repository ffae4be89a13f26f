#include "platform/graphics/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/graphics/font8x8.h"

namespace pc {

const uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

using Pattern = std::array<uint8_t, 8>;

// An 8x8 pattern from its picture: '#' is a set bit, the first character bit 7.
constexpr Pattern FromArt(const char* const (&rows)[8]) {
  Pattern p{};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if (rows[r][c] == '#') p[r] = static_cast<uint8_t>(p[r] | (0x80 >> c));
    }
  }
  return p;
}

// Fill patterns by style number; UserFill's entry is replaced by SetFillPattern.
const Pattern kFillPatterns[UserFill] = {
    FromArt({"........", "........", "........", "........",  // EmptyFill
             "........", "........", "........", "........"}),
    FromArt({"########", "########", "########", "########",  // SolidFill
             "########", "########", "########", "########"}),
    FromArt({"########", "########", "........", "........",  // LineFill: ---
             "########", "########", "........", "........"}),
    FromArt({".......#", "......#.", ".....#..", "....#...",  // LtSlashFill: ///
             "...#....", "..#.....", ".#......", "#......."}),
    FromArt({".....###", "....###.", "...###..", "..###...",  // SlashFill: /// thick
             ".###....", "###.....", "##.....#", "#.....##"}),
    FromArt({"###.....", ".###....", "..###...", "...###..",  // BkSlashFill: \\\ thick
             "....###.", ".....###", "#.....##", "##.....#"}),
    FromArt({"#.......", ".#......", "..#.....", "...#....",  // LtBkSlashFill: \\\ .
             "....#...", ".....#..", "......#.", ".......#"}),
    FromArt({"########", "#.......", "#.......", "#.......",  // HatchFill: +++
             "#.......", "#.......", "#.......", "#......."}),
    FromArt({"#......#", ".#....#.", "..#..#..", "...##...",  // XHatchFill: xxx
             "...##...", "..#..#..", ".#....#.", "#......#"}),
    FromArt({"##..##..", "..##..##", "##..##..", "..##..##",  // InterleaveFill
             "##..##..", "..##..##", "##..##..", "..##..##"}),
    FromArt({"#.......", "........", "........", "........",  // WideDotFill
             "....#...", "........", "........", "........"}),
    FromArt({"#...#...", "........", "..#...#.", "........",  // CloseDotFill
             "#...#...", "........", "..#...#.", "........"}),
};

// Line patterns by style number, bit 15 first along the line.
constexpr uint16_t kLinePatterns[UserBitLn] = {
    0xFFFF,  // SolidLn
    0xCCCC,  // DottedLn: 2 on, 2 off
    0xFFCC,  // CenterLn: long dash, short dash
    0xF8F8,  // DashedLn: 5 on, 3 off
};

struct ModeInfo {
  int16_t driver;
  int16_t mode;
  int max_y;
};

constexpr ModeInfo kModes[] = {
    {VGA, VGALo, 199}, {VGA, VGAMed, 349}, {VGA, VGAHi, 479},
    {EGA, 0, 199},     {EGA, 1, 349},  // EGALo, EGAHi
};

const ModeInfo* FindMode(int16_t driver, int16_t mode) {
  for (const ModeInfo& m : kModes) {
    if (m.driver == driver && m.mode == mode) return &m;
  }
  return nullptr;
}

uint16_t LittleWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Eight pixels at a time: a bit row (bit 7 leftmost) spread to eight bytes of 0 or 1, the
// leftmost pixel in the lowest byte as it lies in the frame.
constexpr std::array<uint64_t, 256> MakeSpread() {
  std::array<uint64_t, 256> t{};
  for (int bits = 0; bits < 256; ++bits) {
    for (int i = 0; i < 8; ++i) {
      if (bits & (0x80 >> i)) t[bits] |= uint64_t{1} << (8 * i);
    }
  }
  return t;
}
constexpr std::array<uint64_t, 256> kSpread = MakeSpread();
// The same with each set bit's byte all ones: the mask of a glyph row's ink.
constexpr std::array<uint64_t, 256> MakeByteMask() {
  std::array<uint64_t, 256> t{};
  for (int bits = 0; bits < 256; ++bits) t[bits] = kSpread[bits] * 0xFF;
  return t;
}
constexpr std::array<uint64_t, 256> kByteMask = MakeByteMask();
constexpr uint64_t kEachByte = 0x0101010101010101ull;
// From this many pixels on, a span is written with the C library's block operations.
constexpr int kLongSpan = 64;

// The other way: bit 0 of each of eight bytes gathered into a bit row. Each byte's bit
// lands alone in the top byte of the product (bit 63 - 9i of the multiplier takes byte i
// to bit 63 - i), so no two terms meet.
uint8_t Gather(uint64_t ones) { return static_cast<uint8_t>((ones * 0x8040201008040201ull) >> 56); }

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The flood fill's visited marks, one generation number per pixel so that a fill need not
// clear them. Per thread, as the fill runs under the graphics lock of one object at a time.
struct VisitMarks {
  std::vector<uint32_t> mark = std::vector<uint32_t>(Graphics::kWidth * Graphics::kHeight, 0);
  uint32_t generation = 0;
};

}  // namespace

Graphics::Graphics(VideoAdapter adapter) : adapter_(adapter) {
  std::lock_guard lock(mutex_);
  ResetStateLocked();
}

// --- Mode control -----------------------------------------------------------------------

void Graphics::InitGraph(int16_t& driver, int16_t& mode, const std::string& /*driver_path*/) {
  // The drivers are built in; the path where a driver file would be looked for is unused.
  DrawingLock lock(*this);
  int16_t want_driver = driver;
  int16_t want_mode = mode;
  if (driver == Detect) {
    switch (adapter_) {
      case VideoAdapter::Vga:
        want_driver = VGA;
        want_mode = VGAHi;
        break;
      case VideoAdapter::Ega:
        want_driver = EGA;
        want_mode = 1;  // EGAHi
        break;
      case VideoAdapter::None:
        result_ = grNotDetected;
        driver = grNotDetected;
        return;
    }
  } else {
    int16_t error = grOk;
    if (driver != VGA && driver != EGA) {
      error = grInvalidDriver;
    } else if (adapter_ == VideoAdapter::None || (driver == VGA && adapter_ != VideoAdapter::Vga)) {
      error = grNotDetected;
    } else if (FindMode(driver, mode) == nullptr) {
      error = grInvalidMode;
    }
    if (error != grOk) {
      result_ = error;
      driver = error;
      return;
    }
  }
  SetModeLocked(want_driver, want_mode);
  driver = want_driver;
  mode = want_mode;
  result_ = grOk;
  Publish();
}

int16_t Graphics::GraphResult() {
  const int16_t r = result_;
  result_ = grOk;
  return r;
}

std::string Graphics::GraphErrorMsg(int16_t code) {
  switch (code) {
    case grOk: return "No error";
    case grNoInitGraph: return "Graphics not initialized (use InitGraph)";
    case grNotDetected: return "Graphics hardware not detected";
    case grFileNotFound: return "Device driver file not found";
    case grInvalidDriver: return "Invalid device driver file";
    case grNoLoadMem: return "Not enough memory to load driver";
    case grNoScanMem: return "Out of memory in scan fill";
    case grNoFloodMem: return "Out of memory in flood fill";
    case grFontNotFound: return "Font file not found";
    case grNoFontMem: return "Not enough memory to load font";
    case grInvalidMode: return "Invalid graphics mode for selected driver";
    case grError: return "Graphics error";
    case grIOerror: return "Graphics I/O error";
    case grInvalidFont: return "Invalid font file";
    case grInvalidFontNum: return "Invalid font number";
    default: return "Graphics error #" + std::to_string(code);
  }
}

void Graphics::SetGraphMode(int16_t mode) {
  DrawingLock lock(*this);
  if (!initialised_) {
    result_ = grNoInitGraph;
    return;
  }
  if (FindMode(driver_, mode) == nullptr) {
    result_ = grInvalidMode;
    return;
  }
  SetModeLocked(driver_, mode);
  Publish();
}

int16_t Graphics::GetGraphMode() const {
  return mode_;
}

void Graphics::RestoreCrtMode() {
  DrawingLock lock(*this);
  text_mode_.store(true, std::memory_order_release);
}

void Graphics::CloseGraph() {
  DrawingLock lock(*this);
  text_mode_.store(true, std::memory_order_release);
  initialised_ = false;
}

void Graphics::ClearDevice() {
  DrawingLock lock(*this);
  ClearLocked(bk_colour_);
  cp_x_ = 0;
  cp_y_ = 0;
  Publish();
}

bool Graphics::SetModeLocked(int16_t driver, int16_t mode) {
  const ModeInfo* info = FindMode(driver, mode);
  if (info == nullptr) return false;
  driver_ = driver;
  mode_ = mode;
  initialised_ = true;
  view_ = {kWidth - 1, info->max_y};
  ResetStateLocked();
  ClearLocked(0);
  text_mode_.store(false, std::memory_order_release);
  return true;
}

void Graphics::ResetStateLocked() {
  colour_ = 15;
  bk_colour_ = 0;
  fill_style_ = SolidFill;
  fill_colour_ = 15;
  fill_pattern_ = kFillPatterns[SolidFill];
  user_pattern_.fill(0xFF);
  line_style_ = SolidLn;
  line_pattern_ = kLinePatterns[SolidLn];
  line_thickness_ = NormWidth;
  text_direction_ = HorizDir;
  text_size_ = 1;
  text_horiz_ = LeftText;
  text_vert_ = TopText;
  cp_x_ = 0;
  cp_y_ = 0;
}

void Graphics::ClearLocked(uint8_t colour) { FillSpan(0, kWidth * kHeight, colour); }

// The spans below write whole runs of pixels; each notes whether anything changed, so
// the frame version moves only with pixels.
// Eight pixels a word; the spans are mostly short (a character cell is 9 wide).
// A long span (a row of a clear or a scroll): the library's block fill, after a look for
// a change that stops at the first.
void Graphics::FillLongSpan(uint8_t* p, int count, uint8_t colour) {
  const uint64_t fill = kEachByte * colour;
  if (!touched_) {
    for (int i = 0; i + 8 <= count && !touched_; i += 8) touched_ = Load8(p + i) != fill;
    for (int i = count & ~7; i < count && !touched_; ++i) touched_ = p[i] != colour;
  }
  std::memset(p, colour, static_cast<size_t>(count));
}

inline void Graphics::FillSpan(size_t at, int count, uint8_t colour) {
  uint8_t* p = frame_.data() + at;
  const uint64_t fill = kEachByte * colour;
  if (count >= kLongSpan) {
    FillLongSpan(p, count, colour);
    return;
  }
  uint64_t changed = 0;
  if (count >= 8) {
    // Whole words, and a last one that may overlap the one before. It is read before
    // anything is written: a read of bytes half written just before would stall.
    changed = Load8(p + count - 8) ^ fill;
    for (int i = 0; i + 8 <= count; i += 8) {
      changed |= Load8(p + i) ^ fill;
      std::memcpy(p + i, &fill, 8);
    }
    std::memcpy(p + count - 8, &fill, 8);
  } else {
    for (int i = 0; i < count; ++i) {
      changed |= p[i] ^ colour;
      p[i] = colour;
    }
  }
  if (changed != 0) touched_ = true;
}

// from never overlaps the span (another row, or a buffer of the caller).
void Graphics::CopySpan(size_t at, const uint8_t* from, int count) {
  uint8_t* p = frame_.data() + at;
  if (count >= kLongSpan) {
    if (!touched_ && std::memcmp(p, from, static_cast<size_t>(count)) != 0) touched_ = true;
    std::memcpy(p, from, static_cast<size_t>(count));
    return;
  }
  uint64_t changed = 0;
  if (count >= 8) {
    const uint64_t last = Load8(from + count - 8);  // as in FillSpan: read first
    changed = Load8(p + count - 8) ^ last;
    for (int i = 0; i + 8 <= count; i += 8) {
      const uint64_t v = Load8(from + i);
      changed |= Load8(p + i) ^ v;
      std::memcpy(p + i, &v, 8);
    }
    std::memcpy(p + count - 8, &last, 8);
  } else {
    for (int i = 0; i < count; ++i) {
      changed |= p[i] ^ from[i];
      p[i] = from[i];
    }
  }
  if (changed != 0) touched_ = true;
}

// --- Drawing state ----------------------------------------------------------------------
// The state is the drawing thread's own (see the header): no lock.

int16_t Graphics::GetMaxX() const {
  return static_cast<int16_t>(view_.max_x);
}

int16_t Graphics::GetMaxY() const {
  return static_cast<int16_t>(view_.max_y);
}

uint16_t Graphics::GetColor() const {
  return colour_;
}

void Graphics::SetBkColor(uint16_t colour) {
  bk_colour_ = static_cast<uint8_t>(colour & 0x0F);
}

void Graphics::SetFillStyle(uint16_t pattern, uint16_t colour) {
  if (pattern > UserFill) {
    result_ = grError;
    return;
  }
  fill_style_ = pattern;
  fill_pattern_ = pattern == UserFill ? user_pattern_ : kFillPatterns[pattern];
  fill_colour_ = static_cast<uint8_t>(colour & 0x0F);
}

void Graphics::SetFillPattern(const FillPatternType& pattern, uint16_t colour) {
  std::copy(pattern, pattern + 8, user_pattern_.begin());
  fill_style_ = UserFill;
  fill_pattern_ = user_pattern_;
  fill_colour_ = static_cast<uint8_t>(colour & 0x0F);
}

void Graphics::SetLineStyle(uint16_t style, uint16_t pattern, uint16_t thickness) {
  if (style > UserBitLn || (thickness != NormWidth && thickness != ThickWidth)) {
    result_ = grError;
    return;
  }
  line_style_ = style;
  line_pattern_ = style == UserBitLn ? pattern : kLinePatterns[style];
  line_thickness_ = thickness;
}

void Graphics::SetTextStyle(uint16_t font, uint16_t direction, uint16_t char_size) {
  // Only the 8x8 bitmap font is built in; a stroked font falls back to it.
  if (font != DefaultFont) result_ = grFontNotFound;
  text_direction_ = direction == VertDir ? VertDir : HorizDir;
  text_size_ = std::clamp<uint16_t>(char_size, 1, 10);
}

void Graphics::SetTextJustify(uint16_t horiz, uint16_t vert) {
  if (horiz > RightText || vert > TopText) {
    result_ = grError;
    return;
  }
  text_horiz_ = horiz;
  text_vert_ = vert;
}

// --- Pixels, bars and lines -------------------------------------------------------------

void Graphics::Plot(int x, int y, uint8_t colour) {
  if (x < 0 || y < 0 || x > view_.max_x || y > view_.max_y) return;
  uint8_t& p = frame_[static_cast<size_t>(y) * kWidth + x];
  if (p != colour) {
    p = colour;
    touched_ = true;
  }
}

// Only the drawing thread writes the version, under the lock: a plain store is enough.
// Inside a hold the changes wait for the hold's end.
void Graphics::Publish() {
  if (touched_ && hold_depth_ == 0) {
    touched_ = false;
    frame_version_.store(frame_version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
}

void Graphics::ReleaseFrame() {
  if (hold_depth_ == 0) return;
  if (--hold_depth_ == 0) {
    Publish();
    mutex_.unlock();
  }
}

void Graphics::PutPixel(int16_t x, int16_t y, uint16_t colour) {
  DrawingLock lock(*this);
  Plot(x, y, static_cast<uint8_t>(colour & 0x0F));
  Publish();
}

// Reads of the drawing thread: only it writes pixels, so they need no lock.
uint16_t Graphics::GetPixel(int16_t x, int16_t y) const {
  if (x < 0 || y < 0 || x > view_.max_x || y > view_.max_y) return 0;
  return frame_[static_cast<size_t>(y) * kWidth + x];
}

// Patterns are anchored to the screen, not to the shape: row y%8, bit 7-(x%8).
bool Graphics::PatternBit(int x, int y) const {
  return (fill_pattern_[y & 7] >> (7 - (x & 7))) & 1;
}

// Clipped once; each row is one span: a solid or empty pattern row as one colour, any
// other from the row's 8 pixels repeated.
void Graphics::FillRectLocked(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, view_.max_x);
  y2 = std::min(y2, view_.max_y);
  if (x1 > x2 || y1 > y2) return;
  const int count = x2 - x1 + 1;
  uint8_t row[kWidth];
  for (int y = y1; y <= y2; ++y) {
    const size_t at = static_cast<size_t>(y) * kWidth + x1;
    const uint8_t bits = fill_pattern_[y & 7];
    if ((bits == 0xFF || bits == 0) && count >= 8 && count <= 16) {
      // A character cell's bar (9 wide): two words, the second overlapping the first,
      // both read before either is written.
      const uint64_t fill = kEachByte * (bits != 0 ? fill_colour_ : bk_colour_);
      uint8_t* p = frame_.data() + at;
      const uint64_t changed = (Load8(p) ^ fill) | (Load8(p + count - 8) ^ fill);
      std::memcpy(p, &fill, 8);
      std::memcpy(p + count - 8, &fill, 8);
      if (changed != 0) touched_ = true;
      continue;
    }
    if (bits == 0xFF || bits == 0) {
      FillSpan(at, count, bits != 0 ? fill_colour_ : bk_colour_);
      continue;
    }
    for (int x = x1; x <= x2; ++x) {
      row[x - x1] = (bits >> (7 - (x & 7))) & 1 ? fill_colour_ : bk_colour_;
    }
    CopySpan(at, row, count);
  }
}

// A character cell's bar (8 to 16 wide, in order, inside the view) in one colour: two
// words a row, the second overlapping the first, both read before either is written.
// False when the bar is not of that kind.
inline bool Graphics::CellBar(int x1, int y1, int x2, int y2) {
  const int count = x2 - x1 + 1;
  const uint64_t pattern = Load8(fill_pattern_.data());
  if (count < 8 || count > 16 || x1 < 0 || x2 > view_.max_x || y1 < 0 || y1 > y2 ||
      y2 > view_.max_y || (pattern != ~uint64_t{0} && pattern != 0)) {
    return false;
  }
  const uint64_t fill = kEachByte * (pattern != 0 ? fill_colour_ : bk_colour_);
  uint8_t* p = frame_.data() + static_cast<size_t>(y1) * kWidth + x1;
  uint64_t changed = 0;
  if (count == 9 && y2 - y1 == 7) {
    // The terminal's cell exactly: a word and a byte a row, eight rows unrolled.
    const auto ink = static_cast<uint8_t>(fill);
    for (int r = 0; r < 8; ++r, p += kWidth) {
      changed |= (Load8(p) ^ fill) | static_cast<uint8_t>(p[8] ^ ink);
      std::memcpy(p, &fill, 8);
      p[8] = ink;
    }
    if (changed != 0) touched_ = true;
    return true;
  }
  for (int y = y1; y <= y2; ++y, p += kWidth) {
    changed |= (Load8(p) ^ fill) | (Load8(p + count - 8) ^ fill);
    std::memcpy(p, &fill, 8);
    std::memcpy(p + count - 8, &fill, 8);
  }
  if (changed != 0) touched_ = true;
  return true;
}

void Graphics::Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  DrawingLock lock(*this);
  if (!CellBar(x1, y1, x2, y2)) FillRectLocked(x1, y1, x2, y2);
  Publish();
}

// Bresenham from (x1,y1) to (x2,y2), both ends drawn; the line pattern runs from the
// first end, bit 15 first, one bit per pixel.
void Graphics::ThinLine(int x1, int y1, int x2, int y2) {
  if (line_pattern_ == 0xFFFF && (y1 == y2 || x1 == x2)) {
    // Solid, horizontal or vertical: the clipped run, the same pixels as the steps below.
    if (y1 == y2) {
      const int lo = std::max(std::min(x1, x2), 0);
      const int hi = std::min(std::max(x1, x2), view_.max_x);
      if (y1 >= 0 && y1 <= view_.max_y && lo <= hi) {
        FillSpan(static_cast<size_t>(y1) * kWidth + lo, hi - lo + 1, colour_);
      }
      return;
    }
    if (x1 < 0 || x1 > view_.max_x) return;
    const int hi = std::min(std::max(y1, y2), view_.max_y);
    for (int y = std::max(std::min(y1, y2), 0); y <= hi; ++y) {
      SetPixel(static_cast<size_t>(y) * kWidth + x1, colour_);
    }
    return;
  }
  const int dx = std::abs(x2 - x1);
  const int dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1;
  const int sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  int x = x1;
  int y = y1;
  for (unsigned k = 0;; ++k) {
    if (line_pattern_ & (0x8000u >> (k & 15))) Plot(x, y, colour_);
    if (x == x2 && y == y2) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// A thick line is three parallel lines, side by side across the major axis.
void Graphics::LineLocked(int x1, int y1, int x2, int y2) {
  if (line_thickness_ != ThickWidth) {
    ThinLine(x1, y1, x2, y2);
    return;
  }
  const bool mostly_horizontal = std::abs(x2 - x1) >= std::abs(y2 - y1);
  for (int off = -1; off <= 1; ++off) {
    if (mostly_horizontal) {
      ThinLine(x1, y1 + off, x2, y2 + off);
    } else {
      ThinLine(x1 + off, y1, x2 + off, y2);
    }
  }
}

void Graphics::Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  DrawingLock lock(*this);
  if (y1 == y2 && x2 - x1 == 7 && x1 >= 0 && x2 <= view_.max_x && y1 >= 0 && y1 <= view_.max_y &&
      line_pattern_ == 0xFFFF && line_thickness_ != ThickWidth) {
    // Eight pixels left to right inside the view (the caret): one word.
    uint8_t* p = frame_.data() + static_cast<size_t>(y1) * kWidth + x1;
    const uint64_t fill = kEachByte * colour_;
    if (Load8(p) != fill) {
      std::memcpy(p, &fill, 8);
      touched_ = true;
    }
    Publish();
    return;
  }
  if (y1 == y2 && line_pattern_ == 0xFFFF && line_thickness_ != ThickWidth) {
    // A thin solid horizontal line (the caret): the clipped span, as ThinLine draws it.
    const int lo = std::max<int>(std::min(x1, x2), 0);
    const int hi = std::min<int>(std::max(x1, x2), view_.max_x);
    if (y1 >= 0 && y1 <= view_.max_y && lo <= hi) {
      FillSpan(static_cast<size_t>(y1) * kWidth + lo, hi - lo + 1, colour_);
    }
  } else {
    LineLocked(x1, y1, x2, y2);
  }
  Publish();
}

void Graphics::Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  DrawingLock lock(*this);
  LineLocked(x1, y1, x2, y1);
  LineLocked(x2, y1, x2, y2);
  LineLocked(x2, y2, x1, y2);
  LineLocked(x1, y2, x1, y1);
  Publish();
}

void Graphics::LineTo(int16_t x, int16_t y) {
  DrawingLock lock(*this);
  LineLocked(cp_x_, cp_y_, x, y);
  cp_x_ = x;
  cp_y_ = y;
  Publish();
}

int16_t Graphics::GetX() const {
  return static_cast<int16_t>(cp_x_);
}

int16_t Graphics::GetY() const {
  return static_cast<int16_t>(cp_y_);
}

// --- Text -------------------------------------------------------------------------------

// The common case, a size-1 horizontal glyph whose cell lies inside the view: each glyph
// row is one 8-pixel word, written back whether or not it changed. False when the glyph
// is not of that kind.
inline bool Graphics::CellGlyph(int x, int y, uint8_t ch) {
  if (text_direction_ != HorizDir || text_size_ != 1 || x < 0 || x + 7 > view_.max_x || y < 0 ||
      y + 7 > view_.max_y) {
    return false;
  }
  const uint64_t ink = kEachByte * colour_;
  const uint8_t* glyph = kFont8x8[ch];
  uint8_t* p = frame_.data() + static_cast<size_t>(y) * kWidth + x;
  uint64_t changed = 0;
  for (int r = 0; r < 8; ++r, p += kWidth) {
    const uint64_t mask = kByteMask[glyph[r]];
    const uint64_t old = Load8(p);
    const uint64_t now = (old & ~mask) | (ink & mask);
    changed |= now ^ old;
    std::memcpy(p, &now, 8);
  }
  if (changed != 0) touched_ = true;
  return true;
}

void Graphics::GlyphLocked(int x, int y, uint8_t ch) {
  const int n = text_size_;
  const int cell = 8 * n;
  if (x > view_.max_x || y > view_.max_y || x + cell <= 0 || y + cell <= 0) return;
  if (CellGlyph(x, y, ch)) return;
  if (text_direction_ == HorizDir && n == 1 && x >= 0 && x + 7 <= view_.max_x) {
    // A whole cell across, rows clipped: each glyph row is one 8-pixel word.
    const uint64_t ink = kEachByte * colour_;
    for (int r = 0; r < 8; ++r) {
      const int py = y + r;
      const uint8_t bits = kFont8x8[ch][r];
      if (bits == 0 || py < 0 || py > view_.max_y) continue;
      uint8_t* p = frame_.data() + static_cast<size_t>(py) * kWidth + x;
      const uint64_t mask = kSpread[bits] * 0xFF;
      const uint64_t old = Load8(p);
      const uint64_t now = (old & ~mask) | (ink & mask);
      if (now != old) {
        std::memcpy(p, &now, 8);
        touched_ = true;
      }
    }
    return;
  }
  if (text_direction_ == HorizDir) {
    // The columns inside the view, as a mask of the glyph's row bits (bit 7 leftmost).
    uint8_t clip = 0;
    for (int c = 0; c < 8; ++c) {
      if (x + c * n + n - 1 >= 0 && x + c * n <= view_.max_x) clip = static_cast<uint8_t>(clip | (0x80 >> c));
    }
    for (int r = 0; r < 8; ++r) {
      const uint8_t bits = kFont8x8[ch][r] & clip;
      if (bits == 0) continue;
      for (int dy = 0; dy < n; ++dy) {
        const int py = y + r * n + dy;
        if (py < 0 || py > view_.max_y) continue;
        const size_t row = static_cast<size_t>(py) * kWidth;
        for (int c = 0; c < 8; ++c) {
          if (!(bits & (0x80 >> c))) continue;
          const int lo = std::max(x + c * n, 0);
          const int hi = std::min(x + c * n + n - 1, view_.max_x);
          if (n == 1) {
            SetPixel(row + lo, colour_);
          } else {
            FillSpan(row + lo, hi - lo + 1, colour_);
          }
        }
      }
    }
    return;
  }
  for (int r = 0; r < 8; ++r) {
    const uint8_t bits = kFont8x8[ch][r];
    if (bits == 0) continue;
    for (int c = 0; c < 8; ++c) {
      if (!(bits & (0x80 >> c))) continue;
      // Vertical text is the glyph turned a quarter turn counter-clockwise:
      // glyph (c, r) lands on (r, 7 - c) of its cell.
      const int bx = text_direction_ == VertDir ? x + r * n : x + c * n;
      const int by = text_direction_ == VertDir ? y + (7 - c) * n : y + r * n;
      for (int dy = 0; dy < n; ++dy) {
        for (int dx = 0; dx < n; ++dx) Plot(bx + dx, by + dy, colour_);
      }
    }
  }
}

void Graphics::TextLocked(int x, int y, const std::string& text) {
  const int cell = 8 * text_size_;
  const int length = cell * static_cast<int>(text.size());
  if (text_direction_ == HorizDir) {
    const int x0 = x - (text_horiz_ == CenterText ? length / 2 : text_horiz_ == RightText ? length : 0);
    const int y0 = y - (text_vert_ == CenterText ? cell / 2 : text_vert_ == BottomText ? cell : 0);
    for (size_t i = 0; i < text.size(); ++i) {
      GlyphLocked(x0 + static_cast<int>(i) * cell, y0, static_cast<uint8_t>(text[i]));
    }
    return;
  }
  // Vertical: the string runs upwards from its bottom end.
  const int x0 = x - (text_horiz_ == CenterText ? cell / 2 : text_horiz_ == RightText ? cell : 0);
  const int bottom =
      y + (text_vert_ == TopText ? length : text_vert_ == CenterText ? length / 2 : 0) - 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const int top = bottom - (static_cast<int>(i) + 1) * cell + 1;
    GlyphLocked(x0, top, static_cast<uint8_t>(text[i]));
  }
}

void Graphics::OutText(const std::string& text) {
  DrawingLock lock(*this);
  if (text.size() == 1 && text_horiz_ == LeftText && text_vert_ == TopText &&
      CellGlyph(cp_x_, cp_y_, static_cast<uint8_t>(text[0]))) {
    // One character at the position (the terminal's every character).
    cp_x_ += 8;
    Publish();
    return;
  }
  TextLocked(cp_x_, cp_y_, text);
  if (text_direction_ == HorizDir && text_horiz_ == LeftText) {
    cp_x_ += 8 * text_size_ * static_cast<int>(text.size());
  }
  Publish();
}

void Graphics::OutTextXY(int16_t x, int16_t y, const std::string& text) {
  DrawingLock lock(*this);
  TextLocked(x, y, text);
  Publish();
}

uint16_t Graphics::TextWidth(const std::string& text) const {
  return static_cast<uint16_t>(8 * text_size_ * text.size());
}

uint16_t Graphics::TextHeight(const std::string& /*text*/) const {
  return static_cast<uint16_t>(8 * text_size_);
}

// --- Flood fill -------------------------------------------------------------------------

// Fills the 4-connected region of non-border pixels around the seed, span by span. The
// visited marks keep a patterned fill from stopping at, or re-entering, its own pixels;
// 4-connectivity keeps it from leaking through diagonal one-pixel lines.
void Graphics::FloodFill(int16_t x, int16_t y, uint16_t border) {
  DrawingLock lock(*this);
  const uint8_t wall = static_cast<uint8_t>(border & 0x0F);
  if (x < 0 || y < 0 || x > view_.max_x || y > view_.max_y) return;
  auto at = [this](int px, int py) { return frame_[static_cast<size_t>(py) * kWidth + px]; };
  if (at(x, y) == wall) return;

  thread_local VisitMarks marks;
  if (++marks.generation == 0) {
    std::fill(marks.mark.begin(), marks.mark.end(), 0);
    marks.generation = 1;
  }
  const uint32_t gen = marks.generation;
  auto open = [&](int px, int py) {
    return marks.mark[static_cast<size_t>(py) * kWidth + px] != gen && at(px, py) != wall;
  };

  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(x, y);
  while (!stack.empty()) {
    const auto [sx, sy] = stack.back();
    stack.pop_back();
    if (!open(sx, sy)) continue;
    int left = sx;
    while (left > 0 && open(left - 1, sy)) --left;
    int right = sx;
    while (right < view_.max_x && open(right + 1, sy)) ++right;
    for (int px = left; px <= right; ++px) {
      marks.mark[static_cast<size_t>(sy) * kWidth + px] = gen;
      Plot(px, sy, PatternBit(px, sy) ? fill_colour_ : bk_colour_);
    }
    for (int ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny > view_.max_y) continue;
      bool in_run = false;
      for (int px = left; px <= right; ++px) {
        const bool o = open(px, ny);
        if (o && !in_run) stack.emplace_back(px, ny);
        in_run = o;
      }
    }
  }
  Publish();
}

// --- Images -----------------------------------------------------------------------------

uint32_t Graphics::ImageSize(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  const uint32_t w = static_cast<uint32_t>(std::abs(x2 - x1)) + 1;
  const uint32_t h = static_cast<uint32_t>(std::abs(y2 - y1)) + 1;
  return 6 + ((w + 7) / 8) * 4 * h;
}

void Graphics::GetImage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* bitmap) const {
  // Drawing thread only, as GetPixel.
  if (y1 == y2 && x2 - x1 == 7 && x1 >= 0 && x2 <= view_.max_x && y1 >= 0 && y1 <= view_.max_y) {
    // Eight pixels left to right inside the view (the caret's save under): a fixed header,
    // one word read, a byte a plane.
    auto* out = static_cast<uint8_t*>(bitmap);
    const uint64_t pixels = Load8(frame_.data() + static_cast<size_t>(y1) * kWidth + x1);
    out[0] = 7;
    out[1] = 0;
    out[2] = 0;
    out[3] = 0;
    for (int plane = 0; plane < 4; ++plane) out[4 + plane] = Gather((pixels >> plane) & kEachByte);
    out[8] = 0;
    out[9] = 0;
    return;
  }
  const int left = std::min(x1, x2);
  const int top = std::min(y1, y2);
  const int w = std::abs(x2 - x1) + 1;
  const int h = std::abs(y2 - y1) + 1;
  auto* out = static_cast<uint8_t*>(bitmap);
  out[0] = static_cast<uint8_t>((w - 1) & 0xFF);
  out[1] = static_cast<uint8_t>((w - 1) >> 8);
  out[2] = static_cast<uint8_t>((h - 1) & 0xFF);
  out[3] = static_cast<uint8_t>((h - 1) >> 8);
  if (h == 1 && w <= 8 && left >= 0 && left + w - 1 <= view_.max_x && top >= 0 && top <= view_.max_y) {
    // One row of at most eight pixels inside the view (the caret's save under): one
    // byte a plane, no clipping.
    const uint8_t* src = frame_.data() + static_cast<size_t>(top) * kWidth + left;
    uint64_t pixels = 0;
    if (w == 8) {
      pixels = Load8(src);
    } else {
      for (int c = 0; c < w; ++c) pixels |= uint64_t{src[c]} << (8 * c);
    }
    for (int plane = 0; plane < 4; ++plane) out[4 + plane] = Gather((pixels >> plane) & kEachByte);
    out[8] = 0;
    out[9] = 0;
    return;
  }
  GetImageRows(left, top, w, h, out);
}

// The general case, kept out of the caret's path.
void Graphics::GetImageRows(int left, int top, int w, int h, uint8_t* out) const {
  const int row_bytes = (w + 7) / 8;
  // The columns inside the view, once; those outside read as 0.
  const int c0 = std::max(0, -left);
  const int c1 = std::min(w - 1, view_.max_x - left);
  uint8_t* p = out + 4;
  std::memset(p, 0, static_cast<size_t>(row_bytes) * 4 * h + 2);
  for (int r = 0; r < h; ++r, p += 4 * row_bytes) {
    const int y = top + r;
    if (y < 0 || y > view_.max_y) continue;
    const uint8_t* src = frame_.data() + static_cast<size_t>(y) * kWidth + left;
    for (int b = c0 / 8; b <= c1 / 8; ++b) {
      // Eight pixels of the image's columns 8b..8b+7; those outside the view (or past
      // the width) read as 0.
      uint64_t pixels = 0;
      if (b * 8 >= c0 && b * 8 + 7 <= c1) {
        pixels = Load8(src + b * 8);
      } else {
        for (int c = std::max(b * 8, c0); c <= std::min(b * 8 + 7, c1); ++c) {
          pixels |= uint64_t{src[c]} << (8 * (c - b * 8));
        }
      }
      if (pixels == 0) continue;
      for (int plane = 0; plane < 4; ++plane) {
        p[plane * row_bytes + b] = Gather((pixels >> plane) & kEachByte);
      }
    }
  }
}

void Graphics::PutImage(int16_t x, int16_t y, const void* bitmap, uint16_t op) {
  DrawingLock lock(*this);
  if (op > NotPut) {
    result_ = grError;
    return;
  }
  const auto* in = static_cast<const uint8_t*>(bitmap);
  const int w = LittleWord(in) + 1;
  const int h = LittleWord(in + 2) + 1;
  if (h == 1 && w <= 8 && x >= 0 && x + w - 1 <= view_.max_x && y >= 0 && y <= view_.max_y) {
    // One row of at most eight pixels inside the view (the caret's restore): decoded,
    // combined and written as one word, no clipping.
    const uint64_t src = kSpread[in[4]] | kSpread[in[5]] << 1 | kSpread[in[6]] << 2 | kSpread[in[7]] << 3;
    uint8_t* dst = frame_.data() + static_cast<size_t>(y) * kWidth + x;
    uint64_t d = 0;
    if (w == 8) {
      d = Load8(dst);
    } else {
      for (int c = 0; c < w; ++c) d |= uint64_t{dst[c]} << (8 * c);
    }
    uint64_t out = src;
    switch (op) {
      case XORPut: out = d ^ src; break;
      case OrPut: out = d | src; break;
      case AndPut: out = d & src; break;
      case NotPut: out = src ^ (kEachByte * 0x0F); break;
      default: break;
    }
    if (w == 8) {
      if (out != d) {
        std::memcpy(dst, &out, 8);
        touched_ = true;
      }
    } else {
      for (int c = 0; c < w; ++c) {
        const auto v = static_cast<uint8_t>(out >> (8 * c));
        if (dst[c] != v) {
          dst[c] = v;
          touched_ = true;
        }
      }
    }
    Publish();
    return;
  }
  PutImageRows(x, y, w, h, in, op);
  Publish();
}

// The general case, kept out of the caret's path.
void Graphics::PutImageRows(int x, int y, int w, int h, const uint8_t* in, uint16_t op) {
  const int row_bytes = (w + 7) / 8;
  // The columns inside the view, once; each row is decoded, combined and written as a span.
  const int c0 = std::max(0, -x);
  const int c1 = std::min(w - 1, view_.max_x - x);
  uint8_t row[kWidth];
  uint8_t decoded[kWidth + 16];
  const uint8_t* p = in + 4;
  for (int r = 0; r < h && c0 <= c1; ++r, p += 4 * row_bytes) {
    const int py = y + r;
    if (py < 0 || py > view_.max_y) continue;
    const size_t at = static_cast<size_t>(py) * kWidth + (x + c0);
    const uint8_t* dst = frame_.data() + at;
    // The row's colours, eight at a time from the four plane bytes, from column 8*b0.
    const int b0 = c0 / 8;
    for (int b = b0; b <= c1 / 8; ++b) {
      const uint64_t colours = kSpread[p[b]] | kSpread[p[row_bytes + b]] << 1 |
                               kSpread[p[2 * row_bytes + b]] << 2 | kSpread[p[3 * row_bytes + b]] << 3;
      std::memcpy(decoded + 8 * (b - b0), &colours, 8);
    }
    const uint8_t* colours = decoded + (c0 - 8 * b0);
    if (op == NormalPut) {
      CopySpan(at, colours, c1 - c0 + 1);
      continue;
    }
    for (int c = c0; c <= c1; ++c) {
      const uint8_t src = colours[c - c0];
      const uint8_t d = dst[c - c0];
      uint8_t out = src;
      switch (op) {
        case XORPut: out = d ^ src; break;
        case OrPut: out = d | src; break;
        case AndPut: out = d & src; break;
        case NotPut: out = static_cast<uint8_t>(~src & 0x0F); break;
        default: break;
      }
      row[c - c0] = out;
    }
    CopySpan(at, row, c1 - c0 + 1);
  }
}

// --- Video BIOS scroll ------------------------------------------------------------------

// Interrupt 10h AH=6/7 in a planar graphics mode: the window is given in character cells,
// 8x16 pixels in the 640x480 mode, and the blank lines take the attribute as pixel colour.
void Graphics::Scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top_row,
                      uint8_t left_col, uint8_t bottom_row, uint8_t right_col) {
  constexpr int kCellW = 8;
  constexpr int kCellH = 16;
  const int right = std::min<int>(right_col, kWidth / kCellW - 1);
  const int bottom = std::min<int>(bottom_row, kHeight / kCellH - 1);
  if (top_row > bottom || left_col > right) return;
  const int x0 = left_col * kCellW;
  const int x1 = right * kCellW + kCellW - 1;
  const int y0 = top_row * kCellH;
  const int y1 = bottom * kCellH + kCellH - 1;
  const int rows = bottom - top_row + 1;
  const uint8_t blank = static_cast<uint8_t>(attribute & 0x0F);
  const int count = x1 - x0 + 1;
  // Row by row: a row moves as one copy.
  auto copy_row = [&](int from, int to) {
    CopySpan(static_cast<size_t>(to) * kWidth + x0, frame_.data() + static_cast<size_t>(from) * kWidth + x0,
             count);
  };
  auto blank_rows = [&](int from, int to) {
    for (int py = from; py <= to; ++py) FillSpan(static_cast<size_t>(py) * kWidth + x0, count, blank);
  };
  if (lines == 0 || lines >= rows) {
    blank_rows(y0, y1);
    return;
  }
  const int shift = lines * kCellH;
  if (count == kWidth) {
    // Whole rows lie end to end: the rows that stay move as one block.
    const size_t moved = static_cast<size_t>(y1 - y0 + 1 - shift) * kWidth;
    uint8_t* const top = frame_.data() + static_cast<size_t>(y0) * kWidth;
    uint8_t* const to = up ? top : top + static_cast<size_t>(shift) * kWidth;
    const uint8_t* const from = up ? top + static_cast<size_t>(shift) * kWidth : top;
    if (!touched_ && std::memcmp(to, from, moved) != 0) touched_ = true;
    std::memmove(to, from, moved);
    if (up) {
      blank_rows(y1 - shift + 1, y1);
    } else {
      blank_rows(y0, y0 + shift - 1);
    }
    return;
  }
  if (up) {
    for (int py = y0; py <= y1 - shift; ++py) copy_row(py + shift, py);
    blank_rows(y1 - shift + 1, y1);
  } else {
    for (int py = y1; py >= y0 + shift; --py) copy_row(py - shift, py);
    blank_rows(y0, y0 + shift - 1);
  }
}

void Graphics::BiosScrollUp(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                            uint8_t bottom_row, uint8_t right_col) {
  DrawingLock lock(*this);
  Scroll(true, lines, attribute, top_row, left_col, bottom_row, right_col);
  Publish();
}

void Graphics::BiosScrollDown(uint8_t lines, uint8_t attribute, uint8_t top_row,
                              uint8_t left_col, uint8_t bottom_row, uint8_t right_col) {
  DrawingLock lock(*this);
  Scroll(false, lines, attribute, top_row, left_col, bottom_row, right_col);
  Publish();
}

// --- Front-end access -------------------------------------------------------------------

uint8_t Graphics::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
  std::lock_guard lock(mutex_);
  return frame_[static_cast<size_t>(y) * kWidth + x];
}

void Graphics::CopyFrame(uint8_t* dst) const {
  std::lock_guard lock(mutex_);
  std::memcpy(dst, frame_.data(), frame_.size());
}

}  // namespace pc
