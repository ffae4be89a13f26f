#pragma once
// The button-name screen: the five dial-prefix names (buttons 112..116) and the four
// directory-file names (117..120) that the dialing directory shows as captions.

// The screen (setup menu key "B").
void ButtonNameSetup();
