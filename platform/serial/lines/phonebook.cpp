#include "platform/serial/lines/phonebook.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/pc/bios.h"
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

namespace {

constexpr const char* kEntryForm = "NUMBER HOST[:PORT] [telnet|raw|ssh USER [PASSWORD]]";

// The line without its comment: a '#' that starts a word starts one, so that a password
// may hold '#'.
std::string_view WithoutComment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// The text from the first word to the end of the last one, blanks included.
std::string_view Span(const std::vector<std::string_view>& words, size_t first, size_t end) {
  return std::string_view(words[first].data(),
                          static_cast<size_t>(words[end - 1].data() + words[end - 1].size() -
                                              words[first].data()));
}

// Reads one entry; false with the problem (after "line N: ") for a bad one.
bool ParseEntry(std::string_view line, PhonebookEntry& entry, std::string& problem) {
  const std::vector<std::string_view> words = Words(line);
  const size_t n = words.size();
  auto is = [&](size_t i, const char* keyword) { return Lower(words[i]) == keyword; };
  // Read from the right: the mode and what follows it, then HOST:PORT, and the rest is the
  // number, which may hold blanks ("(555) 123-4567").
  size_t host = n - 1;
  if (n >= 5 && is(n - 3, "ssh")) {
    entry.user = std::string(words[n - 2]);
    entry.password = std::string(words[n - 1]);
    host = n - 4;
  } else if (n >= 4 && is(n - 2, "ssh")) {
    entry.user = std::string(words[n - 1]);
    host = n - 3;
  } else if (n >= 3 && (is(n - 1, "telnet") || is(n - 1, "raw"))) {
    entry.telnet = is(n - 1, "telnet");
    host = n - 2;
  } else if (n >= 2 && is(n - 1, "ssh")) {
    problem = "ssh needs a user name (" + std::string(kEntryForm) + ")";
    return false;
  }
  if (!entry.user.empty()) {
    entry.ssh = true;
    entry.telnet = false;
  }
  if (n < 2 || host < 1) {
    problem = "expected " + std::string(kEntryForm);
    return false;
  }
  const std::string_view number = Span(words, 0, host);
  for (char c : number) {
    const bool allowed = (c >= '0' && c <= '9') || std::isspace(static_cast<unsigned char>(c)) ||
                         std::string_view("-()+./,").find(c) != std::string_view::npos;
    if (!allowed) {
      // What a misplaced "ssh" is followed by may be a password: never quoted.
      size_t shown = host;
      for (size_t i = 1; i < host; ++i) {
        if (is(i, "ssh")) {
          shown = i;
          break;
        }
      }
      problem = "bad number " + QuoteForMessage(Span(words, 0, shown)) +
                " (digits, blanks and - ( ) + . / , only)";
      return false;
    }
  }
  entry.digits = DigitsOf(number);
  if (entry.digits.empty()) {
    problem = "the number has no digits";
    return false;
  }
  if (!SplitHostPort(words[host], entry.ssh ? 22 : 23, entry.host, entry.port)) {
    problem = "bad host or port " + QuoteForMessage(words[host]);
    return false;
  }
  return true;
}

}  // namespace

bool Phonebook::Parse(std::string_view text, std::string& error) {
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = Trim(WithoutComment(line));
    if (line.empty()) continue;
    PhonebookEntry entry;
    std::string problem;
    if (!ParseEntry(line, entry, problem)) {
      error = "line " + std::to_string(line_number) + ": " + problem;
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
    error = path + " " + error;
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
  if (s.size() > 4 && Lower(s.substr(0, 4)) == "ssh:") {
    // ssh:USER@HOST[:PORT]; the last '@' ends the user name, which may hold one.
    const std::string_view rest = s.substr(4);
    const size_t at = rest.rfind('@');
    if (at == std::string_view::npos || at == 0) return plan;
    for (char c : rest.substr(0, at)) {
      if (static_cast<uint8_t>(c) <= ' ' || c == '\x7f') return plan;
    }
    plan.target.user = std::string(rest.substr(0, at));
    if (!SplitHostPort(rest.substr(at + 1), 22, plan.target.host, plan.target.port)) return plan;
    plan.target.ssh = true;
    plan.target.telnet = false;
    plan.kind = DialPlan::Kind::kHost;
    return plan;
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
