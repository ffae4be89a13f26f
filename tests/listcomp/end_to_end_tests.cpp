// listcomp as a user starts it: the executable, headless, driven by an input script,
// converting a list into bbslist2.fon in its start directory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kBinaryDir = VAMRIX_BINARY_DIR;
const fs::path kFixtures = fs::path(VAMRIX_SOURCE_DIR) / "tests" / "listcomp" / "fixtures";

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

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs an executable of the build with arguments; a minute at most.
Outcome RunProgram(const std::string& program, const std::string& args, const fs::path& work) {
  const fs::path out = work / "output.txt";
  const std::string command = "cd '" + work.string() + "' && timeout 60 '" +
                              (kBinaryDir / program).string() + "' " + args + " > '" +
                              out.string() + "' 2>&1";
  Outcome run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = ReadFile(out);
  return run;
}

class ListcompEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "listcomp-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    home_ = work_ / "home";
    fs::create_directory(home_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  fs::path work_;
  fs::path home_;
};

TEST_F(ListcompEndToEnd, AScriptConvertsAListIntoTheSecondDirectoryFile) {
  fs::copy_file(kFixtures / "ottawa.lst", home_ / "ottawa.lst");
  WriteFile(home_ / "bbslist2.fon", "an older directory\r\n");
  WriteFile(work_ / "convert.txt",
            "# pick the list (after the old BBSLIST2.FON), save it with the second button (U)\n"
            "waitat 10 10 BBSLIST2.FON 20000\n"
            "waitat 120 10 OTTAWA.LST 20000\n"
            "click 170 12\n"
            "waitat 455 245 \"WHICH TO SAVE.\" 20000\n"
            "click 545 345\n"
            "waitat 455 250 \"FILE HAS BE SAVED\" 20000\n"
            "snapshot saved.png\n"
            "key esc\n");
  const Outcome run = RunProgram("listcomp", "--headless --home home --input convert.txt", work_);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(work_ / "saved.png"));

  std::vector<std::string> want = {
      "Harbour Lights BBS      5550142            0 1",
      "The Copper Kettle      5550177             0 1",
      "Northern Exposure Online Service           0 1",
      "Lumberjack's Den        5550111            0 1",
      "Byte Barn               555-0123           0 1",
      "                                           0 1",
      "Rideau Canal Data Exchange                 0 1",  // a long name pushes the number out
      "Quiet Harbour           5550165            0 1",
      "Orbit                   5550100            0 1",
      "Last Call BBS           5550188            0 1",
  };
  want.resize(300, std::string(43, ' ') + "0 1");
  const std::string file = ReadFile(home_ / "bbslist2.fon");
  std::vector<std::string> got;
  for (size_t at = 0; at < file.size();) {
    const size_t end = file.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF at byte " << at;
    got.push_back(file.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(got, want);
  for (const char* other : {"bbslist1.fon", "bbslist3.fon", "bbslist4.fon", "bbslist2.$$$"}) {
    EXPECT_FALSE(fs::exists(home_ / other)) << other;
  }
}

// vamrix, started on the same directory, loads the first directory file at start-up, shows
// the converted entries in its dialing directory, and writes its 300 entries back at exit
// byte for byte (a file it could not use would have been replaced by 301 defaults).
TEST_F(ListcompEndToEnd, VamrixLoadsTheConvertedDirectoryAndKeepsItsEntries) {
  fs::copy_file(kFixtures / "regional.txt", home_ / "regional.txt");
  WriteFile(work_ / "convert.txt",
            "waitat 10 10 REGIONAL.TXT 20000\n"
            "click 60 12\n"
            "waitat 455 245 \"WHICH TO SAVE.\" 20000\n"
            "click 545 315\n"
            "waitat 455 250 \"FILE HAS BE SAVED\" 20000\n"
            "key esc\n");
  Outcome run = RunProgram("listcomp", "--headless --home home --input convert.txt", work_);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string converted = ReadFile(home_ / "bbslist1.fon");
  ASSERT_EQ(converted.size(), 300u * 48);
  EXPECT_EQ(converted.substr(0, 48), "=== REGIONAL BULLETIN BOARD LIST           0 1\r\n");

  WriteFile(work_ / "terminal.txt",
            "key enter\n"
            "waittext \"IS READY.\" 20000\n"
            "key alt-d\n"
            // list rows 3 and 5 of the first page: name at x 55, number 24 cells on
            "waitat 55 95 \"Galaxy Gate\" 20000\n"
            "waitat 247 95 \"(613) 55\" 20000\n"
            "waitat 55 133 \"Tin Can Telegraph\" 20000\n"
            "snapshot directory.png\n"
            "key esc\n"
            "waittext \"IS READY.\" 20000\n"
            "key alt-x\n");
  run = RunProgram("vamrix", "--headless --home home --com1=loopback --input terminal.txt", work_);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(work_ / "directory.png"));  // the directory showed the entries
  EXPECT_TRUE(fs::exists(home_ / "vamrix.cfg"));  // it did run to its exit action
  EXPECT_EQ(ReadFile(home_ / "bbslist1.fon"), converted);
}

TEST_F(ListcompEndToEnd, WithoutGraphicsTheMessageIsOnStandardOutput) {
  const Outcome run = RunProgram("listcomp", "--headless --home home --adapter=none", work_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Graphics error: Graphics hardware not detected\r\n");
}

TEST_F(ListcompEndToEnd, HelpAndErrorsNameTheProgram) {
  Outcome run = RunProgram("listcomp", "--help", work_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("usage: listcomp [machine options]\n", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("bbslist1.fon"), std::string::npos);
  EXPECT_NE(run.output.find("--headless"), std::string::npos);
  run = RunProgram("listcomp", "--bogus", work_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "listcomp: unknown option --bogus (see --help)\n");
  // vamrix's own stay as they were.
  run = RunProgram("vamrix", "--help", work_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("usage: vamrix [machine options]\n\nThe options set up the emulated "
                             "PC the program runs on; the program itself keeps\nits settings in "
                             "vamrix.cfg in its start directory.\n", 0),
            0u)
      << run.output;
  run = RunProgram("vamrix", "--bogus", work_);
  EXPECT_EQ(run.output, "vamrix: unknown option --bogus (see --help)\n");
}

}  // namespace
