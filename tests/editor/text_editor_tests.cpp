// The editor's screen, find, the files it loads and saves, and the question before unsaved
// changes are lost.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "platform/core/speaker.h"
#include "ui/button_ids.h"

namespace {

// Drives the editor through events and checks the result from outside: pixels decoded back to
// text, files left on the host, tones and message boxes, next to the editor's own flags. Text gets
// in by typing, by SetText or from a host file. The file tests hinge on EditorFilePath: while it
// is empty, Save opens the Save As field, which refuses a name that exists. Load sends the load
// event directly, past the picker and the question about unsaved changes, so those two have tests
// of their own.
std::string Rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

int TonesOf(const pc::Speaker& speaker, uint16_t hz) {
  int count = 0;
  // Only an exact frequency counts, and events add up until ClearEvents, so a second failed load
  // in the same test is expected to give 2.
  for (const pc::ToneEvent& e : speaker.Events()) count += e.hz == hz ? 1 : 0;
  return count;
}

// --- the screen ---------------------------------------------------------------------------

// The status line as it reads with the numbers and the path written into it.
std::string StatusLine(const std::string& line, const std::string& col, const std::string& last,
                       const std::string& path) {
  std::string s = "LINE:     COLUMN:     NUMBER OF LINES:     PATH: ";
  // Each value overwrites as many blanks as it has characters, so the labels after it stay in
  // their columns. The gaps at 6, 18 and 39 take up to four characters; a longer value would
  // overwrite the next label.
  s.replace(6, line.size(), line);
  s.replace(18, col.size(), col);
  s.replace(39, last.size(), last);
  return s + path;
}

TEST_F(EditorTest, OpeningShowsTheFrameAnEmptyTextAndTheCaret) {
  Open();
  EXPECT_EQ(Text(370, 10, 13), " Vindo STATUS");
  EXPECT_EQ(Pixel(363, 1), 8);  // the STATUS panel
  EXPECT_EQ(Pixel(246, 6), 1);  // find box
  EXPECT_EQ(Pixel(246, 54), 1);  // name box
  // The line and the last line are indexes from 0 while the column counts from 1, so an empty text
  // reads 0, 1, 0.
  EXPECT_EQ(Text(10, 470, 60), StatusLine("0", "1", "0", "C:\\"));
  // x = 10 + 6 * 8 = 58 is the cell of the line number, which has another colour than the label
  // that starts at x = 10.
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 58, 470).fg, 14);
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 10, 470).fg, 12);
  const std::vector<std::pair<int, std::string>> captions = {
      {185, "EXIT"}, {186, "NEW"}, {187, "SEARCH"}, {188, "LOAD"}, {189, "SAVE"}, {190, "SAVE AS"}};
  for (const auto& [n, caption] : captions) {
    EXPECT_EQ(Text(Buttons[n].X1 + 13, ButtonCaptionRow(Buttons[n]), static_cast<int>(caption.size())),
              caption);
  }
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(GridRow(r), "") << r;
  EXPECT_TRUE(CaretAt(1, 1));
}

TEST_F(EditorTest, TypedTextAppearsInItsCellsWithTheCaretAfterIt) {
  Open();
  Keys("Hello\rworld");
  EXPECT_EQ(GridRow(1), "Hello");
  EXPECT_EQ(GridRow(2), "world");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 0, 72).fg, 15);
  EXPECT_TRUE(CaretAt(6, 2));
  EXPECT_FALSE(CaretAt(1, 1));
  EXPECT_EQ(Text(10, 470, 60), StatusLine("1", "6", "1", "C:\\"));
  // Control codes in the text are shown as their glyphs and move nothing.
  Keys("\r\x07\n\x01");
  const std::string row3 = GridRow(3);
  // Has to stop the test on a wrong length, because the three characters are indexed below.
  ASSERT_EQ(row3.size(), 3u);
  EXPECT_EQ(row3[0], '\x07');
  EXPECT_TRUE(row3[1] == '\n' || row3[1] == '\t');  // the two glyphs are each other's inverse
  EXPECT_EQ(row3[2], '\x01');
  EXPECT_EQ(GridRow(4), "");
  EXPECT_EQ(Trimmed(2), "\x07\n\x01");
}

TEST_F(EditorTest, RowsScrollWithTheCursorAndLineMoves) {
  Open();
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("L" + std::to_string(i));
  SetText(lines);
  Place(0, 1);
  for (int i = 0; i < 25; ++i) Keys("{down}");
  EXPECT_EQ(GridRow(1), "L1");
  EXPECT_EQ(GridRow(25), "L25");
  EXPECT_TRUE(CaretAt(1, 25));
  for (int i = 0; i < 25; ++i) Keys("{up}");
  EXPECT_EQ(GridRow(1), "L0");
  EXPECT_EQ(GridRow(25), "L24");
  // Enter opens a row; Backspace at column 1 closes it again and pulls the words up.
  Keys("{down}{right}{right}\r");
  EXPECT_EQ(GridRow(2), "L1");
  EXPECT_EQ(GridRow(3), "");
  EXPECT_EQ(GridRow(4), "L2");
  EXPECT_EQ(GridRow(25), "L23");
  Keys("{down}\b");  // L2 comes up into the empty line and its own line goes
  EXPECT_EQ(GridRow(2), "L1");
  EXPECT_EQ(GridRow(3), "L2");
  EXPECT_EQ(GridRow(4), "L3");
  EXPECT_EQ(GridRow(25), "L24");
  EXPECT_EQ(Trimmed(2), "L2");
  Keys("\b");
  EXPECT_EQ(GridRow(2), "L1L2");
  EXPECT_EQ(GridRow(3), "L3");
  EXPECT_EQ(GridRow(25), "L25");
  EXPECT_TRUE(CaretAt(3, 2));
}

TEST_F(EditorTest, TheLastPageShowsTheLimitLine) {
  Open();
  for (int i = 0; i < 29; ++i) Keys("{pgdn}");
  EXPECT_EQ(EditCurLine, 676);
  EXPECT_EQ(GridRow(1), "");
  EXPECT_EQ(GridRow(25), "TEXT EDITOR'S LINE LIMIT");
  Keys("{pgup}");
  EXPECT_EQ(EditCurLine, 652);
  EXPECT_EQ(GridRow(25), "");
}

// --- find ---------------------------------------------------------------------------------

TEST_F(EditorTest, FindIsCaseInsensitiveFindsTheNextMatchOrSaysNotFound) {
  Open();
  SetText({"Hello world", "say HELLO again", "nothing", "and hello"});
  Place(0, 1);
  Keys("{alt-s}");
  EXPECT_TRUE(LineEditActive);
  Keys("hello\r");
  EXPECT_FALSE(LineEditActive);
  // The search starts one column right of the cursor.
  EXPECT_EQ(EditCurLine, 1);
  EXPECT_EQ(EditCol, 5);
  EXPECT_EQ(GridRow(1), "say HELLO again");
  EXPECT_TRUE(CaretAt(5, 1));
  Keys("{alt-s}\r");  // the last find text is offered again
  EXPECT_EQ(EditCurLine, 3);
  EXPECT_EQ(EditCol, 5);
  Keys("{alt-s}\r");
  EXPECT_EQ(Text(250, 10, 9), "NOT FOUND");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 250, 10).fg, 9);
  EXPECT_EQ(EditCurLine, 3);
  EXPECT_EQ(EditCol, 5);
  // The next find clears the box.
  Keys("{alt-s}");
  EXPECT_EQ(Text(250, 10, 12).substr(0, 5), "hello");
  Keys("\r");
}

TEST_F(EditorTest, AMatchAmongTheLast24LinesShowsTheLastPage) {
  Open();
  SetText({"find me here"}, 690);
  Place(0, 1);
  Keys("{alt-s}ME\r");
  EXPECT_EQ(EditCurLine, 690);
  EXPECT_EQ(EditCol, 6);
  // A grid row is the line index plus this offset: 690 + 1 - 676 = 15, the row checked next.
  EXPECT_EQ(EditRowOffset, 1 - 676);
  EXPECT_EQ(GridRow(15), "find me here");
  EXPECT_EQ(GridRow(25), "TEXT EDITOR'S LINE LIMIT");
  EXPECT_TRUE(CaretAt(6, 15));
  // A match further up is shown at the top.
  SetText({"me first"}, 100);
  Place(0, 1);
  Keys("{alt-s}\r");
  EXPECT_EQ(EditCurLine, 100);
  EXPECT_EQ(GridRow(1), "me first");
}

// --- files --------------------------------------------------------------------------------

TEST_F(EditorTest, LoadKeepsLinesAsTheyStandAndSaveWritesThemBack) {
  Open();
  const std::string text = "one\r\ntwo  \r\n\r\n" + Rep('w', 80) + "\r\nlast without end";
  WriteHostFile("doc.txt", text);
  Load("C:\\DOC.TXT");
  EXPECT_EQ(EditLastLine, 4);
  EXPECT_EQ(Line(1), "two  ");
  EXPECT_EQ(Line(3), Rep('w', 80));
  EXPECT_EQ(Line(4), "last without end");
  EXPECT_EQ(EditorFilePath, "C:\\DOC.TXT");
  EXPECT_EQ(EditorFileName, "DOC.TXT");
  EXPECT_FALSE(EditorModified);
  EXPECT_EQ(Text(250, 40, 12), "DOC.TXT");
  EXPECT_EQ(GridRow(1), "one");
  EXPECT_EQ(GridRow(5), "last without end");
  EXPECT_EQ(Text(10, 470, 60), StatusLine("0", "1", "4", "C:\\"));
  Keys("X");
  EXPECT_TRUE(EditorModified);
  Keys("{alt-v}");
  EXPECT_FALSE(EditorModified);
  // The blanks after "two" and the empty line come back unchanged. The last line had no line end
  // in the source file and gains one when saved.
  EXPECT_EQ(HostFile("doc.txt"), "Xone\r\ntwo  \r\n\r\n" + Rep('w', 80) + "\r\nlast without end\r\n");
  // Both spellings are checked because the host's file system may tell upper case from lower case.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DOC.$$$"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "doc.$$$"));
}

// Save puts the new text in the loaded file's place: the user's file keeps its host name
// (long, mixed case) and its mode, whatever new files get.
TEST_F(EditorTest, SaveKeepsTheHostNameAndModeOfTheLoadedFile) {
  struct Case {
    const char* host;
    const char* picked;  // the path the picker gives: the name DOS shows
    mode_t mode;
  };
  const Case cases[] = {
      {"AAA long notes file.txt", "C:\\AAALON~1.TXT", 0640},
      {"Abc.Txt", "C:\\ABC.TXT", 0640},
      {"Letter To Bob", "C:\\LETTER~1", 0600},
  };
  Open();
  const mode_t old_umask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    WriteHostFile(c.host, "old\r\n");
    ASSERT_EQ(chmod((dir_ / c.host).c_str(), c.mode), 0);
    Load(c.picked);
    ASSERT_EQ(Line(0), "old");
    Keys("X{alt-v}");
    EXPECT_FALSE(EditorModified);
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"VAMRIX.BUT", c.host}));
    EXPECT_EQ(HostFile(c.host), "Xold\r\n");
    struct stat st {};
    ASSERT_EQ(stat((dir_ / c.host).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    std::filesystem::remove(dir_ / c.host);
  }
  umask(old_umask);
}

// A name with a control character typed into the name field (Ctrl-U here) is refused by
// the DOS like any file that cannot be created: "DISK FULL", nothing on the disk.
TEST_F(EditorTest, SaveAsOfANameWithAControlCharacterCreatesNothing) {
  Open();
  Keys("text");
  Keys("{alt-a}");
  ASSERT_TRUE(SaveAsPending);
  Keys("\x15msg1.txt");
  EXPECT_EQ(EditBuffer, "\x15msg1.txt");
  const std::string seen = MessageDuring(graphics_, [&] { Keys("\r"); });
  EXPECT_EQ(seen, "DISK FULL");
  EXPECT_TRUE(EditorModified);
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"VAMRIX.BUT"}));
}

TEST_F(EditorTest, LoadingAnEmptyFileGivesMinusOneLinesAndSavesEmpty) {
  Open();
  WriteHostFile("empty.txt", "");
  Load("C:\\EMPTY.TXT");
  // The value is the index of the last line, so a file without lines gives -1, where a newly
  // opened text has 0. Save then writes no line at all.
  EXPECT_EQ(EditLastLine, -1);
  EXPECT_EQ(Text(10, 470, 60), StatusLine("0", "1", "-1", "C:\\"));
  Keys("{alt-v}");
  EXPECT_EQ(HostFile("empty.txt"), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "empty.txt"));
}

TEST_F(EditorTest, ACutTextIsReportedAndSaveThenGoesThroughSaveAs) {
  Open();
  std::string many;
  for (int i = 0; i < 705; ++i) many += "line " + std::to_string(i) + "\r\n";
  WriteHostFile("many.txt", many);
  std::string seen = MessageDuring(graphics_, [&] { Load("C:\\MANY.TXT"); });
  EXPECT_EQ(seen, "FILE CUT TO 700 LINES");
  EXPECT_EQ(EditLastLine, 699);
  EXPECT_EQ(Line(699), "line 699");
  EXPECT_EQ(Line(700), "TEXT EDITOR'S LINE LIMIT");
  // A load that had to cut the text forgets the path; with it kept, Save would replace the 705
  // lines on disk with the 700 in the store.
  EXPECT_EQ(EditorFilePath, "");
  Keys("{alt-v}");
  EXPECT_TRUE(SaveAsPending);  // Save has no file to replace
  EXPECT_EQ(Text(250, 40, 12), "MANY.TXT");
  seen = MessageDuring(graphics_, [&] { Keys("\r"); });
  EXPECT_EQ(seen, "FILE ALLREADY EXISTS");
  EXPECT_EQ(HostFile("many.txt"), many);

  WriteHostFile("long.txt", "short\r\n" + Rep('a', 85) + "\r\n");
  seen = MessageDuring(graphics_, [&] { Load("C:\\LONG.TXT"); });
  EXPECT_EQ(seen, "LONG LINES CUT TO 80");
  EXPECT_EQ(Line(1), Rep('a', 80));
  EXPECT_EQ(EditLastLine, 1);
  EXPECT_EQ(EditorFilePath, "");
}

TEST_F(EditorTest, AMissingFileKeepsItsPathAnUnreadableOneForgetsIt) {
  Open();
  speaker_.ClearEvents();
  Load("C:\\NEW.TXT");
  EXPECT_EQ(TonesOf(speaker_, 100), 1);
  EXPECT_EQ(EditorFilePath, "C:\\NEW.TXT");
  EXPECT_EQ(EditLastLine, 0);
  Keys("new");
  Keys("{alt-v}");
  // The host name may be in either case, so both are read and joined. The bytes are compared
  // whole, which shows the two blanks after the typed word that Trimmed would hide.
  EXPECT_EQ(HostFile("NEW.TXT") + HostFile("new.txt"), "new  \r\n");

  // A directory cannot be read as a text: the text is empty and Save must not replace it.
  std::filesystem::create_directory(dir_ / "notes");
  // Gives the failed load some unsaved text to clear; without it the empty first line below would
  // prove less.
  Keys("more");
  Load("C:\\NOTES");
  EXPECT_EQ(TonesOf(speaker_, 100), 2);
  EXPECT_EQ(EditorFilePath, "");
  EXPECT_EQ(Trimmed(0), "");
  EXPECT_EQ(EditLastLine, 0);
  Keys("{alt-v}");
  EXPECT_TRUE(SaveAsPending);
  Keys("\r");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "notes"));
}

TEST_F(EditorTest, SaveAsWritesANewFileAndNeverReplacesOne) {
  Open();
  Keys("ab\rcd");
  Keys("{alt-a}");
  EXPECT_TRUE(SaveAsPending);
  Keys("out.txt\r");
  EXPECT_FALSE(SaveAsPending);
  EXPECT_FALSE(EditorModified);
  EXPECT_EQ(HostFile("out.txt"), "ab\r\ncd  \r\n");
  EXPECT_EQ(EditorFileName, "out.txt");
  EXPECT_EQ(EditorFilePath, "");  // Save As does not change where Save writes
  // Save opens the Save As field again; its Enter finds the file there.
  Keys("e");
  Keys("{alt-v}");
  EXPECT_TRUE(SaveAsPending);
  const std::string seen = MessageDuring(graphics_, [&] { Keys("\r"); });
  EXPECT_EQ(seen, "FILE ALLREADY EXISTS");
  // The file must still lack the typed "e": the refused save wrote nothing, and the text stays
  // marked as modified.
  EXPECT_EQ(HostFile("out.txt"), "ab\r\ncd  \r\n");
  EXPECT_TRUE(EditorModified);
}

TEST_F(EditorTest, ADiskFullSaveKeepsTheOldFileAndTheText) {
  Open(/*disk_free=*/20);
  WriteHostFile("doc.txt", "old text\r\n");
  Load("C:\\DOC.TXT");
  Keys(Rep('n', 60) + "\r" + Rep('m', 60));
  const std::string seen = MessageDuring(graphics_, [&] { Keys("{alt-v}"); });
  EXPECT_EQ(seen, "DISK FULL");
  EXPECT_TRUE(EditorModified);
  EXPECT_EQ(HostFile("doc.txt"), "old text\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "doc.$$$"));
  EXPECT_EQ(Trimmed(1), Rep('m', 60) + "old text");
}

// Load hands the screen to the single-file picker over the editor's directory; with
// unsaved text it asks first, and the picker starts only once the text is given up.
TEST_F(EditorTest, LoadStartsTheSingleFilePickerAndAsksFirstWhenModified) {
  Open();
  WriteHostFile("NOTES.TXT", "x\r\n");
  ClickButton(Button::EditorLoad);
  EXPECT_TRUE(EditorFileRequest);
  EXPECT_FALSE(EditorQuestion);
  EXPECT_FALSE(PickMultiple);
  EXPECT_FALSE(PickForExternal);
  EXPECT_EQ(Text(10, 10, 9), "NOTES.TXT");  // the picker's grid, first name
  EditorEvent(EvPickerCancelled, 0);
  EXPECT_FALSE(EditorFileRequest);
  Keys("keep");
  Keys("{alt-l}");
  EXPECT_TRUE(EditorQuestion);
  EXPECT_TRUE(PendingLoad);
  EXPECT_FALSE(EditorFileRequest);
  Keys("{alt-c}");
  EXPECT_FALSE(EditorFileRequest);
  EXPECT_TRUE(EditorModified);
  EXPECT_EQ(GridRow(1), "keep");
  Keys("{alt-l}");
  ClickButton(Button::EditorLoseIt);
  EXPECT_FALSE(EditorQuestion);
  EXPECT_FALSE(PendingLoad);
  EXPECT_TRUE(EditorFileRequest);
  EXPECT_EQ(Text(10, 10, 9), "NOTES.TXT");
}

TEST_F(EditorTest, APickerCancelledRedrawsTheScreen) {
  Open();
  SetText({"top line"});
  Place(0, 4);
  // Set by hand, without a picker having run, so the test covers only the return: the screen is
  // drawn again and the cursor goes from column 4 to column 1.
  EditorFileRequest = true;
  EditorEvent(EvPickerCancelled, 0);
  EXPECT_FALSE(EditorFileRequest);
  EXPECT_EQ(GridRow(1), "top line");
  EXPECT_EQ(EditCurLine, 0);
  EXPECT_EQ(EditCol, 1);
}

// --- the question -------------------------------------------------------------------------

bool QuestionShown(const EditorTest& t, const pc::Graphics& g) {
  (void)t;
  // Reads exactly the 17 cells of the sentence, so nothing needs trimming. The pixels show whether
  // the box was really drawn or removed, which EditorQuestion alone does not.
  return screen_text::TextAt(g, 225, 110, 17) == "CHANGES NOT SAVED";
}

TEST_F(EditorTest, ExitWithChangesAsksCancelKeepsNewProceedClears) {
  Open();
  Keys("draft");
  Keys("\x1b");
  EXPECT_TRUE(EditorQuestion);
  EXPECT_TRUE(EditorOpen);
  EXPECT_TRUE(QuestionShown(*this, graphics_));
  Keys("zz{down}");  // other keys do nothing while the question shows
  EXPECT_EQ(Trimmed(0), "draft");
  EXPECT_EQ(EditCurLine, 0);
  Keys("{alt-c}");
  EXPECT_FALSE(EditorQuestion);
  EXPECT_FALSE(QuestionShown(*this, graphics_));
  EXPECT_TRUE(EditorOpen);
  EXPECT_TRUE(EditorModified);
  Keys("{alt-n}");
  EXPECT_TRUE(EditorQuestion);
  ClickButton(Button::EditorLoseIt);
  EXPECT_FALSE(EditorQuestion);
  EXPECT_TRUE(EditorOpen);
  EXPECT_FALSE(EditorModified);
  EXPECT_EQ(Trimmed(0), "");
  EXPECT_EQ(GridRow(1), "");
}

TEST_F(EditorTest, ExitAsksOnlyWithChangesAndProceedCloses) {
  Open();
  Keys("x");
  ClickButton(Button::EditorExit);
  EXPECT_TRUE(EditorQuestion);
  ClickButton(Button::EditorCancel);
  EXPECT_TRUE(EditorOpen);
  EXPECT_FALSE(EditorQuestion);
  Keys("\x1b{alt-l}");
  EXPECT_FALSE(EditorOpen);
  EXPECT_TRUE(EditorJustClosed);
  EXPECT_EQ(EditLines, nullptr);
  // Unchanged: Esc closes at once.
  EditorJustClosed = false;
  EditorEvent(EvOpen, 32);
  EXPECT_EQ(Trimmed(0), "");  // nothing of the text survives closing
  Keys("\x1b");
  EXPECT_FALSE(EditorOpen);
  EXPECT_TRUE(EditorJustClosed);
}

}  // namespace
