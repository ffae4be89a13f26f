/*
 * Checks the emulated graphics library by drawing and then reading pixels back, through Pixel or a
 * whole-frame copy with one byte per pixel. The first tests work out expected pixels by hand for
 * bars, lines, fills, text, images, BIOS scrolls, mode changes and frame holds. The later ones run
 * random operations on the library and on Reference, a slow model that clips pixel by pixel, and
 * compare the frames after each step. Those tests also tie FrameVersion to the model's touched
 * flag: the version must move exactly when some pixel changed value. The last test drives the free
 * functions through a bound Board.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/board.h"
#include "platform/graphics/font8x8.h"
#include "platform/graphics/graphics.h"
#include "platform/pc/graph.h"

namespace pc {
namespace {

// These are the frame buffer's dimensions, not always the view's. In the 350-line mode a frame
// copy still has kW * kH bytes, and the visible bottom row comes from GetMaxY.
constexpr int kW = Graphics::kWidth;
constexpr int kH = Graphics::kHeight;

// GoogleTest builds a new fixture for each test, so g starts with a black screen and default
// colours, styles and position, and nothing carries over between tests.
class GraphicsTest : public ::testing::Test {
 protected:
  GraphicsTest() {
    // InitGraph writes the detected values back through these two arguments, so they must be
    // variables and not constants.
    int16_t driver = Detect;
    int16_t mode = 0;
    g.InitGraph(driver, mode, "");
  }
  // Paints through Bar and so replaces the current fill style. A test that needs its own style
  // must set it after this call.
  void FillScreen(uint16_t colour) {
    g.SetFillStyle(SolidFill, colour);
    g.Bar(0, 0, kW - 1, kH - 1);
  }
  // Both corners are included, so 0..9 spans ten pixels. Pixel reads 0 off the screen, so a region
  // reaching past an edge would inflate a count of colour 0.
  int CountColour(int x1, int y1, int x2, int y2, uint8_t colour) const {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) n += g.Pixel(x, y) == colour;
    return n;
  }
  Graphics g;
};

// --- Bars -------------------------------------------------------------------------------

TEST_F(GraphicsTest, BarCornersAreInclusiveInEitherOrder) {
  struct Case {
    int16_t x1, y1, x2, y2;
  };
  // The same square given from top left, from bottom right and from top right. Only the order of
  // the corners differs, so all three must paint the same pixels.
  for (const Case c : {Case{10, 20, 30, 40}, Case{30, 40, 10, 20}, Case{30, 20, 10, 40}}) {
    FillScreen(0);
    g.SetFillStyle(SolidFill, 4);
    g.Bar(c.x1, c.y1, c.x2, c.y2);
    // Inclusive corners make 30 - 10 + 1 = 21 columns and as many rows. Counting over the whole
    // screen also catches stray pixels elsewhere.
    EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 4), 21 * 21);
    EXPECT_EQ(g.Pixel(10, 20), 4);
    EXPECT_EQ(g.Pixel(30, 40), 4);
    EXPECT_EQ(g.Pixel(9, 20), 0);
    EXPECT_EQ(g.Pixel(31, 40), 0);
    EXPECT_EQ(g.Pixel(30, 41), 0);
  }
}

TEST_F(GraphicsTest, BarIsClippedToTheScreen) {
  g.SetFillStyle(SolidFill, 14);
  g.Bar(-100, -50, 5, 3);
  g.Bar(630, 470, 2000, 900);
  g.Bar(700, 10, 800, 20);  // wholly off screen
  // The first bar keeps columns 0..5 and rows 0..3, which is 24 pixels. The second keeps 630..639
  // by 470..479, which is 100. The third adds nothing.
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 14), 6 * 4 + 10 * 10);
  EXPECT_EQ(g.Pixel(0, 0), 14);
  EXPECT_EQ(g.Pixel(639, 479), 14);
  EXPECT_EQ(g.Pixel(629, 479), 0);
}

TEST_F(GraphicsTest, EmptyFillPaintsBackground) {
  FillScreen(12);
  // The colour passed here equals the one already on the screen, so the zeros expected below can
  // only come from the background colour, not from the fill colour.
  g.SetFillStyle(EmptyFill, 12);
  g.Bar(0, 0, 9, 9);
  EXPECT_EQ(CountColour(0, 0, 9, 9, 0), 100);
  EXPECT_EQ(g.Pixel(10, 10), 12);
}

TEST_F(GraphicsTest, XHatchPatternIsAnchoredToTheScreen) {
  g.SetFillStyle(XHatchFill, 9);
  g.Bar(3, 5, 60, 44);
  const uint8_t first = g.Pixel(20, 20);
  bool both_colours = false;
  for (int y = 5; y <= 44; ++y) {
    // The reference cell at 8..15 in both directions lies wholly inside the bar, so it is painted
    // before it is used for comparison.
    for (int x = 3; x <= 60; ++x) {
      // The pattern repeats every 8 pixels in screen coordinates.
      const uint8_t ref = g.Pixel(8 + x % 8, 8 + y % 8);
      ASSERT_EQ(g.Pixel(x, y), ref) << x << "," << y;
      both_colours |= g.Pixel(x, y) != first;
    }
  }
  EXPECT_TRUE(both_colours);
  // A cross-hatch: both diagonals of each 8x8 cell are set, the rest of the cell is not.
  int set = 0;
  for (int y = 8; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) {
      const bool on_diagonal = (x - 8) == (y - 8) || (x - 8) == 7 - (y - 8);
      EXPECT_EQ(g.Pixel(x, y), on_diagonal ? 9 : 0) << x << "," << y;
      set += g.Pixel(x, y) == 9;
    }
  }
  // Each diagonal has 8 pixels, and in a cell of even size they share none, since k = 7 - k has no
  // whole solution. That gives 16.
  EXPECT_EQ(set, 16);
  // A second bar starting elsewhere continues the same screen-aligned pattern.
  g.SetFillStyle(SolidFill, 0);
  // Wipes the first bar completely, as 0..100 covers 3..60 by 5..44, so what is read next comes
  // from the second bar alone.
  g.Bar(0, 0, 100, 100);
  g.SetFillStyle(XHatchFill, 9);
  // 13 % 8 is 5, so a pattern that started at the bar's own corner would be five pixels out of
  // step with the one expected here.
  g.Bar(13, 13, 30, 30);
  for (int y = 13; y <= 30; ++y)
    for (int x = 13; x <= 30; ++x) {
      const bool on = (x % 8) == (y % 8) || (x % 8) == 7 - (y % 8);
      ASSERT_EQ(g.Pixel(x, y), on ? 9 : 0) << x << "," << y;
    }
}

TEST_F(GraphicsTest, UserFillPatternUsesFillAndBackgroundColours) {
  const FillPatternType pattern = {0xF0, 0x0F, 0, 0, 0, 0, 0, 0xFF};
  // A non-zero backdrop shows that clear pattern bits are painted with the background colour. If
  // they were left alone, 5 would show through where 0 is expected.
  FillScreen(5);
  g.SetFillPattern(pattern, 11);
  g.Bar(0, 0, 15, 7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // Bit 7 is the leftmost pixel of a row: 0xF0 lights x 0..3 of each cell in row 0, and 0x0F
      // lights x 4..7 in row 1.
      const bool on = (pattern[y] >> (7 - x % 8)) & 1;
      ASSERT_EQ(g.Pixel(x, y), on ? 11 : 0) << x << "," << y;
    }
}

// --- Lines ------------------------------------------------------------------------------

TEST_F(GraphicsTest, ThinLinesIncludeBothEnds) {
  g.SetColor(10);
  g.Line(5, 7, 25, 7);
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 10), 21);
  EXPECT_EQ(g.Pixel(5, 7), 10);
  EXPECT_EQ(g.Pixel(25, 7), 10);
  g.Line(100, 100, 90, 110);  // diagonal, drawn backwards
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(g.Pixel(100 - k, 100 + k), 10);
  // The horizontal line has 25 - 5 + 1 = 21 pixels. The diagonal has one pixel per step for k
  // 0..10, which makes 11, and the two do not touch.
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 10), 21 + 11);
  g.Line(300, 300, 300, 300);  // a single point
  EXPECT_EQ(g.Pixel(300, 300), 10);
}

TEST_F(GraphicsTest, ThickLinesAreThreeParallelLines) {
  g.SetLineStyle(SolidLn, 0, ThickWidth);
  g.SetColor(3);
  // With dx 30 and dy 2 the copies lie at y-1, y and y+1. Each has one pixel in each of 31
  // columns, and the copies never overlap within a column, hence 3 * 31.
  g.Line(10, 50, 40, 52);  // mostly horizontal: offsets in y
  EXPECT_EQ(g.Pixel(10, 49), 3);
  EXPECT_EQ(g.Pixel(10, 50), 3);
  EXPECT_EQ(g.Pixel(10, 51), 3);
  EXPECT_EQ(g.Pixel(10, 52), 0);
  EXPECT_EQ(g.Pixel(9, 50), 0);
  EXPECT_EQ(g.Pixel(40, 53), 3);
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 3), 3 * 31);
  g.SetColor(6);
  // With dx 1 and dy 30 the copies move sideways instead: the top row covers x 199..201, and the
  // ends stay square at y 100.
  g.Line(200, 100, 201, 130);  // mostly vertical: offsets in x
  EXPECT_EQ(g.Pixel(199, 100), 6);
  EXPECT_EQ(g.Pixel(201, 100), 6);
  EXPECT_EQ(g.Pixel(202, 100), 0);
  EXPECT_EQ(g.Pixel(200, 99), 0);
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 6), 3 * 31);
}

TEST_F(GraphicsTest, LinesAreClippedAtTheEdges) {
  g.SetLineStyle(SolidLn, 0, ThickWidth);
  g.SetColor(15);
  g.Line(-20, 0, 10, 0);  // the y-1 copy lies off screen
  // The copies at y 0 and y 1 each keep x 0..10, which is 11 pixels.
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 15), 2 * 11);
  g.SetLineStyle(SolidLn, 0, NormWidth);
  g.Line(630, 479, 700, 479);
  g.Line(-5, -5, 2, 2);
  g.Line(1000, 1000, 2000, 3000);
  // The second line adds x 630..639. The diagonal shows (0,0), (1,1) and (2,2), but the thick line
  // already covers the first two. The last line never reaches the screen.
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 15), 2 * 11 + 10 + 1);  // only (2,2) is new
  EXPECT_EQ(g.Pixel(2, 2), 15);
}

TEST_F(GraphicsTest, LineStylesFollowTheirPatterns) {
  g.SetColor(15);
  // The pattern is read from the highest bit down, one bit per pixel, so 0x8001 lights the first
  // and the sixteenth pixel of each run of 16.
  g.SetLineStyle(UserBitLn, 0x8001, NormWidth);
  g.Line(0, 10, 31, 10);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(g.Pixel(x, 10), (x % 16 == 0 || x % 16 == 15) ? 15 : 0) << x;
  for (uint16_t style : {DottedLn, CenterLn, DashedLn}) {
    g.SetLineStyle(style, 0, NormWidth);
    // The style values differ, so each style gets its own row and the counts do not mix.
    const int y = 20 + style;
    g.Line(0, static_cast<int16_t>(y), 63, static_cast<int16_t>(y));
    const int on = CountColour(0, y, 63, y, 15);
    // These bounds only say that the line is broken but not sparse. The exact bit patterns are
    // compared in the reference tests further down.
    EXPECT_GT(on, 16) << style;
    EXPECT_LT(on, 64) << style;
    for (int x = 16; x < 64; ++x) EXPECT_EQ(g.Pixel(x, y), g.Pixel(x % 16, y)) << style << " " << x;
  }
  // Reading the result also clears it, so this check must come before the invalid width, whose
  // error is then seen on its own.
  EXPECT_EQ(g.GraphResult(), grOk);
  g.SetLineStyle(SolidLn, 0, 2);  // only widths 1 and 3 exist
  EXPECT_EQ(g.GraphResult(), grError);
}

TEST_F(GraphicsTest, LineToMovesTheCurrentPositionAndLineDoesNot) {
  g.SetColor(2);
  g.MoveTo(10, 10);
  g.Line(50, 50, 60, 50);
  EXPECT_EQ(g.GetX(), 10);
  EXPECT_EQ(g.GetY(), 10);
  g.LineTo(20, 10);
  EXPECT_EQ(g.GetX(), 20);
  EXPECT_EQ(g.GetY(), 10);
  EXPECT_EQ(CountColour(10, 10, 20, 10, 2), 11);
  g.Rectangle(100, 100, 110, 105);
  // Two rows of 11 pixels, plus two sides of 4 that leave out the corners already counted: y
  // 101..104.
  EXPECT_EQ(CountColour(100, 100, 110, 105, 2), 2 * 11 + 2 * 4);
  EXPECT_EQ(g.Pixel(105, 102), 0);
}

// --- Flood fill -------------------------------------------------------------------------

TEST_F(GraphicsTest, FloodFillPaintsAButtonBevelWithoutLeaking) {
  FillScreen(1);  // blue around the button shows any leak
  const int16_t x1 = 100, y1 = 100, x2 = 260, y2 = 140, d = 5;
  g.SetColor(0);
  g.SetFillStyle(SolidFill, 15);
  g.Bar(x1, y1, x2, y2);
  g.Rectangle(x1, y1, x2, y2);
  g.Rectangle(x1 + d, y1 + d, x2 - d, y2 - d);
  // These diagonals close the four bevels off from each other, yet their pixels touch only at
  // corners. A fill that also spread diagonally would slip through them, so it has to move in the
  // four straight directions only.
  g.Line(x1, y1, x1 + d, y1 + d);
  g.Line(x2, y1, x2 - d, y1 + d);
  g.Line(x2, y2, x2 - d, y2 - d);
  g.Line(x1, y2, x1 + d, y2 - d);
  g.SetFillStyle(SolidFill, 8);
  // The seed is (104,138). At x 104 the bottom-left diagonal is at y 136, so the seed lies below
  // it, in the bottom bevel.
  g.FloodFill(x1 + 4, y2 - 2, 0);  // bottom bevel
  // The seed is (258,136). The bottom-right diagonal passes x 258 at y 138, so the seed lies above
  // it, in the right bevel.
  g.FloodFill(x2 - 2, y2 - 4, 0);  // right bevel
  g.SetFillStyle(SolidFill, 7);
  g.FloodFill(x1 + d + 2, y1 + d + 2, 0);  // face

  EXPECT_EQ(g.Pixel(180, 102), 15);         // top bevel
  EXPECT_EQ(g.Pixel(102, 120), 15);         // left bevel
  EXPECT_EQ(g.Pixel(180, 138), 8);          // bottom bevel
  EXPECT_EQ(g.Pixel(258, 120), 8);          // right bevel
  EXPECT_EQ(g.Pixel(180, 120), 7);          // face
  // Next to this diagonal one pixel decides the side. At x 101 it runs through y 139, so (101,138)
  // is left bevel. At x 102 it runs through y 138, so (102,139) is bottom bevel.
  EXPECT_EQ(g.Pixel(x1 + 1, y2 - 2), 15);   // left of the bottom-left diagonal
  EXPECT_EQ(g.Pixel(x1 + 2, y2 - 1), 8);    // right of it
  EXPECT_EQ(g.Pixel(x2 - 2, y1 + 1), 15);   // top side of the top-right diagonal
  EXPECT_EQ(g.Pixel(x2 - 1, y1 + 2), 8);    // right side of it
  // Whole bands: the top and left bevels stay white, the face is all light grey.
  for (int x = x1 + d + 1; x <= x2 - d - 1; ++x) {
    for (int y = y1 + 1; y <= y1 + d - 1; ++y) ASSERT_EQ(g.Pixel(x, y), 15) << x << "," << y;
    for (int y = y2 - d + 1; y <= y2 - 1; ++y) ASSERT_EQ(g.Pixel(x, y), 8) << x << "," << y;
  }
  // The face is 149 by 29 pixels, x 106..254 and y 106..134. The same total is then required of
  // the whole screen, so no face colour may lie anywhere else.
  EXPECT_EQ(CountColour(x1 + d + 1, y1 + d + 1, x2 - d - 1, y2 - d - 1, 7),
            (x2 - x1 - 2 * d - 1) * (y2 - y1 - 2 * d - 1));
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 7), (x2 - x1 - 2 * d - 1) * (y2 - y1 - 2 * d - 1));
  // Nothing outside the outline changed.
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 1), kW * kH - (x2 - x1 + 1) * (y2 - y1 + 1));
}

TEST_F(GraphicsTest, PatternedFloodFillCoversItsRegionAndSeedOnBorderDoesNothing) {
  g.SetColor(4);
  g.Rectangle(10, 10, 50, 40);
  g.SetFillStyle(XHatchFill, 4);  // the pattern is drawn in the border colour itself
  // A fill that looked for the border among pixels it had already painted would take its own hatch
  // for a wall and stop early. The loop below therefore visits the whole interior.
  g.FloodFill(30, 30, 4);
  for (int y = 11; y <= 39; ++y)
    for (int x = 11; x <= 49; ++x) {
      const bool on = (x % 8) == (y % 8) || (x % 8) == 7 - (y % 8);
      ASSERT_EQ(g.Pixel(x, y), on ? 4 : 0) << x << "," << y;
    }
  EXPECT_EQ(g.Pixel(9, 9), 0);
  // The version is taken after the first fill, so it can only move if the seed on the border
  // paints something.
  const uint64_t before = g.FrameVersion();
  g.SetFillStyle(SolidFill, 2);
  g.FloodFill(10, 20, 4);  // on the border
  EXPECT_EQ(g.FrameVersion(), before);
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 2), 0);
}

// --- Text -------------------------------------------------------------------------------

void ExpectGlyph(const Graphics& g, int x0, int y0, uint8_t ch, int size, uint8_t fg, uint8_t bg) {
  // Each font bit covers a size by size block, with bit 7 leftmost. At size 5, x 12 falls in font
  // column 12 / 5 = 2. Clear bits must still show bg, which proves the text transparent. A failed
  // ASSERT returns from this helper only, and the calling test goes on.
  for (int y = 0; y < 8 * size; ++y)
    for (int x = 0; x < 8 * size; ++x) {
      const bool on = (kFont8x8[ch][y / size] >> (7 - x / size)) & 1;
      ASSERT_EQ(g.Pixel(x0 + x, y0 + y), on ? fg : bg) << int(ch) << " at " << x << "," << y;
    }
}

TEST_F(GraphicsTest, TextAtSizeOneAndFiveMatchesTheFontAndIsTransparent) {
  FillScreen(2);
  g.SetColor(14);
  // The hexadecimal escape ends at g because g is not a hex digit. A letter from a to f in its
  // place would be read as part of the escape.
  g.OutTextXY(16, 24, "A\xC9g");
  ExpectGlyph(g, 16, 24, 'A', 1, 14, 2);
  ExpectGlyph(g, 24, 24, 0xC9, 1, 14, 2);
  ExpectGlyph(g, 32, 24, 'g', 1, 14, 2);
  g.SetTextStyle(DefaultFont, HorizDir, 5);
  g.SetColor(0);
  g.OutTextXY(100, 200, "Vx");
  ExpectGlyph(g, 100, 200, 'V', 5, 0, 2);
  // At size 5 a character advances by 8 * 5 = 40 pixels, so the second one starts at 140 and two
  // are 80 wide.
  ExpectGlyph(g, 140, 200, 'x', 5, 0, 2);
  EXPECT_EQ(g.TextWidth("Vx"), 80);
  EXPECT_EQ(g.TextHeight("Vx"), 40);
}

TEST_F(GraphicsTest, OutTextAdvancesAndOutTextXYDoesNot) {
  g.SetColor(15);
  g.MoveTo(40, 50);
  g.OutText("abc");
  EXPECT_EQ(g.GetX(), 40 + 24);
  EXPECT_EQ(g.GetY(), 50);
  // The third character starts two cells on, at 40 + 16.
  ExpectGlyph(g, 56, 50, 'c', 1, 15, 0);
  g.OutText("d");
  ExpectGlyph(g, 64, 50, 'd', 1, 15, 0);
  g.OutTextXY(200, 200, "long text");
  // Still 64 + 8 from the single "d": the text drawn at an explicit position has not touched the
  // current one.
  EXPECT_EQ(g.GetX(), 72);
  g.SetTextStyle(DefaultFont, HorizDir, 3);
  g.OutText("ab");
  EXPECT_EQ(g.GetX(), 72 + 48);
  // Right-justified text ends at the position and does not move it.
  g.SetTextJustify(RightText, TopText);
  g.MoveTo(300, 300);
  g.OutText("z");
  EXPECT_EQ(g.GetX(), 300);
  // One character at size 3 is 24 pixels wide, so it starts at 300 - 24.
  ExpectGlyph(g, 276, 300, 'z', 3, 15, 0);
}

TEST_F(GraphicsTest, VerticalTextIsTurnedCounterClockwise) {
  g.SetTextStyle(DefaultFont, VertDir, 1);
  g.SetColor(15);
  g.OutTextXY(100, 100, "L");  // top-justified: the string occupies y 100..107
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Font row r becomes screen column 100 + r, and font column c counts upwards from y 107. The
      // glyph's left edge thus ends at the bottom and its top edge at the left.
      const bool on = (kFont8x8['L'][r] >> (7 - c)) & 1;
      ASSERT_EQ(g.Pixel(100 + r, 100 + 7 - c), on ? 15 : 0);
    }
  g.OutTextXY(630, 5, "off the edge, no crash");
}

// --- Images -----------------------------------------------------------------------------

TEST(GraphicsImage, ImageSizeCountsFourPlanes) {
  // The size is 6 bytes plus rows * 4 planes * bytes per plane row, with the width rounded up to
  // whole bytes: 168 * 4 * 80 + 6 = 53766. The order of the corners does not matter.
  EXPECT_EQ(Graphics::ImageSize(0, 0, 639, 167), 53766u);
  EXPECT_EQ(Graphics::ImageSize(639, 167, 0, 0), 53766u);
  EXPECT_EQ(Graphics::ImageSize(5, 5, 5, 5), 6u + 4u);
  // Nine pixels need two bytes in each plane, so two rows take 2 * 4 * 2 bytes.
  EXPECT_EQ(Graphics::ImageSize(0, 0, 8, 1), 6u + 2 * 4 * 2);
  EXPECT_EQ(Graphics::ImageSize(0, 64, 639, 231), 53766u);  // 21 terminal rows
}

TEST_F(GraphicsTest, GetImagePutImageRoundTrip) {
  // The formula runs through all 16 colours, so all four planes carry data. The width of 21 is not
  // a multiple of 8, so the last byte of each plane row is only partly used.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 21; ++x) g.PutPixel(static_cast<int16_t>(50 + x), static_cast<int16_t>(60 + y), static_cast<uint16_t>((x * 7 + y * 3) % 16));
  const uint32_t size = Graphics::ImageSize(50, 60, 70, 89);
  // The 16 extra bytes act as a guard: they must still hold 0xAB after the capture.
  std::vector<uint8_t> image(size + 16, 0xAB);
  g.GetImage(70, 89, 50, 60, image.data());
  // The header holds width - 1 and then height - 1, low byte first: 21 by 30 pixels is stored as
  // 20 and 29.
  EXPECT_EQ(image[0] | (image[1] << 8), 20);
  EXPECT_EQ(image[2] | (image[3] << 8), 29);
  for (size_t i = size; i < image.size(); ++i) ASSERT_EQ(image[i], 0xAB) << "wrote past ImageSize";

  g.PutImage(300, 200, image.data(), NormalPut);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(g.Pixel(300 + x, 200 + y), (x * 7 + y * 3) % 16);
  EXPECT_EQ(g.Pixel(321, 200), 0);
  EXPECT_EQ(g.Pixel(300, 230), 0);

  // XOR twice restores the screen.
  FillScreen(0);
  g.SetFillStyle(HatchFill, 13);
  g.Bar(0, 0, 200, 200);
  std::vector<uint8_t> before(kW * kH), after(kW * kH);
  g.CopyFrame(before.data());
  g.PutImage(10, 20, image.data(), XORPut);
  g.CopyFrame(after.data());
  // Without this check the round trip would also pass if XORPut drew nothing at all.
  EXPECT_NE(before, after);
  g.PutImage(10, 20, image.data(), XORPut);
  g.CopyFrame(after.data());
  EXPECT_EQ(before, after);
}

TEST_F(GraphicsTest, PutImageOperationsCombinePerPixel) {
  // This pixel becomes the one-pixel source image, so src is 0110 in all the cases below.
  g.PutPixel(0, 0, 0b0110);
  std::vector<uint8_t> image(Graphics::ImageSize(0, 0, 0, 0));
  g.GetImage(0, 0, 0, 0, image.data());
  struct Case {
    uint16_t op;
    uint8_t dst, expected;
  };
  // With src 0110, 1100 XOR src is 1010, 1001 OR src is 1111, and 1100 AND src is 0100. NotPut
  // ignores the destination and gives the four inverted bits, 1001.
  for (const Case c : {Case{NormalPut, 0b1001, 0b0110}, Case{XORPut, 0b1100, 0b1010},
                       Case{OrPut, 0b1001, 0b1111}, Case{AndPut, 0b1100, 0b0100},
                       Case{NotPut, 0b1111, 0b1001}}) {
    g.PutPixel(10, 10, c.dst);
    g.PutImage(10, 10, image.data(), c.op);
    EXPECT_EQ(g.Pixel(10, 10), c.expected) << "op " << c.op;
  }
}

TEST_F(GraphicsTest, PutImageIsClippedAtTheEdges) {
  g.SetFillStyle(SolidFill, 9);
  g.Bar(0, 0, 19, 19);
  std::vector<uint8_t> image(Graphics::ImageSize(0, 0, 19, 19));
  g.GetImage(0, 0, 19, 19, image.data());
  FillScreen(0);
  g.PutImage(-10, -5, image.data(), NormalPut);
  g.PutImage(630, 470, image.data(), NormalPut);
  // The first copy loses 10 columns and 5 rows, leaving 10 * 15. The second keeps only its top
  // left 10 * 10.
  EXPECT_EQ(CountColour(0, 0, kW - 1, kH - 1, 9), 10 * 15 + 10 * 10);
  EXPECT_EQ(g.Pixel(9, 14), 9);
  EXPECT_EQ(g.Pixel(10, 14), 0);
}

// --- BIOS scroll ------------------------------------------------------------------------

TEST_F(GraphicsTest, ScrollUpAndDownMoveByWholeCellsAndBlank) {
  FillScreen(7);
  g.PutPixel(10, 100, 4);  // inside rows 4..29
  g.PutPixel(10, 40, 4);   // above the window
  // The arguments are lines, blank colour, then top, left, bottom and right in text cells of 8 by
  // 16 pixels, all inclusive. Row 4 starts at y 64, and one line moves the mark from y 100 to 84.
  g.BiosScrollUp(1, 0, 4, 0, 29, 79);
  EXPECT_EQ(g.Pixel(10, 84), 4);
  EXPECT_EQ(g.Pixel(10, 100), 7);
  EXPECT_EQ(g.Pixel(10, 40), 4);
  EXPECT_EQ(CountColour(0, 464, kW - 1, 479, 0), kW * 16);  // freed band is black
  EXPECT_EQ(g.Pixel(0, 463), 7);
  EXPECT_EQ(g.Pixel(0, 63), 7);

  // Two lines are 32 pixels, so rows 4 and 5, y 64..95, become the blank band and the old first
  // row now starts at y 96.
  g.BiosScrollDown(2, 0, 4, 0, 29, 79);
  EXPECT_EQ(g.Pixel(10, 84 + 32), 4);
  EXPECT_EQ(CountColour(0, 64, kW - 1, 95, 0), kW * 32);
  EXPECT_EQ(g.Pixel(0, 96), 7);
  EXPECT_EQ(g.Pixel(10, 40), 4);
}

TEST_F(GraphicsTest, ScrollStaysInsideItsColumnsAndZeroLinesBlanks) {
  FillScreen(7);
  g.PutPixel(5, 40, 4);    // column 0, outside the window's columns
  g.PutPixel(20, 40, 4);   // column 2, inside
  // Columns 1..3 are x 8..31, so x 31 is the last one blanked in the freed bottom row and x 32 the
  // first one kept.
  g.BiosScrollUp(1, 0, 0, 1, 29, 3);
  EXPECT_EQ(g.Pixel(5, 40), 4);
  EXPECT_EQ(g.Pixel(20, 24), 4);
  EXPECT_EQ(g.Pixel(32, 470), 7);  // column 4 untouched
  EXPECT_EQ(g.Pixel(31, 470), 0);

  // Zero lines means clearing the window, not leaving it alone. Row 20 starts at y 320, which
  // leaves 160 rows to blank.
  g.BiosScrollUp(0, 0, 20, 0, 29, 79);  // blank the chat lower half
  EXPECT_EQ(CountColour(0, 320, kW - 1, kH - 1, 0), kW * 160);
  EXPECT_EQ(g.Pixel(100, 319), 7);
}

// --- Mode control -----------------------------------------------------------------------

TEST(GraphicsModes, DetectionFindsTheFittedAdapter) {
  struct Case {
    VideoAdapter adapter;
    int16_t driver, mode, result;
    bool text_mode;
  };
  for (const Case c : {Case{VideoAdapter::Vga, VGA, VGAHi, grOk, false},
                       Case{VideoAdapter::Ega, EGA, 1, grOk, false},
                       Case{VideoAdapter::None, grNotDetected, 0, grNotDetected, true}}) {
    Graphics g(c.adapter);
    int16_t driver = Detect;
    int16_t mode = 0;
    g.InitGraph(driver, mode, "");
    EXPECT_EQ(driver, c.driver);
    if (c.result == grOk) {
      EXPECT_EQ(mode, c.mode);
    } else {
      // On failure the driver variable itself receives the negative error code, and the mode is
      // not checked.
      EXPECT_LT(driver, 0);
    }
    EXPECT_EQ(g.GraphResult(), c.result);
    EXPECT_EQ(g.GraphResult(), grOk);  // reading resets it
    EXPECT_EQ(g.InTextMode(), c.text_mode);
  }
  EXPECT_NE(Graphics::GraphErrorMsg(grNotDetected), Graphics::GraphErrorMsg(grOk));
  EXPECT_FALSE(Graphics::GraphErrorMsg(grInvalidMode).empty());
}

TEST(GraphicsModes, ExplicitDriverRequestsAreChecked) {
  Graphics ega(VideoAdapter::Ega);
  int16_t driver = VGA, mode = VGAHi;
  ega.InitGraph(driver, mode, "");
  EXPECT_EQ(ega.GraphResult(), grNotDetected);
  Graphics vga;
  driver = VGA;
  mode = 7;
  vga.InitGraph(driver, mode, "");
  EXPECT_EQ(vga.GraphResult(), grInvalidMode);
  // Both variables are set again before the retry because InitGraph may have changed them during
  // the rejected call.
  driver = VGA;
  mode = VGAHi;
  vga.InitGraph(driver, mode, "");
  EXPECT_EQ(vga.GraphResult(), grOk);
  EXPECT_EQ(vga.GetMaxX(), 639);
  EXPECT_EQ(vga.GetMaxY(), 479);
}

TEST_F(GraphicsTest, SetGraphModeClearsResetsAndLeavesTextMode) {
  EXPECT_FALSE(g.InTextMode());
  // Colour, fill, pixels and position are all moved off their defaults first. Otherwise the checks
  // after SetGraphMode would pass even if nothing had been reset.
  g.SetColor(3);
  g.SetFillStyle(SolidFill, 4);
  g.Bar(0, 0, 10, 10);
  g.MoveTo(50, 50);
  g.RestoreCrtMode();
  EXPECT_TRUE(g.InTextMode());
  g.SetGraphMode(VGAHi);
  EXPECT_FALSE(g.InTextMode());
  EXPECT_EQ(g.GetGraphMode(), VGAHi);
  EXPECT_EQ(g.Pixel(5, 5), 0);
  EXPECT_EQ(g.GetColor(), 15);
  EXPECT_EQ(g.GetX(), 0);
  g.Bar(0, 0, 0, 0);  // default fill: solid white
  EXPECT_EQ(g.Pixel(0, 0), 15);
  g.SetGraphMode(42);
  EXPECT_EQ(g.GraphResult(), grInvalidMode);
  g.CloseGraph();
  EXPECT_TRUE(g.InTextMode());
}

// --- Front-end access and the facade ----------------------------------------------------

TEST_F(GraphicsTest, FrameVersionChangesOnlyWithPixels) {
  const uint64_t v0 = g.FrameVersion();
  g.SetFillStyle(SolidFill, 5);
  // This bar is wholly clipped, so it must not count as a change even though a drawing call was
  // made.
  g.Bar(700, 700, 800, 800);
  g.SetColor(0);
  g.Line(0, 0, 10, 0);  // black on black: no change
  EXPECT_EQ(g.FrameVersion(), v0);
  g.Bar(0, 0, 1, 1);
  EXPECT_GT(g.FrameVersion(), v0);
  std::vector<uint8_t> frame(kW * kH);
  g.CopyFrame(frame.data());
  EXPECT_EQ(frame[0], 5);
  // The copy is stored row by row with kW bytes per row, so this index is pixel (1,1).
  EXPECT_EQ(frame[kW + 1], 5);
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(g.Pixel(-1, 0), 0);
  EXPECT_EQ(g.Pixel(640, 0), 0);
}

TEST_F(GraphicsTest, FrontEndCanReadWhileTheProgramDraws) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The buffer belongs to the reader alone, so the two threads share only g and the done flag.
    std::vector<uint8_t> frame(kW * kH);
    while (!done.load()) {
      g.CopyFrame(frame.data());
      (void)g.FrameVersion();
      (void)g.Pixel(5, 5);
    }
  });
  for (int i = 0; i < 200; ++i) {
    g.SetFillStyle(SolidFill, static_cast<uint16_t>(i % 16));
    g.Bar(0, 0, 63, 63);
  }
  // Must be set before the join, or the reader would loop for ever and the join would never
  // return.
  done = true;
  reader.join();
  EXPECT_EQ(g.Pixel(63, 63), 199 % 16);
}

// A hold: the drawing calls inside take no lock of their own, the version moves once at
// the outermost release (and only if a pixel changed), and a front end's copy waits for
// the release, so it sees the drawing whole.
TEST_F(GraphicsTest, AHeldDrawingIsPublishedOnceAndSeenWhole) {
  const uint64_t v0 = g.FrameVersion();
  g.HoldFrame();
  g.HoldFrame();  // holds nest
  g.SetFillStyle(SolidFill, 4);
  g.Bar(0, 0, 9, 9);
  g.SetColor(14);
  g.Line(0, 20, 7, 20);
  // Undoes only the inner hold. The outer one still keeps the changes unpublished.
  g.ReleaseFrame();
  EXPECT_EQ(g.FrameVersion(), v0) << "published inside the outer hold";

  std::atomic<bool> started{false};
  std::atomic<bool> copied{false};
  std::vector<uint8_t> frame(kW * kH);
  std::thread front_end([&] {
    // Set before the copy starts, so it shows that the thread is running but not that it is
    // already waiting inside CopyFrame. The pause below covers that gap.
    started = true;
    g.CopyFrame(frame.data());
    copied = true;
  });
  while (!started.load()) std::this_thread::yield();
  // Time for a copy that did not wait to happen (it would miss the bar below); a copy
  // that waits makes this pause harmless however slow the machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g.Bar(20, 0, 29, 9);  // still inside the hold: the copy cannot have been taken yet
  // An ASSERT would be wrong here: returning while front_end is still joinable would destroy a
  // running std::thread and end the whole program through std::terminate.
  EXPECT_FALSE(copied.load());
  // Has to come before the join, because the copy can finish only once the hold is gone.
  g.ReleaseFrame();
  front_end.join();
  // Two bars and a line inside one hold count as a single step of the version.
  EXPECT_EQ(g.FrameVersion(), v0 + 1);
  EXPECT_EQ(frame[0], 4);
  EXPECT_EQ(frame[20 * kW + 7], 14);
  EXPECT_EQ(frame[29], 4) << "the copy saw the drawing half done";

  // A hold whose drawing changes nothing leaves the version; a release without a hold
  // does nothing.
  g.HoldFrame();
  // The fill is still solid 4 and these pixels already hold 4, so the hold has nothing to publish.
  g.Bar(0, 0, 9, 9);
  g.ReleaseFrame();
  g.ReleaseFrame();
  EXPECT_EQ(g.FrameVersion(), v0 + 1);
  g.Bar(0, 0, 0, 0);  // a plain call locks and publishes again
  EXPECT_EQ(g.FrameVersion(), v0 + 1);
  g.SetFillStyle(SolidFill, 6);
  g.Bar(0, 0, 0, 0);
  EXPECT_EQ(g.FrameVersion(), v0 + 2);
  EXPECT_EQ(g.Pixel(0, 0), 6);
}

// --- Drawing against a per-pixel reference ----------------------------------------------

// The operations drawn one pixel at a time, each pixel clipped on its own: what the
// library's row and span writes must give exactly, at every clipping edge.
struct Reference {
  std::vector<uint8_t> frame = std::vector<uint8_t>(kW * kH);
  // The last visible row. The tests lower it to GetMaxY for the shorter mode, while frame keeps
  // all kH rows, so whatever lies below the view is compared as well.
  int max_y = kH - 1;
  // Set when a write gives a pixel a different value, and never cleared here. The caller must
  // reset it before each operation.
  bool touched = false;

  // Does no bounds check, so callers clip first.
  uint8_t At(int x, int y) const { return frame[static_cast<size_t>(y) * kW + x]; }
  void Plot(int x, int y, uint8_t c) {
    if (x < 0 || y < 0 || x > kW - 1 || y > max_y) return;
    uint8_t& p = frame[static_cast<size_t>(y) * kW + x];
    // Compared before the store, so drawing a colour over itself leaves touched alone, just as the
    // library's version must not move.
    touched |= p != c;
    p = c;
  }
  // Corners may come in either order. A bar is opaque: clear pattern bits paint bk. Bit 7 is the
  // leftmost pixel, so x 10 tests bit 7 - 2 = 5 of its row.
  void Bar(int x1, int y1, int x2, int y2, const uint8_t* pattern, uint8_t fill, uint8_t bk) {
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y) {
      for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x) {
        // Only pixels on the screen index the pattern; it is anchored to the screen.
        if (x >= 0 && y >= 0) Plot(x, y, (pattern[y & 7] >> (7 - (x & 7))) & 1 ? fill : bk);
      }
    }
  }
  // Bresenham's line, with dy kept negative so that one error term serves both axes. From (0,0) to
  // (3,1), err starts at 2 and the pixels are (0,0), (1,0), (2,1) and (3,1).
  void ThinLine(int x1, int y1, int x2, int y2, uint16_t pattern, uint8_t c) {
    const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    // When x1 equals x2, sx is -1 but is never used: dx is 0, err stays at dy, and 2 * dy is below
    // dy. A level line keeps y in the same way.
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy, x = x1, y = y1;
    for (unsigned k = 0;; ++k) {
      // k also counts pixels that are clipped away, so a dash pattern keeps its phase when the
      // line starts off the screen. The mask runs from the highest bit down and repeats after 16.
      if (pattern & (0x8000u >> (k & 15))) Plot(x, y, c);
      // The end test follows the plot, so both ends are drawn and a line of length zero still
      // gives one pixel.
      if (x == x2 && y == y2) break;
      // Both decisions below use the error from before either update. Recomputing it in between
      // would change which diagonal steps are taken.
      const int e2 = 2 * err;
      if (e2 >= dy) err += dy, x += sx;
      if (e2 <= dx) err += dx, y += sy;
    }
  }
  void Line(int x1, int y1, int x2, int y2, uint16_t pattern, bool thick, uint8_t c) {
    if (!thick) return ThinLine(x1, y1, x2, y2, pattern, c);
    // A tie counts as horizontal, so an exact 45 degree line is thickened in y.
    const bool horizontal = std::abs(x2 - x1) >= std::abs(y2 - y1);
    for (int off = -1; off <= 1; ++off) {
      if (horizontal) {
        ThinLine(x1, y1 + off, x2, y2 + off, pattern, c);
      } else {
        ThinLine(x1 + off, y1, x2 + off, y2, pattern, c);
      }
    }
  }
  void Glyph(int x, int y, uint8_t ch, int n, bool vertical, uint8_t c) {
    for (int r = 0; r < 8; ++r) {
      for (int col = 0; col < 8; ++col) {
        // Clear font bits are skipped, not painted, which is what keeps text transparent.
        if (!(kFont8x8[ch][r] & (0x80 >> col))) continue;
        // In vertical text the font row runs along x and the font column runs upwards from the
        // bottom, a quarter turn counter-clockwise. Each font bit becomes an n by n block.
        const int bx = vertical ? x + r * n : x + col * n;
        const int by = vertical ? y + (7 - col) * n : y + r * n;
        for (int dy = 0; dy < n; ++dy)
          for (int dx = 0; dx < n; ++dx) Plot(bx + dx, by + dy, c);
      }
    }
  }
  // The BIOS scroll works on the whole screen's cells, whatever the mode's height.
  void Scroll(bool up, int lines, uint8_t blank, int top, int left, int bottom, int right) {
    right = std::min(right, 79);
    bottom = std::min(bottom, 29);
    // The clamps can leave an empty window: top 30 with bottom 31 becomes 30 against 29, and
    // nothing is drawn.
    if (top > bottom || left > right) return;
    const int x0 = left * 8, x1 = right * 8 + 7, y0 = top * 16, y1 = bottom * 16 + 15;
    // Writes directly instead of through Plot, which would drop rows below max_y. The clamps above
    // keep the indexes inside the full frame.
    auto set = [&](int x, int y, uint8_t c) {
      uint8_t& p = frame[static_cast<size_t>(y) * kW + x];
      touched |= p != c;
      p = c;
    };
    const int rows = bottom - top + 1;
    // A shift as large as the window leaves nothing to move, so it blanks like zero does. Past
    // this point shift is smaller than the window's height, and each source row lies inside the
    // window.
    if (lines == 0 || lines >= rows) {
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) set(x, y, blank);
      return;
    }
    const int shift = lines * 16;
    if (up) {
      // Going up, rows are copied from the top down, so each source row is read before it is
      // overwritten.
      for (int y = y0; y <= y1 - shift; ++y)
        for (int x = x0; x <= x1; ++x) set(x, y, At(x, y + shift));
      for (int y = y1 - shift + 1; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) set(x, y, blank);
    } else {
      // Going down, the copy has to start at the bottom for the same reason. For y 0..47 and a
      // shift of 16, row 47 takes row 31 and row 16 takes row 0, then rows 0..15 are blanked.
      for (int y = y1; y >= y0 + shift; --y)
        for (int x = x0; x <= x1; ++x) set(x, y, At(x, y - shift));
      for (int y = y0; y < y0 + shift; ++y)
        for (int x = x0; x <= x1; ++x) set(x, y, blank);
    }
  }
  // Builds the buffer GetImage must produce: a four-byte header, then for each row four plane rows
  // of rb bytes, colour bit 0 first. With 9 pixels rb is 2, so row 1, plane 2 starts at 4 + (1 * 4
  // + 2) * 2 = 16. The last two bytes stay zero.
  std::vector<uint8_t> GetImage(int x1, int y1, int x2, int y2) const {
    const int left = std::min(x1, x2), top = std::min(y1, y2);
    const int w = std::abs(x2 - x1) + 1, h = std::abs(y2 - y1) + 1, rb = (w + 7) / 8;
    std::vector<uint8_t> out(Graphics::ImageSize(x1, y1, x2, y2), 0);
    out[0] = (w - 1) & 0xFF, out[1] = (w - 1) >> 8, out[2] = (h - 1) & 0xFF, out[3] = (h - 1) >> 8;
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const int x = left + c, y = top + r;
        // Pixels outside the view leave their bits zero. This includes rows below max_y, although
        // frame does hold values for them.
        if (x < 0 || y < 0 || x > kW - 1 || y > max_y) continue;
        for (int plane = 0; plane < 4; ++plane) {
          if (At(x, y) & (1 << plane)) out[4 + (r * 4 + plane) * rb + c / 8] |= 0x80 >> (c % 8);
        }
      }
    }
    return out;
  }
  // Takes the size from the image's own header. Only w bits of each plane row are read, so padding
  // bits in the last byte have no effect.
  void PutImage(int x, int y, const std::vector<uint8_t>& image, uint16_t op) {
    const int w = (image[0] | image[1] << 8) + 1, h = (image[2] | image[3] << 8) + 1;
    const int rb = (w + 7) / 8;
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const int px = x + c, py = y + r;
        // Clips before At is called, since At would read outside the frame.
        if (px < 0 || py < 0 || px > kW - 1 || py > max_y) continue;
        uint8_t src = 0;
        for (int plane = 0; plane < 4; ++plane) {
          if (image[4 + (r * 4 + plane) * rb + c / 8] & (0x80 >> (c % 8))) src |= 1 << plane;
        }
        const uint8_t dst = At(px, py);
        // The mask in the NotPut branch keeps the result a four-bit colour, as ~ works on a whole
        // int. An operation not named here is a plain copy.
        const uint8_t out = op == XORPut ? dst ^ src : op == OrPut ? dst | src
                            : op == AndPut ? dst & src : op == NotPut ? (~src & 0x0F) : src;
        Plot(px, py, out);
      }
    }
  }
};

// Random operations near and across every edge of the view, in the 480-line and the
// 350-line mode, each compared pixel for pixel, frame version included, with the reference.
TEST(GraphicsReference, EveryOperationMatchesThePerPixelReference) {
  for (const int16_t mode : {VGAHi, VGAMed}) {
    Graphics g;
    int16_t driver = VGA, m = mode;
    g.InitGraph(driver, m, "");
    ASSERT_EQ(g.GraphResult(), grOk);
    Reference ref;
    ref.max_y = g.GetMaxY();
    std::mt19937 rng(1994u + mode);
    // The seed is fixed for each mode, so a failing step can be repeated with the same build. The
    // standard does not fix how the distribution maps the generator's numbers, so another standard
    // library may draw other cases.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Near an edge (either side of it) more often than not.
    auto coord = [&](int max) {
      switch (pick(0, 3)) {
        case 0: return pick(-20, 20);
        case 1: return max + pick(-20, 20);
        default: return pick(-40, max + 40);
      }
    };
    for (int i = 0; i < 3000; ++i) g.PutPixel(pick(0, kW - 1), pick(0, kH - 1), pick(0, 15));
    // The model starts from the library's own frame, so it does not matter in which order the
    // picks above were evaluated or what PutPixel did below a shorter view.
    g.CopyFrame(ref.frame.data());
    std::vector<uint8_t> frame(kW * kH);

    for (int step = 0; step < 500; ++step) {
      // The version and the touched flag are taken afresh for each step, so a mismatch points to
      // this one operation.
      const uint64_t version = g.FrameVersion();
      ref.touched = false;
      const int kind = pick(0, 6);
      const uint8_t colour = static_cast<uint8_t>(pick(0, 15));
      const int x1 = coord(kW - 1), y1 = coord(ref.max_y), x2 = coord(kW - 1), y2 = coord(ref.max_y);
      std::string what = "step " + std::to_string(step) + " kind " + std::to_string(kind);
      switch (kind) {
        case 0: {  // bar, solid or patterned
          const uint16_t style = static_cast<uint16_t>(pick(0, UserFill - 1));
          const uint8_t bk = static_cast<uint8_t>(pick(0, 15));
          g.SetBkColor(bk);
          g.SetFillStyle(style, colour);
          g.Bar(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
                static_cast<int16_t>(y2));
          // The pattern as the library has it: drawn once on a clean strip and read back.
          uint8_t pattern[8] = {};
          // A separate Graphics is used so that the probe leaves the tested frame and version
          // alone. Since the pattern comes from the library, this step checks anchoring, clipping
          // and colours, not the pattern's shape.
          Graphics probe;
          int16_t d = VGA, pm = VGAHi;
          probe.InitGraph(d, pm, "");
          probe.SetFillStyle(style, 15);
          probe.Bar(0, 0, 7, 7);
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) pattern[r] |= probe.Pixel(c, r) == 15 ? 0x80 >> c : 0;
          ref.Bar(x1, y1, x2, y2, pattern, colour, bk);
          break;
        }
        case 1:
        case 2: {  // lines: horizontal, vertical or slanted, solid or dashed, thin or thick
          // Shape 0 reuses y1 for a horizontal line, shape 1 reuses x1 for a vertical one, and
          // shape 2 keeps both ends free.
          const int shape = pick(0, 2);
          const int ex = shape == 1 ? x1 : x2;
          const int ey = shape == 0 ? y1 : y2;
          const uint16_t style = static_cast<uint16_t>(pick(0, 1) ? SolidLn : pick(0, UserBitLn));
          // These are the masks the model needs for the library's named styles, read from the
          // highest bit: 0xCCCC is two on and two off, 0xF8F8 is five on and three off.
          const uint16_t pattern = style == UserBitLn ? static_cast<uint16_t>(pick(0, 0xFFFF)) :
                                   style == SolidLn   ? 0xFFFF : style == DottedLn ? 0xCCCC :
                                   style == CenterLn  ? 0xFFCC : 0xF8F8;
          const bool thick = pick(0, 3) == 0;
          g.SetColor(colour);
          g.SetLineStyle(style, pattern, thick ? ThickWidth : NormWidth);
          g.Line(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(ex),
                 static_cast<int16_t>(ey));
          ref.Line(x1, y1, ex, ey, pattern, thick, colour);
          what += " line " + std::to_string(x1) + "," + std::to_string(y1) + " " +
                  std::to_string(ex) + "," + std::to_string(ey);
          break;
        }
        case 3: {  // one glyph, any size and direction, at or over an edge
          const uint8_t ch = static_cast<uint8_t>(pick(0, 255));
          const int size = pick(0, 2) ? 1 : pick(2, 4);
          const bool vertical = pick(0, 4) == 0;
          g.SetColor(colour);
          g.SetTextJustify(LeftText, TopText);
          g.SetTextStyle(DefaultFont, vertical ? VertDir : HorizDir, static_cast<uint16_t>(size));
          // Built from a count and a character, not from a C string, so character 0 is also a
          // string of length one and is drawn.
          g.OutTextXY(static_cast<int16_t>(x1), static_cast<int16_t>(y1), std::string(1, static_cast<char>(ch)));
          ref.Glyph(x1, y1, ch, size, vertical, colour);
          what += " glyph " + std::to_string(ch) + " size " + std::to_string(size);
          break;
        }
        case 4: {  // BIOS scroll of a window, up or down
          const bool up = pick(0, 1) == 1;
          // The limits go two past the last row and column, and top may exceed bottom, so clamped
          // and empty windows both occur.
          const int top = pick(0, 31), left = pick(0, 81), bottom = pick(0, 31), right = pick(0, 81);
          // Mostly small shifts. The wide range adds zero and counts larger than the window, which
          // must blank it.
          const int lines = pick(0, 3) ? pick(1, 4) : pick(0, 40);
          if (up) {
            g.BiosScrollUp(static_cast<uint8_t>(lines), colour, static_cast<uint8_t>(top),
                           static_cast<uint8_t>(left), static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
          } else {
            g.BiosScrollDown(static_cast<uint8_t>(lines), colour, static_cast<uint8_t>(top),
                             static_cast<uint8_t>(left), static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
          }
          ref.Scroll(up, lines, colour, top, left, bottom, right);
          break;
        }
        case 5:
        case 6: {  // an image taken over an edge and put back elsewhere with each operation
          const int w = pick(1, 90), h = pick(1, 40);
          std::vector<uint8_t> image(Graphics::ImageSize(0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)));
          g.GetImage(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x1 + w - 1),
                     static_cast<int16_t>(y1 + h - 1), image.data());
          // Compares the whole buffer, header and closing bytes included, before the image is put
          // back, so a capture error is not mistaken for a put error.
          ASSERT_EQ(image, ref.GetImage(x1, y1, x1 + w - 1, y1 + h - 1)) << what;
          const uint16_t op = static_cast<uint16_t>(pick(NormalPut, NotPut));
          g.PutImage(static_cast<int16_t>(x2), static_cast<int16_t>(y2), image.data(), op);
          ref.PutImage(x2, y2, image, op);
          break;
        }
      }
      g.CopyFrame(frame.data());
      // Compared as a plain bool, so a failure prints the step's description and not the contents
      // of two frames.
      ASSERT_TRUE(frame == ref.frame) << what << " mode " << mode;
      ASSERT_EQ(g.FrameVersion() != version, ref.touched) << what << " mode " << mode;
    }
  }
}

// Single-row images of up to sixteen pixels (the caret's save under and restore take one
// row of eight), at and across every edge, taken and put with each operation; some are
// random bytes, bits past the width included, and only the width's pixels may change.
TEST(GraphicsReference, SingleRowImagesMatchThePerPixelReference) {
  for (const int16_t mode : {VGAHi, VGAMed}) {
    Graphics g;
    int16_t driver = VGA, m = mode;
    g.InitGraph(driver, m, "");
    ASSERT_EQ(g.GraphResult(), grOk);
    Reference ref;
    ref.max_y = g.GetMaxY();
    std::mt19937 rng(2024u + mode);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto coord = [&](int max) {
      switch (pick(0, 3)) {
        case 0: return pick(-10, 10);
        case 1: return max + pick(-10, 10);
        default: return pick(0, max);
      }
    };
    for (int i = 0; i < 20000; ++i) g.PutPixel(pick(0, kW - 1), pick(0, kH - 1), pick(0, 15));
    g.CopyFrame(ref.frame.data());
    std::vector<uint8_t> frame(kW * kH);
    for (int step = 0; step < 2000; ++step) {
      // Three widths in four fit one byte per plane. The others need two, and they all can start
      // at an x that is not a multiple of 8.
      const int w = pick(0, 3) ? pick(1, 8) : pick(9, 16);
      const int x1 = coord(kW - 1), y1 = coord(ref.max_y), x2 = coord(kW - 1), y2 = coord(ref.max_y);
      const std::string what = "step " + std::to_string(step) + " w " + std::to_string(w) + " at " +
                               std::to_string(x1) + "," + std::to_string(y1) + " to " +
                               std::to_string(x2) + "," + std::to_string(y2) + " mode " +
                               std::to_string(mode);
      // The buffer starts as 0xAB while the model's starts as zeros, so GetImage must write all of
      // it, including the two closing bytes and the zero bits for pixels off the screen.
      std::vector<uint8_t> image(Graphics::ImageSize(0, 0, static_cast<int16_t>(w - 1), 0), 0xAB);
      image.push_back(0xCD);  // a guard past ImageSize
      if (pick(0, 1)) {
        g.GetImage(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x1 + w - 1),
                   static_cast<int16_t>(y1), image.data());
        ASSERT_EQ(image.back(), 0xCD) << what;
        // The guard is removed so that the sizes match in the comparison.
        image.pop_back();
        ASSERT_EQ(image, ref.GetImage(x1, y1, x1 + w - 1, y1)) << what;
      } else {
        image.pop_back();
        // A hand-made header: width - 1 fits in the low byte, and a height field of 0 means one
        // row. The random bytes after it also fill the padding bits.
        image[0] = static_cast<uint8_t>(w - 1), image[1] = 0, image[2] = 0, image[3] = 0;
        for (size_t i = 4; i < image.size(); ++i) image[i] = static_cast<uint8_t>(pick(0, 255));
      }
      // Read after the capture, so only the put is measured.
      const uint64_t version = g.FrameVersion();
      ref.touched = false;
      const uint16_t op = static_cast<uint16_t>(pick(NormalPut, NotPut));
      g.PutImage(static_cast<int16_t>(x2), static_cast<int16_t>(y2), image.data(), op);
      ref.PutImage(x2, y2, image, op);
      g.CopyFrame(frame.data());
      ASSERT_TRUE(frame == ref.frame) << what << " op " << op;
      ASSERT_EQ(g.FrameVersion() != version, ref.touched) << what << " op " << op;
    }
  }
}

// The terminal's shapes: bars of a character cell's size, one character at the current
// position with each justification, short thin lines and whole-width BIOS scrolls, inside
// the view and at or across each edge, each compared pixel for pixel, frame version and
// current position included, with the reference.
TEST(GraphicsReference, CellSizedDrawingMatchesThePerPixelReference) {
  for (const int16_t mode : {VGAHi, VGAMed}) {
    Graphics g;
    int16_t driver = VGA, m = mode;
    g.InitGraph(driver, m, "");
    ASSERT_EQ(g.GraphResult(), grOk);
    Reference ref;
    ref.max_y = g.GetMaxY();
    std::mt19937 rng(1987u + mode);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto coord = [&](int max) {
      switch (pick(0, 3)) {
        case 0: return pick(-12, 12);
        // Leans towards the inside of the far edge, so that a cell starting there is often cut by
        // it and not missed entirely.
        case 1: return max + pick(-20, 4);
        default: return pick(0, max);
      }
    };
    for (int i = 0; i < 20000; ++i) g.PutPixel(pick(0, kW - 1), pick(0, kH - 1), pick(0, 15));
    g.CopyFrame(ref.frame.data());
    std::vector<uint8_t> frame(kW * kH);
    for (int step = 0; step < 3000; ++step) {
      const uint64_t version = g.FrameVersion();
      ref.touched = false;
      const int kind = pick(0, 3);
      const uint8_t colour = static_cast<uint8_t>(pick(0, 15));
      const int x = coord(kW - 1), y = coord(ref.max_y);
      std::string what = "step " + std::to_string(step) + " kind " + std::to_string(kind) + " at " +
                         std::to_string(x) + "," + std::to_string(y) + " mode " + std::to_string(mode);
      switch (kind) {
        case 0: {  // a bar of up to 20 by 10, corners in either order
          const int w = pick(1, 20), h = pick(1, 10);
          const uint16_t style = static_cast<uint16_t>(pick(0, 3) ? SolidFill : pick(0, UserFill - 1));
          const uint8_t bk = static_cast<uint8_t>(pick(0, 15));
          g.SetBkColor(bk);
          g.SetFillStyle(style, colour);
          const bool swap = pick(0, 3) == 0;
          // Only the x corners are exchanged; y always runs from top to bottom.
          const int x1 = swap ? x + w - 1 : x, x2 = swap ? x : x + w - 1, y2 = y + h - 1;
          g.Bar(static_cast<int16_t>(x1), static_cast<int16_t>(y), static_cast<int16_t>(x2),
                static_cast<int16_t>(y2));
          uint8_t pattern[8] = {};
          Graphics probe;
          int16_t d = VGA, pm = VGAHi;
          probe.InitGraph(d, pm, "");
          probe.SetFillStyle(style, 15);
          probe.Bar(0, 0, 7, 7);
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) pattern[r] |= probe.Pixel(c, r) == 15 ? 0x80 >> c : 0;
          ref.Bar(x1, y, x2, y2, pattern, colour, bk);
          what += " bar " + std::to_string(w) + "x" + std::to_string(h) + " style " + std::to_string(style);
          break;
        }
        case 1: {  // one character at the current position
          const uint8_t ch = static_cast<uint8_t>(pick(0, 255));
          const uint16_t horiz = static_cast<uint16_t>(pick(0, 3) ? LeftText : pick(LeftText, RightText));
          const uint16_t vert = static_cast<uint16_t>(pick(0, 3) ? TopText : pick(BottomText, TopText));
          g.SetColor(colour);
          g.SetTextStyle(DefaultFont, HorizDir, 1);
          g.SetTextJustify(horiz, vert);
          g.MoveTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
          g.OutText(std::string(1, static_cast<char>(ch)));
          // Justification shifts the 8 by 8 cell by half or all of its size. Right-justified at x
          // 100, the glyph covers 92..99.
          const int x0 = x - (horiz == CenterText ? 4 : horiz == RightText ? 8 : 0);
          const int y0 = y - (vert == CenterText ? 4 : vert == BottomText ? 8 : 0);
          ref.Glyph(x0, y0, ch, 1, false, colour);
          // Only left-justified text moves the current position, and it does so by the full 8
          // pixels even where the glyph is clipped.
          EXPECT_EQ(g.GetX(), horiz == LeftText ? x + 8 : x) << what;
          EXPECT_EQ(g.GetY(), y) << what;
          what += " glyph " + std::to_string(ch) + " justify " + std::to_string(horiz) + "," +
                  std::to_string(vert);
          break;
        }
        case 2: {  // a short horizontal line, either way; now and then thick or dotted
          const int len = pick(1, 20);
          // Both forms cover exactly len pixels: from x 10 with len 5 the line ends at 14 or at 6.
          const int ex = pick(0, 1) ? x + len - 1 : x - len + 1;
          const bool thick = pick(0, 5) == 0;
          const bool dotted = pick(0, 5) == 0;
          g.SetColor(colour);
          // The pattern argument is 0 because it matters only for UserBitLn. The model is given
          // the dotted mask explicitly.
          g.SetLineStyle(dotted ? DottedLn : SolidLn, 0, thick ? ThickWidth : NormWidth);
          g.Line(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(ex),
                 static_cast<int16_t>(y));
          ref.Line(x, y, ex, y, dotted ? 0xCCCC : 0xFFFF, thick, colour);
          what += " line to " + std::to_string(ex);
          break;
        }
        case 3: {  // a BIOS scroll of whole rows, up or down
          const bool up = pick(0, 1) == 1;
          // With left fixed at 0, a right edge of 79 to 81 always clamps to the full width.
          const int top = pick(0, 31), bottom = pick(0, 31), right = pick(79, 81);
          const int lines = pick(0, 3) ? pick(1, 3) : pick(0, 40);
          if (up) {
            g.BiosScrollUp(static_cast<uint8_t>(lines), colour, static_cast<uint8_t>(top), 0,
                           static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
          } else {
            g.BiosScrollDown(static_cast<uint8_t>(lines), colour, static_cast<uint8_t>(top), 0,
                             static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
          }
          ref.Scroll(up, lines, colour, top, 0, bottom, right);
          what += " scroll " + std::to_string(top) + ".." + std::to_string(bottom) + " by " +
                  std::to_string(lines);
          break;
        }
      }
      g.CopyFrame(frame.data());
      ASSERT_TRUE(frame == ref.frame) << what;
      ASSERT_EQ(g.FrameVersion() != version, ref.touched) << what;
    }
  }
}

TEST(GraphicsFacade, ForwardsToTheBoundBoard) {
  Graphics graphics;
  Board board;
  board.graphics = &graphics;
  // The free functions below take no Graphics argument and reach this one through the bound board,
  // so the binding must exist before the first of them is called.
  BoardBinding binding(board);
  int16_t driver = Detect, mode = 0;
  InitGraph(driver, mode, "");
  ASSERT_EQ(GraphResult(), grOk);
  ASSERT_EQ(driver, VGA);
  ASSERT_EQ(mode, VGAHi);
  SetFillStyle(XHatchFill, 9);
  // One past the last column and row on purpose or not, the bar is clipped and covers the whole
  // screen.
  Bar(0, 0, 640, 480);
  SetColor(0);
  SetTextStyle(DefaultFont, HorizDir, 5);
  MoveTo(30, 20);
  OutText("V");
  // One character at size 5 advances by 40 from x 30.
  EXPECT_EQ(GetX(), 70);
  // In row 0 of a hatch cell only x 0 and x 7 lie on a diagonal, so x 7 is lit and x 1 is
  // background.
  EXPECT_EQ(graphics.Pixel(7, 0), 9);
  EXPECT_EQ(graphics.Pixel(1, 0), 0);
  EXPECT_EQ(GetPixel(7, 0), 9);
  EXPECT_EQ(ImageSize(0, 0, 639, 167), 53766u);
  // Zero lines over all 30 rows and 80 columns clears the screen, so the hatch pixel checked above
  // turns black.
  BiosScrollUp(0, 0, 0, 0, 29, 79);
  EXPECT_EQ(graphics.Pixel(7, 0), 0);
  RestoreCrtMode();
  EXPECT_TRUE(graphics.InTextMode());
}

}  // namespace
}  // namespace pc
