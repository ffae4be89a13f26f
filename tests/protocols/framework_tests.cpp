// The transfer framework on a DOS drive: buffered reads and writes as bytes on disk, the
// existing-file rules, the next-file sources, status bookkeeping, names, dates, octal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_table.h"
#include "protocols/crc.h"
#include "protocols/framework.h"
#include "support/program_board.h"

namespace {

// Tests the transfer framework on files of a mounted directory, with a hand-made port record and
// no driver. SetUp puts two port operations in place and lets ProtocolInit make the common record
// that record_ shares. A file test then sets PathName, calls a prepare routine, reads or writes
// blocks and finishes. The test moves FilePos itself, since the block routines leave it alone, and
// CommStatus carries the codes back. The suites further down check names, DOS times and octal
// numbers without this fixture.
class FrameworkTest : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("framework");
    BindBoard(program_board::kGraphics);
    // The two port operations the framework uses, as the driver has them.
    PortOps.PortReportError = [](PortRecord* port, uint16_t code) {
      CommStatus = code;
      // In protocol mode only the remainder by CommClass is kept, so a missing file shows as 2 and
      // not 10002. Without a port the code stays whole.
      if (port != nullptr && port->ProtocolMode) CommStatus = CommStatus % CommClass;
    };
    PortOps.PortBufferStatus = [](PortRecord* port, uint16_t& in_free, uint16_t& out_free,
                                  uint16_t& in_used, uint16_t& out_used) {
      in_used = static_cast<uint16_t>(port->InStored - port->InTaken);
      out_used = port->OutUsed;
      in_free = static_cast<uint16_t>(port->InSize - in_used);
      out_free = static_cast<uint16_t>(port->OutSize - out_used);
    };
    // The rate is set before ProtocolInit because the start value of Cps follows from it: 9600 /
    // 10 = 960.
    port_.Baud = 9600;
    port_.ProtocolMode = true;
    ProtocolInit(common_, &port_, 0);
    ASSERT_EQ(CommStatus, 0);
    record_.Common = common_;
    // The two lists are static, for a hook that has no access to the fixture, and would otherwise
    // carry over from the test before.
    calls_.clear();
    seen_status_.clear();
  }
  void TearDown() override {
    ProtocolDone(common_);
    UnbindBoard();
  }

  // Adds one entry per call: Su for the start, Eu for the end, a bare u in between. CommStatus is
  // copied during the call because the framework can show a value that is gone once the call
  // returns.
  static void RecordStatus(TransferRecord*, bool starting, bool ending) {
    calls_.push_back((starting ? "S" : "") + std::string(ending ? "E" : "") + "u");
    seen_status_.push_back(CommStatus);
  }

  PortRecord port_;
  ProtocolRecord* common_ = nullptr;
  TransferRecord record_;
  static std::vector<std::string> calls_;
  static std::vector<uint16_t> seen_status_;
};
std::vector<std::string> FrameworkTest::calls_;
std::vector<uint16_t> FrameworkTest::seen_status_;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // 31 is odd, so all 256 byte values come before the pattern repeats; data from a wrong offset
  // shows unless it is off by a multiple of 256.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

TEST_F(FrameworkTest, InitSetsTheStartValues) {
  EXPECT_EQ(common_->HandshakeWait, 182);
  EXPECT_EQ(common_->HandshakeRetries, 10);
  EXPECT_EQ(common_->BlockLength, 128);
  EXPECT_EQ(common_->TransmitTimeout, 1092);
  EXPECT_EQ(common_->StatusInterval, 91);
  EXPECT_EQ(common_->EotNakCount, 1);
  EXPECT_EQ(common_->Cps, 960);
  EXPECT_FALSE(common_->FileOpen);
  EXPECT_EQ(ProtocolName(ProtocolType::XmodemCrc), "XmodemCRC");
  EXPECT_EQ(ProtocolName(ProtocolType::Ascii), "Ascii");
  EXPECT_EQ(ProtocolName(13), "");
}

TEST_F(FrameworkTest, ReadsInBlocksAndPadsTheLastOne) {
  const std::string data = Pattern(300);
  WriteHostFile("send.bin", data);
  common_->PathName = "C:\\SEND.BIN";
  PrepareRead(&record_);
  ASSERT_EQ(CommStatus, 0);
  EXPECT_EQ(common_->FileSize, 300u);
  std::vector<uint16_t> counts;
  std::vector<bool> ends;
  std::string got;
  uint8_t block[128];
  for (int i = 0; i < 3; ++i) {
    // count goes in as the size wanted and comes back as the bytes of data: 128, 128 and 44 for
    // 300. The padding is not counted.
    uint16_t count = 128;
    ends.push_back(ReadBlock(&record_, block, count));
    counts.push_back(count);
    got.append(reinterpret_cast<char*>(block), count);
    if (i == 2) {
      for (int j = count; j < 128; ++j) EXPECT_EQ(block[j], PadByte) << j;
    }
    common_->FilePos += 128;
  }
  EXPECT_EQ(counts, (std::vector<uint16_t>{128, 128, 44}));
  EXPECT_EQ(ends, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(got, data);
  FinishRead(&record_);
  EXPECT_FALSE(common_->FileOpen);
}

TEST_F(FrameworkTest, AFileOfWholeBlocksEndsWithAnEmptyRead) {
  WriteHostFile("even.bin", Pattern(256));
  common_->PathName = "C:\\EVEN.BIN";
  PrepareRead(&record_);
  uint8_t block[128];
  uint16_t count = 128;
  EXPECT_FALSE(ReadBlock(&record_, block, count));
  common_->FilePos = 128;
  count = 128;
  EXPECT_TRUE(ReadBlock(&record_, block, count));  // reaches the end exactly
  EXPECT_EQ(count, 128);
  common_->FilePos = 256;
  count = 128;
  // Reading on at the end gives true again with a count of 0, so a caller must go by count as well
  // as by the result.
  EXPECT_TRUE(ReadBlock(&record_, block, count));
  EXPECT_EQ(count, 0);
  FinishRead(&record_);
}

TEST_F(FrameworkTest, ReadsAcrossBufferRefillsAndAfterGoingBack) {
  const std::string data = Pattern(20000);
  WriteHostFile("big.bin", data);
  common_->PathName = "C:\\BIG.BIN";
  PrepareRead(&record_);
  std::string got;
  uint8_t block[1024];
  bool end = false;
  while (!end) {
    // Set anew on each pass, because a short read lowers it: 20000 is 19 blocks of 1024 and 544
    // bytes.
    uint16_t count = 1024;
    end = ReadBlock(&record_, block, count);
    got.append(reinterpret_cast<char*>(block), count);
    common_->FilePos += 1024;
  }
  EXPECT_EQ(got, data);
  // Back to an early block: reloaded from the file.
  common_->FilePos = 1000;
  uint16_t count = 128;
  EXPECT_FALSE(ReadBlock(&record_, block, count));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 128), data.substr(1000, 128));
  // Within a refilled buffer holding the end: the padding is never taken for data.
  common_->FilePos = 19968;
  count = 1024;
  EXPECT_TRUE(ReadBlock(&record_, block, count));
  EXPECT_EQ(count, 32);
  FinishRead(&record_);
}

TEST_F(FrameworkTest, WritesBlocksAndARewriteKeepsTheLastDataAtEachOffset) {
  common_->PathName = "C:\\OUT.BIN";
  PrepareWrite(&record_);
  ASSERT_EQ(CommStatus, 0);
  std::string expect;
  // 12 blocks of 1024 cross the 8192-byte buffer.
  for (int i = 0; i < 12; ++i) {
    std::string block(1024, static_cast<char>('a' + i));
    ASSERT_FALSE(WriteBlock(&record_, reinterpret_cast<const uint8_t*>(block.data()), 1024));
    common_->FilePos += 1024;
    expect += block;
  }
  // Back into data already on disk, and back inside the buffer.
  for (uint32_t at : {2048u, 11264u}) {
    // 2048 lies in the first 8192 bytes, already written out; 11264 is the start of the twelfth
    // block, still in the buffer.
    common_->FilePos = at;
    std::string block(100, 'Z');
    ASSERT_FALSE(WriteBlock(&record_, reinterpret_cast<const uint8_t*>(block.data()), 100));
    expect.replace(at, 100, block);
  }
  // The rewrites left the position inside the file; it goes back to the end of the data, 12288,
  // before the file is finished.
  common_->FilePos = 12 * 1024;
  FinishWrite(&record_);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(HostFile("out.bin"), expect);
}

TEST_F(FrameworkTest, ExistingFileRules) {
  WriteHostFile("name.txt", "old");
  SetShowStatusHook(&record_, RecordStatus);
  common_->PathName = "C:\\NAME.TXT";
  common_->ExistingFileRule = 0;
  PrepareWrite(&record_);
  EXPECT_EQ(CommStatus, Xfer::FileExists);
  EXPECT_FALSE(common_->FileOpen);

  common_->ExistingFileRule = 1;
  PrepareWrite(&record_);
  EXPECT_EQ(CommStatus, 0);
  // The rename puts a $ in place of the dot. It is no error: the hook sees FileRenamed, while
  // CommStatus is 0 once PrepareWrite returns.
  EXPECT_EQ(common_->PathName, "C:\\NAME$TXT");
  ASSERT_FALSE(seen_status_.empty());
  EXPECT_EQ(seen_status_.back(), Xfer::FileRenamed);  // shown to the status display
  const uint8_t byte = 'N';
  WriteBlock(&record_, &byte, 1);
  common_->FilePos = 1;
  FinishWrite(&record_);
  EXPECT_EQ(HostFile("name.txt"), "old");
  EXPECT_EQ(HostFile("name$txt"), "N");

  // The rename changed PathName, so it is set again; rule 2 then replaces the old file.
  common_->PathName = "C:\\NAME.TXT";
  common_->ExistingFileRule = 2;
  PrepareWrite(&record_);
  common_->FilePos = 0;
  WriteBlock(&record_, &byte, 1);
  common_->FilePos = 1;
  FinishWrite(&record_);
  EXPECT_EQ(HostFile("name.txt"), "N");
}

// The program's own data files are never made or replaced by a download; a rename that
// would land on a taken name too is refused, and a name without an extension renames.
TEST_F(FrameworkTest, DownloadsNeverReplaceTheProgramsDataFilesOrATakenName) {
  // Case and directory do not count, and the $$ endings belong to the set too. With a $ for the
  // dot a name is no longer one of them, which is what lets a rename through.
  for (const char* name : {"VAMRIX.CFG", "c:\\x\\vamrix.aut", "VAMRIX.BUT", "bbslist1.fon",
                           "BBSLIST4.FON", "vamrix.c$$", "BBSLIST2.F$$"}) {
    EXPECT_TRUE(IsProgramDataFile(name)) << name;
  }
  for (const char* name : {"VAMRIX.TXT", "MY.CFG", "BBSLIST.TXT", "VAMRIX$CFG", "BBSLIST1$FON"}) {
    EXPECT_FALSE(IsProgramDataFile(name)) << name;
  }
  struct Case {
    const char* path;
    uint8_t rule;
    const char* existing;  // host files there before
    uint16_t status;
    const char* created;  // PathName afterwards, "" when refused
  };
  // A data file name is refused or renamed even when no such file is there, and rule 2 does not
  // override this. A name without an extension gets a $ at its end; with eight characters the last
  // one gives way, so LONGNAME becomes LONGNAM$. When the new name is taken as well, the download
  // is refused and no further name is tried.
  const Case cases[] = {
      {"C:\\VAMRIX.CFG", 1, "", 0, "C:\\VAMRIX$CFG"},
      {"C:\\VAMRIX.CFG", 0, "", Xfer::FileExists, ""},
      {"C:\\BBSLIST2.FON", 2, "", Xfer::FileExists, ""},
      {"C:\\README", 1, "readme", 0, "C:\\README$"},
      {"C:\\LONGNAME", 1, "longname", 0, "C:\\LONGNAM$"},
      {"C:\\TWICE.TXT", 1, "twice.txt twice$txt", Xfer::FileExists, ""},
      {"C:\\NEW.TXT", 1, "", 0, "C:\\NEW.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string list = c.existing;
    for (size_t at = 0; at < list.size();) {
      // After the last name find gives npos, which min turns into the end of the list; at then
      // passes the size and the loop stops.
      const size_t end = std::min(list.find(' ', at), list.size());
      WriteHostFile(list.substr(at, end - at), "old");
      at = end + 1;
    }
    common_->PathName = c.path;
    common_->ExistingFileRule = c.rule;
    PrepareWrite(&record_);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(common_->FileOpen, c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(common_->PathName, c.created);
      FinishWrite(&record_);
    }
  }
  EXPECT_EQ(HostFile("readme"), "old");
  EXPECT_EQ(HostFile("twice.txt"), "old");
  EXPECT_EQ(HostFile("twice$txt"), "old");
}

TEST_F(FrameworkTest, AMaskForOneFileFindsItFirst) {
  WriteHostFile("only.txt", "x");
  SetFileMask(&record_, "C:\\ONLY.TXT");
  // FirstSearch starts a new search and is set again for the next mask. Once a file was found,
  // running out of files is a normal end with status 0; finding none at all gives NoMatchingFile.
  common_->FirstSearch = true;
  std::string name;
  EXPECT_TRUE(NextFileByMask(&record_, name));
  EXPECT_EQ(name, "C:\\ONLY.TXT");
  EXPECT_FALSE(NextFileByMask(&record_, name));
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(name, "");

  SetFileMask(&record_, "C:\\NONE*.*");
  common_->FirstSearch = true;
  EXPECT_FALSE(NextFileByMask(&record_, name));
  EXPECT_EQ(CommStatus, Xfer::NoMatchingFile);
  SetFileMask(&record_, "");
  EXPECT_FALSE(NextFileByMask(&record_, name));
  EXPECT_EQ(CommStatus, Xfer::NoMask);
}

TEST_F(FrameworkTest, FileListGivesItsNamesInOrder) {
  uint8_t* list = nullptr;
  MakeFileList(&record_, list, 1500);
  ASSERT_NE(list, nullptr);
  AddFileToList(&record_, list, "A.TXT");
  AddFileToList(&record_, list, "B.TXT");
  // A name of 80 characters is cut to 79 without an error.
  AddFileToList(&record_, list, std::string(80, 'L'));
  EXPECT_EQ(CommStatus, 0);
  SetFileList(&record_, list);
  common_->FileListPos = 0;
  std::string name;
  EXPECT_TRUE(NextFileFromList(&record_, name));
  EXPECT_EQ(name, "A.TXT");
  EXPECT_TRUE(NextFileFromList(&record_, name));
  EXPECT_EQ(name, "B.TXT");
  EXPECT_TRUE(NextFileFromList(&record_, name));
  EXPECT_EQ(name, std::string(79, 'L'));
  EXPECT_FALSE(NextFileFromList(&record_, name));
  EXPECT_EQ(CommStatus, 0);
  DisposeFileList(list, 1500);

  // The two names have 12 + 8 = 20 characters, as many as the list has bytes, but the list needs
  // room beyond the names, so the second is refused.
  MakeFileList(&record_, list, 20);
  AddFileToList(&record_, list, "TWELVE.CHARS");
  EXPECT_EQ(CommStatus, 0);
  AddFileToList(&record_, list, "MORE.TXT");
  EXPECT_EQ(CommStatus, CommOutOfMemory);  // 10008 in protocol mode
  DisposeFileList(list, 20);
}

TEST_F(FrameworkTest, StatusCallsOneStartAndOneEndAndHidesInternalMarks) {
  SetShowStatusHook(&record_, RecordStatus);
  // Begins and ends are counted as pairs: the second begin and the first end show as plain
  // updates, and the end that matches the first begin gives Eu.
  StatusBegin(&record_);
  StatusBegin(&record_);  // a second file of a batch
  ShowStatus(&record_, false, false);
  StatusEnd(&record_);
  StatusEnd(&record_);
  StatusEnd(&record_);  // one too many: nothing
  EXPECT_EQ(calls_, (std::vector<std::string>{"Su", "u", "u", "u", "Eu"}));
  // The hook is shown 0 in place of this mark, and CommStatus holds the mark again afterwards.
  CommStatus = Xfer::HeaderComplete;
  ShowStatus(&record_, false, false);
  EXPECT_EQ(seen_status_.back(), 0);
  EXPECT_EQ(CommStatus, Xfer::HeaderComplete);
}

TEST_F(FrameworkTest, BytesTransferredCountOnlyWhatLeftTheRing) {
  common_->BlockLength = 128;
  common_->BlockOverhead = 5;
  common_->BytesTransferred = 1024;
  // A block with its overhead is 128 + 5 = 133 bytes. 100 waiting bytes are less than one and take
  // nothing off; 266 are two, so 256 data bytes come off 1024 and leave 768.
  port_.OutUsed = 100;
  EXPECT_EQ(GetBytesTransferred(&record_), 1024u);
  port_.OutUsed = 266;  // two blocks' worth: 266 - 2 * 5 data bytes wait
  EXPECT_EQ(GetBytesTransferred(&record_), 1024u - 256u);
  port_.OutUsed = 0;
}

TEST_F(FrameworkTest, FileCrc32IsTheUncomplementedRegister) {
  WriteHostFile("digits.txt", "123456789");
  EXPECT_EQ(FileCrc32(&record_, "C:\\DIGITS.TXT", 0), ~0xCBF43926u);
  // The last argument limits the bytes read: 1 takes just the first digit, 0 the whole file.
  EXPECT_EQ(FileCrc32(&record_, "C:\\DIGITS.TXT", 1), Crc32Update('1', 0xFFFFFFFFu));
  FileCrc32(&record_, "C:\\ABSENT.TXT", 0);
  EXPECT_EQ(CommStatus, 2);  // 10002 outside protocol mode
}

struct NameCase {
  const char* given;
  const char* reduced;
};
class ReducedNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReducedNames, StayInsideTheDirectory) {
  EXPECT_EQ(ReduceReceivedName(GetParam().given), GetParam().reduced) << GetParam().given;
}

// The part after the last slash, backslash or drive colon counts, in upper case and cut to 8 and 3
// characters. Earlier dots and characters that are not allowed become _, one for each byte, so the
// two bytes of an accented letter give two. A device name gets a _ in front, with or without an
// extension; COM10 is not one.
INSTANTIATE_TEST_SUITE_P(
    Table, ReducedNames,
    ::testing::Values(NameCase{"file.txt", "FILE.TXT"}, NameCase{"..\\..\\etc\\passwd", "PASSWD"},
                      NameCase{"/etc/passwd", "PASSWD"}, NameCase{"C:\\VAMRIX.CFG", "VAMRIX.CFG"},
                      NameCase{"D:x.bin", "X.BIN"}, NameCase{"..", ""}, NameCase{"", ""},
                      NameCase{"longfilename.text", "LONGFILE.TEX"},
                      NameCase{"a b;c$(x).t*t", "A_B_C$(X.T_T"}, NameCase{"CON", "_CON"},
                      NameCase{"nul.txt", "_NUL.TXT"}, NameCase{"com1", "_COM1"},
                      NameCase{"LPT9.DOC", "_LPT9.DOC"}, NameCase{"com10", "COM10"},
                      NameCase{"a.b.c", "A_B.C"}, NameCase{".profile", "_.PRO"},
                      NameCase{"caf\xC3\xA9.txt", "CAF__.TXT"}, NameCase{"\x8F\x93.\xFF", "__._"}));

// The name is reduced before it is joined. A backslash is added only where the directory lacks
// one, and a name that reduces to nothing gives an empty path, not the bare directory.
TEST(ReceivePathTest, JoinsTheDirectory) {
  EXPECT_EQ(ReceivePath("V:\\DL", "../x.zip"), "V:\\DL\\X.ZIP");
  EXPECT_EQ(ReceivePath("V:\\", "x.zip"), "V:\\X.ZIP");
  EXPECT_EQ(ReceivePath("", "x.zip"), "X.ZIP");
  EXPECT_EQ(ReceivePath("V:\\", "\\"), "");
}

// The zone is set for one test and put back.
class ZoneTest : public ::testing::Test {
 protected:
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = getenv("TZ");
    // had_ tells an unset TZ from an empty one, so that TearDown can unset it again. The value is
    // copied because setenv may overwrite what getenv points to.
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

// Packs the date into the high 16 bits and the time into the low ones: 1980-01-01 00:00:00 gives
// 00210000h. Seconds are halved, so an odd one is lost. Ranges are not checked, which lets a test
// build month 13.
constexpr uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
  return (static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d) << 16) |
         static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2));
}

TEST_F(ZoneTest, DosTimesAreLocalAndSurviveARoundTrip) {
  Use("UTC0");
  EXPECT_EQ(DosTimeToUnix(Dos(1980, 1, 1, 0, 0, 0)), 315532800u);
  EXPECT_EQ(UnixToDosTime(315532800u), Dos(1980, 1, 1, 0, 0, 0));
  Use("XST-3");  // three hours east of UTC
  EXPECT_EQ(DosTimeToUnix(Dos(1980, 1, 1, 3, 0, 0)), 315532800u);
  const uint32_t peer = 014621627556;  // a date an lrzsz peer sends (2025)
  EXPECT_EQ(DosTimeToUnix(UnixToDosTime(peer)), peer);  // even seconds survive
  EXPECT_EQ(DosTimeToUnix(Dos(2024, 13, 1, 0, 0, 0)), 0u);  // month 13
  EXPECT_EQ(UnixToDosTime(0), 0u);  // 1970: before DOS dates
}

TEST(OctalTest, ParsesElevenDigitDatesAndTheProgramsOwnForm) {
  EXPECT_EQ(ParseOctal("14621627556"), 014621627556u);
  EXPECT_EQ(ParseOctal(OctalString(014621627556u)), 014621627556u);
  EXPECT_EQ(OctalString(014621627556u), "014621627556");
  EXPECT_EQ(OctalString(0), "000000000000");
  // Eleven digits with a leading 3 fill 32 bits exactly; one more overflows and gives 0, as does a
  // string with a digit above 7, which is not read up to that digit.
  EXPECT_EQ(ParseOctal("37777777777"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseOctal("40000000000"), 0u);   // above FFFFFFFFh
  EXPECT_EQ(ParseOctal("100000000000"), 0u);  // 12 significant digits
  EXPECT_EQ(ParseOctal(" 0017 \r"), 15u);
  EXPECT_EQ(ParseOctal("18"), 0u);
  EXPECT_EQ(TrimNumber("  007 \t"), "7");
}

}  // namespace
