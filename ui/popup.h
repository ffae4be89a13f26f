#pragma once
// Pop-up windows: the one save-under slot that keeps the pixels a window covers.
#include <cstdint>

struct SaveUnderSlot {
  uint8_t* Buffer = nullptr;
  uint32_t Size = 0;
};
// Only one pop-up can be saved at a time.
extern SaveUnderSlot SaveUnderImage;

// Keeps the rectangle (x1,y1)-(x2,y2) in the slot.
void SaveUnder(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Puts the kept image back with its top-left at (x,y) and empties the slot.
void RestoreUnder(int16_t x, int16_t y);
