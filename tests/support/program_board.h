#pragma once
// The board the program-side tests bind to their thread: the graphics screen, the speaker,
// the text console, the BIOS keyboard, the mouse and, when a test mounts one, a DOS with
// drive C: over a temporary host directory. A test wires only the devices it needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/board.h"
#include "platform/core/console.h"
#include "platform/core/keyboard.h"
#include "platform/core/mouse.h"
#include "platform/core/speaker.h"
#include "platform/dos/dos.h"
#include "platform/graphics/graphics.h"

namespace program_board {

// The devices BindBoard wires, as bits.
enum Device : unsigned {
  kGraphics = 1u << 0,
  kSpeaker = 1u << 1,
  kConsole = 1u << 2,
  kKeyboard = 1u << 3,
  kMouse = 1u << 4,
  kAllDevices = kGraphics | kSpeaker | kConsole | kKeyboard | kMouse,
};

class BoardTest : public ::testing::Test {
 protected:
  // A fresh host directory vamrix_<name>_<pid>_<test> under the temporary directory, as
  // drive C: with C:\ current. Call before BindBoard.
  void MountTestDir(const std::string& name);
  // Wires the devices named (and the DOS, when one is mounted), binds the board to the
  // test's thread and opens the graphics screen with autodetection. Gives the mode.
  int16_t BindBoard(unsigned devices);
  // Unbinds the board, drops the DOS and removes the test directory.
  void UnbindBoard();

  int Pixel(int x, int y) const { return graphics_.Pixel(x, y); }
  // A terminal row (1..50) as text without its trailing blanks.
  std::string Row(int row) const;
  // The bytes of a file in the test directory, "" when there is none.
  std::string HostFile(const std::string& name) const;
  void WriteHostFile(const std::string& name, const std::string& bytes) const;

  std::filesystem::path dir_;
  std::optional<pc::Dos> dos_;
  pc::Graphics graphics_;
  pc::Speaker speaker_;
  pc::Console console_{&speaker_, nullptr, nullptr};
  pc::Keyboard keyboard_;
  pc::Mouse mouse_{true};
  pc::Board board_;
  std::optional<pc::BoardBinding> binding_;
};

}  // namespace program_board
