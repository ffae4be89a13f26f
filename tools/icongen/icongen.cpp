// Draws the desktop icons from the program's own screen: vamrix runs on a headless
// machine until its start-up screen stands, and the first letter of its title, the V on
// the cyan panel, is cut from the frame. The 48x48 icon is that square as drawn; the
// 256x256 one is the same square with each pixel grown to the size that fills it (nearest
// neighbour, so it keeps the screen's 16 colours). Both are palette PNGs.
//
//   icongen ICON48.png ICON256.png
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/hosted_program.h"
#include "host/png.h"
#include "host/test_session.h"
#include "platform/graphics/graphics.h"

namespace {

constexpr int kCutX = 20;  // the 48x48 square around the title's V (drawn at 28,18, size 5)
constexpr int kCutY = 11;
constexpr int kCut = 48;

std::vector<uint8_t> Scaled(const std::vector<uint8_t>& frame, int size) {
  std::vector<uint8_t> icon(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int sx = kCutX + x * kCut / size;
      const int sy = kCutY + y * kCut / size;
      icon[static_cast<size_t>(y) * size + x] = frame[static_cast<size_t>(sy) * pc::Graphics::kWidth + sx];
    }
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icongen ICON48.png ICON256.png\n");
    return 2;
  }
  pc::MachineOptions options;
  options.com[0] = "none";
  host::TestSession session(options);
  session.Start(host::HostedProgramToRun().main);
  // The title panel, and the underline of the logo, which is drawn last.
  const bool shown = session.WaitFor(
      [&] { return session.Pixel(15, 15) == 3 && session.Pixel(500, 464) == 0; },
      std::chrono::seconds(30));
  std::vector<uint8_t> frame(static_cast<size_t>(pc::Graphics::kWidth) * pc::Graphics::kHeight);
  session.machine().graphics().CopyFrame(frame.data());
  session.machine().RequestClose();
  session.WaitExit(std::chrono::seconds(30));
  if (!shown) {
    std::fprintf(stderr, "icongen: the start-up screen did not appear\n");
    return 1;
  }
  for (const auto& [size, path] : {std::pair<int, const char*>{48, argv[1]}, {256, argv[2]}}) {
    const std::vector<uint8_t> icon = Scaled(frame, size);
    std::string error;
    if (!host::WritePalettePng(path, icon.data(), size, size, pc::kVgaPalette, &error)) {
      std::fprintf(stderr, "icongen: %s: %s\n", path, error.c_str());
      return 1;
    }
  }
  return 0;
}
