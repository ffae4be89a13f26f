#pragma once
// Host keys in the PC's encoding: named keys (for input scripts and front ends) and
// typed characters mapped to code page 437.
#include <optional>
#include <string_view>

#include "platform/core/keyboard.h"

namespace pc {

// "enter", "esc", "tab", "backspace", "space", "up", "down", "left", "right", "home",
// "end", "pgup", "pgdn", "ins", "del", "f1".."f12", "shift-f1".., "ctrl-f1"..,
// "alt-f1".., "alt-a".."alt-z", "alt-0".."alt-9", "alt--", "alt-=", "ctrl-a".."ctrl-z",
// "shift-tab", "ctrl-left", "ctrl-right", "ctrl-home", "ctrl-end", "ctrl-pgup",
// "ctrl-pgdn". Case-insensitive.
std::optional<BiosKey> KeyByName(std::string_view name);

// The scan code of Alt with a letter or digit, 0 when there is none.
uint8_t AltScanCode(char c);

// A typed Unicode character as a code page 437 byte, where the code page has it.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);
// The Unicode character of a code page 437 byte (0x00-0x1F and 0x7F as their symbols).
char32_t Cp437ToUnicode(uint8_t code);

}  // namespace pc
