#pragma once
// The shell's actions that the terminal's own screens run: chat mode's keys and buttons and
// the end of the scroll-back view. The shell lies above the terminal, so it hands them down
// at start-up, as it hands a transfer its hooks; a hook not set does nothing.
using ShellHook = void (*)();

struct ShellHookTable {
  ShellHook ChangePath = nullptr;            // chat: button 10, Alt-P
  ShellHook DoorwayToggle = nullptr;         // chat: button 5, Alt-=
  ShellHook CaptureReportFailure = nullptr;  // chat: a capture write that failed
  ShellHook MainButtonRow = nullptr;         // scroll-back: the main row again on leaving
};

extern ShellHookTable ShellHooks;

inline void RunShellHook(ShellHook hook) {
  if (hook != nullptr) hook();
}
