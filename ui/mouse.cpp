/*
 * Passes mouse requests to the driver through one register block, and draws an arrow in software
 * when NoMouse is set. In that state the position, count and range calls return before reaching
 * the driver, while show and hide act on the drawn arrow. The arrow's position, saved pixels and
 * drawn flag are shared state: drawing saves the background first, and erasing puts it back. Code
 * that repaints under the arrow should therefore erase it beforehand, or the old pixels come back
 * later.
 */
#include "ui/mouse.h"

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "ui/buttons.h"

bool NoMouse = false;
bool LineEditActive = false;
int16_t MouseX = 0;
int16_t MouseY = 0;
int16_t SelectedItem = 0;
bool PointerOnButtons = true;
int16_t SoftPointerX = 0;
int16_t SoftPointerY = 0;
bool SoftPointerDrawn = false;
uint16_t SoftPointerSavedSize = 0;
uint8_t* SoftPointerSaved = nullptr;

namespace {

pc::MouseRegs CallDriver(uint16_t function, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::MouseRegs regs;
  regs.ax = function;
  regs.bx = bx;
  regs.cx = cx;
  regs.dx = dx;
  pc::MouseInt(regs);
  return regs;
}

}  // namespace

bool MouseReset() {
  // Without a driver the registers come back as they went in: AX stays 0.
  return CallDriver(MouseFunction::Reset).ax != 0;
}

void MouseShow() {
  // With a driver present and LineEditActive set, SoftPointerDraw returns at once, so the hardware
  // pointer is left as it was.
  if (NoMouse || LineEditActive) {
    if (SelectedItem != 0) SoftPointerDraw(SelectedItem);
    return;
  }
  CallDriver(MouseFunction::Show);
}

void MouseHide() {
  if (NoMouse || LineEditActive) {
    SoftPointerErase();
    return;
  }
  CallDriver(MouseFunction::Hide);
}

void MouseGetPos(int16_t& x, int16_t& y) {
  // x and y keep the caller's values here, so they must be initialised before the call.
  if (NoMouse) return;
  const pc::MouseRegs regs = CallDriver(MouseFunction::Position);
  x = static_cast<int16_t>(regs.cx);
  y = static_cast<int16_t>(regs.dx);
}

uint16_t MousePressCount(uint16_t button) {
  if (NoMouse) return 0;
  return CallDriver(MouseFunction::PressCount, button).bx;
}

void MouseSetXRange(int16_t min, int16_t max) {
  if (NoMouse) return;
  CallDriver(MouseFunction::HorizontalLimits, 0, static_cast<uint16_t>(min),
             static_cast<uint16_t>(max));
}

void MouseSetYRange(int16_t min, int16_t max) {
  if (NoMouse) return;
  CallDriver(MouseFunction::VerticalLimits, 0, static_cast<uint16_t>(min),
             static_cast<uint16_t>(max));
}

namespace {

// The picker's name grid: four columns of 26 slots, then the 22 rows of its tagged list.
bool SlotPosition(int16_t item, int16_t& px, int16_t& py) {
  // Slots count from 1 and run down each column. Slot 30 gives k = 29, column 1, row 3, so (165,
  // 55). Slots 105 to 108 have no position, and the tagged list starts at slot 109, at y = 70.
  const int k = item - 1;
  static const int16_t kColumnX[4] = {55, 165, 275, 385};
  if (k >= 0 && k <= 103) {
    px = kColumnX[k / 26];
    py = static_cast<int16_t>((k % 26) * 15 + 10);
    return true;
  }
  if (k >= 108 && k <= 129) {
    px = 560;
    py = static_cast<int16_t>((k - 104) * 15 + 10);
    return true;
  }
  // px and py stay untouched, which lets SoftPointerDraw fall back on the position it loaded into
  // them.
  return false;
}

void ArrowLine(uint16_t colour, int x1, int y1, int x2, int y2) {
  pc::SetColor(colour);
  pc::Line(static_cast<int16_t>(SoftPointerX + x1), static_cast<int16_t>(SoftPointerY + y1),
           static_cast<int16_t>(SoftPointerX + x2), static_cast<int16_t>(SoftPointerY + y2));
}

void DrawArrow() {
  struct Segment {
    int x1, y1, x2, y2;
  };
  static const Segment kOutline[] = {{0, 0, 0, 13},   {0, 0, 10, 10}, {0, 13, 3, 11},
                                     {6, 10, 10, 10}, {3, 11, 6, 16}, {6, 11, 8, 15},
                                     {6, 16, 8, 15}};
  static const Segment kFace[] = {{1, 2, 1, 12},  {2, 3, 2, 11}, {3, 4, 3, 11}, {4, 5, 4, 10},
                                  {5, 6, 5, 10},  {6, 7, 6, 9},  {7, 8, 7, 9},  {8, 9, 8, 9},
                                  {4, 11, 7, 15}, {5, 11, 7, 14}};
  for (const Segment& s : kOutline) ArrowLine(0, s.x1, s.y1, s.x2, s.y2);
  for (const Segment& s : kFace) ArrowLine(15, s.x1, s.y1, s.x2, s.y2);
}

}  // namespace

void SoftPointerDraw(int16_t item) {
  if (!NoMouse) return;
  // This must precede the new coordinates: the erase restores at SoftPointerX and SoftPointerY,
  // and it frees the buffer that is replaced below.
  if (SoftPointerDrawn) SoftPointerErase();
  int16_t px = SoftPointerX;
  int16_t py = SoftPointerY;
  if (PointerOnButtons) {
    if (item >= 1 && item <= ButtonCount) {
      px = static_cast<int16_t>(Buttons[item].X1 + 30);
      py = static_cast<int16_t>(Buttons[item].Y1 + 15);
    }
  } else {
    SlotPosition(item, px, py);
  }
  SoftPointerX = px;
  SoftPointerY = py;
  // Both corners are inclusive, so +10 and +16 cover the whole arrow, whose segments reach x 10
  // and y 16.
  const int16_t x2 = static_cast<int16_t>(px + 10);
  const int16_t y2 = static_cast<int16_t>(py + 16);
  SoftPointerSavedSize = static_cast<uint16_t>(pc::ImageSize(px, py, x2, y2));
  SoftPointerSaved = new uint8_t[SoftPointerSavedSize];
  // The pixels are taken before DrawArrow runs; otherwise the erase would put the arrow itself
  // back.
  pc::GetImage(px, py, x2, y2, SoftPointerSaved);
  SoftPointerDrawn = true;
  DrawArrow();
}

void SoftPointerErase() {
  if (!SoftPointerDrawn) return;
  pc::PutImage(SoftPointerX, SoftPointerY, SoftPointerSaved, pc::NormalPut);
  delete[] SoftPointerSaved;
  SoftPointerSaved = nullptr;
  SoftPointerSavedSize = 0;
  SoftPointerDrawn = false;
}
