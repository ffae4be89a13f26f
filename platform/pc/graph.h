#pragma once
// The graphics library as the program calls it: the 640x480 16-colour screen with
// the operations and constants of the classic PC graphics interface.
#include <cstdint>
#include <string>

namespace pc {

// Drivers and modes. Automatic detection finds VGA in its 640x480x16 mode.
constexpr int16_t Detect = 0;
constexpr int16_t CGA = 1;
constexpr int16_t EGA = 3;
constexpr int16_t HercMono = 7;
constexpr int16_t VGA = 9;
constexpr int16_t VGALo = 0;
constexpr int16_t VGAMed = 1;
constexpr int16_t VGAHi = 2;

// GraphResult codes.
constexpr int16_t grOk = 0;
constexpr int16_t grNoInitGraph = -1;
constexpr int16_t grNotDetected = -2;
constexpr int16_t grFileNotFound = -3;
constexpr int16_t grInvalidDriver = -4;
constexpr int16_t grNoLoadMem = -5;
constexpr int16_t grNoScanMem = -6;
constexpr int16_t grNoFloodMem = -7;
constexpr int16_t grFontNotFound = -8;
constexpr int16_t grNoFontMem = -9;
constexpr int16_t grInvalidMode = -10;
constexpr int16_t grError = -11;
constexpr int16_t grIOerror = -12;
constexpr int16_t grInvalidFont = -13;
constexpr int16_t grInvalidFontNum = -14;

// Fill styles.
enum FillStyle : uint16_t {
  EmptyFill = 0,
  SolidFill = 1,
  LineFill = 2,
  LtSlashFill = 3,
  SlashFill = 4,
  BkSlashFill = 5,
  LtBkSlashFill = 6,
  HatchFill = 7,
  XHatchFill = 8,
  InterleaveFill = 9,
  WideDotFill = 10,
  CloseDotFill = 11,
  UserFill = 12,
};
using FillPatternType = uint8_t[8];  // one byte per row, bit 7 is the leftmost pixel

// Line styles and widths.
enum LineStyle : uint16_t { SolidLn = 0, DottedLn = 1, CenterLn = 2, DashedLn = 3, UserBitLn = 4 };
constexpr uint16_t NormWidth = 1;
constexpr uint16_t ThickWidth = 3;

// Text.
constexpr uint16_t DefaultFont = 0;
constexpr uint16_t HorizDir = 0;
constexpr uint16_t VertDir = 1;
constexpr uint16_t LeftText = 0;
constexpr uint16_t CenterText = 1;
constexpr uint16_t RightText = 2;
constexpr uint16_t BottomText = 0;
constexpr uint16_t TopText = 2;

// PutImage operations.
enum PutOp : uint16_t { NormalPut = 0, XORPut = 1, OrPut = 2, AndPut = 3, NotPut = 4 };

void InitGraph(int16_t& driver, int16_t& mode, const std::string& driver_path);
int16_t GraphResult();                 // the last error, then reset to grOk
std::string GraphErrorMsg(int16_t code);
void SetGraphMode(int16_t mode);       // clears the screen and resets the drawing state
int16_t GetGraphMode();
void RestoreCrtMode();                 // text mode; standard output is shown
void CloseGraph();
void ClearDevice();

int16_t GetMaxX();
int16_t GetMaxY();
void SetColor(uint16_t colour);
uint16_t GetColor();
void SetBkColor(uint16_t colour);
void SetFillStyle(uint16_t pattern, uint16_t colour);
void SetFillPattern(const FillPatternType& pattern, uint16_t colour);
void SetLineStyle(uint16_t style, uint16_t pattern, uint16_t thickness);
void SetTextStyle(uint16_t font, uint16_t direction, uint16_t char_size);
void SetTextJustify(uint16_t horiz, uint16_t vert);

void PutPixel(int16_t x, int16_t y, uint16_t colour);
uint16_t GetPixel(int16_t x, int16_t y);
void Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2);        // corners inclusive, filled
void Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2);  // outline in the line style
void Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void LineTo(int16_t x, int16_t y);
void MoveTo(int16_t x, int16_t y);
int16_t GetX();
int16_t GetY();
void OutText(const std::string& text);   // advances the current position (left-justified)
void OutTextXY(int16_t x, int16_t y, const std::string& text);  // leaves it unchanged
uint16_t TextWidth(const std::string& text);
uint16_t TextHeight(const std::string& text);
void FloodFill(int16_t x, int16_t y, uint16_t border);

// Images: a header of width-1 and height-1 (16-bit words), then 4 bit planes per row.
uint32_t ImageSize(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void GetImage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* bitmap);
void PutImage(int16_t x, int16_t y, const void* bitmap, uint16_t op);

// Video BIOS scroll-window service (interrupt 10h, functions 6 and 7) on the graphics
// screen: cells are 8x16 pixels (80x30), rows and columns 0-based as in the BIOS call.
// lines = 0 blanks the whole window. The freed band is filled with colour `attribute`
// (black for 0).
void BiosScrollUp(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                  uint8_t bottom_row, uint8_t right_col);
void BiosScrollDown(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                    uint8_t bottom_row, uint8_t right_col);

// The adapter's frame is shared with the window, which copies it under a lock that every
// drawing call takes. A drawing made of several calls (the terminal's character: caret,
// bar, glyph) may take it once for all of them: the window then sees the drawing whole.
// Holds nest; keep them short, and draw only on the frame's own thread meanwhile.
void HoldFrame();
void ReleaseFrame();
// HoldFrame for the lifetime of the object.
class FrameHold {
 public:
  FrameHold() { HoldFrame(); }
  ~FrameHold() { ReleaseFrame(); }
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;
};

}  // namespace pc
