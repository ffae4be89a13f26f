#pragma once
// Tests drive the whole program through this: a headless machine in a start directory of
// its own, keys and mouse events pushed the way the window front end pushes them, and the
// screen read back as pixels or as decoded 8x8 text cells. No test framework is needed
// here; a test asserts on what these return.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/screen_text.h"
#include "platform/core/keyboard.h"
#include "platform/machine/machine.h"

namespace host {

class TestSession {
 public:
  using Cell = host::Cell;
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // Builds the machine with the options (headless and silent whatever they say). With an
  // empty start_dir a fresh temporary directory is made and removed again in the
  // destructor, unless the environment variable VAMRIX_KEEP_TEST_DIRS is set.
  explicit TestSession(pc::MachineOptions options = {}, std::string start_dir = {});
  ~TestSession();  // ends a program that still runs (through the exit chain)
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  // Starts the program on the machine's CPU thread.
  void Start(pc::ProgramMain program);
  pc::Machine& machine() { return *machine_; }
  std::string StartDir() const { return machine_->start_dir(); }

  // Keyboard. A full BIOS buffer is waited on (up to kDefaultTimeout) instead of losing the
  // key; false when the key could not be delivered (unknown name, program gone, time-out).
  bool Key(pc::BiosKey key);
  bool KeyName(std::string_view name);  // pc::KeyByName: "enter", "alt-x", "f1", ...
  bool Type(std::string_view text);     // code page 437 bytes, one key each

  // Mouse in screen pixels (640x480). A click moves, presses and releases.
  void Move(int x, int y);
  void Click(int x, int y);
  void RightClick(int x, int y);

  // Polls the condition every few milliseconds; true as soon as it holds.
  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kDefaultTimeout);

  // Screen.
  uint8_t Pixel(int x, int y) const;  // colour index, 0 outside the screen
  // The 8x8 block with its top left corner at pixel (x, y), matched against the font.
  Cell DecodeCell(int x, int y) const;
  // `cells` cells from (x, y) to the right; unmatched cells read as '?'.
  std::string DecodeText(int x, int y, int cells) const;
  bool WaitForText(int x, int y, const std::string& text,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  // Searches every row of the 8x8 grid (x and y multiples of 8) for the text.
  bool ScreenContains(const std::string& text) const;
  bool WaitForScreenText(const std::string& text,
                         std::chrono::milliseconds timeout = kDefaultTimeout);
  // The framebuffer as a 640x480 PNG of the 16 palette colours (no pointer drawn).
  bool Snapshot(const std::string& path) const;

  // Waits for the program to end: its exit code, or -1 on time-out or when it never started.
  int WaitExit(std::chrono::milliseconds timeout = kDefaultTimeout);

 private:
  std::string owned_dir_;  // the temporary start directory this session removes
  std::unique_ptr<pc::Machine> machine_;
  bool started_ = false;
};

}  // namespace host
