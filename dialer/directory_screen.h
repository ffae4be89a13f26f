#pragma once
// The dialing-directory screen: the list of the loaded directory file page by page, tags,
// search, insert and delete, the four file buttons, and the actions the dialers share
// with it while they run over the list.
#include <cstdint>
#include <string>

// Entries a page shows and the last page.
constexpr int ListRows = 20;
constexpr int ListLastPage = 14;

// The screen until the user leaves it or a dial connects.
void OpenDirectoryScreen();
// The whole screen: panels, columns, buttons, the page with its highlight and tags. The
// caller hides the pointer first.
void DrawDirectoryScreen();
// The 20 rows of page p as plain rows (no highlight, no tags).
void DrawPage(int p);
// Row old_row in its normal or tagged colours, row new_row highlighted.
void MoveHighlight(int old_row, int new_row);

// The entry under the highlight: ListPage * 20 + ListRow, 1..300.
int CurrentEntry();
// The list row (1..20) holding the position, 0 on a separator or outside the list.
int ListRowAt(int16_t x, int16_t y);
// Shows page p with its tags and the highlight; a page change forgets the clicked row,
// so that a second click dials only the entry clicked first.
void ShowListPage(int p);
// The list click test at MouseX, MouseY: selects the row under it. True when the same row
// was clicked before (a double click); the caller decides what that starts.
bool ListSelectClick();
// Redraws entry n's row when it is on the page shown.
void RedrawEntryRow(int n);
// Toggles the tag of row r of the page and redraws it.
void ToggleRowTag(int r);
// Space: toggles the current row's tag and moves down one row, wrapping on the last page
// as the Down arrow does.
void TagAndMoveDown();
// All 300 tags set or cleared, the page redrawn.
void SetAllTags(bool tagged);
// Reads the current file again (unsaved edits are lost) and clears the tags.
void ReloadDirectory();
// Saves the current file and loads file k (1..4); nothing when k is the current one.
void SwitchDirectoryFile(int k);
// The search field at the bottom right: open, one key, end (search and show the find).
void SearchOpen();
void SearchKey(uint8_t key);
void SearchEnd();
// Page keys, arrows, Insert and Delete (second codes of extended keys); false for others.
bool ListExtendedKey(uint8_t code);
// The list buttons 18, 23, 17, 22, 16, 21, 15, 14 and 34 the dialers share, tested in
// this order at MouseX, MouseY; the first hit runs. False when none was hit.
bool ListButtonClick();
// Index of the first matching entry for a search text in the names, scanning from the
// entry after `current` as the screen does; 0 when none.
int FindEntryByName(const std::string& text, int current);
