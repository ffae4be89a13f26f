#include "listcomp/listcomp_state.h"

std::string ListPath;
std::string FileNames[FileNameCount + 1];
int16_t FileCount = 0;
int16_t FilePage = 1;
std::string ConvLines[ConvLineCount + 1];
int16_t ConvCount = 0;
bool ConversionPending = false;
bool GraphicsOn = false;

void ListcompReset() {
  ListPath.clear();
  for (std::string& name : FileNames) name.clear();
  FileCount = 0;
  FilePage = 1;
  for (std::string& line : ConvLines) line.clear();
  ConvCount = 0;
  ConversionPending = false;
  GraphicsOn = false;
}
