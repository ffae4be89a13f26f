#pragma once
// The network half of MakeLine (line.h): "tcp:HOST:PORT", "telnet:HOST:PORT" and
// "modem[,options]". The local lines come from MakeLocalLine (local_lines.h).
#include <memory>
#include <string>

#include "platform/serial/line.h"

namespace pc {

// nullptr with error set for a failing network option; nullptr with an empty error when
// the option is not a network one.
std::unique_ptr<SerialLine> MakeNetworkLine(const std::string& option, std::string& error,
                                            const std::string& start_dir = {});

}  // namespace pc
