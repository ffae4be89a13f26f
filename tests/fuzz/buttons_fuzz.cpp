// VAMRIX.BUT as the program loads it. The input is the file. A file is taken when its
// records, whole and at most 202, leave every button the screens draw on the screen at a
// size its drawings fit; then each of them is its record and the rest of the table is
// untouched. Any other file is refused with one line on standard error naming the file,
// and the table is the shipped one. Captions and hot letters read back within their
// lengths; the first buttons are drawn raised and pressed, nothing above, below or left
// of them changes, and they are hit-tested.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "support/fuzz_board.h"
#include "ui/button_file.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

constexpr int16_t kDrawn = 4;  // flood fills over the whole screen are slow
constexpr uint8_t kUntouched = 0xA5;
constexpr uint8_t kBackground = 5;

std::string& Said() {
  static std::string said;
  return said;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Devices& devices = fuzz::TheDevices();
  devices.console.SetSink([](const std::string& text) { Said() += text; });
  Said().clear();
  fuzz::ScratchDrive drive;
  drive.Write(ButtonFileName, std::string(reinterpret_cast<const char*>(data), size));
  std::memset(Buttons, kUntouched, sizeof(Buttons));
  FUZZ_CHECK(!fuzz::RunProgram([] { LoadButtonFile(); }), "the program ended on a button file");

  const size_t loaded = std::min<size_t>(size / ScreenButtonSize, ButtonCount);
  const bool refused = !Said().empty();
  if (refused) {
    FUZZ_CHECK(Said().rfind("Vamrix: ", 0) == 0 && Said().find("VAMRIX.BUT: ") != std::string::npos,
               "the message does not name the file: " + Said());
    FUZZ_CHECK(Said().find('\n') == Said().size() - 1, "more than one line: " + Said());
    FUZZ_CHECK(std::memcmp(&Buttons[1], ShippedButtonFile().data(), ShippedButtonFile().size()) == 0,
               "a refused file did not give the shipped buttons");
  } else {
    // Nothing refused: no record was cut, and the kept entries (0xA5 does not fit) were
    // all overwritten, so the file gave all 202.
    FUZZ_CHECK(loaded == ButtonCount, "a file of " + std::to_string(size) + " bytes was taken");
    for (size_t k = 1; k <= ButtonCount; ++k) {
      const uint8_t* record = reinterpret_cast<const uint8_t*>(&Buttons[k]);
      FUZZ_CHECK(std::memcmp(record, data + (k - 1) * ScreenButtonSize, ScreenButtonSize) == 0,
                 "button " + std::to_string(k) + " is not its record");
    }
  }
  const uint8_t* zero = reinterpret_cast<const uint8_t*>(&Buttons[0]);
  for (size_t b = 0; b < ScreenButtonSize; ++b) {
    FUZZ_CHECK(zero[b] == kUntouched, "entry 0 was changed");
  }
  for (int16_t n = 1; n <= ButtonCount; ++n) {
    const ScreenButton& b = Buttons[n];
    const bool empty = b.X1 == 0 && b.Y1 == 0 && b.X2 == 0 && b.Y2 == 0;
    FUZZ_CHECK(ButtonFitsScreen(b) || (empty && !ButtonDrawnByProgram(n)),
               "button " + std::to_string(n) + " does not fit the screen");
    FUZZ_CHECK(ButtonCaption(n).size() <= ButtonCaptionMax, "a caption too long");
    FUZZ_CHECK(ButtonHotLetter(n).size() <= ButtonHotLetterMax, "a hot letter too long");
  }

  Settings.ShowHotKeys = 'y';
  NoMouse = true;
  for (int16_t n = 1; n <= kDrawn; ++n) {
    const ScreenButton& b = Buttons[n];
    for (bool pressed : {false, true}) {
      pc::SetFillStyle(pc::SolidFill, kBackground);
      pc::Bar(0, 0, 639, 479);
      if (pressed) {
        ButtonDrawPressed(n);
      } else {
        ButtonDrawRaised(n);
      }
      // The caption may run on to the right; nothing else leaves the rectangle.
      static uint8_t frame[640 * 480];
      devices.graphics.CopyFrame(frame);
      for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
          const bool beside = y < b.Y1 || y > b.Y2 || x < b.X1;
          if (beside && frame[y * 640 + x] != kBackground) {
            FUZZ_CHECK(false, "button " + std::to_string(n) + " drew outside its rectangle at (" +
                                  std::to_string(x) + "," + std::to_string(y) + ")");
          }
        }
      }
    }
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
