#pragma once
// What the editor's files share among themselves.
#include <cstdint>
#include <string>

// --- editing.cpp: the store, the cursor and the rows that show them ---
int16_t EditRowOf(int16_t line);
bool EditLimitOnLastRow();  // the limit line is on row 25
void EditPlaceCursor();
void EditDrawRow(int16_t line);  // the whole row of a line, when it is visible
void EditClearTextArea();
void EditDrawRowsFrom(int16_t top);  // lines top..top+24 on rows 1..25
void EditCursorUp();
void EditCursorDown();
void EditCursorLeft();
void EditCursorRight();
void EditPageUp();
void EditPageDown();
void EditTypeChar(uint8_t ch);
void EditEnter();
void EditBackspace();
void EditEmptyLines();  // lines 0..699 emptied
// The trimmed length of a line is at most 78 when word wrap has run over it; the cut
// position (where the carried words began) is returned.
int16_t WrapOverflow(std::string& line, std::string& carry);

// --- editor_screen.cpp ---
void EditorDrawScreen();
void EditorShowNumbers();
void EditorShowNames();
void EditorMessage(const std::string& text);
void EditorAsk();
void EditorQuestionClose();
void EditorLowTone();  // 100 Hz for 300 ms

// --- editor_files.cpp ---
void EditorLoadFile();
void EditorSave();
// Save As once the name field has ended: EditorFileName holds the name.
void EditorSaveAsWrite();
