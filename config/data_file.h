#pragma once
// What the data files (vamrix.cfg, bbslist?.fon, vamrix.aut) share: the safe replacement
// of a file and the fatal exit for a file the program cannot read or write.
#include <cstdint>
#include <string>
#include <vector>

// Exit codes of the fatal data-file errors (the normal end is 0).
constexpr int ExitMalformedConfig = 2;  // vamrix.cfg holds a line that is not a valid number
constexpr int ExitDataFileError = 3;    // a read or write error on a data file

// Writes the message to standard error and ends the program with the code through the
// exit chain (which closes the port and restores the UART). Does not return.
[[noreturn]] void DataFileFatal(const std::string& message, int exit_code);

// A file as a message names it for the user: the host path the machine keeps it under,
// or the DOS path when there is none.
std::string PathForMessage(const std::string& path);

// The DOS or run-time error in words ("access denied", "disk write error" ...).
std::string DosErrorText(uint16_t code);

// The open errors that mean the file is simply not there.
bool IsMissingFile(uint16_t result);

// The name the new contents are written under before they replace the file: the same
// name with the extension's first letter and "$$" (C:\VAMRIX\BBSLIST1.FON ->
// C:\VAMRIX\BBSLIST1.F$$, VAMRIX.CFG -> VAMRIX.C$$, VAMRIX.AUT -> VAMRIX.A$$), so that
// each data file has its own; "$$$" without an extension.
std::string TempFileName(const std::string& path);

// Writes the lines, each ended by CR LF, to path. The old file is replaced only after the
// new one has been written and closed without error: the lines go to TempFileName(path)
// first, which then takes the old file's place in one step (pc::dos::Replace: the old
// file's host name and mode stay). Any error is fatal, and leaves the old file whole.
void WriteDataFile(const std::string& path, const std::vector<std::string>& lines);
