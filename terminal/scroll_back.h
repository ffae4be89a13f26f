#pragma once
// The scroll-back ring: the most recent 4025 bytes the emulation has shown, lines cut
// by CR and held to the window's 80 columns.
#include <cstdint>

constexpr uint16_t ScrollBackSize = 4025;
constexpr int16_t ScrollBackLineLength = 80;

extern uint8_t ScrollBackRing[ScrollBackSize];
// Where the next byte goes; also the oldest byte.
extern uint16_t ScrollBackWrite;
// Characters recorded since the last CR.
extern int16_t ScrollBackColumn;

// Start-up: the ring full of CRs, writing from index 0.
void ScrollBackReset();
// One shown character; LF is never stored and a line longer than 80 is cut by a CR.
void ScrollBackRecord(uint8_t ch);
