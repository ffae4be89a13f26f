#pragma once
// The tagged-file picker: the files of one directory in a grid of four columns over five
// pages, chosen by click or keyboard in three modes (one file, a tagged list of up to 22,
// names for an external program's command tail).
#include <cstdint>
#include <string>

constexpr int16_t PickerMaxNames = 560;
constexpr int16_t PickerMaxTagged = 22;
constexpr size_t PickerDirMax = 80;
// A tagged path is what a transfer's file name can hold; a longer one is refused.
constexpr size_t TaggedNameMax = 79;
constexpr size_t CommandTailMax = 120;

// Inputs.
extern bool PickMultiple;
extern bool PickForExternal;
// Outputs: TaggedNames[1..22] (entry 0 unused).
extern std::string TaggedNames[PickerMaxTagged + 1];
extern uint8_t TaggedCount;
extern bool PickAllFiles;
extern std::string CommandTail;
extern bool PickDone;
extern uint8_t PickerLastKey;

// Working state.
extern std::string PickerNames[PickerMaxNames + 1];
extern int16_t PickerCount;
extern std::string PickerDir;
extern std::string PickerDirSlash;
extern int16_t PickerPage;
extern int16_t PickerSelected;
extern int16_t TaggedShown;

void PickerStart();
void PickerStep();
// PickerStart, then steps until chosen (true) or cancelled (false).
bool PickFiles();
// The editor's one-step driver: path := the chosen file once chosen.
void PickerEditorStep(std::string& path);

// The directory shown, with a trailing backslash: the place "all files" means.
std::string PickerDirectory();
// Start values (the toolkit's reset).
void PickerReset();
