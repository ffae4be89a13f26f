// The tagged-file picker.
#include "ui/file_picker.h"

#include <algorithm>

#include "comm/general.h"
#include "comm/timers.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/keys.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

bool PickMultiple = false;
bool PickForExternal = false;
std::string TaggedNames[PickerMaxTagged + 1];
uint8_t TaggedCount = 0;
bool PickAllFiles = false;
std::string CommandTail;
bool PickDone = false;
uint8_t PickerLastKey = 0;
std::string PickerNames[PickerMaxNames + 1];
int16_t PickerCount = 0;
std::string PickerDir;
std::string PickerDirSlash;
int16_t PickerPage = 1;
int16_t PickerSelected = 1;
int16_t TaggedShown = 0;

namespace {

constexpr uint8_t kFullBlock = 219;
constexpr uint8_t kArchive = 32;

bool TaggedMode() { return PickMultiple && !PickForExternal; }
bool TailMode() { return PickForExternal; }

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

void Text(int16_t x, int16_t y, uint8_t colour, const std::string& s) {
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetColor(colour);
  pc::OutTextXY(x, y, s);
}

void Fill(uint8_t colour, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(x1, y1, x2, y2);
}

void BlackLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  pc::SetLineStyle(pc::SolidLn, 0, pc::NormWidth);
  pc::SetColor(0);
  pc::Line(x1, y1, x2, y2);
}

void TaggedRowLines() {
  for (int i = 5; i <= 26; ++i) {
    BlackLine(450, static_cast<int16_t>(15 * i - 10), 640, static_cast<int16_t>(15 * i - 10));
  }
}

void PathBox(const std::string& text) {
  Fill(14, 255, 435, 500, 455);
  Text(260, 442, 0, text);
}

// A message in the path box for 1.5 s, then the directory again.
void PathMessage(const std::string& message) {
  MouseHide();
  PathBox(message);
  DelayMs(1500);
  PathBox(PickerDir);
  MouseShow();
}

void PickerReadDir() {
  const std::string mask =
      PickerDir + (!PickerDir.empty() && PickerDir.back() == '\\' ? "*.*" : "\\*.*");
  for (int16_t i = 1; i <= PickerMaxNames; ++i) PickerNames[i].clear();
  PickerCount = 0;
  pc::dos::SearchRec rec;
  uint16_t error = pc::dos::FindFirst(mask, kArchive, rec);
  while (error == 0 && PickerCount < PickerMaxNames) {
    // Attribute 32 also returns plain files without the archive bit; never directories.
    if ((rec.attributes & (pc::dos::kDirectory | pc::dos::kVolumeId)) == 0) {
      PickerNames[++PickerCount] = rec.name;
    }
    error = pc::dos::FindNext(rec);
  }
  pc::dos::FindClose(rec);
}

void PickerDrawNames() {
  MouseHide();
  Fill(9, 5, 5, 445, 395);
  for (int16_t x : {5, 115, 225, 335, 445}) BlackLine(x, 5, x, 395);
  for (int i = 1; i <= 27; ++i) {
    BlackLine(5, static_cast<int16_t>(15 * i - 10), 445, static_cast<int16_t>(15 * i - 10));
  }
  static const int16_t kColumnX[4] = {10, 120, 230, 340};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 26; ++r) {
      const int index = c * 130 + (PickerPage - 1) * 26 + r + 1;
      if (index <= PickerMaxNames && !PickerNames[index].empty()) {
        Text(kColumnX[c], static_cast<int16_t>(15 * r + 10), 7, PickerNames[index]);
      }
    }
  }
  MouseShow();
}

void DrawTail() {
  MouseHide();
  Fill(14, 105, 405, 640, 425);
  Text(110, 412, 0, CommandTail);
  MouseShow();
}

void PickerAddToTail(const std::string& s) {
  if (CommandTail.size() + s.size() > 64) return;
  CommandTail = Cut(CommandTail + " " + s, CommandTailMax);
  DrawTail();
}

void PickerDropLast() {
  if (CommandTail.size() >= 2) {
    for (size_t i = CommandTail.size() - 1; i-- > 0;) {
      if (CommandTail[i] == ' ') {
        CommandTail.erase(i);
        break;
      }
    }
  }
  DrawTail();
}

void PickerTakeSlot(int16_t a) {
  const int index = ((a - 1) / 26) * 130 + (PickerPage - 1) * 26 + ((a - 1) % 26) + 1;
  if (index < 1 || index > PickerMaxNames || PickerNames[index].empty()) return;
  const std::string& name = PickerNames[index];
  PickerDirSlash = Cut(PickerDir, PickerDirMax);
  if (PickerDirSlash.empty() || PickerDirSlash.back() != '\\') {
    PickerDirSlash = Cut(PickerDirSlash + "\\", PickerDirMax);
  }
  const std::string path = PickerDirSlash + name;
  if (TailMode()) {
    PickerAddToTail(StrUpper(PickerDirSlash) == StrUpper(CurrentDir) ? name : path);
    return;
  }
  // A cut path names another file: refused instead.
  if (path.size() > TaggedNameMax) {
    ClickBeep();
    PathMessage("NAME TOO LONG");
    return;
  }
  if (!TaggedMode()) {
    TaggedNames[1] = path;
    PickDone = true;
    return;
  }
  if (TaggedShown >= PickerMaxTagged) return;
  const int16_t n = static_cast<int16_t>(++TaggedShown);
  MouseHide();
  Text(490, static_cast<int16_t>(15 * n + 55), 15, name);
  Text(450, static_cast<int16_t>(15 * n + 55), 15, IntToStr(n));
  MouseShow();
  TaggedNames[n] = path;
  ++TaggedCount;
}

void PickerUntag(int16_t n) {
  if (n < 1 || n > PickerMaxTagged || TaggedNames[n].empty()) return;
  MouseHide();
  --TaggedShown;
  --TaggedCount;
  const std::string blank12(12, static_cast<char>(kFullBlock));
  for (int16_t k = n; k <= PickerMaxTagged; ++k) {
    const bool last_filled = TaggedNames[k].empty();
    TaggedNames[k] = k < PickerMaxTagged ? TaggedNames[k + 1] : std::string();
    const int16_t y = static_cast<int16_t>(15 * k + 55);
    Text(490, y, 3, blank12);
    if (!TaggedNames[k].empty()) {
      Text(490, y, 15, FileNameOf(TaggedNames[k]));
    } else {
      Text(450, y, 3, std::string(3, static_cast<char>(kFullBlock)));
    }
    if (last_filled || TaggedNames[k].empty()) break;
  }
  MouseShow();
}

void PickerClearTags() {
  MouseHide();
  Fill(3, 450, 66, 640, 395);
  TaggedRowLines();
  BlackLine(480, 65, 480, 395);
  for (int16_t i = 1; i <= PickerMaxTagged; ++i) TaggedNames[i].clear();
  TaggedShown = 0;
  TaggedCount = 0;
  PickAllFiles = false;
  ButtonDrawRaised(Button::PickerTagAll);
  MouseShow();
}

void PickerToggleAll() {
  MouseHide();
  if (PickAllFiles) {
    ButtonDrawRaised(Button::PickerTagAll);
    PickAllFiles = false;
  } else {
    ButtonDrawPressed(Button::PickerTagAll);
    PickAllFiles = true;
  }
  MouseShow();
}

void PickerDoneTest() {
  if (TaggedMode()) {
    if (!TaggedNames[1].empty() || PickAllFiles) PickDone = true;
  } else if (TailMode()) {
    if (CommandTail.size() > 1) PickDone = true;
  }
}

void PickerPageMove(int16_t button, int16_t delta) {
  MouseHide();
  ButtonDrawPressed(button);
  const int16_t page = static_cast<int16_t>(PickerPage + delta);
  if (page >= 1 && page <= 5) {
    PickerPage = page;
    PickerDrawNames();
  }
  MouseHide();
  ButtonDrawRaised(button);
  MouseShow();
}

void PickerMove(int16_t d) {
  int16_t s = static_cast<int16_t>(PickerSelected + d);
  if (s > 130) s = 130;
  if (s <= 0) s = 1;
  if (s >= 105 && s <= 108) s = 109;
  PickerSelected = s;
  SoftPointerDraw(PickerSelected);
}

void PickerPress() {
  if (PickerSelected < 109) {
    PickerTakeSlot(PickerSelected);
  } else {
    PickerUntag(static_cast<int16_t>(PickerSelected - 108));
  }
}

void PickerPathField() {
  FieldMax = 28;
  FieldX = 260;
  FieldY = 442;
  FieldBack = 14;
  FieldText = 0;
  FieldCaret = 1;
  FieldMasked = false;
  EditBuffer = TrimRight(PickerDir);
  LineEditStart();
  ButtonDrawPressed(Button::PickerPath);
  LineEditActive = true;
}

void PickerChangeDir() {
  if (EditBuffer.empty() || EditBuffer.back() != '\\') EditBuffer = Cut(EditBuffer + "\\", PickerDirMax);
  pc::dos::SearchRec rec;
  const uint16_t error = pc::dos::FindFirst(EditBuffer + "*.*", kArchive, rec);
  bool found = false;
  for (uint16_t e = error; e == 0 && !found; e = pc::dos::FindNext(rec)) {
    found = (rec.attributes & (pc::dos::kDirectory | pc::dos::kVolumeId)) == 0;
  }
  pc::dos::FindClose(rec);
  if (!found) {
    PathMessage("PATH NOT FOUND");
  } else {
    PickerDir = EditBuffer;
    PickerReadDir();
    if (PickerCount > 1) SortNames(PickerNames, 1, PickerCount);
    PickerPage = 1;
    PickerDrawNames();
  }
  ButtonDrawRaised(Button::PickerPath);
  MouseShow();
}

void CloseField() {
  LineEditActive = false;
  LineEditCaret(0);
}

void Click() {
  MouseGetPos(MouseX, MouseY);
  if (TailMode()) {
    if (ButtonHit(Button::PickerUndo)) PickerDropLast();
    if (ButtonHit(Button::PickerDone)) PickerDoneTest();
  }
  if (TaggedMode()) {
    if (ButtonHit(Button::PickerTagAll)) PickerToggleAll();
    if (ButtonHit(Button::PickerUntag)) PickerClearTags();
    if (ButtonHit(Button::PickerDone)) PickerDoneTest();
  }
  if (ButtonHit(Button::PickerPageUp)) PickerPageMove(Button::PickerPageUp, -1);
  if (ButtonHit(Button::PickerPageDown)) PickerPageMove(Button::PickerPageDown, 1);
  if (ButtonHit(Button::PickerPath)) {
    PickerPathField();
    return;
  }
  if (ButtonHit(Button::PickerCancel)) PickerLastKey = Key::Esc;
  for (int j = 1; j <= 4; ++j) {
    for (int i = 1; i <= 26; ++i) {
      if (110 * j - 105 < MouseX && MouseX < 110 * j + 5 && 15 * i - 10 < MouseY &&
          MouseY < 15 * i + 5) {
        PickerTakeSlot(static_cast<int16_t>((j - 1) * 26 + i));
      }
    }
  }
  for (int i = 5; i <= 26; ++i) {
    if (480 < MouseX && MouseX < 640 && 15 * i - 10 < MouseY && MouseY < 15 * i + 5) {
      PickerUntag(static_cast<int16_t>(i - 4));
    }
  }
}

}  // namespace

std::string PickerDirectory() { return AddBackslash(PickerDir); }

void PickerReset() {
  PickMultiple = false;
  PickForExternal = false;
  for (std::string& s : TaggedNames) s.clear();
  TaggedCount = 0;
  PickAllFiles = false;
  CommandTail.clear();
  PickDone = false;
  PickerLastKey = 0;
  for (std::string& s : PickerNames) s.clear();
  PickerCount = 0;
  PickerDir.clear();
  PickerDirSlash.clear();
  PickerPage = 1;
  PickerSelected = 1;
  TaggedShown = 0;
}

void PickerStart() {
  MouseHide();
  if (NoMouse) PointerOnButtons = false;
  PickerSelected = 1;
  Fill(0, 0, 0, 640, 480);
  for (int16_t i = 1; i <= PickerMaxTagged; ++i) TaggedNames[i].clear();
  PickerDir = Cut(CurrentDir, PickerDirMax);
  PickerReadDir();
  // An empty directory has nothing to sort.
  if (PickerCount > 1) SortNames(PickerNames, 1, PickerCount);
  PickAllFiles = false;
  PickerPage = 1;
  PickerDrawNames();
  MouseHide();
  TaggedShown = 0;
  TaggedCount = 0;
  Fill(14, 255, 435, 500, 455);
  if (TailMode()) {
    Fill(14, 105, 405, 640, 425);
    ButtonDrawRaised(Button::PickerUndo);
    ButtonDrawRaised(Button::PickerDone);
  }
  if (TaggedMode()) {
    Fill(3, 450, 5, 640, 395);
    BlackLine(480, 65, 480, 395);
    Text(500, 15, 5, "TAGED FILES");
    ButtonDrawRaised(Button::PickerTagAll);
    ButtonDrawRaised(Button::PickerUntag);
    ButtonDrawRaised(Button::PickerDone);
  }
  for (int16_t b : {Button::PickerPageUp, Button::PickerPageDown, Button::PickerPath,
                    Button::PickerCancel}) {
    ButtonDrawRaised(b);
  }
  TaggedRowLines();
  Text(260, 442, 0, PickerDir);
  MouseShow();
  PickerLastKey = 0;
  CommandTail.clear();
  PickDone = false;
  SoftPointerDraw(PickerSelected);
}

void PickerStep() {
  if (MousePressCount(0) == 1) {
    if (LineEditActive) {
      CloseField();
      PickerChangeDir();
    } else {
      Click();
    }
  }
  while (pc::KeyPressed()) {
    PickerLastKey = pc::ReadKey();
    if (LineEditActive) {
      if (PickerLastKey == Key::Enter) {
        CloseField();
        PickerChangeDir();
      } else if (PickerLastKey == Key::Esc) {
        // The field closes and the picker ends as cancelled.
        CloseField();
        ButtonDrawRaised(Button::PickerPath);
        PathBox(PickerDir);
        MouseShow();
      } else {
        LineEditKey(PickerLastKey);
      }
      return;
    }
    const uint8_t key = PickerLastKey;
    if (key == Key::Enter) {
      if (NoMouse) {
        PickerPress();
        return;
      }
      Click();
      continue;  // a further waiting key
    }
    const uint8_t upper = UpperKey(key);
    if (TaggedMode()) {
      if (upper == 'L') PickerDoneTest();
      if (upper == 'T') PickerToggleAll();
      if (upper == 'U') PickerClearTags();
    }
    if (TailMode()) {
      if (upper == 'N') PickerDropLast();
      if (upper == 'L') PickerDoneTest();
    }
    if (upper == 'P') PickerPathField();
    if (key == 0) {
      PickerLastKey = pc::ReadKey();
      switch (PickerLastKey) {
        case Key::PgUp: PickerPageMove(Button::PickerPageUp, -1); break;
        case Key::PgDn: PickerPageMove(Button::PickerPageDown, 1); break;
        case Key::Left: PickerMove(-26); break;
        case Key::Up: PickerMove(-1); break;
        case Key::Right: PickerMove(26); break;
        case Key::Down: PickerMove(1); break;
        default: break;
      }
    }
    return;
  }
}

bool PickFiles() {
  PickerStart();
  while (PickerLastKey != Key::Esc && !PickDone) PickerStep();
  PointerOnButtons = true;
  return PickDone;
}

void PickerEditorStep(std::string& path) {
  path.clear();
  PickerStep();
  if (PickDone) {
    path = TaggedNames[1];
    PointerOnButtons = true;
  }
  if (PickerLastKey == Key::Esc) {
    PointerOnButtons = true;
    MouseHide();
  }
}
