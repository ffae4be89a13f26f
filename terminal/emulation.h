#pragma once
// The TTY and ANSI emulations: every received byte and every local message passes
// through EmulateChar into the terminal window, the capture file and the scroll-back ring.
#include <cstdint>
#include <string>

// Parser states of the ANSI emulation.
namespace AnsiState {
constexpr uint8_t Ground = 0;
constexpr uint8_t Escape = 1;    // after ESC
constexpr uint8_t Sequence = 2;  // after ESC "["
}  // namespace AnsiState

constexpr size_t ParamTextMax = 255;

extern uint8_t ParserState;
// Digits and semicolons collected since ESC "[".
extern std::string ParamText;
// 0 or 8: added to the colour of the foreground codes that follow a bold code.
extern int16_t BoldOffset;
// The position stored by ESC "[s".
extern int16_t SavedColumn;
extern uint8_t SavedRow;

// SGR colour codes 30..37 and 40..47 as VGA colours (43 is yellow, not brown).
extern const uint8_t AnsiForegroundColour[8];
extern const uint8_t AnsiBackgroundColour[8];

// The only entry of the emulations. Emulation "TTY" selects TTY, anything else ANSI.
void EmulateChar(uint8_t ch);
// Start-up: the scroll-back ring filled and BoldOffset := 0.
void EmulationReset();
// Takes the next parameter from the front of ParamText: the text up to the first ";"
// (removed with it), or all of it; an empty or unconvertible piece gives 0.
int16_t AnsiNextParam();
