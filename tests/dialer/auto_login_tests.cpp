// The macro language element by element, and the matching of the modem's result strings:
// both pure functions of their input, tested as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "dialer/auto_login.h"
#include "dialer/dialer.h"

namespace {

// The elements of a whole macro, as the player steps through it.
std::string Elements(const std::string& macro) {
  std::string out;
  size_t i = 0;
  int guard = 0;
  while (!MacroFinished(macro, i) && ++guard < 200) {
    const size_t before = i;
    const MacroElement e = NextMacroElement(macro, i);
    EXPECT_GT(i, before) << "every element moves on";
    switch (e.Op) {
      case MacroOp::Wait:
        out += "w" + std::to_string(e.Value);
        break;
      case MacroOp::Esc:
        out += "[esc]";
        break;
      case MacroOp::Enter:
        out += "[cr]";
        break;
      case MacroOp::Name:
        out += "[name]";
        break;
      case MacroOp::Password:
        out += "[pw]";
        break;
      case MacroOp::Skip:
        out += ".";
        break;
      case MacroOp::Char:
        out += static_cast<char>(e.Value);
        break;
      case MacroOp::End:
        out += "[end]";
        break;
    }
  }
  return out;
}

TEST(MacroLanguage, EachElementAsTheTableSays) {
  struct Case {
    std::string macro, elements;
  };
  const std::vector<Case> cases = {
      {"<E<E<9<N<R<R<P<R{ slow maxiums bbs", "[esc][esc]w9[name][cr][cr][pw][cr]"},
      {"ABC{<R", "ABC"},
      {"<1<5<9<0", "w1w5w9."},  // <0 means nothing
      {"<e<n<r<p", "...."},     // commands are upper case only
      {"<<A", ".A"},            // "<<" is a command without meaning
      {"AB<", "AB"},            // a final "<" ends the macro
      {"<", ""},
      {"", ""},
      {"{<R", ""},
      {"x<9", "xw9"},            // a final wait is taken, not waited out
      {"a\tb\x01", "a\tb\x01"},  // other bytes go as they are
      {"<N{<P", "[name]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Elements(c.macro), c.elements) << c.macro;
}

TEST(MacroLanguage, TheLoginNameKeepsItsBlanksAndAShortLineTypesWhatIsThere) {
  std::string line(47, ' ');
  line += "JOHN";
  line.resize(66, ' ');
  line += "SECRET";
  EXPECT_EQ(EntryLoginName(line), "JOHN              ");
  EXPECT_EQ(EntryPassword(line), "SECRET");
  EXPECT_EQ(EntryLoginName(std::string(47, ' ') + "JO"), "JO");
  EXPECT_EQ(EntryPassword(std::string(47, ' ') + "JO"), "");
  EXPECT_EQ(EntryLoginName("short"), "");
}

class ResponseMatch : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultSettings(); }
};

TEST_F(ResponseMatch, TheLastCharactersOfTheWindowAgainstEachResultString) {
  struct Case {
    std::string window;
    int result;
  };
  const std::vector<Case> cases = {
      {"12345678", 0}, {"    BUSY", 1}, {"1234BUSY", 1}, {"BUSY1234", 0}, {"ECONNECT", 2},
      {" CONNECT", 2}, {"CONNECT ", 0}, {"xNO DIAL", 3}, {"12345FAX", 4}, {"xxxVOICE", 5},
      {"xxxxRING", 6}, {"NO CARRI", 0}, {"ATDT5551", 0}, {"BUSY", 1},     {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchResponseIndex(c.window), c.result) << c.window;
}

TEST_F(ResponseMatch, ALaterStringWinsAndEmptyOrLongStringsNeverMatch) {
  Settings.ResultBusy = "RING";
  EXPECT_EQ(MatchResponseIndex("xxxxRING"), 6) << "RING (6) is matched after BUSY (1)";
  SetDefaultSettings();
  Settings.ResultFax = "";
  EXPECT_EQ(MatchResponseIndex("12345678"), 0) << "an empty string matches nothing";
  EXPECT_EQ(MatchResponseIndex("    BUSY"), 1);
  Settings.ResultVoice = "123456789";  // longer than the window
  EXPECT_EQ(MatchResponseIndex("23456789"), 0);
  Settings.ResultConnect = "12345678";  // exactly the window
  EXPECT_EQ(MatchResponseIndex("12345678"), 2);
}

TEST_F(ResponseMatch, StoredWaitsAndPausesBelowOneCountAsOne) {
  const std::vector<std::pair<int, int>> cases = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {9999, 9999}};
  for (const auto& [stored, used] : cases) {
    Settings.DialPauseSeconds = static_cast<int16_t>(stored);
    Settings.DialWaitSeconds = static_cast<int16_t>(stored);
    EXPECT_EQ(DialPauseClock(), used) << stored;
    EXPECT_EQ(DialWaitClock(), used) << stored;
  }
}

}  // namespace
