#pragma once
// The main terminal screen: its button row, the opening of the port and the loop that
// passes keys to the remote and received bytes to the emulation.
#include <cstdint>
#include <string>

#include "comm/timers.h"

// "**", CAN, "B00": the Zmodem request header (ZRQINIT as a hex header) that starts an
// automatic download.
extern const std::string ZmodemRequestHeader;

// Port opening: rings of 2078 bytes, flow control stops at 1800 and starts at 278.
constexpr uint16_t PortRingBytes = 2078;
constexpr uint16_t FlowStopLevel = 1800;
constexpr uint16_t FlowStartLevel = 278;
constexpr uint8_t HardwareFlowOptions = 10;
constexpr uint8_t SoftwareFlowOptions = 3;

// After the user stopped a Zmodem download, requests are not taken until the line has
// been quiet this long (2 s, in whole ticks at least).
constexpr int32_t AutoDownloadQuietTicks = 38;
// True while the automatic download is held off; every received byte restarts the quiet
// wait (AutoDownloadQuiet).
extern bool AutoDownloadHeld;
extern EventTimer AutoDownloadQuiet;
// Holds the automatic download off until the line has been quiet.
void HoldAutoDownload();

// Writes a local message into the terminal window through the emulation, so that it
// reaches capture and scroll-back like received text.
void WriteString(const std::string& s);
// Buttons 1..12 (4 pressed while capturing, 5 while in door-way mode), then the pointer
// confined to the row and shown.
void MainButtonRow();
// Opens the configured port and initialises the modem; "Failed to open port" when the
// port cannot be opened.
void OpenMainPort();
// True when Port is open and may be used.
bool MainPortOpen();
// An action of the loop's hot keys and main buttons.
using MainAction = void (*)();
// The action of an extended key's code outside door-way mode; nullptr for a code the loop
// ignores.
MainAction HotKeyAction(uint8_t code);
// The action of main button n (1..12); nullptr for any other number.
MainAction MainButtonAction(int n);
// The first main button under (MouseX, MouseY) in the order the loop tests them (1, 2,
// 8, 3, 9, 4, 10, 5, 11, 6, 12, 7); 0 when the point is on none.
int MainButtonAt();
// One pass of the main loop: one key, one received byte, and every eleventh pass the
// caret and the mouse.
void MainLoopPass();
// Runs passes until the program ends.
[[noreturn]] void MainLoop();
