#pragma once
// The mouse through the driver's interrupt 33h, and the arrow drawn by the program
// itself to mark the keyboard selection when no driver is installed.
#include <cstdint>

// No driver answered at start-up: every mouse call is inert and the soft pointer is used.
extern bool NoMouse;
// A screen drives a free-standing line-editor field: the hardware pointer stays hidden
// and a click or Enter ends the field.
extern bool LineEditActive;
// The last position read with MouseGetPos; ButtonHit compares against these.
extern int16_t MouseX;
extern int16_t MouseY;
// The button number (or file-picker slot) the keyboard has selected; 0 = none.
extern int16_t SelectedItem;
// True: SelectedItem is a button number; false: a slot of the file picker's list.
extern bool PointerOnButtons;

// The soft pointer: where it is, whether it is drawn, and the 11x17 pixels under it.
extern int16_t SoftPointerX;
extern int16_t SoftPointerY;
extern bool SoftPointerDrawn;
extern uint16_t SoftPointerSavedSize;
extern uint8_t* SoftPointerSaved;

// Driver function numbers of interrupt 33h.
namespace MouseFunction {
constexpr uint16_t Reset = 0;
constexpr uint16_t Show = 1;
constexpr uint16_t Hide = 2;
constexpr uint16_t Position = 3;
constexpr uint16_t PressCount = 5;
constexpr uint16_t HorizontalLimits = 7;
constexpr uint16_t VerticalLimits = 8;
}  // namespace MouseFunction

// True when the driver reports itself installed. Runs even without a driver.
bool MouseReset();
void MouseShow();
void MouseHide();
void MouseGetPos(int16_t& x, int16_t& y);
// Presses of the button (0 left, 1 right) since the last call for it; 0 without a driver.
uint16_t MousePressCount(uint16_t button);
void MouseSetXRange(int16_t min, int16_t max);
void MouseSetYRange(int16_t min, int16_t max);

// Draws the arrow at a button (PointerOnButtons) or at a slot of the file picker; only
// when NoMouse. A slot outside the list keeps the previous position.
void SoftPointerDraw(int16_t item);
void SoftPointerErase();
