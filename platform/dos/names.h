#pragma once
// DOS file-name rules over host names: which host names already are 8.3 names, the
// stable aliases of those that are not, FCB-form wildcard matching, packed DOS dates,
// and the splitting of a command tail into arguments.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace pc::dosfs {

// A character DOS allows in a file name: letters, digits and ! # $ % & ' ( ) - @ ^ _ `
// { } ~. Bytes from 0x80 are refused: host names are UTF-8, not code page 437.
bool IsNameChar(unsigned char c);
// An 8.3 name: 1-8 name characters, optionally a dot and 1-3 more. Lower case is fine.
bool IsShortName(const std::string& host_name);
bool HasWildcards(const std::string& name);
// A character DOS refuses in every name of a path, whatever the call: the control
// characters below 0x20 and " + , : ; < = > [ ] |. The wildcards * and ? are each call's
// own business; blanks and bytes from 0x80 pass, so that a long host name given in full
// still opens.
bool IsRefusedNameChar(unsigned char c);
bool HasRefusedNameChar(const std::string& name);

std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);
bool EqualNoCase(const std::string& a, const std::string& b);

// The names DOS shows for the entries of one directory, given in byte order; the result
// is parallel to the input. A short name is shown upper-cased; any other name becomes
// STEM~N.EXT: up to six valid characters of its base name, upper-cased, and the first
// three of its extension. N counts the names sharing a stem in byte order, skipping an
// alias that a real short name in the directory already holds, so it stays the same as
// long as those names do.
std::vector<std::string> ShortNames(const std::vector<std::string>& sorted_host_names);

// The 11-character FCB form of a search pattern: name and extension blank-padded, a "*"
// filling the rest of its part with "?". "*" alone is "????????   ".
std::string FcbPattern(const std::string& pattern);
// The FCB form of a name as DOS shows it ("." and ".." included).
std::string FcbName(const std::string& short_name);
// "?" matches any character, including the blank that pads a short part.
bool FcbMatch(const std::string& fcb_pattern, const std::string& fcb_name);

// Packed DOS date and time in local time: date in the high word (bits 15-9 year-1980,
// 8-5 month, 4-0 day), time in the low word (15-11 hours, 10-5 minutes, 4-0 seconds/2).
// Times before 1980 pack as 1 January 1980 00:00:00; after 2107 as the last one.
uint32_t PackDosTime(std::time_t time);
std::time_t UnpackDosTime(uint32_t packed);

// A command tail as a DOS command line splits it: blanks and tabs separate, double quotes
// group (and are removed); a quoted empty string is an empty argument.
std::vector<std::string> SplitCommandTail(const std::string& tail);

}  // namespace pc::dosfs
