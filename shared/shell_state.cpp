// The shell's state that the other subsystems read; ResetShellState gives every field its
// start value again at each start.
#include "shared/shell_state.h"

PortRecord* Port = nullptr;
bool CaptureRaw = false;
bool CaptureText = false;
bool DoorwayMode = false;
std::string ReceiveWindow = "123456";
uint8_t LastKey = 0;
uint8_t PollCounter = 0;
std::string LastTime;
std::string CurrentDir;
bool ExitFilesPending = false;
