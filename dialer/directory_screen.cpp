// The dialing-directory screen and the list actions the dialers share with it.
#include "dialer/directory_screen.h"

#include "config/directory_files.h"
#include "config/directory_state.h"
#include "config/settings.h"
#include "dialer/dialer.h"
#include "ui/keys.h"
#include "dialer/entry_editor.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {

namespace Colour {
constexpr uint16_t Black = 0;
constexpr uint16_t Blue = 1;
constexpr uint16_t Green = 2;
constexpr uint16_t Cyan = 3;
constexpr uint16_t Red = 4;
constexpr uint16_t Brown = 6;
constexpr uint16_t LightBlue = 9;
constexpr uint16_t LightGreen = 10;
constexpr uint16_t LightRed = 12;
constexpr uint16_t Yellow = 14;
constexpr uint16_t White = 15;
}  // namespace Colour

// The list: rows 19 pixels apart between y 50 and 430, cells split at x 20, 50, 240, 390.
constexpr int16_t ListTop = 50;
constexpr int16_t RowPitch = 19;
constexpr int16_t ListLeft = 20;
constexpr int16_t ListRight = 390;
constexpr size_t RowTextColumns = 41;  // name, number and the digits; never the login

int16_t RowTop(int r) { return static_cast<int16_t>(32 + RowPitch * r); }
int16_t RowTextY(int r) { return static_cast<int16_t>(38 + RowPitch * r); }

void Fill(uint16_t colour, int x1, int y1, int x2, int y2) {
  pc::SetFillStyle(pc::SolidFill, colour);
  pc::Bar(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
          static_cast<int16_t>(y2));
}

void Text(uint16_t colour, int x, int y, const std::string& text) {
  pc::SetColor(colour);
  pc::OutTextXY(static_cast<int16_t>(x), static_cast<int16_t>(y), text);
}

// Row r of the page in the colours of its state.
void DrawRow(int r, bool highlighted) {
  const int n = ListPage * ListRows + r;
  const bool tagged = TagFlags[n];
  uint16_t number_cell = Colour::LightBlue, name_cell = Colour::LightGreen,
           dial_cell = Colour::Yellow, number_text = Colour::White;
  if (highlighted || tagged) {
    const uint16_t c = highlighted ? (tagged ? Colour::Brown : Colour::LightRed) : Colour::Green;
    number_cell = name_cell = dial_cell = c;
    number_text = Colour::Black;
  }
  const int y1 = RowTop(r), y2 = y1 + 17;
  Fill(number_cell, 21, y1, 49, y2);
  Fill(name_cell, 51, y1, 239, y2);
  Fill(dial_cell, 241, y1, 389, y2);
  Text(Colour::Black, 55, RowTextY(r), DirectoryLines[n].substr(0, RowTextColumns));
  Text(number_text, 23, RowTextY(r), IntToStr(n));
}

void DrawTaggedRows() {
  for (int r = 1; r <= ListRows; ++r) {
    if (TagFlags[ListPage * ListRows + r] && r != ListRow) DrawRow(r, false);
  }
}

// The button drawn pressed while its action runs.
template <typename Action>
void Pressed(int16_t button, Action action) {
  ButtonDrawPressed(button);
  action();
  ButtonDrawRaised(button);
}

void MoveRow(int delta) {
  int page = ListPage;
  int row = ListRow + delta;
  if (row < 1) {
    row = ListRows;
    if (page > 0) --page;  // page 0 wraps within itself
  } else if (row > ListRows) {
    row = 1;
    if (page < ListLastPage) ++page;  // the last page wraps within itself
  }
  if (page != ListPage) {
    ListRow = row;
    ShowListPage(page);
  } else {
    MoveHighlight(ListRow, row);
    ListRow = row;
  }
}

void InsertEntry() {
  if (EntryCount >= DirectoryEntries) return;
  const int current = CurrentEntry();
  for (int k = EntryCount; k >= current; --k) {
    DirectoryLines[k + 1] = DirectoryLines[k];
    TagFlags[k + 1] = TagFlags[k];
  }
  ++EntryCount;
  DirectoryLines[current].clear();
  TagFlags[current] = false;
  ShowListPage(ListPage);
}

void DeleteEntry() {
  const int current = CurrentEntry();
  if (current > EntryCount) return;
  for (int k = current; k <= DirectoryEntries; ++k) {
    DirectoryLines[k] = DirectoryLines[k + 1];
    TagFlags[k] = TagFlags[k + 1];
  }
  // The table never has fewer than one used entry.
  if (EntryCount > 1) --EntryCount;
  ShowListPage(ListPage);
}

void DialCurrentEntry() {
  if (DialingActive) return;
  const int n = CurrentEntry();
  DialSingle(DirectoryLines[n], IntToStr(n));
  LastClickedRow = 0;
}

// A second click on a row dials it (not while the tagged dialer runs).
void ListClick() {
  if (ListSelectClick() && !DialingActive) DialCurrentEntry();
}

void DialTaggedWith(int k) {
  if (k >= 1 && k <= 5) {
    DialTagged(Settings.DialCommand[static_cast<size_t>(k - 1)], k);
  } else {
    DialTagged(DialModePerEntry, DialPrefixPerEntry);
  }
}

void EditCurrentEntry() {
  EditEntry(CurrentEntry());
  MouseHide();
  DrawDirectoryScreen();
  MouseShow();
}

// The chain of a left click (or Enter) at MouseX, MouseY. True: leave the screen.
bool ScreenClick() {
  bool leave = false;
  // The list buttons and the search field come first, as in the dialers.
  if (ListButtonClick()) {
  } else if (ButtonHit(Button::DirEdit)) {
    Pressed(Button::DirEdit, EditCurrentEntry);
  } else if (ButtonHit(Button::DirExit)) {
    ButtonDrawPressed(Button::DirExit);
    leave = true;
  } else if (ButtonHit(Button::DirReload)) {
    Pressed(Button::DirReload, ReloadDirectory);
  } else {
    bool hit = false;
    for (int k = 1; k <= 6 && !hit; ++k) {
      const int16_t button = static_cast<int16_t>(Button::DirPrefix1 + k - 1);
      if (ButtonHit(button)) {
        hit = true;
        Pressed(button, [k] { DialTaggedWith(k); });
      }
    }
    for (int k = 1; k <= 4 && !hit; ++k) {
      if (ButtonHit(static_cast<int16_t>(Button::DirList1 + k - 1))) {
        hit = true;
        SwitchDirectoryFile(k);
      }
    }
  }
  // The list test runs on the same position whatever the chain did.
  if (!leave && !Connected) ListClick();
  return leave;
}

// A plain key on the screen (upper case). True: leave.
bool ScreenKey(uint8_t key) {
  switch (key) {
    case Key::Esc:
      return true;
    case Key::Enter:
      MouseGetPos(MouseX, MouseY);
      return ScreenClick();
    case Key::Space:
      TagAndMoveDown();
      break;
    case 'D':
      DialCurrentEntry();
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
    case 'E':
      EditCurrentEntry();
      break;
    case 'F':
      DialTaggedWith(6);
      break;
    case 'S':
      SearchOpen();
      break;
    case '1':
    case '2':
    case '3':
    case '4':
      SwitchDirectoryFile(key - '0');
      break;
    default:
      break;
  }
  return false;
}

}  // namespace

int CurrentEntry() { return ListPage * ListRows + ListRow; }

int ListRowAt(int16_t x, int16_t y) {
  if (x <= ListLeft || x >= ListRight) return 0;
  if (y <= ListTop || y >= ListTop + RowPitch * ListRows) return 0;
  const int offset = y - ListTop;
  if (offset % RowPitch == 0) return 0;  // a separator line
  return offset / RowPitch + 1;
}

void DrawPage(int p) {
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Fill(Colour::LightBlue, 21, 51, 49, 429);
  Fill(Colour::LightGreen, 51, 51, 239, 429);
  Fill(Colour::Yellow, 241, 51, 389, 429);
  pc::SetColor(Colour::Blue);
  for (int y = 69; y <= 411; y += RowPitch) {
    pc::Line(ListLeft, static_cast<int16_t>(y), ListRight, static_cast<int16_t>(y));
  }
  for (int r = 1; r <= ListRows; ++r) {
    const int n = p * ListRows + r;
    Text(Colour::Black, 55, RowTextY(r), DirectoryLines[n].substr(0, RowTextColumns));
    Text(Colour::White, 23, RowTextY(r), IntToStr(n));
  }
  pc::SetColor(Colour::Black);
  for (int16_t x : {int16_t{20}, int16_t{240}, int16_t{50}, int16_t{390}}) {
    pc::Line(x, 50, x, 430);
  }
}

void MoveHighlight(int old_row, int new_row) {
  DrawRow(old_row, false);
  DrawRow(new_row, true);
}

void ShowListPage(int p) {
  if (p != ListPage) LastClickedRow = 0;
  ListPage = p;
  DrawPage(ListPage);
  DrawTaggedRows();
  MoveHighlight(ListRow, ListRow);
}

void DrawDirectoryScreen() {
  pc::SetFillStyle(pc::XHatchFill, Colour::LightBlue);
  pc::Bar(0, 0, 639, 479);
  Fill(Colour::Cyan, 10, 10, 400, 470);
  Fill(Colour::Cyan, 410, 10, 550, 240);
  Fill(Colour::Cyan, 410, 250, 550, 430);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Text(Colour::Black, 420, 20, " DIAL TAGED");
  Text(Colour::Black, 420, 30, " NUMBERS");
  Text(Colour::Black, 420, 260, " LOAD A NEW");
  Text(Colour::Black, 420, 270, " DIALLING");
  Text(Colour::Black, 420, 280, " DIRECTORY");
  Fill(Colour::LightBlue, 21, 20, 50, 459);
  Fill(Colour::LightGreen, 50, 20, 240, 459);
  Fill(Colour::Yellow, 240, 20, 390, 459);
  for (int16_t b = Button::DirDelete; b <= Button::DirExit; ++b) ButtonDrawRaised(b);
  ButtonDrawPressed(static_cast<int16_t>(Button::DirList1 + CurrentList - 1));
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 4);
  const std::string word = "VAMRIX";
  for (size_t i = 0; i < word.size(); ++i) {
    Text(Colour::Red, 570, static_cast<int>(50 + 60 * i), word.substr(i, 1));
  }
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  Fill(Colour::Yellow, 495, 445, 630, 465);
  DrawPage(ListPage);
  MoveHighlight(ListRow, ListRow);
  DrawTaggedRows();
}

bool ListSelectClick() {
  const int r = ListRowAt(MouseX, MouseY);
  if (r == 0) return false;
  MoveHighlight(ListRow, r);
  ListRow = r;
  if (LastClickedRow == r) return true;
  LastClickedRow = r;
  return false;
}

void RedrawEntryRow(int n) {
  const int r = n - ListPage * ListRows;
  if (r >= 1 && r <= ListRows) DrawRow(r, r == ListRow);
}

void ToggleRowTag(int r) {
  const int n = ListPage * ListRows + r;
  TagFlags[n] = !TagFlags[n];
  DrawRow(r, r == ListRow);
}

void TagAndMoveDown() {
  ToggleRowTag(ListRow);
  MoveRow(1);
}

void SetAllTags(bool tagged) {
  for (int k = 1; k <= DirectoryEntries; ++k) TagFlags[k] = tagged;
  for (int r = 1; r <= ListRows; ++r) DrawRow(r, r == ListRow);
}

void ReloadDirectory() {
  TagFlags.fill(false);
  LoadDirectory("bbslist" + IntToStr(CurrentList) + ".fon");
  DrawPage(ListPage);
  MoveHighlight(ListRow, ListRow);
}

void SwitchDirectoryFile(int k) {
  if (k == CurrentList || k < 1 || k > 4) return;
  SaveDirectory();
  LoadDirectory("bbslist" + IntToStr(k) + ".fon");
  TagFlags.fill(false);
  // Another file: a row clicked before means another entry now.
  LastClickedRow = 0;
  DrawPage(ListPage);
  MoveHighlight(ListRow, ListRow);
  PreviousList = CurrentList;
  CurrentList = k;
  ButtonDrawRaised(static_cast<int16_t>(Button::DirList1 + PreviousList - 1));
  ButtonDrawPressed(static_cast<int16_t>(Button::DirList1 + CurrentList - 1));
}

void SearchOpen() {
  FieldMax = 15;
  FieldX = 500;
  FieldY = 450;
  FieldBack = Colour::Yellow;
  FieldText = Colour::Black;
  FieldCaret = Colour::Blue;
  FieldMasked = false;
  EditBuffer = TrimRight(SearchText);
  LineEditStart();
  LineEditActive = true;
  ButtonDrawPressed(Button::DirSearch);
}

void SearchKey(uint8_t key) { LineEditKey(UpperKey(key)); }

int FindEntryByName(const std::string& text, int current) {
  const std::string wanted = UpperCase(text);
  auto matches = [&](int n) {
    return UpperCase(DirectoryLines[n].substr(0, 22)).find(wanted) != std::string::npos;
  };
  if (current >= EntryCount) {
    for (int n = 1; n <= EntryCount; ++n) {
      if (matches(n)) return n;
    }
    return 0;
  }
  for (int n = current + 1; n <= EntryCount; ++n) {
    if (matches(n)) return n;
  }
  const int last = current == 1 ? 1 : current - 1;
  for (int n = 1; n <= last; ++n) {
    if (matches(n)) return n;
  }
  return 0;
}

void SearchEnd() {
  LineEditActive = false;
  LineEditCaret(0);
  SearchText = EditBuffer.substr(0, SearchTextMax);
  if (!SearchText.empty()) {
    const int found = FindEntryByName(SearchText, CurrentEntry());
    if (found != 0) {
      const int page = (found - 1) / ListRows;
      ListRow = found - ListRows * page;
      ShowListPage(page);
    } else {
      // The field still shows the search text: clear it, or the two would overlap.
      Fill(Colour::Yellow, 495, 445, 630, 465);
      Text(Colour::Black, 500, 450, "NOT FOUND");
      ClickBeep();
    }
  }
  ButtonDrawRaised(Button::DirSearch);
  MouseShow();
}

bool ListExtendedKey(uint8_t code) {
  switch (code) {
    case Key::PgUp:
      if (ListPage > 0) ShowListPage(ListPage - 1);
      return true;
    case Key::PgDn:
      if (ListPage < ListLastPage) ShowListPage(ListPage + 1);
      return true;
    case Key::Home:
      ShowListPage(0);
      return true;
    case Key::End:
      ShowListPage((EntryCount - 1) / ListRows);
      return true;
    case Key::Up:
      MoveRow(-1);
      return true;
    case Key::Down:
      MoveRow(1);
      return true;
    case Key::Insert:
      InsertEntry();
      return true;
    case Key::Delete:
      DeleteEntry();
      return true;
    default:
      return false;
  }
}

bool ListButtonClick() {
  struct ListButton {
    int16_t button;
    void (*action)();
  };
  static const ListButton chain[] = {
      {Button::DirPageUp, [] { ListExtendedKey(Key::PgUp); }},
      {Button::DirPageDown, [] { ListExtendedKey(Key::PgDn); }},
      {Button::DirHome, [] { ListExtendedKey(Key::Home); }},
      {Button::DirEnd, [] { ListExtendedKey(Key::End); }},
      {Button::DirTagAll, [] { SetAllTags(true); }},
      {Button::DirUntagAll, [] { SetAllTags(false); }},
      {Button::DirInsert, InsertEntry},
      {Button::DirDelete, DeleteEntry},
  };
  for (const ListButton& entry : chain) {
    if (ButtonHit(entry.button)) {
      Pressed(entry.button, entry.action);
      return true;
    }
  }
  if (ButtonHit(Button::DirSearch)) {
    SearchOpen();
    return true;
  }
  return false;
}

void OpenDirectoryScreen() {
  DrawDirectoryScreen();
  MouseShow();
  bool leave = false;
  while (!leave) {
    if (MousePressCount(0) == 1) {
      if (LineEditActive) {
        SearchEnd();
      } else {
        MouseGetPos(MouseX, MouseY);
        leave = ScreenClick();
      }
    }
    if (!leave && MousePressCount(1) == 1) {
      MouseGetPos(MouseX, MouseY);
      const int r = ListRowAt(MouseX, MouseY);
      if (r != 0) ToggleRowTag(r);
    }
    if (!leave && pc::KeyPressed()) {
      const uint8_t key = pc::ReadKey();
      if (LineEditActive) {
        if (key == Key::Enter) {
          SearchEnd();
        } else {
          SearchKey(key);
        }
      } else if (key == 0) {
        const uint8_t code = pc::ReadKey();
        if (code >= Key::F1 && code <= Key::F5) {
          DialTaggedWith(code - Key::F1 + 1);
        } else {
          ListExtendedKey(code);
        }
      } else {
        leave = ScreenKey(UpperKey(key));
      }
    }
    if (Connected) leave = true;
  }
  if (LineEditActive) {
    LineEditActive = false;
    LineEditCaret(0);
    MouseShow();
  }
}
