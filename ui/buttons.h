#pragma once
// The numbered on-screen buttons: the table of 202 records loaded from VAMRIX.BUT, the
// raised and pressed drawings and the hit test.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// One button, laid out in memory exactly as a 34-byte record of the button file.
#pragma pack(push, 1)
struct ScreenButton {
  int16_t X1;
  int16_t Y1;
  int16_t X2;
  int16_t Y2;
  uint8_t HotLetter[4];  // length byte, then at most 3 characters
  uint8_t Caption[19];   // length byte, then at most 18 characters
  int16_t CaptionColour;
  uint8_t HotPos;  // 1-based position of the hot letter in the caption; 0 = none
};
#pragma pack(pop)

constexpr size_t ScreenButtonSize = 34;
static_assert(sizeof(ScreenButton) == ScreenButtonSize, "a button record is 34 bytes");
static_assert(offsetof(ScreenButton, HotLetter) == 8 && offsetof(ScreenButton, Caption) == 12 &&
                  offsetof(ScreenButton, CaptionColour) == 31 &&
                  offsetof(ScreenButton, HotPos) == 33,
              "the record's fields sit at the offsets of the button file");
static_assert(std::endian::native == std::endian::little,
              "button records are read into memory as they lie in the file");

constexpr int16_t ButtonCount = 202;
constexpr size_t ButtonHotLetterMax = 3;
constexpr size_t ButtonCaptionMax = 18;
constexpr const char* ButtonFileName = "VAMRIX.BUT";

// Buttons[1] .. Buttons[202]; entry 0 is never used. All zero until loaded.
extern ScreenButton Buttons[ButtonCount + 1];

// Reads HomeDir + VAMRIX.BUT, at most 202 records; a missing file leaves the table as it
// is, and entries beyond the file's records keep what they held. A file with a record cut
// off, or that leaves a button the screens draw without a rectangle that fits the screen,
// is refused: a message on standard error names the file and the record, and the table
// takes the shipped buttons.
void LoadButtonFile();

constexpr int16_t ScreenRight = 639;
constexpr int16_t ScreenBottom = 479;
// The smallest width and height (X2 - X1, Y2 - Y1) whose drawings stay inside the
// outline: the bevel fills start 4 pixels in, the face fill 7.
constexpr int16_t ButtonMinSize = 8;
// The rectangle lies on the screen and is at least ButtonMinSize each way.
bool ButtonFitsScreen(const ScreenButton& button);
// A button some screen draws: one the shipped button file gives a rectangle.
bool ButtonDrawnByProgram(int16_t n);
void ButtonDrawRaised(int16_t n);
void ButtonDrawPressed(int16_t n);
// X1 < MouseX < X2 and Y1 < MouseY < Y2: a click on the outline is no hit.
bool ButtonHit(int16_t n);

// The row of the caption text: (Y1+Y2)/2 - 3, halves rounded away from zero.
int16_t ButtonCaptionRow(const ScreenButton& button);

// Length-prefixed strings of the records.
std::string ShortStringGet(const uint8_t* field, size_t max_length);
void ShortStringSet(uint8_t* field, size_t max_length, const std::string& text);
std::string ButtonCaption(int16_t n);
std::string ButtonHotLetter(int16_t n);
// Cut to 18 characters.
void SetButtonCaption(int16_t n, const std::string& caption);
