// File transfers through the virtual modem: the whole program dials a test board that runs
// lrzsz behind a telnet server (or raw), and the file arrives byte for byte. Also the
// program's telnet codec against the board's independent server side, in memory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "platform/serial/lines/telnet.h"
#include "support/host_files.h"
#include "support/menu_driver.h"
#include "support/peer_process.h"
#include "support/program_session.h"
#include "support/telnet_board.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::TempDir;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using telnet_board::Mode;
using telnet_board::TelnetBoard;

namespace {

constexpr auto kTransferWait = 90s;
const std::string kAfter = "\r\nBACK AT THE MENU\r\n";

// Every byte value, with the runs a telnet path can spoil written over it: IAC pairs,
// CR NUL, CR LF, a lone CR before IAC, "+++"; and CR as the last byte of every 128-byte
// block, IAC as the last but one of every 1024-byte block.
std::string TrickyBytes() {
  std::string s;
  for (int i = 0; i < 4096; ++i) s.push_back(static_cast<char>(i & 0xFF));
  auto put = [&](size_t at, const std::string& run) { s.replace(at, run.size(), run); };
  put(300, "\xff\xff\xff");
  put(400, std::string("\r\0", 2));
  put(500, "\r\n");
  put(600, std::string("\r\r\0\n", 4));
  put(700, "+++");
  put(800, std::string("\xff\r\0\xff\r", 5));
  put(1500, "\r\xff\xfb\x01");  // CR, then what would read as IAC WILL ECHO
  for (size_t i = 127; i < s.size(); i += 128) s[i] = '\r';
  for (size_t i = 1022; i < s.size(); i += 1024) s[i] = '\xff';
  return s;
}

// --- the codec against the board's server side ----------------------------------------

// Runs the negotiation both ways until neither side has anything more to say.
void Negotiate(pc::TelnetCodec& client, telnet_board::ServerTelnet& server) {
  std::string to_server = client.Greeting();
  std::string to_client = server.Greeting();
  for (int round = 0; round < 10 && !(to_server.empty() && to_client.empty()); ++round) {
    std::string data;
    std::string next_to_client;
    for (char c : to_server) server.Decode(static_cast<uint8_t>(c), data, next_to_client);
    EXPECT_EQ(data, "");
    std::string next_to_server;
    for (char c : to_client) client.Decode(static_cast<uint8_t>(c), data, next_to_server);
    EXPECT_EQ(data, "");
    to_server = next_to_server;
    to_client = next_to_client;
  }
  EXPECT_TRUE(to_server.empty() && to_client.empty()) << "the negotiation does not end";
}

TEST(TelnetPath, EveryByteCrossesTheCodecAndTheBoardBothWaysWithAndWithoutBinaryMode) {
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "NVT");
    pc::TelnetCodec client;
    telnet_board::ServerTelnet server(binary);
    Negotiate(client, server);
    EXPECT_EQ(client.BinarySend(), binary);
    EXPECT_EQ(client.BinaryReceive(), binary);
    EXPECT_EQ(server.CallerBinary(), binary);
    EXPECT_EQ(server.BoardBinary(), binary);
    EXPECT_TRUE(client.RemoteEcho());
    EXPECT_EQ(server.terminal_type(), "ANSI");
    const std::string data = TrickyBytes() + "\r";  // a CR as the very last byte too
    // Up: the program's encoding, the board's decoding.
    std::string wire;
    for (char c : data) client.Encode(static_cast<uint8_t>(c), wire);
    std::string up;
    std::string reply;
    for (char c : wire) server.Decode(static_cast<uint8_t>(c), up, reply);
    EXPECT_TRUE(up == data);
    EXPECT_EQ(reply, "");
    // Down, in pieces as the board reads them from its terminal, one split before a LF.
    std::string down;
    std::string answer;
    for (const std::string& piece : {data.substr(0, 501), data.substr(501)}) {
      for (char c : server.Encode(piece)) client.Decode(static_cast<uint8_t>(c), down, answer);
    }
    EXPECT_TRUE(down == data);
    EXPECT_EQ(answer, "");
  }
}

// --- the whole program through the virtual modem --------------------------------------

struct Route {
  const char* name;
  Mode mode;
  bool phonebook;  // dial a phone-book number (with the entry's mode) instead of host:port
};

std::string RouteName(const ::testing::TestParamInfo<Route>& info) { return info.param.name; }
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

const Route kRoutes[] = {
    {"TelnetTypedHost", Mode::kTelnet, false},
    {"TelnetWithoutBinaryMode", Mode::kTelnetNvt, false},
    {"RawPhonebookEntry", Mode::kRaw, true},
};

class ThroughTheModem : public ::testing::TestWithParam<Route> {
 protected:
  // The program on a virtual modem whose phone book has 555-1234 for the board.
  void StartProgram(const TelnetBoard& board) {
    const std::string book = dir_.path + "/phone.book";
    std::ofstream(book) << "555-1234 127.0.0.1:" << board.port()
                        << (GetParam().mode == Mode::kRaw ? " raw\n" : " telnet\n");
    session_.emplace(program_session::Options("modem,phonebook=" + book));
    ASSERT_TRUE(session_->machine().ok()) << session_->machine().error();
    ASSERT_TRUE(program_session::StartToTerminal(*session_));
    ASSERT_TRUE(session_->WaitForScreenText("OK", program_session::kWait));
  }
  void Dial(TelnetBoard& board) {
    TestSession& s = *session_;
    if (GetParam().phonebook) {
      s.Type("ATDT555-1234\r");
    } else {
      s.Type("ATDT127.0.0.1:" + std::to_string(board.port()) + "\r");
    }
    ASSERT_TRUE(board.WaitConnected(program_session::kWait));
    ASSERT_TRUE(s.WaitForScreenText("CONNECT", program_session::kWait));
    ASSERT_TRUE(s.WaitForScreenText("WELCOME TO THE TEST BOARD", program_session::kWait));
  }
  void OpenMenuAndClick(int button) { menu_driver::OpenMenuAndClick(*session_, button); }
  // What the board saw of the negotiation, by the route.
  void CheckNegotiation(const telnet_board::CallRecord& record) {
    const bool binary = GetParam().mode == Mode::kTelnet;
    EXPECT_EQ(record.caller_binary, binary);
    EXPECT_EQ(record.board_binary, binary);
    if (GetParam().mode == Mode::kRaw) {
      // The program's telnet greeting (WILL BINARY, DO BINARY) would come first.
      EXPECT_NE(record.from_caller.rfind(std::string("\xff\xfb\x00\xff\xfd\x00", 6), 0), 0u);
    } else {
      EXPECT_EQ(record.terminal_type, "ANSI");
    }
  }
  telnet_board::BoardOptions BoardOptions(bool start_on_connect) const {
    telnet_board::BoardOptions options;
    options.mode = GetParam().mode;
    options.cwd = dir_.path;
    options.start_on_connect = start_on_connect;
    options.banner = "WELCOME TO THE TEST BOARD\r\n";
    options.after = kAfter;
    return options;
  }

  TempDir dir_;
  std::optional<TestSession> session_;
};

// Xmodem-1K download from sx: whole 1K blocks, so the file is exactly what sx had.
TEST_P(ThroughTheModem, AnXmodem1KDownloadFromSxArrivesByteForByte) {
  if (!peer_process::Installed("sx")) GTEST_SKIP() << "lrzsz is not installed";
  const std::string data = TrickyBytes();
  WriteHostFile(fs::path(dir_.path) / "data.bin", data);
  TelnetBoard board({"sx", "-k", "-b", "-q", "data.bin"}, BoardOptions(true));
  StartProgram(board);
  Dial(board);
  OpenMenuAndClick(Button::DownloadXmodem1K);
  ASSERT_NO_FATAL_FAILURE(menu_driver::AnswerNamePrompt(*session_, "recv.bin"));
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(board.WaitPeer(kTransferWait), 0) << board.PeerErrors();
  EXPECT_TRUE(ReadHostFile(fs::path(session_->StartDir()) / "recv.bin") == data);
  // The call is still in step: what the board sends afterwards shows in the terminal.
  EXPECT_TRUE(session_->WaitForScreenText("BACK AT THE MENU", program_session::kWait));
  CheckNegotiation(board.Record());
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

// sz started by the board while the program sits in the terminal: the automatic download
// takes it, the file arrives, and the terminal goes on with what the board sends next.
TEST_P(ThroughTheModem, AZmodemDownloadFromSzStartsByItselfAndArrivesByteForByte) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  std::string data = TrickyBytes();
  data += "\r@\r\r@\r\x18\x18\x11\x13\x91\x93\xff\xff\r";
  WriteHostFile(fs::path(dir_.path) / "auto.bin", data);
  TelnetBoard board({"sz", "-q", "auto.bin"}, BoardOptions(false));
  StartProgram(board);
  Dial(board);
  board.StartPeer();  // the board's download command
  EXPECT_EQ(board.WaitPeer(kTransferWait), 0) << board.PeerErrors();
  ASSERT_TRUE(session_->WaitForScreenText("BACK AT THE MENU", kTransferWait));
  EXPECT_TRUE(ReadHostFile(fs::path(session_->StartDir()) / "auto.bin") == data);
  CheckNegotiation(board.Record());
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

// Xmodem-1K upload to rx: the padding of the last block is the only difference.
TEST_P(ThroughTheModem, AnXmodem1KUploadToRxArrivesByteForByte) {
  if (!peer_process::Installed("rx")) GTEST_SKIP() << "lrzsz is not installed";
  const std::string data = TrickyBytes() + "tail\r";
  TelnetBoard board({"rx", "-b", "-q", "-c", "out.bin"}, BoardOptions(false));
  StartProgram(board);
  WriteHostFile(fs::path(session_->StartDir()) / "send.bin", data);
  Dial(board);
  OpenMenuAndClick(Button::UploadXmodem1K);
  menu_driver::PickName(*session_, "SEND.BIN");
  ASSERT_TRUE(session_->WaitForText(400, 5, "Xmodem1K TRANSFER", program_session::kWait));
  board.StartPeer();  // the board's upload command
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));

  EXPECT_EQ(board.WaitPeer(kTransferWait), 0) << board.PeerErrors();
  const std::string got = ReadHostFile(fs::path(dir_.path) / "out.bin");
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(got.substr(0, data.size()) == data);
  EXPECT_EQ(got.substr(data.size()), std::string(got.size() - data.size(), '\x1a'));
  EXPECT_TRUE(session_->WaitForScreenText("BACK AT THE MENU", program_session::kWait));
  CheckNegotiation(board.Record());
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

// Bytes streamed without a pause (cat behind the board, an Ascii download): the telnet
// codes fall at every place of the board's and the line's reads, and the line's flow
// control holds the board back while the program writes the file.
TEST_P(ThroughTheModem, AStreamedAsciiDownloadFromCatArrivesByteForByte) {
  std::string data;
  std::mt19937 gen(13);
  while (data.size() < 128 * 1024) {
    const std::string tricky = TrickyBytes();
    data += tricky.substr(gen() % 1024, 512 + gen() % 2048);
  }
  // Ascii ends at the first end byte.
  for (char& c : data) c = c == '\x1a' ? '\x1b' : c;
  data += '\x1a';
  WriteHostFile(fs::path(dir_.path) / "stream.bin", data);
  TelnetBoard board({"cat", "stream.bin"}, BoardOptions(false));
  StartProgram(board);
  Dial(board);
  OpenMenuAndClick(Button::DownloadAscii);
  ASSERT_NO_FATAL_FAILURE(menu_driver::AnswerNamePrompt(*session_, "stream.bin"));
  ASSERT_TRUE(session_->WaitForText(400, 5, "Ascii TRANSFER", program_session::kWait));
  board.StartPeer();
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(board.WaitPeer(kTransferWait), 0) << board.PeerErrors();
  const std::string got = ReadHostFile(fs::path(session_->StartDir()) / "stream.bin");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  CheckNegotiation(board.Record());
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

// The same the other way: an Ascii upload streamed into a program that keeps what it reads.
TEST_P(ThroughTheModem, AStreamedAsciiUploadArrivesByteForByte) {
  std::string data;
  std::mt19937 gen(14);
  while (data.size() < 64 * 1024) {
    const std::string tricky = TrickyBytes();
    data += tricky.substr(gen() % 1024, 512 + gen() % 2048);
  }
  const std::string count = std::to_string(data.size());
  TelnetBoard board({"sh", "-c", "head -c " + count + " > up.bin"}, BoardOptions(true));
  StartProgram(board);
  WriteHostFile(fs::path(session_->StartDir()) / "up.bin", data);
  Dial(board);
  OpenMenuAndClick(Button::UploadAscii);
  menu_driver::PickName(*session_, "UP.BIN");
  ASSERT_TRUE(menu_driver::OutcomeShown(*session_, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(board.WaitPeer(kTransferWait), 0) << board.PeerErrors();
  const std::string got = ReadHostFile(fs::path(dir_.path) / "up.bin");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  CheckNegotiation(board.Record());
  EXPECT_EQ(program_session::Exit(*session_), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, ThroughTheModem, ::testing::ValuesIn(kRoutes), RouteName);

}  // namespace
