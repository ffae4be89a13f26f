// Screen helpers: time, number and string helpers, the name sort, typing into the port,
// the speaker signals, the save-under slot and the caret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port_table.h"
#include "platform/core/speaker.h"
#include "platform/dos/dos.h"
#include "platform/graphics/graphics.h"
#include "shared/shell_state.h"
#include "support/program_board.h"
#include "ui/caret.h"
#include "ui/popup.h"
#include "ui/screen_helpers.h"

namespace {

std::string typed;
void KeepPutChar(PortRecord* /*port*/, uint8_t c) { typed.push_back(static_cast<char>(c)); }

class ScreenHelpersTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    pc::DosConfig config;
    config.drives = {{'C', "/"}};
    config.start_dir = "C:\\";
    config.clock = [this] { return now_; };
    dos_.emplace(config);
    BindBoard(program_board::kGraphics | program_board::kSpeaker);
    saved_put_ = PortOps.PortPutChar;
    PortOps.PortPutChar = KeepPutChar;
    typed.clear();
  }
  void TearDown() override {
    PortOps.PortPutChar = saved_put_;
    Port = nullptr;
  }

  // The tones as (hz) in order, silence as 0.
  std::vector<uint16_t> Tones() const {
    std::vector<uint16_t> hz;
    for (const pc::ToneEvent& e : speaker_.Events()) hz.push_back(e.hz);
    return hz;
  }

  pc::DosDateTime now_;
  PortRecord port_;
  void (*saved_put_)(PortRecord*, uint8_t) = nullptr;
};

TEST_F(ScreenHelpersTest, TimeStringIsTwoDigitsEach) {
  now_.hour = 9;
  now_.minute = 5;
  now_.second = 3;
  EXPECT_EQ(TimeString(), "09:05:03");
  now_.hour = 23;
  now_.minute = 59;
  now_.second = 10;
  EXPECT_EQ(TimeString(), "23:59:10");
}

TEST_F(ScreenHelpersTest, NumberAndStringHelpers) {
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(12), "12");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(123), "123");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-45), "-45");
  EXPECT_EQ(IntToStr(115200), "115200");
  EXPECT_EQ(FileNameOf("C:\\DL\\FILE.ZIP"), "FILE.ZIP");
  EXPECT_EQ(FileNameOf("FILE.ZIP"), "FILE.ZIP");
  EXPECT_EQ(FileNameOf("C:\\DL\\"), "");
  EXPECT_EQ(UpperCase("abc-XYZ z\x82"), "ABC-XYZ Z\x82");  // code page 437 letters kept
  EXPECT_EQ(TrimRight("AB  "), "AB");
  EXPECT_EQ(TrimRight("   "), "");
  EXPECT_EQ(TrimRight(" A B"), " A B");
}

TEST_F(ScreenHelpersTest, SortNamesInByteOrderWithPrefixesFirst) {
  std::vector<std::string> names = {"unused", "ZETA.TXT", "ALPHA.DOC", "B",  "\x80NAME",
                                    "ALPHA",  "B",        "a.txt",     "_X", "1.ZIP"};
  SortNames(names.data(), 1, static_cast<int16_t>(names.size() - 1));
  const std::vector<std::string> expected = {"unused",   "1.ZIP", "ALPHA", "ALPHA.DOC", "B", "B",
                                             "ZETA.TXT", "_X",    "a.txt", "\x80NAME"};
  EXPECT_EQ(names, expected);
  // A sub-range leaves the rest alone; a one-entry range is already sorted.
  std::vector<std::string> part = {"D", "C", "B", "A"};
  SortNames(part.data(), 1, 2);
  EXPECT_EQ(part, (std::vector<std::string>{"D", "B", "C", "A"}));
  SortNames(part.data(), 3, 3);
  EXPECT_EQ(part[3], "A");
}

TEST_F(ScreenHelpersTest, SortNamesOnAnEmptyRangeTouchesNothing) {
  // A directory without files: the range 1..0. Entry 0 is no name and is never read.
  std::vector<std::string> names = {"entry 0", "Z"};
  SortNames(names.data(), 1, 0);
  EXPECT_EQ(names, (std::vector<std::string>{"entry 0", "Z"}));
}

TEST_F(ScreenHelpersTest, SortNamesManyEntries) {
  std::vector<std::string> names(1, "");
  for (int i = 0; i < 560; ++i) names.push_back("SCREEN." + std::to_string((i * 7919) % 1000));
  SortNames(names.data(), 1, 560);
  for (size_t i = 2; i < names.size(); ++i) ASSERT_LE(names[i - 1], names[i]) << i;
}

TEST_F(ScreenHelpersTest, TypeToPortSendsEachCharacter) {
  Port = &port_;
  TypeToPort("");
  EXPECT_EQ(typed, "");
  TypeToPort("ATZ\r");
  EXPECT_EQ(typed, "ATZ\r");
  Port = nullptr;  // no open port: nothing is sent
  TypeToPort("AT");
  EXPECT_EQ(typed, "ATZ\r");
}

TEST_F(ScreenHelpersTest, ClickBeepIsTwoShortTones) {
  ClickBeep();
  EXPECT_EQ(Tones(), (std::vector<uint16_t>{1500, 500, 0}));
  const auto e = speaker_.Events();
  EXPECT_GE(e[1].at_ms - e[0].at_ms, 39.0);
  EXPECT_GE(e[2].at_ms - e[1].at_ms, 39.0);
}

TEST_F(ScreenHelpersTest, AlarmBeepIsSevenPairsWithSilenceAfterEachTone) {
  AlarmBeep();
  std::vector<uint16_t> expected;
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {700, 0, 2000, 0});
  EXPECT_EQ(Tones(), expected);
  const auto e = speaker_.Events();
  EXPECT_GE(e[1].at_ms - e[0].at_ms, 199.0);  // each tone lasts 200 ms
  EXPECT_GE(e[3].at_ms - e[2].at_ms, 199.0);
}

TEST_F(ScreenHelpersTest, SaveUnderAndRestoreUnder) {
  pc::SetFillStyle(pc::SolidFill, 5);
  pc::Bar(100, 100, 200, 150);
  SaveUnder(90, 90, 210, 160);
  ASSERT_NE(SaveUnderImage.Buffer, nullptr);
  EXPECT_EQ(SaveUnderImage.Size, pc::ImageSize(90, 90, 210, 160));
  pc::SetFillStyle(pc::SolidFill, 3);
  pc::Bar(90, 90, 210, 160);  // the pop-up
  RestoreUnder(90, 90);
  EXPECT_EQ(SaveUnderImage.Buffer, nullptr);
  EXPECT_EQ(graphics_.Pixel(90, 90), 0);
  EXPECT_EQ(graphics_.Pixel(100, 100), 5);
  EXPECT_EQ(graphics_.Pixel(200, 150), 5);
  EXPECT_EQ(graphics_.Pixel(210, 160), 0);
  // An empty slot restores nothing.
  pc::Bar(0, 0, 10, 10);
  RestoreUnder(0, 0);
  EXPECT_EQ(graphics_.Pixel(5, 5), 3);
}

TEST_F(ScreenHelpersTest, CaretShowRestoreAndBlink) {
  CaretBufferAllocate();
  pc::SetFillStyle(pc::SolidFill, 2);
  pc::Bar(40, 100, 47, 110);
  auto line = [this](int colour) {
    for (int x = 40; x <= 47; ++x)
      if (graphics_.Pixel(x, 106) != colour) return false;
    return graphics_.Pixel(39, 106) != colour && graphics_.Pixel(48, 106) != colour;
  };
  CaretShow(40, 106);
  EXPECT_TRUE(line(CaretColour));
  EXPECT_FALSE(Caret.CaretBlinkOn);
  CaretBlink();  // the first blink draws the line again
  EXPECT_TRUE(line(CaretColour));
  CaretBlink();  // the second takes it away
  EXPECT_TRUE(line(2));
  CaretBlink();
  EXPECT_TRUE(line(CaretColour));
  CaretRestore();
  EXPECT_TRUE(line(2));
  // A second restore does not put stale pixels back over a new drawing.
  pc::SetFillStyle(pc::SolidFill, 4);
  pc::Bar(40, 100, 47, 110);
  CaretRestore();
  EXPECT_TRUE(line(4));
}

TEST_F(ScreenHelpersTest, ReenterGraphicsUsesTheDetectedMode) {
  DetectedGraphMode = pc::VGAHi;
  pc::RestoreCrtMode();
  EXPECT_TRUE(graphics_.InTextMode());
  ReenterGraphics();
  EXPECT_FALSE(graphics_.InTextMode());
  EXPECT_EQ(pc::GetGraphMode(), pc::VGAHi);
}

}  // namespace
