#pragma once
// Puts the names of the settings into the captions of the buttons that show them.

// Captions are cut to this many characters.
constexpr unsigned CaptionMax = 18;

// Prefix names on 112..116, list names on 117..120, external protocol names on 121..128,
// 147..154 and 167..174; with hot keys shown, also the hot letter plus the name on the
// dialing-directory and auto-login buttons, and the main row's buttons 2 and 5.
void FillButtonCaptions();
