// The single and tagged dialers and the matching of the modem's result strings.
#include "dialer/dialer.h"

#include <array>

#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "config/directory_files.h"
#include "config/directory_state.h"
#include "config/settings.h"
#include "ui/keys.h"
#include "dialer/directory_screen.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "shared/shell_state.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/popup.h"
#include "ui/screen_helpers.h"

// Runs the dialer pop-ups. DialTagged and DialSingle set up the shared run state, draw a window
// over a saved piece of screen, dial the first number and hand over to RunLoop. Each pass there
// looks at the clock, takes at most one modem character, compares the end of the response window
// with the result strings, then handles mouse and keys. A failed or timed-out attempt goes through
// MoveOn, which hangs up and prepares the next number, and a counted pause then leads to the dial
// itself. The run ends when StopRun or Connected is set. The flag Tagged must be set before
// anything is drawn, since it selects the window layout.
const std::string DialModePerEntry = "DEFALT";

std::string ResponseWindow = "12345678";
std::string LastResponse;
std::string DialMode;
int DialPrefix = 0;
std::string DialCommandInUse;
int CurrentDialEntry = 0;
std::string CurrentDialLine;
int DialCountdown = 0;
int DialPauseLeft = 0;
bool DialPaused = false;

namespace {

namespace Colour {
constexpr uint16_t Black = 0;
constexpr uint16_t Blue = 1;
constexpr uint16_t Red = 4;
constexpr uint16_t Magenta = 5;
constexpr uint16_t LightGreen = 10;
constexpr uint16_t Yellow = 14;
}  // namespace Colour

constexpr size_t WindowSize = 8;
const std::string FreshWindow = "12345678";  // matches no result string of a modem

// Result strings in the order they are matched.
enum Result : int { None = 0, Busy = 1, Connect = 2, NoDial = 3, Fax = 4, Voice = 5, Ring = 6 };


constexpr uint16_t TaggedHangUp_ms = 100;
constexpr uint16_t SingleHangUp_ms = 300;

// Where one dialer window shows its fields.
struct DialerLayout {
  int time_left_y;  // the yellow fields are 17 pixels high, their text 5 below the top
  int time_y;
  int modem_y;
};
// DialTagged and DialSingle repeat these y values when they first paint the yellow fields, so a
// change here has to be made there too.
constexpr DialerLayout TaggedLayout{245, 265, 285};
constexpr DialerLayout SingleLayout{175, 195, 215};

bool Tagged = false;          // which dialer runs
bool StopRun = false;         // the user stopped it, or nothing is left to dial
std::string LastTimeSeen;     // the clock text of the last pass
std::string CurrentDialText;  // the entry number shown

const DialerLayout& Layout() { return Tagged ? TaggedLayout : SingleLayout; }

void Fill(uint16_t colour, int x1, int y1, int x2, int y2) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
          static_cast<int16_t>(y2));
}

void Text(uint16_t colour, int x, int y, const std::string& text) {
  pc::SetColor(colour);
  pc::OutTextXY(static_cast<int16_t>(x), static_cast<int16_t>(y), text);
}

// first is 0-based, one less than the column numbers used in the comments. A line that ends before
// the field gives an empty string, where substr would throw for a start beyond the end.
std::string Columns(const std::string& line, size_t first, size_t count) {
  return first < line.size() ? line.substr(first, count) : std::string();
}

void SendByte(uint8_t c) {
  if (Port != nullptr) PortPutChar(Port, c);
}

void HangUp(uint16_t wait_ms) {
  SendByte(Key::Enter);
  pc::Delay(wait_ms);
}

// The dial command, the first 8 characters of the number (columns 25..32), CR.
void SendDial() { TypeToPort(DialCommandInUse + Columns(CurrentDialLine, 24, 8) + "\r"); }

void ShowModemField(const std::string& text) {
  const int y = Layout().modem_y;
  Fill(Colour::Yellow, 480, y, 610, y + 17);
  Text(Colour::Black, 488, y + 5, text);
}

// Draws on top of whatever the fields hold, so ClearTimeFields has to run first or the old and new
// digits overlap.
void ShowTimeFields(int time_left) {
  const DialerLayout& l = Layout();
  Text(Colour::Black, 488, l.time_y + 5, LastTimeSeen);
  Text(Colour::Black, 488, l.time_left_y + 5, IntToStr(time_left));
}

void ClearTimeFields() {
  const DialerLayout& l = Layout();
  Fill(Colour::Yellow, 480, l.time_left_y, 610, l.time_left_y + 17);
  Fill(Colour::Yellow, 480, l.time_y, 610, l.time_y + 17);
}

void NoTaggedEntries() {
  Fill(Colour::Blue, 400, 120, 610, 200);
  Text(Colour::Red, 410, 150, "THERE ARE NO");
  Text(Colour::Red, 410, 160, "TAGED NUMBERS");
  Text(Colour::Red, 410, 170, "TO DIAL");
  pc::Delay(3000);
}

// The next tagged entry after the current one, cyclically; false (after the message) when
// none is tagged. Then the run stops and nothing more is dialed.
bool NextTagged() {
  // The scan begins one past the current entry and gives up at the second wrap. From entry 5 it
  // looks at 6 up to the last, then at 1 up to the last, so entry 5 itself is found again when it
  // is the sole tagged one. From 0, the state at the start of a run, it begins with entry 1.
  int n = CurrentDialEntry;
  int wraps = 0;
  for (;;) {
    ++n;
    if (n > DirectoryEntries) {
      n = 1;
      if (++wraps == 2) {
        NoTaggedEntries();
        HangUp(TaggedHangUp_ms);
        StopRun = true;
        return false;
      }
    }
    if (TagFlags[n]) break;
  }
  CurrentDialEntry = n;
  CurrentDialLine = DirectoryLines[n];
  CurrentDialText = IntToStr(n);
  char k = static_cast<char>('0' + DialPrefix);
  // Index 45 is column 46, the entry's own prefix digit. A shorter line counts as a blank there.
  if (DialMode == DialModePerEntry) k = CurrentDialLine.size() >= 46 ? CurrentDialLine[45] : ' ';
  std::string prefix_name;
  // A digit 1 to 5 picks settings element 0 to 4, so '3' takes element 2. With other characters
  // the name field stays blank and DialCommandInUse keeps its value.
  if (k >= '1' && k <= '5') {
    prefix_name = Settings.PrefixName[static_cast<size_t>(k - '1')];
    DialCommandInUse = Settings.DialCommand[static_cast<size_t>(k - '1')];
  }
  Fill(Colour::LightGreen, 400, 160, 448, 177);
  Fill(Colour::Yellow, 400, 180, 610, 197);
  Fill(Colour::Yellow, 450, 160, 610, 177);
  Fill(Colour::Yellow, 500, 75, 610, 92);
  Text(Colour::Black, 510, 80, prefix_name);
  Text(Colour::Black, 460, 167, Columns(CurrentDialLine, 24, 18));
  Text(Colour::Black, 410, 187, Columns(CurrentDialLine, 0, 22));
  Text(Colour::Black, 418, 165, CurrentDialText);
  // When a result string caused the move, ReactPass has left it in LastResponse and it is shown
  // beside the new number. After a timeout LastResponse is empty and the field is blanked.
  ShowModemField(LastResponse);
  // Only ends the old call. The dial is left to the caller: at once in DialTagged and DialNext,
  // after the pause in ClockPass and ReactPass.
  HangUp(TaggedHangUp_ms);
  return true;
}

// Shows the entry, hangs up and picks the dial command from column 46, but sends no number.
// Callers either call SendDial afterwards or set DialPauseLeft so that ClockPass does it.
void PrepareSingle() {
  Fill(Colour::LightGreen, 400, 90, 448, 107);
  Fill(Colour::Yellow, 400, 110, 610, 127);
  Fill(Colour::Yellow, 450, 90, 610, 107);
  Text(Colour::Black, 460, 97, Columns(CurrentDialLine, 24, 18));
  Text(Colour::Black, 410, 117, Columns(CurrentDialLine, 0, 22));
  Text(Colour::Black, 418, 95, CurrentDialText);
  ShowModemField(LastResponse);
  HangUp(SingleHangUp_ms);
  const char k = CurrentDialLine.size() >= 46 ? CurrentDialLine[45] : ' ';
  if (k >= '1' && k <= '5') DialCommandInUse = Settings.DialCommand[static_cast<size_t>(k - '1')];
}

// Hang up and go on with the next entry (tagged) or the same one (single).
void MoveOn() {
  if (Tagged) {
    NextTagged();
  } else {
    PrepareSingle();
  }
}

// One pass of the clock: the countdown, the pause and its dial, the time fields.
void ClockPass() {
  const std::string now = TimeString();
  // The loop turns many times within one second, so counting is tied to a change of the clock text
  // and not to passes.
  if (now != LastTimeSeen) {
    LastTimeSeen = now;
    ClearTimeFields();
    // The countdown stands still during the pause before a redial, so an attempt gets its full
    // waiting time from the dial on. DialPaused holds this countdown only; a redial pause already
    // running goes on and still dials.
    if (!DialPaused && DialPauseLeft == 0) --DialCountdown;
    ShowTimeFields(DialPauseLeft > 0 ? DialPauseLeft - 1 : DialCountdown);
    // With a pause of 3 the next three clock changes show 2, 1 and 0, and the number goes out on
    // the third. The value has to pass through 1 for that, which is why DialPauseClock returns at
    // least 1.
    if (DialPauseLeft == 1) SendDial();
    if (DialPauseLeft > 0) --DialPauseLeft;
  }
  if (DialCountdown <= 0 && !StopRun) {
    // The countdown is refilled before MoveOn and the pause is set after it, so the new number is
    // dialed DialPauseClock() clock changes later.
    DialCountdown = DialWaitClock();
    MoveOn();
    DialPauseLeft = DialPauseClock();
  }
}

void ReceivePass() {
  // One character is taken per pass, so ReactPass sees the window after each one. Reading several
  // at once could push a result string away from the end of the window before it is compared.
  if (Port == nullptr || !PortCharReady(Port)) return;
  uint8_t c = 0;
  PortGetChar(Port, c);
  // Line ends are dropped before the window shifts, so a result string stays at its end when CR LF
  // follows.
  if (c == '\r' || c == '\n') return;
  // The oldest character makes room for the new one. From the fresh window "12345678", receiving
  // BUSY leads to "5678BUSY".
  if (ResponseWindow.size() >= WindowSize) ResponseWindow.erase(0, 1);
  ResponseWindow += static_cast<char>(c);
}

// Acts on the result that the window ends with at this moment. LastResponse is set before the
// switch because MoveOn displays it, and cleared afterwards so that a later timeout shows an empty
// modem field.
void ReactPass() {
  const int result = MatchResponseIndex(ResponseWindow);
  LastResponse = MatchResponse();
  switch (result) {
    case Busy:
    case NoDial:
    case Fax:
    case Voice:
      DialCountdown = DialWaitClock();
      MoveOn();
      // Without a fresh window the same result would match again in the next pass and skip a
      // further entry.
      ResponseWindow = FreshWindow;
      DialPauseLeft = DialPauseClock();
      break;
    case Connect:
      Connected = true;
      // Keeps a copy of the dialed line, from which the auto-login takes its macro.
      ConnectedEntry = CurrentDialLine;
      ShowModemField(LastResponse);
      AlarmBeep();
      break;
    case Ring:
      // An incoming call ends the run like a connection, but ConnectedEntry is left alone because
      // the call does not come from the dialed entry.
      Connected = true;
      ShowModemField(LastResponse);
      AlarmBeep();
      break;
    default:
      break;
  }
  LastResponse.clear();
}

// Hangs up and only marks the end; RunLoop leaves at its next check and the dialer function then
// restores the screen.
void Stop() {
  HangUp(TaggedHangUp_ms);
  StopRun = true;
}

void TogglePause(int16_t button) {
  DialPaused = !DialPaused;
  if (DialPaused) {
    ButtonDrawPressed(button);
  } else {
    ButtonDrawRaised(button);
  }
}

// Next (K) and next-and-untag (U) of the tagged dialer.
void DialNext(bool untag) {
  ButtonDrawPressed(untag ? Button::TaggedUntagNext : Button::TaggedNext);
  if (untag && CurrentDialEntry >= 1) {
    TagFlags[CurrentDialEntry] = false;
    RedrawEntryRow(CurrentDialEntry);
  }
  DialCountdown = DialWaitClock();
  // A pause still running would dial a second time over this dial.
  DialPauseLeft = 0;
  if (NextTagged()) {
    ClickBeep();
    SendDial();
  }
  ButtonDrawRaised(untag ? Button::TaggedUntagNext : Button::TaggedNext);
}

// The single dialer takes the highlighted entry instead.
void SwitchSingleToCurrent() {
  const int n = CurrentEntry();
  CurrentDialLine = DirectoryLines[n];
  CurrentDialText = IntToStr(n);
  DialCountdown = DialWaitClock();
  // PrepareSingle hangs up the current attempt and reads the prefix digit from CurrentDialLine, so
  // the new line must be in place before it.
  PrepareSingle();
  SendDial();
  DialPauseLeft = 0;
}

void TaggedClick() {
  if (ButtonHit(Button::TaggedUntagNext)) {
    DialNext(true);
  } else if (ButtonHit(Button::TaggedNext)) {
    DialNext(false);
  } else if (ButtonHit(Button::TaggedPause)) {
    TogglePause(Button::TaggedPause);
  } else if (ListRowAt(MouseX, MouseY) != 0) {
    ListSelectClick();  // a double click starts no single dial here
  } else if (ListButtonClick()) {
  } else if (ButtonHit(Button::TaggedStop)) {
    Stop();
  }
}

void SingleClick() {
  if (ButtonHit(Button::DialPause)) {
    TogglePause(Button::DialPause);
  } else if (ButtonHit(Button::DialStop)) {
    Stop();
  } else if (ListRowAt(MouseX, MouseY) != 0) {
    if (ListSelectClick()) {
      LastClickedRow = 0;
      SwitchSingleToCurrent();
    }
  } else if (ListButtonClick()) {
  } else {
    for (int k = 1; k <= 4; ++k) {
      if (ButtonHit(static_cast<int16_t>(Button::DirList1 + k - 1))) SwitchDirectoryFile(k);
    }
  }
}

void TaggedKey(uint8_t key) {
  switch (key) {
    case Key::Esc:
      Stop();
      break;
    case Key::Enter:
      MouseGetPos(MouseX, MouseY);
      TaggedClick();
      break;
    case Key::Space:
      TagAndMoveDown();
      break;
    case 'T':
      SetAllTags(true);
      break;
    case 'U':
      DialNext(true);
      break;
    case 'R':
      ReloadDirectory();
      break;
    case 'P':
      TogglePause(Button::TaggedPause);
      break;
    case 'S':
      SearchOpen();
      break;
    case 'K':
      DialNext(false);
      break;
    default:
      break;
  }
}

void SingleKey(uint8_t key) {
  switch (key) {
    case Key::Esc:
      Stop();
      break;
    case Key::Enter:
      MouseGetPos(MouseX, MouseY);
      SingleClick();
      break;
    case Key::Space:
      TagAndMoveDown();
      break;
    case 'T':
      SetAllTags(true);
      break;
    case 'U':
      SetAllTags(false);
      break;
    case 'R':
      ReloadDirectory();
      break;
    case '1':
    case '2':
    case '3':
    case '4':
      SwitchDirectoryFile(key - '0');
      break;
    case 'S':
      SearchOpen();
      break;
    case 'P':
      TogglePause(Button::DialPause);
      break;
    case 'D':
      SwitchSingleToCurrent();
      break;
    default:
      break;
  }
}

void InputPass() {
  if (MousePressCount(0) == 1) {
    if (LineEditActive) {
      SearchEnd();
    } else {
      MouseGetPos(MouseX, MouseY);
      if (Tagged) {
        TaggedClick();
      } else {
        SingleClick();
      }
    }
  }
  if (MousePressCount(1) == 1) {
    MouseGetPos(MouseX, MouseY);
    const int r = ListRowAt(MouseX, MouseY);
    if (r != 0) ToggleRowTag(r);
  }
  if (!pc::KeyPressed()) return;
  const uint8_t key = pc::ReadKey();
  if (LineEditActive) {
    if (key == Key::Enter) {
      SearchEnd();
    } else {
      SearchKey(key);
    }
  } else if (key == 0) {
    ListExtendedKey(pc::ReadKey());
  } else if (Tagged) {
    TaggedKey(UpperKey(key));
  } else {
    SingleKey(UpperKey(key));
  }
}

void RunLoop() {
  LastTimeSeen = TimeString();
  while (!StopRun && !Connected) {
    MouseShow();
    ClockPass();
    if (StopRun) break;
    ReceivePass();
    ReactPass();
    if (StopRun || Connected) break;
    InputPass();
  }
  if (LineEditActive) {
    // The search field hid the pointer; a dial that connects closes the field.
    LineEditActive = false;
    LineEditCaret(0);
    ButtonDrawRaised(Button::DirSearch);
    MouseShow();
  }
}

void DrawWindow(int bottom, const std::string& title, int title_x, int top_text_y) {
  // The saved area reaches 10 pixels past the window on the right and at the bottom to include its
  // black shadow. Both dialers restore it with the same corner, 390 and 40.
  SaveUnder(390, 40, 630, static_cast<int16_t>(bottom + 10));
  Fill(Colour::Black, 400, 50, 630, bottom + 10);
  Fill(Colour::Magenta, 390, 40, 620, bottom);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Text(Colour::Blue, title_x, 50, title);
  pc::SetColor(Colour::Black);
  pc::Line(390, 40, 620, 40);
  pc::Line(390, 40, 390, static_cast<int16_t>(bottom));
  const int y = top_text_y;  // "CURRENTLY DIALING"; the fields follow below it
  Text(Colour::Black, 400, y, "CURRENTLY DIALING");
  Text(Colour::Black, 402, y + 18, "#");
}

}  // namespace

int MatchResponseIndex(const std::string& window) {
  // The order must agree with the enum Result, whose values are the index plus 1, and with the
  // same table in MatchResponse.
  const std::array<const std::string*, 6> results = {
      &Settings.ResultBusy, &Settings.ResultConnect, &Settings.ResultNoDial,
      &Settings.ResultFax,  &Settings.ResultVoice,   &Settings.ResultRing};
  // The loop does not stop at a match, so when two strings fit the end of the window, the later
  // one in the table is returned.
  int found = None;
  for (size_t i = 0; i < results.size(); ++i) {
    // The string's own length: the setup screen may have changed it since start-up. An
    // empty string would match on every pass and hide the real answer.
    const size_t length = results[i]->size();
    // The test against the window's size also keeps the unsigned subtraction below from wrapping
    // round.
    if (length == 0 || length > WindowSize || length > window.size()) continue;
    if (window.compare(window.size() - length, length, *results[i]) == 0) {
      found = static_cast<int>(i) + 1;
    }
  }
  return found;
}

std::string MatchResponse() {
  const int result = MatchResponseIndex(ResponseWindow);
  if (result == None) return {};
  const std::array<const std::string*, 6> results = {
      &Settings.ResultBusy, &Settings.ResultConnect, &Settings.ResultNoDial,
      &Settings.ResultFax,  &Settings.ResultVoice,   &Settings.ResultRing};
  return results[static_cast<size_t>(result - 1)]->substr(0, WindowSize);
}

int DialWaitClock() { return Settings.DialWaitSeconds < 1 ? 1 : Settings.DialWaitSeconds; }
int DialPauseClock() { return Settings.DialPauseSeconds < 1 ? 1 : Settings.DialPauseSeconds; }

void DialTagged(const std::string& mode, int prefix) {
  Tagged = true;
  StopRun = false;
  DialMode = mode;
  DialPrefix = prefix;
  DialCommandInUse.clear();
  LastResponse.clear();
  DialingActive = true;
  CurrentDialEntry = 0;
  DialPaused = false;
  DialCountdown = DialWaitClock();
  MouseHide();
  DrawWindow(390, "  DIALING TAGED NUMBERS", 400, 147);
  Text(Colour::Black, 390, 80, " Using perfix ");
  Fill(Colour::LightGreen, 400, 160, 448, 177);
  Text(Colour::Black, 400, 250, "TIME LEFT");
  Text(Colour::Black, 400, 270, "TIME ");
  Text(Colour::Black, 400, 290, "MODEM ");
  for (int y : {245, 265, 285}) Fill(Colour::Yellow, 480, y, 610, y + 17);
  Fill(Colour::Yellow, 400, 180, 610, 197);
  Fill(Colour::Yellow, 450, 160, 610, 177);
  Fill(Colour::Yellow, 500, 75, 610, 92);
  for (int16_t b = Button::TaggedPause; b <= Button::TaggedNext; ++b) ButtonDrawRaised(b);
  if (NextTagged()) {
    SendDial();
    DialPauseLeft = 0;
    ResponseWindow = FreshWindow;
    RunLoop();
  } else {
    MouseShow();  // as the loop's first pass would have: the hide below balances it
  }
  MouseHide();
  RestoreUnder(390, 40);
  MouseShow();
  DialingActive = false;
  LastClickedRow = 0;
}

void DialSingle(const std::string& line, const std::string& number) {
  Tagged = false;
  StopRun = false;
  DialCommandInUse.clear();
  LastResponse.clear();
  CurrentDialEntry = 0;
  CurrentDialLine = line;
  CurrentDialText = number;
  ResponseWindow = std::string(WindowSize, ' ');
  DialPaused = false;
  DialCountdown = DialWaitClock();
  MouseHide();
  DrawWindow(290, "DIALING SINGLE NUMBER", 416, 77);
  Fill(Colour::LightGreen, 400, 90, 448, 107);
  Text(Colour::Black, 400, 180, "TIME LEFT");
  Text(Colour::Black, 400, 200, "TIME ");
  Text(Colour::Black, 400, 220, "MODEM ");
  for (int y : {175, 195, 215}) Fill(Colour::Yellow, 480, y, 610, y + 17);
  Fill(Colour::Yellow, 400, 110, 610, 127);
  Fill(Colour::Yellow, 450, 90, 610, 107);
  ButtonDrawRaised(Button::DialPause);
  ButtonDrawRaised(Button::DialStop);
  PrepareSingle();
  DialPauseLeft = 0;
  MouseShow();
  SendDial();
  RunLoop();
  MouseHide();
  RestoreUnder(390, 40);
  MouseShow();
}
