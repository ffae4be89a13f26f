#pragma once
// The button file the program ships with: the bytes of VAMRIX.BUT, generated at build
// time from ui/buttons.tsv, so that the file can be put into the start directory when it
// is missing there.
#include <string>

const std::string& ShippedButtonFile();
