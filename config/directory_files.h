#pragma once
// The dialing-directory files bbslist1.fon .. bbslist4.fon and the auto-login file
// vamrix.aut, with their tables in memory. Tables are numbered from 1 as the entries
// are; element 0 is not used.
#include <array>
#include <cstddef>
#include <string>

constexpr int DirectoryEntries = 300;    // entries kept in a file
constexpr int DirectoryLineCount = 301;  // entry 301 is the spare of insert and delete
constexpr size_t DirectoryLineMax = 80;
constexpr int AutoLoginCount = 8;
constexpr size_t AutoLoginMax = 80;

// A new, empty entry: 43 blanks, then auto-login 1 and prefix 1 in columns 44 and 46.
extern const std::string DefaultDirectoryLine;

// Entries 1..301 of the loaded directory file.
extern std::array<std::string, DirectoryLineCount + 1> DirectoryLines;
// Entries tagged for dialing, 1..301; not stored in the file.
extern std::array<bool, DirectoryLineCount + 1> TagFlags;
// The last used entry, at least 1.
extern int EntryCount;
// The file the table came from, 1..4.
extern int CurrentList;
// Macros 1..8 of vamrix.aut.
extern std::array<std::string, AutoLoginCount + 1> AutoLogins;

// The tables as at program start: entries and macros empty, no tags, EntryCount 1,
// CurrentList 1.
void DirectoryTablesReset();

// Loads HomeDir + name into DirectoryLines (at most 300 lines, each cut to 80 characters)
// and computes EntryCount. A missing file is created with 301 default lines, and then
// EntryCount keeps its value. Leaves TagFlags and CurrentList alone.
void LoadDirectory(const std::string& name);
// Writes entries 1..300 to HomeDir + "bbslist" + CurrentList + ".fon".
void SaveDirectory();
// Loads HomeDir + "vamrix.aut", or the three default macros when it is missing.
void LoadAutoLogins();
// Writes the 8 macros to HomeDir + "vamrix.aut".
void SaveAutoLogins();

// EntryCount for the table as it is: the highest entry below 301 whose first 42
// characters are not all blanks (a shorter entry counts as used), else 1.
int ComputeEntryCount();
