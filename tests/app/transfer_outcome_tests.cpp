// How a transfer ends in words: the reason beside every code a transfer can end with,
// the outcome a batch with files passed over gets, the uploads' next-file source over a
// real DOS directory, the status and outcome lines as pixels, and the abort test's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/transfer_menu.h"
#include "app/transfer_outcome.h"
#include "comm/comm_status.h"
#include "editor/text_editor.h"
#include "protocols/framework.h"
#include "shared/shell_state.h"
#include "support/program_board.h"
#include "support/screen_text.h"

namespace {

struct ReasonRow {
  uint16_t code;
  bool receiving;
  bool user_stopped;
  bool carrier_lost;
  const char* reason;
};

const ReasonRow kReasons[] = {
    {0, false, false, false, ""},
    {9908, true, false, false, ""},  // the end mark of a receive that went well
    {2, false, false, false, "FILE NOT FOUND"},
    {2, true, false, false, "CANNOT CREATE FILE"},
    {3, false, false, false, "PATH NOT FOUND"},
    {3, true, false, false, "CANNOT CREATE FILE"},
    {5, true, false, false, "CANNOT CREATE FILE"},
    {5, false, false, false, "CANNOT OPEN FILE"},
    {4, true, false, false, "TOO MANY OPEN FILES"},
    {8, false, false, false, "OUT OF MEMORY"},
    {10008, false, false, false, "OUT OF MEMORY"},
    {100, false, false, false, "DISK READ ERROR"},
    {101, true, false, false, "DISK FULL"},
    {101, true, false, true, "DISK FULL"},  // a local cause stays the reason
    {10101, true, false, false, "DISK FULL"},
    {103, true, false, false, "FILE ERROR"},
    {2901, true, false, false, "LINE ERROR"},
    {2921, false, false, false, "LINE BLOCKED"},
    {2921, true, false, false, "BUFFER OVERFLOW"},
    {2923, true, false, false, "NO ANSWER"},
    {2923, true, false, true, "LINE LOST"},
    {12923, false, false, true, "LINE LOST"},
    {2926, false, false, false, "CANCELLED"},
    {2926, false, true, true, "CANCELLED"},
    {2930, true, false, false, "PACKET MISSING"},
    {8905, false, false, false, "PORT NOT OPEN"},
    {18904, false, false, false, "PORT ERROR"},
    {9901, false, false, false, "CANCELLED BY RECEIVER"},
    {9902, true, true, false, "CANCELLED"},
    {9902, true, true, true, "CANCELLED"},
    {9902, true, false, false, "CANCELLED BY REMOTE"},
    {9902, false, false, true, "LINE LOST"},
    {9904, true, false, false, "BLOCK OUT OF SEQUENCE"},
    {9905, false, false, false, "PATH NOT FOUND"},
    {9906, false, false, false, "FILE NOT FOUND"},
    {9906, false, false, true, "FILE NOT FOUND"},
    {9907, true, false, false, "BLOCK TOO LONG"},
    {9911, true, false, false, "FILE EXISTS"},
    {19911, true, false, false, "FILE EXISTS"},
    {9914, false, false, false, "PROTOCOL ERROR"},
    {9915, true, false, false, "TOO MANY ERRORS"},
    {9915, true, false, true, "LINE LOST"},
    {9917, true, false, false, "NO FILE NAME"},
    {9919, true, false, false, "FILE REFUSED"},
    {9920, true, false, false, "TOO MANY ERRORS"},
    {9921, false, false, false, "FILE LIST FULL"},
    {9929, true, false, false, "TOO MANY ERRORS"},
    {9930, false, false, false, "SKIPPED BY RECEIVER"},
    {9933, true, false, false, "FILE SKIPPED"},
    {9934, true, false, false, "NO ANSWER"},
    {19934, false, false, true, "LINE LOST"},
    {9936, false, false, false, "PORT BUFFER TOO SMALL"},
    {9937, true, false, false, "PROTOCOL ERROR"},
};

TEST(TransferReasons, EachCodeReadsAsItsReason) {
  for (const ReasonRow& row : kReasons) {
    OutcomeContext context;
    context.receiving = row.receiving;
    context.user_stopped = row.user_stopped;
    context.carrier_lost = row.carrier_lost;
    EXPECT_EQ(TransferFailureReason(row.code, context), row.reason)
        << row.code << (row.receiving ? " receiving" : " sending") << (row.user_stopped ? " stopped" : "")
        << (row.carrier_lost ? " carrier lost" : "");
  }
}

// Whatever a protocol leaves, the outcome has words for it, and both lines fit beside the
// protocol's name.
TEST(TransferReasons, EveryOtherCodeHasAShortUpperCaseReasonThatFits) {
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const auto status = static_cast<uint16_t>(code);
    EXPECT_LE(TransferOutcomeText(status).size(), OutcomeLineMax) << code;
    for (int variant = 0; variant < 8; ++variant) {
      OutcomeContext context;
      context.receiving = (variant & 1) != 0;
      context.user_stopped = (variant & 2) != 0;
      context.carrier_lost = (variant & 4) != 0;
      const std::string reason = TransferFailureReason(status, context);
      if (TransferSucceeded(status)) {
        EXPECT_EQ(reason, "") << code;
        continue;
      }
      ASSERT_FALSE(reason.empty()) << code;
      ASSERT_LE(reason.size(), 21u) << code << " " << reason;  // a name still fits beside it
      for (char c : reason) ASSERT_TRUE((c >= 'A' && c <= 'Z') || c == ' ') << code << " " << reason;
    }
  }
  EXPECT_EQ(TransferOutcomeText(0), "TRANSFER COMPLETE");
  EXPECT_EQ(TransferOutcomeText(9908), "TRANSFER COMPLETE");
  EXPECT_EQ(TransferOutcomeText(9902), "TRANSFER FAILED 9902");
}

struct ResultRow {
  const char* what;
  uint16_t status;
  bool receiving;
  bool user_stopped;
  bool carrier_seen;
  bool carrier_up;
  uint16_t given;
  uint16_t skipped;
  uint16_t skip_error;
  const char* skipped_name;
  uint16_t code;
  const char* reason;
};

const ResultRow kResults[] = {
    {"complete", 0, false, false, false, false, 3, 0, 0, "", 0, ""},
    {"end mark", 9908, true, false, true, false, 0, 0, 0, "", 0, ""},
    {"one passed over", 0, false, false, false, false, 2, 1, 2, "GONE.BIN", 2, "FILE NOT FOUND GONE.BIN"},
    {"three passed over", 0, false, false, false, false, 1, 3, 2, "GONE.BIN", 2,
     "FILE NOT FOUND GONE.BIN +2"},
    {"unreadable", 0, false, false, false, false, 1, 1, 5, "DIR.BIN", 5, "CANNOT OPEN FILE DIR.BIN"},
    {"all passed over, nothing to send", 9906, false, false, false, false, 0, 2, 2, "A.BIN", 2,
     "FILE NOT FOUND A.BIN +1"},
    {"all passed over, the sender gave up", 9902, false, false, false, false, 0, 1, 3, "A.BIN", 3,
     "PATH NOT FOUND A.BIN"},
    {"the longest that fits", 0, false, false, false, false, 1, 2, 2, "ABCDEFGH.XYZ", 2,
     "FILE NOT FOUND ABCDEFGH.XYZ +1"},
    {"a longer one is cut before the count", 0, false, false, false, false, 1, 12, 5, "ABCDEFGH.XYZ",
     5, "CANNOT OPEN FILE ABCDEFGH. +11"},
    {"the protocol's own failure", 9920, false, false, false, false, 1, 1, 2, "GONE.BIN", 9920,
     "TOO MANY ERRORS"},
    {"stopped by the user", 9902, false, true, false, false, 0, 1, 2, "GONE.BIN", 9902, "CANCELLED"},
    {"carrier gone", 2923, true, false, true, false, 0, 0, 0, "", 2923, "LINE LOST"},
    {"carrier still up", 2923, true, false, true, true, 0, 0, 0, "", 2923, "NO ANSWER"},
    {"carrier never seen", 2923, true, false, false, false, 0, 0, 0, "", 2923, "NO ANSWER"},
    {"peer cancelled", 9902, true, false, true, true, 0, 0, 0, "", 9902, "CANCELLED BY REMOTE"},
};

TEST(TransferResults, TheProtocolsStatusWithWhatTheShellSaw) {
  for (const ResultRow& row : kResults) {
    TransferWatch watch;
    watch.Receiving = row.receiving;
    watch.UserStopped = row.user_stopped;
    watch.CarrierSeen = row.carrier_seen;
    watch.FilesGiven = row.given;
    watch.FilesSkipped = row.skipped;
    watch.FirstSkipError = row.skip_error;
    watch.FirstSkipped = row.skipped_name;
    const TransferResult result = MakeTransferResult(row.status, watch, row.carrier_up);
    EXPECT_EQ(result.Code, row.code) << row.what;
    EXPECT_EQ(result.Reason, row.reason) << row.what;
    EXPECT_LE(result.Reason.size(), OutcomeLineMax) << row.what;
  }
}

TEST(TransferStatusValues, CpsIsBytesPerTickTimesTheTickRate) {
  EXPECT_EQ(TransferCps(18200, 182), 1820u);
  EXPECT_EQ(TransferCps(18200, 0), 0u);
  EXPECT_EQ(TransferCps(12345670, 182), 1234567u);
  EXPECT_EQ(TransferCps(4000000000u, 1), 0xFFFFFFFFu);  // no overflow past 32 bits
}

// The status and the outcome drawn on a board of their own.
class TransferDisplay : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("outcome");
    BindBoard(program_board::kAllDevices);
    Port = nullptr;
    EditorOpen = false;
    EditorFileRequest = false;
    RunningTransfer = TransferWatch{};
    common_.PathName = "C:\\DATA.BIN";
    record_.Common = &common_;
  }
  void TearDown() override {
    RunningTransfer = TransferWatch{};
    UnbindBoard();
  }
  std::string Text(int x, int y, int cells) const { return screen_text::TextAt(graphics_, x, y, cells); }
  // Every pixel of the rectangle has the colour.
  bool All(int x1, int y1, int x2, int y2, int colour) const {
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) {
        if (Pixel(x, y) != colour) return false;
      }
    }
    return true;
  }

  ProtocolRecord common_;
  TransferRecord record_;
};

// A value of seven digits, then one of two: nothing of the longer one is left behind.
TEST_F(TransferDisplay, LongValuesAreClearedWholeByTheNextStatus) {
  common_.FileSize = 4000000000u;       // ten digits
  common_.BytesTransferred = 12345670;  // in 182 ticks: 1234567 a second
  common_.ElapsedTicks = 182;
  ShellShowStatus(&record_, true, false);
  EXPECT_EQ(Text(282, 40, 7), "1234567");
  EXPECT_EQ(Text(250, 15, 10), "4000000000");
  EXPECT_EQ(Text(250, 25, 8), "12345670");
  common_.FileSize = 7;
  common_.BytesTransferred = 120;
  ShellShowStatus(&record_, false, false);
  EXPECT_EQ(Text(282, 40, 2), "12");
  EXPECT_TRUE(All(282 + 16, 40, 282 + 79, 47, 3)) << Text(282, 40, 10);
  EXPECT_EQ(Text(250, 15, 1), "7");
  EXPECT_TRUE(All(250 + 8, 15, 250 + 79, 22, 3)) << Text(250, 15, 10);
  EXPECT_TRUE(All(250 + 24, 25, 250 + 79, 32, 3)) << Text(250, 25, 10);
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 282, 40).fg, 14);
}

TEST_F(TransferDisplay, TheOutcomeShowsTheCodeAndItsReasonInRedAndASuccessInBlue) {
  ShellShowStatus(&record_, true, false);
  RunningTransfer.Receiving = true;
  RunningTransfer.UserStopped = true;
  const TransferResult stopped = ShowTransferOutcome(9902);
  EXPECT_EQ(stopped.Code, 9902);
  EXPECT_EQ(Text(400, 24, 20), "TRANSFER FAILED 9902");
  EXPECT_EQ(Text(400, 36, 9), "CANCELLED");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 400, 24).fg, 4);
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 400, 36).fg, 4);
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 400, 36).bg, 3);
  // A longer reason after it, then a success: each clears what stood there.
  RunningTransfer = TransferWatch{};
  RunningTransfer.Receiving = true;
  ShowTransferOutcome(5);
  EXPECT_EQ(Text(400, 24, 20), "TRANSFER FAILED 5   ");
  EXPECT_EQ(Text(400, 36, 20), "CANNOT CREATE FILE  ");
  ShowTransferOutcome(0);
  EXPECT_EQ(Text(400, 24, 20), "TRANSFER COMPLETE   ");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 400, 24).fg, 1);
  EXPECT_TRUE(All(400, 34, 639, 47, 3));
  // The header's band is cleared to its last row.
  TransferStatusHeaderClear();
  EXPECT_TRUE(All(0, 0, 639, 60, 0));
}

TEST_F(TransferDisplay, AFilePassedOverIsNamedWithItsReasonWhileTheBatchGoesOn) {
  RunningTransfer.FilesSkipped = 1;
  RunningTransfer.LastSkipped = "GONE.BIN";
  RunningTransfer.LastSkipError = 2;
  ShellShowStatus(&record_, true, false);
  EXPECT_EQ(Text(400, 24, 16), "SKIPPED GONE.BIN");
  EXPECT_EQ(Text(400, 36, 14), "FILE NOT FOUND");
  EXPECT_EQ(screen_text::DecodeCellAt(graphics_, 400, 24).fg, 4);
  RunningTransfer.FilesSkipped = 2;
  RunningTransfer.LastSkipped = "X.BIN";
  ShellShowStatus(&record_, false, false);
  EXPECT_EQ(Text(400, 24, 16), "SKIPPED X.BIN   ");
  EXPECT_EQ(Text(130, 15, 8), "DATA.BIN");
}

// Tagged names of which two are gone and one is a directory: the source hands out the
// two files that open and remembers the others.
TEST_F(TransferDisplay, TheUploadSourcePassesOverFilesThatCannotBeOpened) {
  WriteHostFile("a.bin", "a");
  WriteHostFile("c.bin", "c");
  std::filesystem::create_directory(dir_ / "dir.bin");
  uint8_t* list = nullptr;
  MakeFileList(&record_, list, SendListSize);
  for (const char* name : {"C:\\A.BIN", "C:\\B.BIN", "C:\\DIR.BIN", "C:\\C.BIN", "C:\\D.BIN"}) {
    AddFileToList(&record_, list, name);
  }
  SetFileList(&record_, list);
  common_.FileListPos = 0;
  WatchTransfer(false);
  RunningTransfer.BatchSource = NextFileFromList;
  std::vector<std::string> given;
  std::string name;
  while (ShellNextFile(&record_, name)) {
    EXPECT_EQ(CommStatus, CommOk);
    given.push_back(name);
  }
  DisposeFileList(list, SendListSize);
  EXPECT_EQ(given, (std::vector<std::string>{"C:\\A.BIN", "C:\\C.BIN"}));
  EXPECT_EQ(RunningTransfer.FilesGiven, 2);
  EXPECT_EQ(RunningTransfer.FilesSkipped, 3);
  EXPECT_EQ(RunningTransfer.FirstSkipped, "B.BIN");
  EXPECT_EQ(RunningTransfer.FirstSkipError, 2);
  EXPECT_EQ(RunningTransfer.LastSkipped, "D.BIN");
  EXPECT_TRUE(common_.StatusDue);
  const TransferResult result = MakeTransferResult(0, RunningTransfer, false);
  EXPECT_EQ(result.Code, 2);
  EXPECT_EQ(result.Reason, "FILE NOT FOUND B.BIN +2");
}

struct KeyRow {
  const char* what;
  pc::BiosKey key;
  bool stop;
  bool exit;
};

TEST_F(TransferDisplay, EscAndAltXStopTheTransferAndAltXAsksForTheExit) {
  const KeyRow rows[] = {
      {"Esc", {27, 1}, true, false},
      {"Alt-X", {0, 45}, true, true},
      {"F1", {0, 59}, false, false},
      {"Alt-F", {0, 33}, false, false},
      {"x", {'x', 45}, false, false},
  };
  for (const KeyRow& row : rows) {
    RunningTransfer = TransferWatch{};
    ASSERT_TRUE(keyboard_.Push(row.key));
    EXPECT_EQ(ShellAbortHook(), row.stop) << row.what;
    EXPECT_EQ(RunningTransfer.UserStopped, row.stop) << row.what;
    EXPECT_EQ(RunningTransfer.ExitAsked, row.exit) << row.what;
    EXPECT_EQ(keyboard_.Pending(), 0u) << row.what;
  }
}

}  // namespace
