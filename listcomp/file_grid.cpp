#include "listcomp/file_grid.h"

#include <utility>

#include "listcomp/listcomp_state.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"

namespace {

constexpr uint16_t kBlack = 0;
constexpr uint16_t kLightGrey = 7;
constexpr uint16_t kLightBlue = 9;
constexpr uint16_t kWhite = 15;
// Sorting a long list takes a moment on the machines this runs on: say so.
constexpr int16_t kSortNoticeAbove = 150;

int16_t S(int v) { return static_cast<int16_t>(v); }

bool EndsInBackslash(const std::string& path) { return !path.empty() && path.back() == '\\'; }

}  // namespace

void ListFiles() {
  for (std::string& name : FileNames) name.clear();
  FileCount = 0;
  const std::string pattern = ListPath + (EndsInBackslash(ListPath) ? "*.*" : "\\*.*");
  pc::dos::SearchRec rec;
  // The archive attribute asks for ordinary files only: no directories, no hidden ones.
  uint16_t result = pc::dos::FindFirst(pattern, pc::dos::kArchive, rec);
  while (result == pc::dos::kOk && FileCount < FileNameCount) {
    FileCount = S(FileCount + 1);
    FileNames[FileCount] = rec.name.substr(0, FileNameMax);
    result = pc::dos::FindNext(rec);
  }
  pc::dos::FindClose(rec);
}

void SortFiles() {
  if (FileCount > kSortNoticeAbove) {
    pc::SetFillStyle(pc::SolidFill, kBlack);
    pc::Bar(140, 190, 352, 210);
    pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
    pc::SetColor(kWhite);
    pc::OutTextXY(150, 195, "ONE MOMENT SORTING FILES");
  }
  for (int16_t pass = 1; pass <= FileCount; ++pass) {
    for (int16_t i = 1; i < FileCount; ++i) {
      if (FileNames[i] > FileNames[i + 1]) std::swap(FileNames[i], FileNames[i + 1]);
    }
  }
}

void DrawFileGrid() {
  pc::SetFillStyle(pc::SolidFill, kLightBlue);
  pc::Bar(5, 5, 445, 425);
  pc::SetLineStyle(pc::SolidLn, 0, pc::NormWidth);
  pc::SetColor(kBlack);
  for (int x = 5; x <= 445; x += 110) pc::Line(S(x), 5, S(x), 425);
  for (int y = 5; y <= 425; y += 15) pc::Line(5, S(y), 445, S(y));
  pc::SetTextStyle(pc::DefaultFont, pc::HorizDir, 1);
  pc::SetTextJustify(pc::LeftText, pc::TopText);
  pc::SetColor(kLightGrey);
  for (int r = 0; r < GridRows; ++r) {
    for (int c = 0; c < GridColumns; ++c) {
      const int n = (FilePage - 1) * GridPageStep + r * GridColumns + c + 1;
      pc::OutTextXY(S(c * 110 + 10), S(r * 15 + 10), FileNames[n]);
    }
  }
}

int16_t GridFileAt(int16_t x, int16_t y) {
  for (int r = 1; r <= GridRows; ++r) {
    for (int c = 1; c <= GridColumns; ++c) {
      if (c * 110 - 105 < x && x < c * 110 + 5 && r * 15 - 10 < y && y < r * 15 + 5) {
        return S((FilePage - 1) * GridPageStep + (r - 1) * GridColumns + c);
      }
    }
  }
  return 0;
}

std::string ListFilePath(int16_t n) {
  const std::string name = n >= 1 && n <= FileNameCount ? FileNames[n] : std::string();
  return ListPath + (EndsInBackslash(ListPath) ? "" : "\\") + name;
}
