#include "terminal/scroll_back_view.h"

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "terminal/scroll_back.h"
#include "terminal/shell_hooks.h"
#include "terminal/terminal_window.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/keys.h"
#include "ui/mouse.h"

int16_t TopLine = 50;
int16_t LineCount = 0;
bool ScrollUpFresh = true;
bool ScrollDownFresh = true;

namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kBel = 7;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

constexpr int16_t PageRows = 50;


constexpr int NewestPosition = ScrollBackSize - 1;

// Position 0 is the oldest byte, ScrollBackSize - 1 the newest.
uint8_t RingAt(int position) {
  int index = ScrollBackWrite + position;
  if (index >= ScrollBackSize) index -= ScrollBackSize;
  return ScrollBackRing[index];
}

// Where line n begins: right after the n-th CR counted back from the newest byte. With
// fewer CRs the line begins at the oldest byte, whose own line start was overwritten.
int LineStart(int16_t n) {
  int found = 0;
  for (int p = NewestPosition; p >= 0; --p) {
    if (RingAt(p) == kCr && ++found == n) return p + 1;
  }
  return 0;
}

void WriteRecorded(uint8_t ch) {
  if (ch == kTab) {
    TermGotoXY(static_cast<int16_t>(8 * (TermGetColumn() / 8) + 9), TermGetRow());
  } else if (ch != kBel) {
    TermWriteChar(ch);
  }
}

// The bytes of line n up to and including its CR (the newest line has none).
void WriteLine(int16_t n) {
  for (int p = LineStart(n); p <= NewestPosition; ++p) {
    const uint8_t ch = RingAt(p);
    WriteRecorded(ch);
    if (ch == kCr) return;
  }
}

// Draws the step's button pressed while the step runs.
void Step(int16_t button, void (*step)()) {
  MouseHide();
  ButtonDrawPressed(button);
  step();
  ButtonDrawRaised(button);
  MouseShow();
}

void LineBack() {
  if (LineCount < TopLine + 1) return;
  TopLine = static_cast<int16_t>(TopLine + 1);
  ShowOlderLine(TopLine);
}

void LineForward() {
  if (TopLine <= PageRows) return;
  TopLine = static_cast<int16_t>(TopLine - 1);
  ShowNewerLine(static_cast<int16_t>(TopLine - (PageRows - 1)));
}

void PageBack() {
  if (LineCount < TopLine + PageRows) {
    TopLine = LineCount;
  } else {
    TopLine = static_cast<int16_t>(TopLine + PageRows);
  }
  ShowPage(TopLine);
}

void PageForward() {
  if (TopLine < 2 * PageRows - 1) {
    TopLine = PageRows;
  } else {
    TopLine = static_cast<int16_t>(TopLine - (PageRows - 1));
  }
  ShowPage(TopLine);
}

}  // namespace

int16_t CountLines() {
  int16_t crs = 0;
  for (int p = 0; p <= NewestPosition; ++p) {
    if (ScrollBackRing[p] == kCr) crs = static_cast<int16_t>(crs + 1);
  }
  return static_cast<int16_t>(crs + 1);
}

void ShowPage(int16_t n) {
  TermClear();
  int16_t crs = 0;
  for (int p = LineStart(n); p <= NewestPosition; ++p) {
    const uint8_t ch = RingAt(p);
    if (ch == kCr) {
      crs = static_cast<int16_t>(crs + 1);
      if (crs < PageRows) TermWriteChar(kLf);
    }
    WriteRecorded(ch);
    if (crs == PageRows) return;
  }
}

void ShowOlderLine(int16_t n) {
  if (ScrollUpFresh) {
    CaretRestore();
    TermScrollDown(1, 5, TermColumns, 29);
    TermGotoXY(1, 2);
    ScrollUpFresh = false;
    ScrollDownFresh = true;
  } else {
    ScrollUpFresh = true;
    CaretRestore();
    TermGotoXY(1, 1);
  }
  WriteLine(n);
}

void ShowNewerLine(int16_t n) {
  if (ScrollDownFresh) {
    CaretRestore();
    TermScrollUp(1, 5, TermColumns, 29);
    TermGotoXY(1, PageRows - 1);
    ScrollDownFresh = false;
    ScrollUpFresh = true;
  } else {
    ScrollDownFresh = true;
    TermGotoXY(1, PageRows);
  }
  WriteLine(n);
}

void ScrollBack() {
  MouseHide();
  TermSaveArea();
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(0, 0, 640, 60);
  ButtonDrawRaised(Button::MainExit);
  for (int16_t b = Button::ScrollLineUp; b <= Button::ScrollPageDown; ++b) ButtonDrawRaised(b);
  TopLine = PageRows;
  ShowPage(PageRows);
  LineCount = CountLines();
  ScrollUpFresh = true;
  ScrollDownFresh = true;
  uint8_t key = 0;
  MouseShow();
  while (key != Key::Esc) {
    if (pc::CloseRequested()) break;
    if (MousePressCount(0) == 1) {
      MouseGetPos(MouseX, MouseY);
      if (ButtonHit(Button::MainExit)) key = Key::Esc;
      if (ButtonHit(Button::ScrollLineUp)) Step(Button::ScrollLineUp, LineBack);
      if (ButtonHit(Button::ScrollLineDown)) Step(Button::ScrollLineDown, LineForward);
      if (ButtonHit(Button::ScrollPageUp)) Step(Button::ScrollPageUp, PageBack);
      if (ButtonHit(Button::ScrollPageDown)) Step(Button::ScrollPageDown, PageForward);
    }
    if (key != Key::Esc && pc::KeyPressed()) {
      key = pc::ReadKey();
      if (key == 0) {
        key = pc::ReadKey();
        if (key == Key::Up) Step(Button::ScrollLineUp, LineBack);
        else if (key == Key::Down) Step(Button::ScrollLineDown, LineForward);
        else if (key == Key::PgUp) Step(Button::ScrollPageUp, PageBack);
        else if (key == Key::PgDn) Step(Button::ScrollPageDown, PageForward);
      }
    }
  }
  MouseHide();
  // The cyan band under the button row goes too: the main row covers only its buttons.
  TermRestoreScreen();
  RunShellHook(ShellHooks.MainButtonRow);
}
