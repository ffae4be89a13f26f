#include "platform/dos/names.h"

#include <algorithm>
#include <map>
#include <set>

namespace pc::dosfs {

namespace {

constexpr size_t kBaseMax = 8;
constexpr size_t kExtensionMax = 3;
constexpr size_t kAliasStemMax = 6;

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The base name and extension an alias is built from: leading dots dropped (a hidden
// host name such as ".profile" has no extension), the extension after the last dot.
void SplitForAlias(const std::string& host_name, std::string& base, std::string& extension) {
  size_t start = host_name.find_first_not_of('.');
  std::string rest = start == std::string::npos ? std::string() : host_name.substr(start);
  size_t dot = rest.rfind('.');
  base = dot == std::string::npos ? rest : rest.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
}

std::string ValidUpper(const std::string& text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    if (IsNameChar(static_cast<unsigned char>(c))) out += UpperChar(c);
  }
  return out;
}

std::string MakeAlias(const std::string& stem, int n, const std::string& extension) {
  std::string number = "~" + std::to_string(n);
  // The name part stays within 8 characters: a long number shortens the stem.
  std::string alias = stem.substr(0, std::min(stem.size(), kBaseMax - number.size())) + number;
  if (!extension.empty()) alias += "." + extension;
  return alias;
}

void FcbPart(const std::string& part, size_t width, std::string& out) {
  size_t used = 0;
  for (char c : part) {
    if (used == width) break;
    if (c == '*') {
      while (used < width) {
        out += '?';
        ++used;
      }
      break;
    }
    out += UpperChar(c);
    ++used;
  }
  out.append(width - used, ' ');
}

}  // namespace

bool IsNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  static constexpr char kSpecial[] = "!#$%&'()-@^_`{}~";
  for (const char* p = kSpecial; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) == c) return true;
  }
  return false;
}

bool IsShortName(const std::string& host_name) {
  size_t dot = host_name.find('.');
  std::string base = host_name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : host_name.substr(dot + 1);
  if (base.empty() || base.size() > kBaseMax) return false;
  if (dot != std::string::npos && (extension.empty() || extension.size() > kExtensionMax)) {
    return false;
  }
  for (char c : base + extension) {
    if (!IsNameChar(static_cast<unsigned char>(c))) return false;  // a second dot fails here
  }
  return true;
}

bool IsRefusedNameChar(unsigned char c) {
  if (c < 0x20) return true;
  static constexpr char kRefused[] = "\"+,:;<=>[]|";
  for (const char* p = kRefused; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) == c) return true;
  }
  return false;
}

bool HasRefusedNameChar(const std::string& name) {
  for (char c : name) {
    if (IsRefusedNameChar(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool HasWildcards(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) c = UpperChar(c);
  return text;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = LowerChar(c);
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

std::vector<std::string> ShortNames(const std::vector<std::string>& sorted_host_names) {
  std::vector<std::string> shown(sorted_host_names.size());
  std::set<std::string> taken;
  // Stem -> indexes of the long names that share it, in byte order of the host names.
  std::map<std::string, std::vector<size_t>> groups;
  std::vector<std::string> extensions(sorted_host_names.size());
  for (size_t i = 0; i < sorted_host_names.size(); ++i) {
    const std::string& name = sorted_host_names[i];
    if (IsShortName(name)) {
      shown[i] = UpperAscii(name);
      taken.insert(shown[i]);
      continue;
    }
    std::string base;
    std::string extension;
    SplitForAlias(name, base, extension);
    std::string stem = ValidUpper(base, kAliasStemMax);
    if (stem.empty()) stem = "_";
    extensions[i] = ValidUpper(extension, kExtensionMax);
    groups[stem].push_back(i);
  }
  for (const auto& [stem, members] : groups) {
    int n = 1;
    for (size_t index : members) {
      std::string alias = MakeAlias(stem, n, extensions[index]);
      while (taken.count(alias) != 0) alias = MakeAlias(stem, ++n, extensions[index]);
      taken.insert(alias);
      shown[index] = alias;
      ++n;
    }
  }
  return shown;
}

std::string FcbPattern(const std::string& pattern) {
  size_t dot = pattern.find('.');
  std::string out;
  FcbPart(pattern.substr(0, dot), kBaseMax, out);
  FcbPart(dot == std::string::npos ? std::string() : pattern.substr(dot + 1), kExtensionMax, out);
  return out;
}

std::string FcbName(const std::string& short_name) {
  if (short_name == "." || short_name == "..") {
    return short_name + std::string(kBaseMax + kExtensionMax - short_name.size(), ' ');
  }
  return FcbPattern(short_name);
}

bool FcbMatch(const std::string& fcb_pattern, const std::string& fcb_name) {
  if (fcb_pattern.size() != fcb_name.size()) return false;
  for (size_t i = 0; i < fcb_pattern.size(); ++i) {
    if (fcb_pattern[i] != '?' && UpperChar(fcb_pattern[i]) != UpperChar(fcb_name[i])) return false;
  }
  return true;
}

uint32_t PackDosTime(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr || local.tm_year < 80) return 0x00210000;
  if (local.tm_year > 207) return 0xFF9FBF7D;  // 31 Dec 2107 23:59:58
  uint32_t date = (static_cast<uint32_t>(local.tm_year - 80) << 9) |
                  (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                  static_cast<uint32_t>(local.tm_mday);
  uint32_t clock = (static_cast<uint32_t>(local.tm_hour) << 11) |
                   (static_cast<uint32_t>(local.tm_min) << 5) |
                   static_cast<uint32_t>(local.tm_sec / 2);
  return (date << 16) | clock;
}

std::time_t UnpackDosTime(uint32_t packed) {
  uint32_t date = packed >> 16;
  uint32_t clock = packed & 0xFFFF;
  std::tm local{};
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((clock >> 11) & 0x1F);
  local.tm_min = static_cast<int>((clock >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(clock & 0x1F) * 2;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::vector<std::string> SplitCommandTail(const std::string& tail) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (char c : tail) {
    if (c == '\r') break;  // a tail as DOS stores it ends in CR
    if (c == '"') {
      quoted = !quoted;
      in_argument = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) args.push_back(current);
  return args;
}

}  // namespace pc::dosfs
