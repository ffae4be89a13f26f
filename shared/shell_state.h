#pragma once
// State of the application shell that the other subsystems read. It is kept below all of
// them, so that reading it never reaches up into the shell.
#include <cstdint>
#include <string>

struct PortRecord;

// The one open serial port of the program; nullptr until it is opened (or when it
// could not be).
extern PortRecord* Port;
// Capture-file flags (the capture action sets them).
extern bool CaptureRaw;
extern bool CaptureText;
// Extended keys go to the remote.
extern bool DoorwayMode;

// The last six received bytes, oldest first; "123456" before anything was received.
extern std::string ReceiveWindow;
// The key code read last (the first code, or the second code of an extended key).
extern uint8_t LastKey;
// Passes of the main loop since the last slow pass.
extern uint8_t PollCounter;
// The last time text seen by the main loop (hh:mm:ss).
extern std::string LastTime;
// The current directory with a trailing backslash; the file picker and the editor start
// from it. Start-up sets it to HomeDir.
extern std::string CurrentDir;
// True from the moment the data files were read until the exit action saved them: a close
// request that ends the program anywhere else still saves them on the way out.
extern bool ExitFilesPending;
