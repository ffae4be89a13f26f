#pragma once
// The converter's data: the directory whose files are listed, the file grid and the
// converted directory waiting to be saved.
#include <cstdint>
#include <string>

constexpr int16_t ListPathMax = 255;
constexpr int16_t FileNameMax = 12;
constexpr int16_t FileNameCount = 560;  // names kept from one listing
constexpr int16_t FilePageCount = 5;
constexpr int16_t ConvLineCount = 300;  // lines of a directory file
constexpr int16_t ConvLineMax = 80;

extern std::string ListPath;                         // the directory listed
extern std::string FileNames[FileNameCount + 1];     // 1..FileNameCount
extern int16_t FileCount;                            // names in use
extern int16_t FilePage;                             // 1..FilePageCount, the page shown
extern std::string ConvLines[ConvLineCount + 1];     // 1..ConvLineCount, the converted directory
extern int16_t ConvCount;                            // lines read from the list file
extern bool ConversionPending;                       // converted, neither saved nor cancelled
extern bool GraphicsOn;  // the graphics screen is up: an error exit returns to text mode first

// Every global to its start value, so that a second start in one process begins as the
// first did.
void ListcompReset();
