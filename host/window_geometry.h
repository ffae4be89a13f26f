#pragma once
// The window's size and the picture's place in it: pure decisions of the window front
// end, kept apart from SDL so that they can be tested as tables.
#include <string>

namespace host {

constexpr int kMaxScale = 8;

struct ScaleChoice {
  int scale = 1;
  std::string note;  // for standard error when an asked-for scale was lowered; else empty
};

// The window's scale for a 640x480 picture on a display whose usable area is
// usable_width x usable_height: the largest integer (1..kMaxScale) whose window fits.
// requested 0 means "choose"; a larger requested scale than fits is lowered to it (with
// a note), a smaller one is kept. A display of unknown size (0 or less) keeps the
// request, or 2 when none was made.
ScaleChoice ChooseScale(int requested, int usable_width, int usable_height);

// Where the picture goes in a window (or drawable) of width x height: scaled by the
// largest integer that fits (at least 1), centred; pixel-exact at every size.
struct PictureRect {
  int x = 0;
  int y = 0;
  int scale = 1;
  int width() const;
  int height() const;
};
PictureRect FitPicture(int width, int height);

// A point of the window in screen pixels (640x480), clamped to the screen.
void WindowToScreen(const PictureRect& rect, int window_x, int window_y, int& x, int& y);

}  // namespace host
