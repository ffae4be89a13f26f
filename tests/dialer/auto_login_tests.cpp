// The macro language element by element, and the matching of the modem's result strings:
// both pure functions of their input, tested as tables. Then the player's waits against a
// clock the test moves on by hand, one second at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/port_table.h"
#include "config/directory_files.h"
#include "config/directory_state.h"
#include "config/settings.h"
#include "dialer/auto_login.h"
#include "dialer/dialer.h"
#include "shared/shell_state.h"
#include "support/program_board.h"
#include "ui/button_file.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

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


// What the player sent, each byte with the clock second it went out at.
struct SentByte {
  char c;
  int second;
};
std::mutex sent_mutex;
std::vector<SentByte> sent;
std::atomic<int> clock_second{0};
std::atomic<long> clock_reads{0};
std::atomic<long> reads_at_last_send{0};

void KeepSent(PortRecord* /*port*/, uint8_t c) {
  std::lock_guard lock(sent_mutex);
  sent.push_back({static_cast<char>(c), clock_second.load()});
  reads_at_last_send = clock_reads.load();
}
bool NothingReady(PortRecord* /*port*/) { return false; }

// The player on the test's board, with a clock that moves only when the test moves it:
// the waits are counted in clock changes however fast or slow the machine runs.
class MacroWaitTest : public program_board::BoardTest,
                      public ::testing::WithParamInterface<std::pair<const char*, int>> {
 protected:
  void SetUp() override {
    MountTestDir("macrowait");
    WriteHostFile("VAMRIX.BUT", ShippedButtonFile());
    pc::DosConfig config;
    config.drives = {{'C', dir_.string()}};
    config.start_dir = "C:\\";
    config.clock = [] {
      ++clock_reads;
      const int s = clock_second.load();
      pc::DosDateTime now;
      now.hour = 10;
      now.minute = static_cast<uint8_t>(s / 60);
      now.second = static_cast<uint8_t>(s % 60);
      return now;
    };
    dos_.emplace(config);
    BindBoard(program_board::kAllDevices);
    HomeDir = "C:\\";
    LoadButtonFile();
    ASSERT_TRUE(MouseReset());
    NoMouse = false;
    saved_ = PortOps;
    PortOps.PortPutChar = KeepSent;
    PortOps.PortCharReady = NothingReady;
    Port = &port_;
    sent.clear();
    clock_second = 0;
  }
  void TearDown() override {
    PortOps = saved_;
    Port = nullptr;
    UnbindBoard();
  }

  PortOperations saved_{};
  PortRecord port_;
};

TEST_P(MacroWaitTest, AWaitOfNLastsNPlusOneClockChanges) {
  AutoLogins[1] = GetParam().first;
  ConnectedEntry = std::string(43, ' ') + "1";
  std::atomic<bool> done{false};
  std::thread player([&] {
    pc::BoardBinding binding(board_);
    PlayAutoLogin();
    done = true;
  });
  // The clock moves on once the player has read it twice since it last moved and since
  // the player last sent: it has seen every change, and the wait after a byte has begun.
  // The move and a send never interleave (one lock), so each byte has a definite second.
  long reads_at_move = clock_reads.load();
  for (int moves = 0; moves < 30 && !done; ++moves) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool moved = false;
    while (!moved && !done && std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(sent_mutex);
        if (clock_reads.load() >= std::max(reads_at_move, reads_at_last_send.load()) + 2) {
          ++clock_second;
          reads_at_move = clock_reads.load();
          moved = true;
        }
      }
      if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  player.join();
  ASSERT_TRUE(done.load());
  std::lock_guard lock(sent_mutex);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].c, 'A');
  EXPECT_EQ(sent[1].c, 'B');
  EXPECT_EQ(sent[1].second - sent[0].second, GetParam().second) << GetParam().first;
}

INSTANTIATE_TEST_SUITE_P(Waits, MacroWaitTest,
                         ::testing::Values(std::make_pair("A<1B", 2), std::make_pair("A<2B", 3),
                                           std::make_pair("A<9B", 10)));

}  // namespace
