// The ANSI and TTY emulations: the parser's state table, a table of escape sequences
// (bytes in, cursor, cells, colours, bytes sent back), capture and scroll-back feeding,
// and a whole ANSI screen compared with a golden snapshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/port_table.h"
#include "config/settings.h"
#include "platform/dos/dos.h"
#include "platform/graphics/graphics.h"
#include "shared/shell_state.h"
#include "support/host_files.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "terminal/capture_output.h"
#include "terminal/emulation.h"
#include "terminal/scroll_back.h"
#include "terminal/terminal_window.h"
#include "ui/caret.h"
#include "ui/mouse.h"

namespace {

using host_files::ReadHostFile;
using screen_text::DecodeTerminalCell;

// A port whose put-character operation keeps what it is given.
std::string sent_bytes;
int put_calls = 0;
void KeepPutChar(PortRecord* /*port*/, uint8_t c) {
  ++put_calls;
  sent_bytes.push_back(static_cast<char>(c));
}

class EmulationTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("emulation");
    BindBoard(program_board::kAllDevices);
    CaretBufferAllocate();
    Caret.CaretPutBack = true;
    delete[] TerminalWindow.SavedImage;
    TerminalWindow = TerminalWindowRecord{};
    TerminalWindow.Foreground = 15;
    Settings.Emulation = "ANSI";
    ParserState = AnsiState::Ground;
    ParamText.clear();
    SavedColumn = 0;
    SavedRow = 0;
    EmulationReset();
    CaptureRaw = false;
    CaptureText = false;
    CaptureHandle = CaptureNoHandle;
    NoMouse = false;
    saved_put_ = PortOps.PortPutChar;
    PortOps.PortPutChar = KeepPutChar;
    sent_bytes.clear();
    put_calls = 0;
    Port = &port_;
  }
  void TearDown() override {
    if (CaptureHandle != CaptureNoHandle) pc::dos::Close(CaptureHandle);
    CaptureHandle = CaptureNoHandle;
    CaptureRaw = false;
    CaptureText = false;
    PortOps.PortPutChar = saved_put_;
    Port = nullptr;
    delete[] TerminalWindow.SavedImage;
    TerminalWindow = TerminalWindowRecord{};
    UnbindBoard();
  }

  static void Feed(const std::string& bytes) {
    for (char c : bytes) EmulateChar(static_cast<uint8_t>(c));
  }
  // The bytes recorded in the ring since start-up (the ring starts full of CRs).
  static std::string Recorded() {
    return std::string(reinterpret_cast<const char*>(ScrollBackRing), ScrollBackWrite);
  }

  PortRecord port_;
  void (*saved_put_)(PortRecord*, uint8_t) = nullptr;
};

// ---- The parser as a table: every state against every kind of byte. ----

struct TransitionCase {
  uint8_t state;
  uint8_t byte;
  uint8_t next;
  bool recorded;  // shown, and so recorded in the scroll-back ring
};

TEST_F(EmulationTest, ParserStateTable) {
  const std::vector<TransitionCase> table = {
      // ground
      {0, 27, 1, false},
      {0, '[', 0, true},
      {0, '5', 0, true},
      {0, ';', 0, true},
      {0, 'H', 0, true},
      {0, 'x', 0, true},
      {0, '?', 0, true},
      {0, 13, 0, true},
      {0, 9, 0, true},
      {0, 12, 0, false},
      // after ESC: only "[" opens a sequence, anything else is dropped
      {1, 27, 0, false},
      {1, '[', 2, false},
      {1, '5', 0, false},
      {1, ';', 0, false},
      {1, 'H', 0, false},
      {1, 'x', 0, false},
      {1, '?', 0, false},
      {1, 13, 0, false},
      {1, 9, 0, false},
      {1, 12, 0, false},
      // inside a sequence: digits and ";" collect, everything else ends it unseen
      {2, 27, 0, false},
      {2, '[', 0, false},
      {2, '5', 2, false},
      {2, ';', 2, false},
      {2, 'H', 0, false},
      {2, 'x', 0, false},
      {2, '?', 0, false},
      {2, 13, 0, false},
      {2, 9, 0, false},
      {2, 12, 0, false},
  };
  for (const TransitionCase& c : table) {
    ParserState = c.state;
    ParamText.clear();
    TermGotoXY(10, 10);
    const uint16_t before = ScrollBackWrite;
    EmulateChar(c.byte);
    EXPECT_EQ(ParserState, c.next) << "state " << int(c.state) << " byte " << int(c.byte);
    EXPECT_EQ(ScrollBackWrite != before, c.recorded)
        << "state " << int(c.state) << " byte " << int(c.byte);
  }
}

TEST_F(EmulationTest, ParametersAreTakenFromTheFront) {
  ParamText = "5;10";
  EXPECT_EQ(AnsiNextParam(), 5);
  EXPECT_EQ(AnsiNextParam(), 10);
  EXPECT_EQ(AnsiNextParam(), 0);
  ParamText = ";7";
  EXPECT_EQ(AnsiNextParam(), 0);
  EXPECT_EQ(AnsiNextParam(), 7);
  EXPECT_TRUE(ParamText.empty());
  ParamText = "99999";
  EXPECT_EQ(AnsiNextParam(), 0);  // does not convert to a 16-bit number
}

TEST_F(EmulationTest, ParameterTextKeepsAtMost255Characters) {
  Feed("\x1b[" + std::string(300, '1'));
  EXPECT_EQ(ParamText.size(), ParamTextMax);
  EXPECT_EQ(ParserState, AnsiState::Sequence);
  Feed("m");
  EXPECT_EQ(ParserState, AnsiState::Ground);
}

// ---- Sequences: bytes in -> cursor, cells, colours, bytes sent back. ----

struct CellExpect {
  int column;
  int row;
  uint8_t ch;
  int fg;  // -1: not checked
  int bg;
};

struct SequenceCase {
  const char* name;
  std::string emulation;
  int start_column;
  int start_row;
  std::string bytes;
  int column;  // cursor after the bytes
  int row;
  std::vector<CellExpect> cells;
  std::string reply;
  bool with_port = true;
};

class SequenceTest : public EmulationTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, BytesInCellsAndRepliesOut) {
  const SequenceCase& c = GetParam();
  Settings.Emulation = c.emulation;
  if (!c.with_port) Port = nullptr;
  // Something on screen that a clear must remove.
  TermGotoXY(1, 40);
  Feed("old text");
  TermGotoXY(static_cast<int16_t>(c.start_column), static_cast<int16_t>(c.start_row));
  Feed(c.bytes);
  EXPECT_EQ(TermGetColumn(), c.column) << c.name;
  EXPECT_EQ(TermGetRow(), c.row) << c.name;
  for (const CellExpect& e : c.cells) {
    const screen_text::Cell cell = DecodeTerminalCell(graphics_, e.column, e.row);
    ASSERT_TRUE(cell.known) << c.name << " cell " << e.column << "," << e.row;
    EXPECT_EQ(cell.ch, e.ch) << c.name << " cell " << e.column << "," << e.row;
    if (e.fg >= 0) {
      EXPECT_EQ(cell.fg, e.fg) << c.name << " cell " << e.column << "," << e.row;
    }
    if (e.bg >= 0) {
      EXPECT_EQ(cell.bg, e.bg) << c.name << " cell " << e.column << "," << e.row;
    }
  }
  EXPECT_EQ(sent_bytes, c.reply) << c.name;
  EXPECT_EQ(ParserState, AnsiState::Ground) << c.name;
}

const char* const kAnsi = "ANSI";
constexpr uint8_t kBlank = ' ';

INSTANTIATE_TEST_SUITE_P(
    Ansi, SequenceTest,
    ::testing::Values(
        SequenceCase{"clear_2J", kAnsi, 30, 20, "\x1b[2J", 1, 1, {{1, 40, kBlank, -1, 0}}, ""},
        SequenceCase{"clear_J", kAnsi, 30, 20, "\x1b[J", 1, 1, {{2, 40, kBlank, -1, 0}}, ""},
        SequenceCase{"position_10_5", kAnsi, 30, 20, "\x1b[10;5H", 5, 10, {}, ""},
        SequenceCase{"position_f", kAnsi, 30, 20, "\x1b[3;4f", 4, 3, {}, ""},
        SequenceCase{"home", kAnsi, 30, 20, "\x1b[H", 1, 1, {}, ""},
        SequenceCase{"position_limited", kAnsi, 30, 20, "\x1b[40;90H", 80, 25, {}, ""},
        SequenceCase{"position_row_only", kAnsi, 30, 20, "\x1b[;7H", 7, 1, {}, ""},
        SequenceCase{"forward_255", kAnsi, 3, 5, "\x1b[255C", 80, 5, {}, ""},
        SequenceCase{"back_255", kAnsi, 60, 5, "\x1b[255D", 1, 5, {}, ""},
        SequenceCase{"forward_default", kAnsi, 3, 5, "\x1b[C", 4, 5, {}, ""},
        SequenceCase{"up_at_row_1", kAnsi, 6, 1, "\x1b[A", 6, 1, {}, ""},
        SequenceCase{"up_3", kAnsi, 6, 10, "\x1b[3A", 6, 7, {}, ""},
        SequenceCase{"down_limited", kAnsi, 6, 22, "\x1b[5B", 6, 25, {}, ""},
        SequenceCase{"down_from_below_25", kAnsi, 6, 40, "\x1b[B", 6, 25, {}, ""},
        SequenceCase{"down_largest_parameter", kAnsi, 6, 3, "\x1b[32767B", 6, 25, {}, ""},
        SequenceCase{"forward_largest_parameter", kAnsi, 3, 5, "\x1b[32767C", 80, 5, {}, ""},
        SequenceCase{"report_position",
                     kAnsi,
                     12,
                     3,
                     "\x1b[6nok",
                     14,
                     3,
                     {{12, 3, 'o', 15, 0}, {13, 3, 'k', 15, 0}},
                     "\x1b[3;12R"},
        SequenceCase{"report_without_port",
                     kAnsi,
                     12,
                     3,
                     "\x1b[6nok",
                     14,
                     3,
                     {{12, 3, 'o', 15, 0}},
                     "",
                     false},
        SequenceCase{
            "status_5_is_silent", kAnsi, 12, 3, "\x1b[5nx", 13, 3, {{12, 3, 'x', -1, -1}}, ""},
        SequenceCase{"question_mark_ends",
                     kAnsi,
                     1,
                     2,
                     "\x1b[?7h",
                     3,
                     2,
                     {{1, 2, '7', -1, -1}, {2, 2, 'h', -1, -1}},
                     ""},
        SequenceCase{"esc_paren_dropped",
                     kAnsi,
                     1,
                     2,
                     "\x1b(A",
                     2,
                     2,
                     {{1, 2, 'A', -1, -1}, {2, 2, kBlank, -1, 0}},
                     ""},
        SequenceCase{"esc_esc_dropped",
                     kAnsi,
                     1,
                     2,
                     "\x1b\x1b[2J",
                     4,
                     2,
                     {{1, 2, '[', -1, -1}, {2, 2, '2', -1, -1}, {3, 2, 'J', -1, -1}},
                     ""},
        SequenceCase{
            "bold_then_yellow", kAnsi, 1, 2, "\x1b[1;33mY", 2, 2, {{1, 2, 'Y', 14, 0}}, ""},
        SequenceCase{"yellow_then_bold",
                     kAnsi,
                     1,
                     2,
                     "\x1b[33;1mYG\x1b[32mG",
                     4,
                     2,
                     {{1, 2, 'Y', 6, 0}, {2, 2, 'G', 6, 0}, {3, 2, 'G', 10, 0}},
                     ""},
        SequenceCase{"bold_red",
                     kAnsi,
                     1,
                     2,
                     "\x1b[1;31mR\x1b[0;31;1mr",
                     3,
                     2,
                     {{1, 2, 'R', 12, 0}, {2, 2, 'r', 4, 0}},
                     ""},
        SequenceCase{
            "background_43_yellow", kAnsi, 1, 2, "\x1b[34;43mB", 2, 2, {{1, 2, 'B', 1, 14}}, ""},
        SequenceCase{"bold_never_on_background",
                     kAnsi,
                     1,
                     2,
                     "\x1b[1;44;30mk",
                     2,
                     2,
                     {{1, 2, 'k', 8, 1}},
                     ""},
        SequenceCase{
            "reset_0", kAnsi, 1, 2, "\x1b[1;35;42m\x1b[0mz", 2, 2, {{1, 2, 'z', 7, 0}}, ""},
        SequenceCase{"reset_empty",
                     kAnsi,
                     1,
                     2,
                     "\x1b[1;35;42m\x1b[mz\x1b[31mz",
                     3,
                     2,
                     {{1, 2, 'z', 7, 0}, {2, 2, 'z', 4, 0}},
                     ""},
        SequenceCase{"reverse_7",
                     kAnsi,
                     1,
                     2,
                     "\x1b[1;36m\x1b[7mv\x1b[36mv",
                     3,
                     2,
                     {{1, 2, 'v', 0, 7}, {2, 2, 'v', 3, 7}},
                     ""},
        SequenceCase{"save_restore",
                     kAnsi,
                     10,
                     5,
                     "\x1b[s\x1b[20;30Hx\x1b[uy",
                     11,
                     5,
                     {{30, 20, 'x', -1, -1}, {10, 5, 'y', -1, -1}},
                     ""},
        SequenceCase{"erase_line",
                     kAnsi,
                     4,
                     40,
                     "\x1b[44m\x1b[K",
                     4,
                     40,
                     {{3, 40, 'd', 15, 0}, {4, 40, kBlank, -1, 1}, {80, 40, kBlank, -1, 1}},
                     ""},
        SequenceCase{"tab_stops",
                     kAnsi,
                     1,
                     6,
                     "\ta\tb",
                     18,
                     6,
                     {{9, 6, 'a', -1, -1}, {17, 6, 'b', -1, -1}},
                     ""},
        // The last tab stop is the pending wrap: text after it starts the next row.
        SequenceCase{"tab_past_the_edge", kAnsi, 80, 6, "\t", 81, 6, {}, ""},
        SequenceCase{"tabs_stop_at_the_wrap",
                     kAnsi,
                     1,
                     6,
                     "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\x1b\x1b" "A\xc5",
                     3,
                     7,
                     {{1, 7, 'A', -1, -1}, {2, 7, 0xc5, -1, -1}},
                     ""},
        SequenceCase{"tty_tabs_stop_at_the_wrap", "TTY", 75, 9, "\t\tq", 2, 10,
                     {{1, 10, 'q', -1, -1}}, ""},
        // Nothing saved yet: the cursor goes home, not to 0,0 above the window.
        SequenceCase{"restore_without_save", kAnsi, 10, 5, "\x1b[uz", 2, 1,
                     {{1, 1, 'z', -1, -1}}, ""},
        SequenceCase{"form_feed_clears", kAnsi, 30, 20, "\x0c", 1, 1, {{1, 40, kBlank, -1, 0}}, ""},
        SequenceCase{
            "unknown_final_dropped", kAnsi, 1, 2, "\x1b[2Zq", 2, 2, {{1, 2, 'q', -1, -1}}, ""},
        SequenceCase{"tty_paints_escape",
                     "TTY",
                     1,
                     2,
                     "\x1b[2J",
                     5,
                     2,
                     {{1, 2, 27, -1, -1},
                      {2, 2, '[', -1, -1},
                      {3, 2, '2', -1, -1},
                      {4, 2, 'J', -1, -1},
                      {1, 40, 'o', -1, -1}},
                     ""},
        SequenceCase{"tty_paints_form_feed", "TTY", 1, 2, "\x0c", 2, 2, {{1, 2, 12, -1, -1}}, ""},
        SequenceCase{"tty_tab", "TTY", 8, 2, "\tt", 18, 2, {{17, 2, 't', -1, -1}}, ""}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(EmulationTest, EmulationIsReadAtEveryByte) {
  Feed("\x1b[");
  Settings.Emulation = "TTY";
  Feed("x");  // TTY shows it; the ANSI parser state is left as it was
  EXPECT_EQ(Row(1), "x");
  EXPECT_EQ(ParserState, AnsiState::Sequence);
  Settings.Emulation = "ansi";  // anything but exactly "TTY" is ANSI
  Feed("1;1Hy");
  EXPECT_EQ(Row(1), "y");
}

// ---- Capture and scroll-back feeding. ----

TEST_F(EmulationTest, CaptureTextNeverGetsEscapeSequencesTabsOrFormFeeds) {
  pc::dos::Handle handle = 0;
  ASSERT_EQ(pc::dos::Create("SCREEN.000", 0, handle), pc::dos::kOk);
  CaptureHandle = handle;
  CaptureText = true;
  Feed(
      "A\x1b[1;31mB\tC\x0c"
      "D\r\n\x1b[6n\x1b(E");
  pc::dos::Close(CaptureHandle);
  CaptureHandle = CaptureNoHandle;
  EXPECT_EQ(HostFile("screen.000"), "ABCD\r\nE");
}

TEST_F(EmulationTest, CaptureRawGetsEveryByteFirst) {
  pc::dos::Handle handle = 0;
  ASSERT_EQ(pc::dos::Create("SCREEN.001", 0, handle), pc::dos::kOk);
  CaptureHandle = handle;
  CaptureRaw = true;
  const std::string bytes =
      "A\x1b[1;31mB\tC\x0c"
      "D\r\n";
  Feed(bytes);
  Settings.Emulation = "TTY";
  Feed("\x1b\t");
  pc::dos::Close(CaptureHandle);
  CaptureHandle = CaptureNoHandle;
  EXPECT_EQ(HostFile("screen.001"), bytes + "\x1b\t");
}

TEST_F(EmulationTest, TtyCaptureTextKeepsEscapesButNotTabs) {
  pc::dos::Handle handle = 0;
  ASSERT_EQ(pc::dos::Create("SCREEN.002", 0, handle), pc::dos::kOk);
  CaptureHandle = handle;
  CaptureText = true;
  Settings.Emulation = "TTY";
  Feed("a\x1b[m\tb");
  pc::dos::Close(CaptureHandle);
  CaptureHandle = CaptureNoHandle;
  EXPECT_EQ(HostFile("screen.002"), "a\x1b[mb");
}

TEST_F(EmulationTest, NoCaptureFileMeansNothingIsWritten) {
  CaptureText = true;  // the flag is on but the file could not be opened
  Feed("text\r\n");
  EXPECT_EQ(Row(1), "text");
}

TEST_F(EmulationTest, ScrollBackGetsShownBytesOnly) {
  Feed(
      "AB\r\nC\x1b[1mD\tE\x0c"
      "F\x07");
  EXPECT_EQ(Recorded(), "AB\rCD\tEF\x07");
  EXPECT_EQ(ScrollBackColumn, 6);  // C D TAB E F BEL since the CR
}

TEST_F(EmulationTest, ScrollBackCutsLinesAtEightyCharacters) {
  ScrollBackReset();
  for (int i = 0; i < 81; ++i) ScrollBackRecord('a');
  EXPECT_EQ(Recorded(), std::string(80, 'a') + "\r" + "a");
  EXPECT_EQ(ScrollBackColumn, 1);
}

TEST_F(EmulationTest, ScrollBackRingWrapsAndOverwritesTheOldest) {
  // Lines of 25 letters: never long enough to be cut.
  auto byte = [](int i) { return static_cast<uint8_t>(i % 26 == 25 ? '\r' : 'A' + i % 26); };
  ScrollBackReset();
  for (int i = 0; i < 4025 + 10; ++i) ScrollBackRecord(byte(i));
  EXPECT_EQ(ScrollBackWrite, 10);
  for (int k = 0; k < 4025; ++k) {
    ASSERT_EQ(ScrollBackRing[k], byte(k < 10 ? 4025 + k : k)) << k;
  }
  ScrollBackReset();
  EXPECT_EQ(ScrollBackWrite, 0);
  for (uint8_t b : ScrollBackRing) ASSERT_EQ(b, 13);
}

TEST_F(EmulationTest, ResetClearsBoldOnly) {
  Feed("\x1b[1m\x1b[s");
  EXPECT_EQ(BoldOffset, 8);
  EmulationReset();
  EXPECT_EQ(BoldOffset, 0);
  EXPECT_EQ(ScrollBackWrite, 0);
}

// ---- A whole screen against its golden snapshot. ----

TEST_F(EmulationTest, AnsiScreenMatchesGoldenSnapshot) {
  const std::filesystem::path golden_dir =
      std::filesystem::path(VAMRIX_SOURCE_DIR) / "tests" / "terminal" / "golden";
  const std::string screen = ReadHostFile(golden_dir / "bbs_menu.ans");
  ASSERT_FALSE(screen.empty());
  Feed(screen);
  const std::string snapshot =
      screen_text::TerminalSnapshot(graphics_, TermGetColumn(), TermGetRow());
  const std::filesystem::path expected_path = golden_dir / "bbs_menu.txt";
  if (std::getenv("VAMRIX_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expected_path, std::ios::binary) << snapshot;
    GTEST_SKIP() << "golden snapshot rewritten: " << expected_path;
  }
  EXPECT_EQ(snapshot, ReadHostFile(expected_path));
  EXPECT_EQ(sent_bytes, "\x1b[9;5R");  // the screen asks for the cursor once
}


// ---- The screen after every byte, caret included, against the frames recorded before. ----

// A mixed stream: text that wraps and scrolls, every control the window knows, ANSI
// colours, cursor moves onto the caret's cell and away, clears, chat mode and TTY; the
// caret blinks between bytes now and then, as the main loop's slow pass does.
struct StreamStep {
  uint8_t byte;
  bool blink_after;
};

std::vector<StreamStep> MixedStream() {
  std::string text;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* const pieces[] = {
      "\r\n", "\x1b[1;31m", "\x1b[0;44m", "\x1b[7m", "\x1b[0m", "\x1b[5;70H", "\x1b[K",
      "\x08\x08", "\t", "\x07", "\x1b[3A", "\x1b[2B", "\x1b[4C", "\x1b[9D", "\x1b[s",
      "\x1b[u", "\x1b[25;80H", "\x1b[1;1H", "\x1b[2J", "\x0c", "\x1b[1;33;42m", "\x1b(B",
  };
  for (int i = 0; i < 90; ++i) {
    const uint32_t kind = next(10);
    if (kind < 5) {
      const uint32_t length = 1 + next(95);  // past column 80 at times
      for (uint32_t k = 0; k < length; ++k) text.push_back(static_cast<char>(' ' + next(95)));
    } else if (kind < 7) {
      for (uint32_t k = 0; k < 1 + next(30); ++k) text += "\r\n";  // to row 50 and beyond
    } else {
      text += pieces[next(std::size(pieces))];
    }
  }
  std::vector<StreamStep> steps;
  for (char c : text) steps.push_back({static_cast<uint8_t>(c), next(9) == 0});
  return steps;
}

uint64_t FrameHash(const pc::Graphics& g) {
  std::vector<uint8_t> frame(pc::Graphics::kWidth * pc::Graphics::kHeight);
  g.CopyFrame(frame.data());
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < frame.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, frame.data() + i, 8);
    h = (h ^ word) * 1099511628211ull;
  }
  return h;
}

TEST_F(EmulationTest, EveryByteLeavesTheScreenAsRecorded) {
  const std::vector<StreamStep> steps = MixedStream();
  TermGotoXY(1, 1);  // the caret drawn once from a known state
  std::string hashes;
  for (size_t i = 0; i < steps.size(); ++i) {
    // The middle third in chat mode (the window's upper half), the last sixth as TTY.
    TerminalWindow.ChatActive = i >= steps.size() / 3 && i < 2 * steps.size() / 3;
    Settings.Emulation = i >= 5 * steps.size() / 6 ? "TTY" : "ANSI";
    EmulateChar(steps[i].byte);
    if (steps[i].blink_after) CaretBlink();
    char line[32];
    std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(FrameHash(graphics_)));
    hashes += line;
  }
  TerminalWindow.ChatActive = false;
  const std::filesystem::path expected_path = std::filesystem::path(VAMRIX_SOURCE_DIR) / "tests" /
                                              "terminal" / "golden" / "mixed_stream.frames";
  if (std::getenv("VAMRIX_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expected_path, std::ios::binary) << hashes;
    GTEST_SKIP() << "golden frames rewritten: " << expected_path;
  }
  const std::string expected = ReadHostFile(expected_path);
  ASSERT_EQ(expected.size(), hashes.size()) << "a different stream: " << steps.size() << " bytes";
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(hashes.substr(17 * i, 16), expected.substr(17 * i, 16))
        << "the screen differs after byte " << i << " (" << int(steps[i].byte) << ")";
  }
}

}  // namespace
