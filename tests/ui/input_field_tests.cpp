// The one-line input field: keys in, text and field pixels out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/core/keyboard.h"
#include "platform/core/mouse.h"
#include "platform/graphics/graphics.h"
#include "platform/pc/bios.h"
#include "support/program_board.h"
#include "support/screen_text.h"
#include "ui/buttons.h"
#include "ui/line_edit.h"
#include "ui/mouse.h"

namespace {

// Position of the field under test. Text cells are 8 pixels wide, so cell n begins at kX + 8 * n.
constexpr int kX = 100;
constexpr int kY = 200;

// A key is a character and a scan code. Arrows and the like have character 0 and are told apart by
// the scan code alone.
pc::BiosKey Plain(char c) { return {static_cast<uint8_t>(c), 0}; }
pc::BiosKey Extended(uint8_t scan) { return {0, scan}; }
const pc::BiosKey kLeft = Extended(75);
const pc::BiosKey kRight = Extended(77);
const pc::BiosKey kBackspace = {8, 14};
const pc::BiosKey kEnter = {13, 28};
const pc::BiosKey kEsc = {27, 1};

// Drives the editor in two ways. Keys followed by Edit runs a whole InputField call from a queue
// filled beforehand; LineEditStart followed by Press feeds one key at a time, so a test can look
// at the caret and EditPos in between.
class InputFieldTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    BindBoard(program_board::kGraphics | program_board::kKeyboard | program_board::kMouse);
    ASSERT_TRUE(MouseReset());
    NoMouse = false;
    MouseShow();
    // These are globals shared by all tests, so each test starts by putting them into a known
    // state.
    LineEditActive = false;
    Settings.ShowHotKeys = 'y';
  }

  // Queues the keys before the field opens. InputField returns only after Enter, Esc or a click,
  // so a list meant for Edit has to end with one of the keys.
  void Keys(const std::vector<pc::BiosKey>& keys) {
    for (const pc::BiosKey& k : keys) ASSERT_TRUE(keyboard_.Push(k));
  }
  // One key handed to the line editor as a screen with its own loop does it.
  void Press(const pc::BiosKey& key) {
    ASSERT_TRUE(keyboard_.Push(key));
    LineEditKey(pc::ReadKey());
  }
  void Type(const std::string& text) {
    for (char c : text) ASSERT_TRUE(keyboard_.Push(Plain(c)));
  }
  std::string Edit(const std::string& initial, int max_length, bool masked = false,
                   int16_t button = 0) {
    // The marker text shows up in a failed comparison if InputField never stores a result.
    std::string result = "unset";
    InputField(result, static_cast<int16_t>(max_length), kX, kY, initial, button, masked);
    return result;
  }
  // What the field shows, cell by cell.
  std::string Shown(int cells) const { return screen_text::TextAt(graphics_, kX, kY, cells); }
  // The blue caret cells along y + 10 (the line is three pixels thick).
  std::vector<int> CaretCells(int max_length) const {
    std::vector<int> cells;
    // One cell past the field's width is checked as well. A cell counts as caret when its 7 pixels
    // after the first are all colour 1; cell 4 means x = 133 to 139. Returning a list lets a test
    // tell no caret, one caret and a leftover second one apart.
    for (int cell = 0; cell <= max_length; ++cell) {
      bool blue = true;
      for (int x = kX + 8 * cell + 1; x < kX + 8 * cell + 8; ++x)
        blue = blue && graphics_.Pixel(x, kY + 10) == 1;
      if (blue) cells.push_back(cell);
    }
    return cells;
  }
};

TEST_F(InputFieldTest, InitialTextLosesTrailingBlanksAndTheCaretFollowsIt) {
  // LineEditStart takes no arguments: text, width, place and colours come from these globals and
  // must be set before the call.
  EditBuffer = "ATDT";
  FieldMax = 20;
  FieldX = kX;
  FieldY = kY;
  FieldBack = 14;
  FieldText = 0;
  FieldCaret = 1;
  LineEditStart();
  // EditPos counts from 1 and names the place where the next character goes, so four letters give
  // 5, and the caret stands 4 * 8 = 32 pixels from the field's left edge.
  EXPECT_EQ(EditPos, 5);
  EXPECT_EQ(CaretX, kX + 32);
  EXPECT_EQ(Shown(4), "ATDT");
  EXPECT_EQ(CaretCells(20), std::vector<int>{4});
  // The bar's right edge is inclusive: x = 260 still has the field colour and x = 261 does not.
  EXPECT_EQ(graphics_.Pixel(kX + 8 * 20, kY + 8), 14);  // the bar is FieldMax * 8 wide
  EXPECT_EQ(graphics_.Pixel(kX + 8 * 20 + 1, kY + 8), 0);

  // Through InputField the blanks are dropped: typing goes right after the T.
  Keys({kEnter});
  EXPECT_EQ(Edit("ATDT  ", 20), "ATDT");
  EXPECT_EQ(CaretCells(20), std::vector<int>{});  // the caret is erased at the end
  Keys({Plain('X'), kEnter});
  // Had the two blanks been kept, the X would have landed after them.
  EXPECT_EQ(Edit("ATDT  ", 20), "ATDTX");
}

// One run of the field. Where shown is longer than result, the added blanks check that cells
// beyond the text are empty, for instance after a backspace.
struct EditCase {
  const char* name;
  std::string initial;
  int max_length;
  std::vector<pc::BiosKey> keys;
  std::string result;
  std::string shown;  // the field's first cells afterwards
};

class InputFieldEditTest : public InputFieldTest, public ::testing::WithParamInterface<EditCase> {};

// An empty queue at the end shows that the field read every key, including those it ignored, and
// stopped at the last one.
TEST_P(InputFieldEditTest, KeysInTextOut) {
  const EditCase& c = GetParam();
  Keys(c.keys);
  EXPECT_EQ(Edit(c.initial, c.max_length), c.result) << c.name;
  EXPECT_EQ(Shown(static_cast<int>(c.shown.size())), c.shown) << c.name;
  EXPECT_EQ(keyboard_.Pending(), 0u) << c.name;
}

// In past_the_end_pads AB puts EditPos at 3, two rights make it 5, and X is stored there with two
// blanks filling the gap. In right_stops_at_field_max the position goes from 1 to 3 and stays, so
// Z becomes the third character. In insert_keeps_the_tail surplus lefts are harmless: position 1
// is the lowest. The case names become test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, InputFieldEditTest,
    ::testing::Values(
        EditCase{"type_and_enter", "", 10, {Plain('A'), Plain('T'), kEnter}, "AT", "AT   "},
        EditCase{"full_field_ignores", "ABCD", 4, {Plain('E'), Plain('F'), kEnter}, "ABCD", "ABCD"},
        EditCase{"backspace_at_1_nothing",
                 "ABCD",
                 4,
                 {kLeft, kLeft, kLeft, kLeft, kLeft, kBackspace, kEnter},
                 "ABCD",
                 "ABCD"},
        EditCase{
            "past_the_end_pads", "AB", 5, {kRight, kRight, Plain('X'), kEnter}, "AB  X", "AB  X"},
        EditCase{"right_stops_at_field_max",
                 "",
                 3,
                 {kRight, kRight, kRight, kRight, Plain('Z'), kEnter},
                 "  Z",
                 "  Z"},
        EditCase{
            "insert_in_the_middle", "ACD", 10, {kLeft, kLeft, Plain('B'), kEnter}, "ABCD", "ABCD "},
        EditCase{"insert_keeps_the_tail",
                 "ABCDE",
                 6,
                 {kLeft, kLeft, kLeft, kLeft, kLeft, Plain('0'), kEnter},
                 "0ABCDE",
                 "0ABCDE"},
        EditCase{
            "backspace_in_the_middle", "ABCD", 10, {kLeft, kBackspace, kEnter}, "ABD", "ABD  "},
        EditCase{
            "backspace_at_the_end", "ABCD", 10, {kBackspace, kBackspace, kEnter}, "AB", "AB   "},
        EditCase{"esc_returns_typed_text",
                 "OLD",
                 10,
                 {kBackspace, kBackspace, kBackspace, Plain('N'), Plain('E'), Plain('W'), kEsc},
                 "NEW",
                 "NEW "},
        EditCase{"other_extended_keys_do_nothing",
                 "AB",
                 10,
                 {Extended(72), Extended(71), kEnter},
                 "AB",
                 "AB"},
        EditCase{"left_then_type_at_start", "B", 10, {kLeft, Plain('A'), kEnter}, "AB", "AB"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// The caret cell is EditPos - 1. AB starts at position 3, cell 2; the first right gives 4 and the
// second 5, where the third has no effect.
TEST_F(InputFieldTest, CaretMovesWithArrowsAndMayPassTheText) {
  EditBuffer = "AB";
  FieldMax = 5;
  FieldX = kX;
  FieldY = kY;
  FieldBack = 14;
  FieldText = 0;
  FieldCaret = 1;
  LineEditStart();
  EXPECT_EQ(CaretCells(5), std::vector<int>{2});
  Press(kRight);
  EXPECT_EQ(CaretCells(5), std::vector<int>{3});
  EXPECT_EQ(EditPos, 4);
  Press(kRight);
  Press(kRight);  // EditPos stops at FieldMax
  EXPECT_EQ(CaretCells(5), std::vector<int>{4});
  // Four lefts bring EditPos from 5 to 1; the other two must leave it there.
  for (int i = 0; i < 6; ++i) Press(kLeft);
  EXPECT_EQ(EditPos, 1);
  EXPECT_EQ(CaretCells(5), std::vector<int>{0});
}

TEST_F(InputFieldTest, ClickAnywhereEndsTheInputAndKeepsTheText) {
  // Press and release are queued before the field opens, since Edit does not return until
  // something ends the input. The point lies well outside the field at (100, 200).
  mouse_.HostMove(600, 20);
  mouse_.HostButton(0, true);
  mouse_.HostButton(0, false);
  EXPECT_EQ(Edit("HELLO", 10), "HELLO");
  EXPECT_EQ(CaretCells(10), std::vector<int>{});
  EXPECT_TRUE(mouse_.PointerVisible());  // shown again at the end
}

TEST_F(InputFieldTest, MaskedInputShowsAsterisks) {
  // Typing x gives SECRETx with the caret after it, two lefts put it before the T, and y goes in
  // there. Editing works on the real text; only the drawing is replaced.
  Keys({Plain('x'), kLeft, kLeft, Plain('y'), kEnter});
  EXPECT_EQ(Edit("SECRET", 14, true), "SECREyTx");
  // Eight characters give eight asterisks, and the ninth cell stays blank.
  EXPECT_EQ(Shown(9), "******** ");
  EXPECT_FALSE(FieldMasked);  // the next field shows its text
}

TEST_F(InputFieldTest, ButtonIsRaisedAgainAfterTheField) {
  // Clears the shared table so that button 10 is the only one with a rectangle.
  std::memset(Buttons, 0, sizeof Buttons);
  Buttons[10].X1 = 20;
  Buttons[10].Y1 = 300;
  Buttons[10].X2 = 120;
  Buttons[10].Y2 = 330;
  Keys({kEnter});
  Edit("x", 5, false, 10);
  // Both points lie inside the button's edges: 3 pixels above the bottom at 330 and 2 below the
  // top at 300.
  EXPECT_EQ(graphics_.Pixel(60, 327), 8);  // the raised drawing's dark bottom bevel
  EXPECT_EQ(graphics_.Pixel(60, 302), 15);
}

// The length runs up to the last character that is not a blank, so leading and inner blanks count,
// and a text of blanks alone gives 0.
TEST_F(InputFieldTest, TrimmedLength) {
  EXPECT_EQ(TrimmedLength(""), 0);
  EXPECT_EQ(TrimmedLength("   "), 0);
  EXPECT_EQ(TrimmedLength("AB  "), 2);
  EXPECT_EQ(TrimmedLength(" A"), 2);
  EXPECT_EQ(TrimmedLength("A B"), 3);
}

}  // namespace
