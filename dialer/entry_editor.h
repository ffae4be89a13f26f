#pragma once
// The entry editor: one directory entry split into its fields, edited on a screen of its
// own, and written back in the fixed columns of the directory file.
#include <cstddef>
#include <string>

// The columns the file keeps (and the auto-login types) for each field.
constexpr size_t EntryNameColumns = 22;       // 1..22
constexpr size_t EntryNumberColumns = 18;     // 25..42
constexpr size_t EntryLoginNameColumns = 18;  // 48..65
constexpr size_t EntryPasswordColumns = 13;   // 67..79

struct EntryFields {
  std::string Name;
  std::string Number;
  std::string LoginName;
  std::string Password;
  char AutoLogin = ' ';  // column 44: '0' none, '1'..'8' a macro
  char Prefix = ' ';     // column 46: '1'..'5'
};

// The fields of a line; columns past its end read as blanks (digits) or as nothing.
EntryFields SplitEntry(const std::string& line);
// The line in the file's layout: name to 24 columns, number to 43, the two digits each
// followed by a blank, login name to 66, then the password. Fields longer than their
// columns are cut, so every field stays in its own columns.
std::string JoinEntry(const EntryFields& fields);

// The editor screen for entry n (1..300); entry n is rewritten when it is left.
void EditEntry(int n);
