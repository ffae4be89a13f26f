// The file-transfer menu through the whole program: keys and clicks into the menu, the
// picker and the name prompt, transfers against lrzsz over a pty and against a scripted
// far end, the status display as pixels and text, Esc, and the external programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/port_record.h"
#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/uart.h"
#include "protocols/xmodem_framing.h"
#include "shared/shell_state.h"
#include "support/config_file.h"
#include "support/far_end.h"
#include "support/host_files.h"
#include "support/menu_driver.h"
#include "support/peer_process.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::RandomBytes;
using host_files::TempDir;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace menu_driver;
using program_session::ClickButton;
using program_session::DrainPty;
using program_session::Options;
using screen_expect::ExpectPixels;
using screen_expect::ExpectScreenText;
using screen_expect::ExpectTextAt;

namespace {

constexpr auto kTransferWait = 90s;

class TransferMenu : public ::testing::Test {};

TEST_F(TransferMenu, Xmodem1KUploadThroughTheMenuAndThePickerReachesRx) {
  if (!peer_process::Installed("rx")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string data = RandomBytes(5000, 1);
  WriteHostFile(fs::path(s.StartDir()) / "send.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::UploadXmodem1K);
  PickName(s, "SEND.BIN");
  WaitStatus(s, "Xmodem1K TRANSFER");
  ExpectTextAt(s, {{130, 5, "FILENAME"}});
  EXPECT_EQ(s.DecodeCell(130, 5).fg, 12);
  ExpectPixels(s, {{5, 58, 3}});  // the cyan header
  peer_process::Peer rx({"rx", "-b", "-q", "-c", "out.bin"}, link, dir.path);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  ExpectTextAt(s, {{130, 15, "SEND.BIN"}});
  EXPECT_EQ(s.DecodeCell(130, 15).fg, 14);
  ExpectTextAt(s, {{250, 15, "5000"}});
  EXPECT_EQ(rx.Wait(kTransferWait), 0) << rx.ErrorOutput();
  const std::string got = ReadHostFile(fs::path(dir.path) / "out.bin");
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(got.substr(0, data.size()) == data);
  WaitMenuClosed(s);
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

TEST_F(TransferMenu, XmodemDownloadThroughThePromptStoresWhatSxSends) {
  if (!peer_process::Installed("sx")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string data = RandomBytes(3000, 2);
  WriteHostFile(fs::path(dir.path) / "data.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  peer_process::Peer sx({"sx", "-b", "-q", "data.bin"}, link, dir.path);
  OpenMenu(s);
  ClickButton(s, Button::DownloadXmodem);
  // A name with a directory part is stored in the current directory all the same.
  AnswerNamePrompt(s, "..\\..\\recv.bin");
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(sx.Wait(kTransferWait), 0) << sx.ErrorOutput();
  const std::string got = ReadHostFile(fs::path(s.StartDir()) / "recv.bin");
  ASSERT_EQ(got.size(), 3072u);  // whole blocks: the padding is kept
  EXPECT_TRUE(got.substr(0, 3000) == data);
  EXPECT_EQ(got.substr(3000), std::string(72, '\x1a'));
  WaitMenuClosed(s);
}

// A sender that never answers "C": after four of them the receiver asks with NAK and
// takes 132-byte blocks with the one-byte checksum. The silence runs on the machine's
// virtual clock; sx starts only after the fall-back and is asked with that NAK, so every
// block it sends is checked by the checksum. 258 blocks: the block number wraps.
TEST_F(TransferMenu, XmodemDownloadFallsBackToTheChecksumAndStoresWhatSxSends) {
  if (!peer_process::Installed("sx")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string data = RandomBytes(33000, 9);  // 257 whole blocks and 104 bytes
  WriteHostFile(fs::path(dir.path) / "data.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::DownloadXmodem);
  WaitNamePrompt(s);
  pc::BiosClock& clock = s.machine().clock();
  clock.UseVirtualClock(clock.Ticks());
  const std::string asked = std::string("CCCC") + static_cast<char>(XmChar::Nak);
  std::string seen;
  bool fell_back = false;
  {
    // What the receiver asks for while nobody answers, read here so that sx sees none of it.
    far_end::PtyFarEnd far(link);
    ASSERT_TRUE(far.ok());
    s.Type("check.bin\r");
    fell_back = s.WaitFor(
        [&] {
          seen += far.Read(5ms);
          if (seen.size() >= asked.size()) return true;
          clock.AdvanceVirtual(5);
          return false;
        },
        kTransferWait);
  }
  ASSERT_TRUE(fell_back) << seen;
  ASSERT_EQ(seen, asked);
  // The next time-out (182 ticks on) asks with NAK again: sx takes it, queued or when
  // it comes. Less than twice the wait: one NAK.
  peer_process::Peer sx({"sx", "-b", "-q", "data.bin"}, link, dir.path);
  clock.AdvanceVirtual(190);
  // The clock stands still from here: no time-out can interfere with the blocks.
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(sx.Wait(kTransferWait), 0) << sx.ErrorOutput();
  ExpectTextAt(s, {{250, 25, "33024"}});
  const std::string got = ReadHostFile(fs::path(s.StartDir()) / "check.bin");
  ASSERT_EQ(got.size(), 33024u);  // whole blocks: the last one keeps its padding
  EXPECT_TRUE(got.substr(0, data.size()) == data);
  EXPECT_EQ(got.substr(data.size()), std::string(24, '\x1a'));
  clock.AdvanceVirtual(91);
  const bool closed = s.WaitFor(
      [&] {
        clock.AdvanceVirtual(2);
        return MainRowShown(s);
      },
      kWait);
  EXPECT_TRUE(closed);
}

// Esc in the middle of a download cancels it at the far end too: sx gives up.
TEST_F(TransferMenu, EscDuringADownloadFromSxEndsBothSides) {
  if (!peer_process::Installed("sx")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  pc::MachineOptions options = Options("pty:" + link);
  options.paced = true;  // 2400 bps: the transfer lasts long enough to be stopped
  TestSession s(options);
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  WriteHostFile(fs::path(dir.path) / "data.bin", RandomBytes(60000, 3));
  ASSERT_TRUE(StartOnPty(s, link));
  peer_process::Peer sx({"sx", "-b", "-q", "data.bin"}, link, dir.path);
  OpenMenu(s);
  ClickButton(s, Button::DownloadXmodem);
  AnswerNamePrompt(s, "part.bin");
  ASSERT_TRUE(s.WaitForText(250, 25, "256", kTransferWait)) << s.DecodeText(250, 25, 6);
  s.Type("\x1b");
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER FAILED 9902", kTransferWait));
  EXPECT_NE(sx.Wait(kTransferWait), 0);
  // The partial file stays.
  const std::string part = ReadHostFile(fs::path(s.StartDir()) / "part.bin");
  EXPECT_GE(part.size(), 256u);
  EXPECT_LT(part.size(), 60000u);
}

// The editor opened with T over a paced download from sx: the transfer goes on while keys
// are typed, its figures move into the editor's STATUS box, and closing the editor (the
// transfer still running) gives the transfer's screen back.
TEST_F(TransferMenu, TheEditorOverADownloadFromSxTakesTypingWhileTheFileArrives) {
  if (!peer_process::Installed("sx")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  pc::MachineOptions options = Options("pty:" + link);
  options.paced = true;  // 2400 bps: about 14 s for the file, long enough to type over
  TestSession s(options);
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string data = RandomBytes(3072, 4);
  WriteHostFile(fs::path(dir.path) / "data.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  peer_process::Peer sx({"sx", "-b", "-q", "data.bin"}, link, dir.path);
  OpenMenu(s);
  ClickButton(s, Button::DownloadXmodem);
  AnswerNamePrompt(s, "edit.bin");
  WaitStatus(s, "Xmodem TRANSFER");
  s.Type("T");
  auto grid_row = [&](int r) {
    std::string text = s.DecodeText(0, r * 16 + 56, 80);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(370, 10, 13) == " Vindo STATUS"; }, kWait));
  const std::string first = "Typed while the file comes in";
  const std::string second = "and a second line.";
  s.Type(first + "\r" + second);
  ASSERT_TRUE(s.WaitFor([&] { return grid_row(2) == second; }, kWait)) << grid_row(2);
  EXPECT_EQ(grid_row(1), first);
  // Progress in the dark-grey box: the name, the size unknown to Xmodem, bytes that grow.
  auto box_bytes = [&] { return std::atoi(s.DecodeText(490, 30, 6).c_str()); };
  ASSERT_TRUE(s.WaitFor([&] { return box_bytes() >= 128; }, kWait)) << s.DecodeText(490, 30, 6);
  ExpectTextAt(s, {{370, 20, "EDIT.BIN"}});
  ExpectPixels(s, {{372, 58, 8}});
  const int seen = box_bytes();
  ASSERT_TRUE(s.WaitFor([&] { return box_bytes() > seen; }, kWait)) << s.DecodeText(490, 30, 6);
  ASSERT_LT(box_bytes(), 3072) << "the transfer ended before the editor could be closed";
  // Closed (the text given up): the transfer's screen is back and still counting.
  s.Type("\x1b");
  ASSERT_TRUE(s.WaitForText(225, 110, "CHANGES NOT SAVED", kWait));
  ClickButton(s, Button::EditorLoseIt);
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(370, 10, 13) != " Vindo STATUS"; }, kWait));
  ASSERT_TRUE(s.WaitForText(130, 15, "EDIT.BIN", kWait)) << s.DecodeText(130, 15, 8);
  ExpectTextAt(s, {{130, 5, "FILENAME"}, {400, 5, "Xmodem TRANSFER"}});
  ExpectPixels(s, {{5, 58, 3}});
  ExpectScreenText(s, "Vamrix IS READY.");
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  ExpectTextAt(s, {{250, 25, "3072"}});
  EXPECT_EQ(sx.Wait(kTransferWait), 0) << sx.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(s.StartDir()) / "edit.bin") == data);
  WaitMenuClosed(s);
}

// A far end on a loopback line, scripted by the test.
class MenuFarEnd : public ::testing::Test, protected far_end::ScriptedFarEnd {
 protected:
  static std::string Block(uint8_t number, const std::string& data) {
    return far_end::XmodemBlock(XmChar::Soh, number, data);
  }
  void StartDownload(int button) {
    Start(s_);
    ASSERT_TRUE(Sent("ATZ\r\r"));
    seen_.clear();
    OpenMenu(s_);
    ClickButton(s_, button);
    AnswerNamePrompt(s_, "in.txt");
  }
  TestSession& s_ = session_;
};

TEST_F(MenuFarEnd, TheStatusShowsBytesAndErrorsAndEscCancelsWithTheCodeShown) {
  StartDownload(162);
  ASSERT_TRUE(Sent("C"));
  WaitStatus(s_, "Xmodem TRANSFER");
  far().FarWrite(Block(1, std::string(128, 'q')));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Ack)));
  ASSERT_TRUE(s_.WaitForText(250, 25, "128", kWait)) << s_.DecodeText(250, 25, 4);
  ExpectTextAt(s_, {{130, 15, "IN.TXT"}});
  // A damaged block: NAKed, and the error shows under LAST STATUS.
  std::string bad = Block(2, std::string(128, 'r'));
  bad[10] ^= 0x40;
  far().FarWrite(bad);
  ASSERT_TRUE(Sent(std::string(1, XmChar::Nak)));
  EXPECT_TRUE(s_.WaitForText(130, 50, "1", kWait)) << s_.DecodeText(130, 50, 2);
  EXPECT_EQ(s_.DecodeCell(130, 50).fg, 14);
  // Esc: three CANs go out, the outcome is shown, the menu closes.
  s_.Type("\x1b");
  ASSERT_TRUE(Sent(std::string(3, XmChar::Can)));
  ASSERT_TRUE(OutcomeShown(s_, "TRANSFER FAILED 9902", kWait));
  EXPECT_EQ(s_.DecodeCell(400, 24).fg, 4);
  // The reason beside the code, in the same colour.
  EXPECT_TRUE(s_.WaitForText(400, 36, "CANCELLED", kWait)) << s_.DecodeText(400, 36, 22);
  EXPECT_EQ(s_.DecodeCell(400, 36).fg, 4);
  EXPECT_FALSE(s_.machine().speaker().Events().empty());
  WaitMenuClosed(s_);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), std::string(128, 'q'));
}

TEST_F(MenuFarEnd, TOpensTheEditorOverARunningTransferWhoseStatusMovesIntoABox) {
  StartDownload(162);
  ASSERT_TRUE(Sent("C"));
  WaitStatus(s_, "Xmodem TRANSFER");
  s_.Type("T");
  // The editor's own button row.
  ASSERT_TRUE(s_.WaitFor([&] {
    for (int y : {6, 7, 8}) {
      if (s_.DecodeText(93, y, 3) == "NEW") return true;
    }
    return false;
  }, kWait));
  // The transfer goes on behind it; its status is drawn in the dark-grey box.
  far().FarWrite(Block(1, std::string(128, 'e')));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Ack)));
  ASSERT_TRUE(s_.WaitForText(490, 30, "128", kWait)) << s_.DecodeText(490, 30, 4);
  ExpectPixels(s_, {{372, 58, 8}});
  ExpectTextAt(s_, {{370, 20, "IN.TXT"}});
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Nak)));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Ack)));
  // The editor stays until it is closed; then the menu closes as after any transfer.
  ASSERT_TRUE(s_.WaitFor([&] { return !s_.machine().speaker().Events().empty(); }, kWait));
  s_.Type("\x1b");
  WaitMenuClosed(s_, 20s);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), std::string(128, 'e'));
}

// Load's picker over a running transfer: the transfer goes on, the status draws nothing on
// the picker's screen, and the picked file is loaded into the editor.
TEST_F(MenuFarEnd, TheEditorsPickerOverATransferLetsItRunAndDrawsNoStatus) {
  WriteHostFile(fs::path(s_.StartDir()) / "note.txt", "picked during the transfer\r\n");
  StartDownload(162);
  ASSERT_TRUE(Sent("C"));
  WaitStatus(s_, "Xmodem TRANSFER");
  s_.Type("T");
  ASSERT_TRUE(s_.WaitFor([&] { return s_.DecodeText(370, 10, 13) == " Vindo STATUS"; }, kWait));
  s_.KeyName("alt-l");
  int row = -1;
  ASSERT_TRUE(s_.WaitFor(
      [&] {
        for (int r = 0; r < 26; ++r) {
          if (s_.DecodeText(10, 15 * r + 10, 8) == "NOTE.TXT") row = r;
        }
        return row >= 0;
      },
      kWait));
  far().FarWrite(Block(1, std::string(128, 'p')));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Ack)));
  // Acknowledged, so the status has been asked to show 128 bytes: nowhere on the picker.
  const uint64_t before = s_.machine().idle().Waits();
  ASSERT_TRUE(s_.WaitFor([&] { return s_.machine().idle().Waits() - before > 20; }, kWait));
  EXPECT_NE(s_.Pixel(372, 58), 8);
  EXPECT_NE(s_.DecodeText(490, 30, 3), "128");
  ExpectTextAt(s_, {{10, 15 * row + 10, "NOTE.TXT"}});
  s_.Click(60, 15 * row + 12);
  ASSERT_TRUE(s_.WaitFor([&] { return s_.DecodeText(0, 72, 26) == "picked during the transfer"; }, kWait))
      << s_.DecodeText(0, 72, 26);
  // The editor is back: the next block shows in its box.
  far().FarWrite(Block(2, std::string(128, 'q')));
  ASSERT_TRUE(s_.WaitForText(490, 30, "256", kWait)) << s_.DecodeText(490, 30, 4);
  ExpectPixels(s_, {{372, 58, 8}});
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Nak)));
  far().FarWrite(std::string(1, XmChar::Eot));
  ASSERT_TRUE(Sent(std::string(1, XmChar::Ack)));
  ASSERT_TRUE(s_.WaitFor([&] { return !s_.machine().speaker().Events().empty(); }, kWait));
  s_.Type("\x1b");  // loaded and unchanged: the editor closes at once
  WaitMenuClosed(s_, 20s);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), std::string(128, 'p') + std::string(128, 'q'));
}

TEST_F(MenuFarEnd, AsciiDownloadStoresBytesUnchangedUpToTheEndByte) {
  StartDownload(157);
  WaitStatus(s_, "Ascii TRANSFER");
  const std::string text = std::string("line one\r\nline two\n\r") + std::string(100, 'z');
  // The end byte is found when its block is written: a block of 60 must fill first.
  far().FarWrite(text + "\x1a" + std::string(70, 'a'));
  ASSERT_TRUE(OutcomeShown(s_, "TRANSFER COMPLETE", kWait));
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), text + "\x1a");
  WaitMenuClosed(s_);
}

TEST_F(MenuFarEnd, AnAsciiDownloadStoppedWithEscKeepsTheBytesCollected) {
  StartDownload(157);
  WaitStatus(s_, "Ascii TRANSFER");
  far().FarWrite("only thirty bytes, not sixty.\r");
  // Every byte has left the line and the UART (the handler has put them in the ring,
  // nothing is pending) ...
  ASSERT_TRUE(s_.WaitFor(
      [&] { return far().Pending() == 0 && !s_.machine().ComUart(0)->InterruptOutput(); }, kWait));
  // ... and the program has since gone idle twice: it waits only after many polls that
  // found nothing, so the bytes are out of the ring and collected.
  const uint64_t before = s_.machine().idle().Waits();
  ASSERT_TRUE(s_.WaitFor([&] { return s_.machine().idle().Waits() - before >= 2; }, kWait));
  s_.Type("\x1b");
  ASSERT_TRUE(OutcomeShown(s_, "TRANSFER COMPLETE", kWait));
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), "only thirty bytes, not sixty.\r");
}

TEST_F(MenuFarEnd, AnAsciiDownloadOntoAnExistingFileFailsWithItsCodeAndLeavesTheFile) {
  WriteHostFile(fs::path(s_.StartDir()) / "in.txt", "keep me");
  StartDownload(157);
  ASSERT_TRUE(OutcomeShown(s_, "TRANSFER FAILED 9911", kWait));
  EXPECT_TRUE(s_.WaitForText(400, 36, "FILE EXISTS", kWait)) << s_.DecodeText(400, 36, 24);
  EXPECT_EQ(ReadHostFile(fs::path(s_.StartDir()) / "in.txt"), "keep me");
}

TEST_F(MenuFarEnd, AsciiUploadSendsTheFileByteForByte) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "row " + std::to_string(i) + "\r\n\n\r\t";
  text += std::string("\x1a\x00\xff", 3);
  WriteHostFile(fs::path(s_.StartDir()) / "up.txt", text);
  Start(s_);
  ASSERT_TRUE(Sent("ATZ\r\r"));
  seen_.clear();
  OpenMenu(s_);
  ClickButton(s_, Button::UploadAscii);
  PickName(s_, "UP.TXT");
  ASSERT_TRUE(OutcomeShown(s_, "TRANSFER COMPLETE", kWait));
  ASSERT_TRUE(Sent(text));
  std::this_thread::sleep_for(100ms);
  seen_ += far().FarRead();
  EXPECT_EQ(seen_, text);  // nothing added, nothing translated
}

TEST_F(MenuFarEnd, AnEmptyNameAbortsTheDownloadAndEscLeavesTheMenu) {
  Start(s_);
  OpenMenu(s_);
  ClickButton(s_, Button::DownloadXmodem);
  AnswerNamePrompt(s_, "");
  ASSERT_TRUE(s_.WaitFor([&] { return s_.Pixel(30, 420) != 3; }, kWait));  // the menu again
  EXPECT_TRUE(s_.WaitForText(100, 60, "UPLOAD PROTOCOLS", kWait));
  s_.Type("\x1b");
  WaitMenuClosed(s_);
  EXPECT_FALSE(fs::exists(fs::path(s_.StartDir()) / "in.txt"));
}

}  // namespace

namespace {

// vamrix.cfg with the defaults and external protocols 1 (sz) and 2 (rz).
void WriteConfig(const fs::path& dir) {
  config_file::Config config = config_file::DefaultConfig();
  config.ExternalProtocol[0] = {"SZ", "/usr/bin/sz", "-q", ""};
  config.ExternalProtocol[1] = {"RZ", "/usr/bin/rz", "", "-q"};
  config.AutoDownload = "n";
  config_file::WriteConfig(dir, config);
}

// The names the picker shows in its first column.
std::vector<std::string> FirstColumn(TestSession& s) {
  std::vector<std::string> names;
  for (int r = 0; r < 26; ++r) {
    std::string text = s.DecodeText(10, 15 * r + 10, 12);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) names.push_back(text);
  }
  return names;
}

// After a change of path (Alt-P) the picker starts from the new current directory.
TEST_F(TransferMenu, ThePickerStartsFromTheDirectoryAChangeOfPathChose) {
  TestSession s(Options("loopback"));
  fs::create_directories(fs::path(s.StartDir()) / "sub");
  WriteHostFile(fs::path(s.StartDir()) / "sub" / "insub.txt", "x");
  WriteHostFile(fs::path(s.StartDir()) / "athome.txt", "y");
  Start(s);
  s.KeyName("alt-p");
  // The question's field holds the current directory once it is drawn.
  ASSERT_TRUE(s.WaitForText(170, 100, "V:\\ ", kWait)) << s.DecodeText(170, 100, 28);
  for (int i = 0; i < 3; ++i) s.KeyName("backspace");
  s.Type("V:\\SUB");
  s.KeyName("enter");
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(160, 75, 24) != "TYPE IN NEW CURRENT PATH"; },
                        kWait));
  OpenMenu(s);
  ClickButton(s, Button::UploadXmodem1K);  // the picker
  ASSERT_TRUE(s.WaitForText(260, 442, "V:\\SUB\\", kWait)) << s.DecodeText(260, 442, 20);
  PickName(s, "INSUB.TXT");
  EXPECT_TRUE(s.WaitFor(
      [&] {
        const std::vector<std::string> names = FirstColumn(s);
        return std::find(names.begin(), names.end(), "ATHOME.TXT") == names.end();
      },
      kWait))
      << "the picker shows the start directory";
}

TEST_F(TransferMenu, AnExternalUploadRunsSzWithThePickedNamesAsSeparateArguments) {
  if (!peer_process::Installed("sz") || !peer_process::Installed("rz")) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  WriteConfig(start);
  const std::string plain = RandomBytes(2000, 5);
  // A host name that a shell would take for two commands: it must reach sz as one file.
  const std::string tricky_name = "a b;$(touch pwned).txt";
  const std::string tricky = RandomBytes(700, 6);
  WriteHostFile(start / "plain.bin", plain);
  WriteHostFile(start / tricky_name, tricky);
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::UploadExternal1);
  PickName(s, "PLAIN.BIN");
  // The other file shows under its 8.3 alias.
  std::string alias;
  for (const std::string& name : FirstColumn(s)) {
    if (name[0] == 'A') alias = name;
  }
  ASSERT_FALSE(alias.empty());
  PickName(s, alias);
  ASSERT_TRUE(s.WaitForText(110, 412, " PLAIN.BIN " + alias, kWait)) << s.DecodeText(110, 412, 30);
  peer_process::Peer rz({"rz", "-q", "-y"}, link, dir.path);
  s.Type("l");
  EXPECT_EQ(rz.Wait(kTransferWait), 0) << rz.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "plain.bin") == plain);
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / tricky_name) == tricky);
  EXPECT_FALSE(fs::exists(start / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "pwned"));
  WaitMenuClosed(s);
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

TEST_F(TransferMenu, AnExternalDownloadRunsRzWithItsReceiveArguments) {
  if (!peer_process::Installed("sz") || !peer_process::Installed("rz")) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  WriteConfig(s.StartDir());
  const std::string data = RandomBytes(4000, 8);
  WriteHostFile(fs::path(dir.path) / "far.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  peer_process::Peer sz({"sz", "-q", "far.bin"}, link, dir.path);
  ClickButton(s, Button::DownloadExternal2);
  EXPECT_EQ(sz.Wait(kTransferWait), 0) << sz.ErrorOutput();
  // rz may wait out the end of the session after sz has gone.
  WaitMenuClosed(s, kTransferWait);
  EXPECT_TRUE(ReadHostFile(fs::path(s.StartDir()) / "far.bin") == data);
}

TEST_F(MenuFarEnd, AnExternalUploadWhosePickerIsCancelledRunsNothing) {
  Start(s_);
  OpenMenu(s_);
  ClickButton(s_, Button::UploadExternal1);
  ASSERT_TRUE(s_.WaitForText(260, 442, "V:\\", kWait));
  s_.Type("\x1b");
  WaitMenuClosed(s_);
  EXPECT_FALSE(fs::exists(fs::path(s_.StartDir()) / "pwned"));
}

}  // namespace

namespace {

// Ymodem batches through the menu and the picker in tagged-list mode.
class MenuYmodem : public TransferMenu {
 protected:
  void SetUp() override {
    if (!peer_process::Installed("sb") || !peer_process::Installed("rb")) {
      GTEST_SKIP() << "lrzsz is not installed";
    }
  }
};

// Two of three files tagged: rb gets those two, whole and in their sizes.
TEST_F(MenuYmodem, AnUploadSendsTheTaggedFiles) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  const std::string one = RandomBytes(3000, 21);
  const std::string three = RandomBytes(1025, 23);
  WriteHostFile(start / "one.bin", one);
  WriteHostFile(start / "two.bin", RandomBytes(100, 22));
  WriteHostFile(start / "three.bin", three);
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::UploadYmodem);
  PickName(s, "ONE.BIN");
  PickName(s, "THREE.BIN");
  ASSERT_TRUE(s.WaitForText(490, 15 * 2 + 55, "THREE.BIN", kWait)) << s.DecodeText(490, 85, 12);
  s.Type("l");
  WaitStatus(s, "Ymodem TRANSFER");
  peer_process::Peer rb({"rb", "-q"}, link, dir.path);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(rb.Wait(kTransferWait), 0) << rb.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "one.bin") == one);
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "three.bin") == three);
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "two.bin"));
  WaitMenuClosed(s);
}

// "All files" after the picker was taken to another directory sends that directory's
// files, not those of the directory it started from.
TEST_F(MenuYmodem, AllFilesSendsTheDirectoryThePickerShows) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  fs::create_directories(start / "sub");
  const std::string x1 = RandomBytes(2000, 31);
  const std::string x2 = RandomBytes(129, 32);
  WriteHostFile(start / "sub" / "x1.bin", x1);
  WriteHostFile(start / "sub" / "x2.bin", x2);
  WriteHostFile(start / "home.bin", "stays home");
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::UploadYmodemG);  // rb answers "C": acknowledged blocks
  ASSERT_TRUE(s.WaitForText(260, 442, "V:\\", kWait)) << s.DecodeText(260, 442, 20);
  PickName(s, "HOME.BIN");  // tagged, then replaced by "all files" of the other directory
  s.Type("u");
  s.Type("p");
  for (int i = 0; i < 5; ++i) s.KeyName("backspace");
  s.Type("V:\\SUB\r");
  PickName(s, "X1.BIN");  // the grid shows the new directory
  s.Type("u");
  s.Type("t");
  s.Type("l");
  WaitStatus(s, "YmodemG TRANSFER");
  peer_process::Peer rb({"rb", "-q"}, link, dir.path);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(rb.Wait(kTransferWait), 0) << rb.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "x1.bin") == x1);
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "x2.bin") == x2);
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "home.bin"));
  WaitMenuClosed(s);
}

// A download takes the names from the sender and makes the files in the current
// directory, cut to their sizes.
TEST_F(MenuYmodem, ADownloadStoresTheFilesUnderTheSendersNames) {
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string a = RandomBytes(1500, 41);
  const std::string b = RandomBytes(1, 42);
  WriteHostFile(fs::path(dir.path) / "a.dat", a);
  WriteHostFile(fs::path(dir.path) / "b.dat", b);
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::DownloadYmodem);  // no name asked
  WaitStatus(s, "Ymodem TRANSFER");
  peer_process::Peer sb({"sb", "-q", "a.dat", "b.dat"}, link, dir.path);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(sb.Wait(kTransferWait), 0) << sb.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(s.StartDir()) / "a.dat") == a);
  EXPECT_TRUE(ReadHostFile(fs::path(s.StartDir()) / "b.dat") == b);
  WaitMenuClosed(s);
}

}  // namespace

namespace {

// The names sz sends are lower case; we store the DOS form of each in the start directory.
std::string LocalName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// The Zmodem download button: the sender names the files, every one arrives byte for
// byte in the current directory, the menu closes.
TEST_F(TransferMenu, ZmodemDownloadButtonTakesABatchFromSz) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.bin", RandomBytes(1, 21)}, {"two.bin", RandomBytes(4096, 22)}, {"three.bin", ""},
      {"four.bin", RandomBytes(1025, 23)}, {"five.bin", RandomBytes(100000, 24)}};
  std::vector<std::string> args = {"sz", "-q"};
  for (const auto& [name, data] : files) {
    WriteHostFile(fs::path(dir.path) / name, data);
    args.push_back(name);
  }
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::DownloadZmodem);
  WaitStatus(s, "Zmodem TRANSFER");
  peer_process::Peer sz(args, link, dir.path);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(sz.Wait(kTransferWait), 0) << sz.ErrorOutput();
  for (const auto& [name, data] : files) {
    const fs::path got = fs::path(s.StartDir()) / LocalName(name);
    EXPECT_TRUE(fs::exists(got)) << name;
    EXPECT_TRUE(ReadHostFile(got) == data) << name;
  }
  WaitMenuClosed(s);
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

// sz started at the far end while the program sits in the terminal: the download starts
// by itself, the file arrives, and what the far end sends afterwards is on the screen.
TEST_F(TransferMenu, SzStartedAtTheFarEndDownloadsByItselfAndTheTerminalGoesOn) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string data = RandomBytes(50000, 31);
  WriteHostFile(fs::path(dir.path) / "auto.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  peer_process::Peer board({"sh", "-c", "sz -q auto.bin && sleep 1 && printf 'BOARD SAYS BYE\\r\\n'"},
                           link, dir.path);
  ASSERT_TRUE(s.WaitForScreenText("BOARD SAYS BYE", kTransferWait));
  EXPECT_EQ(board.Wait(kTransferWait), 0) << board.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(s.StartDir()) / "auto.bin") == data);
  ASSERT_TRUE(WaitMainRow(s, kTransferWait));
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

// The Zmodem upload button: the tagged files go to rz in their order.
TEST_F(TransferMenu, ZmodemUploadSendsTheTaggedFilesToRz) {
  if (!peer_process::Installed("rz")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string first = RandomBytes(7000, 41);
  const std::string second = RandomBytes(1024, 42);
  WriteHostFile(fs::path(s.StartDir()) / "first.bin", first);
  WriteHostFile(fs::path(s.StartDir()) / "second.bin", second);
  WriteHostFile(fs::path(s.StartDir()) / "other.bin", "not tagged");
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::UploadZmodem);
  PickName(s, "FIRST.BIN");
  ASSERT_TRUE(s.WaitForText(490, 70, "FIRST.BIN", kWait)) << s.DecodeText(490, 70, 10);
  PickName(s, "SECOND.BIN");
  ASSERT_TRUE(s.WaitForText(490, 85, "SECOND.BIN", kWait)) << s.DecodeText(490, 85, 10);
  s.Type("L");
  WaitStatus(s, "Zmodem TRANSFER");
  peer_process::Peer rz({"rz", "-q"}, link, dir.path);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(rz.Wait(kTransferWait), 0) << rz.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "first.bin") == first);
  EXPECT_TRUE(ReadHostFile(fs::path(dir.path) / "second.bin") == second);
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "other.bin"));
  WaitMenuClosed(s);
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

// The editor opened with T over an automatic download stays the user's after the
// download has ended: keys still go to it, and closing it gives the terminal back.
TEST_F(TransferMenu, TheEditorOverAnAutomaticDownloadIsDrivenUntilItCloses) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  pc::MachineOptions options = Options("pty:" + link);
  options.paced = true;  // 2400 bps: the download lasts long enough to open the editor
  TestSession s(options);
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const std::string data = RandomBytes(2500, 91);
  WriteHostFile(fs::path(dir.path) / "slow.bin", data);
  ASSERT_TRUE(StartOnPty(s, link));
  peer_process::Peer sz({"sz", "-q", "slow.bin"}, link, dir.path);
  WaitStatus(s, "Zmodem TRANSFER");
  s.Type("T");
  ASSERT_TRUE(s.WaitFor([&] { return s.DecodeText(370, 10, 13) == " Vindo STATUS"; }, kWait));
  auto grid_row = [&](int r) {
    std::string text = s.DecodeText(0, r * 16 + 56, 80);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  s.Type("during");
  ASSERT_TRUE(s.WaitFor([&] { return grid_row(1) == "during"; }, kWait)) << grid_row(1);
  EXPECT_EQ(sz.Wait(kTransferWait), 0) << sz.ErrorOutput();
  ASSERT_TRUE(s.WaitFor([&] { return ReadHostFile(fs::path(s.StartDir()) / "slow.bin") == data; }, kWait));
  // The download is over; the editor still takes the keys.
  s.Type(" after");
  ASSERT_TRUE(s.WaitFor([&] { return grid_row(1) == "during after"; }, kWait)) << grid_row(1);
  EXPECT_EQ(s.DecodeText(370, 10, 13), " Vindo STATUS");
  s.Type("\x1b");
  ASSERT_TRUE(s.WaitForText(225, 110, "CHANGES NOT SAVED", kWait));
  ClickButton(s, Button::EditorLoseIt);
  ASSERT_TRUE(WaitMainRow(s, kTransferWait));
  ASSERT_TRUE(s.WaitForScreenText("Vamrix IS READY.", kWait));
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

// Esc in the middle of a Zmodem download cancels it at the far end too; the terminal is
// usable afterwards.
TEST_F(TransferMenu, EscDuringAZmodemDownloadEndsBothSides) {
  if (!peer_process::Installed("sz")) GTEST_SKIP() << "lrzsz is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  // Long enough to be stopped on a fast line.
  const size_t size = 32u << 20;
  WriteHostFile(fs::path(dir.path) / "long.bin", RandomBytes(size, 92));
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  ClickButton(s, Button::DownloadZmodem);
  WaitStatus(s, "Zmodem TRANSFER");
  peer_process::Peer sz({"sz", "-q", "long.bin"}, link, dir.path);
  ASSERT_TRUE(s.WaitFor([&] { return std::atoi(s.DecodeText(250, 25, 9).c_str()) >= 100000; }, kTransferWait))
      << s.DecodeText(250, 25, 9);
  s.Type("\x1b");
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER FAILED 9902", kTransferWait));
  EXPECT_NE(sz.Wait(kTransferWait), 0);
  const std::string part = ReadHostFile(fs::path(s.StartDir()) / "long.bin");
  EXPECT_LT(part.size(), size);
  WaitMenuClosed(s);
  s.KeyName("alt-x");
  EXPECT_EQ(s.WaitExit(kWait), 0);
}

namespace {

// vamrix.cfg with "SOFTWARE FLOW CONTROL = YES" (line 9) and hardware flow off (line 8):
// XON/XOFF is the line's only flow control.
void WriteSoftwareFlowConfig(const fs::path& dir) {
  config_file::Config config = config_file::DefaultConfig();
  config.HardwareFlow = "n";
  config.SoftwareFlow = "y";
  config.ExternalProtocol = {};
  config.AutoDownload = "n";
  config_file::WriteConfig(dir, config);
}

// Every byte value, the flow characters in runs among them.
std::string FlowBytes() {
  std::string s;
  for (int round = 0; round < 6; ++round) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  for (char c : {'\x11', '\x13', '\x91', '\x93'}) s.append(150, c);
  return s + RandomBytes(400, 61);
}

// The port obeys and sends XON/XOFF at the program's levels, and hardware flow is off.
void ExpectSoftwareFlowOn() {
  ASSERT_NE(Port, nullptr);
  EXPECT_EQ(Port->SwFlowOptions.load(), 3);
  EXPECT_EQ(Port->XoffLevel.load(), 1800);
  EXPECT_EQ(Port->XonLevel.load(), 278);
  EXPECT_EQ(Port->HwRxMask.load(), 0);
}

// With the setting on, a file of every byte value goes through the menu both ways
// against lrzsz, and the port has its XON/XOFF back afterwards.
TEST_F(TransferMenu, TransfersWithSoftwareFlowControlOnMoveEveryByteAndKeepTheSetting) {
  struct Case {
    const char* name;
    int button;
    bool upload;
    std::vector<std::string> peer;
    bool padded;  // Xmodem: whole blocks
  };
  const std::vector<Case> cases = {
      {"Xmodem-1K download from sx -k", 163, false, {"sx", "-b", "-q", "-k", "flow.bin"}, true},
      {"Ymodem download from sb", 160, false, {"sb", "-q", "flow.bin"}, false},
      {"Xmodem-1K upload to rx", 143, true, {"rx", "-b", "-q", "-c", "flow.bin"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!peer_process::Installed(c.peer[0])) GTEST_SKIP() << "lrzsz is not installed";
    TempDir dir;
    const std::string link = dir.path + "/com1";
    TestSession s(Options("pty:" + link));
    ASSERT_TRUE(s.machine().ok()) << s.machine().error();
    WriteSoftwareFlowConfig(s.StartDir());
    const std::string data = FlowBytes();
    const fs::path from = c.upload ? fs::path(s.StartDir()) : fs::path(dir.path);
    const fs::path to = c.upload ? fs::path(dir.path) : fs::path(s.StartDir());
    WriteHostFile(from / "flow.bin", data);
    Start(s);
    ExpectSoftwareFlowOn();
    ASSERT_TRUE(DrainPty(link, "ATZ\r\r"));
    OpenMenu(s);
    ClickButton(s, c.button);
    if (c.upload) {
      PickName(s, "FLOW.BIN");
    } else if (c.padded) {
      AnswerNamePrompt(s, "flow.bin");
    }
    peer_process::Peer peer(c.peer, link, dir.path);
    ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
    const std::string got = ReadHostFile(to / "flow.bin");
    if (c.padded) {
      ASSERT_GE(got.size(), data.size());
      EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << "data differs";
      EXPECT_EQ(got.substr(data.size()), std::string(got.size() - data.size(), '\x1a'));
    } else {
      EXPECT_TRUE(got == data) << "data differs, " << got.size() << " bytes";
    }
    WaitMenuClosed(s);
    ExpectSoftwareFlowOn();
    s.KeyName("alt-x");
    EXPECT_EQ(s.WaitExit(kWait), 0);
  }
}

// A download cancelled with Esc gives the port its XON/XOFF back too.
TEST_F(MenuFarEnd, ADownloadCancelledWithEscGivesSoftwareFlowControlBack) {
  WriteSoftwareFlowConfig(s_.StartDir());
  StartDownload(162);
  ASSERT_TRUE(Sent("C"));
  WaitStatus(s_, "Xmodem TRANSFER");
  s_.Type("\x1b");
  ASSERT_TRUE(Sent(std::string(3, XmChar::Can)));
  ASSERT_TRUE(OutcomeShown(s_, "TRANSFER FAILED 9902", kWait));
  WaitMenuClosed(s_);
  ExpectSoftwareFlowOn();
  // And it acts: held by an XOFF, a typed key waits for the XON.
  seen_.clear();
  far().FarWrite("\x13");
  ASSERT_TRUE(s_.WaitFor([&] { return Port->TxHeldByXoff.load(); }, kWait));
  s_.Type("k");
  const uint64_t before = s_.machine().idle().Waits();
  ASSERT_TRUE(s_.WaitFor([&] { return s_.machine().idle().Waits() - before > 20; }, kWait));
  seen_ += far().FarRead();
  EXPECT_EQ(seen_.find('k'), std::string::npos);
  far().FarWrite("\x11");
  ASSERT_TRUE(Sent("k"));
}

}  // namespace
