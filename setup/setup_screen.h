#pragma once
// What every setup screen shares: the cross-hatched background, the cyan panels with
// their titles, and one poll of the screen's loop (a left press, Enter, the arrows, Esc,
// another key).
#include <cstdint>
#include <string>

// Screen colours of the setup screens.
namespace SetupColour {
constexpr uint16_t Black = 0;
constexpr uint16_t Cyan = 3;
constexpr uint16_t Red = 4;
constexpr uint16_t LightBlue = 9;
constexpr uint16_t LightGreen = 10;
constexpr uint16_t Yellow = 14;
}  // namespace SetupColour

// Cross-hatch in light blue over (x1,y1)-(x2,y2).
void SetupBackground(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// A solid bar in the colour.
void SetupBar(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour);
// Text in the colour at (x,y), in the normal text size.
void SetupText(int16_t x, int16_t y, const std::string& text, uint16_t colour);

enum class SetupEvent {
  None,     // nothing happened this pass
  Click,    // a left press, or Enter with a mouse: MouseX, MouseY hold the pointer
  Select,   // Enter without a mouse: act on SelectedItem
  Left,     // left arrow
  Right,    // right arrow
  Escape,   // Esc (or the window is being closed)
  Key,      // another key; its first code is in key
};

// One pass of a setup screen's loop. Letters come back as typed; an extended key other
// than the two arrows comes back as None (its second code is read and dropped).
SetupEvent SetupPoll(uint8_t& key);
// The left and right arrows over first..last: the soft pointer moves with SelectedItem.
void SetupMoveSelection(int16_t step, int16_t first, int16_t last);
// The loop of a screen whose buttons first..last each act on a click or on Enter over the
// selection; Esc or the exit button leaves, and the setup menu is drawn again.
void SetupButtonLoop(int16_t first, int16_t last, void (*action)(int16_t button));
