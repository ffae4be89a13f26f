/*
 * Checks the path, string, range and memory helpers of comm/general.h against fixed inputs and
 * expected answers. The path tests walk a table of PathCase rows and print the path when a row
 * fails; the other tests call one helper directly. No test uses a board or shared state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "comm/general.h"

namespace {

struct PathCase {
  const char* path;
  const char* expected;
};

TEST(GeneralTest, AddBackslash) {
  const PathCase cases[] = {
      {"", ""},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"C:\\DIR", "C:\\DIR\\"},
      {"DIR", "DIR\\"},
      {"\\", "\\"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(AddBackslash(c.path), c.expected) << c.path;
}

TEST(GeneralTest, AddBackslashKeepsTheLengthLimit) {
  // A path of 255 characters has no room for the backslash and comes back unchanged; one of 254
  // still gets it and ends at 255.
  std::string full(255, 'A');
  EXPECT_EQ(AddBackslash(full), full);
  std::string almost(254, 'A');
  EXPECT_EQ(AddBackslash(almost), almost + "\\");
}

TEST(GeneralTest, DirectoryPart) {
  const PathCase cases[] = {
      {"C:\\NAME.TXT", "C:\\"},
      {"C:\\DIR\\NAME.TXT", "C:\\DIR"},
      {"NAME.TXT", ""},
      {"", ""},
      {"\\NAME.TXT", "\\"},
      {"C:NAME.TXT", "C:"},
      {"C:\\DIR\\SUB\\", "C:\\DIR\\SUB"},
      {"DIR\\NAME", "DIR"},
      {":X", ":"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(DirectoryPart(c.path), c.expected) << c.path;
}

TEST(GeneralTest, FileNamePart) {
  const PathCase cases[] = {
      {"C:\\DIR\\NAME.TXT", "NAME.TXT"},
      {"C:NAME.TXT", "NAME.TXT"},
      {"NAME.TXT", "NAME.TXT"},
      {"C:\\DIR\\", ""},
      {"", ""},
  };
  for (const PathCase& c : cases) EXPECT_EQ(FileNamePart(c.path), c.expected) << c.path;
}

TEST(GeneralTest, FileNamePartIsCutTo64Characters) {
  std::string name(70, 'N');
  EXPECT_EQ(FileNamePart("C:\\" + name), name.substr(0, 64));
}

TEST(GeneralTest, StrUpperChangesOnlyAsciiLetters) {
  // The brace, the backquote and the at sign sit right beside the letter ranges, so a range test
  // that is off by one would change them.
  std::string text = "abc xyz{}`@ 09";
  text += '\x81';  // u-umlaut in code page 437 stays as it is
  std::string expected = "ABC XYZ{}`@ 09";
  expected += '\x81';
  EXPECT_EQ(StrUpper(text), expected);
}

TEST(GeneralTest, InRangeIncludesBothEnds) {
  EXPECT_TRUE(InRange(10, 10, 20));
  EXPECT_TRUE(InRange(20, 10, 20));
  EXPECT_FALSE(InRange(9, 10, 20));
  EXPECT_FALSE(InRange(21, 10, 20));
  // With its bounds reversed the range is empty, so even a value equal to one of them is outside.
  EXPECT_FALSE(InRange(5, 6, 5));
}

TEST(GeneralTest, CheckedAllocAndFree) {
  uint8_t* block = nullptr;
  ASSERT_TRUE(CheckedAlloc(block, 8192));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  block[8191] = 2;
  CheckedFree(block, 8192);
  EXPECT_EQ(block, nullptr);
  CheckedFree(block, 8192);  // an empty pointer is left alone
  EXPECT_EQ(block, nullptr);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(GeneralTest, CheckedAllocReportsShortage) {
  // Sanitizer allocators abort on an impossible size instead of answering null.
  void* block = reinterpret_cast<void*>(1);
  // The pointer starts out non-null, so the null check below shows that a failed call clears it.
  EXPECT_FALSE(CheckedAlloc(block, static_cast<size_t>(-1) / 2));
  EXPECT_EQ(block, nullptr);
}
#endif

}  // namespace
