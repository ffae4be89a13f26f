// Editing as key sequences: the store's lines, the text's last line and the cursor after
// typing with word wrap, Backspace, Enter, Tab, the cursor and page keys, at the store's ends.
#include <ostream>
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace {

// Runs a table of key sequences through the open editor and compares the stored lines, the
// last-line index and the cursor with what each row expects. Cases() supplies the rows and one
// parameterised test body plays them. The text has to be stored before the cursor is placed,
// because Place draws the page from the store. The small string builders give lines of exact
// widths, since the wrap results turn on single columns.
std::string Rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }
// n characters of words "abcd" separated by blanks, ending in a word: "abcd abcd ... ab".
std::string Words(int n) {
  // The length so far picks the next character, so every fifth one is a blank. For n = 78 the last
  // blank is at index 74 and the text ends in "abc"; an n divisible by 5 would end in a blank and
  // leave no last word to carry.
  std::string s;
  while (static_cast<int>(s.size()) < n) s += (s.size() % 5 == 4) ? ' ' : static_cast<char>('a' + s.size() % 5);
  return s;
}

struct Case {
  std::string name;
  std::vector<std::string> lines;  // the text before, from line `first`
  // Index from 0. Rows about the end of the store start at 698 or 699, so they reach the limit
  // without filling the lines before.
  int first;
  int line, col;  // cursor before
  std::string keys;
  std::vector<std::string> want;  // lines from `first` afterwards, trailing blanks dropped
  // The two line values are indexes from 0, the column counts from 1; a text with nothing in it
  // has want_last 0.
  int want_line, want_col, want_last;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EditingTable : public EditorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(EditingTable, KeysGiveLinesAndCursor) {
  Open();
  const Case& c = GetParam();
  SetText(c.lines, c.first);
  Place(c.line, c.col);
  Keys(c.keys);
  // Three lines past the expected ones must be empty too, so a line left behind or doubled by a
  // join or split fails the row.
  for (size_t k = 0; k < c.want.size() + 3; ++k) {
    const std::string want = k < c.want.size() ? c.want[k] : "";
    // Index 700 holds the limit text, so the check for empty lines has to end at 699.
    if (c.first + static_cast<int>(k) > 699) break;
    EXPECT_EQ(Trimmed(c.first + static_cast<int>(k)), want) << "line " << c.first + k;
  }
  EXPECT_EQ(EditCurLine, c.want_line);
  EXPECT_EQ(EditCol, c.want_col);
  EXPECT_EQ(EditLastLine, c.want_last);
  EXPECT_EQ(Line(700), "TEXT EDITOR'S LINE LIMIT");
}

const std::string k78 = Rep('x', 78);
const std::string kFull = Words(78);  // "abcd abcd ... abc": words, 78 characters
std::string Eighty() {
  std::string s;
  // The blanks fall at indexes 9, 19 and so on to 69. With "abc " in front the last one moves to
  // 73, which is where the 84-character line is split: 73 characters, the blank, then 10.
  for (int i = 0; i < 7; ++i) s += Rep('y', 9) + " ";
  return s + Rep('y', 10);
}
const std::string k80 = Eighty();  // words, 80 characters, the last one at column 80

std::vector<Case> Cases() {
  const std::string full_without_last = kFull.substr(0, kFull.rfind(' '));
  const std::string last_word = kFull.substr(kFull.rfind(' ') + 1);
  return {
      {"TypingThe78thCharacterMovesToTheNextLine", {}, 0, 0, 1, k78 + "y", {k78, "y"}, 1, 2, 1},
      {"InsertIntoAFullLineCarriesTheLastWord", {kFull, "next"}, 0, 0, 1, "Z",
       {"Z" + full_without_last, last_word + " next"}, 0, 2, 1},
      {"CarriedWordsCascadeDown", {kFull, kFull, "end"}, 0, 0, 1, "Z",
       {"Z" + full_without_last, last_word + " " + kFull.substr(0, kFull.rfind(' ')),
        last_word + " end"},
       0, 2, 2},
      {"AWordLongerThanTheLineIsCutAtColumn49", {k78}, 0, 0, 1, "Z",
       {"Z" + Rep('x', 47), Rep('x', 31)}, 0, 2, 1},
      // The joined line is 84 characters: all of them stay, on two lines.
      {"CarriedWordsIntoAnEightyCharacterLineLoseNothing", {kFull, k80}, 0, 0, 1, "Z",
       {"Z" + full_without_last, (last_word + " " + k80).substr(0, 73),
        (last_word + " " + k80).substr(74)},
       0, 2, 2},
      {"BackspaceAtColumn1PullsTheWordsUp", {"abcde", "one two six", "tail"}, 0, 1, 1, "\b",
       {"abcdeone two six", "tail"}, 0, 6, 1},
      {"BackspacePullsOnlyWholeWordsThatFit", {Rep('x', 70), "abc defghij klm"}, 0, 1, 1, "\b",
       {Rep('x', 70) + "abc", "defghij klm"}, 0, 71, 1},
      // Room 6 ends right after the blank of "ab cd ": the blank is looked for from the
      // piece's second-to-last character, so only "ab" comes up.
      {"PullUpLooksForTheBlankFromTheSecondToLastCharacter", {Rep('x', 71), "ab cd efgh"}, 0, 1, 1,
       "\b", {Rep('x', 71) + "ab", "cd efgh"}, 0, 72, 1},
      {"BackspaceUnderALineOf77PullsNothing", {Rep('x', 77), "abc"}, 0, 1, 1, "\b",
       {Rep('x', 77), "abc"}, 0, 78, 1},
      {"BackspaceAtAnEmptyLineOnlyMovesUp", {"abc", "", "def"}, 0, 1, 1, "\b",
       {"abc", "", "def"}, 0, 4, 2},
      {"BackspaceInsideALineDeletes", {"abcdef"}, 0, 0, 4, "\b\b", {"adef"}, 0, 2, 0},
      {"BackspaceAtTheVeryStartDoesNothing", {"abc"}, 0, 0, 1, "\b", {"abc"}, 0, 1, 0},
      {"EnterSplitsTheLine", {"hello world", "next"}, 0, 0, 7, "\r",
       {"hello", "world", "next"}, 1, 1, 2},
      {"EnterMovesAllOfAnEightyCharacterTail", {Rep('y', 80)}, 0, 0, 2, "\r",
       {"y", Rep('y', 79)}, 1, 1, 1},
      {"EnterAtTheEndOpensAnEmptyLine", {"one", "two"}, 0, 0, 4, "\rX",
       {"one", "X", "two"}, 1, 2, 2},
      {"TabIsInsertedAsACharacter", {"ab"}, 0, 0, 2, "\t", {"a\tb"}, 0, 3, 0},
      {"DeleteDoesNothing", {"abc", "def"}, 0, 0, 4, "{del}", {"abc", "def"}, 0, 4, 1},
      {"UpAndLeftStopAtTheStart", {"abc"}, 0, 0, 1, "{up}{left}", {"abc"}, 0, 1, 0},
      {"LeftAtColumn1GoesToColumn79Above", {"abc", "def"}, 0, 1, 1, "{left}", {"abc", "def"}, 0, 79, 1},
      {"RightAtColumn79GoesToTheNextLine", {"abc"}, 0, 0, 79, "{right}", {"abc"}, 1, 1, 0},
      {"TheColumnStaysWhenTheLineChanges", {Rep('a', 60), "b"}, 0, 0, 50, "{down}", {Rep('a', 60), "b"}, 1, 50, 1},
      {"DownStopsOnLine699", {"last"}, 699, 699, 3, "{down}{down}", {"last"}, 699, 3, 699},
      {"PageUpAtTheTopStays", {"abc"}, 0, 0, 5, "{pgup}", {"abc"}, 0, 5, 0},
      {"PageDownGoesTo24ThenTheLastPage", {}, 0, 0, 5, "{pgdn}", {}, 24, 5, 0},
      {"PageDownEndsOnTheLastPage", {}, 0, 660, 3, "{pgdn}{pgdn}", {}, 676, 3, 0},
      {"EnterIsIgnoredWith700Lines", {"a", "b"}, 698, 698, 2, "\r", {"a", "b"}, 698, 2, 699},
      {"EnterOnLine699IsIgnored", {"a"}, 698, 699, 1, "\r", {"a", ""}, 699, 1, 698},
      {"TypingOnAFullLine699IsIgnored", {k78}, 699, 699, 5, "Z", {k78}, 699, 5, 699},
      {"CarriedWordsThatWouldReachTheLimitLineRefuseTheKey", {kFull, kFull}, 698, 698, 1, "Z",
       {kFull, kFull}, 698, 1, 699},
      {"CarriedWordsIntoLine699AreKept", {kFull, "end"}, 698, 698, 1, "Z",
       {"Z" + full_without_last, last_word + " end"}, 698, 2, 699},
  };
}

// GoogleTest makes the name part of the test's own name, so each row needs a unique one of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Keys, EditingTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
