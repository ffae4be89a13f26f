// The ANSI and TTY emulations into the terminal window. The first byte chooses the
// emulation (bit 0: TTY) and chat mode (bit 1: only the upper half is the window); the
// rest is what the remote sends. After every byte the cursor is inside the window (a
// pending wrap counts), the colours are VGA colours and the parser's text within its
// limit; at the end nothing was drawn outside the window and every cursor-position
// report was well formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/port_table.h"
#include "config/settings.h"
#include "shared/shell_state.h"
#include "support/fuzz_board.h"
#include "terminal/emulation.h"
#include "terminal/terminal_window.h"
#include "ui/caret.h"

namespace {

constexpr uint8_t kMarker = 9;  // painted around the window; must survive every input

std::string replies;
void KeepPutChar(PortRecord* /*port*/, uint8_t c) { replies.push_back(static_cast<char>(c)); }

PortRecord port;

void Setup() {
  fuzz::TheDevices();
  CaretBufferAllocate();
  CaretSave(0, 70);  // as the start-up does
  PortOps.PortPutChar = KeepPutChar;
  Port = &port;
}

// Pixel rows outside the terminal window: the button row above it and the band below it
// (in chat mode everything below the upper half).
bool OutsideWindow(int y, bool chat) { return y < 60 || y > (chat ? 303 : 464); }

// The bands above and below the window stay painted from one input to the next (an
// input that drew there has failed); chat mode also claims the lower part of the window.
void PaintMarkers(bool chat) {
  static bool painted = false;
  pc::SetFillStyle(pc::SolidFill, kMarker);
  if (!painted) {
    pc::Bar(0, 0, 639, 59);
    pc::Bar(0, 465, 639, 479);
    painted = true;
  }
  if (chat) pc::Bar(0, 304, 639, 464);
}

void CheckMarkers(bool chat) {
  static std::vector<uint8_t> frame(640 * 480);
  fuzz::TheDevices().graphics.CopyFrame(frame.data());
  for (int y = 0; y < 480; ++y) {
    if (!OutsideWindow(y, chat)) continue;
    for (int x = 0; x < 640; ++x) {
      FUZZ_CHECK(frame[static_cast<size_t>(y) * 640 + x] == kMarker,
                 "drawn outside the window at " + std::to_string(x) + "," + std::to_string(y));
    }
  }
}

void CheckState(bool chat) {
  const TerminalWindowRecord& w = TerminalWindow;
  const int last_row = chat ? TermChatRows : TermRows;
  FUZZ_CHECK(w.Row >= 1 && w.Row <= last_row, "cursor row " + std::to_string(w.Row));
  FUZZ_CHECK(w.Column >= 1 && w.Column <= TermColumns + 1,
             "cursor column " + std::to_string(w.Column));
  FUZZ_CHECK(w.Foreground <= 15, "foreground " + std::to_string(w.Foreground));
  FUZZ_CHECK(w.Background <= 15, "background " + std::to_string(w.Background));
  FUZZ_CHECK(BoldOffset == 0 || BoldOffset == 8, "bold offset " + std::to_string(BoldOffset));
  FUZZ_CHECK(ParamText.size() <= ParamTextMax, "parameter text of " +
                                                   std::to_string(ParamText.size()));
  FUZZ_CHECK(ParserState <= AnsiState::Sequence, "parser state");
}

// Every reply is ESC [ row ; column R with the cursor's numbers.
void CheckReplies() {
  size_t at = 0;
  while (at < replies.size()) {
    FUZZ_CHECK(replies.compare(at, 2, "\x1b[") == 0, "a reply that is not ESC [");
    const size_t semicolon = replies.find(';', at);
    const size_t end = replies.find('R', at);
    FUZZ_CHECK(semicolon != std::string::npos && end != std::string::npos && semicolon < end,
               "a malformed cursor report");
    const int row = std::stoi(replies.substr(at + 2, semicolon - at - 2));
    const int column = std::stoi(replies.substr(semicolon + 1, end - semicolon - 1));
    FUZZ_CHECK(row >= 1 && row <= TermRows && column >= 1 && column <= TermColumns + 1,
               "a cursor report outside the window");
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size == 0) return 0;
  const bool tty = (data[0] & 1) != 0;
  const bool chat = (data[0] & 2) != 0;

  CaretRestore();  // the last input's caret
  delete[] TerminalWindow.SavedImage;
  TerminalWindow = TerminalWindowRecord{};
  TerminalWindow.Foreground = 15;
  TerminalWindow.ChatActive = chat;
  Settings.Emulation = tty ? "TTY" : "ANSI";
  EmulationReset();
  CaptureRaw = false;
  CaptureText = false;
  replies.clear();
  PaintMarkers(chat);
  TermGotoXY(1, 1);

  for (size_t i = 1; i < size; ++i) {
    EmulateChar(data[i]);
    CheckState(chat);
  }
  CheckMarkers(chat);
  CheckReplies();
  return 0;
}
