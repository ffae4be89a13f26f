// The emulated PC's DOS against temporary host directories mapped as drives C: and D:.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/board.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/pc/dos.h"

namespace {

namespace fs = std::filesystem;
using namespace pc::dos;

// ---------------------------------------------------------------------------------
// Name rules, without a file system.

TEST(DosNames, ShortNameRecognition) {
  struct Case {
    const char* name;
    bool is_short;
  } cases[] = {
      {"README.TXT", true},   {"readme.txt", true},    {"A", true},
      {"ABCDEFGH.XYZ", true}, {"ABCDEFGHI", false},    {"A.XYZW", false},
      {"A.B.C", false},       {".profile", false},     {"NAME.", false},
      {"my file.txt", false}, {"a+b.txt", false},      {"caf\xc3\xa9.txt", false},
      {"{X}~1.$$$", true},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::dosfs::IsShortName(c.name), c.is_short) << c.name;
  }
}

TEST(DosNames, AliasesAreStableAndNumberedBySortedOrder) {
  std::vector<std::string> names = {"LONGNA~1.TXT", "Makefile.am",      "longfile_two.txt",
                                    "longfilename.txt", "longname_x.txt", ".profile",
                                    "short.c",          "two.dots.tar.gz"};
  std::sort(names.begin(), names.end());
  std::vector<std::string> shown = pc::dosfs::ShortNames(names);
  std::map<std::string, std::string> by_host;
  for (size_t i = 0; i < names.size(); ++i) by_host[names[i]] = shown[i];
  EXPECT_EQ(by_host["short.c"], "SHORT.C");
  EXPECT_EQ(by_host["LONGNA~1.TXT"], "LONGNA~1.TXT");  // a real short name keeps its place
  EXPECT_EQ(by_host["longname_x.txt"], "LONGNA~2.TXT");  // ~1 is taken by the real file
  EXPECT_EQ(by_host["longfile_two.txt"], "LONGFI~1.TXT");  // "_" sorts before "n"
  EXPECT_EQ(by_host["longfilename.txt"], "LONGFI~2.TXT");
  EXPECT_EQ(by_host[".profile"], "PROFIL~1");
  EXPECT_EQ(by_host["Makefile.am"], "MAKEFILE.AM");
  EXPECT_EQ(by_host["two.dots.tar.gz"], "TWODOT~1.GZ");

  // A name sorting after the others leaves the existing aliases unchanged.
  std::vector<std::string> more = names;
  more.push_back("longfiles_zz.txt");
  std::sort(more.begin(), more.end());
  std::vector<std::string> shown_more = pc::dosfs::ShortNames(more);
  for (size_t i = 0; i < more.size(); ++i) {
    if (more[i] == "longfiles_zz.txt") {
      EXPECT_EQ(shown_more[i], "LONGFI~3.TXT");
    } else {
      EXPECT_EQ(shown_more[i], by_host[more[i]]) << more[i];
    }
  }
}

TEST(DosNames, AliasNumberAboveNineShortensTheStem) {
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) names.push_back("longname" + std::string(1, 'a' + i) + ".txt");
  std::vector<std::string> shown = pc::dosfs::ShortNames(names);
  EXPECT_EQ(shown[8], "LONGNA~9.TXT");
  EXPECT_EQ(shown[9], "LONGN~10.TXT");
  EXPECT_EQ(shown[10], "LONGN~11.TXT");
}

TEST(DosNames, WildcardsInFcbForm) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "README", true},       {"*.*", "README.TXT", true},  {"*.*", "A", true},
      {"*.TXT", "README.TXT", true}, {"*.TXT", "README", false},   {"*.TXT", "A.TX", false},
      {"*.txt", "README.TXT", true}, {"A?.*", "A", true},          {"A?.*", "AB", true},
      {"A?.*", "AB.C", true},        {"A?.*", "ABC", false},       {"A?.*", "BA", false},
      {"*", "README", true},         {"*", "README.TXT", false},   {"*.", "README", true},
      {"*.", "README.TXT", false},   {"?", "A", true},             {"?", "AB", false},
      {"A*.T?T", "ALPHA.TXT", true}, {"A*.T?T", "ALPHA.TAT", true}, {"A*.T?T", "ALPHA.TT", false},
      {"*.*", ".", true},            {"*.*", "..", true},          {"*.TXT", ".", false},
      {"SCREEN.*", "SCREEN.007", true}, {"SCREEN.*", "SCREENS.007", false},
      {"LONGFILENAME.TXT", "LONGFILE.TXT", true},  // DOS cuts the pattern to 8.3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::dosfs::FcbMatch(pc::dosfs::FcbPattern(c.pattern), pc::dosfs::FcbName(c.name)),
              c.matches)
        << c.pattern << " vs " << c.name;
  }
  EXPECT_EQ(pc::dosfs::FcbPattern("*"), "????????   ");
  EXPECT_EQ(pc::dosfs::FcbPattern("A?.*"), "A?      ???");
}

TEST(DosNames, CommandTailSplitting) {
  struct Case {
    const char* tail;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"-P1 -Uc:\\hslink", {"-P1", "-Uc:\\hslink"}},
      {"a.txt; touch x", {"a.txt;", "touch", "x"}},
      {" \"my file.txt\"  b\tc ", {"my file.txt", "b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\" x", {"", "x"}},
      {"$(id) `id` | &&", {"$(id)", "`id`", "|", "&&"}},
      {"one two\r three", {"one", "two"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::dosfs::SplitCommandTail(c.tail), c.args) << c.tail;
  }
}

TEST(DosNames, PackedTimes) {
  std::time_t t = pc::dosfs::UnpackDosTime(0x5A2B6C3D);
  EXPECT_EQ(pc::dosfs::PackDosTime(t), 0x5A2B6C3Du);
  std::tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_year + 1900, 1980 + 45);  // 0x5A2B: year bits 45, month 1, day 11
  EXPECT_EQ(local.tm_mon + 1, 1);
  EXPECT_EQ(local.tm_mday, 11);
  EXPECT_EQ(local.tm_hour, 13);  // 0x6C3D: 13:33:58
  EXPECT_EQ(local.tm_min, 33);
  EXPECT_EQ(local.tm_sec, 58);
  EXPECT_EQ(pc::dosfs::PackDosTime(0), 0x00210000u);  // 1970 packs as 1 Jan 1980
}

// ---------------------------------------------------------------------------------
// A DOS over two temporary drives.

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dos_tests_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    c_ = base_ + "/c";
    d_ = base_ + "/d";
    fs::create_directories(c_);
    fs::create_directories(d_);
  }
  void TearDown() override {
    board_.reset();
    dos_.reset();
    std::error_code error;
    fs::permissions(base_, fs::perms::all, error);
    fs::remove_all(base_, error);
  }

  pc::DosConfig Config() {
    pc::DosConfig config;
    config.drives = {{'C', c_}, {'D', d_}};
    config.start_dir = "C:\\";
    config.environment = std::vector<std::string>{"COMSPEC=/bin/sh", "Path=/usr/bin", "X=1"};
    config.clock = [] {
      pc::DosDateTime t;
      t.year = 1994;
      t.month = 3;
      t.day = 17;
      t.day_of_week = 4;
      t.hour = 21;
      t.minute = 5;
      t.second = 9;
      t.hundredths = 42;
      return t;
    };
    return config;
  }
  pc::Dos& Start(pc::DosConfig config) {
    dos_ = std::make_unique<pc::Dos>(std::move(config));
    board_ = std::make_unique<pc::Board>();
    board_->dos = dos_.get();
    return *dos_;
  }
  pc::Dos& Start() { return Start(Config()); }

  void Put(const std::string& host, const std::string& bytes) {
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream out(host, std::ios::binary);
    out << bytes;
  }
  static std::string Get(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string ReadAll(const std::string& dos_path) {
    Handle h = 0;
    EXPECT_EQ(dos_->Open(dos_path, kOpenRead, h), kOk) << dos_path;
    char buffer[512];
    uint16_t done = 0;
    EXPECT_EQ(dos_->Read(h, buffer, sizeof buffer, done), kOk);
    EXPECT_EQ(dos_->Close(h), kOk);
    return std::string(buffer, done);
  }
  // Names a search returns, in order.
  std::vector<std::string> Find(const std::string& pattern, uint8_t attributes) {
    std::vector<std::string> names;
    SearchRec rec;
    uint16_t result = dos_->FindFirst(pattern, attributes, rec);
    while (result == kOk) {
      names.push_back(rec.name);
      result = dos_->FindNext(rec);
    }
    EXPECT_EQ(result, kNoMoreFiles);
    return names;
  }
  std::set<std::string> FindSet(const std::string& pattern, uint8_t attributes) {
    std::vector<std::string> names = Find(pattern, attributes);
    return {names.begin(), names.end()};
  }
  std::set<std::string> HostEntries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string base_;
  std::string c_;
  std::string d_;
  std::unique_ptr<pc::Dos> dos_;
  std::unique_ptr<pc::Board> board_;
};

TEST_F(DosTest, OpensCaseInsensitivelyPreferringTheExactName) {
  Put(c_ + "/readme.txt", "lower");
  Put(c_ + "/Sub Dir/Data.Txt", "mixed");
  Put(c_ + "/Twin.txt", "Twin");
  Put(c_ + "/twin.txt", "twin");
  pc::Dos& dos = Start();
  EXPECT_EQ(ReadAll("C:\\README.TXT"), "lower");
  EXPECT_EQ(ReadAll("c:/ReadMe.Txt"), "lower");
  EXPECT_EQ(ReadAll("\\sub dir\\DATA.TXT"), "mixed");
  EXPECT_EQ(ReadAll("C:\\twin.txt"), "twin");  // exact match wins
  EXPECT_EQ(ReadAll("C:\\Twin.txt"), "Twin");
  EXPECT_EQ(ReadAll("C:\\TWIN.TXT"), "Twin");  // else the first in byte order
  Handle h = 0;
  EXPECT_EQ(dos.Open("C:\\README.TX", kOpenRead, h), kFileNotFound);
}

TEST_F(DosTest, LongNamesAppearAsAliasesThatResolveBack) {
  Put(c_ + "/longfilename.txt", "second");
  Put(c_ + "/longfile_two.txt", "first");
  Put(c_ + "/My Documents/letter to bob.doc", "dear bob");
  pc::Dos& dos = Start();
  EXPECT_EQ(FindSet("C:\\*.*", kDirectory),
            (std::set<std::string>{"LONGFI~1.TXT", "LONGFI~2.TXT", "MYDOCU~1"}));
  EXPECT_EQ(ReadAll("C:\\LONGFI~1.TXT"), "first");
  EXPECT_EQ(ReadAll("C:\\longfi~2.txt"), "second");
  EXPECT_EQ(ReadAll("C:\\LongFileName.TXT"), "second");  // the host name in any case works too
  EXPECT_EQ(ReadAll("C:\\MYDOCU~1\\LETTER~1.DOC"), "dear bob");

  ASSERT_EQ(dos.ChDir("C:\\MYDOCU~1"), kOk);
  std::string dir;
  ASSERT_EQ(dos.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "C:\\MYDOCU~1");
  EXPECT_EQ(ReadAll("LETTER~1.DOC"), "dear bob");
  EXPECT_EQ(Find("*.DOC", 0), (std::vector<std::string>{"LETTER~1.DOC"}));

  // Rename resolves the alias of the source; the result is a new lower-case host name.
  ASSERT_EQ(dos.Rename("LETTER~1.DOC", "BOB.DOC"), kOk);
  EXPECT_EQ(HostEntries(c_ + "/My Documents"), (std::set<std::string>{"bob.doc"}));
  ASSERT_EQ(dos.Delete("C:\\LONGFI~2.TXT"), kOk);
  EXPECT_FALSE(fs::exists(c_ + "/longfilename.txt"));
  EXPECT_TRUE(fs::exists(c_ + "/longfile_two.txt"));

  EXPECT_EQ(dos.HostPath("C:\\LONGFI~1.TXT"), c_ + "/longfile_two.txt");
  EXPECT_EQ(dos.HostPath("C:\\MYDOCU~1\\NEW.TXT"), c_ + "/My Documents/new.txt");
  EXPECT_EQ(dos.DosPath(c_ + "/My Documents/bob.doc"), "C:\\MYDOCU~1\\BOB.DOC");
  EXPECT_EQ(dos.DosPath(d_), "D:\\");
  EXPECT_EQ(dos.HostPath("Q:\\X"), std::nullopt);
  EXPECT_EQ(dos.HostPath("C:\\NOWHERE\\X"), std::nullopt);
}

TEST_F(DosTest, CreateUsesLowerCaseUnlessANameMatches) {
  Put(c_ + "/ReadMe.Txt", "old contents");
  pc::Dos& dos = Start();
  Handle h = 0;
  ASSERT_EQ(dos.Create("C:\\NEWFILE.TXT", 0, h), kOk);
  uint16_t done = 0;
  ASSERT_EQ(dos.Write(h, "abc", 3, done), kOk);
  EXPECT_EQ(done, 3);
  ASSERT_EQ(dos.Close(h), kOk);
  ASSERT_EQ(dos.Create("C:\\README.TXT", 0, h), kOk);  // replaces ReadMe.Txt
  ASSERT_EQ(dos.Write(h, "new", 3, done), kOk);
  ASSERT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(HostEntries(c_), (std::set<std::string>{"ReadMe.Txt", "newfile.txt"}));
  EXPECT_EQ(Get(c_ + "/ReadMe.Txt"), "new");
  EXPECT_EQ(Get(c_ + "/newfile.txt"), "abc");
  EXPECT_EQ(dos.MkDir("C:\\NewDir"), kOk);
  EXPECT_TRUE(fs::is_directory(c_ + "/newdir"));
  EXPECT_EQ(dos.Create("C:\\A*.TXT", 0, h), kPathNotFound);
}

TEST_F(DosTest, DrivesAndRelativePaths) {
  Put(c_ + "/top.txt", "c top");
  Put(d_ + "/sub/inner/deep.txt", "deep");
  Put(d_ + "/sub/file.txt", "d sub file");
  Put(d_ + "/root.txt", "d root");
  pc::Dos& dos = Start();
  EXPECT_EQ(dos.GetDrive(), 2);
  std::string dir;
  ASSERT_EQ(dos.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "C:\\");

  // DOS changes the other drive's directory, not the current drive.
  ASSERT_EQ(dos.ChDir("D:\\SUB"), kOk);
  EXPECT_EQ(dos.GetDrive(), 2);
  ASSERT_EQ(dos.GetDir(4, dir), kOk);
  EXPECT_EQ(dir, "D:\\SUB");
  EXPECT_EQ(ReadAll("D:FILE.TXT"), "d sub file");
  EXPECT_EQ(ReadAll("D:..\\ROOT.TXT"), "d root");
  EXPECT_EQ(ReadAll("D:INNER\\..\\.\\FILE.TXT"), "d sub file");
  EXPECT_EQ(ReadAll("D:\\..\\..\\ROOT.TXT"), "d root");  // ".." at a root stays there
  EXPECT_EQ(ReadAll("TOP.TXT"), "c top");

  ASSERT_EQ(dos.SetDrive(3), kOk);
  EXPECT_EQ(dos.GetDrive(), 3);
  EXPECT_EQ(ReadAll("INNER/DEEP.TXT"), "deep");
  ASSERT_EQ(dos.ChDir("inner"), kOk);
  ASSERT_EQ(dos.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "D:\\SUB\\INNER");
  ASSERT_EQ(dos.ChDir(".."), kOk);
  ASSERT_EQ(dos.ChDir("..\\.."), kOk);
  ASSERT_EQ(dos.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "D:\\");
  ASSERT_EQ(dos.GetDir(3, dir), kOk);
  EXPECT_EQ(dir, "C:\\");

  // Drives not mapped.
  Handle h = 0;
  EXPECT_EQ(dos.Open("Q:\\X.TXT", kOpenRead, h), kPathNotFound);
  EXPECT_EQ(dos.ChDir("Q:\\"), kInvalidDrive);
  EXPECT_EQ(dos.SetDrive(16), kInvalidDrive);
  EXPECT_EQ(dos.GetDir(17, dir), kInvalidDrive);
  EXPECT_EQ(dos.ChDir("D:\\NOPE"), kPathNotFound);
  EXPECT_EQ(dos.ChDir("D:\\ROOT.TXT"), kPathNotFound);
  EXPECT_EQ(dos.GetDrive(), 3);

  // The run-time's ChDir through the facade also selects the drive.
  pc::BoardBinding binding(*board_);
  ASSERT_EQ(pc::dos::ChDir("C:\\"), kOk);
  EXPECT_EQ(pc::dos::GetDrive(), 2);
}

TEST_F(DosTest, StartDirectoryAndDefaults) {
  Put(d_ + "/comm/x.txt", "x");
  pc::DosConfig config = Config();
  config.start_dir = "D:\\COMM";
  pc::Dos& dos = Start(config);
  std::string dir;
  ASSERT_EQ(dos.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "D:\\COMM");
  EXPECT_EQ(ReadAll("X.TXT"), "x");

  config.start_dir = "D:\\MISSING";
  pc::Dos fallback(config);
  ASSERT_EQ(fallback.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "D:\\");

  pc::Dos defaults;  // C: = "/", D: = home
  EXPECT_EQ(defaults.HostPath("C:\\"), "/");
  EXPECT_EQ(defaults.GetDrive(), 3);
}

TEST_F(DosTest, ErrorNumbers) {
  Put(c_ + "/file.txt", "0123456789");
  Put(c_ + "/ro.txt", "read only");
  Put(c_ + "/full/a.txt", "a");
  fs::permissions(c_ + "/ro.txt", fs::perms::owner_read | fs::perms::group_read);
  pc::Dos& dos = Start();
  Handle h = 0;
  uint16_t done = 0;
  char byte = 0;

  EXPECT_EQ(dos.Open("C:\\MISSING.TXT", kOpenRead, h), kFileNotFound);
  EXPECT_EQ(dos.Open("C:\\NODIR\\FILE.TXT", kOpenRead, h), kPathNotFound);
  EXPECT_EQ(dos.Open("C:\\FILE.TXT\\X", kOpenRead, h), kPathNotFound);
  EXPECT_EQ(dos.Delete("C:\\MISSING.TXT"), kFileNotFound);
  EXPECT_EQ(dos.Create("C:\\NODIR\\NEW.TXT", 0, h), kPathNotFound);
  EXPECT_EQ(dos.Open("C:\\FILE.TXT", 7, h), kInvalidAccessCode);

  // Access denied: read-only files, directories, non-empty directories, renaming onto a
  // name that exists. Checked by the DOS itself, so it holds even for root.
  EXPECT_EQ(dos.Open("C:\\RO.TXT", kOpenWrite, h), kAccessDenied);
  EXPECT_EQ(dos.Open("C:\\RO.TXT", kOpenReadWrite, h), kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\RO.TXT", 0, h), kAccessDenied);
  EXPECT_EQ(dos.Delete("C:\\RO.TXT"), kAccessDenied);
  EXPECT_EQ(Get(c_ + "/ro.txt"), "read only");
  EXPECT_EQ(dos.Open("C:\\FULL", kOpenRead, h), kAccessDenied);
  EXPECT_EQ(dos.Open("C:\\", kOpenRead, h), kAccessDenied);
  EXPECT_EQ(dos.Delete("C:\\FULL"), kAccessDenied);
  EXPECT_EQ(dos.RmDir("C:\\FULL"), kAccessDenied);
  EXPECT_EQ(dos.MkDir("C:\\FULL"), kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\FILE.TXT", "C:\\RO.TXT"), kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\FILE.TXT", "D:\\FILE.TXT"), kNotSameDevice);
  // A directory without write permission takes no new file, even for root; a writable
  // file in it may still be rewritten.
  fs::create_directories(c_ + "/locked");
  Put(c_ + "/locked/old.txt", "old");
  fs::permissions(c_ + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(dos.Create("C:\\LOCKED\\NEW.TXT", 0, h), kAccessDenied);
  EXPECT_FALSE(fs::exists(c_ + "/locked/new.txt"));
  ASSERT_EQ(dos.Create("C:\\LOCKED\\OLD.TXT", 0, h), kOk);
  ASSERT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(Get(c_ + "/locked/old.txt"), "");
  fs::permissions(c_ + "/locked", fs::perms::owner_all);
  EXPECT_EQ(dos.RmDir("C:\\NODIR"), kPathNotFound);
  ASSERT_EQ(dos.ChDir("C:\\FULL"), kOk);
  EXPECT_EQ(dos.RmDir("C:\\FULL"), kCurrentDirectory);
  ASSERT_EQ(dos.ChDir("C:\\"), kOk);

  // A handle opened for reading refuses writes, one for writing refuses reads.
  ASSERT_EQ(dos.Open("C:\\FILE.TXT", kOpenRead, h), kOk);
  EXPECT_EQ(dos.Write(h, "x", 1, done), kAccessDenied);
  ASSERT_EQ(dos.Close(h), kOk);
  ASSERT_EQ(dos.Open("C:\\FILE.TXT", kOpenWrite, h), kOk);
  EXPECT_EQ(dos.Read(h, &byte, 1, done), kAccessDenied);
  ASSERT_EQ(dos.Close(h), kOk);

  // Invalid handles: closed, standard, out of range.
  EXPECT_EQ(dos.Close(h), kInvalidHandle);
  EXPECT_EQ(dos.Read(h, &byte, 1, done), kInvalidHandle);
  for (Handle bad : {Handle{0}, Handle{1}, Handle{4}, Handle{20}, Handle{0xFFFF}}) {
    EXPECT_EQ(dos.Read(bad, &byte, 1, done), kInvalidHandle) << bad;
    EXPECT_EQ(dos.Write(bad, &byte, 1, done), kInvalidHandle) << bad;
  }

  // Fifteen files may be open (20 handles less the 5 standard ones); the next gets 4.
  std::vector<Handle> open;
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(dos.Open("C:\\FILE.TXT", kOpenRead, h), kOk) << i;
    EXPECT_GE(h, 5);
    EXPECT_LT(h, 20);
    open.push_back(h);
  }
  EXPECT_EQ(std::set<Handle>(open.begin(), open.end()).size(), 15u);
  EXPECT_EQ(dos.Open("C:\\FILE.TXT", kOpenRead, h), kTooManyOpenFiles);
  EXPECT_EQ(dos.Create("C:\\FILE.TXT", 0, h), kTooManyOpenFiles);
  EXPECT_EQ(Get(c_ + "/file.txt"), "0123456789");  // not truncated by the refused create
  ASSERT_EQ(dos.Close(open.back()), kOk);
  EXPECT_EQ(dos.Open("C:\\FILE.TXT", kOpenRead, h), kOk);
  EXPECT_EQ(h, open.back());

  // Searches.
  SearchRec rec;
  EXPECT_EQ(dos.FindFirst("C:\\*.XYZ", kAnyFile, rec), kNoMoreFiles);
  EXPECT_EQ(dos.FindFirst("C:\\NODIR\\*.*", kAnyFile, rec), kPathNotFound);
  ASSERT_EQ(dos.FindFirst("C:\\FILE.*", 0, rec), kOk);
  EXPECT_EQ(rec.name, "FILE.TXT");
  EXPECT_EQ(dos.FindNext(rec), kNoMoreFiles);
  EXPECT_EQ(dos.FindNext(rec), kNoMoreFiles);
}

TEST_F(DosTest, WildcardSearchTable) {
  for (const char* name : {"a", "ab.txt", "abc.txt", "readme", "x.txt", "x.tx", "screen.000",
                           "screen.007", "screen.txt", "a.b"}) {
    Put(c_ + "/" + name, name);
  }
  fs::create_directories(c_ + "/docs.txt");
  Start();
  struct Case {
    const char* pattern;
    uint8_t attributes;
    std::set<std::string> names;
  } cases[] = {
      {"*.*", 0,
       {"A", "AB.TXT", "ABC.TXT", "README", "X.TXT", "X.TX", "SCREEN.000", "SCREEN.007",
        "SCREEN.TXT", "A.B"}},
      {"*.TXT", 0, {"AB.TXT", "ABC.TXT", "X.TXT", "SCREEN.TXT"}},
      {"*.TXT", kDirectory, {"AB.TXT", "ABC.TXT", "X.TXT", "SCREEN.TXT", "DOCS.TXT"}},
      {"A?.*", 0, {"A", "AB.TXT", "A.B"}},
      {"*", 0, {"A", "README"}},
      {"?", 0, {"A"}},
      {"SCREEN.*", kArchive, {"SCREEN.000", "SCREEN.007", "SCREEN.TXT"}},
      {"SCREEN.00?", 0, {"SCREEN.000", "SCREEN.007"}},
      {"X.TX?", 0, {"X.TX", "X.TXT"}},
      {"x.txt", 0, {"X.TXT"}},
      {"*.Q", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSet(std::string("C:\\") + c.pattern, c.attributes), c.names) << c.pattern;
  }
}

TEST_F(DosTest, SearchAttributes) {
  Put(c_ + "/plain.txt", "12345");
  Put(c_ + "/ro.txt", "r");
  Put(c_ + "/.hidden", "h");
  Put(c_ + "/sub/inside.txt", "i");
  fs::permissions(c_ + "/ro.txt", fs::perms::owner_read);
  std::time_t mtime = pc::dosfs::UnpackDosTime(0x1C2E5A10);  // 14 Jan 1994 11:16:32
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (c_ + "/plain.txt").c_str(), times, 0), 0);
  pc::Dos& dos = Start();

  EXPECT_EQ(FindSet("C:\\*.*", 0), (std::set<std::string>{"PLAIN.TXT", "RO.TXT"}));
  EXPECT_EQ(FindSet("C:\\*.*", kReadOnly | kArchive), (std::set<std::string>{"PLAIN.TXT", "RO.TXT"}));
  EXPECT_EQ(FindSet("C:\\*.*", kHidden), (std::set<std::string>{"PLAIN.TXT", "RO.TXT", "HIDDEN~1"}));
  EXPECT_EQ(FindSet("C:\\*.*", kDirectory), (std::set<std::string>{"PLAIN.TXT", "RO.TXT", "SUB"}));
  EXPECT_EQ(FindSet("C:\\*.*", kAnyFile),
            (std::set<std::string>{"PLAIN.TXT", "RO.TXT", "HIDDEN~1", "SUB"}));
  EXPECT_EQ(Find("C:\\SUB\\*.*", kDirectory),
            (std::vector<std::string>{".", "..", "INSIDE.TXT"}));
  EXPECT_EQ(Find("C:\\SUB\\*.*", 0), (std::vector<std::string>{"INSIDE.TXT"}));
  SearchRec rec;
  EXPECT_EQ(dos.FindFirst("C:\\*.*", kVolumeId, rec), kNoMoreFiles);  // no volume labels

  std::map<std::string, SearchRec> found;
  for (uint16_t r = dos.FindFirst("C:\\*.*", kAnyFile, rec); r == kOk; r = dos.FindNext(rec)) {
    found[rec.name] = rec;
  }
  EXPECT_EQ(found["PLAIN.TXT"].attributes, kArchive);
  EXPECT_EQ(found["PLAIN.TXT"].size, 5u);
  EXPECT_EQ(found["PLAIN.TXT"].packed_time, 0x1C2E5A10u);
  EXPECT_EQ(found["RO.TXT"].attributes, kArchive | kReadOnly);
  EXPECT_EQ(found["HIDDEN~1"].attributes, kArchive | kHidden);
  EXPECT_EQ(found["SUB"].attributes, kDirectory);
  EXPECT_EQ(found["SUB"].size, 0u);

  uint8_t attributes = 0;
  ASSERT_EQ(dos.GetAttributes("C:\\RO.TXT", attributes), kOk);
  EXPECT_EQ(attributes, kArchive | kReadOnly);
  ASSERT_EQ(dos.GetAttributes("C:\\SUB", attributes), kOk);
  EXPECT_EQ(attributes, kDirectory);
  EXPECT_EQ(dos.GetAttributes("C:\\NONE", attributes), kFileNotFound);

  // Read-only is the owner's write permission, both ways.
  ASSERT_EQ(dos.SetAttributes("C:\\PLAIN.TXT", kReadOnly | kArchive), kOk);
  EXPECT_EQ(fs::status(c_ + "/plain.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  Handle h = 0;
  EXPECT_EQ(dos.Open("C:\\PLAIN.TXT", kOpenWrite, h), kAccessDenied);
  ASSERT_EQ(dos.SetAttributes("C:\\RO.TXT", kArchive), kOk);
  EXPECT_NE(fs::status(c_ + "/ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(dos.Open("C:\\RO.TXT", kOpenWrite, h), kOk);
  EXPECT_EQ(dos.SetAttributes("C:\\RO.TXT", kDirectory), kAccessDenied);
}

TEST_F(DosTest, AbandonedAndReusedSearches) {
  Put(c_ + "/a.txt", "a");
  Put(c_ + "/b.txt", "b");
  pc::Dos& dos = Start();
  // Two searches in progress at once keep their own places.
  SearchRec first;
  SearchRec second;
  ASSERT_EQ(dos.FindFirst("C:\\*.TXT", 0, first), kOk);
  ASSERT_EQ(dos.FindFirst("C:\\*.TXT", 0, second), kOk);
  EXPECT_EQ(first.name, "A.TXT");
  ASSERT_EQ(dos.FindNext(first), kOk);
  EXPECT_EQ(first.name, "B.TXT");
  EXPECT_EQ(second.name, "A.TXT");
  ASSERT_EQ(dos.FindNext(second), kOk);
  EXPECT_EQ(second.name, "B.TXT");
  // Many abandoned searches do not pile up without bound, and a live one still works.
  for (int i = 0; i < 500; ++i) {
    SearchRec lost;
    ASSERT_EQ(dos.FindFirst("C:\\*.TXT", 0, lost), kOk);
  }
  SearchRec rec;
  ASSERT_EQ(dos.FindFirst("C:\\*.TXT", 0, rec), kOk);
  ASSERT_EQ(dos.FindNext(rec), kOk);
  EXPECT_EQ(rec.name, "B.TXT");
  dos.FindClose(rec);
  EXPECT_EQ(dos.FindNext(rec), kNoMoreFiles);
}

TEST_F(DosTest, HandleIoSeekTruncateAndFileTime) {
  pc::Dos& dos = Start();
  Handle h = 0;
  uint16_t done = 0;
  uint32_t position = 0;
  uint32_t size = 0;
  ASSERT_EQ(dos.Create("C:\\DATA.BIN", 0, h), kOk);
  ASSERT_EQ(dos.Write(h, "0123456789", 10, done), kOk);
  ASSERT_EQ(dos.Seek(h, 4, kSeekStart, position), kOk);
  EXPECT_EQ(position, 4u);
  ASSERT_EQ(dos.Write(h, nullptr, 0, done), kOk);  // count 0 cuts the file here
  ASSERT_EQ(dos.FileSize(h, size), kOk);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(dos.Seek(h, -2, kSeekEnd, position), kOk);
  EXPECT_EQ(position, 2u);
  char buffer[8] = {};
  ASSERT_EQ(dos.Read(h, buffer, 8, done), kOk);
  EXPECT_EQ(std::string(buffer, done), "23");
  ASSERT_EQ(dos.Read(h, buffer, 8, done), kOk);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos.Seek(h, 0, 3, position), kInvalidFunction);

  // A date set through the handle survives later writes and the close.
  const uint32_t packed = 0x1C2E5A10;
  ASSERT_EQ(dos.SetFileTime(h, packed), kOk);
  ASSERT_EQ(dos.Write(h, "more", 4, done), kOk);
  uint32_t read_back = 0;
  ASSERT_EQ(dos.GetFileTime(h, read_back), kOk);
  EXPECT_EQ(read_back, packed);
  ASSERT_EQ(dos.Close(h), kOk);
  struct stat st {};
  ASSERT_EQ(stat((c_ + "/data.bin").c_str(), &st), 0);
  EXPECT_EQ(pc::dosfs::PackDosTime(st.st_mtime), packed);
  EXPECT_EQ(Get(c_ + "/data.bin"), "0123more");
  ASSERT_EQ(dos.Open("C:\\DATA.BIN", kOpenRead, h), kOk);
  ASSERT_EQ(dos.GetFileTime(h, read_back), kOk);
  EXPECT_EQ(read_back, packed);
  ASSERT_EQ(dos.Close(h), kOk);

  // A read-only create: the file is read-only, the new handle still writes.
  ASSERT_EQ(dos.Create("C:\\LOCKED.TXT", kReadOnly, h), kOk);
  ASSERT_EQ(dos.Write(h, "ok", 2, done), kOk);
  EXPECT_EQ(done, 2);
  ASSERT_EQ(dos.Close(h), kOk);
  uint8_t attributes = 0;
  ASSERT_EQ(dos.GetAttributes("C:\\LOCKED.TXT", attributes), kOk);
  EXPECT_EQ(attributes, kArchive | kReadOnly);
}

TEST_F(DosTest, DirectoriesRenameAndDelete) {
  Put(c_ + "/in/file.txt", "moving");
  pc::Dos& dos = Start();
  ASSERT_EQ(dos.MkDir("C:\\OUT"), kOk);
  ASSERT_EQ(dos.Rename("C:\\IN\\FILE.TXT", "C:\\OUT\\MOVED.TXT"), kOk);
  EXPECT_EQ(Get(c_ + "/out/moved.txt"), "moving");
  EXPECT_FALSE(fs::exists(c_ + "/in/file.txt"));
  EXPECT_EQ(dos.Rename("C:\\OUT\\MOVED.TXT", "C:\\NODIR\\X.TXT"), kPathNotFound);
  EXPECT_EQ(dos.Rename("C:\\OUT\\GONE.TXT", "C:\\X.TXT"), kFileNotFound);
  EXPECT_EQ(dos.Rename("C:\\OUT\\MOVED.TXT", "C:\\OUT\\moved.txt"), kOk);  // itself
  ASSERT_EQ(dos.RmDir("C:\\IN"), kOk);
  EXPECT_FALSE(fs::exists(c_ + "/in"));
  EXPECT_EQ(dos.RmDir("C:\\OUT"), kAccessDenied);  // not empty
  ASSERT_EQ(dos.Delete("C:\\OUT\\MOVED.TXT"), kOk);
  ASSERT_EQ(dos.RmDir("C:\\OUT"), kOk);
  EXPECT_TRUE(HostEntries(c_).empty());
}

// A writer that saves through a file beside the old one: the old file keeps its host
// name, whatever its case or length, and its mode, whatever the umask gives new files.
TEST_F(DosTest, ReplaceKeepsTheHostNameAndModeOfTheFileItReplaces) {
  struct Case {
    const char* host;   // the user's file
    const char* dos;    // how the program names it
    mode_t mode;
  };
  const Case cases[] = {
      {"AAA long notes file.txt", "C:\\AAALON~1.TXT", 0640},
      {"Abc.Txt", "C:\\ABC.TXT", 0640},
      {"Notes For Bob", "C:\\NOTESF~1", 0600},
      {"MIXED.CFG", "C:\\mixed.cfg", 0660},
      {"sub/Deep Name.fon", "C:\\SUB\\DEEPNA~1.FON", 0604},
  };
  const mode_t old_umask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    fs::remove_all(c_);
    fs::create_directories(c_);
    const std::string host = c_ + "/" + c.host;
    Put(host, "old contents");
    ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    pc::Dos& dos = Start();
    pc::BoardBinding binding(*board_);
    const std::string dos_dir = std::string(c.dos).substr(0, std::string(c.dos).rfind('\\') + 1);
    const std::string temp = dos_dir + "NEW.$$$";
    Handle h = 0;
    ASSERT_EQ(dos.Create(temp, 0, h), kOk);
    uint16_t done = 0;
    ASSERT_EQ(dos.Write(h, "new contents", 12, done), kOk);
    ASSERT_EQ(dos.Close(h), kOk);
    ASSERT_EQ(Replace(temp, c.dos), kOk);  // through the facade, as the program calls it
    const std::string host_dir = fs::path(host).parent_path().string();
    EXPECT_EQ(HostEntries(host_dir), (std::set<std::string>{fs::path(host).filename().string()}));
    EXPECT_EQ(Get(host), "new contents");
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadAll(c.dos), "new contents");  // still under the name the program knows
  }
  umask(old_umask);
}

TEST_F(DosTest, ReplaceWithoutAFileToReplaceAndWhatItRefuses) {
  Put(c_ + "/new.$$$", "fresh");
  Put(c_ + "/ro.txt", "read only");
  chmod((c_ + "/ro.txt").c_str(), 0444);
  Put(c_ + "/dir/inner.txt", "x");
  Put(d_ + "/other.txt", "other");
  pc::Dos& dos = Start();
  // A missing file is made as Rename makes it.
  ASSERT_EQ(dos.Replace("C:\\NEW.$$$", "C:\\Fresh.TXT"), kOk);
  EXPECT_EQ(Get(c_ + "/fresh.txt"), "fresh");
  EXPECT_FALSE(fs::exists(c_ + "/new.$$$"));
  // Refused as Delete refuses the old file: read-only, a directory; the new one stays.
  Put(c_ + "/new.$$$", "again");
  EXPECT_EQ(dos.Replace("C:\\NEW.$$$", "C:\\RO.TXT"), kAccessDenied);
  EXPECT_EQ(Get(c_ + "/ro.txt"), "read only");
  EXPECT_EQ(dos.Replace("C:\\NEW.$$$", "C:\\DIR"), kAccessDenied);
  EXPECT_EQ(dos.Replace("C:\\DIR", "C:\\FRESH.TXT"), kAccessDenied);
  EXPECT_EQ(dos.Replace("C:\\NEW.$$$", "D:\\OTHER.TXT"), kNotSameDevice);
  EXPECT_EQ(dos.Replace("C:\\GONE.$$$", "C:\\FRESH.TXT"), kFileNotFound);
  EXPECT_EQ(dos.Replace("C:\\NEW.$$$", "C:\\NODIR\\X.TXT"), kPathNotFound);
  EXPECT_EQ(dos.Replace("C:\\NEW.$$$", "C:\\*.TXT"), kAccessDenied);
  EXPECT_EQ(Get(c_ + "/new.$$$"), "again");
  EXPECT_EQ(Get(d_ + "/other.txt"), "other");
  EXPECT_EQ(Get(c_ + "/fresh.txt"), "fresh");
  // A file put in its own place stays.
  EXPECT_EQ(dos.Replace("C:\\FRESH.TXT", "c:\\fresh.txt"), kOk);
  EXPECT_EQ(Get(c_ + "/fresh.txt"), "fresh");
}

// DOS refuses a name with a control character or one of " + , : ; < = > [ ] | in any
// part of a path, with 3, whatever the call; nothing reaches the host.
TEST_F(DosTest, NamesDosRefusesAreRefusedByEveryCall) {
  Put(c_ + "/file.txt", "kept");
  Put(c_ + "/dir/inner.txt", "inner");
  Put(c_ + std::string("/\x15msg1.txt"), "a host file with a control character");
  pc::Dos& dos = Start();
  pc::BoardBinding binding(*board_);
  std::vector<std::string> refused;
  for (int c = 1; c < 0x20; ++c) refused.push_back(std::string(1, static_cast<char>(c)));
  for (char c : std::string("\"+,:;<=>[]|")) refused.push_back(std::string(1, c));
  refused.push_back(std::string(1, '\0'));  // an ASCIIZ name ends there: never a shorter one
  const std::set<std::string> before = HostEntries(c_);
  for (const std::string& bad : refused) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(bad[0])));
    for (const std::string& path :
         {"C:\\" + bad + "MSG1.TXT", "C:\\MSG" + bad + ".TXT", "C:\\DIR" + bad + "\\INNER.TXT",
          "C:\\FILE.TXT" + bad, bad + "FILE.TXT"}) {
      Handle h = 0;
      SearchRec rec;
      uint8_t attributes = 0;
      EXPECT_EQ(dos.Open(path, kOpenRead, h), kPathNotFound) << path;
      EXPECT_EQ(dos.Create(path, 0, h), kPathNotFound) << path;
      EXPECT_EQ(dos.Delete(path), kPathNotFound) << path;
      EXPECT_EQ(dos.Rename("C:\\FILE.TXT", path), kPathNotFound) << path;
      EXPECT_EQ(dos.Rename(path, "C:\\OTHER.TXT"), kPathNotFound) << path;
      EXPECT_EQ(dos.Replace("C:\\FILE.TXT", path), kPathNotFound) << path;
      EXPECT_EQ(dos.MkDir(path), kPathNotFound) << path;
      EXPECT_EQ(dos.RmDir(path), kPathNotFound) << path;
      EXPECT_EQ(dos.ChDir(path), kPathNotFound) << path;
      EXPECT_EQ(dos.FindFirst(path, kAnyFile, rec), kPathNotFound) << path;
      EXPECT_EQ(dos.GetAttributes(path, attributes), kPathNotFound) << path;
      EXPECT_EQ(dos.SetAttributes(path, 0), kPathNotFound) << path;
    }
    // The run-time's text files go through the same calls.
    TextFile file;
    file.Assign("C:\\" + bad + "NOTE.TXT");
    EXPECT_EQ(file.Rewrite(), kPathNotFound);
    EXPECT_EQ(file.Reset(), kPathNotFound);
    EXPECT_EQ(file.Append(), kPathNotFound);
  }
  EXPECT_EQ(HostEntries(c_), before);
  EXPECT_EQ(Get(c_ + "/file.txt"), "kept");
  std::string dir;
  ASSERT_EQ(dos.GetDir(0, dir), kOk);
  EXPECT_EQ(dir, "C:\\");
  // What DOS allows still works: the wildcards in a search, the other special characters,
  // a long host name given in full (blanks, bytes above 0x7F), and the host file with a
  // control character through the alias a search shows for it.
  Handle h = 0;
  ASSERT_EQ(dos.Create("C:\\!#$%&'()-@^_`{}~.TXT", 0, h), kOk);
  ASSERT_EQ(dos.Close(h), kOk);
  EXPECT_TRUE(fs::exists(c_ + "/!#$%&'()-@^_`{}~.txt"));
  Put(c_ + "/long name \xC3\xA9t\xC3\xA9.txt", "summer");
  EXPECT_EQ(ReadAll("C:\\long name \xC3\xA9t\xC3\xA9.txt"), "summer");
  const std::set<std::string> shown = FindSet("C:\\*.TXT", 0);
  EXPECT_EQ(shown.count("MSG1~1.TXT"), 1u);
  EXPECT_EQ(ReadAll("C:\\MSG1~1.TXT"), "a host file with a control character");
}

TEST_F(DosTest, DateTimeAndEnvironment) {
  pc::Dos& dos = Start();
  uint16_t year = 0;
  uint8_t month = 0, day = 0, weekday = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  dos.GetDate(year, month, day, weekday);
  dos.GetTime(hour, minute, second, hundredths);
  EXPECT_EQ(year, 1994);
  EXPECT_EQ(month, 3);
  EXPECT_EQ(day, 17);
  EXPECT_EQ(weekday, 4);
  EXPECT_EQ(hour, 21);
  EXPECT_EQ(minute, 5);
  EXPECT_EQ(second, 9);
  EXPECT_EQ(hundredths, 42);

  EXPECT_EQ(dos.GetEnv("comspec"), "/bin/sh");
  EXPECT_EQ(dos.GetEnv("PATH"), "/usr/bin");
  EXPECT_EQ(dos.GetEnv("x"), "1");
  EXPECT_EQ(dos.GetEnv("MISSING"), "");

  pc::DosConfig config = Config();
  config.environment = std::vector<std::string>{"SHELL=/bin/bash"};
  EXPECT_EQ(pc::Dos(config).GetEnv("comspec"), "/bin/bash");
  config.environment = std::vector<std::string>{};
  EXPECT_EQ(pc::Dos(config).GetEnv("COMSPEC"), "/bin/sh");
  config.environment.reset();
  setenv("DOS_TESTS_PROBE", "host value", 1);
  EXPECT_EQ(pc::Dos(config).GetEnv("dos_tests_probe"), "host value");
  unsetenv("DOS_TESTS_PROBE");
}

// ---------------------------------------------------------------------------------
// Program execution.

class RecordingHook : public pc::ExecHook {
 public:
  pc::ExecIo BeforeChild(const std::string& /*host_program*/) override {
    ++before;
    return io;
  }
  void AfterChild() override { ++after; }
  pc::ExecIo io;
  int before = 0;
  int after = 0;
};

TEST_F(DosTest, ExecPassesTheTailAsArgumentsWithoutAShell) {
  // The program writes each argument on a line into the directory it runs in.
  Put(c_ + "/bin/showargs", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.out\n");
  fs::permissions(c_ + "/bin/showargs", fs::perms::owner_all);
  fs::create_directories(c_ + "/work");
  pc::Dos& dos = Start();
  ASSERT_EQ(dos.ChDir("C:\\WORK"), kOk);
  int exit_code = -1;
  ASSERT_EQ(dos.Exec("C:\\BIN\\SHOWARGS", "a.txt; touch pwned", exit_code), kOk);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Get(c_ + "/work/args.out"), "a.txt;\ntouch\npwned\n");
  ASSERT_EQ(dos.Exec("\\BIN\\SHOWARGS", "\"my file; touch pwned2\" $(touch pwned3) `touch pwned4` | x",
                     exit_code),
            kOk);
  EXPECT_EQ(Get(c_ + "/work/args.out"),
            "my file; touch pwned2\n$(touch\npwned3)\n`touch\npwned4`\n|\nx\n");
  EXPECT_EQ(HostEntries(c_ + "/work"), (std::set<std::string>{"args.out"}));
  EXPECT_EQ(HostEntries(c_), (std::set<std::string>{"bin", "work"}));
}

TEST_F(DosTest, ExecExitCodeAndMissingProgram) {
  pc::Dos& dos = Start();
  int exit_code = -1;
  ASSERT_EQ(dos.Exec("/bin/sh", "-c \"exit 7\"", exit_code), kOk);
  EXPECT_EQ(exit_code, 7);
  ASSERT_EQ(dos.Exec(dos.GetEnv("COMSPEC"), "-c \"exit 0\"", exit_code), kOk);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(dos.Exec("C:\\NOPROG.EXE", "", exit_code), kFileNotFound);
  EXPECT_EQ(dos.Exec("/no/such/program", "", exit_code), kFileNotFound);
  EXPECT_EQ(dos.Exec("", "", exit_code), kFileNotFound);
}

TEST_F(DosTest, ExecHookGivesTheChildItsStandardInputAndOutput) {
  int in_pipe[2];
  int out_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(write(in_pipe[1], "ping\n", 5), 5);
  close(in_pipe[1]);
  RecordingHook hook;
  hook.io.stdin_fd = in_pipe[0];
  hook.io.stdout_fd = out_pipe[1];
  pc::DosConfig config = Config();
  config.exec_hook = &hook;
  pc::Dos& dos = Start(config);
  int exit_code = -1;
  ASSERT_EQ(dos.Exec("/bin/cat", "", exit_code), kOk);
  close(out_pipe[1]);
  close(in_pipe[0]);
  char buffer[64];
  ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
  close(out_pipe[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "ping\n");
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(hook.before, 1);
  EXPECT_EQ(hook.after, 1);
  // A program that is not found never reaches the hook.
  EXPECT_EQ(dos.Exec("C:\\NONE", "", exit_code), kFileNotFound);
  EXPECT_EQ(hook.before, 1);
  EXPECT_EQ(hook.after, 1);
}

// ---------------------------------------------------------------------------------
// The run-time's text files, through the facade of a bound board.

TEST_F(DosTest, TextFileLinesOnDisk) {
  Start();
  pc::BoardBinding binding(*board_);
  TextFile file;
  file.Assign("C:\\NOTES.TXT");
  ASSERT_EQ(file.Rewrite(), kOk);
  EXPECT_EQ(file.WriteLine("first"), kOk);
  EXPECT_EQ(file.Write("sec"), kOk);
  EXPECT_EQ(file.WriteLine("ond"), kOk);
  EXPECT_EQ(file.WriteLine(""), kOk);
  std::string long_line(10000, 'x');
  EXPECT_EQ(file.WriteLine(long_line), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(Get(c_ + "/notes.txt"), "first\r\nsecond\r\n\r\n" + long_line + "\r\n");

  ASSERT_EQ(file.Reset(), kOk);
  std::string line;
  std::vector<std::string> lines;
  while (!file.Eof()) {
    ASSERT_EQ(file.ReadLine(line), kOk);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", long_line}));
  EXPECT_EQ(file.ReadLine(line), kDiskRead);
  ASSERT_EQ(file.Close(), kOk);

  // Appending goes over a trailing Ctrl-Z.
  Put(c_ + "/log.txt", std::string("old\r\n\x1A", 6));
  file.Assign("C:\\LOG.TXT");
  ASSERT_EQ(file.Append(), kOk);
  EXPECT_EQ(file.WriteLine("new"), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(Get(c_ + "/log.txt"), "old\r\nnew\r\n");
}

TEST_F(DosTest, TextFileReadsLfCrLfAndStopsAtCtrlZ) {
  Put(c_ + "/mixed.txt", std::string("dos\r\nunix\nlone\rcr\r\nlast\x1A" "after\r\n", 32));
  Put(c_ + "/noend.txt", "a\nb");
  Start();
  pc::BoardBinding binding(*board_);
  TextFile file;
  file.Assign("C:\\MIXED.TXT");
  ASSERT_EQ(file.Reset(), kOk);
  std::vector<std::string> lines;
  std::string line;
  while (!file.Eof()) {
    ASSERT_EQ(file.ReadLine(line), kOk);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"dos", "unix", "lone\rcr", "last"}));
  EXPECT_EQ(file.ReadLine(line), kDiskRead);
  ASSERT_EQ(file.Close(), kOk);

  file.Assign("C:\\NOEND.TXT");
  ASSERT_EQ(file.Reset(), kOk);
  ASSERT_EQ(file.ReadLine(line), kOk);
  EXPECT_EQ(line, "a");
  EXPECT_FALSE(file.Eof());
  ASSERT_EQ(file.ReadLine(line), kOk);
  EXPECT_EQ(line, "b");
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.ReadLine(line), kDiskRead);
}

TEST_F(DosTest, TextFileResultCodes) {
  Put(c_ + "/exists.txt", "x\r\n");
  Start();
  pc::BoardBinding binding(*board_);
  TextFile file;
  std::string line;
  EXPECT_EQ(file.Reset(), kFileNotAssigned);
  EXPECT_EQ(file.ReadLine(line), kFileNotOpen);
  EXPECT_EQ(file.WriteLine("x"), kFileNotOpen);
  EXPECT_EQ(file.Close(), kFileNotOpen);
  EXPECT_TRUE(file.Eof());

  file.Assign("C:\\MISSING.TXT");
  EXPECT_EQ(file.Reset(), kFileNotFound);
  EXPECT_EQ(file.Append(), kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  file.Assign("C:\\NODIR\\X.TXT");
  EXPECT_EQ(file.Rewrite(), kPathNotFound);

  file.Assign("C:\\EXISTS.TXT");
  ASSERT_EQ(file.Reset(), kOk);
  EXPECT_EQ(file.WriteLine("no"), kFileNotOpenForOutput);
  EXPECT_EQ(file.Write("no"), kFileNotOpenForOutput);
  ASSERT_EQ(file.Close(), kOk);
  ASSERT_EQ(file.Append(), kOk);
  EXPECT_EQ(file.ReadLine(line), kFileNotOpenForInput);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(Get(c_ + "/exists.txt"), "x\r\n");
}

TEST_F(DosTest, TextFileOnAFullDisk) {
  pc::DosConfig config = Config();
  config.disk_free_bytes = 10;
  Start(config);
  pc::BoardBinding binding(*board_);
  TextFile file;
  file.Assign("C:\\CAPTURE.TXT");
  ASSERT_EQ(file.Rewrite(), kOk);
  EXPECT_EQ(file.WriteLine("0123456789abcdef"), kOk);  // still in the buffer
  EXPECT_EQ(file.Close(), kDiskWrite);                 // the flush comes back short
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Get(c_ + "/capture.txt"), "0123456789");

  // A write that fills the buffer reports at once.
  file.Assign("C:\\SECOND.TXT");
  ASSERT_EQ(file.Rewrite(), kOk);
  EXPECT_EQ(file.Write(std::string(5000, 'y')), kDiskWrite);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(Get(c_ + "/second.txt"), "");
}

// Function 36h: the host file system's free and total bytes behind a drive, the
// configured limit instead when there is one (it shrinks as files are written), and
// error 15 for a drive that is not there.
TEST_F(DosTest, DiskFreeOfADrive) {
  {
    pc::Dos& dos = Start();
    uint64_t free_bytes = 0;
    uint64_t total_bytes = 0;
    struct statvfs before {};
    ASSERT_EQ(statvfs(c_.c_str(), &before), 0);
    ASSERT_EQ(dos.DiskFree(3, free_bytes, total_bytes), kOk);  // C:
    struct statvfs after {};
    ASSERT_EQ(statvfs(c_.c_str(), &after), 0);
    const uint64_t low = std::min(before.f_bavail, after.f_bavail) * before.f_frsize;
    const uint64_t high = std::max(before.f_bavail, after.f_bavail) * before.f_frsize;
    // Other programs write meanwhile: within 64 MB of the two readings around it.
    EXPECT_GE(free_bytes + (64u << 20), low);
    EXPECT_LE(free_bytes, high + (64u << 20));
    EXPECT_EQ(total_bytes, static_cast<uint64_t>(before.f_blocks) * before.f_frsize);
    uint64_t current = 0;
    ASSERT_EQ(dos.DiskFree(0, current, total_bytes), kOk);  // the current drive is C:
    EXPECT_GE(current + (64u << 20), low);
    EXPECT_EQ(dos.DiskFree(5, free_bytes, total_bytes), kInvalidDrive);  // E: is not mapped
    EXPECT_EQ(free_bytes, 0u);
    EXPECT_EQ(dos.DiskFree(27, free_bytes, total_bytes), kInvalidDrive);
  }
  pc::DosConfig config = Config();
  config.disk_free_bytes = 1000;
  pc::Dos& dos = Start(config);
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  ASSERT_EQ(dos.DiskFree(4, free_bytes, total_bytes), kOk);  // D:
  EXPECT_EQ(free_bytes, 1000u);
  EXPECT_GE(total_bytes, 1000u);
  Handle h = 0;
  uint16_t done = 0;
  ASSERT_EQ(dos.Create("C:\\SOME.BIN", 0, h), kOk);
  ASSERT_EQ(dos.Write(h, std::string(300, 'x').data(), 300, done), kOk);
  dos.Close(h);
  ASSERT_EQ(dos.DiskFree(0, free_bytes, total_bytes), kOk);
  EXPECT_EQ(free_bytes, 700u);
  pc::BoardBinding binding(*board_);
  ASSERT_EQ(DiskFree(0, free_bytes, total_bytes), kOk);  // through the facade
  EXPECT_EQ(free_bytes, 700u);
}

TEST_F(DosTest, TextFileOnTheHostsFullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", c_ + "/full");
  pc::Dos& dos = Start();
  Handle h = 0;
  uint16_t done = 99;
  ASSERT_EQ(dos.Open("C:\\FULL", kOpenWrite, h), kOk);
  EXPECT_EQ(dos.Write(h, "abc", 3, done), kOk);  // DOS reports a full disk as a short count
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos.Close(h), kOk);

  pc::BoardBinding binding(*board_);
  TextFile file;
  file.Assign("C:\\FULL");
  ASSERT_EQ(file.Rewrite(), kOk);
  EXPECT_EQ(file.WriteLine("lost"), kOk);
  EXPECT_EQ(file.Close(), kDiskWrite);
  EXPECT_TRUE(fs::is_symlink(c_ + "/full"));  // replaced in place, never unlinked
}

}  // namespace
