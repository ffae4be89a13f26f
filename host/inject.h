#pragma once
// Input pushed into a running machine from outside, the same way for input scripts and
// tests: keys into the BIOS keyboard buffer, mouse motion and buttons into the driver.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/keyboard.h"

namespace pc {
class Machine;
}

namespace host {

// The key a US keyboard gives for a typed code page 437 byte: the ASCII code with the
// scan code of its key (control codes as Ctrl with the letter; Enter, Esc, Tab and
// Backspace as those keys; bytes above 0x7F with scan 0, as Alt+keypad entry gives them).
pc::BiosKey KeyForChar(uint8_t c);

// Appends UTF-8 text as code page 437 bytes. False when some character is malformed or missing
// from the code page (it is left out; the rest is converted).
bool Utf8ToCp437(std::string_view utf8, std::string& cp437);

// Pushes a key. The BIOS buffer holds 15 keys; while it is full this waits for the
// program to read (up to `timeout`) rather than lose the key. False when the key could not
// be delivered: time-out, or the program is not running.
bool PushKey(pc::Machine& machine, pc::BiosKey key, std::chrono::milliseconds timeout);
bool PushText(pc::Machine& machine, std::string_view cp437, std::chrono::milliseconds timeout);

// Mouse in screen pixels; button 0 left, 1 right, 2 middle.
void MoveMouse(pc::Machine& machine, int x, int y);
// Move, press, release. The button is held for a few milliseconds so that a program that
// polls the button state (not only the press count) sees it down.
void ClickMouse(pc::Machine& machine, int x, int y, int button);

// The framebuffer as a 640x480 palette PNG; false with a message on failure.
bool SnapshotPng(pc::Machine& machine, const std::string& path, std::string* error = nullptr);

}  // namespace host
