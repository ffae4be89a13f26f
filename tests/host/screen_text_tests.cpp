// Text read back from the screen by matching the 8x8 font, on frames drawn by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/screen_text.h"
#include "platform/graphics/font8x8.h"

namespace {

using host::Cell;
using host::kScreenHeight;
using host::kScreenWidth;

struct Frame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenWidth * kScreenHeight, 0);
  void Fill(uint8_t colour) { std::fill(pixels.begin(), pixels.end(), colour); }
  void Glyph(int x, int y, uint8_t code, uint8_t fg, uint8_t bg) {
    for (int row = 0; row < 8; ++row) {
      for (int col = 0; col < 8; ++col) {
        bool set = pc::kFont8x8[code][row] & (0x80 >> col);
        pixels[(y + row) * kScreenWidth + x + col] = set ? fg : bg;
      }
    }
  }
  void Text(int x, int y, const std::string& text, uint8_t fg, uint8_t bg) {
    for (size_t i = 0; i < text.size(); ++i) {
      Glyph(x + 8 * static_cast<int>(i), y, static_cast<uint8_t>(text[i]), fg, bg);
    }
  }
  std::vector<uint8_t> Block(int x, int y) const {
    std::vector<uint8_t> block;
    for (int row = 0; row < 8; ++row) {
      for (int col = 0; col < 8; ++col) block.push_back(pixels[(y + row) * kScreenWidth + x + col]);
    }
    return block;
  }
};

// Every glyph reads back as a cell that redraws to exactly the same pixels; printable
// ASCII (other than the space) reads back as itself in its own colours.
TEST(ScreenTextTest, EveryGlyphReadsBackAsTheSamePixels) {
  Frame frame;
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    frame.Fill(0);
    frame.Glyph(104, 200, static_cast<uint8_t>(code), 14, 1);
    Cell cell = host::DecodeCellAt(frame.pixels.data(), 104, 200);
    ASSERT_TRUE(cell.matched);
    Frame redrawn;
    redrawn.Glyph(104, 200, cell.code, cell.fg, cell.bg);
    EXPECT_EQ(redrawn.Block(104, 200), frame.Block(104, 200));
    if (code > 0x20 && code < 0x7F) {
      EXPECT_EQ(cell.code, code);
      EXPECT_EQ(cell.fg, 14);
      EXPECT_EQ(cell.bg, 1);
    }
  }
}

TEST(ScreenTextTest, AmbiguousAndBadBlocks) {
  struct Case {
    const char* what;
    uint8_t code, fg, bg;  // drawn
    bool matched;
    uint8_t want_code, want_fg, want_bg;
  };
  const Case cases[] = {
      {"blank cell is a space in its colour", ' ', 7, 3, true, ' ', 3, 3},
      {"full block reads as a space in the block's colour", 0xDB, 5, 0, true, ' ', 5, 5},
      {"glyph 0 is blank", 0, 15, 2, true, ' ', 2, 2},
      {"letter on a light background", 'W', 0, 15, true, 'W', 0, 15},
      {"bullet wins over its inverse", 7, 12, 0, true, 7, 12, 0},
      {"inverse bullet reads as bullet in swapped colours", 8, 12, 0, true, 7, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame frame;
    frame.Glyph(0, 0, c.code, c.fg, c.bg);
    Cell cell = host::DecodeCellAt(frame.pixels.data(), 0, 0);
    EXPECT_EQ(cell.matched, c.matched);
    EXPECT_EQ(cell.code, c.want_code);
    EXPECT_EQ(cell.fg, c.want_fg);
    EXPECT_EQ(cell.bg, c.want_bg);
  }

  Frame three;
  three.Glyph(8, 8, 'A', 14, 1);
  three.pixels[8 * kScreenWidth + 8] = 4;  // a third colour
  EXPECT_FALSE(host::DecodeCellAt(three.pixels.data(), 8, 8).matched);

  Frame shape;
  shape.Fill(1);
  shape.pixels[8 * kScreenWidth + 8] = 14;  // one pixel: no glyph has that shape
  EXPECT_FALSE(host::DecodeCellAt(shape.pixels.data(), 8, 8).matched);
  EXPECT_EQ(host::DecodeTextAt(shape.pixels.data(), 0, 8, 3), " ? ");
}

TEST(ScreenTextTest, TheLastCellAndBeyond) {
  Frame frame;
  frame.Fill(9);
  frame.Glyph(kScreenWidth - 8, kScreenHeight - 8, 'Z', 15, 9);
  Cell last = host::DecodeCellAt(frame.pixels.data(), kScreenWidth - 8, kScreenHeight - 8);
  EXPECT_TRUE(last.matched);
  EXPECT_EQ(last.code, 'Z');
  // Pixels outside the screen read as black: a cell wholly outside is a black space.
  Cell outside = host::DecodeCellAt(frame.pixels.data(), kScreenWidth, kScreenHeight);
  EXPECT_TRUE(outside.matched);
  EXPECT_EQ(outside.code, ' ');
  EXPECT_EQ(outside.bg, 0);
}

TEST(ScreenTextTest, TextIsFoundOnTheGridOnly) {
  Frame frame;
  frame.Fill(1);
  frame.Text(16, 64, "Hello, BBS 42!", 15, 1);
  frame.Text(100, 300, "Shifted", 15, 1);  // x not a multiple of 8
  frame.Text(8, 204, "Between", 15, 1);    // y not a multiple of 8
  EXPECT_EQ(host::DecodeTextAt(frame.pixels.data(), 16, 64, 14), "Hello, BBS 42!");
  EXPECT_TRUE(host::FrameContainsText(frame.pixels.data(), "Hello, BBS 42!"));
  EXPECT_TRUE(host::FrameContainsText(frame.pixels.data(), "BBS"));
  EXPECT_FALSE(host::FrameContainsText(frame.pixels.data(), "Hello, BBS 43!"));
  EXPECT_FALSE(host::FrameContainsText(frame.pixels.data(), "Shifted"));
  EXPECT_FALSE(host::FrameContainsText(frame.pixels.data(), "Between"));
  // An unmatched cell is no question mark.
  frame.pixels[64 * kScreenWidth + 16 + 8 * 14] = 4;
  frame.pixels[64 * kScreenWidth + 16 + 8 * 14 + 1] = 5;
  EXPECT_FALSE(host::FrameContainsText(frame.pixels.data(), "42!?"));
}

}  // namespace
