// The program's entry: the start-up order with the start-up files, and the start-up
// screen.
#include "app/vamrix_main.h"

#include "app/actions.h"
#include "app/capture.h"
#include "app/main_loop.h"
#include "app/transfer_menu.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "config/settings.h"
#include "editor/text_editor.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "setup/button_captions.h"
#include "shared/shell_state.h"
#include "terminal/emulation.h"
#include "terminal/scroll_back.h"
#include "terminal/shell_hooks.h"
#include "terminal/terminal_window.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/toolkit_reset.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {

// Set once the graphics screen is on, so that an error exit can give the screen back in
// text mode with its message readable.
bool graphics_on = false;
pc::ExitProcedure saved_exit = nullptr;

void ShellExit() {
  pc::SetExitProc(saved_exit);
  // A window closed or a SIGTERM while a screen other than the main loop had the program
  // (the start-up alarm, say) ends it here once the grace is over: nothing is lost.
  if (ExitFilesPending && pc::ExitCode() == 0 && pc::CloseRequested()) SaveExitFiles();
  if (pc::ExitCode() != 0 && graphics_on) pc::RestoreCrtMode();
}

// Every global of the shell to its start value, so that a second start in the same
// process begins as the first did.
void ResetShellState() {
  ToolkitReset();
  Port = nullptr;
  CaptureRaw = false;
  CaptureText = false;
  DoorwayMode = false;
  ReceiveWindow = "123456";
  LastKey = 0;
  PollCounter = 0;
  LastTime.clear();
  CurrentDir.clear();
  ExitFilesPending = false;
  AutoDownloadStarts.store(0, std::memory_order_relaxed);
  AutoDownloadEnds.store(0, std::memory_order_relaxed);
  AutoDownloadHeld = false;
  AutoDownloadQuiet = EventTimer{};
  TransferMenuReset();
  // The terminal's screens reach the shell's actions through these.
  ShellHooks = {ChangePath, DoorwayToggle, CaptureReportFailure, MainButtonRow};
  graphics_on = false;
}

// The product logo in the lower panel: a V over a carrier trace, in lines only.
void DrawLogo(int16_t x, int16_t y) {
  pc::SetLineStyle(pc::SolidLn, 0, pc::NormWidth);
  pc::SetColor(1);  // blue
  pc::Line(x, y, x + 14, y + 40);
  pc::Line(x + 14, y + 40, x + 28, y);
  pc::Line(x + 4, y, x + 14, y + 30);
  pc::Line(x + 14, y + 30, x + 24, y);
  pc::SetColor(15);  // white: the signal
  const int16_t base = y + 20;
  int16_t px = x + 34;
  int16_t py = base;
  const int16_t heights[] = {-12, 12, -18, 18, -8, 8, -14, 14, -4, 4, 0};
  for (int16_t h : heights) {
    pc::Line(px, py, px + 10, base + h);
    px = static_cast<int16_t>(px + 10);
    py = static_cast<int16_t>(base + h);
  }
  pc::SetColor(0);  // black underline
  pc::Line(x, y + 44, x + 146, y + 44);
}

void StartUpScreen() {
  pc::SetFillStyle(pc::XHatchFill, 9);
  pc::Bar(0, 0, 640, 480);
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(10, 10, 300, 145);
  pc::Bar(460, 410, 630, 470);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 5);
  pc::SetColor(0);
  pc::OutTextXY(30, 20, "Vamrix");
  pc::SetColor(9);
  pc::OutTextXY(28, 18, "Vamrix");
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetColor(0);
  pc::OutTextXY(30, 60, "Version 1.00");
  pc::SetColor(9);
  pc::OutTextXY(29, 59, "Version 1.00");
  DrawLogo(470, 420);
  MouseShow();
  // The key is left in the buffer: it is the first key the main loop handles. A closed
  // window also ends the wait; the main loop then runs the exit action.
  while (!pc::KeyPressed() && MousePressCount(0) != 1 && !pc::CloseRequested()) {
  }
  MouseHide();
}

}  // namespace

void StartUpFiles() {
  std::string dir;
  pc::dos::GetDir(0, dir);
  // A root ("C:\") already ends in a backslash.
  HomeDir = dir.size() == 3 ? dir : dir + "\\";
  // The file picker and the editor start from here until the user changes the path.
  CurrentDir = HomeDir;
  LoadSettings();
  SoftPointerDrawn = false;
  NoMouse = !MouseReset();
  PointerOnButtons = true;
  CaretBufferAllocate();
  LoadButtonFile();
  FillButtonCaptions();
}

void VamrixMain() {
  // 1. The run-time is up: keyboard, delays and files work.
  // 2. Every part of the program is resident; there are no overlays to load.
  // 3. The graphics library keeps its state until InitGraph; nothing is drawn yet.
  // 4. CheckedAlloc reports a shortage itself; there is no allocation hook to install.
  ResetShellState();
  // 5. The port layer's stubs, its open-port table and its end-of-program clean-up.
  PortLayerStartUp();
  saved_exit = pc::GetExitProc();
  pc::SetExitProc(ShellExit);
  // 6. HomeDir, vamrix.cfg, directory and auto-login files, mouse, buttons, captions.
  StartUpFiles();
  ExitFilesPending = true;
  // 7. The terminal window, which runs the VGA check: it returns only with graphics on.
  TermInit();
  graphics_on = true;
  // 8. The emulation and the scroll-back ring.
  EmulationReset();
  ScrollBackReset();
  // 9. The editor closed, the text-cell layer homed.
  EditorReset();
  // 10. The real port operations, the tick timers. (The transfer framework's date base
  //     comes with the transfer protocols.)
  UartDriverInstall();
  TimersStartUp();
  // 11.
  SelectedItem = 0;
  pc::SetBreakCheck(false);
  CaptureRaw = false;
  CaptureText = false;
  // 12.
  StartUpScreen();
  // 13.
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(0, 0, 639, 479);
  // 14.
  DoorwayMode = false;
  ReceiveWindow = "123456";
  TermSetForeground(15);
  // 15.
  MainButtonRow();
  // 16.
  LastTime = TimeString();
  // 17.
  OpenMainPort();
  // 18.
  MainLoop();
}
