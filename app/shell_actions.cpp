// The DOS shell, the change of the current directory and the modem hang-up.
#include "app/actions.h"

#include "app/main_loop.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "terminal/terminal_window.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/popup.h"
#include "ui/screen_helpers.h"

namespace {

constexpr size_t PathAnswerMax = 50;

// A modem takes "+++" as its escape only after a second of silence (S12 = 50 fiftieths).
// The timer runs out 22 ticks after the tick of the last byte: at least 1.15 s of silence
// wherever in its tick that byte went.
constexpr int32_t EscapeGuardTicks = 21;
// Long enough for any modem to see DTR off (S25 is a twentieth of a second by default).
constexpr uint16_t DtrDropMs = 500;
constexpr uint16_t EscapeToResetMs = 2000;
// The output still queued is given this long to leave before the hang-up goes on.
constexpr int32_t DrainTicks = 182;

// "C:" and "\" are roots: without their backslash they name something else (the drive's
// own current directory, or nothing).
bool IsRoot(const std::string& dir) {
  return dir == "\\" || (dir.size() == 3 && dir[1] == ':' && dir[2] == '\\');
}

// The current directory of the current drive with its trailing backslash.
std::string CurrentDirectory() {
  std::string dir;
  pc::dos::GetDir(0, dir);
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

void WaitForEscapeGuard() {
  PortRecord* port = Port;
  if (port->LastPutTick < 0) return;  // nothing sent yet: the line has been quiet
  int32_t last_sent = port->LastPutTick;
  if (port->QueuedAtLastPut) {
    // The last byte left after its put, at a moment nobody noted: bytes still in the
    // ring go out first, and the guard counts from when the ring is found empty.
    PortDrainOutput(port, DrainTicks);
    last_sent = static_cast<int32_t>(pc::BiosTicks());
  }
  EventTimer since_last;
  since_last.StartTick = last_sent;
  since_last.ExpireTick = last_sent + EscapeGuardTicks;
  while (!TimerExpired(since_last)) DelayMs(20);
}

}  // namespace

void DosShell() {
  TermSaveArea();
  MouseHide();
  pc::RestoreCrtMode();
  // The port stays open with its interrupt handler: what arrives meanwhile waits in the
  // receive ring, and hardware flow control holds the far end once the ring is full.
  int exit_code = 0;
  pc::dos::Exec(pc::dos::GetEnv("comspec"), "", exit_code);
  ReenterGraphics();
  MainButtonRow();
  TermRestoreArea();
  CurrentDir = CurrentDirectory();
}

void ChangePath() {
  SaveUnder(150, 70, 490, 130);
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(150, 70, 490, 130);
  pc::SetFillStyle(pc::SolidFill, 14);
  pc::Bar(160, 93, 480, 117);
  pc::SetColor(1);
  pc::OutTextXY(160, 75, "TYPE IN NEW CURRENT PATH");
  std::string answer;
  InputField(answer, 28, 170, 100, CurrentDir, Button::MainPath, false);
  if (answer.size() > PathAnswerMax) answer.resize(PathAnswerMax);
  std::string dir = answer;
  if (!dir.empty() && dir.back() == '\\' && !IsRoot(dir)) dir.pop_back();
  if (!answer.empty() && pc::dos::ChDir(dir) == pc::dos::kOk) {
    // Kept as DOS gives it back, so a relative answer (SUB, ..) is still right after the
    // next change.
    CurrentDir = CurrentDirectory();
  } else {
    MouseHide();
    pc::SetFillStyle(pc::SolidFill, 14);
    pc::Bar(160, 93, 480, 117);
    pc::SetColor(1);
    pc::OutTextXY(170, 100, "PATH NOT FOUND");
    DelayMs(3000);
  }
  MouseHide();
  RestoreUnder(150, 70);
  MouseShow();
}

void HangUp() {
  MouseHide();
  ButtonDrawPressed(Button::MainHangUp);
  if (MainPortOpen()) {
    // DTR off hangs up a modem that follows DTR and a plain serial line; the escape and
    // the reset then reach one that ignores it.
    PortSetDTR(Port, false);
    DelayMs(DtrDropMs);
    PortSetDTR(Port, true);
    WaitForEscapeGuard();
    PortPutChar(Port, '+');
    PortPutChar(Port, '+');
    PortPutChar(Port, '+');
    DelayMs(EscapeToResetMs);
    PortPutChar(Port, 'A');
    PortPutChar(Port, 'T');
    PortPutChar(Port, 'Z');
    PortPutChar(Port, 13);
  }
  ButtonDrawRaised(Button::MainHangUp);
  MouseShow();
}
