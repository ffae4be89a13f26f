#include "terminal/chat.h"

#include <string>

#include "comm/port_table.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "shared/shell_state.h"
#include "terminal/capture_output.h"
#include "terminal/emulation.h"
#include "terminal/shell_hooks.h"
#include "terminal/terminal_window.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/keys.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

int16_t ChatRow = 33;
int16_t ChatColumn = 1;
uint8_t ChatKey = 0;

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kBs = 8;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;

constexpr int16_t ChatFirstRow = 33;
constexpr int16_t ChatLastRow = 50;
// BIOS cell rows of the lower half: pixels 320..463.
constexpr int16_t LowerTopCell = 21;
constexpr int16_t LowerBottomCell = 29;


void ShowLocalCaret() { CaretShow(TermCellX(ChatColumn), TermCaretY(ChatRow)); }

// One BIOS scroll step moves the lower half up by two rows.
void ScrollLowerHalf() {
  TermScrollUp(1, LowerTopCell, TermColumns, LowerBottomCell);
  ChatRow = ChatLastRow - 1;
}

void Send(uint8_t ch) {
  if (Port != nullptr) PortPutChar(Port, ch);
}

void SendExtended(uint8_t code) {
  Send(0);
  Send(code);
}

void ChatExtendedKey(uint8_t code) {
  if (code == Key::AltEquals) {
    RunShellHook(ShellHooks.DoorwayToggle);
  } else if (DoorwayMode) {
    SendExtended(code);
  } else if (code == Key::AltC) {
    ChatEnd();
  } else if (code == Key::AltP) {
    RunShellHook(ShellHooks.ChangePath);
  } else if (code == Key::Up || code == Key::Left || code == Key::Right || code == Key::Down) {
    SendExtended(code);
  }
}

void ChatKeyboard() {
  if (!pc::KeyPressed()) return;
  ChatKey = pc::ReadKey();
  if (ChatKey != 0) {
    Send(ChatKey);
    if (ChatKey == kCr) {
      ChatWriteLocal(kCr);
      ChatWriteLocal(kLf);
    } else {
      ChatWriteLocal(ChatKey);
    }
    if (ChatKey == Key::Esc) ChatEnd();
    return;
  }
  ChatKey = pc::ReadKey();
  ChatExtendedKey(ChatKey);
}

void ChatMouse() {
  MouseGetPos(MouseX, MouseY);
  if (ButtonHit(Button::MainPath)) RunShellHook(ShellHooks.ChangePath);
  if (ButtonHit(Button::MainDoorWay)) RunShellHook(ShellHooks.DoorwayToggle);
  if (ButtonHit(Button::MainChat)) ChatEnd();
}

}  // namespace

void ChatStart() {
  TerminalWindow.ChatActive = true;
  ChatRow = ChatFirstRow;
  ChatColumn = 1;
  pc::SetFillStyle(pc::SolidFill, 14);
  pc::Bar(0, 304, 639, 313);
  pc::SetColor(1);
  pc::OutTextXY(50, 305, "CHAT MODE: Your on the botton half");
}

void ChatWriteLocal(uint8_t ch) {
  if (ch == kBel) {
    pc::ConsoleWrite(std::string(1, static_cast<char>(kBel)));
    return;
  }
  if (ch == kBs) {
    if (ChatColumn < 2) return;
    ChatColumn = static_cast<int16_t>(ChatColumn - 1);
    CaretRestore();
    // The cell and the one after it: the nine-pixel bars of typed characters reach there.
    pc::SetFillStyle(pc::SolidFill, 0);
    pc::Bar(TermCellX(ChatColumn), TermCellY(ChatRow), static_cast<int16_t>(8 * ChatColumn + 8),
            static_cast<int16_t>(TermCellY(ChatRow) + 7));
    ShowLocalCaret();
    return;
  }
  if (ch == kCr) {
    ChatColumn = 1;
    CaretRestore();
    ShowLocalCaret();
    return;
  }
  if (ch == kLf) {
    CaretRestore();
    ChatRow = static_cast<int16_t>(ChatRow + 1);
    if (ChatRow > ChatLastRow) ScrollLowerHalf();
    ShowLocalCaret();
    return;
  }
  if (ChatColumn == TermColumns + 1) {
    ChatColumn = 1;
    ChatRow = static_cast<int16_t>(ChatRow + 1);
    if (ChatRow > ChatLastRow) {
      CaretRestore();
      ScrollLowerHalf();
    }
  }
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(TermCellX(ChatColumn), TermCellY(ChatRow), static_cast<int16_t>(8 * ChatColumn),
          static_cast<int16_t>(TermCellY(ChatRow) + 7));
  CaretRestore();
  pc::SetColor(10);  // light green
  pc::OutTextXY(TermCellX(ChatColumn), TermCellY(ChatRow), std::string(1, static_cast<char>(ch)));
  ChatColumn = static_cast<int16_t>(ChatColumn + 1);
  ShowLocalCaret();
}

void ChatEnd() {
  MouseHide();
  TerminalWindow.ChatActive = false;
  TermClear();
  ButtonDrawRaised(Button::MainChat);
  ChatKey = Key::Esc;
  MouseShow();
}

void ChatMode() {
  MouseHide();
  TermClear();
  ButtonDrawPressed(Button::MainChat);
  ChatStart();
  ChatKey = 0;
  MouseShow();
  while (ChatKey != Key::Esc) {
    // A closed window leaves chat mode; the terminal loop then ends the program.
    if (pc::CloseRequested()) {
      ChatEnd();
      break;
    }
    if (Port != nullptr && PortCharReady(Port)) {
      uint8_t ch = 0;
      PortGetChar(Port, ch);
      EmulateChar(ch);
      if (CaptureWriteFailed) RunShellHook(ShellHooks.CaptureReportFailure);
    }
    PollCounter = static_cast<uint8_t>(PollCounter + 1);
    if (PollCounter > 10) {
      PollCounter = 0;
      const std::string now = TimeString();
      if (now != LastTime) {
        LastTime = now;
        CaretBlink();
      }
      if (MousePressCount(0) == 1) ChatMouse();
    }
    if (ChatKey != Key::Esc) ChatKeyboard();
  }
}
