#pragma once
// The virtual modem's phone book: which host a dialled number reaches, and how. A plain
// text file of the host machine, read again at every dial; the format is described in
// docs/phonebook.md.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct PhonebookEntry {
  std::string digits;  // the number with everything but digits removed
  std::string host;
  uint16_t port = 23;
  bool telnet = true;
  bool ssh = false;      // an SSH session instead of a TCP stream (telnet is then false)
  std::string user;      // ssh: the login name
  std::string password;  // ssh: tried when neither "none" nor a key lets us in; never shown
};

class Phonebook {
 public:
  // Parses the text of a phone book. False with error ("line 3: ...") on the first bad
  // line; entries before it are kept. The error quotes only the number or the host of the
  // bad line (never a password), with bytes outside printable ASCII as \xNN.
  bool Parse(std::string_view text, std::string& error);
  // Reads and parses a file; the error then starts with the path.
  bool Load(const std::string& path, std::string& error);

  // The entry whose digits equal the digits of number; nullopt when none does.
  std::optional<PhonebookEntry> Find(std::string_view number) const;
  const std::vector<PhonebookEntry>& entries() const { return entries_; }

 private:
  std::vector<PhonebookEntry> entries_;
};

std::string DigitsOf(std::string_view number);

// What a dial string asks for: a host (from the phone book or typed directly), an
// empty string (error), or a number that nobody answers.
struct DialPlan {
  enum class Kind : uint8_t { kHost, kInvalid, kUnknownNumber };
  Kind kind = Kind::kInvalid;
  PhonebookEntry target;
};

// Interprets what follows ATD: one leading T or P (tone or pulse) is a dial modifier;
// "ssh:USER@HOST[:PORT]" is an SSH call (default port 22, no password); otherwise the
// rest is a host name or address, "host:port" or "[v6]:port" (default port 23, telnet)
// when it holds a letter, '.', ':' or '['; otherwise a number whose blanks and "-", "(",
// ")", "," are ignored and which is looked up in the phone book.
DialPlan PlanDial(std::string_view dial_string, const Phonebook& phonebook);

}  // namespace pc
