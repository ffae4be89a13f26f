#pragma once
// The hot-key screen: hot-key letters on the buttons on (135) or off (136).

// The screen (setup menu key "C").
void HotKeySetup();
