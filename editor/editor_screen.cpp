// The editor's screen: the frame with its buttons, boxes and status line, the numbers and
// names shown on it, the message box and the "CHANGES NOT SAVED" question.
#include <algorithm>

#include "editor/editor_internal.h"
#include "editor/text_cells.h"
#include "editor/text_editor.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/mouse.h"
#include "ui/popup.h"
#include "ui/screen_helpers.h"

namespace {

void SolidBar(uint8_t colour, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(x1, y1, x2, y2);
}

void Text(uint8_t colour, int16_t x, int16_t y, const std::string& text) {
  pc::SetColor(colour);
  pc::OutTextXY(x, y, text);
}

}  // namespace

void EditorDrawScreen() {
  MouseSetYRange(0, 44);  // the pointer stays on the editor's button bar
  MouseSetXRange(0, 235);
  CaretRestore();
  SolidBar(0, 0, 0, 639, 479);
  EditCol = 1;
  EditCurLine = 0;
  EditRowOffset = 1;
  for (int16_t button = Button::EditorExit; button <= Button::EditorSaveAs; ++button) {
    ButtonDrawRaised(button);
  }
  SolidBar(1, 245, 5, 357, 25);   // find box
  SolidBar(1, 245, 35, 357, 55);  // name box
  SolidBar(8, 362, 0, 640, 60);   // STATUS panel
  Text(12, 370, 10, " Vindo STATUS");
  Text(12, 10, 470, "LINE:     COLUMN:     NUMBER OF LINES:     PATH:");
  CellSetColour(15);
  EditDrawRowsFrom(0);
  EditPlaceCursor();
  EditorShowNumbers();
  EditorShowNames();
  MouseShow();
}

void EditorShowNumbers() {
  SolidBar(0, 58, 470, 82, 479);
  SolidBar(0, 154, 470, 178, 479);
  SolidBar(0, 322, 470, 346, 479);
  Text(14, 58, 470, IntToStr(EditCurLine));
  Text(14, 154, 470, IntToStr(EditCol));
  Text(14, 322, 470, IntToStr(EditLastLine));
}

void EditorShowNames() {
  Text(14, 402, 470, EditorDir);
  Text(4, 250, 40, EditorFileName);
}

void EditorLowTone() {
  pc::Sound(100);
  pc::Delay(300);
  pc::NoSound();
}

void EditorMessage(const std::string& text) {
  SaveUnder(200, 100, 400, 150);
  SolidBar(1, 200, 100, 400, 150);
  Text(9, 225, 120, text);
  pc::Sound(1500);
  pc::Delay(200);
  pc::NoSound();
  pc::Delay(1000);
  RestoreUnder(200, 100);
}

void EditorAsk() {
  MouseHide();
  MouseSetYRange(100, 170);
  MouseSetXRange(200, 400);
  SaveUnder(200, 100, 400, 170);
  SolidBar(1, 200, 100, 400, 170);
  Text(9, 225, 110, "CHANGES NOT SAVED");
  ButtonDrawRaised(Button::EditorCancel);
  ButtonDrawRaised(Button::EditorLoseIt);
  EditorQuestion = true;
  MouseShow();
}

void EditorQuestionClose() {
  MouseHide();
  MouseSetYRange(0, 44);
  MouseSetXRange(0, 235);
  RestoreUnder(200, 100);
  EditorQuestion = false;
}
