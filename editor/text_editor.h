#pragma once
// The full-screen text editor. It has no loop of its own: a pump (the terminal's, or a
// running transfer's abort test) hands it one event at a time through EditorEvent and it
// returns after each, keeping its state in the globals below.
#include <cstdint>
#include <string>

constexpr int16_t EditLineCount = 700;  // lines 0..699 hold the text
constexpr int16_t EditLimitLine = 700;  // the line after the text, never saved
constexpr int16_t EditLineMax = 80;     // characters a stored line holds
constexpr int16_t EditWrapWidth = 78;   // word wrap keeps a line's trimmed length to this
constexpr const char* EditLimitText = "TEXT EDITOR'S LINE LIMIT";

// One stored line: a length byte and 80 characters.
struct EditLine {
  uint8_t Bytes[EditLineMax + 1];
};
// The text store, 701 lines in one block of 56,781 bytes; nullptr while the editor is closed.
extern EditLine* EditLines;

extern int16_t EditCurLine;    // 0..699
extern int16_t EditLastLine;   // -1..699; -1 only after loading an empty file
extern int16_t EditCol;        // 1-based cursor column
extern int16_t EditRowOffset;  // screen row of line i is i + EditRowOffset
extern std::string EditCarry;  // words cut off by word wrap, on their way down
extern int16_t EditCarryLine;
extern int16_t EditCarryStep;
extern std::string EditorDir;       // CurrentDir at opening, at most 80 characters
extern std::string EditorFileName;  // at most 12 characters; kept from one opening to the next
extern std::string EditorFilePath;  // the file Save writes to; empty: Save is Save As
extern std::string EditorFindText;  // at most 12 characters
extern std::string PickedPath;      // the picker's answer, set before EvLoadFile

extern bool EditorOpen;
extern bool EditorModified;
extern bool EditorFileRequest;  // waiting for the single-file picker
extern bool EditorQuestion;     // "CHANGES NOT SAVED" is showing
extern bool PendingLoad;
extern bool PendingNew;
extern bool PendingExit;
extern bool SaveAsPending;
extern bool FindPending;
extern bool EditorJustClosed;  // set when the editor closes; the transfer screen reads it

enum EditorEventKind : uint8_t {
  EvClick = 0,
  EvChar = 1,
  EvExtendedKey = 2,
  EvOpen = 3,
  EvLoadFile = 4,
  EvPickerCancelled = 5,
};

void EditorEvent(uint8_t kind, uint8_t value);

// At program start: the editor closed, its kept names empty, the cell layer homed.
void EditorReset();

// A stored line as text, and storing one (cut to 80 characters).
std::string EditLineText(int16_t i);
void EditLineStore(int16_t i, const std::string& text);
