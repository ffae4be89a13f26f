// VAMRIX.BUT as the program loads it. The input is the file. Whole records are taken
// in order, at most 202, a cut-off last one is not; the rest of the table is untouched;
// captions and hot letters read back within their lengths; the first buttons, with
// whatever coordinates the file gives, are drawn raised and pressed and hit-tested.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "support/fuzz_board.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

constexpr int16_t kDrawn = 4;  // flood fills over the whole screen are slow

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TheDevices();
  fuzz::ScratchDrive drive;
  drive.Write(ButtonFileName, std::string(reinterpret_cast<const char*>(data), size));
  std::memset(Buttons, 0xA5, sizeof(Buttons));
  FUZZ_CHECK(!fuzz::RunProgram([] { LoadButtonFile(); }), "the button file was refused");

  const size_t loaded = std::min<size_t>(size / ScreenButtonSize, ButtonCount);
  for (size_t k = 0; k <= ButtonCount; ++k) {
    const uint8_t* record = reinterpret_cast<const uint8_t*>(&Buttons[k]);
    if (k >= 1 && k <= loaded) {
      FUZZ_CHECK(std::memcmp(record, data + (k - 1) * ScreenButtonSize, ScreenButtonSize) == 0,
                 "button " + std::to_string(k) + " is not its record");
    } else {
      for (size_t b = 0; b < ScreenButtonSize; ++b) {
        FUZZ_CHECK(record[b] == 0xA5, "button " + std::to_string(k) + " was changed");
      }
    }
  }
  for (int16_t n = 1; n <= ButtonCount; ++n) {
    FUZZ_CHECK(ButtonCaption(n).size() <= ButtonCaptionMax, "a caption too long");
    FUZZ_CHECK(ButtonHotLetter(n).size() <= ButtonHotLetterMax, "a hot letter too long");
  }

  Settings.ShowHotKeys = 'y';
  NoMouse = true;
  for (int16_t n = 1; n <= kDrawn && n <= static_cast<int16_t>(loaded); ++n) {
    pc::SetFillStyle(pc::SolidFill, 0);
    pc::Bar(0, 0, 639, 479);
    ButtonDrawRaised(n);
    ButtonDrawPressed(n);
    const ScreenButton& b = Buttons[n];
    MouseX = static_cast<int16_t>(b.X1 + 1);
    MouseY = static_cast<int16_t>(b.Y1 + 1);
    const bool hit = ButtonHit(n);
    FUZZ_CHECK(hit == (b.X1 < MouseX && MouseX < b.X2 && b.Y1 < MouseY && MouseY < b.Y2),
               "a hit test against the wrong rectangle");
    (void)ButtonCaptionRow(b);
  }
  drive.CheckNothingOutside();
  return 0;
}
