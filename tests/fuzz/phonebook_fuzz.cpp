// The virtual modem's phone book and dial plan. The input is a phone book file; its
// first line is also dialled. Every entry read has digits only and a host; an ssh entry
// has a user, the others neither user nor password; a book that is refused names a line
// that exists, in printable ASCII only and of bounded length (bad input is quoted, cut
// at 60 characters); every entry is found by its own number (the first entry with those
// digits wins); a dial plan that reaches a host names one, an SSH one a user without
// blanks or control characters and never a password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial/lines/phonebook.h"
#include "support/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pc::Phonebook book;
  std::string error;
  const bool ok = book.Parse(text, error);
  if (!ok) {
    FUZZ_CHECK(error.rfind("line ", 0) == 0, "an error without its line: " + error);
    const int line = std::stoi(error.substr(5));
    int lines = 1;
    for (char c : text) lines += c == '\n';
    FUZZ_CHECK(line >= 1 && line <= lines, "an error on a line that does not exist");
    for (char c : error) {
      FUZZ_CHECK(c >= 0x20 && c < 0x7f, "an error with a byte that is not printable ASCII");
    }
    FUZZ_CHECK(error.size() < 400, "an error longer than its quote allows");
  } else {
    FUZZ_CHECK(error.empty(), "an error for a book that was read");
  }
  for (const pc::PhonebookEntry& e : book.entries()) {
    FUZZ_CHECK(!e.digits.empty(), "an entry without digits");
    FUZZ_CHECK(e.digits.find_first_not_of("0123456789") == std::string::npos,
               "an entry's number holds more than digits");
    FUZZ_CHECK(!e.host.empty(), "an entry without a host");
    FUZZ_CHECK(e.port != 0, "an entry on port 0");
    FUZZ_CHECK(e.ssh == !e.user.empty(), "an ssh entry without its user, or a user without ssh");
    FUZZ_CHECK(e.ssh || e.password.empty(), "a password outside an ssh entry");
    FUZZ_CHECK(!(e.ssh && e.telnet), "an entry both ssh and telnet");
    const auto found = book.Find(e.digits);
    FUZZ_CHECK(found && found->digits == e.digits, "an entry not found by its own number");
  }

  const std::string_view dial = text.substr(0, text.find('\n'));
  const pc::DialPlan plan = pc::PlanDial(dial, book);
  switch (plan.kind) {
    case pc::DialPlan::Kind::kHost:
      FUZZ_CHECK(!plan.target.host.empty(), "a dial plan to no host");
      if (plan.target.ssh && !book.Find(plan.target.digits)) {
        // Typed: the user is what the dial string said, and there is no password.
        FUZZ_CHECK(!plan.target.user.empty(), "an SSH dial without a user");
        for (char c : plan.target.user) {
          FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && c != '\x7f',
                     "an SSH user with a blank or a control character");
        }
        FUZZ_CHECK(plan.target.password.empty(), "a password from a dial string");
      }
      break;
    case pc::DialPlan::Kind::kUnknownNumber:
      FUZZ_CHECK(!plan.target.digits.empty() && !book.Find(plan.target.digits),
                 "an unknown number that is in the book");
      break;
    case pc::DialPlan::Kind::kInvalid:
      break;
  }
  return 0;
}
