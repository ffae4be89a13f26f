// The background, panels and the loop poll shared by the setup screens.
#include "setup/setup_screen.h"

#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "setup/setup_menu.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/keys.h"
#include "ui/mouse.h"

namespace {

constexpr uint16_t LeftButton = 0;

}  // namespace

void SetupBackground(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  pc::SetFillStyle(pc::XHatchFill, SetupColour::LightBlue);
  pc::Bar(x1, y1, x2, y2);
}

void SetupBar(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(x1, y1, x2, y2);
}

void SetupText(int16_t x, int16_t y, const std::string& text, uint16_t colour) {
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::SetColor(colour);
  pc::OutTextXY(x, y, text);
}

SetupEvent SetupPoll(uint8_t& key) {
  key = 0;
  // A closed window leaves the setup like Esc, so that the main loop's exit action
  // still saves what was changed here.
  if (pc::CloseRequested()) return SetupEvent::Escape;
  if (MousePressCount(LeftButton) == 1) {
    MouseGetPos(MouseX, MouseY);
    return SetupEvent::Click;
  }
  if (!pc::KeyPressed()) return SetupEvent::None;
  key = pc::ReadKey();
  if (key == 0) {
    const uint8_t code = pc::ReadKey();
    if (code == Key::Left) return SetupEvent::Left;
    if (code == Key::Right) return SetupEvent::Right;
    return SetupEvent::None;
  }
  if (key == Key::Esc) return SetupEvent::Escape;
  if (key == Key::Enter) {
    // Enter is a click where the pointer is; without a mouse it acts on the selection.
    if (NoMouse) return SetupEvent::Select;
    MouseGetPos(MouseX, MouseY);
    return SetupEvent::Click;
  }
  return SetupEvent::Key;
}

void SetupMoveSelection(int16_t step, int16_t first, int16_t last) {
  SoftPointerErase();
  if (step < 0 && SelectedItem != first) --SelectedItem;
  if (step > 0 && SelectedItem != last) ++SelectedItem;
  SoftPointerDraw(SelectedItem);
}

void SetupButtonLoop(int16_t first, int16_t last, void (*action)(int16_t button)) {
  std::vector<bool> hit(static_cast<size_t>(last - first + 1));
  bool leave = false;
  while (!leave) {
    uint8_t key = 0;
    switch (SetupPoll(key)) {
      case SetupEvent::Click:
        // The hits of this click, taken before a button's own screen reads clicks of its own.
        for (int16_t b = first; b <= last; ++b) hit[b - first] = ButtonHit(b);
        leave = ButtonHit(Button::CommonExit);
        for (int16_t b = first; b <= last; ++b) {
          if (hit[b - first]) action(b);
        }
        break;
      case SetupEvent::Select:
        action(SelectedItem);
        break;
      case SetupEvent::Escape:
        leave = true;
        break;
      case SetupEvent::Left:
        SetupMoveSelection(-1, first, last);
        break;
      case SetupEvent::Right:
        SetupMoveSelection(1, first, last);
        break;
      case SetupEvent::Key:
      case SetupEvent::None:
        break;
    }
  }
  SetupMenuScreen();
}

