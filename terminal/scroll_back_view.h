#pragma once
// The scroll-back view over the ring of shown text. Lines are counted from the newest:
// line 1 is the text after the last CR, line n the text after the n-th CR counted back.
#include <cstdint>

extern int16_t TopLine;    // while viewing: the line shown in row 1
extern int16_t LineCount;  // while viewing: CRs in the ring plus one
extern bool ScrollUpFresh;
extern bool ScrollDownFresh;

// Alt-B and button 9: the view, until Esc or button 1.
void ScrollBack();
// The window cleared and lines n down to n - 49 in rows 1..50.
void ShowPage(int16_t n);
// Line n in the top row after a one-line step back.
void ShowOlderLine(int16_t n);
// Line n in the bottom row after a one-line step forward.
void ShowNewerLine(int16_t n);
int16_t CountLines();
