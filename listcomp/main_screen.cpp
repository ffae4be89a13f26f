#include "listcomp/main_screen.h"

#include <vector>

#include "listcomp/conversion.h"
#include "listcomp/file_grid.h"
#include "listcomp/listcomp_state.h"
#include "listcomp/toolkit.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"

const char* const DestinationFiles[4] = {"bbslist1.fon", "bbslist2.fon", "bbslist3.fon",
                                         "bbslist4.fon"};

namespace {

constexpr uint16_t kBlack = 0;
constexpr uint16_t kBlue = 1;
constexpr uint16_t kCyan = 3;
constexpr uint16_t kRed = 4;
constexpr uint16_t kLightBlue = 9;
constexpr uint16_t kLightGreen = 10;
constexpr uint16_t kYellow = 14;
constexpr uint16_t kWhite = 15;

constexpr uint8_t kEsc = 27;
constexpr uint8_t kScanF1 = 59;
constexpr uint16_t kMessageMs = 2000;
constexpr int16_t kPathFieldLength = 29;

struct Button {
  int16_t x1, y1, x2, y2;
  const char* caption;
  uint16_t colour;
};
constexpr Button kPageUp = {5, 430, 100, 460, " PAGE UP", 0};
constexpr Button kPageDown = {100, 430, 194, 460, " PAGE DOWN", 0};
constexpr Button kPath = {194, 430, 250, 460, " PATH", 1};
constexpr Button kExit = {584, 430, 640, 460, " EXIT", 4};
// The save choice: Cancel, then the four destinations (OTTAWA and U, S, A down the column).
constexpr Button kSaveChoice[5] = {
    {500, 270, 590, 300, " Cancel  ", 4}, {500, 300, 590, 330, " OTTAWA ", 0},
    {500, 330, 590, 360, "    U", 0},     {500, 360, 590, 390, "    S", 0},
    {500, 390, 590, 420, "    A", 0},
};

void Raised(const Button& b) { DrawButtonAt(b.x1, b.y1, b.x2, b.y2, b.caption, b.colour); }
void Pressed(const Button& b) { DrawButtonPressedAt(b.x1, b.y1, b.x2, b.y2, b.caption, b.colour); }

// All four comparisons strict: a click on the outline is no hit.
bool Hit(const Button& b, int16_t x, int16_t y) {
  return b.x1 < x && x < b.x2 && b.y1 < y && y < b.y2;
}

void Text(int16_t x, int16_t y, const std::string& text) { pc::OutTextXY(x, y, text); }

void DrawTitleAndNotes() {
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::SetColor(kLightGreen);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 2);
  Text(455, 10, "DIALING");
  Text(455, 30, "DIRECTORY");
  Text(455, 50, "COMPILER..");
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetColor(kRed);
  Text(455, 80, "Click on the text ");
  Text(455, 90, "file which contains");
  Text(455, 100, "the bbs list of");
  Text(455, 110, "phone numbers and names. ");
  Text(455, 140, "WARNING!! When saving");
  Text(455, 150, "old BBSLIST.FON files");
  Text(455, 160, "are over writen.");
  Text(455, 190, "Press (F1) for more ");
  Text(455, 200, "info on compiling.");
}

void DrawPathField() {
  pc::SetFillStyle(pc::SolidFill, kYellow);
  pc::Bar(255, 435, 500, 455);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetColor(kBlack);
  Text(260, 442, ListPath);
}

void ListSortAndDraw() {
  ListFiles();
  SortFiles();
  FilePage = 1;
  DrawFileGrid();
}

void ShowSaveChoice() {
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetColor(kLightGreen);
  Text(455, 235, "CLICK THE BUTTON IN ");
  Text(455, 245, "WHICH TO SAVE.");
  for (const Button& b : kSaveChoice) Raised(b);
}

// The save-choice area back to black, the conversion given up.
void ClearSaveArea(int16_t bottom) {
  pc::SetFillStyle(pc::SolidFill, kBlack);
  pc::Bar(450, 220, 640, bottom);
  ConversionPending = false;
  ConvMouseShow();
}

void ChangePage(const Button& button, int16_t delta) {
  Pressed(button);
  const int16_t page = static_cast<int16_t>(FilePage + delta);
  if (page >= 1 && page <= FilePageCount) {
    FilePage = page;
    DrawFileGrid();
  }
  Raised(button);
}

void EditPath() {
  Pressed(kPath);
  std::string result;
  ConvInputLine(result, kPathFieldLength, 260, 442, kYellow, kBlack, kBlue, ListPath);
  ListPath = result;
  Raised(kPath);
  ListSortAndDraw();
}

// One left click; true when it asks to leave.
bool Click(int16_t x, int16_t y) {
  if (500 < x && x < 590 && 270 < y && y < 420) {
    if (y < 300) {
      CancelConversion();
    } else if (y > 300 && y < 330) {
      SaveConversion(DestinationFiles[0]);
    } else if (y > 330 && y < 360) {
      SaveConversion(DestinationFiles[1]);
    } else if (y > 360 && y < 390) {
      SaveConversion(DestinationFiles[2]);
    } else if (y > 390) {
      SaveConversion(DestinationFiles[3]);
    }
    return false;
  }
  if (Hit(kPageUp, x, y)) {
    ChangePage(kPageUp, -1);
  } else if (Hit(kPageDown, x, y)) {
    ChangePage(kPageDown, 1);
  } else if (Hit(kPath, x, y)) {
    EditPath();
  } else if (Hit(kExit, x, y)) {
    return true;
  } else if (const int16_t n = GridFileAt(x, y); n != 0) {
    ConvertFileNumber(n);
  }
  return false;
}

}  // namespace

void ConvertFileNumber(int16_t n) {
  if (!ConvertListFile(ListFilePath(n))) {
    pc::SetFillStyle(pc::SolidFill, kCyan);
    pc::Bar(20, 300, 350, 370);
    pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
    pc::SetColor(kLightGreen);
    Text(30, 330, "FILE NOT FOUND");
    pc::Delay(kMessageMs);
    pc::SetFillStyle(pc::XHatchFill, kLightBlue);
    pc::Bar(20, 300, 350, 380);
    return;
  }
  ShowSaveChoice();
}

void SaveConversion(const std::string& name) {
  ConvMouseHide();
  if (ConversionPending) {
    // In the current directory, where the terminal program keeps its files.
    SaveDirectoryFile(name);
    pc::SetFillStyle(pc::SolidFill, kBlack);
    pc::Bar(450, 220, 640, 270);
    pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
    pc::SetColor(kLightGreen);
    Text(455, 250, "FILE HAS BE SAVED");
    pc::Delay(kMessageMs);
  }
  ClearSaveArea(420);
}

void CancelConversion() {
  ConvMouseHide();
  ClearSaveArea(425);
}

void ShowHelp() {
  static const char* const kLines[] = {
      "This program will convert a standered bbs list",
      "into a list which can be used by Vamrix. If you",
      "don't have a standered list you may whant to",
      "just edit the non standered list your self.",
      "To do this you just have to make the right spacing",
      "for the name and phone number.",
      "The name starts at the first space, and the phone",
      "number starts at space 25. The phone number can't",
      "be longer then 8 characters, if it is, it will ",
      "just be cut short.",
      "Vamrix BBSLIST.FON files are also text files, but",
      "they should only be edited with Vamrix, because ",
      "incorrect spacing may result in trouble.",
      "All this program does is cut everything of the",
      "provide bbs list accepted the phone number and name.",
      "Then it adds some default values which Vamrix must ",
      "have. Also no more then 300 lines are saved. You may",
      "have to cut the bbslist in 2 parts or more.",
  };
  static const int16_t kRowsY[] = {210, 220, 230, 240, 250, 260, 270, 280, 290,
                                   300, 315, 325, 335, 345, 355, 365, 375, 385};
  ConvMouseHide();
  std::vector<uint8_t> saved(pc::ImageSize(100, 200, 540, 400));
  pc::GetImage(100, 200, 540, 400, saved.data());
  pc::SetFillStyle(pc::SolidFill, kBlue);
  pc::Bar(100, 200, 540, 400);
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::SetColor(kWhite);
  for (size_t i = 0; i < std::size(kLines); ++i) Text(110, kRowsY[i], kLines[i]);
  // The key that closes the help stays in the buffer for the main loop (Esc there ends
  // the program).
  while (!pc::KeyPressed() && ConvMousePressCount(0) != 1 && !pc::CloseRequested()) {
  }
  pc::PutImage(100, 200, saved.data(), pc::NormalPut);
  ConvMouseShow();
}

void MainScreen() {
  pc::dos::GetDir(0, ListPath);
  ListSortAndDraw();
  DrawTitleAndNotes();
  Raised(kPageUp);
  Raised(kPageDown);
  Raised(kPath);
  Raised(kExit);
  DrawPathField();
  ConvMouseShow();
  // A closed window leaves the screen as EXIT does: nothing is pending that the
  // user has not been asked to save.
  while (!pc::CloseRequested()) {
    if (ConvMousePressCount(0) == 1) {
      int16_t x = 0;
      int16_t y = 0;
      ConvMouseGetPos(x, y);
      if (Click(x, y)) break;
    }
    if (pc::KeyPressed()) {
      const uint8_t key = pc::ReadKey();
      if (key == kEsc) break;
      if (key == 0 && pc::ReadKey() == kScanF1) ShowHelp();
    }
  }
  ConvMouseHide();
}
