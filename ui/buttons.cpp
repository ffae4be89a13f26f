#include "ui/buttons.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "config/data_file.h"
#include "config/settings.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "ui/button_file.h"
#include "ui/mouse.h"

ScreenButton Buttons[ButtonCount + 1] = {};

namespace {

constexpr uint16_t kBlack = 0;
constexpr uint16_t kLightGrey = 7;
constexpr uint16_t kDarkGrey = 8;
constexpr uint16_t kLightRed = 12;
constexpr uint16_t kWhite = 15;
constexpr int16_t kBevel = 5;

bool ValidButton(int16_t n) { return n >= 1 && n <= ButtonCount; }

bool EmptyRectangle(const ScreenButton& b) { return b.X1 == 0 && b.Y1 == 0 && b.X2 == 0 && b.Y2 == 0; }

void Rect(int x1, int y1, int x2, int y2) {
  auto s = [](int v) { return static_cast<int16_t>(v); };
  pc::Line(s(x1), s(y1), s(x2), s(y1));
  pc::Line(s(x2), s(y1), s(x2), s(y2));
  pc::Line(s(x2), s(y2), s(x1), s(y2));
  pc::Line(s(x1), s(y2), s(x1), s(y1));
}

// Steps 1 and 2 of both drawings: a white block in a black outline, then the inner
// rectangle at d.
void DrawFrame(const ScreenButton& b, int d) {
  pc::SetColor(kBlack);
  pc::SetFillStyle(pc::SolidFill, kWhite);
  pc::Bar(b.X1, b.Y1, b.X2, b.Y2);
  Rect(b.X1, b.Y1, b.X2, b.Y2);
  Rect(b.X1 + d, b.Y1 + d, b.X2 - d, b.Y2 - d);
}

void Fill(uint16_t colour, int x, int y) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::FloodFill(static_cast<int16_t>(x), static_cast<int16_t>(y), kBlack);
}

void DrawCaption(const ScreenButton& b) {
  const int16_t ty = ButtonCaptionRow(b);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::MoveTo(static_cast<int16_t>(b.X1 + 13), ty);
  pc::SetColor(static_cast<uint16_t>(b.CaptionColour));
  pc::OutText(ShortStringGet(b.Caption, ButtonCaptionMax));
  if (b.HotPos != 0 && Settings.ShowHotKeys == 'y') {
    // HotPos 1 lands on the first caption character at X1 + 13.
    pc::MoveTo(static_cast<int16_t>(b.X1 + 5 + 8 * b.HotPos), ty);
    pc::SetColor(kLightRed);
    pc::OutText(ShortStringGet(b.HotLetter, ButtonHotLetterMax));
  }
}

}  // namespace

std::string ShortStringGet(const uint8_t* field, size_t max_length) {
  size_t length = field[0];
  if (length > max_length) length = max_length;
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void ShortStringSet(uint8_t* field, size_t max_length, const std::string& text) {
  const size_t length = text.size() < max_length ? text.size() : max_length;
  std::memset(field, 0, max_length + 1);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

std::string ButtonCaption(int16_t n) {
  if (!ValidButton(n)) return {};
  return ShortStringGet(Buttons[n].Caption, ButtonCaptionMax);
}

std::string ButtonHotLetter(int16_t n) {
  if (!ValidButton(n)) return {};
  return ShortStringGet(Buttons[n].HotLetter, ButtonHotLetterMax);
}

void SetButtonCaption(int16_t n, const std::string& caption) {
  if (!ValidButton(n)) return;
  ShortStringSet(Buttons[n].Caption, ButtonCaptionMax, caption);
}

int16_t ButtonCaptionRow(const ScreenButton& button) {
  const double centre = (static_cast<double>(button.Y1) + button.Y2) / 2.0 - 3.0;
  return static_cast<int16_t>(std::lround(centre));  // halves away from zero
}

bool ButtonFitsScreen(const ScreenButton& b) {
  return b.X1 >= 0 && b.Y1 >= 0 && b.X2 <= ScreenRight && b.Y2 <= ScreenBottom &&
         b.X2 - b.X1 >= ButtonMinSize && b.Y2 - b.Y1 >= ButtonMinSize;
}

bool ButtonDrawnByProgram(int16_t n) {
  if (!ValidButton(n)) return false;
  const std::string& shipped = ShippedButtonFile();
  const size_t at = static_cast<size_t>(n - 1) * ScreenButtonSize;
  if (shipped.size() < at + ScreenButtonSize) return false;
  ScreenButton b;
  std::memcpy(&b, shipped.data() + at, ScreenButtonSize);
  return !EmptyRectangle(b);
}

namespace {

std::string RectangleText(const ScreenButton& b) {
  return "(" + std::to_string(b.X1) + "," + std::to_string(b.Y1) + ")-(" + std::to_string(b.X2) +
         "," + std::to_string(b.Y2) + ")";
}

// What is wrong with a table of which the file gave the first `count` records; empty
// when every button the screens draw can be drawn.
std::string TableProblem(const ScreenButton* table, int16_t count) {
  for (int16_t n = 1; n <= ButtonCount; ++n) {
    const ScreenButton& b = table[n];
    // A number no screen uses may stay empty, as the shipped file leaves it.
    if (ButtonFitsScreen(b) || (EmptyRectangle(b) && !ButtonDrawnByProgram(n))) continue;
    if (n > count) {
      return "the file ends after " + std::to_string(count) + " records; button " +
             std::to_string(n) + " has none";
    }
    return "record " + std::to_string(n) + " does not fit the screen: " + RectangleText(b);
  }
  return {};
}

void UseShippedButtons() {
  const std::string& shipped = ShippedButtonFile();
  const size_t bytes = std::min(shipped.size(), static_cast<size_t>(ButtonCount) * ScreenButtonSize);
  std::memcpy(&Buttons[1], shipped.data(), bytes);
}

}  // namespace

void LoadButtonFile() {
  // From HomeDir like every data file: the hot-key setup reloads it after the user may
  // have changed the current directory.
  const std::string path = HomeDir + ButtonFileName;
  pc::dos::Handle handle = 0;
  if (pc::dos::Open(path, pc::dos::kOpenRead, handle) != pc::dos::kOk) return;
  // Entries beyond the file's records keep what they held.
  ScreenButton loaded[ButtonCount + 1];
  std::memcpy(loaded, Buttons, sizeof loaded);
  int16_t count = 0;
  std::string problem;
  while (count < ButtonCount) {
    uint8_t record[ScreenButtonSize];
    uint16_t done = 0;
    if (pc::dos::Read(handle, record, ScreenButtonSize, done) != pc::dos::kOk || done == 0) {
      break;  // the end of the file
    }
    if (done != ScreenButtonSize) {
      problem = "record " + std::to_string(count + 1) + " is cut off after " +
                std::to_string(done) + " of its " + std::to_string(ScreenButtonSize) + " bytes";
      break;
    }
    count = static_cast<int16_t>(count + 1);
    std::memcpy(&loaded[count], record, ScreenButtonSize);
  }
  pc::dos::Close(handle);
  if (problem.empty()) problem = TableProblem(loaded, count);
  if (!problem.empty()) {
    // A rectangle off the screen or too small for its bevels would flood the screen
    // around it: the whole file is refused, and the user is told which record.
    pc::ConsoleWriteError("Vamrix: " + PathForMessage(path) + ": " + problem +
                          "; the shipped buttons are used.\r\n");
    UseShippedButtons();
    return;
  }
  std::memcpy(Buttons, loaded, sizeof loaded);
}

void ButtonDrawRaised(int16_t n) {
  if (!ValidButton(n)) return;
  const ScreenButton b = Buttons[n];
  const int d = kBevel;
  DrawFrame(b, d);
  pc::Line(b.X1, b.Y1, static_cast<int16_t>(b.X1 + d), static_cast<int16_t>(b.Y1 + d));
  pc::Line(b.X2, b.Y1, static_cast<int16_t>(b.X2 - d), static_cast<int16_t>(b.Y1 + d));
  pc::Line(b.X2, b.Y2, static_cast<int16_t>(b.X2 - d), static_cast<int16_t>(b.Y2 - d));
  pc::Line(b.X1, b.Y2, static_cast<int16_t>(b.X1 + d), static_cast<int16_t>(b.Y2 - d));
  // Bottom and right bevels dark, the face light grey; top and left stay white.
  Fill(kDarkGrey, b.X1 + 4, b.Y2 - 2);
  Fill(kDarkGrey, b.X2 - 2, b.Y2 - 4);
  Fill(kLightGrey, b.X1 + d + 2, b.Y1 + d + 2);
  DrawCaption(b);
}

void ButtonDrawPressed(int16_t n) {
  if (!ValidButton(n)) return;
  const ScreenButton b = Buttons[n];
  const int d = 1;
  // Flat: a light grey face inside a two-pixel black frame.
  DrawFrame(b, d);
  Fill(kLightGrey, b.X1 + d + 1, b.Y1 + d + 1);
  DrawCaption(b);
}

bool ButtonHit(int16_t n) {
  if (!ValidButton(n)) return false;
  const ScreenButton& b = Buttons[n];
  return b.X1 < MouseX && MouseX < b.X2 && b.Y1 < MouseY && MouseY < b.Y2;
}
