// Capture to disk: the dialog behind Alt-A and button 4, and the numbered capture files.
// A capture file is never replaced: the next number is one above the highest found, and
// an existing name of that number is passed over.
#include "app/capture.h"

#include "app/actions.h"
#include "comm/timers.h"
#include "config/settings.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"
#include "shared/shell_state.h"
#include "terminal/capture_output.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/keys.h"
#include "ui/mouse.h"
#include "ui/popup.h"
#include "ui/screen_helpers.h"

namespace {

constexpr uint16_t MessageMs = 3000;

const std::string CapturePrefix = "SCREEN.";

// A message in the yellow band of the dialog, held for three seconds.
void ShowDialogMessage(const std::string& text) {
  MouseHide();
  pc::SetFillStyle(pc::SolidFill, 14);
  pc::Bar(160, 93, 480, 117);
  pc::SetColor(4);  // red
  pc::OutTextXY(170, 102, text);
  DelayMs(MessageMs);
}

// Opens an existing file for writing at its end, or creates it when there is none.
bool OpenForAppend(const std::string& path, pc::dos::Handle& handle) {
  if (pc::dos::Open(path, pc::dos::kOpenWrite, handle) == pc::dos::kOk) {
    uint32_t position = 0;
    if (pc::dos::Seek(handle, 0, pc::dos::kSeekEnd, position) == pc::dos::kOk) return true;
    pc::dos::Close(handle);
    return false;
  }
  uint8_t attributes = 0;
  // Something of that name that cannot be opened (a directory, a locked file) stays.
  if (pc::dos::GetAttributes(path, attributes) == pc::dos::kOk) return false;
  return pc::dos::Create(path, 0, handle) == pc::dos::kOk;
}

bool RunOption(char option, uint8_t& key) {
  std::string message;
  if (CaptureStart(option, message)) return true;
  ShowDialogMessage(message);
  key = Key::Esc;  // the dialog closes with capture off
  return false;
}

}  // namespace

int CaptureNumberOf(const std::string& name) {
  if (name.size() != CapturePrefix.size() + 3) return -1;
  if (UpperCase(name.substr(0, CapturePrefix.size())) != CapturePrefix) return -1;
  int number = 0;
  for (size_t i = CapturePrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

std::string CaptureFileName(int number) {
  std::string digits = IntToStr(number);
  while (digits.size() < 3) digits = "0" + digits;
  return "screen." + digits;
}

int NewestCaptureNumber() {
  int newest = -1;
  pc::dos::SearchRec rec;
  uint16_t error = pc::dos::FindFirst(HomeDir + "screen.*", pc::dos::kArchive, rec);
  while (error == pc::dos::kOk) {
    const int number = CaptureNumberOf(rec.name);
    if (number > newest) newest = number;
    error = pc::dos::FindNext(rec);
  }
  pc::dos::FindClose(rec);
  return newest;
}

bool CaptureStart(char option, std::string& message) {
  const bool raw = option == 'K' || option == 'E';
  const bool append = option == 'A' || option == 'K';
  const int newest = NewestCaptureNumber();
  pc::dos::Handle handle = CaptureNoHandle;
  if (append) {
    const std::string path = HomeDir + CaptureFileName(newest < 0 ? 0 : newest);
    if (!OpenForAppend(path, handle)) {
      message = "CAPTURE FILE CANNOT BE OPENED";
      return false;
    }
  } else {
    int number = newest + 1;
    uint8_t attributes = 0;
    while (number <= CaptureNumberMax &&
           pc::dos::GetAttributes(HomeDir + CaptureFileName(number), attributes) == pc::dos::kOk) {
      ++number;
    }
    if (number > CaptureNumberMax) {
      message = "SCREEN.999 EXISTS: NO NEW FILE";
      return false;
    }
    if (pc::dos::Create(HomeDir + CaptureFileName(number), 0, handle) != pc::dos::kOk) {
      message = "CAPTURE FILE CANNOT BE OPENED";
      return false;
    }
  }
  CaptureHandle = handle;
  CaptureWriteFailed = false;
  CaptureRaw = raw;
  CaptureText = !raw;
  return true;
}

void CaptureStop() {
  CaptureRaw = false;
  CaptureText = false;
  if (CaptureHandle != CaptureNoHandle) pc::dos::Close(CaptureHandle);
  CaptureHandle = CaptureNoHandle;
}

void CaptureReportFailure() {
  CaptureWriteFailed = false;
  MouseHide();
  ButtonDrawRaised(Button::MainCapture);
  SaveUnder(150, 70, 490, 130);
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(150, 70, 490, 130);
  pc::SetColor(1);
  pc::OutTextXY(160, 75, "CAPTURE STOPPED");
  ShowDialogMessage("CAPTURE FILE WRITE FAILED");
  RestoreUnder(150, 70);
  MouseShow();
}

void CaptureToggle() {
  if (CaptureRaw || CaptureText) {
    CaptureRaw = false;
    CaptureText = false;
    MouseHide();
    ButtonDrawRaised(Button::MainCapture);
    CaptureStop();
    MouseShow();
    return;
  }
  MouseHide();
  SaveUnder(150, 70, 490, 165);
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(150, 70, 490, 165);
  ButtonDrawPressed(Button::MainCapture);
  for (int16_t b = Button::CaptureAppendText; b <= Button::CaptureNewRaw; ++b) ButtonDrawRaised(b);
  pc::SetColor(1);
  pc::OutTextXY(160, 75, "SAVE INCOMING TEXT TO DISK. NEW FILENAMES");
  pc::OutTextXY(160, 85, "ARE ASSIGNED THE NAME SCREEN.000");
  MouseSetYRange(0, 480);
  uint8_t key = 0;
  MouseShow();
  while (key != Key::Esc && !(CaptureRaw || CaptureText)) {
    if (pc::CloseRequested()) key = Key::Esc;
    if (MousePressCount(0) == 1) {
      MouseGetPos(MouseX, MouseY);
      if (ButtonHit(Button::CaptureAppendText)) RunOption('A', key);
      else if (ButtonHit(Button::CaptureAppendRaw)) RunOption('K', key);
      else if (ButtonHit(Button::CaptureNewText)) RunOption('O', key);
      else if (ButtonHit(Button::CaptureNewRaw)) RunOption('E', key);
      else if (ButtonHit(Button::MainCapture)) key = Key::Esc;
    }
    if (key != Key::Esc && !(CaptureRaw || CaptureText) && pc::KeyPressed()) {
      key = pc::ReadKey();
      const char letter = static_cast<char>(UpperKey(key));
      if (letter == 'A' || letter == 'K' || letter == 'O' || letter == 'E') {
        RunOption(letter, key);
      } else if (key == 0) {
        key = pc::ReadKey();
      }
    }
  }
  MouseHide();
  if (key == Key::Esc) ButtonDrawRaised(Button::MainCapture);
  MouseSetYRange(0, 44);
  RestoreUnder(150, 70);
  MouseShow();
}
