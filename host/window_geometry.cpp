#include "host/window_geometry.h"

#include <algorithm>

#include "platform/graphics/graphics.h"

namespace host {

namespace {

constexpr int kWidth = pc::Graphics::kWidth;
constexpr int kHeight = pc::Graphics::kHeight;

int LargestFit(int width, int height) {
  return std::clamp(std::min(width / kWidth, height / kHeight), 1, kMaxScale);
}

}  // namespace

ScaleChoice ChooseScale(int requested, int usable_width, int usable_height) {
  ScaleChoice choice;
  if (usable_width <= 0 || usable_height <= 0) {
    choice.scale = requested > 0 ? std::min(requested, kMaxScale) : 2;
    return choice;
  }
  const int fits = LargestFit(usable_width, usable_height);
  if (requested <= 0) {
    choice.scale = fits;
  } else if (requested > fits) {
    choice.scale = fits;
    choice.note = "--scale " + std::to_string(requested) + " makes a window larger than the " +
                  std::to_string(usable_width) + "x" + std::to_string(usable_height) +
                  " screen; using " + std::to_string(fits);
  } else {
    choice.scale = requested;
  }
  return choice;
}

int PictureRect::width() const { return kWidth * scale; }
int PictureRect::height() const { return kHeight * scale; }

PictureRect FitPicture(int width, int height) {
  PictureRect rect;
  rect.scale = std::max(1, std::min(width / kWidth, height / kHeight));
  // Smaller than one picture: it stays at scale 1, its middle in the window's middle.
  rect.x = (width - rect.width()) / 2;
  rect.y = (height - rect.height()) / 2;
  return rect;
}

void WindowToScreen(const PictureRect& rect, int window_x, int window_y, int& x, int& y) {
  // Floor division: points left of or above the picture are clamped, not rounded in.
  auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  x = std::clamp(floor_div(window_x - rect.x, rect.scale), 0, kWidth - 1);
  y = std::clamp(floor_div(window_y - rect.y, rect.scale), 0, kHeight - 1);
}

}  // namespace host
