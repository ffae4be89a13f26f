// The main loop's tables: which action each hot key and main button runs, and the order
// in which a click is tested against the main buttons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/actions.h"
#include "app/main_loop.h"
#include "ui/button_file.h"
#include "ui/buttons.h"
#include "ui/mouse.h"

namespace {

struct Named {
  MainAction action;
  const char* name;
};

TEST(MainLoopTables, EachHotKeyRunsItsAction) {
  const struct {
    uint8_t code;
    Named expected;
  } keys[] = {
      {45, {ExitProgram, "ExitProgram"}},        {36, {DosShell, "DosShell"}},
      {20, {OpenTextEditor, "OpenTextEditor"}},  {30, {CaptureToggle, "CaptureToggle"}},
      {131, {DoorwayToggle, "DoorwayToggle"}},   {31, {OpenSetup, "OpenSetup"}},
      {32, {OpenDialingDirectory, "OpenDialingDirectory"}}, {35, {HangUp, "HangUp"}},
      {48, {ScrollBack, "ScrollBack"}},          {25, {ChangePath, "ChangePath"}},
      {46, {ChatMode, "ChatMode"}},              {33, {FileTransferMenu, "FileTransferMenu"}},
      {73, {FileTransferMenu, "FileTransferMenu"}}, {81, {FileTransferMenu, "FileTransferMenu"}},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(HotKeyAction(k.code), k.expected.action) << int(k.code) << " " << k.expected.name;
  }
  // The cursor keys have an action of their own (they go to the remote), the same one.
  const MainAction up = HotKeyAction(72);
  ASSERT_NE(up, nullptr);
  for (uint8_t code : {75, 77, 80}) EXPECT_EQ(HotKeyAction(code), up) << int(code);
  for (const auto& k : keys) EXPECT_NE(k.expected.action, up);
  // Every other extended key is ignored outside door-way mode: function keys, Home, End,
  // Insert, Delete, Alt letters without a hot key, and codes no key gives.
  for (uint8_t code : {0, 1, 15, 16, 17, 44, 47, 49, 50, 59, 60, 68, 71, 79, 82, 83, 84, 132,
                       133, 255}) {
    EXPECT_EQ(HotKeyAction(code), nullptr) << int(code);
  }
}

TEST(MainLoopTables, EachMainButtonRunsItsAction) {
  const Named expected[13] = {
      {nullptr, "none"},
      {ExitProgram, "ExitProgram"},       {DosShell, "DosShell"},
      {OpenTextEditor, "OpenTextEditor"}, {CaptureToggle, "CaptureToggle"},
      {DoorwayToggle, "DoorwayToggle"},   {OpenSetup, "OpenSetup"},
      {OpenDialingDirectory, "OpenDialingDirectory"}, {HangUp, "HangUp"},
      {ScrollBack, "ScrollBack"},         {ChangePath, "ChangePath"},
      {ChatMode, "ChatMode"},             {FileTransferMenu, "FileTransferMenu"},
  };
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(MainButtonAction(n), expected[n].action) << n << " " << expected[n].name;
  }
  for (int n : {-1, 0, 13, 202}) EXPECT_EQ(MainButtonAction(n), nullptr) << n;
}

class MainButtonHitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, Buttons, sizeof saved_);
    std::memset(Buttons, 0, sizeof Buttons);
  }
  void TearDown() override { std::memcpy(Buttons, saved_, sizeof saved_); }
  static void Place(int n, int x1, int y1, int x2, int y2) {
    Buttons[n].X1 = static_cast<int16_t>(x1);
    Buttons[n].Y1 = static_cast<int16_t>(y1);
    Buttons[n].X2 = static_cast<int16_t>(x2);
    Buttons[n].Y2 = static_cast<int16_t>(y2);
  }
  static int At(int x, int y) {
    MouseX = static_cast<int16_t>(x);
    MouseY = static_cast<int16_t>(y);
    return MainButtonAt();
  }
  ScreenButton saved_[ButtonCount + 1];
};

// Twelve buttons on one spot: the click goes to the first in the loop's order; taking
// that one away shows the next.
TEST_F(MainButtonHitTest, OverlappingButtonsAreTestedInTheLoopsOrder) {
  for (int n = 1; n <= 13; ++n) Place(n, 10, 10, 50, 30);
  std::vector<int> order;
  for (int i = 0; i < 12; ++i) {
    const int hit = At(20, 20);
    ASSERT_NE(hit, 0);
    order.push_back(hit);
    Place(hit, 0, 0, 0, 0);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 8, 3, 9, 4, 10, 5, 11, 6, 12, 7}));
  // Button 13 (the auto-login's stop button) is no main button.
  EXPECT_EQ(At(20, 20), 0);
}

// With the shipped layout a click in each button's middle hits that button, and the
// gaps and the outlines hit none.
TEST_F(MainButtonHitTest, EachShippedMainButtonIsHitInItsMiddle) {
  std::memcpy(&Buttons[1], ShippedButtonFile().data(), 202 * sizeof(ScreenButton));
  for (int n = 1; n <= 12; ++n) {
    const ScreenButton& b = Buttons[n];
    EXPECT_EQ(At((b.X1 + b.X2) / 2, (b.Y1 + b.Y2) / 2), n);
    EXPECT_EQ(At(b.X1 + 1, b.Y1 + 1), n);
    EXPECT_EQ(At(b.X1, (b.Y1 + b.Y2) / 2), 0);  // on the outline
  }
  EXPECT_EQ(At(105, 10), 0);  // between buttons 1 and 2
  EXPECT_EQ(At(50, 22), 0);   // between the rows
  EXPECT_EQ(At(320, 200), 0); // the terminal area
}

}  // namespace
