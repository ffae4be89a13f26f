#pragma once
// The line and terminal setup: COM port, data bits, parity, stop bits, speed, emulation
// and the two flow controls as groups of radio buttons 62..89. The choices are taken
// from Settings when the setup is entered and written back when its menu is left.
#include <array>
#include <cstdint>
#include <string>

#include "ui/button_ids.h"

constexpr int16_t RadioFirst = Button::LineCom1;
constexpr int16_t RadioLast = Button::LineSoftwareFlowNo;

// One choice of a group: its button and the value it writes, as the text that
// vamrix.cfg holds for the field ("115200", "e", "TTY").
struct RadioChoice {
  int16_t button;
  const char* value;
};

enum class RadioField {
  ComPort,
  DataBits,
  Parity,
  StopBits,
  BaudRate,
  Emulation,
  HardwareFlow,
  SoftwareFlow,
};
constexpr int RadioGroupCount = 8;

struct RadioGroup {
  RadioField field;
  int16_t first;  // buttons first..last, in the order of the choices
  int16_t last;
};

// The eight groups and every choice, in button order.
extern const std::array<RadioGroup, RadioGroupCount> RadioGroups;
extern const std::array<RadioChoice, RadioLast - RadioFirst + 1> RadioChoices;

// One boolean per choice, RadioSet[button - RadioFirst]; at most one set per group.
extern std::array<bool, RadioLast - RadioFirst + 1> RadioSet;
// Ends the setup menu.
extern bool SetupDone;

// SetupDone := false; every choice set from the current Settings (a value that no
// button offers leaves its group with nothing set).
void SetupInit();
// Every group with a set choice into Settings; a group with nothing set keeps its field.
void SetupApply();
// Chooses the button's value: drawn pressed, the group's other choice raised and cleared.
void RadioChoose(int16_t button);
// The field's current value as its line of vamrix.cfg.
std::string RadioFieldText(RadioField field);
// The line and terminal setup screen; returns when it is left (Esc or button 100).
void LineSetup();
