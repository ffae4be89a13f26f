#pragma once
// The text-cell output layer the editor draws through: 80 columns by 25 rows of 8x8 character
// cells over the graphics screen, one every 16 pixel rows, with a cell cursor, the underline
// caret and row scrolling by the video BIOS.
#include <cstdint>
#include <string>

constexpr int16_t CellColumns = 80;
constexpr int16_t CellRows = 25;

extern int16_t CellCol;     // 1..81 (81: the next character starts the next row)
extern int16_t CellRow;     // 1..25
extern uint8_t CellColour;  // text colour
extern uint8_t CellBack;    // background colour, always black

// Top-left pixel of cell (col, row) and the y of its caret line.
inline int16_t CellX(int16_t col) { return static_cast<int16_t>((col - 1) * 8); }
inline int16_t CellY(int16_t row) { return static_cast<int16_t>(row * 16 + 56); }
inline int16_t CellCaretY(int16_t row) { return static_cast<int16_t>(row * 16 + 62); }

// At program start. Ctrl-Break never ends the program on this machine (the platform keeps
// the break check off), so only the cursor is homed.
void CellInit();
void CellHome();
void CellGotoXY(int16_t col, int16_t row);
void CellSetColour(uint8_t colour);
// 7 beeps on the console, 8 and 13 move the cursor, 10 goes down a row (scrolling past the
// last); every other code is drawn in its cell.
void CellWriteChar(uint8_t ch);
void CellWriteString(const std::string& s);
// Every byte drawn as its glyph, control codes included: a line of text never moves the
// cursor or scrolls the grid because it holds a 7, 8, 10 or 13.
void CellWriteText(const std::string& s);
void CellClearEol();
// One line of the character rectangle in 1-based BIOS coordinates (grid row r is BIOS row
// r + 4), freed line black.
void CellScrollUp(int16_t left, int16_t top, int16_t right, int16_t bottom);
void CellScrollDown(int16_t left, int16_t top, int16_t right, int16_t bottom);
