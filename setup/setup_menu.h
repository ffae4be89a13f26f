#pragma once
// The setup menu: six buttons (56..61) to the setup screens; Esc or button 61 leaves it
// and writes the line choices into Settings.

// Draws the menu screen; every setup screen draws it again when it is left.
void SetupMenuScreen();
// Draws the menu and runs its loop until SetupDone.
void SetupMenu();
