#pragma once
// The actions of the main loop's hot keys and buttons.
#include <atomic>
#include <cstdint>

// Saves vamrix.aut, vamrix.cfg and the directory file, closes a capture, returns to text
// mode and ends the program with exit code 0.
[[noreturn]] void ExitProgram();
// The exit action's files: vamrix.aut, vamrix.cfg and the current directory file, in this
// order. Clears ExitFilesPending first, so that a failing write is not tried twice.
void SaveExitFiles();
// Alt-J: the DOS shell.
void DosShell();
// Alt-T: the text editor.
void OpenTextEditor();
// Alt-A: capture on (through the capture dialog) or off.
void CaptureToggle();
// Alt-=: door-way mode on or off, shown on button 5.
void DoorwayToggle();
// Alt-H: the modem's escape and reset.
void HangUp();
// Alt-P: a new current directory.
void ChangePath();
// Alt-B: the scroll-back view.
void ScrollBack();
// Alt-S: the setup screens.
void OpenSetup();
// Alt-D: the dialing directory, then the auto-login of a connected entry.
void OpenDialingDirectory();
// Alt-C: chat mode.
void ChatMode();
// Alt-F, PgUp, PgDn: the file-transfer menu.
void FileTransferMenu();
// The Zmodem receive the main loop starts on the request header.
void AutoZmodemDownload();

// How often the main loop has started AutoZmodemDownload since start-up. Atomic because
// a test reads it from its own thread while the program runs.
extern std::atomic<uint32_t> AutoDownloadStarts;
// How many of them have returned to the terminal.
extern std::atomic<uint32_t> AutoDownloadEnds;
