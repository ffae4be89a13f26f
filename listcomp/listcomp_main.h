#pragma once
// The converter's entry: what the machine runs on its CPU thread. It reads no arguments
// and ends when the user leaves its screen (exit code 0); without graphics it ends at once
// with "Graphics error:" and the graphics library's message (exit code 1).
void ListcompMain();

// Exit code when the graphics screen cannot be started.
constexpr int ExitNoGraphics = 1;
