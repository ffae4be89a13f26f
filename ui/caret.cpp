#include "ui/caret.h"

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

bool CaretImageFits(int16_t x, int16_t y) {
  return pc::ImageSize(x, y, static_cast<int16_t>(x + 7), y) <= CaretBufferSize;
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
