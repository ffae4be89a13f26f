#pragma once
// Lines that stay on this computer: "loopback", "pty:PATH" (a pseudo-terminal whose
// slave is linked at PATH) and "tty:DEVICE" (a host serial device).
#include <memory>
#include <string>

#include "platform/serial/line.h"

namespace pc {

// nullptr with error set for an unknown spec or one that fails to open; nullptr with
// an empty error when the option names no local line (so a general factory can go on).
std::unique_ptr<SerialLine> MakeLocalLine(const std::string& spec, std::string& error);

}  // namespace pc
