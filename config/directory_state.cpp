// State of the dialing-directory screen; LoadSettings sets the start values.
#include "config/directory_state.h"

int ListPage = 0;
int ListRow = 1;
int PreviousList = 1;
int LastClickedRow = 0;
std::string SearchText;
bool DialingActive = false;
std::string ConnectedEntry;
bool Connected = false;
