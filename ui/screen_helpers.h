#pragma once
// Small helpers every screen uses: graphics re-entry after a DOS program, typing into the
// serial port, a name sort, string, number and time helpers and the two speaker signals.
#include <cstdint>
#include <string>

// The graphics mode found by the VGA check at start-up.
extern int16_t DetectedGraphMode;

// SetGraphMode with DetectedGraphMode, after an external program has run in text mode.
void ReenterGraphics();
// Sends s to Port one character at a time, 50 ms after each (a modem takes its command
// string only that slowly).
void TypeToPort(const std::string& s);
// Sorts names[lo..hi] in ascending byte order (quicksort); a prefix sorts first.
void SortNames(std::string names[], int16_t lo, int16_t hi);
// The part after the last backslash; the whole string without one.
std::string FileNameOf(const std::string& path);
// a-z made upper case; every other byte kept.
std::string UpperCase(const std::string& s);
std::string IntToStr(int32_t n);
std::string TrimRight(const std::string& s);
// Decimal with a leading 0 when it has one digit.
std::string TwoDigits(int32_t n);
// The DOS time as hh:mm:ss.
std::string TimeString();
// Seven times 700 Hz then 2000 Hz, 200 ms each.
void AlarmBeep();
// 1500 Hz then 500 Hz, 40 ms each.
void ClickBeep();
