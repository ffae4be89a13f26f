// The dialers and the auto-login through the whole program: a scripted far end on a
// pseudo-terminal line drives every branch of the dialer with bytes on a real line, and
// the virtual modem dials a TCP test board, and a real sshd, through its phone book.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/vamrix_main.h"
#include "host/test_session.h"
#include "support/config_file.h"
#include "support/fake_modem.h"
#include "support/host_files.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "support/ssh_board.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config_file::WriteConfig;
using fake_modem::FakeModem;
using fake_modem::PtyLinkDir;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::SplitCrLf;
using namespace program_session;
using screen_expect::ExpectPixels;
using screen_expect::ExpectTextAt;

namespace {

constexpr auto kWait = 10000ms;
constexpr auto kLongWait = 40000ms;

// vamrix.cfg for the dialer's tests: hardware flow off, waits of 30 and 1 seconds, prefix
// 2 dialing with pulses, prefixes and lists named by their numbers, no external protocols.
config_file::Config DialerConfig() {
  config_file::Config c = config_file::DefaultConfig();
  c.HardwareFlow = "n";
  c.DialCommand = {"ATDT", "ATDP", "ATDT", "ATDT", "ATDT"};
  c.DialWaitSeconds = "30";
  c.DialPauseSeconds = "1";
  for (size_t i = 0; i < c.PrefixName.size(); ++i) {
    c.PrefixName[i] = "Prefix " + std::to_string(i + 1);
  }
  for (size_t i = 0; i < c.ListName.size(); ++i) c.ListName[i] = "list " + std::to_string(i + 1);
  c.ExternalProtocol = {};
  c.AutoDownload = "n";
  return c;
}

// A directory line in the file's columns, built from the format itself.
std::string Entry(const std::string& name, const std::string& number, char autologin = '0',
                  char prefix = '1', const std::string& login = "",
                  const std::string& password = "") {
  std::string line = name;
  line.resize(24, ' ');
  line += number;
  line.resize(43, ' ');
  line += autologin;
  line += ' ';
  line += prefix;
  line += ' ';
  line += login;
  line.resize(66, ' ');
  return line + password;
}

void WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& line : lines) out << line << "\r\n";
}

// Macros 1..8 of vamrix.aut.
void WriteMacros(const fs::path& dir, std::vector<std::string> macros) {
  macros.resize(8);
  WriteLines(dir / "vamrix.aut", macros);
}

int RowY(int r) { return 38 + 19 * r; }

// Starts the program, leaves the start-up screen and opens the directory.
void StartAndOpenDirectory(TestSession& session, const std::string& first_name) {
  // The main screen: the terminal shows the ready line.
  ASSERT_TRUE(StartToReady(session));
  session.KeyName("alt-d");
  ASSERT_TRUE(session.WaitForText(55, RowY(1), first_name, kWait)) << "no directory";
  EXPECT_TRUE(session.WaitFor([&] { return session.machine().mouse().PointerVisible(); }, kWait));
}

// The directory closed and the main screen is back: button 1's face and the terminal.
bool MainScreenBack(TestSession& session, std::chrono::milliseconds timeout = kLongWait) {
  return session.WaitFor([&] { return session.Pixel(12, 12) == 7 && session.Pixel(300, 300) == 0; },
                         timeout);
}

std::vector<std::string> Commands(const FakeModem& modem) {
  std::vector<std::string> out;
  for (const FakeModem::Dial& d : modem.Dials()) out.push_back(d.command);
  return out;
}

// One pty line with the fake modem behind it, in a start directory prepared by `files`.
struct PtyRig {
  PtyLinkDir link;
  TestSession session{Options("pty:" + link.link())};
  std::unique_ptr<FakeModem> modem;
  PtyRig(std::vector<std::string> answers, bool echo = false) {
    EXPECT_TRUE(session.machine().ok()) << session.machine().error();
    modem = std::make_unique<FakeModem>(link.link(), std::move(answers), echo);
    EXPECT_TRUE(modem->ok());
  }
  fs::path dir() { return session.StartDir(); }
};

const std::string kNumber = "55500012345";  // only 55500012 is dialed

// A pressed button is flat: near its right end the bottom edge is face grey instead of
// the dark bevel (clear of the caption and of the soft pointer).
bool WaitPressed(TestSession& s, int n, bool pressed = true) {
  const Rect b = ButtonRect(n);
  return s.WaitFor([&] { return s.Pixel(b.x2 - 10, b.y2 - 2) == (pressed ? 7 : 8); }, kWait);
}

// Row r of the list carries the highlight.
bool WaitHighlight(TestSession& s, int r) {
  return s.WaitFor([&] { return s.Pixel(22, 32 + 19 * r + 2) == 12; }, kWait);
}

// The single dialer's fields: time left, the time, the modem's answer.
constexpr int kTimeLeftY = 180;
constexpr int kTimeY = 200;
constexpr int kModemY = 220;

// The time-left field once it is written (it is refilled blank on every clock change).
std::string TimeLeft(TestSession& s) {
  std::string shown;
  s.WaitFor(
      [&] {
        shown = s.DecodeText(488, kTimeLeftY, 2);
        return shown != "  ";
      },
      kWait);
  return shown;
}

// Waits for the clock field to show a new time after the one it shows now.
bool WaitClockChange(TestSession& s) {
  auto valid = [](const std::string& t) { return t.size() == 8 && t[2] == ':' && t[5] == ':'; };
  std::string before;
  if (!s.WaitFor(
          [&] {
            before = s.DecodeText(488, kTimeY, 8);
            return valid(before);
          },
          kWait))
    return false;
  return s.WaitFor(
      [&] {
        const std::string now = s.DecodeText(488, kTimeY, 8);
        return valid(now) && now != before;
      },
      kWait);
}

TEST(Dialer, TheSingleDialerRedialsOnEachFailureResultUntilItConnects) {
  PtyRig rig({"BUSY", "NO DIAL TONE", "VOICE", "FAX", "CONNECT 2400"});
  config_file::Config config = DialerConfig();
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("FAKE BOARD", kNumber, '0', '2')});
  StartAndOpenDirectory(rig.session, "FAKE BOARD");
  rig.session.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(5, kLongWait)) << Commands(*rig.modem).size();
  ASSERT_TRUE(MainScreenBack(rig.session));
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>(5, "ATDP55500012"));
  // Connected: the terminal shows the board, and no macro typed anything (auto-login 0).
  rig.modem->Send("HELLO FROM THE BOARD\r\n");
  EXPECT_TRUE(rig.session.WaitForScreenText("HELLO FROM THE BOARD", kWait));
  EXPECT_EQ(rig.modem->AfterAnswer(), "");
  rig.session.KeyName("alt-x");
  EXPECT_EQ(rig.session.WaitExit(kWait), 0);
}

TEST(Dialer, NoAnswerEndsTheAttemptAfterTheWaitAndTheEchoNeverMatches) {
  PtyRig rig({"", "CONNECT 2400"}, /*echo=*/true);
  config_file::Config config = DialerConfig();
  config.DialWaitSeconds = "2";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("QUIET BOARD", kNumber, '0', '1')});
  StartAndOpenDirectory(rig.session, "QUIET BOARD");
  rig.session.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(2, kLongWait));
  ASSERT_TRUE(MainScreenBack(rig.session));
  const std::vector<FakeModem::Dial> dials = rig.modem->Dials();
  ASSERT_EQ(dials.size(), 2u);
  EXPECT_EQ(dials[0].command, "ATDT55500012");
  // Two clock changes of waiting, one of pause and the typing of the command: well over
  // a second and a half, however slow the machine.
  EXPECT_GE(dials[1].at - dials[0].at, 1500ms);
}

TEST(Dialer, TheTaggedDialerTakesEachTaggedEntryInTurnAndLogsIntoTheOneThatConnects) {
  PtyRig rig({"BUSY", "BUSY", "CONNECT 2400"});
  config_file::Config config = DialerConfig();
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("NOT TAGGED", "11111111"), Entry("FIRST BUSY", "22222222", '0', '1'),
              Entry("SECOND BUSY", "33333333", '0', '2'),
              Entry("THE ONE", "44444444", '3', '0', "JOHN DOE", "SECRET")});
  WriteMacros(rig.dir(), {"", "", "<N<R<P<R{ name, password"});
  StartAndOpenDirectory(rig.session, "NOT TAGGED");
  rig.session.KeyName("down");
  rig.session.KeyName("space");
  rig.session.KeyName("space");
  rig.session.KeyName("space");
  ASSERT_TRUE(
      rig.session.WaitFor([&] { return rig.session.Pixel(22, 32 + 19 * 4 + 2) == 2; }, kWait))
      << "row 4 tagged";
  rig.session.Type("f");  // each entry's own prefix
  ASSERT_TRUE(rig.modem->WaitDials(3, kLongWait));
  // The entry with prefix 0 keeps the dial command of the entry before it.
  EXPECT_EQ(Commands(*rig.modem),
            (std::vector<std::string>{"ATDT22222222", "ATDP33333333", "ATDP44444444"}));
  ASSERT_TRUE(rig.modem->WaitAfterAnswer("SECRET\r", kLongWait)) << rig.modem->AfterAnswer();
  EXPECT_EQ(rig.modem->AfterAnswer(), "JOHN DOE          \rSECRET\r");
  ASSERT_TRUE(MainScreenBack(rig.session));
  EXPECT_EQ(rig.modem->Dials().size(), 3u);
}

TEST(Dialer, NextDuringAPauseDialsTheNextEntryOnce) {
  PtyRig rig({"BUSY", "", ""});
  config_file::Config config = DialerConfig();
  config.DialPauseSeconds = "4";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("FIRST", "11111111"), Entry("SECOND", "22222222")});
  StartAndOpenDirectory(rig.session, "FIRST");
  TestSession& s = rig.session;
  s.KeyName("space");
  s.KeyName("space");
  ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(22, 32 + 19 * 2 + 2) == 2; }, kWait));
  s.KeyName("f1");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  // BUSY: the second entry is shown and the pause runs; K dials it at once.
  ASSERT_TRUE(s.WaitForText(488, 290, "BUSY", kWait));
  ASSERT_TRUE(s.WaitForText(410, 187, "SECOND", kWait));
  s.Type("k");
  ASSERT_TRUE(rig.modem->WaitDials(2, kWait));
  // The countdown of the new attempt runs (the pause is over) and nothing was dialed again.
  ASSERT_TRUE(s.WaitForText(488, 250, "28", kWait));
  EXPECT_EQ(Commands(*rig.modem), (std::vector<std::string>{"ATDT11111111", "ATDT11111111"}))
      << "K after the second entry came up moves on to the first again";
  s.KeyName("esc");
  s.KeyName("esc");
  EXPECT_TRUE(MainScreenBack(s));
}

// U and button 110 give up the entry being dialled and untag it, and only it: the next
// tagged entry is dialled, and a later pass comes back only to what stayed tagged.
TEST(Dialer, UntagAndNextUntagsTheEntryBeingDialledOnly) {
  PtyRig rig({"", "", "", ""});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("FIRST", "11111111"), Entry("SECOND", "22222222"), Entry("THIRD", "33333333")});
  StartAndOpenDirectory(rig.session, "FIRST");
  TestSession& s = rig.session;
  auto tagged = [&](int r) { return s.Pixel(22, 32 + 19 * r + 2) == 2; };
  s.KeyName("space");
  s.KeyName("space");
  s.KeyName("space");
  ASSERT_TRUE(s.WaitFor([&] { return tagged(1) && tagged(2) && tagged(3); }, kWait));
  s.KeyName("f1");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  ASSERT_TRUE(s.WaitForText(410, 187, "FIRST", kWait));
  // U while FIRST is dialled: FIRST loses its tag, SECOND is dialled and keeps its own.
  s.Type("u");
  ASSERT_TRUE(rig.modem->WaitDials(2, kWait));
  ASSERT_TRUE(s.WaitForText(410, 187, "SECOND", kWait));
  EXPECT_TRUE(s.WaitFor([&] { return !tagged(1); }, kWait)) << "FIRST still tagged";
  EXPECT_TRUE(tagged(2));
  EXPECT_TRUE(tagged(3));
  // Button 110 while SECOND is dialled: the same for SECOND.
  const Rect untag_next = ButtonRect(Button::TaggedUntagNext);
  s.Click(untag_next.cx(), untag_next.cy());
  ASSERT_TRUE(rig.modem->WaitDials(3, kWait));
  ASSERT_TRUE(s.WaitForText(410, 187, "THIRD", kWait));
  EXPECT_TRUE(s.WaitFor([&] { return !tagged(2); }, kWait)) << "SECOND still tagged";
  EXPECT_FALSE(tagged(1));
  EXPECT_TRUE(tagged(3));
  // K: THIRD is the only entry left tagged, so it is dialled again.
  s.Type("k");
  ASSERT_TRUE(rig.modem->WaitDials(4, kWait));
  EXPECT_EQ(Commands(*rig.modem), (std::vector<std::string>{"ATDT11111111", "ATDT22222222",
                                                            "ATDT33333333", "ATDT33333333"}));
  s.KeyName("esc");
  s.KeyName("esc");
  EXPECT_TRUE(MainScreenBack(s));
}

TEST(Dialer, WithOneEntryTaggedABusyDialsTheSameEntryAgain) {
  PtyRig rig({"BUSY", "CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("ONLY", "12121212"), Entry("OTHER", "3434")});
  StartAndOpenDirectory(rig.session, "ONLY");
  rig.session.KeyName("space");
  rig.session.KeyName("f2");
  ASSERT_TRUE(MainScreenBack(rig.session));
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>(2, "ATDP12121212"));
}

TEST(Dialer, RingStopsTheDialerWithoutALogin) {
  PtyRig rig({"RING"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("CALLER", kNumber, '1', '1', "JOHN", "PW")});
  WriteMacros(rig.dir(), {"<N<R<P<R"});
  StartAndOpenDirectory(rig.session, "CALLER");
  rig.session.Type("d");
  ASSERT_TRUE(MainScreenBack(rig.session));
  // The player would have run before the main buttons came back.
  EXPECT_EQ(rig.modem->AfterAnswer(), "");
  EXPECT_EQ(rig.modem->Dials().size(), 1u);
}

TEST(Dialer, EmptyAndOverlongResultStringsNeverMatch) {
  PtyRig rig({"BUSY", "CONNECT 2400"});
  config_file::Config config = DialerConfig();
  config.ResultFax = "";
  config.ResultVoice = "NO CARRIER HERE";  // longer than the 8-character window
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "BOARD");
  rig.session.Type("d");
  ASSERT_TRUE(MainScreenBack(rig.session)) << Commands(*rig.modem).size();
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>(2, "ATDT55500012"));
}

TEST(Dialer, AStoredPauseOfZeroStillDialsAgain) {
  PtyRig rig({"BUSY", "CONNECT 2400"});
  config_file::Config config = DialerConfig();
  config.DialPauseSeconds = "0";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "BOARD");
  rig.session.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(2, kLongWait));
  EXPECT_TRUE(MainScreenBack(rig.session));
}

TEST(Dialer, WithNothingTaggedTheTaggedDialerSaysSoAndDialsNothing) {
  PtyRig rig({"CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "BOARD");
  rig.session.KeyName("f1");
  EXPECT_TRUE(rig.session.WaitForText(410, 150, "THERE ARE NO", kWait));
  EXPECT_TRUE(rig.session.WaitForText(410, 160, "TAGED NUMBERS", kWait));
  // The window goes again and the directory stays.
  ASSERT_TRUE(rig.session.WaitFor([&] { return rig.session.Pixel(398, 200) == 3; }, kWait));
  ExpectTextAt(rig.session, {{55, RowY(1), "BOARD"}});
  EXPECT_TRUE(
      rig.session.WaitFor([&] { return rig.session.machine().mouse().PointerVisible(); }, kWait));
  EXPECT_TRUE(rig.modem->Dials().empty());
  rig.session.KeyName("esc");
  EXPECT_TRUE(MainScreenBack(rig.session));
  EXPECT_TRUE(rig.modem->Dials().empty());
}

TEST(Dialer, TheSingleDialerWindowShowsTheEntryTheCountdownAndTheModemAnswer) {
  PtyRig rig({"BUSY", ""});
  config_file::Config config = DialerConfig();
  config.DialPauseSeconds = "3";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("FIRST", "11111111"), Entry("THE WINDOW BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "FIRST");
  rig.session.KeyName("down");
  rig.session.Type("d");
  TestSession& s = rig.session;
  ASSERT_TRUE(s.WaitForText(416, 50, "DIALING SINGLE NUMBER", kWait));
  ExpectPixels(s, {{600, 285, 5}, {625, 295, 0}});  // the magenta window, its shadow
  // The window is drawn after its title: wait for each field, not only the title.
  EXPECT_TRUE(s.WaitForText(400, 77, "CURRENTLY DIALING", kWait));
  EXPECT_TRUE(s.WaitForText(400, 180, "TIME LEFT", kWait));
  EXPECT_TRUE(s.WaitForText(400, 220, "MODEM", kWait));
  EXPECT_TRUE(s.WaitForText(460, 97, kNumber, kWait));
  EXPECT_TRUE(s.WaitForText(410, 117, "THE WINDOW BOARD", kWait));
  EXPECT_TRUE(s.WaitForText(418, 95, "2", kWait));
  // The BUSY shows in the modem field; the pause counts 2, 1, 0, then the new attempt
  // counts down from 30.
  EXPECT_TRUE(s.WaitForText(488, 220, "BUSY", kWait));
  EXPECT_TRUE(s.WaitForText(488, 180, "1 ", kWait));
  EXPECT_TRUE(s.WaitForText(488, 180, "29", kWait));
  EXPECT_TRUE(s.WaitForText(488, 180, "28", kWait));
  const auto clock_shown = [&] {
    const std::string t = s.DecodeText(488, 200, 8);
    return t[2] == ':' && t[5] == ':';
  };
  s.WaitFor(clock_shown, kWait);
  const std::string time = s.DecodeText(488, 200, 8);
  EXPECT_TRUE(time[2] == ':' && time[5] == ':') << time;
  EXPECT_EQ(rig.modem->Dials().size(), 2u);
  s.KeyName("esc");
  // The window is gone: the list panel and the dialing panel are whole again.
  ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(398, 200) == 3 && s.Pixel(600, 285) != 5; }, kWait));
  ExpectTextAt(s, {{55, RowY(2), "THE WINDOW BOARD"}});
  EXPECT_TRUE(s.WaitFor([&] { return s.machine().mouse().PointerVisible(); }, kWait));
  s.KeyName("esc");
  EXPECT_TRUE(MainScreenBack(s));
  EXPECT_TRUE(s.WaitFor([&] { return s.machine().mouse().PointerVisible(); }, kWait));
}

TEST(Dialer, AConnectWhileTheSearchFieldIsOpenClosesItAndShowsThePointer) {
  PtyRig rig({""});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "BOARD");
  TestSession& s = rig.session;
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  s.Type("s");
  // Button 34 drawn pressed: its bottom edge is face grey instead of the dark bevel.
  ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(420, 464) == 7; }, kWait)) << "search open";
  EXPECT_FALSE(s.machine().mouse().PointerVisible()) << "hidden while the field is edited";
  rig.modem->Send("\r\nCONNECT 2400\r\n");
  ASSERT_TRUE(MainScreenBack(s));
  EXPECT_TRUE(s.WaitFor([&] { return s.machine().mouse().PointerVisible(); }, kWait));
  // The field is closed: keys go to the line again.
  s.Type("x");
  EXPECT_TRUE(
      s.WaitFor([&] { return rig.modem->Received().find('x') != std::string::npos; }, kWait));
}

TEST(Dialer, ASecondClickOnARowDialsItAndARightClickTagsIt) {
  PtyRig rig({"CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("ONE", "11111111"), Entry("TWO", "22222222"), Entry("THREE", "33333333")});
  StartAndOpenDirectory(rig.session, "ONE");
  TestSession& s = rig.session;
  s.RightClick(100, RowY(2));
  ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(22, 32 + 19 * 2 + 2) == 2; }, kWait));
  s.RightClick(100, 69);  // on a separator: nothing
  s.Click(100, RowY(3));
  ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(22, 32 + 19 * 3 + 2) == 12; }, kWait));
  // Row 2 stays tagged, row 1 is no longer highlighted.
  ExpectPixels(s, {{22, 32 + 19 * 2 + 2, 2}, {22, 32 + 19 * 1 + 2, 9}});
  s.Click(100, RowY(3));
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>{"ATDT33333333"});
  EXPECT_TRUE(MainScreenBack(s));
}

TEST(Dialer, EditsInsertsDeletesAndMacrosSurviveARestart) {
  PtyLinkDir link;
  char pattern[] = "/tmp/vamrix-restart-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  WriteConfig(dir, DialerConfig());
  WriteLines(dir / "bbslist1.fon",
             {Entry("KEEP ONE", "11111111"), Entry("DELETE ME", "22222222"),
              Entry("KEEP THREE", "33333333", '1', '1', "USER", "PASSWORD1")});
  {
    TestSession s(Options("pty:" + link.link()), dir.string());
    FakeModem modem(link.link(), {});
    StartAndOpenDirectory(s, "KEEP ONE");
    s.KeyName("down");
    s.KeyName("del");
    ASSERT_TRUE(s.WaitForText(55, RowY(2), "KEEP THREE", kWait));
    s.KeyName("ins");  // an empty entry 2 above KEEP THREE
    ASSERT_TRUE(s.WaitForText(55, RowY(3), "KEEP THREE", kWait));
    s.Type("e");
    ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(215, 30) == 14; }, kWait)) << "the editor";
    s.Type("b");
    s.Type("NEW BOARD\r");
    s.Type("p");
    s.Type("44444444\r");
    s.Type("o");
    s.Type("HIDDEN\r");
    ASSERT_TRUE(s.WaitForText(220, 120, "******", kWait));
    s.Type("e");
    ASSERT_TRUE(s.WaitForText(25, 192, "<# = A one second delay # must = 1 to 9.", kWait));
    EXPECT_TRUE(s.WaitForText(430, 60, "EXIT EDIT MODE", kWait));
    s.Type("5");
    s.Type("<N<R<P<R{ edited\r");
    s.KeyName("esc");  // edit mode
    ASSERT_TRUE(s.WaitForText(430, 30, "Enter edit mode for", kWait));
    s.KeyName("esc");  // the editor
    ASSERT_TRUE(s.WaitForText(55, RowY(2), "NEW BOARD", kWait));
    EXPECT_FALSE(s.ScreenContains("HIDDEN")) << "the password is never shown";
    EXPECT_TRUE(s.WaitFor([&] { return s.machine().mouse().PointerVisible(); }, kWait));
    s.KeyName("esc");
    ASSERT_TRUE(MainScreenBack(s));
    s.KeyName("alt-x");
    ASSERT_EQ(s.WaitExit(kWait), 0);
  }
  const std::vector<std::string> lines = SplitCrLf(ReadHostFile(dir / "bbslist1.fon"));
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines[0], Entry("KEEP ONE", "11111111"));
  EXPECT_EQ(lines[1], Entry("NEW BOARD", "44444444", ' ', ' ', "", "HIDDEN"));
  EXPECT_EQ(lines[2], Entry("KEEP THREE", "33333333", '1', '1', "USER", "PASSWORD1"));
  EXPECT_EQ(SplitCrLf(ReadHostFile(dir / "vamrix.aut"))[4], "<N<R<P<R{ edited");
  {
    TestSession s(Options("pty:" + link.link()), dir.string());
    FakeModem modem(link.link(), {});
    StartAndOpenDirectory(s, "KEEP ONE");
    // Rows below the first are drawn after it: wait for them too.
    EXPECT_TRUE(s.WaitForText(55, RowY(2), "NEW BOARD", kWait));
    EXPECT_TRUE(s.WaitForText(55 + 24 * 8, RowY(2), "44444444", kWait));
    EXPECT_TRUE(s.WaitForText(55, RowY(3), "KEEP THREE", kWait));
    s.KeyName("esc");
    ASSERT_TRUE(MainScreenBack(s));
    s.KeyName("alt-x");
    EXPECT_EQ(s.WaitExit(kWait), 0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(Dialer, AFailedSaveOnAFileSwitchKeepsTheOldFile) {
  PtyRig rig({});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("OLD FILE", "11111111")});
  StartAndOpenDirectory(rig.session, "OLD FILE");
  const std::string before = ReadHostFile(rig.dir() / "bbslist1.fon");
  // The temporary name is taken: the new file cannot be written.
  fs::create_directory(rig.dir() / "bbslist1.f$$");
  rig.session.Type("2");
  EXPECT_EQ(rig.session.WaitExit(kWait), 3);
  EXPECT_EQ(ReadHostFile(rig.dir() / "bbslist1.fon"), before);
}

TEST(AutoLogin, TheMacroLanguageSkipsUnknownCommandsAndStopsAtTheBrace) {
  PtyRig rig({"CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber, '2', '1', "NAME", "PW")});
  // A lower-case command and an unknown one are skipped; "{" ends the macro, so the
  // CR after it is never sent.
  WriteMacros(rig.dir(), {"", "A<xB<?C<E{<R"});
  StartAndOpenDirectory(rig.session, "BOARD");
  rig.session.Type("d");
  ASSERT_TRUE(MainScreenBack(rig.session));
  EXPECT_EQ(rig.modem->AfterAnswer(), "ABC\x1b");
}

TEST(AutoLogin, TheStopButtonEndsAWaitingMacro) {
  PtyRig rig({"CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber, '1', '1', "NAME", "PW")});
  WriteMacros(rig.dir(), {"X<9<9<9Y"});
  StartAndOpenDirectory(rig.session, "BOARD");
  rig.session.Type("d");
  ASSERT_TRUE(rig.modem->WaitAfterAnswer("X", kLongWait));
  // The cyan bar with the stop button while the macro waits.
  ASSERT_TRUE(rig.session.WaitForText(23, 21, "STOP MACRO (ESC)", kWait));
  ExpectPixels(rig.session, {{300, 50, 3}});
  rig.session.Click(100, 24);
  ASSERT_TRUE(MainScreenBack(rig.session, kWait));
  EXPECT_EQ(rig.modem->AfterAnswer(), "X");
}

TEST(Dialer, TheHoldStopsTheCountdownButARunningPauseStillDials) {
  PtyRig rig({"BUSY", ""});
  config_file::Config config = DialerConfig();
  config.DialPauseSeconds = "5";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "BOARD");
  TestSession& s = rig.session;
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  ASSERT_TRUE(s.WaitForText(488, kModemY, "BUSY", kWait));
  // Hold during the pause: Enter with the pointer on the pause button is its click.
  const Rect pause = ButtonRect(Button::DialPause);
  s.Move(pause.cx(), pause.cy());
  s.KeyName("enter");
  ASSERT_TRUE(WaitPressed(s, Button::DialPause));
  // The pause still counts down and dials; the new attempt's countdown then stands.
  ASSERT_TRUE(rig.modem->WaitDials(2, kLongWait));
  ASSERT_TRUE(s.WaitForText(488, kTimeLeftY, "30", kWait));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitClockChange(s));
    EXPECT_EQ(TimeLeft(s), "30") << "held, clock change " << i + 1;
  }
  // A click on the button lets go: the countdown runs on from where it stood.
  s.Click(pause.cx(), pause.cy());
  ASSERT_TRUE(WaitPressed(s, Button::DialPause, false));
  EXPECT_TRUE(s.WaitForText(488, kTimeLeftY, "29", kWait));
  EXPECT_TRUE(s.WaitForText(488, kTimeLeftY, "28", kWait));
  EXPECT_EQ(rig.modem->Dials().size(), 2u);
  s.KeyName("esc");
  s.KeyName("esc");
  EXPECT_TRUE(MainScreenBack(s));
}

TEST(Dialer, ABusyDuringThePauseStartsThePauseAgain) {
  PtyRig rig({"BUSY", "CONNECT 2400"});
  config_file::Config config = DialerConfig();
  config.DialPauseSeconds = "7";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  StartAndOpenDirectory(rig.session, "BOARD");
  TestSession& s = rig.session;
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  ASSERT_TRUE(s.WaitForText(488, kModemY, "BUSY", kWait));
  // The pause shows 6, 5, ... 0; four clock changes are left after the 5.
  ASSERT_TRUE(s.WaitForText(488, kTimeLeftY, "5 ", kWait));
  rig.modem->Send("\r\nBUSY\r\n");
  // Counting on, the pause would never show 6 again.
  EXPECT_TRUE(s.WaitForText(488, kTimeLeftY, "6 ", kWait)) << "the pause did not start again";
  EXPECT_EQ(rig.modem->Dials().size(), 1u);
  ASSERT_TRUE(rig.modem->WaitDials(2, kLongWait));
  ASSERT_TRUE(MainScreenBack(s));
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>(2, "ATDT55500012"));
}

TEST(Dialer, TheSingleDialerSwitchesToTheEntryChosenWithDOrADoubleClick) {
  PtyRig rig({"BUSY", "", "CONNECT 2400"});
  config_file::Config config = DialerConfig();
  config.DialPauseSeconds = "5";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("ONE", "11111111"), Entry("TWO", "22222222", '0', '2'),
              Entry("THREE", "33333333")});
  StartAndOpenDirectory(rig.session, "ONE");
  TestSession& s = rig.session;
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  ASSERT_TRUE(s.WaitForText(488, kModemY, "BUSY", kWait));
  // During the pause: the next row and D dial it at once, with its own prefix.
  s.KeyName("down");
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(2, kWait));
  EXPECT_TRUE(s.WaitForText(410, 117, "TWO  ", kWait));
  EXPECT_TRUE(s.WaitForText(460, 97, "22222222", kWait));
  EXPECT_TRUE(s.WaitForText(418, 95, "2", kWait));
  // The pause that ran is over: the countdown of the new attempt runs, and the pause
  // never dials a second time.
  ASSERT_TRUE(s.WaitForText(488, kTimeLeftY, "25", kLongWait));
  EXPECT_EQ(rig.modem->Dials().size(), 2u);
  // A double click on another row switches the same way.
  s.Click(100, RowY(3));
  ASSERT_TRUE(WaitHighlight(s, 3));
  EXPECT_EQ(rig.modem->Dials().size(), 2u) << "the first click only selects";
  s.Click(100, RowY(3));
  ASSERT_TRUE(rig.modem->WaitDials(3, kWait));
  ASSERT_TRUE(MainScreenBack(s));
  EXPECT_EQ(Commands(*rig.modem),
            (std::vector<std::string>{"ATDT11111111", "ATDP22222222", "ATDT33333333"}));
  rig.modem->Send("BOARD THREE\r\n");
  EXPECT_TRUE(s.WaitForScreenText("BOARD THREE", kWait));
}

TEST(Dialer, EnterActsAsAClickInTheDirectoryAndTheEditor) {
  PtyRig rig({"CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("ONE", "11111111"), Entry("TWO", "22222222"), Entry("THREE", "33333333")});
  StartAndOpenDirectory(rig.session, "ONE");
  TestSession& s = rig.session;
  // Each Enter reads the pointer where it is; the next move waits for its effect.
  auto enter_at = [&](int x, int y) {
    s.Move(x, y);
    s.KeyName("enter");
  };
  enter_at(100, RowY(2));
  ASSERT_TRUE(WaitHighlight(s, 2));
  enter_at(ButtonRect(Button::DirEdit).cx(), ButtonRect(Button::DirEdit).cy());
  ASSERT_TRUE(s.WaitFor([&] { return s.Pixel(215, 30) == 14; }, kWait)) << "the editor";
  enter_at(ButtonRect(Button::EntryName).cx(),
           ButtonRect(Button::EntryName).cy());  // its field opens
  ASSERT_TRUE(WaitPressed(s, Button::EntryName));
  s.Type("\b\b\b\b\bNEW NAME\r");
  ASSERT_TRUE(WaitPressed(s, Button::EntryName, false));
  enter_at(ButtonRect(Button::EntryAuto3).cx(), ButtonRect(Button::EntryAuto3).cy());
  ASSERT_TRUE(WaitPressed(s, Button::EntryAuto3));
  enter_at(ButtonRect(Button::EntryExit).cx(), ButtonRect(Button::EntryExit).cy());
  ASSERT_TRUE(s.WaitForText(55, RowY(2), "NEW NAME", kWait)) << "back in the directory";
  // Enter twice on a row dials it, as a double click does.
  enter_at(100, RowY(3));
  ASSERT_TRUE(WaitHighlight(s, 3));
  EXPECT_TRUE(rig.modem->Dials().empty());
  s.KeyName("enter");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  ASSERT_TRUE(MainScreenBack(s));
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>{"ATDT33333333"});
  s.KeyName("alt-x");
  ASSERT_EQ(s.WaitExit(kWait), 0);
  const std::vector<std::string> lines = SplitCrLf(ReadHostFile(rig.dir() / "bbslist1.fon"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], Entry("NEW NAME", "22222222", '3', '1'));
}

TEST(Dialer, AClickEndsTheSearchFieldAndDoesNothingElse) {
  PtyRig rig({"", "CONNECT 2400"});
  WriteConfig(rig.dir(), DialerConfig());
  WriteLines(rig.dir() / "bbslist1.fon",
             {Entry("ONE", "11111111"), Entry("TWO", "22222222"), Entry("THREE", "33333333"),
              Entry("FOUR", "44444444")});
  StartAndOpenDirectory(rig.session, "ONE");
  TestSession& s = rig.session;
  // On the directory: a click on EDIT ends the search, which finds THREE; no editor.
  s.Type("sth");
  ASSERT_TRUE(WaitPressed(s, Button::DirSearch)) << "search open";
  ASSERT_TRUE(s.WaitForText(500, 450, "TH", kWait));
  s.Click(ButtonRect(Button::DirEdit).cx(), ButtonRect(Button::DirEdit).cy());
  ASSERT_TRUE(WaitHighlight(s, 3));
  EXPECT_TRUE(WaitPressed(s, Button::DirSearch, false));
  EXPECT_TRUE(s.WaitFor([&] { return s.machine().mouse().PointerVisible(); }, kWait));
  // Keys reach the screen again: D dials the entry found (the editor would ignore it).
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(1, kWait));
  EXPECT_EQ(Commands(*rig.modem), std::vector<std::string>{"ATDT33333333"});
  EXPECT_NE(s.Pixel(215, 30), 14) << "no editor";
  // In the single dialer: a click on the pause button ends the search, not the hold.
  s.Type("s\b\bfo");  // the field opens with the last search text
  ASSERT_TRUE(WaitPressed(s, Button::DirSearch));
  ASSERT_TRUE(s.WaitForText(500, 450, "FO", kWait));
  s.Click(ButtonRect(Button::DialPause).cx(), ButtonRect(Button::DialPause).cy());
  ASSERT_TRUE(WaitHighlight(s, 4));
  EXPECT_TRUE(WaitPressed(s, Button::DirSearch, false));
  EXPECT_TRUE(WaitPressed(s, Button::DialPause, false)) << "no hold";
  const std::string left = TimeLeft(s);
  ASSERT_TRUE(WaitClockChange(s));
  ASSERT_TRUE(WaitClockChange(s));
  EXPECT_NE(TimeLeft(s), left) << "the countdown runs";
  EXPECT_TRUE(s.WaitFor([&] { return s.machine().mouse().PointerVisible(); }, kWait));
  // D switches to the entry found.
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(2, kWait));
  ASSERT_TRUE(MainScreenBack(s));
  EXPECT_EQ(Commands(*rig.modem), (std::vector<std::string>{"ATDT33333333", "ATDT44444444"}));
}

TEST(Dialer, ResultStringsEditedInTheModemSetupAreTheOnesTheDialerMatches) {
  // BUSY emptied and CONNECT changed to LINKED: the BUSY answer is no result any more
  // (the attempt runs its full wait), and LINKED connects.
  PtyRig rig({"BUSY", "LINKED"});
  config_file::Config config = DialerConfig();
  config.DialWaitSeconds = "4";
  WriteConfig(rig.dir(), config);
  WriteLines(rig.dir() / "bbslist1.fon", {Entry("BOARD", kNumber)});
  TestSession& s = rig.session;
  ASSERT_TRUE(StartToReady(s));
  s.KeyName("alt-s");
  ASSERT_TRUE(s.WaitForText(ButtonRect(Button::SetupTerminal).x1 + 13,
                            ButtonRect(Button::SetupTerminal).cy() - 3, "TERMINAL SETUP", kWait));
  s.Type("d");
  ASSERT_TRUE(s.WaitForText(190, 443, "RING ", kWait));
  auto edit = [&](int button, int backspaces, const std::string& text) {
    s.Click(ButtonRect(button).cx(), ButtonRect(button).cy());
    ASSERT_TRUE(WaitPressed(s, button));
    s.Type(std::string(static_cast<size_t>(backspaces), '\b') + text + "\r");
    ASSERT_TRUE(WaitPressed(s, button, false));
  };
  edit(98, 7, "LINKED");
  edit(99, 4, "");
  ASSERT_TRUE(s.WaitForText(190, 263, "LINKED ", kWait));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitForText(ButtonRect(Button::SetupTerminal).x1 + 13,
                            ButtonRect(Button::SetupTerminal).cy() - 3, "TERMINAL SETUP", kWait));
  s.KeyName("esc");
  ASSERT_TRUE(s.WaitForScreenText("Vamrix IS READY.", kWait));
  s.KeyName("alt-d");
  ASSERT_TRUE(s.WaitForText(55, RowY(1), "BOARD", kWait)) << "no directory";
  s.Type("d");
  ASSERT_TRUE(rig.modem->WaitDials(2, kLongWait));
  ASSERT_TRUE(MainScreenBack(s));
  const std::vector<FakeModem::Dial> dials = rig.modem->Dials();
  ASSERT_EQ(dials.size(), 2u);
  // Taken as BUSY, the answer would have redialed after one clock change of pause; the
  // full wait is four clock changes, well over two and a half seconds.
  EXPECT_GE(dials[1].at - dials[0].at, 2500ms);
  rig.modem->Send("LINKED BOARD\r\n");
  EXPECT_TRUE(s.WaitForScreenText("LINKED BOARD", kWait));
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
  const std::vector<std::string> cfg = SplitCrLf(ReadHostFile(rig.dir() / "vamrix.cfg"));
  ASSERT_GE(cfg.size(), 62u);
  EXPECT_EQ(cfg[60], "");
  EXPECT_EQ(cfg[61], "LINKED");
}

// A bulletin board on 127.0.0.1: asks for the name, takes what comes, and greets once
// it has seen the name, the password and two CRs.
class TestBoard {
 public:
  TestBoard() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestBoard() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  void Serve() {
    int client = -1;
    while (!stop_ && client < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) client = accept(fd_, nullptr, nullptr);
    }
    if (client < 0) return;
    const std::string ask = "NAME? ";
    send(client, ask.data(), ask.size(), MSG_NOSIGNAL);
    bool greeted = false;
    while (!stop_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buffer[256];
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      size_t crs = 0;
      {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
        times_.insert(times_.end(), static_cast<size_t>(n), std::chrono::steady_clock::now());
        for (char c : received_) crs += c == '\r' ? 1 : 0;
      }
      if (!greeted && crs >= 2) {
        greeted = true;
        const std::string welcome = "\r\nWELCOME TO THE TEST BOARD\r\n";
        send(client, welcome.data(), welcome.size(), MSG_NOSIGNAL);
      }
    }
    close(client);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::thread thread_;
};

// A port nobody listens on: a call to it is refused, which the modem reports as BUSY.
uint16_t RefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(AutoLogin, ATaggedDialThroughTheVirtualModemReachesTheBoardAndLogsIn) {
  TestBoard board;
  char pattern[] = "/tmp/vamrix-book-XXXXXX";
  const fs::path book_dir = mkdtemp(pattern);
  const uint16_t refused = RefusingPort();
  WriteLines(book_dir / "phone.book",
             {"5550001 127.0.0.1:" + std::to_string(refused) + " raw",
              "5550002 127.0.0.1:" + std::to_string(refused) + " raw",
              "5550-123 127.0.0.1:" + std::to_string(board.port()) + " raw"});
  TestSession s(Options("modem,phonebook=" + (book_dir / "phone.book").string()));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  WriteConfig(s.StartDir(), DialerConfig());
  // Only the first 8 characters of the third number are dialed: 5550-123.
  WriteLines(fs::path(s.StartDir()) / "bbslist1.fon",
             {Entry("REFUSED ONE", "5550001", '0', '1'), Entry("REFUSED TWO", "5550002", '0', '1'),
              Entry("TEST BOARD", "5550-1234 ext 99", '4', '1', "JOHN DOE", "SESAME")});
  WriteMacros(fs::path(s.StartDir()), {"", "", "", "<N<R<2<P<R{ wait two"});
  StartAndOpenDirectory(s, "REFUSED ONE");
  s.Type("t");  // tag all: the empty entries after the three are tagged too, but the
                // third connects first
  s.KeyName("f1");
  ASSERT_TRUE(s.WaitForText(400, 50, "  DIALING TAGED NUMBERS", kWait));
  ASSERT_TRUE(
      s.WaitFor([&] { return board.Received().find("SESAME\r") != std::string::npos; }, kLongWait))
      << board.Received();
  const std::string want = "JOHN DOE          \rSESAME\r";
  EXPECT_EQ(board.Received(), want);
  // "<2" waits three clock changes, at least two seconds, between the CR and the password.
  const auto times = board.Times();
  ASSERT_EQ(times.size(), want.size());
  EXPECT_GE(times[19] - times[18], 1500ms);
  EXPECT_LT(times[19] - times[18], 4000ms) << "no more than three clock changes";
  EXPECT_TRUE(s.WaitForScreenText("NAME?", kWait));
  EXPECT_TRUE(s.WaitForScreenText("WELCOME TO THE TEST BOARD", kWait));
  ASSERT_TRUE(MainScreenBack(s));
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
  std::error_code ec;
  fs::remove_all(book_dir, ec);
}

// The directory dials an 8-digit number whose phone-book entry is an SSH board; the phone
// book is written while the program runs (phonebook.txt of the start directory, read at the
// dial), and the entry's macro types its name and password over the SSH session.
TEST(AutoLogin, ADirectoryEntryDialsAnSshBoardAndItsMacroLogsIn) {
  SSH_BOARD_REQUIRE(ssh_board::MissingTools());
  host_files::TempDir home;
  host_files::TempDir far;
  setenv("HOME", home.path.c_str(), 1);
  unsetenv("SSH_AUTH_SOCK");
  const std::string want = "JOHN DOE          \rSESAME\r";
  // The board's login: it asks, keeps exactly what was typed, and greets.
  ssh_board::SshBoard board({.command = "stty raw -echo; printf 'NAME?\\r\\n'; head -c " +
                                        std::to_string(want.size()) + " > " + far.path +
                                        "/typed; printf 'WELCOME TO THE SSH BOARD\\r\\n'; "
                                        "exec cat"});
  SSH_BOARD_REQUIRE(board.error());
  ASSERT_TRUE(board.AuthorizeKey(home.path));
  TestSession s(Options("modem"));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  WriteConfig(s.StartDir(), DialerConfig());
  WriteLines(fs::path(s.StartDir()) / "bbslist1.fon",
             {Entry("SSH BOARD", "55501234", '4', '1', "JOHN DOE", "SESAME")});
  WriteMacros(fs::path(s.StartDir()), {"", "", "", "<N<R<P<R"});
  StartAndOpenDirectory(s, "SSH BOARD");
  WriteLines(fs::path(s.StartDir()) / "phonebook.txt",
             {"# written while the program runs",
              "5550-1234 127.0.0.1:" + std::to_string(board.port()) + " ssh " +
                  ssh_board::CurrentUser()});
  s.Type("t");
  s.KeyName("f1");
  ASSERT_TRUE(s.WaitForText(400, 50, "  DIALING TAGED NUMBERS", kWait));
  ASSERT_TRUE(s.WaitFor([&] { return ReadHostFile(fs::path(far.path) / "typed") == want; },
                        kLongWait))
      << ReadHostFile(fs::path(far.path) / "typed");
  EXPECT_TRUE(board.WaitLog("Accepted publickey for " + ssh_board::CurrentUser(), kWait));
  EXPECT_TRUE(s.WaitForScreenText("WELCOME TO THE SSH BOARD", kWait));
  EXPECT_TRUE(s.ScreenContains("NAME?"));
  ASSERT_TRUE(MainScreenBack(s));
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

}  // namespace
