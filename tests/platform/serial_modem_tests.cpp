// The virtual Hayes modem: the command parser and the dial planner as tables, the
// command/online/escape state machine on a virtual clock, and the modem line against
// TCP servers of the test on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial/line.h"
#include "platform/serial/lines/modem.h"
#include "platform/serial/lines/modem_core.h"
#include "platform/serial/lines/phonebook.h"
#include "platform/serial/lines/telnet.h"
#include "platform/tcp_test_server.h"

namespace pc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp_test::ConnectTo;
using tcp_test::CountingListener;
using tcp_test::TestServer;
using tcp_test::WaitFor;

// ---------------------------------------------------------------------------------------
// Command parser

AtCommand Cmd(const char* name, int value = 0, bool has_value = false) {
  AtCommand c;
  c.name = name;
  c.value = value;
  c.has_value = has_value;
  return c;
}
AtCommand SetReg(int reg, int v) {
  AtCommand c = Cmd("S", reg, true);
  c.assign = v;
  return c;
}
AtCommand QueryReg(int reg) {
  AtCommand c = Cmd("S", reg);
  c.query = true;
  return c;
}
AtCommand Dial(const char* text) {
  AtCommand c = Cmd("D");
  c.dial = text;
  return c;
}

TEST(ParseAtCommands, Table) {
  struct Case {
    const char* body;
    std::optional<std::vector<AtCommand>> commands;
  };
  const Case cases[] = {
      {"", std::vector<AtCommand>{}},
      {"Z", std::vector<AtCommand>{Cmd("Z")}},
      {"E1V1", std::vector<AtCommand>{Cmd("E", 1, true), Cmd("V", 1, true)}},
      {"e0 q1", std::vector<AtCommand>{Cmd("E", 0, true), Cmd("Q", 1, true)}},
      {"H", std::vector<AtCommand>{Cmd("H")}},
      {"&F&C1&D2", std::vector<AtCommand>{Cmd("&F"), Cmd("&C", 1, true), Cmd("&D", 2, true)}},
      {"S0=2", std::vector<AtCommand>{SetReg(0, 2)}},
      {"S12=5S7?", std::vector<AtCommand>{SetReg(12, 5), QueryReg(7)}},
      {"S0=", std::vector<AtCommand>{SetReg(0, 0)}},
      {"DT 555-1234", std::vector<AtCommand>{Dial("T 555-1234")}},
      {"E0DTbbs.example.org:23",
       std::vector<AtCommand>{Cmd("E", 0, true), Dial("Tbbs.example.org:23")}},
      {"D", std::vector<AtCommand>{Dial("")}},
      {"X4I", std::vector<AtCommand>{Cmd("X", 4, true), Cmd("I")}},
      {"S", std::nullopt},
      {"S7", std::nullopt},
      {"S=3", std::nullopt},
      {"E1!", std::nullopt},
      {"&", std::nullopt},
      {"&1", std::nullopt},
      {"5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAtCommands(c.body), c.commands) << c.body;
  }
}

// ---------------------------------------------------------------------------------------
// Phone book and dial strings

TEST(Phonebook, ParsesEntriesAndRejectsBadLines) {
  Phonebook book;
  std::string error;
  ASSERT_TRUE(book.Parse("# my boards\n"
                         "555-1234 bbs.example.org:2323\n"
                         "  (555) 9876   127.0.0.1:23 raw   # comment\r\n"
                         "\n"
                         "12345678 [::1]:6400 TELNET\n",
                         error))
      << error;
  ASSERT_EQ(book.entries().size(), 3u);
  EXPECT_EQ(book.entries()[0].digits, "5551234");
  EXPECT_EQ(book.entries()[0].host, "bbs.example.org");
  EXPECT_EQ(book.entries()[0].port, 2323);
  EXPECT_TRUE(book.entries()[0].telnet);
  EXPECT_EQ(book.entries()[1].digits, "5559876");  // blanks inside a number are fine
  EXPECT_EQ(book.entries()[1].host, "127.0.0.1");
  EXPECT_EQ(book.entries()[1].port, 23);
  EXPECT_FALSE(book.entries()[1].telnet);
  EXPECT_EQ(book.Find("555 98-76")->host, "127.0.0.1");
  EXPECT_FALSE(book.Find("5559877").has_value());
  EXPECT_EQ(book.entries()[2].host, "::1");
  EXPECT_EQ(book.entries()[2].port, 6400);
  EXPECT_TRUE(book.entries()[2].telnet);

  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"5551234\n", "line 1: expected"},
      {"\n\n-- host:23\n", "line 3: the number has no digits"},
      {"abc host:23\n", "line 1: bad number"},
      {"1 host:99999\n", "line 1: bad host"},
      {"1 host:23 ssh\n", "line 1: ssh needs a user name"},
      {"1 host:23 raw extra\n", "line 1: bad number"},
      {"telnet\n", "line 1: expected"},
  };
  for (const Bad& b : bad) {
    Phonebook other;
    error.clear();
    EXPECT_FALSE(other.Parse(b.text, error)) << b.text;
    EXPECT_EQ(error.rfind(b.message, 0), 0u) << error;
  }
}

// The ssh mode: NUMBER HOST[:PORT] ssh USER [PASSWORD], read from the right.
TEST(Phonebook, SshEntriesTable) {
  struct Case {
    const char* line;
    const char* digits;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"555-1234 bbs.example.org ssh guest", "5551234", "bbs.example.org", 22, "guest", ""},
      {"555-1234 bbs.example.org:2222 SSH guest s3cret", "5551234", "bbs.example.org", 2222,
       "guest", "s3cret"},
      {"(555) 12 34 [::1]:2022 ssh sysop pa#ss", "5551234", "::1", 2022, "sysop", "pa#ss"},
      {"1 host ssh ssh", "1", "host", 22, "ssh", ""},          // a user named ssh
      {"1 host ssh ssh pw", "1", "host", 22, "ssh", "pw"},
      {"1 host ssh user ssh", "1", "host", 22, "user", "ssh"},  // a password ssh
      {"1 ssh ssh user", "1", "ssh", 22, "user", ""},          // a host named ssh
      {"12345678 10.0.0.9 ssh me secret # comment", "12345678", "10.0.0.9", 22, "me", "secret"},
  };
  for (const Case& c : cases) {
    Phonebook book;
    std::string error;
    ASSERT_TRUE(book.Parse(c.line, error)) << c.line << ": " << error;
    ASSERT_EQ(book.entries().size(), 1u) << c.line;
    const PhonebookEntry& e = book.entries()[0];
    EXPECT_EQ(e.digits, c.digits) << c.line;
    EXPECT_EQ(e.host, c.host) << c.line;
    EXPECT_EQ(e.port, c.port) << c.line;
    EXPECT_TRUE(e.ssh) << c.line;
    EXPECT_FALSE(e.telnet) << c.line;
    EXPECT_EQ(e.user, c.user) << c.line;
    EXPECT_EQ(e.password, c.password) << c.line;
  }
  // The other modes have no user.
  Phonebook book;
  std::string error;
  ASSERT_TRUE(book.Parse("1 host raw\n2 host\n", error)) << error;
  for (const PhonebookEntry& e : book.entries()) {
    EXPECT_FALSE(e.ssh);
    EXPECT_EQ(e.user, "");
    EXPECT_EQ(e.password, "");
  }
}

// A bad line is named and quoted as the program's files are: \xNN for bytes outside
// printable ASCII, at most 60 characters; what may be a password is never quoted.
TEST(Phonebook, BadInputIsQuotedSafely) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string long_number = std::string(70, '9') + "x";
  const Case cases[] = {
      {"12\x1b[2J\x1b]0;X\a 127.0.0.1:23\n",
       "line 1: bad number \"12\\x1B[2J\\x1B]0;X\\x07\" (digits, blanks and - ( ) + . / , only)"},
      {std::string("5\0\x01\xff host\n", 10),
       "line 1: bad number \"5\\x00\\x01\\xFF\" (digits, blanks and - ( ) + . / , only)"},
      {long_number + " host\n",
       "line 1: bad number \"" + std::string(60, '9') +
           "\"... (digits, blanks and - ( ) + . / , only)"},
      {"1 h\x1bost:99999\n", "line 1: bad host or port \"h\\x1Bost:99999\""},
      // Words after a misplaced "ssh" may be the password.
      {"1 host ssh user secretpw extra\n",
       "line 1: bad number \"1 host\" (digits, blanks and - ( ) + . / , only)"},
      {"1 host ssh user secretpw one two\n",
       "line 1: bad number \"1 host\" (digits, blanks and - ( ) + . / , only)"},
      {"1 host:23 ssh\n", "line 1: ssh needs a user name (NUMBER HOST[:PORT] [telnet|raw|ssh USER "
                           "[PASSWORD]])"},
  };
  for (const Case& c : cases) {
    Phonebook book;
    std::string error;
    EXPECT_FALSE(book.Parse(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find("secretpw"), std::string::npos);
    for (char ch : error) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << error;
  }
}

TEST(PlanDial, Table) {
  Phonebook book;
  std::string error;
  ASSERT_TRUE(book.Parse("555-1234 board.example:2323 raw\n12345678 10.0.0.9\n", error));
  using Kind = DialPlan::Kind;
  struct Case {
    const char* dial;
    Kind kind;
    const char* host;
    uint16_t port;
    bool telnet;
  };
  const Case cases[] = {
      {"T5551234", Kind::kHost, "board.example", 2323, false},
      {"T 555-1234", Kind::kHost, "board.example", 2323, false},
      {"P(555) 12-34", Kind::kHost, "board.example", 2323, false},
      {"5,5,5,1,2,3,4", Kind::kHost, "board.example", 2323, false},
      {"12345678", Kind::kHost, "10.0.0.9", 23, true},
      {"T bbs.example.org:23", Kind::kHost, "bbs.example.org", 23, true},
      {"Tbbs.example.org", Kind::kHost, "bbs.example.org", 23, true},
      {"127.0.0.1:2323", Kind::kHost, "127.0.0.1", 2323, true},
      {"T[::1]:2323", Kind::kHost, "::1", 2323, true},
      {"T999", Kind::kUnknownNumber, "", 0, true},
      {"", Kind::kInvalid, "", 0, true},
      {"T", Kind::kInvalid, "", 0, true},
      {"T--", Kind::kInvalid, "", 0, true},
      {"T555#1", Kind::kInvalid, "", 0, true},
      {"Thost:0", Kind::kInvalid, "", 0, true},
      {"T ssh:guest@bbs.example.org", Kind::kHost, "bbs.example.org", 22, false},
      {"SSH:guest@127.0.0.1:2222", Kind::kHost, "127.0.0.1", 2222, false},
      {"Tssh:me@host@[::1]:2022", Kind::kHost, "::1", 2022, false},
      {"ssh:@host", Kind::kInvalid, "", 0, true},
      {"ssh:host", Kind::kInvalid, "", 0, true},
      {"ssh:a b@host", Kind::kInvalid, "", 0, true},
      {"ssh:me@", Kind::kInvalid, "", 0, true},
      {"ssh:me@host:0", Kind::kInvalid, "", 0, true},
  };
  for (const Case& c : cases) {
    const DialPlan plan = PlanDial(c.dial, book);
    EXPECT_EQ(plan.kind, c.kind) << c.dial;
    if (c.kind == Kind::kHost) {
      EXPECT_EQ(plan.target.host, c.host) << c.dial;
      EXPECT_EQ(plan.target.port, c.port) << c.dial;
      EXPECT_EQ(plan.target.telnet, c.telnet) << c.dial;
      EXPECT_EQ(plan.target.ssh, !c.telnet && std::string(c.dial).find('@') != std::string::npos)
          << c.dial;
    }
  }
  // A typed SSH call names its user and never carries a password.
  const DialPlan plan = PlanDial("Tssh:me@host@[::1]:2022", book);
  EXPECT_EQ(plan.target.user, "me@host");
  EXPECT_EQ(plan.target.password, "");
}

TEST(ParseModemOption, Table) {
  struct Case {
    const char* option;
    bool ok;
    const char* phonebook;
    int listen;
    int dial_wait;
    int guard;
  };
  const Case cases[] = {
      {"modem", true, "", -1, 50, 50},
      {"modem,phonebook=/tmp/pb.txt", true, "/tmp/pb.txt", -1, 50, 50},
      {"modem:phonebook=/tmp/pb.txt,listen=2323", true, "/tmp/pb.txt", 2323, 50, 50},
      {"modem,dialtimeout=5,guard=2,listen=0", true, "", 0, 5, 2},
      {"modem,dialtimeout=0", false, "", -1, 50, 50},
      {"modem,listen=65536", false, "", -1, 50, 50},
      {"modem,phonebook=", false, "", -1, 50, 50},
      {"modem;x", false, "", -1, 50, 50},
      {"modem,colour=red", false, "", -1, 50, 50},
  };
  for (const Case& c : cases) {
    ModemLineOptions options;
    std::string error;
    EXPECT_EQ(ParseModemOption(c.option, options, error), c.ok) << c.option;
    if (!c.ok) {
      EXPECT_NE(error, "") << c.option;
      continue;
    }
    EXPECT_EQ(options.phonebook_path, c.phonebook) << c.option;
    EXPECT_EQ(options.listen_port, c.listen) << c.option;
    EXPECT_EQ(options.core.dial_wait_s, c.dial_wait) << c.option;
    EXPECT_EQ(options.core.guard_50ths, c.guard) << c.option;
  }
}

// ---------------------------------------------------------------------------------------
// The state machine on a virtual clock

// Drives a ModemCore and collects what it says to the DTE.
struct CoreDriver {
  ModemCore core;
  uint64_t now = 1000;
  ModemActions last;  // the actions of the last call, merged
  explicit CoreDriver(ModemConfig config = {}) : core(config) { core.SetDteBaud(38400); }

  static void Merge(ModemActions& into, const ModemActions& a) {
    into.to_dte += a.to_dte;
    into.to_remote += a.to_remote;
    into.dial |= a.dial;
    if (a.dial) into.dial_string = a.dial_string;
    into.cancel_dial |= a.cancel_dial;
    into.answer |= a.answer;
    into.reject_call |= a.reject_call;
    into.hang_up |= a.hang_up;
  }
  // Types text, one byte every millisecond, and returns what went to the DTE.
  std::string Type(std::string_view text) {
    last = {};
    for (char c : text) {
      ModemActions a;
      core.FromDte(static_cast<uint8_t>(c), now, a);
      Merge(last, a);
      now += 1;
    }
    return last.to_dte;
  }
  std::string TickAt(uint64_t t) {
    now = t;
    last = {};
    core.Tick(now, last);
    return last.to_dte;
  }
  std::string Result(ModemResult r) {
    last = {};
    core.CallResult(r, now, last);
    return last.to_dte;
  }
  void GoOnline() {
    Type("ATDT5551234\r");
    Result(ModemResult::kConnect);
  }
};

TEST(ModemCore, CommandModeTable) {
  struct Case {
    const char* name;
    const char* setup;  // typed first, output ignored
    const char* typed;
    const char* expected;
  };
  const Case cases[] = {
      {"AT", "", "AT\r", "AT\r\r\nOK\r\n"},
      {"lower case", "", "at\r", "at\r\r\nOK\r\n"},
      {"noise before AT", "", "xyAT\r", "xyAT\r\r\nOK\r\n"},
      {"echo off", "ATE0\r", "AT\r", "\r\nOK\r\n"},
      {"echo off answers itself", "", "ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"numeric codes", "ATE0V0\r", "AT\r", "0\r"},
      {"numeric error", "ATE0V0\r", "ATY\r", "4\r"},
      {"quiet", "ATE0Q1\r", "AT\r", ""},
      {"quiet then back", "ATE0Q1\r", "ATQ0\r", "\r\nOK\r\n"},
      {"several on a line", "", "ATE0V0\r", "ATE0V0\r0\r"},
      {"unknown command", "ATE0\r", "ATY\r", "\r\nERROR\r\n"},
      {"bad flag value", "ATE0\r", "ATE2\r", "\r\nERROR\r\n"},
      {"S register set and query", "ATE0\r", "ATS0=2S0?\r", "\r\n002\r\n\r\nOK\r\n"},
      {"S12 default", "ATE0\r", "ATS12?\r", "\r\n050\r\n\r\nOK\r\n"},
      {"S7 default", "ATE0\r", "ATS7?\r", "\r\n050\r\n\r\nOK\r\n"},
      {"S2 default", "ATE0\r", "ATS2?\r", "\r\n043\r\n\r\nOK\r\n"},
      {"S query numeric", "ATE0V0\r", "ATS12?\r", "050\r\n0\r"},
      {"S value too big", "ATE0\r", "ATS0=256\r", "\r\nERROR\r\n"},
      {"S register out of range", "ATE0\r", "ATS100=1\r", "\r\nERROR\r\n"},
      {"A/ repeats", "ATE0\rATS7?\r", "A/", "\r\n050\r\n\r\nOK\r\n"},
      {"A/ echoed", "ATS7?\r", "A/", "A/\r\r\n050\r\n\r\nOK\r\n"},
      {"backspace edits", "ATE0\r", "ATS7\b2?\r", "\r\n043\r\n\r\nOK\r\n"},
      {"ATZ answers in the restored form", "ATE0V0\r", "ATZ\r", "\r\nOK\r\n"},
      {"after ATZ echo is on", "ATE0\rATZ\r", "AT\r", "AT\r\r\nOK\r\n"},
      {"AT&F resets", "ATE0S0=3\r", "AT&FS0?\r", "\r\n000\r\n\r\nOK\r\n"},
      {"after AT&F echo is on", "ATE0\rAT&F\r", "AT\r", "AT\r\r\nOK\r\n"},
      {"ATH on hook", "ATE0\r", "ATH\r", "\r\nOK\r\n"},
      {"ATH0", "ATE0\r", "ATH0\r", "\r\nOK\r\n"},
      {"ATO without a call", "ATE0\r", "ATO\r", "\r\nNO CARRIER\r\n"},
      {"ATA without a ring", "ATE0\r", "ATA\r", "\r\nNO CARRIER\r\n"},
      {"ATI", "ATE0\r", "ATI3\r", "\r\nVIRTUAL HAYES-COMPATIBLE MODEM OVER TCP\r\n\r\nOK\r\n"},
      {"speaker commands accepted", "ATE0\r", "ATM1L2\r", "\r\nOK\r\n"},
      {"error stops the line", "ATE0\r", "ATYS0=9\rATS0?\r",
       "\r\nERROR\r\n\r\n000\r\n\r\nOK\r\n"},
      {"line feed ignored", "ATE0\r", "AT\r\nAT\r", "\r\nOK\r\n\r\nOK\r\n"},
  };
  for (const Case& c : cases) {
    CoreDriver d;
    d.Type(c.setup);
    EXPECT_EQ(d.Type(c.typed), c.expected) << c.name;
    EXPECT_EQ(d.core.state(), ModemState::kCommand) << c.name;
  }
}

TEST(ModemCore, DialResultsAndConnectText) {
  struct Case {
    const char* setup;
    ModemResult result;
    const char* expected;
    ModemState state;
  };
  const Case cases[] = {
      {"ATE0\r", ModemResult::kConnect, "\r\nCONNECT 38400\r\n", ModemState::kOnline},
      {"ATE0X0\r", ModemResult::kConnect, "\r\nCONNECT\r\n", ModemState::kOnline},
      {"ATE0V0\r", ModemResult::kConnect, "1\r", ModemState::kOnline},
      {"ATE0\r", ModemResult::kBusy, "\r\nBUSY\r\n", ModemState::kCommand},
      {"ATE0V0\r", ModemResult::kBusy, "7\r", ModemState::kCommand},
      {"ATE0\r", ModemResult::kNoAnswer, "\r\nNO ANSWER\r\n", ModemState::kCommand},
      {"ATE0V0\r", ModemResult::kNoAnswer, "8\r", ModemState::kCommand},
      {"ATE0\r", ModemResult::kNoDialtone, "\r\nNO DIALTONE\r\n", ModemState::kCommand},
      {"ATE0V0\r", ModemResult::kNoDialtone, "6\r", ModemState::kCommand},
      {"ATE0V0\r", ModemResult::kNoCarrier, "3\r", ModemState::kCommand},
      {"ATE0\r", ModemResult::kError, "\r\nERROR\r\n", ModemState::kCommand},
  };
  for (const Case& c : cases) {
    CoreDriver d;
    d.Type(c.setup);
    EXPECT_EQ(d.Type("ATDT 555-1234\r"), "");
    EXPECT_TRUE(d.last.dial);
    EXPECT_EQ(d.last.dial_string, "T 555-1234");
    EXPECT_EQ(d.core.state(), ModemState::kDialing);
    EXPECT_FALSE(d.core.Dcd());
    EXPECT_EQ(d.Result(c.result), c.expected) << c.expected;
    EXPECT_EQ(d.core.state(), c.state) << c.expected;
    EXPECT_EQ(d.core.Dcd(), c.state == ModemState::kOnline);
  }
}

TEST(ModemCore, DialTimesOutAfterS7AndAKeyAborts) {
  CoreDriver d;
  d.Type("ATE0S7=3\r");
  d.Type("ATD1\r");
  ASSERT_EQ(d.core.NextDeadline(), d.now - 1 + 3000);
  EXPECT_EQ(d.TickAt(d.now + 2000), "");
  EXPECT_EQ(d.TickAt(*d.core.NextDeadline()), "\r\nNO ANSWER\r\n");
  EXPECT_TRUE(d.last.cancel_dial);
  EXPECT_EQ(d.core.state(), ModemState::kCommand);

  d.Type("ATD1\r");
  EXPECT_EQ(d.Type("x"), "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(d.last.cancel_dial);
  EXPECT_EQ(d.core.state(), ModemState::kCommand);
  // A late success for the abandoned call is hung up, not reported.
  EXPECT_EQ(d.Result(ModemResult::kConnect), "");
  EXPECT_TRUE(d.last.hang_up);
}

TEST(ModemCore, EscapeNeedsGuardTimeBeforeBetweenAndAfter) {
  struct Case {
    const char* name;
    // (time offset from the connect, byte) pairs typed online
    std::vector<std::pair<uint64_t, char>> typed;
    bool escapes;
  };
  // Guard time S12 = 50 -> 1000 ms.
  const Case cases[] = {
      {"clean escape", {{2000, '+'}, {2100, '+'}, {2200, '+'}}, true},
      {"escape right after connect guard", {{1000, '+'}, {1001, '+'}, {1002, '+'}}, true},
      {"too soon after connect", {{500, '+'}, {600, '+'}, {700, '+'}}, false},
      {"too soon after data", {{2000, 'a'}, {2500, '+'}, {2600, '+'}, {2700, '+'}}, false},
      {"pluses too far apart", {{2000, '+'}, {3100, '+'}, {3200, '+'}}, false},
      {"four pluses", {{2000, '+'}, {2100, '+'}, {2200, '+'}, {2300, '+'}}, false},
      {"data after the pluses", {{2000, '+'}, {2100, '+'}, {2200, '+'}, {2900, 'x'}}, false},
      {"plus in data then clean escape",
       {{2000, 'a'}, {2001, '+'}, {4000, '+'}, {4010, '+'}, {4020, '+'}}, true},
  };
  for (const Case& c : cases) {
    CoreDriver d;
    d.Type("ATE0\r");
    d.GoOnline();
    const uint64_t connected = d.now;
    std::string sent;
    for (const auto& [offset, byte] : c.typed) {
      d.TickAt(connected + offset);
      ModemActions a;
      d.core.FromDte(static_cast<uint8_t>(byte), d.now, a);
      sent += a.to_remote;
      EXPECT_EQ(a.to_dte, "") << c.name;
    }
    std::string typed;
    for (const auto& p : c.typed) typed.push_back(p.second);
    EXPECT_EQ(sent, typed) << c.name;  // every byte, the "+"s too, went to the far end
    const uint64_t last = connected + c.typed.back().first;
    EXPECT_EQ(d.TickAt(last + 999), "") << c.name;
    EXPECT_EQ(d.TickAt(last + 1000), c.escapes ? "\r\nOK\r\n" : "") << c.name;
    EXPECT_EQ(d.core.state(), c.escapes ? ModemState::kOnlineCommand : ModemState::kOnline)
        << c.name;
    EXPECT_TRUE(d.core.Dcd()) << c.name;
  }
}

TEST(ModemCore, ShortGuardFromS12) {
  CoreDriver d;
  d.Type("ATE0S12=1\r");  // 20 ms
  d.GoOnline();
  d.TickAt(d.now + 20);
  d.Type("+++");
  EXPECT_EQ(d.TickAt(d.now + 20), "\r\nOK\r\n");
  EXPECT_EQ(d.core.state(), ModemState::kOnlineCommand);
}

// Every state against every event: the state that follows and whether the call ends.
TEST(ModemCore, StateEventTable) {
  enum class Event { kByte, kAth, kAto, kAtz, kConnect, kBusy, kCarrierLost, kDtrDrop, kLongTick };
  struct Case {
    ModemState from;
    Event event;
    ModemState to;
    bool hang_up_or_cancel;
  };
  using S = ModemState;
  using E = Event;
  const Case cases[] = {
      {S::kCommand, E::kByte, S::kCommand, false},
      {S::kCommand, E::kAth, S::kCommand, false},
      {S::kCommand, E::kAto, S::kCommand, false},
      {S::kCommand, E::kAtz, S::kCommand, false},
      {S::kCommand, E::kConnect, S::kCommand, true},  // nobody dialled: dropped
      {S::kCommand, E::kBusy, S::kCommand, false},
      {S::kCommand, E::kCarrierLost, S::kCommand, false},
      {S::kCommand, E::kDtrDrop, S::kCommand, false},
      {S::kCommand, E::kLongTick, S::kCommand, false},
      {S::kDialing, E::kByte, S::kCommand, true},
      {S::kDialing, E::kAth, S::kCommand, true},
      {S::kDialing, E::kAto, S::kCommand, true},
      {S::kDialing, E::kAtz, S::kCommand, true},
      {S::kDialing, E::kConnect, S::kOnline, false},
      {S::kDialing, E::kBusy, S::kCommand, false},
      {S::kDialing, E::kCarrierLost, S::kDialing, false},
      {S::kDialing, E::kDtrDrop, S::kCommand, true},
      {S::kDialing, E::kLongTick, S::kCommand, true},
      {S::kAnswering, E::kByte, S::kCommand, true},
      {S::kAnswering, E::kAth, S::kCommand, true},
      {S::kAnswering, E::kAto, S::kCommand, true},
      {S::kAnswering, E::kAtz, S::kCommand, true},
      {S::kAnswering, E::kConnect, S::kOnline, false},
      {S::kAnswering, E::kBusy, S::kCommand, false},
      {S::kAnswering, E::kCarrierLost, S::kAnswering, false},
      {S::kAnswering, E::kDtrDrop, S::kCommand, true},
      {S::kAnswering, E::kLongTick, S::kAnswering, false},
      {S::kOnline, E::kByte, S::kOnline, false},
      {S::kOnline, E::kAth, S::kOnline, false},  // typed online, "ATH" is data
      {S::kOnline, E::kAto, S::kOnline, false},
      {S::kOnline, E::kAtz, S::kOnline, false},
      {S::kOnline, E::kConnect, S::kOnline, true},
      {S::kOnline, E::kBusy, S::kOnline, false},
      {S::kOnline, E::kCarrierLost, S::kCommand, true},
      {S::kOnline, E::kDtrDrop, S::kCommand, true},
      {S::kOnline, E::kLongTick, S::kOnline, false},
      {S::kOnlineCommand, E::kByte, S::kOnlineCommand, false},
      {S::kOnlineCommand, E::kAth, S::kCommand, true},
      {S::kOnlineCommand, E::kAto, S::kOnline, false},
      {S::kOnlineCommand, E::kAtz, S::kCommand, true},
      {S::kOnlineCommand, E::kConnect, S::kOnlineCommand, true},
      {S::kOnlineCommand, E::kBusy, S::kOnlineCommand, false},
      {S::kOnlineCommand, E::kCarrierLost, S::kCommand, true},
      {S::kOnlineCommand, E::kDtrDrop, S::kCommand, true},
      {S::kOnlineCommand, E::kLongTick, S::kOnlineCommand, false},
  };
  for (const Case& c : cases) {
    CoreDriver d;
    ModemActions a;
    d.core.SetDtr(true, d.now, a);
    d.Type("ATE0\r");
    switch (c.from) {
      case S::kCommand:
        break;
      case S::kDialing:
        d.Type("ATD5551234\r");
        break;
      case S::kAnswering:
        d.core.IncomingCall(d.now, a);
        d.TickAt(d.now);
        d.Type("ATA\r");
        break;
      case S::kOnline:
        d.GoOnline();
        break;
      case S::kOnlineCommand:
        d.GoOnline();
        d.TickAt(d.now + 1000);
        d.Type("+++");
        d.TickAt(d.now + 1000);
        break;
    }
    ASSERT_EQ(d.core.state(), c.from);
    d.last = {};
    ModemActions out;
    switch (c.event) {
      case E::kByte:
        d.Type("x");
        out = d.last;
        break;
      case E::kAth:
        d.Type("ATH\r");
        out = d.last;
        break;
      case E::kAto:
        d.Type("ATO\r");
        out = d.last;
        break;
      case E::kAtz:
        d.Type("ATZ\r");
        out = d.last;
        break;
      case E::kConnect:
        d.Result(ModemResult::kConnect);
        out = d.last;
        break;
      case E::kBusy:
        d.Result(ModemResult::kBusy);
        out = d.last;
        break;
      case E::kCarrierLost:
        d.core.CarrierLost(out);
        break;
      case E::kDtrDrop:
        d.core.SetDtr(false, d.now, out);
        break;
      case E::kLongTick:
        d.TickAt(d.now + 3600 * 1000);
        out = d.last;
        break;
    }
    const int from = static_cast<int>(c.from), event = static_cast<int>(c.event);
    EXPECT_EQ(d.core.state(), c.to) << "state " << from << " event " << event;
    EXPECT_EQ(out.hang_up || out.cancel_dial, c.hang_up_or_cancel)
        << "state " << from << " event " << event;
    EXPECT_EQ(d.core.Dcd(), d.core.HasConnection());
  }
}

TEST(ModemCore, CarrierLossAndDtrModes) {
  {
    CoreDriver d;
    d.Type("ATE0\r");
    d.GoOnline();
    ModemActions a;
    d.core.CarrierLost(a);
    EXPECT_EQ(a.to_dte, "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(d.core.Dcd());
  }
  struct Case {
    const char* setup;
    ModemState after;
    const char* text;
  };
  const Case cases[] = {
      {"ATE0&D0\r", ModemState::kOnline, ""},
      {"ATE0&D1\r", ModemState::kOnlineCommand, "\r\nOK\r\n"},
      {"ATE0&D2\r", ModemState::kCommand, "\r\nNO CARRIER\r\n"},
      {"ATE0\r", ModemState::kCommand, "\r\nNO CARRIER\r\n"},  // &D2 is the default
  };
  for (const Case& c : cases) {
    CoreDriver d;
    ModemActions a;
    d.core.SetDtr(true, d.now, a);
    d.Type(c.setup);
    d.GoOnline();
    ModemActions out;
    d.core.SetDtr(false, d.now, out);
    EXPECT_EQ(d.core.state(), c.after) << c.setup;
    EXPECT_EQ(out.to_dte, c.text) << c.setup;
    // Commands are still taken with DTR off.
    if (c.after != ModemState::kOnline) {
      EXPECT_EQ(d.Type("AT\r"), "\r\nOK\r\n") << c.setup;
    }
  }
  // &C0: DCD always on.
  CoreDriver d;
  d.Type("AT&C0\r");
  EXPECT_TRUE(d.core.Dcd());
}

TEST(ModemCore, RingsAndAnswers) {
  ModemConfig config;
  config.ring_period_ms = 6000;
  config.ring_on_ms = 2000;
  config.max_rings = 3;
  {
    CoreDriver d(config);
    d.Type("ATE0\r");
    ModemActions a;
    ASSERT_TRUE(d.core.IncomingCall(d.now, a));
    EXPECT_FALSE(d.core.IncomingCall(d.now, a));  // one call at a time
    EXPECT_EQ(d.TickAt(d.now), "\r\nRING\r\n");
    EXPECT_TRUE(d.core.Ri());
    EXPECT_EQ(d.TickAt(d.now + 2000), "");
    EXPECT_FALSE(d.core.Ri());
    EXPECT_EQ(d.TickAt(d.now + 4000), "\r\nRING\r\n");
    EXPECT_EQ(d.core.Register(1), 2);
    d.Type("ATA\r");
    EXPECT_TRUE(d.last.answer);
    EXPECT_EQ(d.core.state(), ModemState::kAnswering);
    EXPECT_EQ(d.Result(ModemResult::kConnect), "\r\nCONNECT 38400\r\n");
    EXPECT_TRUE(d.core.Dcd());
  }
  {
    CoreDriver d(config);
    d.Type("ATE0S0=2\r");
    ModemActions a;
    d.core.IncomingCall(d.now, a);
    EXPECT_EQ(d.TickAt(d.now), "\r\nRING\r\n");
    EXPECT_FALSE(d.last.answer);
    EXPECT_EQ(d.TickAt(d.now + 6000), "\r\nRING\r\n");
    EXPECT_TRUE(d.last.answer);  // S0 = 2: answered on the second ring
  }
  {
    CoreDriver d(config);
    d.Type("ATE0\r");
    ModemActions a;
    d.core.IncomingCall(d.now, a);
    std::string rings;
    for (int i = 0; i < 4; ++i) rings += d.TickAt(d.now + (i == 0 ? 0 : 6000));
    EXPECT_EQ(rings, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");
    EXPECT_TRUE(d.last.reject_call);  // nobody answered: the caller is dropped
    EXPECT_FALSE(d.core.Ringing());
  }
  // Going on hook, a reset and a dial of our own each drop a call that rings; answering
  // takes it, and an H1 or a setting leaves it ringing.
  const struct {
    const char* command;
    bool dropped;
  } while_ringing[] = {
      {"ATH\r", true}, {"ATH0\r", true}, {"ATZ\r", true}, {"ATD5551234\r", true},
      {"ATA\r", false}, {"ATH1\r", false}, {"ATV1\r", false},
  };
  for (const auto& c : while_ringing) {
    CoreDriver d(config);
    d.Type("ATE0\r");
    ModemActions a;
    d.core.IncomingCall(d.now, a);
    EXPECT_EQ(d.TickAt(d.now), "\r\nRING\r\n") << c.command;
    d.Type(c.command);
    EXPECT_EQ(d.last.reject_call, c.dropped) << c.command;
    EXPECT_FALSE(d.core.Ri() && c.dropped) << c.command;
    EXPECT_EQ(d.core.Ringing(), !c.dropped && std::string(c.command) != "ATA\r") << c.command;
  }
}

// ---------------------------------------------------------------------------------------
// The modem line over TCP

// Types into the modem and reads what it says until the text ends with `until`.
class Dte {
 public:
  explicit Dte(SerialLine& line) : line_(line) {}
  void Type(std::string_view text) {
    for (char c : text) line_.Transmit(static_cast<uint8_t>(c));
  }
  std::string ReadUntil(std::string_view until, std::chrono::milliseconds timeout = 5000ms) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      RxByte rx;
      if (line_.Receive(rx)) {
        out.push_back(static_cast<char>(rx.value));
        if (out.ends_with(until)) break;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return out;
  }
  // Reads one verbose result: CR LF text CR LF.
  std::string ReadResult(std::chrono::milliseconds timeout = 5000ms) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      RxByte rx;
      if (line_.Receive(rx)) {
        out.push_back(static_cast<char>(rx.value));
        if (out.size() > 2 && out.ends_with("\r\n") && out.find("\r\n") < out.size() - 2) break;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return out;
  }
  std::string Command(std::string_view text, std::string_view until = "OK\r\n") {
    Type(text);
    return ReadUntil(until);
  }
  bool Dcd() { return (line_.ModemStatus() & modem_in::kDcd) != 0; }

 private:
  SerialLine& line_;
};

class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/vamrix_phonebook_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::unique_ptr<ModemLine> MakeModem(const std::string& phonebook_text, int listen = -1) {
  ModemLineOptions options;
  options.listen_port = listen;
  options.core.guard_50ths = 5;  // 100 ms, so escapes in tests stay quick
  std::string error;
  if (!phonebook_text.empty()) {
    // Read at every dial: the file stays until the test program ends.
    static std::vector<std::unique_ptr<TempFile>> books;
    books.push_back(std::make_unique<TempFile>(phonebook_text));
    options.phonebook_path = books.back()->path();
    std::unique_ptr<ModemLine> modem = ModemLine::Create(options, error);
    EXPECT_NE(modem, nullptr) << error;
    return modem;
  }
  std::unique_ptr<ModemLine> modem = ModemLine::Create(options, error);
  EXPECT_NE(modem, nullptr) << error;
  return modem;
}

TEST(ModemLine, CommandsThroughTheLine) {
  std::unique_ptr<ModemLine> modem = MakeModem("");
  Dte dte(*modem);
  EXPECT_EQ(modem->ModemStatus(), modem_in::kCts | modem_in::kDsr);
  EXPECT_EQ(dte.Command("ATZ\r"), "ATZ\r\r\nOK\r\n");
  EXPECT_EQ(dte.Command("ATE0\r"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(dte.Command("ATS0=3S0?\r"), "\r\n003\r\n\r\nOK\r\n");
  EXPECT_EQ(modem->Register(0), 3);
  EXPECT_EQ(dte.Command("ATV0\r", "0\r"), "0\r");
  EXPECT_EQ(dte.Command("ATFOO\r", "4\r"), "4\r");
  EXPECT_EQ(dte.Command("ATV1E1\r"), "\r\nOK\r\n");  // echo comes on after the line
  EXPECT_EQ(dte.Command("AT\r"), "AT\r\r\nOK\r\n");
  RxByte rx;
  EXPECT_FALSE(modem->Receive(rx));
}

TEST(ModemLine, DialsThroughThePhonebookAndEscapes) {
  TestServer server;
  std::unique_ptr<ModemLine> modem =
      MakeModem("# test boards\n555-1234 127.0.0.1:" + std::to_string(server.port()) + " raw\n");
  LineSettings settings;
  settings.baud = 38400;
  modem->SetLineSettings(settings);
  modem->SetModemControl(true, true);
  Dte dte(*modem);
  dte.Command("ATE0\r");

  // The eight digits of a directory entry, as the dialer sends them.
  dte.Type("ATDT555-1234\r");
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(dte.ReadResult(), "\r\nCONNECT 38400\r\n");
  EXPECT_TRUE(dte.Dcd());
  EXPECT_EQ(modem->State(), ModemState::kOnline);

  // Data both ways, all byte values, raw.
  std::string all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  dte.Type(all);
  EXPECT_EQ(server.Read(all.size()), all);
  server.Send(all);
  EXPECT_EQ(dte.ReadUntil(std::string(1, '\xFF')), all);

  // "+++" with 100 ms of silence around it: command mode, the call stays up.
  std::this_thread::sleep_for(150ms);
  dte.Type("+++");
  EXPECT_EQ(dte.ReadUntil("OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(server.Read(3), "+++");  // the escape characters went out as data too
  EXPECT_EQ(modem->State(), ModemState::kOnlineCommand);
  EXPECT_TRUE(dte.Dcd());
  // Received while escaped: held until back online.
  server.Send("held");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(modem->ReceiveReady());

  EXPECT_EQ(dte.Command("ATO\r", "38400\r\n"), "\r\nCONNECT 38400\r\n");
  EXPECT_EQ(dte.ReadUntil("held"), "held");
  dte.Type("back");
  EXPECT_EQ(server.Read(4), "back");

  std::this_thread::sleep_for(150ms);
  dte.Type("+++");
  EXPECT_EQ(dte.ReadUntil("OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(dte.Command("ATH\r"), "\r\nOK\r\n");
  EXPECT_FALSE(dte.Dcd());
  EXPECT_EQ(server.Read(3), "+++");
  EXPECT_TRUE(server.WaitEof());
  EXPECT_EQ(modem->State(), ModemState::kCommand);
}

TEST(ModemLine, ConnectTextAndFarEndClosing) {
  TestServer server;
  std::unique_ptr<ModemLine> modem = MakeModem("");
  LineSettings settings;
  settings.baud = 19200;
  modem->SetLineSettings(settings);
  CountingListener listener;
  modem->SetListener(&listener);
  Dte dte(*modem);
  dte.Command("ATE0\r");
  dte.Type("ATDT127.0.0.1:" + std::to_string(server.port()) + "\r");
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(dte.ReadResult(), "\r\nCONNECT 19200\r\n");
  // The listener hears of it after the bytes are in place.
  EXPECT_TRUE(WaitFor([&] { return listener.receive.load() > 0; }));
  EXPECT_TRUE(WaitFor([&] { return listener.status.load() == 1; }));  // DCD came on
  // Dialled directly: telnet, so the offers arrive first.
  const std::string offers = {'\xFF', '\xFB', '\x00', '\xFF', '\xFD', '\x00',
                              '\xFF', '\xFB', '\x03', '\xFF', '\xFD', '\x03'};
  EXPECT_EQ(server.Read(offers.size()), offers);
  server.Send("last words");
  server.CloseClient();
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "last words\r\nNO CARRIER\r\n");
  EXPECT_TRUE(WaitFor([&] { return !dte.Dcd(); }));
  EXPECT_EQ(modem->State(), ModemState::kCommand);
  EXPECT_EQ(dte.Command("AT\r"), "\r\nOK\r\n");
  EXPECT_TRUE(WaitFor([&] { return listener.status.load() == 2; }));  // and went off
  modem->SetListener(nullptr);
}

// A service that is no telnet (or line noise) opens a subnegotiation and never ends it:
// the modem gives up on it past the bound, and what follows reaches the terminal.
TEST(ModemLine, EndlessSubnegotiationDoesNotSilenceTheCall) {
  TestServer server;
  std::unique_ptr<ModemLine> modem = MakeModem("");
  Dte dte(*modem);
  dte.Command("ATE0\r");
  dte.Type("ATDT127.0.0.1:" + std::to_string(server.port()) + "\r");
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(dte.ReadResult().substr(0, 9), "\r\nCONNECT");
  server.Read(12);  // the telnet offers
  const std::string noise(telnet::kSubnegotiationGiveUp, '\x42');
  server.Send(std::string("\xFF\xFA\x1F") + noise + "welcome");
  EXPECT_EQ(dte.ReadUntil("welcome"), "welcome");
  server.Send("more\r\n");
  EXPECT_EQ(dte.ReadUntil("more\r\n"), "more\r\n");
}

TEST(ModemLine, BusyUnknownAndInvalidNumbers) {
  TestServer closed;
  const uint16_t port = closed.port();
  closed.CloseListener();
  std::unique_ptr<ModemLine> modem =
      MakeModem("5551234 127.0.0.1:" + std::to_string(port) + " raw\n");
  Dte dte(*modem);
  dte.Command("ATE0\r");
  EXPECT_EQ(dte.Command("ATDT5551234\r", "BUSY\r\n"), "\r\nBUSY\r\n");
  EXPECT_EQ(dte.Command("ATDT127.0.0.1:" + std::to_string(port) + "\r", "BUSY\r\n"),
            "\r\nBUSY\r\n");
  EXPECT_EQ(dte.Command("ATDT999\r", "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(dte.Command("ATD\r", "ERROR\r\n"), "\r\nERROR\r\n");
  dte.Command("ATV0\r", "0\r");
  EXPECT_EQ(dte.Command("ATDT5551234\r", "7\r"), "7\r");
  EXPECT_FALSE(dte.Dcd());
}

TEST(ModemLine, DtrDropHangsUp) {
  TestServer server;
  std::unique_ptr<ModemLine> modem =
      MakeModem("1 127.0.0.1:" + std::to_string(server.port()) + " raw\n");
  modem->SetModemControl(true, true);
  Dte dte(*modem);
  dte.Command("ATE0\r");
  dte.Type("ATD1\r");
  ASSERT_TRUE(server.Accept());
  dte.ReadResult();
  ASSERT_TRUE(dte.Dcd());
  modem->SetModemControl(false, true);
  EXPECT_FALSE(dte.Dcd());
  EXPECT_TRUE(server.WaitEof());
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(dte.Command("AT\r"), "\r\nOK\r\n");  // commands still work with DTR off
}

TEST(ModemLine, AnswersAnIncomingCall) {
  std::unique_ptr<ModemLine> modem = MakeModem("", 0);
  ASSERT_NE(modem->ListenPort(), 0);
  Dte dte(*modem);
  dte.Command("ATE0\r");
  const int caller = ConnectTo(modem->ListenPort());
  ASSERT_GE(caller, 0);
  EXPECT_EQ(dte.ReadUntil("RING\r\n"), "\r\nRING\r\n");
  EXPECT_NE(modem->ModemStatus() & modem_in::kRi, 0);
  // A second caller while one rings finds the line busy.
  const int second = ConnectTo(modem->ListenPort());
  if (second >= 0) {
    char byte;
    pollfd pfd{second, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 5000), 1);
    EXPECT_LE(recv(second, &byte, 1, 0), 0);
    close(second);
  }
  EXPECT_EQ((dte.Type("ATA\r"), dte.ReadResult()).substr(0, 9), "\r\nCONNECT");
  EXPECT_TRUE(dte.Dcd());
  ASSERT_EQ(send(caller, "hello", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(dte.ReadUntil("hello"), "hello");
  dte.Type("hi!");
  char buf[3];
  size_t got = 0;
  while (got < 3) {
    pollfd pfd{caller, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    const ssize_t n = recv(caller, buf + got, 3 - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(buf, 3), "hi!");
  close(caller);
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

TEST(ModemLine, AutoAnswerWithS0) {
  std::unique_ptr<ModemLine> modem = MakeModem("", 0);
  Dte dte(*modem);
  dte.Command("ATE0S0=1\r");
  const int caller = ConnectTo(modem->ListenPort());
  ASSERT_GE(caller, 0);
  EXPECT_EQ(dte.ReadResult(), "\r\nRING\r\n");
  EXPECT_EQ(dte.ReadResult().substr(0, 9), "\r\nCONNECT");
  EXPECT_TRUE(dte.Dcd());
  close(caller);
  EXPECT_EQ(dte.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

}  // namespace
}  // namespace pc
