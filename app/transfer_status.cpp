// The transfer-status display and the user-abort test, called by every protocol while
// it runs.
#include "app/transfer_menu.h"

#include "app/editor_pump.h"
#include "app/main_loop.h"
#include "app/transfer_outcome.h"
#include "comm/port_table.h"
#include "editor/text_editor.h"
#include "shared/shell_state.h"
#include "terminal/terminal_window.h"

#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "protocols/framework.h"
#include "protocols/machine.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/keys.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {

// The widest number the status draws: a 32-bit value has ten digits (80 pixels).
constexpr int16_t kNumberWidth = 80;
// The outcome's two lines under the protocol's name: the code, then the reason.
constexpr int16_t kOutcomeX = 400;
constexpr int16_t kOutcomeY = 24;
constexpr int16_t kReasonY = 36;

void Bar(uint8_t colour, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(x1, y1, x2, y2);
}

void Text(int16_t x, int16_t y, uint8_t colour, const std::string& s) {
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetColor(colour);
  pc::OutTextXY(x, y, s);
}

// Sizes and counts are unsigned 32-bit: a file over 2 GB is no negative number.
std::string Number(uint32_t n) { return std::to_string(n); }

}  // namespace

uint32_t TransferCps(uint32_t bytes, uint32_t ticks) {
  if (ticks == 0) return 0;
  const double cps = static_cast<double>(bytes) / (static_cast<double>(ticks) / 18.2);
  // Gigabytes in one tick do not fit the 32-bit value: it stops at the largest.
  return cps >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(cps);
}

std::string TransferOutcomeText(uint16_t status) {
  return TransferSucceeded(status) ? "TRANSFER COMPLETE" : "TRANSFER FAILED " + IntToStr(status);
}

void TransferStatusHeader() {
  MouseHide();
  Bar(3, 0, 0, 639, 60);
  Text(130, 5, 12, "FILENAME");
  Text(250, 5, 12, "FILESIZE");
  Text(250, 40, 12, "CPS");
  Text(130, 40, 12, "LAST STATUS");
  ButtonDrawRaised(Button::StatusTextEdit);
  ButtonDrawRaised(Button::StatusStop);
  MouseSetYRange(0, 44);
  MouseSetXRange(0, 110);
  MouseShow();
}

void TransferStatusHeaderClear() {
  // The header's bar reaches y 60, below the button row and above the terminal's rows.
  Bar(0, 0, 0, 639, 60);
}

namespace {

void TransferTitle(uint8_t type) {
  MouseHide();
  Text(400, 5, 1, ProtocolName(type) + " TRANSFER");
  MouseShow();
}

void OutcomeLines(uint8_t colour, const std::string& first, const std::string& second) {
  MouseHide();
  Bar(3, kOutcomeX, 20, 639, kReasonY + 11);
  Text(kOutcomeX, kOutcomeY, colour, first);
  if (!second.empty()) Text(kOutcomeX, kReasonY, colour, second);
  MouseShow();
}

// A batch file passed over: named where the outcome will stand, with the reason.
void SkipNote() {
  const TransferWatch& watch = RunningTransfer;
  if (watch.FilesSkipped == 0) return;
  OutcomeContext sending;
  OutcomeLines(4, "SKIPPED " + watch.LastSkipped, TransferFailureReason(watch.LastSkipError, sending));
}

}  // namespace

void TransferStatusRedraw(uint8_t type) {
  TransferStatusHeader();
  TransferTitle(type);
  SkipNote();
}

TransferResult ShowTransferOutcome(uint16_t status) {
  const bool carrier = MainPortOpen() && CarrierUp(Port);
  const TransferResult result = MakeTransferResult(status, RunningTransfer, carrier);
  const bool ok = result.Code == 0;
  OutcomeLines(ok ? 1 : 4, TransferOutcomeText(result.Code), result.Reason);
  return result;
}

void ShellShowStatus(TransferRecord* p, bool starting, bool /*ending*/) {
  if (starting) TransferStatusRedraw(GetProtocolType(p));
  const uint32_t size = GetFileSize(p);
  const uint32_t bytes = GetBytesTransferred(p);
  const uint32_t cps = TransferCps(bytes, GetElapsedTicks(p));
  if (EditorOpen) {
    // The editor has the screen: a small box, or nothing while its picker is up.
    if (EditorFileRequest) return;
    MouseHide();
    Bar(8, 370, 20, 620, 60);
    Text(370, 20, 14, GetFileName(p));
    Text(490, 20, 14, Number(size));
    Text(490, 30, 14, Number(bytes));
    Text(370, 40, 14, Number(cps));
    Text(370, 50, 14, IntToStr(GetBlockErrors(p)));
    MouseShow();
    return;
  }
  MouseHide();
  // Each bar is as wide as the longest value drawn on it, so no digit is left behind.
  Bar(3, 130, 15, 250 + kNumberWidth - 1, 35);
  Bar(3, 130, 50, 320, 60);
  Bar(3, 282, 40, 282 + kNumberWidth - 1, 50);
  Text(130, 15, 14, GetFileName(p));
  Text(250, 15, 14, Number(size));
  Text(250, 25, 14, Number(bytes));
  Text(130, 50, 14, IntToStr(GetBlockErrors(p)));
  Text(282, 40, 14, Number(cps));
  MouseShow();
  if (starting) return;  // the redraw showed the note
  SkipNote();
}

namespace {

// The editor over a running transfer: typing and clicks go to it, the transfer goes on.
void OpenEditorOverTransfer() {
  TermSaveArea();
  MouseHide();
  EditorEvent(EvOpen, 32);
}

}  // namespace

bool ShellAbortHook() {
  bool stop = false;
  // A carrier that was there and is gone at the end means the line was lost.
  if (MainPortOpen() && CarrierUp(Port)) RunningTransfer.CarrierSeen = true;
  if (EditorOpen) {
    EditorPumpStep();
    return false;
  }
  if (EditorJustClosed) {
    EditorJustClosed = false;
    TermRestoreArea();
    // The header is drawn afresh: the protocol's name goes back on it.
    if (CurrentTransfer != nullptr) {
      TransferStatusRedraw(GetProtocolType(CurrentTransfer));
    } else {
      TransferStatusHeader();
    }
    MouseShow();
  }
  if (pc::KeyPressed()) {
    const uint8_t key = pc::ReadKey();
    if (key == Key::Esc) stop = true;
    if (key == 'T' || key == 't') OpenEditorOverTransfer();
    // Alt-X stops the transfer, and the program's exit follows it; other extended keys
    // are read whole and ignored.
    if (key == 0 && pc::ReadKey() == Key::AltX) {
      RunningTransfer.ExitAsked = true;
      stop = true;
    }
  }
  if (!EditorOpen && MousePressCount(0) == 1) {
    MouseGetPos(MouseX, MouseY);
    if (ButtonHit(Button::StatusTextEdit)) OpenEditorOverTransfer();
    if (ButtonHit(Button::StatusStop)) stop = true;
  }
  if (stop) RunningTransfer.UserStopped = true;
  return stop;
}
