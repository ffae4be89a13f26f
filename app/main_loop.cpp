// The main terminal loop: keys to the remote or to the hot-key actions, one received byte
// per pass through the emulation, and on every eleventh pass the caret and the mouse.
#include "app/main_loop.h"

#include <algorithm>

#include "app/actions.h"
#include "app/capture.h"
#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "config/settings.h"
#include "platform/pc/bios.h"
#include "platform/pc/rtl.h"
#include "shared/shell_state.h"
#include "terminal/capture_output.h"
#include "terminal/emulation.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/keys.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

const std::string ZmodemRequestHeader = std::string("**") + '\x18' + "B00";
bool AutoDownloadHeld = false;
EventTimer AutoDownloadQuiet;

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LeftButton = 0;
constexpr uint8_t SlowPassAfter = 10;  // the slow work runs when PollCounter passes this

// An extended key as the PC keyboard encodes it: 0, then the code.
void SendExtendedKey(uint8_t code) {
  if (!MainPortOpen()) return;
  PortPutChar(Port, 0);
  PortPutChar(Port, code);
}

void SendLastKeyExtended() { SendExtendedKey(LastKey); }

struct HotKey {
  uint8_t code;
  void (*action)();
};

const HotKey HotKeys[] = {
    {Key::AltX, ExitProgram},       {Key::AltJ, DosShell},
    {Key::AltT, OpenTextEditor},    {Key::AltA, CaptureToggle},
    {Key::AltEquals, DoorwayToggle}, {Key::AltS, OpenSetup},
    {Key::AltD, OpenDialingDirectory}, {Key::AltH, HangUp},
    {Key::AltB, ScrollBack},        {Key::AltP, ChangePath},
    {Key::AltC, ChatMode},          {Key::AltF, FileTransferMenu},
    {Key::PgUp, FileTransferMenu},  {Key::PgDn, FileTransferMenu},
    // The cursor keys go to the remote in the keyboard's own encoding.
    {Key::Up, SendLastKeyExtended}, {Key::Left, SendLastKeyExtended},
    {Key::Right, SendLastKeyExtended}, {Key::Down, SendLastKeyExtended},
};

// The action of main button n, 1..12.
void (*const ButtonActions[13])() = {
    nullptr,        ExitProgram, DosShell,  OpenTextEditor, CaptureToggle,
    DoorwayToggle,  OpenSetup,   OpenDialingDirectory, HangUp, ScrollBack,
    ChangePath,     ChatMode,    FileTransferMenu,
};

// The order in which a click is tested against the main buttons: the two rows' buttons
// are interleaved as they are laid out.
const int ButtonTestOrder[12] = {Button::MainExit,     Button::MainDosShell,   Button::MainHangUp,
                                 Button::MainTextEdit, Button::MainScrollBack, Button::MainCapture,
                                 Button::MainPath,     Button::MainDoorWay,    Button::MainChat,
                                 Button::MainSetup,    Button::MainFiles,      Button::MainDial};

void HandleExtendedKey(uint8_t code) {
  if (DoorwayMode) {
    if (code == Key::AltEquals) {
      DoorwayToggle();
    } else {
      SendExtendedKey(code);
    }
    return;
  }
  // Codes not in the table are ignored.
  if (MainAction action = HotKeyAction(code)) action();
}

void HandleKeyboard() {
  if (!pc::KeyPressed()) return;
  LastKey = pc::ReadKey();
  if (LastKey != 0) {
    // No local echo: the remote echoes what it wants shown.
    if (MainPortOpen()) PortPutChar(Port, LastKey);
    return;
  }
  LastKey = pc::ReadKey();
  HandleExtendedKey(LastKey);
}

void HandleReceived() {
  if (!MainPortOpen()) return;
  if (!PortCharReady(Port)) {
    if (AutoDownloadHeld && TimerExpired(AutoDownloadQuiet)) AutoDownloadHeld = false;
    return;
  }
  uint8_t ch = 0;
  PortGetChar(Port, ch);
  if (AutoDownloadHeld) TimerStart(AutoDownloadQuiet, AutoDownloadQuietTicks);
  EmulateChar(ch);
  // The last six bytes: shifted in place, the string keeps its length and its storage.
  if (ReceiveWindow.empty()) {
    ReceiveWindow += static_cast<char>(ch);
  } else {
    std::copy(ReceiveWindow.begin() + 1, ReceiveWindow.end(), ReceiveWindow.begin());
    ReceiveWindow.back() = static_cast<char>(ch);
  }
  // The header's last byte first: the whole window is compared only when it could match.
  if (ch == static_cast<uint8_t>(ZmodemRequestHeader.back()) && ReceiveWindow == ZmodemRequestHeader &&
      Settings.AutoDownload == 'y' && !AutoDownloadHeld) {
    AutoDownloadStarts.fetch_add(1, std::memory_order_relaxed);
    AutoZmodemDownload();
  }
}

void HandleMainButtons() {
  MouseGetPos(MouseX, MouseY);
  if (int button = MainButtonAt()) ButtonActions[button]();
}

}  // namespace

void HoldAutoDownload() {
  AutoDownloadHeld = true;
  TimerStart(AutoDownloadQuiet, AutoDownloadQuietTicks);
}

MainAction HotKeyAction(uint8_t code) {
  for (const HotKey& hot : HotKeys) {
    if (hot.code == code) return hot.action;
  }
  return nullptr;
}

MainAction MainButtonAction(int n) {
  return n >= Button::MainExit && n <= Button::MainFiles ? ButtonActions[n] : nullptr;
}

int MainButtonAt() {
  for (int button : ButtonTestOrder) {
    if (ButtonHit(static_cast<int16_t>(button))) return button;
  }
  return 0;
}

void WriteString(const std::string& s) {
  for (char c : s) EmulateChar(static_cast<uint8_t>(c));
}

void MainButtonRow() {
  ButtonDrawRaised(Button::MainExit);
  ButtonDrawRaised(Button::MainDosShell);
  ButtonDrawRaised(Button::MainTextEdit);
  if (CaptureRaw || CaptureText) {
    ButtonDrawPressed(Button::MainCapture);
  } else {
    ButtonDrawRaised(Button::MainCapture);
  }
  if (DoorwayMode) {
    ButtonDrawPressed(Button::MainDoorWay);
  } else {
    ButtonDrawRaised(Button::MainDoorWay);
  }
  for (int button = Button::MainSetup; button <= Button::MainFiles; ++button) {
    ButtonDrawRaised(button);
  }
  MouseSetYRange(0, 44);
  MouseSetXRange(0, 639);
  MouseShow();
}

bool MainPortOpen() { return Port != nullptr; }

void OpenMainPort() {
  const uint8_t com = static_cast<uint8_t>(Settings.ComPort - 1);
  uint8_t parity = 0;
  switch (Settings.Parity) {
    case 'o': parity = 1; break;
    case 'e': parity = 2; break;
    case 'm': parity = 3; break;
    case 's': parity = 4; break;
    default: parity = 0; break;  // 'n'
  }
  WriteString("Vamrix Vershion 1.00 was released FEB-27-1994.\r\n");
  PortOpen(Port, com, Settings.BaudRate, parity, static_cast<uint8_t>(Settings.DataBits),
           static_cast<uint8_t>(Settings.StopBits), PortRingBytes, PortRingBytes,
           PortOption::Default);
  if (CommStatusGet() != CommOk) {
    // Nothing is sent to or read from a port that did not open.
    Port = nullptr;
  } else {
    if (Settings.HardwareFlow == 'y') {
      PortHardwareFlowOn(Port, FlowStopLevel, FlowStartLevel, HardwareFlowOptions);
    } else {
      PortHardwareFlowOff(Port);
    }
    PortSetDTR(Port, true);
    if (Settings.SoftwareFlow == 'y') {
      PortSoftwareFlowOn(Port, FlowStopLevel, FlowStartLevel, SoftwareFlowOptions);
    } else {
      PortSoftwareFlowOff(Port);
    }
  }
  if (CommStatusGet() != CommOk) {
    WriteString("Failed to open port\r\n");
    AlarmBeep();
    return;
  }
  WriteString("Vamrix IS READY.\r\n");
  // The modem gets the string as slowly as a typist would give it (50 ms a character).
  TypeToPort(Settings.InitString);
  TypeToPort(std::string(1, static_cast<char>(CarriageReturn)));
  DelayMs(100);
}

void MainLoopPass() {
  HandleKeyboard();
  HandleReceived();
  if (CaptureWriteFailed) CaptureReportFailure();
  ++PollCounter;
  if (PollCounter > SlowPassAfter) {
    PollCounter = 0;
    std::string now = TimeString();
    if (now != LastTime) {
      LastTime = now;
      CaretBlink();
    }
    if (MousePressCount(LeftButton) == 1) HandleMainButtons();
  }
}

void MainLoop() {
  while (true) {
    // A closed window ends the program as Alt-X does, so nothing is lost.
    if (pc::CloseRequested()) ExitProgram();
    MainLoopPass();
  }
}
