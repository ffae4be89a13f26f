#pragma once
// Turning a list of bulletin boards into a directory file, and writing that file.
#include <cstdint>
#include <string>

// Exit code when a directory file cannot be written (the normal end is 0).
constexpr int ExitSaveFailed = 3;

// What a directory line gets after its name and number: no auto-login (column 44) and
// dial prefix 1 (column 46).
extern const std::string EntryDefaults;  // 11 blanks, then "0 1"
// A line that holds no board: 43 blanks, then "0 1".
extern const std::string EmptyEntryLine;

// One list line as a directory line: its first 32 characters (name 1-24, number 25-32),
// blank-padded to 32 so the defaults land in their columns, then EntryDefaults.
std::string ConvertListLine(const std::string& line);

// Reads the list file into ConvLines (at most ConvLineCount lines, each cut to
// ConvLineMax), fills the rest with EmptyEntryLine, converts the lines read and sets
// ConversionPending. False, with nothing changed, when the file cannot be opened.
bool ConvertListFile(const std::string& path);

// The name the new contents are written under before they replace the file:
// BBSLIST2.FON -> BBSLIST2.$$$.
std::string SaveTempName(const std::string& path);

// Writes ConvLines 1..ConvLineCount, each ended by CR LF, to path. The old file is
// replaced only once the new one is complete: the lines go to SaveTempName(path), which
// is closed and then takes the old file's place in one step, keeping its host name and
// mode (pc::dos::Replace). Any error ends the program (ListcompFatal) with the old file
// whole.
void SaveDirectoryFile(const std::string& path);

// Gives the screen back in text mode, writes "Listcomp: " and the message to standard
// output and ends the program with the code. Does not return.
[[noreturn]] void ListcompFatal(const std::string& message, int exit_code);
