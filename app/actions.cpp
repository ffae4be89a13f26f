// The hot-key actions of the main loop. The screens behind most of them are built with
// their own subsystems; until then the action returns to the loop at once.
#include "app/actions.h"

#include "app/shell_state.h"
#include "config/directory_files.h"
#include "config/settings.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "terminal/capture_output.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

std::atomic<uint32_t> AutoDownloadStarts{0};

void ExitProgram() {
  SaveAutoLogins();
  SaveSettings();
  SaveDirectory();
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
    ButtonDrawRaised(5);
    DoorwayMode = false;
  } else {
    ButtonDrawPressed(5);
    DoorwayMode = true;
  }
  MouseShow();
}

// The text editor and its pump come with the editor.
void OpenTextEditor() {}
// The setup screens come with their own work.
void OpenSetup() {}
// The dialing-directory screen, dialers and auto-login come with their own work.
void OpenDialingDirectory() {}
// The file-transfer menu comes with the transfer protocols.
void FileTransferMenu() {}
// The Zmodem receiver comes with the transfer protocols.
void AutoZmodemDownload() {}
