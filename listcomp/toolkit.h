#pragma once
// The converter's own small toolkit: the mouse driver calls it needs, bevelled buttons
// drawn from a rectangle and a caption, and one routine for a line of input.
#include <cstdint>
#include <string>

// Mouse driver (interrupt 33h) functions 1, 2, 3 and 5. There is no reset: the program
// takes the driver as it finds it.
void ConvMouseShow();
void ConvMouseHide();
void ConvMouseGetPos(int16_t& x, int16_t& y);
uint16_t ConvMousePressCount(uint16_t button);  // 0 left, 1 right; presses since the last call

// A raised button: white top and left bevels, dark grey bottom and right ones 5 pixels
// wide, a light grey face, the caption from x1 + 5 in the caption colour.
void DrawButtonAt(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const std::string& caption,
                  uint16_t colour);
// The same button pressed: a light grey face inside a two-pixel black frame.
void DrawButtonPressedAt(int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                         const std::string& caption, uint16_t colour);

// Lets the user edit a line at (x, y) over a background the caller has drawn. The initial
// text, without its trailing blanks, is written in the text colour with the caret after
// it, a 3-pixel line 10 pixels below the text. Enter or a left click ends the input and
// gives the text; every other key, Esc included, is typed into it. Typing stops when the
// caret stands at position max_length.
void ConvInputLine(std::string& result, int16_t max_length, int16_t x, int16_t y,
                   uint16_t back_colour, uint16_t text_colour, uint16_t caret_colour,
                   const std::string& initial);
