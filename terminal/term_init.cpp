// Kept apart from the window's drawing so that only the start-up pulls in the shell's
// VGA check.
#include "terminal/terminal_window.h"
#include "ui/caret.h"

void TermInit() {
  TerminalWindow.Row = 1;
  TerminalWindow.Column = 1;
  VgaCheck();
  CaretSave(0, 70);
}
