// Kept apart from the window's drawing so that only the start-up pulls in the shell's
// VGA check.
#include "terminal/terminal_window.h"
#include "ui/caret.h"

void TermInit() {
  // Every field to its start value (the cursor at 1,1), for a program started again in
  // the same process; an image still held from before is given back.
  delete[] TerminalWindow.SavedImage;
  TerminalWindow = TerminalWindowRecord{};
  VgaCheck();
  CaretSave(0, 70);
}
