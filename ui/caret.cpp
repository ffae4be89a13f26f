#include "ui/caret.h"

#include <cstdint>
#include <cstring>

#include "platform/pc/graph.h"

CaretState Caret;

void CaretBufferAllocate() {
  Caret.CaretBlinkOn = false;
  Caret.CaretPutBack = false;
  if (Caret.Buffer != nullptr) return;
  Caret.Buffer = new uint8_t[CaretBufferSize];
  std::memset(Caret.Buffer, 0, CaretBufferSize);
}

namespace {

// The image of (x,y)-(x+7,y) is 10 bytes, within the buffer, unless x + 7 wraps round
// the 16-bit range and makes the area 65530 pixels wide.
bool CaretImageFits(int16_t x, int16_t /*y*/) {
  static_assert(6 + 4 <= CaretBufferSize);
  return x <= INT16_MAX - 7;
}

void CaretDrawLine() {
  pc::SetColor(CaretColour);
  pc::Line(Caret.X, Caret.Y, static_cast<int16_t>(Caret.X + 7), Caret.Y);
}

// CaretSave once the image is known to fit.
void CaretSaveUnder(int16_t x, int16_t y) {
  Caret.X = x;
  Caret.Y = y;
  pc::GetImage(x, y, static_cast<int16_t>(x + 7), y, Caret.Buffer);
}

}  // namespace

void CaretSave(int16_t x, int16_t y) {
  if (Caret.Buffer == nullptr || !CaretImageFits(x, y)) return;
  CaretSaveUnder(x, y);
}

void CaretShow(int16_t x, int16_t y) {
  if (Caret.Buffer == nullptr || !CaretImageFits(x, y)) return;
  CaretSaveUnder(x, y);
  CaretDrawLine();
  Caret.CaretBlinkOn = false;
  Caret.CaretPutBack = false;
}

void CaretRestore() {
  if (Caret.Buffer == nullptr || Caret.CaretPutBack) return;
  pc::PutImage(Caret.X, Caret.Y, Caret.Buffer, pc::NormalPut);
  Caret.CaretPutBack = true;
}

void CaretRestoreBeneath(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (Caret.Buffer == nullptr || Caret.CaretPutBack) return;
  if (Caret.X >= x1 && Caret.X + 7 <= x2 && Caret.Y >= y1 && Caret.Y <= y2) {
    Caret.CaretPutBack = true;  // the paint covers every pixel the put-back would write
    return;
  }
  CaretRestore();
}

void CaretBlink() {
  if (Caret.Buffer == nullptr) return;
  if (Caret.CaretBlinkOn) {
    Caret.CaretBlinkOn = false;
    pc::PutImage(Caret.X, Caret.Y, Caret.Buffer, pc::NormalPut);
  } else {
    Caret.CaretBlinkOn = true;
    CaretDrawLine();
  }
}
