#include "platform/serial/lines/phonebook.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/serial/lines/net_socket.h"

namespace pc {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::string DigitsOf(std::string_view number) {
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

bool Phonebook::Parse(std::string_view text, std::string& error) {
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    std::vector<std::string_view> words = Words(line);
    const std::string where = "line " + std::to_string(line_number) + ": ";
    // Read from the right: [mode] HOST:PORT, and the rest is the number, which may hold
    // blanks ("(555) 123-4567").
    PhonebookEntry entry;
    if (words.size() >= 3) {
      const std::string mode = Lower(words.back());
      if (mode == "telnet" || mode == "raw") {
        entry.telnet = mode == "telnet";
        words.pop_back();
      }
    }
    if (words.size() < 2) {
      error = where + "expected NUMBER HOST:PORT [telnet|raw]";
      return false;
    }
    const std::string_view address = words.back();
    words.pop_back();
    const std::string_view number(words.front().data(),
                                  static_cast<size_t>(words.back().data() + words.back().size() -
                                                      words.front().data()));
    for (char c : number) {
      const bool allowed = (c >= '0' && c <= '9') || std::isspace(static_cast<unsigned char>(c)) ||
                           std::string_view("-()+./,").find(c) != std::string_view::npos;
      if (!allowed) {
        error = where + "bad number '" + std::string(number) +
                "' (digits, blanks and - ( ) + . / , only)";
        return false;
      }
    }
    entry.digits = DigitsOf(number);
    if (entry.digits.empty()) {
      error = where + "the number has no digits";
      return false;
    }
    if (!SplitHostPort(address, 23, entry.host, entry.port)) {
      error = where + "bad host or port '" + std::string(address) + "'";
      return false;
    }
    entries_.push_back(std::move(entry));
  }
  return true;
}

bool Phonebook::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open phone book " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!Parse(text.str(), error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::optional<PhonebookEntry> Phonebook::Find(std::string_view number) const {
  const std::string digits = DigitsOf(number);
  if (digits.empty()) return std::nullopt;
  for (const PhonebookEntry& entry : entries_) {
    if (entry.digits == digits) return entry;
  }
  return std::nullopt;
}

DialPlan PlanDial(std::string_view dial_string, const Phonebook& phonebook) {
  DialPlan plan;
  std::string_view s = Trim(dial_string);
  const int modifier = s.empty() ? 0 : std::toupper(static_cast<unsigned char>(s.front()));
  if (modifier == 'T' || modifier == 'P') {
    s.remove_prefix(1);
    s = Trim(s);
  }
  bool looks_like_host = false;
  for (char c : s) {
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '[') {
      looks_like_host = true;
    }
  }
  if (looks_like_host) {
    if (!SplitHostPort(s, 23, plan.target.host, plan.target.port)) return plan;
    plan.target.telnet = true;
    plan.kind = DialPlan::Kind::kHost;
    return plan;
  }
  for (char c : s) {
    const bool ignored = c == ' ' || c == '-' || c == '(' || c == ')' || c == ',';
    if (!ignored && (c < '0' || c > '9')) return plan;  // '#', '*', ... are not ours
  }
  const std::string digits = DigitsOf(s);
  if (digits.empty()) return plan;
  std::optional<PhonebookEntry> entry = phonebook.Find(digits);
  if (!entry) {
    plan.kind = DialPlan::Kind::kUnknownNumber;
    plan.target.digits = digits;
    return plan;
  }
  plan.kind = DialPlan::Kind::kHost;
  plan.target = *entry;
  return plan;
}

}  // namespace pc
