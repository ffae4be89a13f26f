#pragma once
// The converter's one screen: the file grid, its buttons, the save choice and the help.
#include <cstdint>
#include <string>

// Runs the screen until Esc, a click on EXIT or a closed window.
void MainScreen();

// The pieces of the screen, in the order the loop uses them.
void ConvertFileNumber(int16_t n);       // a grid cell was clicked
void SaveConversion(const std::string& name);  // one of the four destination buttons
void CancelConversion();
void ShowHelp();                         // F1

// The four destinations, from the top button down.
extern const char* const DestinationFiles[4];
