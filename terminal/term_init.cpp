// The terminal window's start-up and the VGA check it runs, apart from the window's
// drawing: the terminal is the first to need the graphics screen.
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "terminal/terminal_window.h"
#include "ui/caret.h"
#include "ui/screen_helpers.h"

namespace {

// The VGA check of the start-up: opens graphics with automatic detection and ends the
// program when no 640x480x16 mode is found; stores the mode for ReenterGraphics.
void VgaCheck() {
  int16_t driver = pc::Detect;
  int16_t mode = 0;
  pc::InitGraph(driver, mode, "");  // an empty path: the driver is looked for here
  if (pc::GraphResult() != pc::grOk || mode != pc::VGAHi) {
    // The lines go to standard output in text mode: an adapter that was found but is no
    // VGA has been switched to graphics by the detection.
    pc::RestoreCrtMode();
    pc::ConsoleWrite("Vamrix did not detect a VGA card\r\n");
    pc::ConsoleWrite("which is necessary to run Vamrix.\r\n");
    pc::Halt(0);
  }
  // External programs and the DOS shell come back to this mode.
  DetectedGraphMode = mode;
}

}  // namespace

void TermInit() {
  // Every field to its start value (the cursor at 1,1), for a program started again in
  // the same process; an image still held from before is given back.
  delete[] TerminalWindow.SavedImage;
  TerminalWindow = TerminalWindowRecord{};
  VgaCheck();
  CaretSave(0, 70);
}
