// Alt-T and main button 3: the text editor over the terminal, driven by its pump until it
// closes.
#include "app/editor_pump.h"

#include "app/actions.h"
#include "app/main_loop.h"
#include "editor/text_editor.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "terminal/terminal_window.h"
#include "ui/caret.h"
#include "ui/file_picker.h"
#include "ui/keys.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {
constexpr uint16_t LeftButton = 0;
constexpr uint8_t OpenValue = 32;  // the open event's value is not used
}  // namespace

void EditorPumpStep() {
  // Load's picker has the screen: it gets the whole pass.
  if (EditorFileRequest) {
    PickerEditorStep(PickedPath);
    if (!PickedPath.empty()) {
      EditorFileRequest = false;
      EditorEvent(EvLoadFile, 0);
    } else if (PickerLastKey == Key::Esc) {  // Esc or the picker's cancel button
      EditorFileRequest = false;
      EditorEvent(EvPickerCancelled, 0);
    }
    return;
  }
  if (EditorOpen && pc::KeyPressed()) {
    const uint8_t code = pc::ReadKey();
    if (code != 0) {
      EditorEvent(EvChar, code);
    } else if (LineEditActive) {
      // The name field reads the second code itself.
      EditorEvent(EvChar, 0);
    } else {
      EditorEvent(EvExtendedKey, pc::ReadKey());
    }
  }
  if (EditorOpen && !EditorQuestion) {
    const std::string now = TimeString();
    if (now != LastTime) {
      LastTime = now;
      CaretBlink();
    }
  }
  if (MousePressCount(LeftButton) == 1) {
    MouseGetPos(MouseX, MouseY);
    if (EditorOpen) EditorEvent(EvClick, 0);
  }
}

void OpenTextEditor() {
  MouseHide();
  TermSaveArea();
  EditorEvent(EvOpen, OpenValue);
  while (EditorOpen) EditorPumpStep();
  // The editor's buttons, boxes and panel reach below the button row, down to the first
  // terminal row: that band goes back to black with the rest of the terminal.
  TermRestoreScreen();
  MainButtonRow();
}
