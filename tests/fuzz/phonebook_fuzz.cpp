// The virtual modem's phone book and dial plan. The input is a phone book file; its
// first line is also dialled. Every entry read has digits only and a host; a book that
// is refused names a line that exists; every entry is found by its own number (the
// first entry with those digits wins); a dial plan that reaches a host names one.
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
  } else {
    FUZZ_CHECK(error.empty(), "an error for a book that was read");
  }
  for (const pc::PhonebookEntry& e : book.entries()) {
    FUZZ_CHECK(!e.digits.empty(), "an entry without digits");
    FUZZ_CHECK(e.digits.find_first_not_of("0123456789") == std::string::npos,
               "an entry's number holds more than digits");
    FUZZ_CHECK(!e.host.empty(), "an entry without a host");
    FUZZ_CHECK(e.port != 0, "an entry on port 0");
    const auto found = book.Find(e.digits);
    FUZZ_CHECK(found && found->digits == e.digits, "an entry not found by its own number");
  }

  const std::string_view dial = text.substr(0, text.find('\n'));
  const pc::DialPlan plan = pc::PlanDial(dial, book);
  switch (plan.kind) {
    case pc::DialPlan::Kind::kHost:
      FUZZ_CHECK(!plan.target.host.empty(), "a dial plan to no host");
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
