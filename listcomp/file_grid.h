#pragma once
// The grid of file names: listing ListPath, sorting, drawing a page and finding the file
// under a click.
#include <cstdint>
#include <string>

// Rows and columns of one page; consecutive pages overlap by one row.
constexpr int16_t GridRows = 28;
constexpr int16_t GridColumns = 4;
constexpr int16_t GridPageStep = 108;  // names from one page to the next

// Clears FileNames and stores the ordinary files of ListPath in the order found, at most
// FileNameCount; sets FileCount.
void ListFiles();
// Sorts FileNames 1..FileCount in byte order, with a notice when there are many.
void SortFiles();
// Draws page FilePage of the grid.
void DrawFileGrid();
// The file number of the cell under (x, y) on page FilePage, 0 when no cell is there.
int16_t GridFileAt(int16_t x, int16_t y);
// ListPath, a backslash unless it ends in one, and name n (which may be empty).
std::string ListFilePath(int16_t n);
