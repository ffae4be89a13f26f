#pragma once
// The editor on a bound board: graphics, keyboard, mouse, speaker and a DOS over a fresh
// host directory (C:\, the editor's directory), the shipped buttons loaded, the editor open.
// Events go straight to EditorEvent, as the pump would send them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "editor/text_cells.h"
#include "editor/text_editor.h"
#include "shared/shell_state.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "ui/button_file.h"
#include "ui/buttons.h"
#include "ui/caret.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"
#include "ui/file_picker.h"
#include "ui/toolkit_reset.h"

class EditorTest : public program_board::BoardTest {
 protected:
  // disk_free: bytes the drive still takes (a full disk); unset, as many as the host has.
  void Open(std::optional<uint64_t> disk_free = {}) {
    MountTestDir("editor");
    if (disk_free) {
      pc::DosConfig config;
      config.drives = {{'C', dir_.string()}};
      config.start_dir = "C:\\";
      config.disk_free_bytes = disk_free;
      dos_.emplace(config);
    }
    BindBoard(program_board::kAllDevices);
    ToolkitReset();
    ASSERT_TRUE(MouseReset());
    NoMouse = false;
    CaretBufferAllocate();
    WriteHostFile("VAMRIX.BUT", ShippedButtonFile());
    LoadButtonFile();
    CurrentDir = "C:\\";
    EditorReset();
    EditorEvent(EvOpen, 32);
    ASSERT_TRUE(EditorOpen);
  }
  void TearDown() override {
    EditorReset();
    ToolkitReset();
    UnbindBoard();
  }

  // Keys in a small notation: characters as typed, "\b" Backspace, "\r" Enter, "\x1b" Esc,
  // and extended keys in braces: {up} {down} {left} {right} {pgup} {pgdn} {del} {alt-X}.
  void Keys(const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != '{') {
        EditorEvent(EvChar, static_cast<uint8_t>(keys[i]));
        continue;
      }
      const size_t end = keys.find('}', i);
      const std::string name = keys.substr(i + 1, end - i - 1);
      i = end;
      EditorEvent(EvExtendedKey, ExtendedCode(name));
    }
  }
  static uint8_t ExtendedCode(const std::string& name) {
    if (name == "up") return 72;
    if (name == "down") return 80;
    if (name == "left") return 75;
    if (name == "right") return 77;
    if (name == "pgup") return 73;
    if (name == "pgdn") return 81;
    if (name == "del") return 83;
    if (name == "alt-a") return 30;
    if (name == "alt-s") return 31;
    if (name == "alt-l") return 38;
    if (name == "alt-c") return 46;
    if (name == "alt-v") return 47;
    if (name == "alt-n") return 49;
    ADD_FAILURE() << "no key " << name;
    return 0;
  }

  // Lines from index `first`, the text's last line and the cursor, as if loaded and moved to.
  void SetText(const std::vector<std::string>& lines, int first = 0) {
    for (size_t k = 0; k < lines.size(); ++k) EditLineStore(static_cast<int16_t>(first + k), lines[k]);
    EditLastLine = 0;
    for (int i = 699; i >= 0; --i) {
      if (TrimmedLength(EditLineText(static_cast<int16_t>(i))) > 0) {
        EditLastLine = static_cast<int16_t>(i);
        break;
      }
    }
  }
  // Moves the cursor to (line, col), showing the page that holds it.
  void Place(int line, int col) {
    EditCurLine = static_cast<int16_t>(line);
    EditCol = static_cast<int16_t>(col);
    const int top = line < 676 ? line : 676;
    EditRowOffset = static_cast<int16_t>(1 - top);
    for (int r = 0; r < 25; ++r) {
      CellGotoXY(1, static_cast<int16_t>(r + 1));
      CellClearEol();
      CellWriteText(EditLineText(static_cast<int16_t>(top + r)));
    }
    CellGotoXY(EditCol, static_cast<int16_t>(EditCurLine + EditRowOffset));
  }
  std::string Line(int i) const { return EditLineText(static_cast<int16_t>(i)); }
  std::string Trimmed(int i) const {
    std::string s = Line(i);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // Grid row r (1..25) as text from the screen, trailing blanks dropped.
  std::string GridRow(int r) const {
    std::string s = screen_text::TextAt(graphics_, 0, r * 16 + 56, 80);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string Text(int x, int y, int cells) const {
    std::string s = screen_text::TextAt(graphics_, x, y, cells);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // The yellow caret line under grid cell (col, row).
  bool CaretAt(int col, int row) const {
    for (int x = (col - 1) * 8; x < col * 8; ++x)
      if (Pixel(x, row * 16 + 62) != 14) return false;
    return true;
  }
  // Clicks the middle of button n.
  void ClickButton(int n) {
    MouseX = static_cast<int16_t>((Buttons[n].X1 + Buttons[n].X2) / 2);
    MouseY = static_cast<int16_t>((Buttons[n].Y1 + Buttons[n].Y2) / 2);
    EditorEvent(EvClick, 0);
  }
  void Load(const std::string& dos_path) {
    PickedPath = dos_path;
    EditorEvent(EvLoadFile, 0);
  }
};

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Runs the action and gives the first text the message box showed while it ran (the box
// stays for 1.2 seconds, then the pixels under it come back).
inline std::string MessageDuring(const pc::Graphics& g, const std::function<void()>& action) {
  std::atomic<bool> done{false};
  std::string seen;
  std::thread watcher([&] {
    while (!done.load() && seen.empty()) {
      if (g.Pixel(201, 101) == 1 && g.Pixel(399, 149) == 1) {
        std::string s = screen_text::TextAt(g, 225, 120, 21);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (!s.empty()) seen = s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  action();
  done = true;
  watcher.join();
  return seen;
}
