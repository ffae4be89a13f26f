// The converter's conversion and saving: list lines to directory lines, list files from
// disk to the 300 lines of a directory file, and the directory file written in place of
// the old one only when complete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "listcomp/conversion.h"
#include "listcomp/listcomp_state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kFixtures = fs::path(VAMRIX_SOURCE_DIR) / "tests" / "listcomp" / "fixtures";

std::string Pad(const std::string& s, size_t width) {
  std::string padded = s;
  padded.resize(std::max(width, s.size()), ' ');
  return padded;
}

// A directory line as the terminal's directory reads it: name and number in their
// columns, no auto-login (column 44) and prefix 1 (column 46).
std::string Entry(const std::string& first_32) { return Pad(first_32, 43) + "0 1"; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// Runs part of the converter on a headless machine (its DOS has the start directory as
// V:\, current) and gives the exit code.
int RunOnMachine(host::TestSession& session, const std::function<void()>& program) {
  session.Start(program);
  return session.WaitExit(10000ms);
}

TEST(ListcompConversion, ListLinesBecomeDirectoryLines) {
  struct Case {
    const char* what;
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"name and number in their columns", "Orbit                   5550100",
       Entry("Orbit                   5550100")},
      {"exactly 8 digits of number, the rest cut", "Byte Barn               555-0123 28800 Amiga",
       Entry("Byte Barn               555-0123")},
      {"a number longer than 8 characters is cut at column 32",
       "Galaxy Gate             (613) 555-0155  9600", Entry("Galaxy Gate             (613) 55")},
      {"1-800 form", "Tin Can Telegraph       1-800-555-0199", Entry("Tin Can Telegraph       1-800-55")},
      {"a name longer than 24 characters runs into the number",
       "Northern Exposure Online Service  5550190  9600", Entry("Northern Exposure Online Service")},
      {"a short name, number not at column 25", "The Copper Kettle      5550177  2400",
       Entry("The Copper Kettle      5550177  ")},
      {"no number", "Midnight Owl", Entry("Midnight Owl")},
      {"a blank line is an empty entry", "", EmptyEntryLine},
      {"blanks only", "      ", EmptyEntryLine},
      {"a tab is one character", "Wolf Den\t5550120\t2400", Entry("Wolf Den\t5550120\t2400")},
      {"80 characters keep their first 32", std::string(24, 'N') + std::string(56, '9'),
       Entry(std::string(24, 'N') + std::string(8, '9'))},
      {"exactly 32 characters", std::string(32, 'x'), Entry(std::string(32, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = ConvertListLine(c.line);
    EXPECT_EQ(got, c.want);
    ASSERT_EQ(got.size(), 46u);
    EXPECT_EQ(got.substr(32, 11), std::string(11, ' '));
    EXPECT_EQ(got[43], '0');  // column 44: no auto-login
    EXPECT_EQ(got[45], '1');  // column 46: dial prefix 1
  }
  EXPECT_EQ(EmptyEntryLine, std::string(43, ' ') + "0 1");
  EXPECT_EQ(EntryDefaults, std::string(11, ' ') + "0 1");
}

TEST(ListcompConversion, FixtureListsConvertLineByLineAndFillTo300) {
  struct Case {
    const char* file;
    const char* line_end;
    size_t lines;
    std::string first;  // the first directory line, written out
  };
  const Case cases[] = {
      {"ottawa.lst", "\r\n", 10, "Harbour Lights BBS      5550142            0 1"},
      {"regional.txt", "\n", 7, Entry("=== REGIONAL BULLETIN BOARD LIST")},
      {"tabbed.txt", "\r\n", 3, Entry("Wolf Den\t5550120\t2400")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = ReadFile(kFixtures / c.file);
    const std::vector<std::string> list = Lines(text, c.line_end);
    ASSERT_EQ(list.size(), c.lines);
    host::TestSession session;
    fs::copy_file(kFixtures / c.file, fs::path(session.StartDir()) / c.file);
    bool converted = false;
    ASSERT_EQ(RunOnMachine(session, [&] {
      ListcompReset();
      converted = ConvertListFile(std::string("V:\\") + c.file);
    }), 0);
    ASSERT_TRUE(converted);
    EXPECT_TRUE(ConversionPending);
    EXPECT_EQ(ConvCount, static_cast<int16_t>(c.lines));
    EXPECT_EQ(ConvLines[1], c.first);
    for (size_t i = 1; i <= c.lines; ++i) EXPECT_EQ(ConvLines[i], ConvertListLine(list[i - 1])) << i;
    for (int i = static_cast<int>(c.lines) + 1; i <= ConvLineCount; ++i) {
      ASSERT_EQ(ConvLines[i], EmptyEntryLine) << i;
    }
  }
}

TEST(ListcompConversion, OnlyThe300FirstLinesAreTakenAndLongLinesStayOneLine) {
  host::TestSession session;
  std::string list;
  // A 200-character line first: it is one line, cut, not two.
  list += "Very Long Line BBS      5550001" + std::string(170, '.') + "\r\n";
  for (int i = 2; i <= 350; ++i) list += Pad("Board " + std::to_string(i), 24) + "555" + std::to_string(1000 + i) + "\r\n";
  WriteFile(fs::path(session.StartDir()) / "BIG.LST", list);
  ASSERT_EQ(RunOnMachine(session, [] {
    ListcompReset();
    ConvertListFile("V:\\BIG.LST");
  }), 0);
  EXPECT_EQ(ConvCount, 300);
  EXPECT_EQ(ConvLines[1], Entry("Very Long Line BBS      5550001."));
  EXPECT_EQ(ConvLines[2], Entry(Pad("Board 2", 24) + "5551002"));
  EXPECT_EQ(ConvLines[300], Entry(Pad("Board 300", 24) + "5551300"));
}

TEST(ListcompConversion, AListThatCannotBeOpenedChangesNothing) {
  host::TestSession session;
  fs::create_directory(fs::path(session.StartDir()) / "LISTS");
  std::vector<bool> results;
  ASSERT_EQ(RunOnMachine(session, [&] {
    ListcompReset();
    ConvLines[1] = "kept";
    ConvCount = 7;
    results.push_back(ConvertListFile("V:\\MISSING.TXT"));
    results.push_back(ConvertListFile("V:\\LISTS"));   // a directory
    results.push_back(ConvertListFile("V:\\"));        // an empty cell: the path alone
    results.push_back(ConvertListFile("Q:\\A.TXT"));   // no such drive
  }), 0);
  EXPECT_EQ(results, std::vector<bool>(4, false));
  EXPECT_FALSE(ConversionPending);
  EXPECT_EQ(ConvLines[1], "kept");
  EXPECT_EQ(ConvCount, 7);
}

TEST(ListcompConversion, SavingWrites300CrLfLinesInPlaceOfTheOldFile) {
  host::TestSession session;
  const fs::path dir = session.StartDir();
  WriteFile(dir / "bbslist2.fon", "old contents\r\n");
  WriteFile(dir / "ottawa.lst", ReadFile(kFixtures / "ottawa.lst"));
  ASSERT_EQ(RunOnMachine(session, [] {
    ListcompReset();
    ConvertListFile("V:\\ottawa.lst");
    SaveDirectoryFile("bbslist2.fon");
  }), 0);
  const std::string written = ReadFile(dir / "bbslist2.fon");
  ASSERT_EQ(written.size() >= 2 ? written.substr(written.size() - 2) : "", "\r\n");
  const std::vector<std::string> lines = Lines(written, "\r\n");
  ASSERT_EQ(lines.size(), 300u);
  for (int i = 1; i <= ConvLineCount; ++i) ASSERT_EQ(lines[i - 1], ConvLines[i]) << i;
  EXPECT_EQ(lines[0], "Harbour Lights BBS      5550142            0 1");
  EXPECT_EQ(lines[5], EmptyEntryLine);  // the list's blank line
  EXPECT_EQ(lines[10], EmptyEntryLine);
  EXPECT_FALSE(fs::exists(dir / "bbslist2.$$$"));
}

// The directory file the user has keeps its host name and mode when listcomp replaces it.
TEST(ListcompConversion, SavingKeepsTheHostNameAndModeOfTheOldFile) {
  for (const char* host : {"BBSLIST2.FON", "BbsList2.Fon"}) {
    SCOPED_TRACE(host);
    host::TestSession session;
    const fs::path dir = session.StartDir();
    WriteFile(dir / host, "old contents\r\n");
    ASSERT_EQ(chmod((dir / host).c_str(), 0640), 0);
    const mode_t old_umask = umask(022);
    ASSERT_EQ(RunOnMachine(session, [] {
      ListcompReset();
      for (int i = 1; i <= ConvLineCount; ++i) ConvLines[i] = EmptyEntryLine;
      ConvLines[1] = Entry("New Board");
      ConversionPending = true;
      SaveDirectoryFile("bbslist2.fon");
    }), 0);
    umask(old_umask);
    EXPECT_FALSE(fs::exists(dir / "bbslist2.fon"));
    ASSERT_TRUE(fs::exists(dir / host));
    EXPECT_FALSE(fs::exists(dir / "bbslist2.$$$"));
    EXPECT_EQ(Lines(ReadFile(dir / host), "\r\n")[0], Entry("New Board"));
    struct stat st {};
    ASSERT_EQ(stat((dir / host).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(ListcompConversion, AFileThatCannotBeWrittenEndsTheProgramAndKeepsTheOldOne) {
  host::TestSession session;
  const fs::path dir = session.StartDir();
  WriteFile(dir / "bbslist3.fon", "the old directory\r\n");
  // The new contents cannot be created: a directory has the temporary file's name.
  fs::create_directory(dir / "bbslist3.$$$");
  bool returned = false;
  EXPECT_EQ(RunOnMachine(session, [&] {
    ListcompReset();
    for (int i = 1; i <= ConvLineCount; ++i) ConvLines[i] = EmptyEntryLine;
    ConversionPending = true;
    SaveDirectoryFile("bbslist3.fon");
    returned = true;
  }), ExitSaveFailed);
  EXPECT_FALSE(returned);
  EXPECT_EQ(ReadFile(dir / "bbslist3.fon"), "the old directory\r\n");
  const std::string console = session.machine().console().Text();
  EXPECT_NE(console.find("Listcomp: cannot write bbslist3.fon: creating bbslist3.$$$ (access denied); "
                         "the previous file was left as it was."),
            std::string::npos)
      << console;
}

TEST(ListcompConversion, TheTemporaryNameReplacesTheExtension) {
  EXPECT_EQ(SaveTempName("bbslist1.fon"), "bbslist1.$$$");
  EXPECT_EQ(SaveTempName("V:\\DIR.X\\BBSLIST4.FON"), "V:\\DIR.X\\BBSLIST4.$$$");
  EXPECT_EQ(SaveTempName("NOEXT"), "NOEXT.$$$");
}

}  // namespace
