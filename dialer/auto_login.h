#pragma once
// Auto-login macros: the language, the player that logs in after a connection, and the
// edit mode of the entry editor in which the eight macros are changed.
#include <cstddef>
#include <cstdint>
#include <string>

// One element of a macro.
enum class MacroOp : uint8_t {
  Wait,      // <1 .. <9: wait digit + 1 changes of the clock second
  Esc,       // <E
  Enter,     // <R
  Name,      // <N: the login name
  Password,  // <P: the password
  Skip,      // < and a character without meaning: nothing
  Char,      // any other character, sent as it is
  End,       // the end of the macro, a "{" or a "<" as the last character
};

struct MacroElement {
  MacroOp Op = MacroOp::End;
  uint8_t Value = 0;  // the character of Char, the digit of Wait
};

// The element at position i (0-based) of the macro; i moves past it (one character, two
// for a "<" command). At the end, at a "{" or at a final "<" the result is End and i
// stays.
MacroElement NextMacroElement(const std::string& macro, size_t& i);
// True when nothing is left to play from position i: the end, or a "{".
bool MacroFinished(const std::string& macro, size_t i);

// The login name (columns 48..65, 18 characters with their trailing blanks) and the
// password (columns 67..79) an entry's macro types.
std::string EntryLoginName(const std::string& line);
std::string EntryPassword(const std::string& line);

// After the dialing directory closed: plays the macro of ConnectedEntry on the main
// screen, with the stop button 13 and Esc to stop it. Nothing without a connected entry
// or with auto-login "0".
void PlayAutoLogin();

// Inside the entry editor: buttons 48..55 or the keys 1..8 edit macros 1..8 until button
// 40 or Esc. auto_login is the entry's auto-login digit, whose button is shown again.
void MacroEditMode(char auto_login);
// Button 40 with its help text (editing: the exit caption instead).
void DrawMacroEditButton(bool editing);
// Macros 1..8 in the editor's eight fields.
void DrawMacroTexts();
