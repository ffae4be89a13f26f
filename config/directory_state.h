#pragma once
// State of the dialing-directory screen and the dialer that persists between visits. It is
// kept beside the directory's tables, as LoadSettings starts both over with the first file.
#include <string>

// The page shown, 0..14 (page p shows entries p*20+1 .. p*20+20).
extern int ListPage;
// The highlighted row of the page, 1..20.
extern int ListRow;
// The directory file shown before the last switch, 1..4.
extern int PreviousList;
// The row of the previous left click in the list, 0 when none.
extern int LastClickedRow;
// The last search text, at most 16 characters.
extern std::string SearchText;
constexpr size_t SearchTextMax = 16;
// True while the tagged dialer runs.
extern bool DialingActive;
// The directory line of the entry that got CONNECT; empty when none.
extern std::string ConnectedEntry;
// Set when CONNECT or RING was matched.
extern bool Connected;
