#pragma once
// The modem setup screen: the initialisation string, the five dial commands, the dial
// wait and pause times and the seven result strings, each edited in place (buttons
// 90..99 and 101..105) and stored in Settings as soon as its edit ends.
#include <cstdint>
#include <string>

// The wait and pause times the screen accepts, in seconds: a wait of 0 would hang up on
// every pass and a negative one never time out; a negative pause would stop the dialer.
constexpr int32_t DialSecondsMin = 1;
constexpr int32_t DialSecondsMax = 9999;

// True when the text is a whole decimal number of seconds in DialSecondsMin..Max; the
// number in seconds.
bool DialSecondsFromText(const std::string& text, int16_t& seconds);
// The screen; returns when the user leaves it.
void ModemSetup();
