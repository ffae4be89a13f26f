// The hot-key actions of the main loop. The screens behind most of them are built with
// their own subsystems; until then the action returns to the loop at once.
#include "app/actions.h"

#include "app/editor_pump.h"
#include "app/main_loop.h"
#include "app/transfer_menu.h"
#include "config/directory_files.h"
#include "config/directory_state.h"
#include "config/settings.h"
#include "dialer/auto_login.h"
#include "dialer/directory_screen.h"
#include "editor/text_editor.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "protocols/framework.h"
#include "setup/line_setup.h"
#include "setup/setup_menu.h"
#include "shared/shell_state.h"
#include "terminal/capture_output.h"
#include "terminal/terminal_window.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

std::atomic<uint32_t> AutoDownloadStarts{0};
std::atomic<uint32_t> AutoDownloadEnds{0};

void SaveExitFiles() {
  ExitFilesPending = false;
  SaveAutoLogins();
  SaveSettings();
  SaveDirectory();
}

void ExitProgram() {
  SaveExitFiles();
  if (CaptureRaw || CaptureText) {
    CaptureRaw = false;
    CaptureText = false;
    if (CaptureHandle != CaptureNoHandle) pc::dos::Close(CaptureHandle);
    CaptureHandle = CaptureNoHandle;
  }
  pc::RestoreCrtMode();
  // The port stays open here: the port layer's exit handling closes it and gives the
  // UART back as it was found.
  pc::Halt(0);
}

void DoorwayToggle() {
  MouseHide();
  if (DoorwayMode) {
    ButtonDrawRaised(Button::MainDoorWay);
    DoorwayMode = false;
  } else {
    ButtonDrawPressed(Button::MainDoorWay);
    DoorwayMode = true;
  }
  MouseShow();
}

void OpenSetup() {
  TermSaveArea();
  MouseSetYRange(0, 480);
  SetupInit();
  SetupMenu();
  // The setup screen covered the band between the button row and the terminal rows too.
  TermRestoreScreen();
  MainButtonRow();
}

void OpenDialingDirectory() {
  LineEditActive = false;
  MouseHide();
  TermSaveArea();
  MouseSetYRange(0, 480);
  ConnectedEntry.clear();
  Connected = false;
  OpenDirectoryScreen();
  MouseHide();
  MouseSetYRange(0, 44);
  TermRestoreScreen();
  PlayAutoLogin();  // nothing unless an entry got CONNECT
  MainButtonRow();
}
void AutoZmodemDownload() {
  if (!ZmodemDownload()) {
    AlarmBeep();
    AutoDownloadEnds.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // An editor opened over the download stays until the user closes it, then the
  // terminal comes back as it was when it opened, under the header again.
  const bool restore = EditorOpen || EditorJustClosed;
  while (EditorOpen) EditorPumpStep();
  EditorJustClosed = false;
  if (restore) {
    MouseHide();
    TermRestoreArea();
    TransferStatusRedraw(ProtocolType::Zmodem);
  }
  // The outcome stays readable under the protocol's name while the alarm sounds.
  ShowTransferOutcome(LastTransferStatus);
  AlarmBeep();
  MouseHide();
  TransferStatusHeaderClear();
  MainButtonRow();
  AutoDownloadEnds.fetch_add(1, std::memory_order_relaxed);
}
