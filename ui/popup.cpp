/*
 * Keeps one screen rectangle in a heap buffer so that it can be put back after a window has
 * covered it. A null Buffer marks the slot as empty, and RestoreUnder then draws nothing.
 */
#include "ui/popup.h"

#include "platform/pc/graph.h"

SaveUnderSlot SaveUnderImage;

namespace {

void ReleaseSlot() {
  delete[] SaveUnderImage.Buffer;
  SaveUnderImage.Buffer = nullptr;
  SaveUnderImage.Size = 0;
}

}  // namespace

void SaveUnder(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  // Screens never nest saved pop-ups; a second save replaces the first.
  ReleaseSlot();
  SaveUnderImage.Size = pc::ImageSize(x1, y1, x2, y2);
  SaveUnderImage.Buffer = new uint8_t[SaveUnderImage.Size];
  pc::GetImage(x1, y1, x2, y2, SaveUnderImage.Buffer);
}

void RestoreUnder(int16_t x, int16_t y) {
  if (SaveUnderImage.Buffer == nullptr) return;
  pc::PutImage(x, y, SaveUnderImage.Buffer, pc::NormalPut);
  ReleaseSlot();
}
