// The window's scale for a display and the picture's place in a window of any size.
#include <gtest/gtest.h>

#include "host/window_geometry.h"

namespace host {
namespace {

TEST(ChooseScale, Table) {
  struct Case {
    int requested;  // 0: choose
    int width, height;
    int scale;
    bool note;
  };
  const Case cases[] = {
      {0, 1920, 1050, 2, false},   // 1280x960 fits, 1920x1440 does not
      {0, 1920, 1440, 3, false},   // exactly
      {0, 1919, 1440, 2, false},   // one pixel short in width
      {0, 2560, 1400, 2, false},   // height decides
      {0, 3840, 2100, 4, false},
      {0, 1024, 740, 1, false},    // 1280x960 does not fit
      {0, 600, 400, 1, false},     // nothing fits: at least 1
      {0, 20000, 20000, 8, false},  // at most 8
      {3, 1920, 1050, 2, true},    // asked for too much: lowered, with a note
      {8, 1280, 1024, 2, true},
      {1, 1920, 1050, 1, false},   // smaller than fits: kept
      {2, 1920, 1050, 2, false},
      {0, 0, 0, 2, false},         // unknown display
      {5, 0, 0, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " on " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    ScaleChoice choice = ChooseScale(c.requested, c.width, c.height);
    EXPECT_EQ(choice.scale, c.scale);
    EXPECT_EQ(!choice.note.empty(), c.note) << choice.note;
  }
  EXPECT_EQ(ChooseScale(3, 1920, 1050).note,
            "--scale 3 makes a window larger than the 1920x1050 screen; using 2");
}

TEST(FitPicture, LargestIntegerScaleCentred) {
  struct Case {
    int width, height;
    int x, y, scale;
  };
  const Case cases[] = {
      {640, 480, 0, 0, 1},
      {1280, 960, 0, 0, 2},
      {1279, 960, 319, 240, 1},  // one pixel short: scale 1, centred
      {1300, 1000, 10, 20, 2},
      {1920, 1080, 320, 60, 2},  // wide: bars left and right
      {700, 2000, 30, 760, 1},   // tall: bars above and below
      {600, 400, -20, -40, 1},   // smaller than the picture: at 1, its middle shown
      {5120, 3840, 0, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PictureRect r = FitPicture(c.width, c.height);
    EXPECT_EQ(r.scale, c.scale);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.width(), 640 * c.scale);
    EXPECT_EQ(r.height(), 480 * c.scale);
  }
}

TEST(WindowToScreen, MapsThroughThePictureAndClamps) {
  const PictureRect r = FitPicture(1920, 1080);  // x 320, y 60, scale 2
  struct Case {
    int wx, wy, x, y;
  };
  const Case cases[] = {
      {320, 60, 0, 0},     {321, 61, 0, 0},     {322, 62, 1, 1},
      {1599, 1019, 639, 479}, {1600, 1020, 639, 479},  // past the end: clamped
      {0, 0, 0, 0},        {319, 59, 0, 0},     // in the bars: clamped to the edge
      {960, 540, 320, 240},
  };
  for (const Case& c : cases) {
    int x = -1, y = -1;
    WindowToScreen(r, c.wx, c.wy, x, y);
    EXPECT_EQ(x, c.x) << c.wx;
    EXPECT_EQ(y, c.y) << c.wy;
  }
}

}  // namespace
}  // namespace host
