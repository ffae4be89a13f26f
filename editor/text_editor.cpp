// The editor's events: opening, keys, clicks on its buttons, the name field of Save As and
// Find, the question before unsaved changes are lost, New and Exit.
#include "editor/text_editor.h"

#include <algorithm>

#include "editor/editor_internal.h"
#include "editor/text_cells.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/file_picker.h"
#include "ui/keys.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

EditLine* EditLines = nullptr;
int16_t EditCurLine = 0;
int16_t EditLastLine = 0;
int16_t EditCol = 1;
int16_t EditRowOffset = 1;
std::string EditCarry;
int16_t EditCarryLine = 0;
int16_t EditCarryStep = 0;
std::string EditorDir;
std::string EditorFileName;
std::string EditorFilePath;
std::string EditorFindText;
std::string PickedPath;
bool EditorOpen = false;
bool EditorModified = false;
bool EditorFileRequest = false;
bool EditorQuestion = false;
bool PendingLoad = false;
bool PendingNew = false;
bool PendingExit = false;
bool SaveAsPending = false;
bool FindPending = false;
bool EditorJustClosed = false;

namespace {

constexpr size_t EditorDirMax = 80;
constexpr int16_t NameFieldMax = 12;
constexpr int16_t FieldLeft = 250;
constexpr int16_t FindFieldY = 10;
constexpr int16_t SaveAsFieldY = 40;


void OpenNameField(int16_t y, const std::string& initial) {
  FieldMax = NameFieldMax;
  FieldX = FieldLeft;
  FieldY = y;
  FieldBack = 1;
  FieldText = 4;
  FieldCaret = 14;
  FieldMasked = false;
  EditBuffer = initial;
  LineEditStart();
  LineEditActive = true;
}

void StartSaveAs() {
  OpenNameField(SaveAsFieldY, EditorFileName);
  SaveAsPending = true;
  ButtonDrawPressed(Button::EditorSaveAs);
}

void StartFind() {
  pc::SetFillStyle(pc::SolidFill, 1);
  pc::Bar(245, 5, 357, 25);  // an earlier "NOT FOUND" goes
  OpenNameField(FindFieldY, EditorFindText);
  FindPending = true;
  ButtonDrawPressed(Button::EditorSearch);
}

// Where a found line is shown: at the top, unless it is one of the last 24 lines of the
// store; then the last page is shown (the limit line on row 25) so nothing past it is.
int16_t FoundTop(int16_t line) { return std::min<int16_t>(line, EditLimitLine - (CellRows - 1)); }

void FindComplete() {
  ButtonDrawRaised(Button::EditorSearch);
  FindPending = false;
  EditorFindText = EditBuffer.substr(0, NameFieldMax);
  const int16_t n = TrimmedLength(EditorFindText);
  if (n == 0) return;
  // The whole text, trailing blanks too: a find text that ends in blanks never matches.
  const std::string pattern = UpperCase(EditorFindText);
  int16_t start = static_cast<int16_t>(EditCol + 1);
  for (int16_t j = EditCurLine; j <= EditLastLine; ++j, start = 1) {
    const std::string line = EditLineText(j);
    const int16_t last_start = static_cast<int16_t>(TrimmedLength(line) - n + 1);
    for (int16_t i = start; i <= last_start; ++i) {
      if (UpperCase(line.substr(static_cast<size_t>(i - 1), static_cast<size_t>(n))) != pattern) continue;
      EditClearTextArea();
      EditCol = i;
      EditCurLine = j;
      const int16_t top = FoundTop(j);
      EditRowOffset = static_cast<int16_t>(1 - top);
      EditDrawRowsFrom(top);
      EditPlaceCursor();
      EditorShowNumbers();
      MouseShow();
      return;
    }
  }
  pc::SetFillStyle(pc::SolidFill, 1);
  pc::Bar(245, 5, 357, 25);
  pc::SetColor(9);
  pc::OutTextXY(FieldLeft, FindFieldY, "NOT FOUND");
  MouseShow();
}

void SaveAsComplete() {
  SaveAsPending = false;
  ButtonDrawRaised(Button::EditorSaveAs);
  EditorFileName = EditBuffer.substr(0, NameFieldMax);
  EditorSaveAsWrite();
  MouseShow();
}

void EndNameField() {
  LineEditActive = false;
  LineEditCaret(0);
  if (SaveAsPending) SaveAsComplete();
  if (FindPending) FindComplete();
  EditPlaceCursor();
}

void DoSave() {
  if (EditorFilePath.empty()) {
    StartSaveAs();
  } else {
    EditorSave();
  }
}

// Load hands the screen to the single-file picker; the pump drives it and answers with
// EvLoadFile or EvPickerCancelled.
void DoLoad() {
  if (EditorModified) {
    PendingLoad = true;
    EditorAsk();
    return;
  }
  MouseSetYRange(0, 479);
  MouseSetXRange(0, 639);
  PickMultiple = false;
  PickForExternal = false;
  PickerStart();
  EditorFileRequest = true;
}

void DoNew() {
  if (EditorModified) {
    PendingNew = true;
    EditorAsk();
    return;
  }
  EditorModified = false;
  EditEmptyLines();
  EditLastLine = 0;
  SaveAsPending = false;
  FindPending = false;
  EditorQuestion = false;
  PendingLoad = PendingNew = PendingExit = false;
  EditorFilePath.clear();
  EditorDrawScreen();
}

void DoExit() {
  if (EditorModified) {
    PendingExit = true;
    EditorAsk();
    return;
  }
  MouseHide();
  MouseSetYRange(0, 479);
  MouseSetXRange(0, 639);
  delete[] EditLines;
  EditLines = nullptr;
  EditorOpen = false;
  EditorJustClosed = true;
}

void Cancel() {
  EditorQuestionClose();
  PendingLoad = PendingNew = PendingExit = false;
  MouseShow();
}

void Proceed() {
  EditorQuestionClose();
  EditorModified = false;  // the changes are given up
  const bool load = PendingLoad;
  const bool make_new = PendingNew;
  const bool exit = PendingExit;
  PendingLoad = PendingNew = PendingExit = false;
  if (load) DoLoad();
  if (make_new) DoNew();
  if (exit) {
    DoExit();
    return;
  }
  MouseShow();
}

void DoOpen() {
  EditLines = new EditLine[EditLimitLine + 1];
  EditorDir = CurrentDir.substr(0, EditorDirMax);
  EditEmptyLines();
  EditLineStore(EditLimitLine, EditLimitText);
  EditLastLine = 0;
  SaveAsPending = false;
  FindPending = false;
  LineEditActive = false;
  EditorModified = false;
  EditorOpen = true;
  EditorQuestion = false;
  PendingLoad = PendingNew = PendingExit = false;
  EditorFilePath.clear();
  EditorFileRequest = false;
  EditorDrawScreen();
}

void CharEvent(uint8_t ch) {
  if (LineEditActive) {
    if (ch == Key::Enter) {
      EndNameField();
    } else {
      LineEditKey(ch);  // Esc included: it is typed into the field
    }
    return;
  }
  if (EditorQuestion) return;
  switch (ch) {
    case Key::Esc: DoExit(); return;
    case Key::Backspace: EditBackspace(); break;
    case Key::Enter: EditEnter(); break;
    default: EditTypeChar(ch); break;
  }
  EditorShowNumbers();
}

void ExtendedKeyEvent(uint8_t code) {
  if (LineEditActive) return;
  if (EditorQuestion) {
    if (code == Key::AltL) Proceed();
    if (code == Key::AltC) Cancel();
    return;
  }
  switch (code) {
    case Key::AltA: StartSaveAs(); return;
    case Key::AltS: StartFind(); return;
    case Key::AltL: DoLoad(); return;
    case Key::AltV: DoSave(); return;
    case Key::AltN: DoNew(); return;
    case Key::Up: EditCursorUp(); break;
    case Key::PgUp: EditPageUp(); break;
    case Key::Left: EditCursorLeft(); break;
    case Key::Right: EditCursorRight(); break;
    case Key::Down: EditCursorDown(); break;
    case Key::PgDn: EditPageDown(); break;
    default: break;
  }
  EditPlaceCursor();
  EditorShowNumbers();
}

void ClickEvent() {
  if (LineEditActive) {
    EndNameField();
    return;
  }
  if (EditorQuestion) {
    if (ButtonHit(Button::EditorCancel)) Cancel();
    else if (ButtonHit(Button::EditorLoseIt)) Proceed();
    return;
  }
  if (ButtonHit(Button::EditorExit)) DoExit();
  else if (ButtonHit(Button::EditorNew)) DoNew();
  else if (ButtonHit(Button::EditorSearch)) StartFind();
  else if (ButtonHit(Button::EditorLoad)) DoLoad();
  else if (ButtonHit(Button::EditorSave)) DoSave();
  else if (ButtonHit(Button::EditorSaveAs)) StartSaveAs();
}

}  // namespace

std::string EditLineText(int16_t i) { return ShortStringGet(EditLines[i].Bytes, EditLineMax); }

void EditLineStore(int16_t i, const std::string& text) {
  ShortStringSet(EditLines[i].Bytes, EditLineMax, text);
}

void EditorReset() {
  delete[] EditLines;
  EditLines = nullptr;
  EditorOpen = false;
  EditorModified = false;
  EditorFileRequest = false;
  EditorQuestion = false;
  PendingLoad = PendingNew = PendingExit = false;
  SaveAsPending = false;
  FindPending = false;
  EditorJustClosed = false;
  EditorDir.clear();
  EditorFileName.clear();
  EditorFilePath.clear();
  EditorFindText.clear();
  PickedPath.clear();
  EditCarry.clear();
  EditCurLine = 0;
  EditLastLine = 0;
  EditCol = 1;
  EditRowOffset = 1;
  CellInit();
}

void EditorEvent(uint8_t kind, uint8_t value) {
  if (kind == EvOpen) {
    if (!EditorOpen) DoOpen();
    return;
  }
  if (!EditorOpen) return;
  switch (kind) {
    case EvClick: ClickEvent(); break;
    case EvChar: CharEvent(value); break;
    case EvExtendedKey: ExtendedKeyEvent(value); break;
    case EvLoadFile:
      EditorFileRequest = false;
      EditorLoadFile();
      break;
    case EvPickerCancelled:
      EditorFileRequest = false;
      EditorDrawScreen();
      EditorShowNames();
      break;
    default: break;
  }
}
