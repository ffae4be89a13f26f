// The file-transfer menu: an upload and a download button per protocol, each running its
// transfer to completion inside the action, and the external transfer programs.
#include "app/transfer_menu.h"

#include "app/actions.h"
#include "app/editor_pump.h"
#include "app/main_loop.h"
#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "config/settings.h"
#include "editor/text_editor.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "protocols/ascii.h"
#include "protocols/framework.h"
#include "protocols/kermit.h"
#include "protocols/xmodem.h"
#include "protocols/ymodem.h"
#include "protocols/zmodem.h"
#include "shared/shell_state.h"
#include "terminal/terminal_window.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/file_picker.h"
#include "ui/keys.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

TransferRecord* CurrentTransfer = nullptr;
uint8_t* SendList = nullptr;
uint16_t LastTransferStatus = 0;

namespace {


uint8_t MenuKey = 0;

void Bar(uint8_t colour, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(x1, y1, x2, y2);
}

void Text(int16_t x, int16_t y, uint8_t colour, const std::string& s) {
  pc::SetColor(colour);
  pc::OutTextXY(x, y, s);
}

void DrawMenu() {
  MouseHide();
  pc::SetFillStyle(pc::XHatchFill, 9);
  pc::Bar(0, 0, 640, 480);
  Bar(3, 10, 50, 310, 400);
  Bar(3, 330, 50, 630, 400);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 3);
  Text(100, 10, 4, "FILE TRANSFER MENU");
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Text(100, 60, 4, "UPLOAD PROTOCOLS");
  Text(420, 60, 4, "DOWNLOAD PROTOCOLS");
  Text(60, 75, 1, "INTERNAL       EXTERNAL");
  Text(380, 75, 1, "INTERNAL         EXTERNAL");
  for (int16_t b = Button::UploadAscii; b <= Button::UploadExternal8; ++b) ButtonDrawRaised(b);
  for (int16_t b = Button::DownloadAscii; b <= Button::DownloadExternal8; ++b) ButtonDrawRaised(b);
  ButtonDrawRaised(Button::CommonExit);
  MouseShow();
}

// After a protocol could not start over the restored terminal: the terminal is kept
// again and the menu drawn over it, so the loop's buttons are what the screen shows.
void BackToMenu() {
  TermSaveArea();
  DrawMenu();
}

void InstallHooks(TransferRecord* p, bool receiving) {
  WatchTransfer(receiving);
  SetShowStatusHook(p, ShellShowStatus);
  PortSetAbortHook(Port, ShellAbortHook);
}

// Alt-X on the transfer screen: the transfer has stopped, the program ends as from the
// terminal (its files saved).
void ExitIfAsked() {
  if (RunningTransfer.ExitAsked) ExitProgram();
}

// The outcome stays readable under the protocol name while the alarm sounds.
void EndTransfer(uint16_t status) {
  // The abort test reads keys: it is the transfer's alone.
  PortSetAbortHook(Port, nullptr);
  CurrentTransfer = nullptr;
  LastTransferStatus = status;
  ExitIfAsked();
  ShowTransferOutcome(status);
  AlarmBeep();
  MenuKey = Key::Esc;
}

// How the menu runs one internal protocol: its record made on Port (CommStatus tells
// whether it could), its two drivers and its release. Batch protocols send the tagged
// list or every file; the others one file, and ask for the name they receive under.
struct InternalProtocol {
  bool batch;
  TransferRecord* (*init)();
  void (*transmit)(TransferRecord*);
  void (*receive)(TransferRecord*);
  void (*done)(TransferRecord*);
};

template <bool Use1K, bool UseG>
TransferRecord* XmodemStart() {
  XmodemRecord* x = nullptr;
  XmodemInit(x, Port, Use1K, UseG);
  return x;
}
TransferRecord* AsciiStart() {
  AsciiRecord* a = nullptr;
  AsciiInit(a, Port);
  return a;
}
void XmodemSend(TransferRecord* p) { XmodemTransmit(static_cast<XmodemRecord*>(p)); }
void XmodemTake(TransferRecord* p) { XmodemReceive(static_cast<XmodemRecord*>(p)); }
void XmodemRelease(TransferRecord* p) {
  auto* x = static_cast<XmodemRecord*>(p);
  XmodemDone(x);
}
template <bool UseG>
TransferRecord* YmodemStart() {
  YmodemRecord* y = nullptr;
  YmodemInit(y, Port, true, UseG);
  return y;
}
void YmodemSend(TransferRecord* p) { YmodemTransmit(static_cast<YmodemRecord*>(p)); }
// The names come from the sender; the files are made in the current directory only.
void YmodemTake(TransferRecord* p) {
  auto* y = static_cast<YmodemRecord*>(p);
  y->ReceiveDirectory = CurrentDir;
  YmodemReceive(y);
}
void YmodemRelease(TransferRecord* p) {
  auto* y = static_cast<YmodemRecord*>(p);
  YmodemDone(y);
}
void AsciiSend(TransferRecord* p) { AsciiTransmit(static_cast<AsciiRecord*>(p)); }
void AsciiTake(TransferRecord* p) { AsciiReceive(static_cast<AsciiRecord*>(p)); }
void AsciiRelease(TransferRecord* p) {
  auto* a = static_cast<AsciiRecord*>(p);
  AsciiDone(a);
}

TransferRecord* KermitStart() {
  KermitRecord* k = nullptr;
  KermitInit(k, Port);
  return k;
}
void KermitSend(TransferRecord* p) { KermitTransmit(static_cast<KermitRecord*>(p)); }
// The sender names the files; they are made in the current directory.
void KermitTake(TransferRecord* p) {
  auto* k = static_cast<KermitRecord*>(p);
  k->ReceiveDirectory = CurrentDir;
  KermitReceive(k);
}
void KermitRelease(TransferRecord* p) {
  auto* k = static_cast<KermitRecord*>(p);
  KermitDone(k);
}
TransferRecord* ZmodemStart() {
  ZmodemRecord* z = nullptr;
  ZmodemInit(z, Port);
  return z;
}
void ZmodemSend(TransferRecord* p) { ZmodemTransmit(static_cast<ZmodemRecord*>(p)); }
void ZmodemTake(TransferRecord* p) { ZmodemReceive(static_cast<ZmodemRecord*>(p)); }
void ZmodemRelease(TransferRecord* p) {
  auto* z = static_cast<ZmodemRecord*>(p);
  ZmodemDone(z);
}

constexpr InternalProtocol kAscii{false, AsciiStart, AsciiSend, AsciiTake, AsciiRelease};
constexpr InternalProtocol kXmodem{false, XmodemStart<false, false>, XmodemSend, XmodemTake,
                                   XmodemRelease};
constexpr InternalProtocol kXmodem1K{false, XmodemStart<true, false>, XmodemSend, XmodemTake,
                                     XmodemRelease};
constexpr InternalProtocol kXmodem1KG{false, XmodemStart<true, true>, XmodemSend, XmodemTake,
                                      XmodemRelease};
constexpr InternalProtocol kKermit{true, KermitStart, KermitSend, KermitTake, KermitRelease};
constexpr InternalProtocol kYmodem{true, YmodemStart<false>, YmodemSend, YmodemTake, YmodemRelease};
constexpr InternalProtocol kYmodemG{true, YmodemStart<true>, YmodemSend, YmodemTake, YmodemRelease};
constexpr InternalProtocol kZmodem{true, ZmodemStart, ZmodemSend, ZmodemTake, ZmodemRelease};

// The protocol's record on the open port into CurrentTransfer; false (nothing left
// allocated) when it could not be made.
bool StartInternal(const InternalProtocol& proto) {
  CurrentTransfer = nullptr;
  if (!MainPortOpen()) {
    CommStatus = CommNotInstalled;
    return false;
  }
  TransferRecord* p = proto.init();
  if (CommStatus != CommOk) {
    if (p != nullptr) proto.done(p);
    return false;
  }
  CurrentTransfer = p;
  return true;
}

// What a batch upload sends: every file of the directory the picker showed, or the
// tagged names in their order.
// The names go through the shell's source, which passes over a file that cannot be opened.
void ChooseBatchFiles(TransferRecord* p) {
  SetNextFileHook(p, ShellNextFile);
  if (PickAllFiles) {
    RunningTransfer.BatchSource = NextFileByMask;
    SetFileMask(p, PickerDirectory() + "*.*");
    return;
  }
  MakeFileList(p, SendList, SendListSize);
  for (uint8_t i = 1; i <= TaggedCount && i <= PickerMaxTagged; ++i) {
    AddFileToList(p, SendList, TaggedNames[i]);
  }
  SetFileList(p, SendList);
  RunningTransfer.BatchSource = NextFileFromList;
}

void RunUpload(const InternalProtocol& proto) {
  PickMultiple = proto.batch;
  PickForExternal = false;
  if (!PickFiles()) {
    DrawMenu();
    return;
  }
  TermRestoreArea();
  if (!StartInternal(proto)) {
    AlarmBeep();
    BackToMenu();
    return;
  }
  TransferRecord* p = CurrentTransfer;
  InstallHooks(p, false);
  if (proto.batch) {
    ChooseBatchFiles(p);
  } else {
    RunningTransfer.BatchSource = NextFileByMask;
    SetNextFileHook(p, ShellNextFile);
    SetFileMask(p, TaggedNames[1]);
  }
  // A list that could not be made or filled is the transfer's outcome.
  if (CommStatus == CommOk) proto.transmit(p);
  const uint16_t status = CommStatus;
  if (SendList != nullptr) DisposeFileList(SendList, SendListSize);
  proto.done(p);
  EndTransfer(status);
}

void RunDownload(const InternalProtocol& proto) {
  std::string path;
  if (!proto.batch) {
    const std::string typed = TrimRight(FileNamePrompt());
    if (typed.empty()) {
      DrawMenu();
      return;
    }
    // Whatever was typed, the file is made in the current directory, under a name DOS
    // would make (no drive, no directory, no device).
    path = ReceivePath(CurrentDir, typed);
    if (path.empty()) {
      AlarmBeep();
      DrawMenu();
      return;
    }
  }
  TermRestoreArea();
  if (!StartInternal(proto)) {
    AlarmBeep();
    BackToMenu();
    return;
  }
  TransferRecord* p = CurrentTransfer;
  InstallHooks(p, true);
  if (!proto.batch) SetReceiveFileName(p, path);
  proto.receive(p);
  const uint16_t status = CommStatus;
  proto.done(p);
  EndTransfer(status);
}

// The download button: the sender names the files; the menu closes whatever came of it.
void ZmodemDownloadButton() {
  TermRestoreArea();
  const bool ran = ZmodemDownload();
  if (ran) {
    ShowTransferOutcome(LastTransferStatus);
  } else {
    AlarmBeep();
  }
  AlarmBeep();
  MenuKey = Key::Esc;
}

void ExternalUpload(int k) {
  PickMultiple = false;
  PickForExternal = true;
  if (PickFiles()) ExternalRun(k, true);
  MenuKey = Key::Esc;
}

void ExternalDownload(int k) {
  CommandTail.clear();
  ExternalRun(k, false);
  MenuKey = Key::Esc;
}

void RunButton(int16_t button) {
  switch (button) {
    case Button::UploadAscii: RunUpload(kAscii); break;
    case Button::UploadZmodem: RunUpload(kZmodem); break;
    case Button::UploadYmodem: RunUpload(kYmodem); break;
    case Button::UploadYmodemG: RunUpload(kYmodemG); break;
    case Button::UploadXmodem: RunUpload(kXmodem); break;
    case Button::UploadXmodem1K: RunUpload(kXmodem1K); break;
    case Button::UploadXmodem1KG: RunUpload(kXmodem1KG); break;
    case Button::UploadKermit: RunUpload(kKermit); break;
    case Button::UploadCompuServeB: BPlusNotice(); break;
    case Button::DownloadAscii: RunDownload(kAscii); break;
    case Button::DownloadZmodem: ZmodemDownloadButton(); break;
    case Button::DownloadYmodem: RunDownload(kYmodem); break;
    case Button::DownloadYmodemG: RunDownload(kYmodemG); break;
    case Button::DownloadXmodem: RunDownload(kXmodem); break;
    case Button::DownloadXmodem1K: RunDownload(kXmodem1K); break;
    case Button::DownloadXmodem1KG: RunDownload(kXmodem1KG); break;
    case Button::DownloadKermit: RunDownload(kKermit); break;
    case Button::DownloadCompuServeB: BPlusNotice(); break;
    case Button::CommonExit: MenuKey = Key::Esc; break;
    default:
      if (button >= Button::UploadExternal1 && button <= Button::UploadExternal8) {
        ExternalUpload(button - Button::UploadExternal1 + 1);
      }
      if (button >= Button::DownloadExternal1 && button <= Button::DownloadExternal8) {
        ExternalDownload(button - Button::DownloadExternal1 + 1);
      }
      // The reserved buttons have no action.
      break;
  }
}

void HitTest() {
  MouseGetPos(MouseX, MouseY);
  for (int16_t b = Button::UploadAscii; b <= Button::UploadExternal8; ++b) {
    if (ButtonHit(b)) return RunButton(b);
  }
  for (int16_t b = Button::DownloadAscii; b <= Button::DownloadExternal8; ++b) {
    if (ButtonHit(b)) return RunButton(b);
  }
  if (ButtonHit(Button::CommonExit)) RunButton(Button::CommonExit);
}

}  // namespace

void TransferMenuReset() {
  CurrentTransfer = nullptr;
  SendList = nullptr;
  EditorJustClosed = false;
  LastTransferStatus = 0;
  RunningTransfer = TransferWatch{};
  MenuKey = 0;
}

void FileTransferMenu() {
  TermSaveArea();
  // The whole screen for the pointer before the buttons can be seen.
  MouseSetYRange(0, 480);
  MouseSetXRange(0, 639);
  DrawMenu();
  int16_t selected = Button::UploadAscii;
  MouseShow();
  PointerOnButtons = true;
  SoftPointerDraw(selected);
  MenuKey = 0;
  EditorJustClosed = false;
  while (MenuKey != Key::Esc) {
    if (MousePressCount(0) == 1) HitTest();
    if (MenuKey != Key::Esc && pc::KeyPressed()) {
      MenuKey = pc::ReadKey();
      if (MenuKey == Key::Enter) {
        if (NoMouse) {
          RunButton(selected);
        } else {
          HitTest();
        }
      } else if (MenuKey == 0) {
        MenuKey = pc::ReadKey();
        if (MenuKey == Key::Left && selected != Button::UploadAscii) {
          SoftPointerErase();
          --selected;
          SoftPointerDraw(selected);
        } else if (MenuKey == Key::Right && selected != Button::DownloadExternal8) {
          SoftPointerErase();
          ++selected;
          SoftPointerDraw(selected);
        }
      }
    }
  }
  SoftPointerErase();
  // The editor opened over a transfer stays until the user closes it.
  while (EditorOpen) EditorPumpStep();
  EditorJustClosed = false;
  MouseHide();
  TermRestoreArea();
  TransferStatusHeaderClear();
  MainButtonRow();
}

bool ZmodemDownload() {
  if (!StartInternal(kZmodem)) return false;
  TransferRecord* p = CurrentTransfer;
  // The sender names the files; they are made in the current directory only.
  InstallHooks(p, true);
  kZmodem.receive(p);
  LastTransferStatus = CommStatus;
  kZmodem.done(p);
  PortSetAbortHook(Port, nullptr);
  CurrentTransfer = nullptr;
  ExitIfAsked();
  // A board that repeats its request would start the next download at once.
  if (RunningTransfer.UserStopped) HoldAutoDownload();
  return true;
}

std::string FileNamePrompt() {
  MouseHide();
  Bar(3, 10, 410, 350, 465);
  Bar(14, 20, 428, 340, 452);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Text(30, 415, 1, "Enter file name. Keep Blank to abort.");
  MouseShow();
  std::string result;
  InputField(result, 38, 25, 430, "", 0, false);
  return result;
}

void ExternalRun(int k, bool with_files) {
  if (k < 1 || k > 8) return;
  const ExternalProtocolEntry& entry = Settings.ExternalProtocol[static_cast<size_t>(k - 1)];
  MouseHide();
  pc::RestoreCrtMode();
  CommandTail = with_files ? entry.SendArgs + " " + CommandTail : entry.ReceiveArgs;
  if (CommandTail.size() > CommandTailMax) CommandTail.resize(CommandTailMax);
  // The tail is split into arguments by DOS itself; no shell ever sees it, so a file
  // name is one argument whatever it holds. The outcome is not examined.
  int exit_code = 0;
  pc::dos::Exec(entry.ProgramPath, CommandTail, exit_code);
  ReenterGraphics();
  MouseShow();
}

void BPlusNotice() {
  MouseHide();
  Bar(3, 10, 410, 350, 440);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Text(20, 415, 14, "COMPUSEVE B+ is activated by COMPUSERVE");
  Text(20, 425, 14, "automaticly, and is always ready.");
  DelayMs(2000);
  pc::SetFillStyle(pc::XHatchFill, 9);
  pc::Bar(10, 410, 350, 440);
  MouseShow();
}
