// vamrix.cfg, the dialing-directory files and vamrix.aut on a DOS drive over a
// temporary host directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/vamrix_main.h"
#include "comm/general.h"
#include "config/data_file.h"
#include "config/directory_files.h"
#include "config/directory_state.h"
#include "config/settings.h"
#include "platform/core/board.h"
#include "platform/core/console.h"
#include "platform/core/exit_chain.h"
#include "platform/dos/dos.h"
#include "setup/button_captions.h"
#include "support/config_file.h"
#include "support/host_files.h"
#include "ui/button_ids.h"
#include "ui/buttons.h"

namespace fs = std::filesystem;

namespace {

using config_file::DefaultConfig;
using config_file::Lines;
using host_files::CrLfLines;
using host_files::ReadHostFile;
using host_files::SplitCrLf;
using host_files::WriteHostFile;

// A drive C: over a fresh host directory, with the DOS, console and exit chain bound to
// the test thread, so that program code runs here and Halt comes back as ProgramHalt.
class ConfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vamrix-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    console_.emplace(nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    binding_.reset();
    dos_.reset();
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // Builds the DOS with its current directory at start_dir ("C:\" or "C:\COMM").
  void Boot(const std::string& start_dir = "C:\\", std::optional<uint64_t> disk_free = {}) {
    binding_.reset();
    pc::DosConfig config;
    config.drives = {{'C', root_.string()}};
    config.start_dir = start_dir;
    config.environment = std::vector<std::string>{};
    config.disk_free_bytes = disk_free;
    dos_ = std::make_unique<pc::Dos>(config);
    board_ = pc::Board{};
    board_.dos = dos_.get();
    board_.exits = &exits_;
    board_.console = &*console_;
    binding_ = std::make_unique<pc::BoardBinding>(board_);
  }

  // Runs program code; the exit code of a Halt, or nullopt when it returned.
  template <typename F>
  std::optional<int> Run(F&& code) {
    try {
      code();
    } catch (const pc::ProgramHalt& halt) {
      return halt.exit_code;
    }
    return std::nullopt;
  }

  // LoadSettings with HomeDir at the root of C:.
  std::optional<int> Load() {
    HomeDir = "C:\\";
    return Run([] { LoadSettings(); });
  }

  fs::path root_;
  std::optional<pc::Console> console_;
  pc::ExitChain exits_;
  std::unique_ptr<pc::Dos> dos_;
  pc::Board board_;
  std::unique_ptr<pc::BoardBinding> binding_;
};

TEST_F(ConfigFilesTest, MissingFilesGiveDefaultsAndTheConfigurationIsCreatedAtOnce) {
  Boot();
  ListPage = 7;
  ListRow = 9;
  LastClickedRow = 4;
  PreviousList = 3;
  SearchText = "OLD";
  Connected = true;
  ConnectedEntry = "x";
  EXPECT_EQ(Load(), std::nullopt);

  const std::string cfg = ReadHostFile(root_ / "vamrix.cfg");
  EXPECT_EQ(cfg, CrLfLines(Lines(DefaultConfig())));
  std::vector<std::string> lines = SplitCrLf(cfg);
  ASSERT_EQ(lines.size(), 69u);
  EXPECT_EQ(lines[68], "1");  // KermitSlots
  const std::vector<std::string> protocols(lines.begin() + 28, lines.begin() + 60);
  std::vector<std::string> expected;
  for (const char* first : {"Hslink", "c:\\hslink\\hslink.exe", "-P1", "-P1 -Uc:\\hslink"}) {
    expected.push_back(first);
    expected.insert(expected.end(), 7, "");
  }
  EXPECT_EQ(protocols, expected);

  EXPECT_EQ(Settings.ComPort, 1);
  EXPECT_EQ(Settings.BaudRate, 2400);
  EXPECT_EQ(Settings.InitString, "ATZ");
  EXPECT_EQ(Settings.AutoDownload, 'y');
  EXPECT_EQ(Settings.KermitSlots, 1);
  EXPECT_EQ(ResultLength, (std::array<int16_t, 6>{4, 7, 7, 3, 5, 4}));

  // The first directory file is created with 301 default lines; vamrix.aut waits for the
  // exit action.
  const std::vector<std::string> directory = SplitCrLf(ReadHostFile(root_ / "bbslist1.fon"));
  ASSERT_EQ(directory.size(), 301u);
  for (const std::string& line : directory) {
    ASSERT_EQ(line, std::string(43, ' ') + "1 1");
  }
  EXPECT_EQ(DirectoryLines[1], DefaultDirectoryLine);
  EXPECT_EQ(DirectoryLines[301], DefaultDirectoryLine);
  EXPECT_EQ(EntryCount, 1);
  EXPECT_EQ(CurrentList, 1);
  EXPECT_FALSE(fs::exists(root_ / "vamrix.aut"));
  EXPECT_EQ(AutoLogins[1], "<E<E<9<N<R<R<P<R{ slow maxiums bbs");
  EXPECT_EQ(AutoLogins[2], "<E<E<2<N<R<R<R<P<R{ fast maxiums with 1 word name");
  EXPECT_EQ(AutoLogins[3], "<E<E<N<3<R<R<P<N{ fast maxiums");
  for (int k = 4; k <= 8; ++k) EXPECT_EQ(AutoLogins[k], "") << k;

  // The directory screen's state starts over.
  EXPECT_EQ(ListPage, 0);
  EXPECT_EQ(ListRow, 1);
  EXPECT_EQ(LastClickedRow, 0);
  EXPECT_EQ(PreviousList, 1);
  EXPECT_EQ(SearchText, "");
  EXPECT_FALSE(Connected);
  EXPECT_EQ(ConnectedEntry, "");
  EXPECT_FALSE(fs::exists(root_ / "vamrix.c$$"));
  EXPECT_FALSE(fs::exists(root_ / "bbslist1.f$$"));
}

TEST_F(ConfigFilesTest, HomeDirGetsOneBackslashOutsideARoot) {
  fs::create_directory(root_ / "COMM");
  struct Case {
    std::string start_dir;
    std::string home_dir;
    fs::path written;
  };
  for (const Case& c : {Case{"C:\\", "C:\\", root_ / "vamrix.cfg"},
                        Case{"C:\\COMM", "C:\\COMM\\", root_ / "COMM" / "vamrix.cfg"}}) {
    SCOPED_TRACE(c.start_dir);
    Boot(c.start_dir);
    EXPECT_EQ(Run([] { StartUpFiles(); }), std::nullopt);
    EXPECT_EQ(HomeDir, c.home_dir);
    EXPECT_TRUE(fs::exists(c.written));
  }
  // Each start wrote into its own directory only.
  EXPECT_TRUE(fs::exists(root_ / "bbslist1.fon"));
  EXPECT_TRUE(fs::exists(root_ / "COMM" / "bbslist1.fon"));
}

TEST_F(ConfigFilesTest, FieldsAreReadCutToTheirMaximumAndWrittenBackWhole) {
  config_file::Config config = DefaultConfig();
  config.ComPort = "2";
  config.BaudRate = "115200";
  config.Parity = "e";
  config.InitString = "AT&F" + std::string(60, 'Z');  // max 53
  config.DialCommand[0] = std::string(60, 'D');       // max 53
  config.DialWaitSeconds = "-7";
  config.Emulation = "TTY";
  config.PrefixName[0] = "LongPrefixName";                    // max 9
  config.ListName[0] = "A list name too long";                // max 10
  config.ExternalProtocol[1].Name = "Protocol two is long";   // max 12
  config.ResultBusy = "BUSY SIGNAL " + std::string(40, '!');  // max 38
  config.AutoDownload = "n";
  config.KermitSlots = "27";
  Boot();
  config_file::WriteConfig(root_, config);
  EXPECT_EQ(Load(), std::nullopt);

  EXPECT_EQ(Settings.ComPort, 2);
  EXPECT_EQ(Settings.BaudRate, 115200);
  EXPECT_EQ(Settings.Parity, 'e');
  EXPECT_EQ(Settings.InitString, ("AT&F" + std::string(60, 'Z')).substr(0, 53));
  EXPECT_EQ(Settings.DialCommand[0], std::string(53, 'D'));
  EXPECT_EQ(Settings.DialCommand[1], "ATDT");
  EXPECT_EQ(Settings.DialWaitSeconds, -7);
  EXPECT_EQ(Settings.Emulation, "TTY");
  EXPECT_EQ(Settings.PrefixName[0], "LongPrefi");
  EXPECT_EQ(Settings.ListName[0], "A list nam");
  EXPECT_EQ(Settings.ListName[1], "list 1");
  EXPECT_EQ(Settings.ExternalProtocol[1].Name, "Protocol two");
  EXPECT_EQ(Settings.ExternalProtocol[0].ReceiveArgs, "-P1 -Uc:\\hslink");
  EXPECT_EQ(Settings.ResultBusy.size(), 38u);
  EXPECT_EQ(ResultLength[0], 38);
  EXPECT_EQ(Settings.AutoDownload, 'n');
  EXPECT_EQ(Settings.KermitSlots, 27);

  Settings.SpareNumber2 = -32768;
  EXPECT_EQ(Run([] { SaveSettings(); }), std::nullopt);
  std::vector<std::string> saved = SplitCrLf(ReadHostFile(root_ / "vamrix.cfg"));
  ASSERT_EQ(saved.size(), 69u);
  EXPECT_EQ(saved[6], "-32768");
  EXPECT_EQ(saved[11], std::string(53, 'D'));
  EXPECT_EQ(saved[29], "Protocol two");
  EXPECT_EQ(saved[1], "115200");
  EXPECT_EQ(saved[68], "27");
}

TEST_F(ConfigFilesTest, OnlyLowerCaseYMeansYes) {
  struct Case {
    std::string flag;
    bool hot_keys_shown;
  };
  for (const Case& c : {Case{"y", true}, Case{"Y", false}, Case{"n", false},
                        Case{"yes", true}, Case{"", false}}) {
    SCOPED_TRACE("ShowHotKeys line \"" + c.flag + "\"");
    config_file::Config config = DefaultConfig();
    config.ShowHotKeys = c.flag;
    Boot();
    config_file::WriteConfig(root_, config);
    ASSERT_EQ(Load(), std::nullopt);
    for (ScreenButton& b : Buttons) b = ScreenButton{};
    SetButtonCaption(Button::MainDosShell, "FROM FILE 2");
    SetButtonCaption(Button::MainDoorWay, "FROM FILE 5");
    FillButtonCaptions();
    EXPECT_EQ(ButtonCaption(Button::MainDosShell), c.hot_keys_shown ? "JSHELL" : "FROM FILE 2");
    EXPECT_EQ(ButtonCaption(Button::MainDoorWay), c.hot_keys_shown ? "=DOOR WAY" : "FROM FILE 5");
  }
}

// An empty or short file (a crash, a hand edit): the lines it has are read, the lines
// missing at its end keep their defaults, and that is what is written back.
TEST_F(ConfigFilesTest, LinesMissingAtTheEndKeepTheirDefaults) {
  config_file::Config config = DefaultConfig();
  config.ComPort = "2";
  config.InitString = "ATZ1";
  config.ResultNoCarrier = "HUNG UP";
  config.AutoDownload = "n";
  const std::vector<std::string> changed = Lines(config);
  // 68 lines: a file written before the Kermit window setting existed.
  for (size_t kept : {size_t{0}, size_t{1}, size_t{12}, size_t{67}, size_t{68}}) {
    SCOPED_TRACE(kept);
    std::vector<std::string> lines(changed.begin(), changed.begin() + static_cast<long>(kept));
    Boot();
    WriteHostFile(root_ / "vamrix.cfg", CrLfLines(lines));
    EXPECT_EQ(Load(), std::nullopt);
    EXPECT_EQ(Settings.ComPort, kept >= 1 ? 2 : 1);
    EXPECT_EQ(Settings.InitString, kept >= 11 ? "ATZ1" : "ATZ");
    EXPECT_EQ(Settings.ResultNoCarrier, kept >= 67 ? "HUNG UP" : "NO CARRIER");
    EXPECT_EQ(Settings.DialWaitSeconds, 40);
    EXPECT_EQ(Settings.ShowHotKeys, 'y');
    EXPECT_EQ(Settings.AutoDownload, kept >= 68 ? 'n' : 'y');
    EXPECT_EQ(Settings.KermitSlots, 1);
    EXPECT_EQ(Settings.ExternalProtocol[0].Name, "Hslink");
    EXPECT_EQ(ResultLength, (std::array<int16_t, 6>{4, 7, 7, 3, 5, 4}));
    // Nothing is written at start-up when the file was there.
    EXPECT_EQ(ReadHostFile(root_ / "vamrix.cfg"), CrLfLines(lines));

    ASSERT_EQ(Run([] { SaveSettings(); }), std::nullopt);
    std::vector<std::string> expected = Lines(DefaultConfig());
    std::copy(lines.begin(), lines.end(), expected.begin());
    EXPECT_EQ(SplitCrLf(ReadHostFile(root_ / "vamrix.cfg")), expected);
  }
}

TEST_F(ConfigFilesTest, ABadNumberEndsTheProgramAndLeavesTheFileAlone) {
  struct Case {
    int line;  // 1-based
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {17, "abc", "vamrix.cfg line 17: \"abc\" is not a number"},
      {1, "99999", "vamrix.cfg line 1: \"99999\" is out of range (-32768..32767)"},
      {4, "", "vamrix.cfg line 4: \"\" is not a number"},
      {5, "1x", "vamrix.cfg line 5: \"1x\" is not a number"},
      {6, "-", "vamrix.cfg line 6: \"-\" is not a number"},
      {2, "3000000000", "vamrix.cfg line 2: \"3000000000\" is out of range"},
      {18, "123456789012345678901", "vamrix.cfg line 18: \"123456789012345678901\" is out of range"},
      // A binary file: control bytes and bytes outside ASCII escaped, the quote cut at 60.
      {1, std::string("\x01\x7F") + "COM\xFF\"\\", "vamrix.cfg line 1: \"\\x01\\x7FCOM\\xFF\"\\\" is not a number"},
      {7, std::string(59, 'z') + "\x1b" + std::string(500, '\0'),
       "vamrix.cfg line 7: \"" + std::string(59, 'z') + "\\x1B\"... is not a number"},
      {7, std::string(60, '9'), "vamrix.cfg line 7: \"" + std::string(60, '9') + "\" is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = Lines(DefaultConfig());
    lines[c.line - 1] = c.text;
    const std::string bytes = CrLfLines(lines);
    Boot();
    fs::remove(root_ / "bbslist1.fon");
    WriteHostFile(root_ / "vamrix.cfg", bytes);
    const size_t console_before = console_->ErrorText().size();
    EXPECT_EQ(Load(), ExitMalformedConfig);
    EXPECT_NE(ExitMalformedConfig, 0);
    // On standard error, the file named by its host path.
    EXPECT_NE(console_->ErrorText().find((root_ / c.message).string(), console_before),
              std::string::npos)
        << console_->ErrorText();
    EXPECT_EQ(ReadHostFile(root_ / "vamrix.cfg"), bytes);
    // Loading stopped there: nothing after the configuration was touched.
    EXPECT_FALSE(fs::exists(root_ / "bbslist1.fon"));
  }
}

TEST_F(ConfigFilesTest, NumbersMayCarryBlanksAndASign) {
  config_file::Config config = DefaultConfig();
  config.BaudRate = "  9600";
  config.DataBits = "7 bits";
  config.DialWaitSeconds = "+30";
  config.DialPauseSeconds = "-32768";
  Boot();
  config_file::WriteConfig(root_, config);
  EXPECT_EQ(Load(), std::nullopt);
  EXPECT_EQ(Settings.BaudRate, 9600);
  EXPECT_EQ(Settings.DataBits, 7);
  EXPECT_EQ(Settings.DialWaitSeconds, 30);
  EXPECT_EQ(Settings.DialPauseSeconds, -32768);
}

// Line settings the port cannot be opened with are malformed lines; the edges of each
// range load.
TEST_F(ConfigFilesTest, LineSettingsOutsideThePortsRangesAreMalformed) {
  struct Case {
    int line;  // 1-based
    std::string text;
    std::string message;  // empty: loads
  };
  const std::vector<Case> cases = {
      {3, "x", "vamrix.cfg line 3: \"x\" is not a parity"},
      {3, "N", "vamrix.cfg line 3: \"N\" is not a parity"},
      {3, "", "vamrix.cfg line 3: \"\" is not a parity"},
      {4, "9", "vamrix.cfg line 4: \"9\" is out of range (5..8)"},
      {4, "4", "vamrix.cfg line 4: \"4\" is out of range (5..8)"},
      {4, "-8", "vamrix.cfg line 4: \"-8\" is out of range (5..8)"},
      {5, "0", "vamrix.cfg line 5: \"0\" is out of range (1..2)"},
      {5, "3", "vamrix.cfg line 5: \"3\" is out of range (1..2)"},
      {69, "0", "vamrix.cfg line 69: \"0\" is out of range (1..27)"},
      {69, "28", "vamrix.cfg line 69: \"28\" is out of range (1..27)"},
      {69, "-1", "vamrix.cfg line 69: \"-1\" is out of range (1..27)"},
      {69, "many", "vamrix.cfg line 69: \"many\" is not a number"},
      {3, "s", ""}, {3, "m", ""}, {3, "odd", ""}, {4, "5", ""}, {4, "8", ""}, {5, "2", ""},
      {69, "1", ""}, {69, "2", ""}, {69, "27", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " \"" + c.text + "\"");
    std::vector<std::string> lines = Lines(DefaultConfig());
    lines[c.line - 1] = c.text;
    const std::string bytes = CrLfLines(lines);
    Boot();
    fs::remove(root_ / "bbslist1.fon");
    WriteHostFile(root_ / "vamrix.cfg", bytes);
    const size_t console_before = console_->Text().size();
    if (c.message.empty()) {
      EXPECT_EQ(Load(), std::nullopt);
      EXPECT_TRUE(fs::exists(root_ / "bbslist1.fon"));
      continue;
    }
    EXPECT_EQ(Load(), ExitMalformedConfig);
    EXPECT_NE(console_->Text().find(c.message, console_before), std::string::npos)
        << console_->Text();
    EXPECT_EQ(ReadHostFile(root_ / "vamrix.cfg"), bytes);
    EXPECT_FALSE(fs::exists(root_ / "bbslist1.fon"));
  }
}

TEST_F(ConfigFilesTest, AFailedWriteKeepsThePreviousFile) {
  Boot();
  ASSERT_EQ(Load(), std::nullopt);
  ASSERT_EQ(Run([] { SaveAutoLogins(); }), std::nullopt);
  const std::string cfg = ReadHostFile(root_ / "vamrix.cfg");
  const std::string directory = ReadHostFile(root_ / "bbslist1.fon");
  const std::string autologins = ReadHostFile(root_ / "vamrix.aut");
  Settings.InitString = "ATH0";
  DirectoryLines[1] = "CHANGED";
  AutoLogins[1] = "CHANGED";

  // The temporary name is taken by a directory: the new file cannot even be created.
  fs::create_directory(root_ / "vamrix.c$$");
  const size_t console_before = console_->ErrorText().size();
  EXPECT_EQ(Run([] { SaveSettings(); }), ExitDataFileError);
  EXPECT_EQ(ReadHostFile(root_ / "vamrix.cfg"), cfg);
  // Named by its host path, where the user finds it, and written to standard error.
  EXPECT_NE(console_->ErrorText().find("cannot write " + (root_ / "vamrix.cfg").string() +
                                           ": creating " + (root_ / "vamrix.c$$").string(),
                                       console_before),
            std::string::npos)
      << console_->ErrorText();
  fs::remove(root_ / "vamrix.c$$");

  // A full disk: the writes come back short half-way through.
  Boot("C:\\", 200);
  EXPECT_EQ(Run([] { SaveDirectory(); }), ExitDataFileError);
  EXPECT_EQ(ReadHostFile(root_ / "bbslist1.fon"), directory);
  EXPECT_FALSE(fs::exists(root_ / "bbslist1.f$$"));
  EXPECT_NE(console_->Text().find("disk write error"), std::string::npos);

  Boot("C:\\", 20);
  AutoLogins[2] = std::string(70, 'x');
  EXPECT_EQ(Run([] { SaveAutoLogins(); }), ExitDataFileError);
  EXPECT_EQ(ReadHostFile(root_ / "vamrix.aut"), autologins);
  EXPECT_FALSE(fs::exists(root_ / "vamrix.a$$"));

  // With room again the same saves go through and replace the files.
  Boot();
  EXPECT_EQ(Run([] { SaveSettings(); }), std::nullopt);
  EXPECT_EQ(Run([] { SaveDirectory(); }), std::nullopt);
  EXPECT_EQ(SplitCrLf(ReadHostFile(root_ / "vamrix.cfg"))[10], "ATH0");
  const std::vector<std::string> saved = SplitCrLf(ReadHostFile(root_ / "bbslist1.fon"));
  ASSERT_EQ(saved.size(), 300u);
  EXPECT_EQ(saved[0], "CHANGED");
}

// The exit saves vamrix.aut and then vamrix.cfg: neither may meet the other's
// temporary file (one left by a failed save, or one in the way).
TEST_F(ConfigFilesTest, TheConfigurationAndTheAutoLoginsHaveTempFilesOfTheirOwn) {
  Boot();
  ASSERT_EQ(Load(), std::nullopt);
  const std::string cfg = ReadHostFile(root_ / "vamrix.cfg");
  const fs::path cfg_temp = root_ / TempFileName("vamrix.cfg");
  fs::create_directory(cfg_temp);
  Settings.InitString = "ATH0";
  EXPECT_EQ(Run([] { SaveSettings(); }), ExitDataFileError);
  EXPECT_EQ(ReadHostFile(root_ / "vamrix.cfg"), cfg);
  AutoLogins[1] = "OWN NAME";
  EXPECT_EQ(Run([] { SaveAutoLogins(); }), std::nullopt);
  EXPECT_EQ(ReadHostFile(root_ / "vamrix.aut").substr(0, 10), "OWN NAME\r\n");
  EXPECT_TRUE(fs::is_directory(cfg_temp));
  EXPECT_FALSE(fs::exists(root_ / TempFileName("vamrix.aut")));
}

// The user's data files, in a start directory with a long name, under mixed-case host
// names and modes of their own: saving replaces their contents and nothing else.
TEST_F(ConfigFilesTest, SavesKeepTheHostNamesAndModesOfTheFiles) {
  const fs::path home = root_ / "My Vamrix Files";
  fs::create_directory(home);
  struct File {
    const char* host;
    mode_t mode;
  };
  const File files[] = {{"VAMRIX.CFG", 0600}, {"BbsList1.Fon", 0640}, {"Vamrix.Aut", 0660}};
  WriteHostFile(home / "VAMRIX.CFG", CrLfLines(Lines(DefaultConfig())));
  WriteHostFile(home / "BbsList1.Fon", "Old Board\r\n");
  WriteHostFile(home / "Vamrix.Aut", "old macro\r\n");
  for (const File& f : files) ASSERT_EQ(chmod((home / f.host).c_str(), f.mode), 0);
  const mode_t old_umask = umask(022);
  Boot("C:\\MYVAMR~1");
  HomeDir = "C:\\MYVAMR~1\\";
  ASSERT_EQ(Run([] { LoadSettings(); }), std::nullopt);
  ASSERT_EQ(DirectoryLines[1], "Old Board");
  ASSERT_EQ(AutoLogins[1], "old macro");
  Settings.InitString = "ATH0";
  DirectoryLines[1] = "New Board";
  AutoLogins[1] = "new macro";
  EXPECT_EQ(Run([] {
              SaveAutoLogins();
              SaveSettings();
              SaveDirectory();
            }),
            std::nullopt);
  umask(old_umask);
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(home)) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"VAMRIX.CFG", "BbsList1.Fon", "Vamrix.Aut"}));
  for (const File& f : files) {
    struct stat st {};
    ASSERT_EQ(stat((home / f.host).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.host;
  }
  const std::vector<std::string> cfg = SplitCrLf(ReadHostFile(home / "VAMRIX.CFG"));
  const std::vector<std::string> directory = SplitCrLf(ReadHostFile(home / "BbsList1.Fon"));
  const std::vector<std::string> macros = SplitCrLf(ReadHostFile(home / "Vamrix.Aut"));
  ASSERT_EQ(cfg.size(), 69u);
  ASSERT_EQ(directory.size(), 300u);
  ASSERT_EQ(macros.size(), 8u);
  EXPECT_EQ(cfg[10], "ATH0");
  EXPECT_EQ(directory[0], "New Board");
  EXPECT_EQ(macros[0], "new macro");
}

// A read-only data file is not replaced: the error names it, the old file stays, and the
// new contents wait in the temporary file.
TEST_F(ConfigFilesTest, AReadOnlyDataFileIsNotReplaced) {
  Boot();
  ASSERT_EQ(Load(), std::nullopt);
  const std::string cfg = ReadHostFile(root_ / "vamrix.cfg");
  ASSERT_EQ(chmod((root_ / "vamrix.cfg").c_str(), 0444), 0);
  Settings.InitString = "ATH0";
  EXPECT_EQ(Run([] { SaveSettings(); }), ExitDataFileError);
  EXPECT_EQ(ReadHostFile(root_ / "vamrix.cfg"), cfg);
  const std::vector<std::string> waiting = SplitCrLf(ReadHostFile(root_ / "vamrix.c$$"));
  ASSERT_EQ(waiting.size(), 69u);
  EXPECT_EQ(waiting[10], "ATH0");
  EXPECT_NE(console_->ErrorText().find("cannot write " + (root_ / "vamrix.cfg").string() +
                                       ": putting " + (root_ / "vamrix.c$$").string() +
                                       " in its place (access denied); the previous file was "
                                       "left as it was, the new contents are in " +
                                       (root_ / "vamrix.c$$").string() + "."),
            std::string::npos)
      << console_->ErrorText();
}

TEST_F(ConfigFilesTest, AnUnreadableDirectoryFileIsFatalAndNotReplaced) {
  Boot();
  WriteHostFile(root_ / "vamrix.cfg", CrLfLines(Lines(DefaultConfig())));
  fs::create_directory(root_ / "bbslist1.fon");
  std::optional<int> code = Load();
  EXPECT_EQ(code, ExitDataFileError);
  EXPECT_TRUE(fs::is_directory(root_ / "bbslist1.fon"));
}

TEST_F(ConfigFilesTest, DirectoryFilesAreReadUpTo300LinesOf80Characters) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    int entry_count;
  };
  const std::string used = "BBS ONE                 555-1234           1 1 NAME              PASS";
  std::vector<Case> cases;
  cases.push_back({"twelve lines", std::vector<std::string>(12, DefaultDirectoryLine), 300});
  {
    std::vector<std::string> lines(300, DefaultDirectoryLine);
    lines[4] = used;
    cases.push_back({"entry 5 used", lines, 5});
  }
  {
    std::vector<std::string> lines(300, DefaultDirectoryLine);
    lines[9] = std::string(41, ' ');  // shorter than 42: counts as used
    cases.push_back({"short entry 10", lines, 10});
  }
  {
    std::vector<std::string> lines(300, DefaultDirectoryLine);
    lines[0] = used;  // entry 1 is never looked at
    cases.push_back({"only entry 1", lines, 1});
  }
  {
    std::vector<std::string> lines;
    for (int k = 1; k <= 305; ++k) lines.push_back("entry " + std::to_string(k));
    cases.push_back({"305 lines", lines, 300});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    HomeDir = "C:\\";
    WriteHostFile(root_ / "bbslist2.fon", CrLfLines(c.lines));
    EntryCount = 77;
    ASSERT_EQ(Run([] { LoadDirectory("bbslist2.fon"); }), std::nullopt);
    EXPECT_EQ(EntryCount, c.entry_count);
    for (int k = 1; k <= 300; ++k) {
      const std::string expected = k <= static_cast<int>(c.lines.size()) ? c.lines[k - 1] : "";
      ASSERT_EQ(DirectoryLines[k], expected) << k;
    }
    EXPECT_EQ(DirectoryLines[301], "");
  }

  // Lines past the 300th are lost at the next save, which writes exactly 300; long lines
  // are cut to 80 characters.
  Boot();
  std::vector<std::string> lines(310, DefaultDirectoryLine);
  lines[0] = std::string(95, 'L');
  WriteHostFile(root_ / "bbslist3.fon", CrLfLines(lines));
  ASSERT_EQ(Run([] { LoadDirectory("bbslist3.fon"); }), std::nullopt);
  EXPECT_EQ(DirectoryLines[1], std::string(80, 'L'));
  CurrentList = 3;
  ASSERT_EQ(Run([] { SaveDirectory(); }), std::nullopt);
  std::vector<std::string> saved = SplitCrLf(ReadHostFile(root_ / "bbslist3.fon"));
  ASSERT_EQ(saved.size(), 300u);
  EXPECT_EQ(saved[0], std::string(80, 'L'));
}

TEST_F(ConfigFilesTest, AMissingDirectoryFileIsCreatedAndEntryCountKept) {
  Boot();
  HomeDir = "C:\\";
  EntryCount = 42;
  ASSERT_EQ(Run([] { LoadDirectory("bbslist4.fon"); }), std::nullopt);
  EXPECT_EQ(EntryCount, 42);
  EXPECT_EQ(ReadHostFile(root_ / "bbslist4.fon"),
            CrLfLines(std::vector<std::string>(301, DefaultDirectoryLine)));
  // Read back, the 301 default lines give 300 entries and EntryCount 1.
  ASSERT_EQ(Run([] { LoadDirectory("bbslist4.fon"); }), std::nullopt);
  EXPECT_EQ(EntryCount, 1);
  EXPECT_EQ(DirectoryLines[301], "");
}

TEST_F(ConfigFilesTest, AutoLoginsAreReadAndWrittenAsEightLines) {
  Boot();
  HomeDir = "C:\\";
  std::vector<std::string> lines = {"<E<N", std::string(90, 'M'), "", "third"};
  WriteHostFile(root_ / "vamrix.aut", CrLfLines(lines));
  ASSERT_EQ(Run([] { LoadAutoLogins(); }), std::nullopt);
  EXPECT_EQ(AutoLogins[1], "<E<N");
  EXPECT_EQ(AutoLogins[2], std::string(80, 'M'));
  EXPECT_EQ(AutoLogins[3], "");
  EXPECT_EQ(AutoLogins[4], "third");
  EXPECT_EQ(AutoLogins[5], "");
  AutoLogins[8] = "last";
  ASSERT_EQ(Run([] { SaveAutoLogins(); }), std::nullopt);
  EXPECT_EQ(ReadHostFile(root_ / "vamrix.aut"),
            CrLfLines({"<E<N", std::string(80, 'M'), "", "third", "", "", "", "last"}));
}

TEST(DataFileNames, EachDataFileHasATempNameOfItsOwn) {
  EXPECT_EQ(TempFileName("C:\\VAMRIX\\bbslist1.fon"), "C:\\VAMRIX\\bbslist1.f$$");
  EXPECT_EQ(TempFileName("C:\\Vamrix.cfg"), "C:\\Vamrix.c$$");
  EXPECT_EQ(TempFileName("C:\\Vamrix.aut"), "C:\\Vamrix.a$$");
  EXPECT_EQ(TempFileName("C:\\V.1\\NOEXT"), "C:\\V.1\\NOEXT.$$$");
  EXPECT_EQ(TempFileName("C:\\DOT."), "C:\\DOT.$$$");
  // No two of the program's data files share one, and none is a data file's own name.
  const std::vector<std::string> files = {"C:\\Vamrix.cfg", "C:\\vamrix.aut",
                                          "C:\\bbslist1.fon", "C:\\bbslist2.fon",
                                          "C:\\bbslist3.fon", "C:\\bbslist4.fon"};
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < files.size(); ++j) {
      EXPECT_NE(StrUpper(TempFileName(files[i])), StrUpper(files[j]));
      if (i != j) {
        EXPECT_NE(StrUpper(TempFileName(files[i])), StrUpper(TempFileName(files[j])));
      }
    }
  }
}

}  // namespace
