#pragma once
// The one-line input field and the line editor behind it. One field is edited at a time;
// its state is global so that a screen with a loop of its own can drive the editor key by
// key (LineEditStart, LineEditKey, LineEditCaret).
#include <cstdint>
#include <string>

constexpr size_t EditBufferMax = 80;
constexpr uint8_t FullBlock = 219;  // code page 437 full block: blanks a cell in one glyph

extern int16_t FieldX;  // top-left pixel of the field
extern int16_t FieldY;
extern int16_t FieldStart;  // FieldX as LineEditStart found it
extern int16_t FieldMax;    // characters; the field is FieldMax * 8 pixels wide
extern uint8_t FieldBack;
extern uint8_t FieldText;
extern uint8_t FieldCaret;
extern bool FieldMasked;  // show one asterisk per character (passwords)
extern std::string EditBuffer;
extern int16_t EditPos;  // 1-based caret position
extern int16_t CaretX;   // pixel x of the caret cell; the caret line lies at FieldY + 10

// Edits one line at (x,y): yellow field, black text, blue caret. Enter, Esc and a left
// click anywhere end it; the edited text is returned in all three cases (Esc does not
// cancel). A button other than 0 is shown pressed while the field is open.
void InputField(std::string& result, int16_t max_length, int16_t x, int16_t y,
                const std::string& initial, int16_t button, bool masked);
// Draws the field from the state above and puts the caret after the text.
void LineEditStart();
// One key; 0 means that an extended key follows in the keyboard buffer.
void LineEditKey(uint8_t ch);
// Erases the caret line under the whole field; mode 1 draws it again at CaretX.
void LineEditCaret(int16_t mode);
// Length without trailing blanks.
int16_t TrimmedLength(const std::string& s);
