#pragma once
// The dialers: one entry, or every tagged entry in turn, dialed through the modem on the
// open port, with the modem's result strings matched in the last characters received.
// Both run as pop-up windows over the dialing-directory screen, whose list stays usable.
#include <cstdint>
#include <string>

// The mode of the tagged dialer that takes each entry's own prefix (column 46).
extern const std::string DialModePerEntry;  // "DEFALT"
constexpr int DialPrefixPerEntry = 6;

// The last 8 characters received from the modem (CR and LF left out).
extern std::string ResponseWindow;
// The result string matched in this pass; empty otherwise.
extern std::string LastResponse;

// State of one dialer run.
extern std::string DialMode;
extern int DialPrefix;
extern std::string DialCommandInUse;  // sent in front of the next number
extern int CurrentDialEntry;          // 1..300; 0 before the first of a tagged run
extern std::string CurrentDialLine;   // the line being dialed
extern int DialCountdown;             // seconds left for this attempt
extern int DialPauseLeft;             // clock changes left before the next dial; 0: none
extern bool DialPaused;               // the countdown is held

// Dials the tagged entries in turn, from entry 1, until one connects or the user stops.
// mode is DialCommand k with prefix k (1..5), or DialModePerEntry with 6.
void DialTagged(const std::string& mode, int prefix);
// Dials one entry (its line, its entry number as text) until it connects or the user
// stops.
void DialSingle(const std::string& line, const std::string& number);

// Which result string ends the response window: 1 BUSY, 2 CONNECT, 3 NO DIAL, 4 FAX,
// 5 VOICE, 6 RING (the settings' order; a later one wins), 0 for none. A result string
// that is empty or longer than the window is never matched: it would match on every
// pass, or never.
int MatchResponseIndex(const std::string& window);
// The matched result string of ResponseWindow (at most 8 characters), empty for none.
std::string MatchResponse();

// The wait for an answer and the pause before the next dial, in clock changes. A stored
// value below 1 counts as 1, so that a pause of 0 still dials again.
int DialWaitClock();
int DialPauseClock();
