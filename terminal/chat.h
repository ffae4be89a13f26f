#pragma once
// Chat mode: the remote's text in the upper half of the window (rows 1..30), what the
// local user types in the lower half (rows 33..50) in light green, a yellow separator
// between them.
#include <cstdint>

extern int16_t ChatRow;     // local cursor row, 33..50
extern int16_t ChatColumn;  // local cursor column, 1..81
extern uint8_t ChatKey;     // the key read last; 27 ends the loop

// Alt-C and button 11: the whole of chat mode, until Esc, Alt-C or button 11.
void ChatMode();
void ChatStart();
// Shows one typed character in the lower half.
void ChatWriteLocal(uint8_t ch);
void ChatEnd();
