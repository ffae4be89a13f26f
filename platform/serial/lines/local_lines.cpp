#include "platform/serial/lines/local_lines.h"

#include "platform/serial/lines/loopback.h"
#include "platform/serial/lines/pty.h"
#include "platform/serial/lines/tty.h"

namespace pc {

namespace {
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}
}  // namespace

std::unique_ptr<SerialLine> MakeLocalLine(const std::string& spec, std::string& error) {
  error.clear();
  if (spec == "loopback") return std::make_unique<LoopbackLine>();
  if (StartsWith(spec, "pty:")) {
    std::unique_ptr<PtyLine> line = PtyLine::Open(spec.substr(4), error);
    return line;
  }
  if (StartsWith(spec, "tty:")) {
    std::unique_ptr<TtyLine> line = TtyLine::Open(spec.substr(4), error);
    return line;
  }
  if (spec == "pty" || spec == "tty") {
    error = spec + ": a path is required (" + spec + ":PATH)";
  }
  return nullptr;
}

}  // namespace pc
