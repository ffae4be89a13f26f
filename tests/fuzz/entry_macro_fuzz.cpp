// A directory entry and its auto-login macro, as the dialer reads them. The input's
// first line is the entry, the rest the macro (a line of vamrix.aut), and its last 8
// bytes are also the modem's answer window. Split and joined again, an entry keeps every
// field in its columns and within 79 characters, and a second round changes nothing;
// the login name and password typed are within their columns; walking the macro ends,
// moves forward at every element and gives only the elements of the language; a
// matched modem answer is a result string the window ends with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings.h"
#include "dialer/auto_login.h"
#include "dialer/dialer.h"
#include "dialer/entry_editor.h"
#include "support/fuzz_board.h"

namespace {

void CheckEntry(const std::string& line) {
  const EntryFields f = SplitEntry(line);
  FUZZ_CHECK(f.Name.size() <= EntryNameColumns && f.Number.size() <= EntryNumberColumns &&
                 f.LoginName.size() <= EntryLoginNameColumns &&
                 f.Password.size() <= EntryPasswordColumns,
             "a field wider than its columns");
  const std::string joined = JoinEntry(f);
  FUZZ_CHECK(joined.size() >= 66 && joined.size() <= 79,
             "a joined entry of " + std::to_string(joined.size()) + " characters");
  FUZZ_CHECK(joined[43] == f.AutoLogin && joined[45] == f.Prefix, "a digit out of its column");
  FUZZ_CHECK(JoinEntry(SplitEntry(joined)) == joined, "split and joined again, it changed");
  FUZZ_CHECK(EntryLoginName(line).size() <= EntryLoginNameColumns, "a login name too long");
  FUZZ_CHECK(EntryPassword(line).size() <= EntryPasswordColumns, "a password too long");
}

void CheckMacro(const std::string& macro) {
  size_t i = 0;
  size_t steps = 0;
  while (true) {
    const size_t before = i;
    const bool finished = MacroFinished(macro, i);
    const MacroElement e = NextMacroElement(macro, i);
    FUZZ_CHECK((e.Op == MacroOp::End) == finished, "End where the macro is not finished");
    if (e.Op == MacroOp::End) {
      FUZZ_CHECK(i == before, "End moved the position");
      break;
    }
    FUZZ_CHECK(i > before && i <= macro.size(), "an element that does not move forward");
    FUZZ_CHECK(i - before == (macro[before] == '<' ? 2u : 1u), "an element of the wrong width");
    if (e.Op == MacroOp::Wait) FUZZ_CHECK(e.Value >= 1 && e.Value <= 9, "a wait of " +
                                                                    std::to_string(e.Value));
    if (e.Op == MacroOp::Char) {
      FUZZ_CHECK(e.Value == static_cast<uint8_t>(macro[before]), "a character changed");
    }
    FUZZ_CHECK(++steps <= macro.size(), "the macro never ends");
  }
}

void CheckResponse(const std::string& window) {
  const int index = MatchResponseIndex(window);
  FUZZ_CHECK(index >= 0 && index <= 6, "a response index " + std::to_string(index));
  if (index == 0) return;
  const std::string* results[] = {&Settings.ResultBusy, &Settings.ResultConnect,
                                  &Settings.ResultNoDial, &Settings.ResultFax,
                                  &Settings.ResultVoice, &Settings.ResultRing};
  const std::string& r = *results[index - 1];
  FUZZ_CHECK(!r.empty() && r.size() <= window.size() &&
                 window.compare(window.size() - r.size(), r.size(), r) == 0,
             "a matched answer the window does not end with");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetDefaultSettings(), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string line = text.substr(0, newline).substr(0, 80);
  const std::string macro = newline == std::string::npos ? "" : text.substr(newline + 1, 80);
  CheckEntry(line);
  CheckMacro(macro);
  CheckResponse(text.size() > 8 ? text.substr(text.size() - 8) : text);
  return 0;
}
