#pragma once
// The blinking underline caret of the terminal window: an 8x1-pixel yellow line whose
// background is kept in a small image buffer so that it can be put back.
#include <cstdint>

constexpr uint16_t CaretBufferSize = 14;  // enough for the image of 8x1 pixels
constexpr uint16_t CaretColour = 14;      // yellow

struct CaretState {
  int16_t X = 0;  // left end of the line
  int16_t Y = 0;
  uint8_t* Buffer = nullptr;  // CaretBufferSize bytes, allocated once at start-up
  bool CaretBlinkOn = false;  // the blink has drawn the line
  bool CaretPutBack = false;  // the stored pixels have been put back
};

extern CaretState Caret;

// Allocates the caret's buffer (once; later calls keep the first one). Without it the
// caret operations do nothing.
void CaretBufferAllocate();
// Stores the pixels (x,y)-(x+7,y) and remembers the position.
void CaretSave(int16_t x, int16_t y);
// Stores those pixels and draws the yellow line over them.
void CaretShow(int16_t x, int16_t y);
// Puts the stored pixels back, once.
void CaretRestore();
// CaretRestore for a caller about to paint every pixel of (x1,y1)-(x2,y2), corners in
// order (a Bar): when the caret's pixels lie inside, they are not written back first,
// as the paint covers them; the caret counts as put back all the same.
void CaretRestoreBeneath(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Toggles the line (the once-per-second blink).
void CaretBlink();
