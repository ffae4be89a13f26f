// Zmodem framing: headers and subpackets read from a real UART line in pieces, damaged,
// truncated and cancelled; the escaped form on the wire; the file information with
// hostile names and fields; the receiver's rules for files that exist.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "platform/serial/lines/loopback.h"
#include "protocols/crc.h"
#include "protocols/zmodem.h"
#include "protocols/zmodem_framing.h"
#include "support/far_end.h"
#include "support/host_files.h"
#include "support/program_board.h"
#include "support/program_session.h"
#include "zmodem_frames.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using namespace zmodem_frames;

namespace {

constexpr auto kWait = 20s;

// What the program reads: each header or failure the hunter reports, and a subpacket
// collected after a binary header.
struct Reading {
  // The CommStatus after the header or, when a subpacket was collected, the one after the
  // subpacket. Type and position are copied from the record on a failure too, so they mean
  // something only after a good header.
  uint16_t status = 0;
  uint8_t type = 0;
  uint32_t position = 0;
  std::string data;  // the subpacket, when one was collected
};

// Shared by the test and the running program. The three flags are atomic because both sides use
// them during the run; the plain members are set before the start, and the readings are meant to
// be looked at after done.
struct Shared {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  size_t want = 0;
  bool collect = false;  // after a ZDATA header, collect one subpacket
  std::vector<Reading> readings;
  std::string sent;  // to send before reading (a subpacket built by the program)
  std::string send_data;
  bool send_crc32 = true;
};

// Makes the program the machine runs: it sends one ZDATA header and subpacket if there is data to
// send, then hunts headers until it has enough readings, a cancel or a stop. The lambda holds sh
// by reference, so sh has to outlive the run.
pc::ProgramMain Reader(Shared& sh) {
  return [&sh] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* port = nullptr;
    PortOpen(port, 0, 115200, 0, 8, 1, 4096, 4096, PortOption::Default);
    ZmodemRecord* z = nullptr;
    ZmodemInit(z, port);
    port->ProtocolMode = true;
    if (!sh.send_data.empty()) {
      // Decides the CRC of both the header and the subpacket, so it is set before either is built.
      // The far end then sees a "C" marker for CRC-32 or an "A" marker for CRC-16.
      z->CanCrc32 = sh.send_crc32;
      ZmSetPosition(z->TxData, 0);
      ZmSendBinaryHeader(z, Zf::Data);
      // Chosen before the subpacket is built, because the end character is part of what the CRC
      // covers. On the wire the test expects it as 'h'.
      z->SubpacketEnd = ZmChar::CrcE;
      z->DataLength = static_cast<uint16_t>(sh.send_data.size());
      ZmBuildSubpacket(z, reinterpret_cast<const uint8_t*>(sh.send_data.data()), z->DataLength);
      ZmSendSubpacket(z);
      PortDrainOutput(port, 36);
    }
    sh.ready = true;
    // Polls until want readings are in. The stop flag is the way out when the expected bytes never
    // make a header, since the loop would otherwise wait for ever.
    while (sh.readings.size() < sh.want && !sh.stop) {
      if (!PortCharReady(port)) continue;
      ZmHuntHeader(z);
      // The header is not whole yet. The hunt's state stays in the record between calls, which is
      // what lets a header arrive one byte at a time.
      if (CommStatus == Xfer::HeaderCollecting) continue;
      Reading r;
      r.status = CommStatus;
      r.type = z->RxType;
      r.position = z->HeaderPosition;
      // The next hunt starts from the beginning, after a failure as well as after a good header.
      // Without this it would go on from the state the last one ended in.
      z->HuntState = 0;
      if (r.status == Xfer::HeaderComplete && sh.collect && r.type == Zf::Data) {
        // The collector appends from DataLength on, so a subpacket has to start at 0 and outside
        // the trailer that holds the CRC; values left from an earlier packet would spoil it.
        z->DataLength = 0;
        z->InTrailer = false;
        while (!sh.stop) {
          // Called again until the collector reports an end, good or bad. The separate look at
          // CommStatus lets a cancel leave the loop whatever the collector returned.
          if (ZmCollectSubpacket(z)) break;
          if (CommStatus == Xfer::Cancelled) break;
        }
        // Replaces the header's own status, so a good subpacket reads as EndCrcE, EndCrcG and so
        // on, and no longer as HeaderComplete.
        r.status = CommStatus;
        r.data.assign(reinterpret_cast<char*>(z->DataBuffer), z->DataLength);
      }
      sh.readings.push_back(r);
      // A cancel ends the run even when fewer than want readings are in.
      if (r.status == Xfer::Cancelled) break;
    }
    ZmodemDone(z);
    // Set last: once the test sees it, sh may go away, so nothing after this line may touch sh.
    sh.done = true;
  };
}

// Writes the pieces one at a time, each in the UART before the next, and gives what
// the program read.
std::vector<Reading> Read(const std::vector<std::string>& pieces, size_t want, bool collect = false) {
  TestSession session(program_session::Options("loopback"));
  Shared sh;
  sh.want = want;
  sh.collect = collect;
  session.Start(Reader(sh));
  EXPECT_TRUE(session.WaitFor([&] { return sh.ready.load(); }, kWait));
  pc::LoopbackLine* far = session.machine().Loopback(0);
  for (const std::string& piece : pieces) {
    far->FarWrite(piece);
    // The program stops reading once it has what it wants.
    EXPECT_TRUE(session.WaitFor([&] { return far->Pending() == 0 || sh.done.load(); }, kWait));
  }
  const bool done = session.WaitFor([&] { return sh.done.load(); }, kWait);
  sh.stop = true;
  EXPECT_TRUE(session.WaitFor([&] { return sh.done.load(); }, kWait));
  EXPECT_TRUE(done) << "the program read " << sh.readings.size() << " of " << want;
  return sh.readings;
}

// One string for each character, so a hex header of 21 characters becomes 21 pieces and Read waits
// for the UART to take one before writing the next.
std::vector<std::string> Bytewise(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

TEST(ZmodemHeaders, EveryFormArrivesWholeOrInPiecesAndDamageIsReported) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    uint16_t status;
    uint8_t type;
    uint32_t position;
  };
  const std::string hex = HexHeader(Zf::RPos, 0x12345678);
  // Five CAN in a row cancel, but four followed by another byte do not, and the header behind them
  // still has to be found. 98h is CAN with bit 7 set, so the cancel count must look at the byte
  // before any parity is stripped. The lone "*" in the noise must not spoil the real marker after
  // it.
  const std::vector<Case> cases = {
      {"hex", {hex}, Xfer::HeaderComplete, Zf::RPos, 0x12345678},
      {"hex byte by byte", Bytewise(hex), Xfer::HeaderComplete, Zf::RPos, 0x12345678},
      {"binary CRC-16", {BinaryHeader(Zf::Data, 0x00010203, false)}, Xfer::HeaderComplete, Zf::Data, 0x00010203},
      {"binary CRC-32 with escaped bytes", Bytewise(BinaryHeader(Zf::Eof, 0x18119313, true)), Xfer::HeaderComplete,
       Zf::Eof, 0x18119313},
      {"flow bytes and noise before", {std::string("\x11\x13garbage*\x91") + hex}, Xfer::HeaderComplete, Zf::RPos,
       0x12345678},
      {"hex wrong CRC", {HexHeader(Zf::RInit, 0, true)}, Xfer::BadCheck, 0, 0},
      {"binary CRC-16 wrong", {BinaryHeader(Zf::Data, 7, false, true)}, Xfer::BadCheck, 0, 0},
      {"binary CRC-32 wrong", {BinaryHeader(Zf::Data, 7, true, true)}, Xfer::BadCheck, 0, 0},
      {"upper-case hex digits", {"**" + kCan + "B0900000000" + "ABCD\r\x8a"}, Xfer::BadCheck, 0, 0},
      {"five CAN", {std::string(5, '\x18')}, Xfer::Cancelled, 0, 0},
      {"four CAN are no cancel", {std::string(4, '\x18') + "x" + hex}, Xfer::HeaderComplete, Zf::RPos, 0x12345678},
      {"98h is no CAN", {std::string(6, '\x98') + hex}, Xfer::HeaderComplete, Zf::RPos, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A session of its own for each case, so no hunt state or leftover byte passes from one case
    // to the next.
    const std::vector<Reading> got = Read(c.pieces, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    if (c.status == Xfer::HeaderComplete) {
      EXPECT_EQ(got[0].type, c.type);
      EXPECT_EQ(got[0].position, c.position);
    }
  }
}

TEST(ZmodemHeaders, ATruncatedHeaderFailsItsCheckAndTheNextOneIsRead) {
  // Nine characters keep the hex marker and five of its fourteen digits; six keep the binary
  // marker and three of the nine bytes of body and CRC.
  for (const std::string& cut : {HexHeader(Zf::Data, 1).substr(0, 9), BinaryHeader(Zf::Data, 1, true).substr(0, 6)}) {
    // The cut header runs on into the ZFIN behind it, so that one is lost as well and is not
    // reported. The first reading is the failed check, the second is ZRPOS 99; the last copy is
    // there to spare.
    const std::vector<Reading> got =
        Read({cut, HexHeader(Zf::Fin, 0), HexHeader(Zf::RPos, 99), HexHeader(Zf::RPos, 99)}, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, Xfer::BadCheck);
    EXPECT_EQ(got[1].status, Xfer::HeaderComplete);
    EXPECT_EQ(got[1].type, Zf::RPos);
    EXPECT_EQ(got[1].position, 99u);
  }
}

// Fills a subpacket to its limit of 1024 bytes with four rounds of 0 to 255. The sequence put in
// at 100 replaces four bytes by four, so the length stays the same, and the values it overwrites
// still occur in the other rounds.
std::string EveryByte1024() {
  std::string s;
  for (int i = 0; i < 1024; ++i) s += static_cast<char>(i & 0xFF);
  // "@" then CR, in both parities, inside the data.
  s.replace(100, 4, "@\r\xc0\x8d");
  return s;
}

TEST(ZmodemSubpackets, DataGoEscapedAndComeBackWhole) {
  for (bool crc32 : {false, true}) {
    SCOPED_TRACE(crc32 ? "CRC-32" : "CRC-16");
    TestSession session(program_session::Options("loopback"));
    Shared sh;
    sh.want = 1;
    sh.collect = true;
    sh.send_data = EveryByte1024();
    sh.send_crc32 = crc32;
    session.Start(Reader(sh));
    ASSERT_TRUE(session.WaitFor([&] { return sh.ready.load(); }, kWait));
    pc::LoopbackLine* far = session.machine().Loopback(0);
    // The whole frame as the far end should see it: nothing more, nothing else.
    const std::string expected = BinaryHeader(Zf::Data, 0, crc32) + Subpacket(sh.send_data, 'h', crc32);
    std::string wire;
    ASSERT_TRUE(session.WaitFor(
        [&] {
          wire += far->FarRead();
          return wire.size() >= expected.size();
        },
        kWait));
    EXPECT_TRUE(wire == expected);
    // The header (to the ZDLE of its marker) is left out of the check.
    const std::string body = wire.substr(3);
    for (size_t i = 0; i < body.size(); ++i) {
      const uint8_t b = static_cast<uint8_t>(body[i]);
      EXPECT_TRUE(b != 0x10 && b != 0x11 && b != 0x13 && b != 0x90 && b != 0x91 && b != 0x93) << i;
      if (i > 0 && (b & 0x7F) == 0x0D) {
        EXPECT_NE(static_cast<uint8_t>(body[i - 1]) & 0x7F, 0x40) << i;
      }
    }
    EXPECT_NE(body.find('\x7f'), std::string::npos);  // travels plain
    EXPECT_NE(body.find('\xff'), std::string::npos);
    far->FarWrite(wire);
    ASSERT_TRUE(session.WaitFor([&] { return sh.done.load(); }, kWait));
    ASSERT_EQ(sh.readings.size(), 1u);
    EXPECT_EQ(sh.readings[0].status, ZmStatus::EndCrcE);
    EXPECT_TRUE(sh.readings[0].data == sh.send_data);
  }
}

TEST(ZmodemSubpackets, LengthsAndDamage) {
  struct Case {
    const char* name;
    std::string data;
    char end;
    bool crc32;
    bool damage;
    uint16_t status;
  };
  // 1024 bytes is the most a subpacket may hold, and one more is refused as too long. An empty
  // subpacket is valid: it is just an end character and its CRC.
  const std::vector<Case> cases = {
      {"1024 bytes", std::string(1024, 'a'), 'i', true, false, ZmStatus::EndCrcG},
      {"1025 bytes", std::string(1025, 'a'), 'i', true, false, Xfer::BlockTooLong},
      {"empty ZCRCW", "", 'k', false, false, ZmStatus::EndCrcW},
      {"ZCRCQ", "xyz", 'j', true, false, ZmStatus::EndCrcQ},
      {"ZDLE l and m", std::string("\x18l\x18m"), 'h', true, false, ZmStatus::EndCrcE},
      {"wrong CRC-32", "data", 'h', true, true, Xfer::BadCheck},
      {"wrong CRC-16", "data", 'h', false, true, Xfer::BadCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packet = Subpacket(c.data, c.end, c.crc32, c.damage);
    // Here the data are already in wire form: four characters that stand for the two bytes 7F and
    // FF. Subpacket would escape their ZDLE again and count the wrong bytes, so the CRC is taken
    // over the decoded bytes and the packet is put together by hand.
    if (std::string(c.name) == "ZDLE l and m") {
      // Raw escapes the sender may use for 7Fh and FFh.
      const std::string covered = std::string("\x7f\xff") + c.end;
      uint32_t crc = Crc32Of(covered);
      std::string tail;
      for (int i = 0; i < 4; ++i) tail += static_cast<char>(crc >> (8 * i));
      packet = c.data + kCan + c.end + Escape(tail);
    }
    const std::vector<Reading> got = Read({BinaryHeader(Zf::Data, 0, c.crc32) + packet}, 1, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    // Only the "ZDLE l and m" case ends this way, and it compares with the decoded bytes instead
    // of the characters sent.
    if (c.status == ZmStatus::EndCrcE && c.end == 'h') {
      EXPECT_EQ(got[0].data, std::string("\x7f\xff"));
    } else if (c.status != Xfer::BlockTooLong && c.status != Xfer::BadCheck) {
      EXPECT_EQ(got[0].data, c.data);
    } else {
      // What a failed subpacket leaves behind is not fixed, but its length may not pass the 1024
      // byte limit.
      EXPECT_LE(got[0].data.size(), 1024u);
    }
  }
}

TEST(ZmodemSubpackets, FiveCanInsideDataCancel) {
  // The header is whole and good, so the cancel has to be noticed by the subpacket collector; the
  // hunter is no longer running when the five CAN arrive.
  const std::vector<Reading> got =
      Read({BinaryHeader(Zf::Data, 0, true) + "abc" + std::string(5, '\x18')}, 1, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, Xfer::Cancelled);
}

// ---- file information and file management, on a DOS drive ----

std::string Lower(std::string s) {
  // The cast matters for bytes above 7Fh: tolower is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "|" stands for NUL.
std::string Nul(std::string s) {
  // A string made from a literal stops at its first NUL, so the tests write "|" and the real NUL
  // is put in afterwards.
  for (char& c : s) {
    if (c == '|') c = '\0';
  }
  return s;
}

// Works on the file side of the protocol without a line: port_ is a record filled in by hand and
// never opened, and the tests put subpackets straight into the data buffer.
class ZmodemFiles : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("zmodem");
    BindBoard(program_board::kGraphics);
    // Keeps the code where the tests look for it. In protocol mode the class is taken off by the
    // remainder, so CommStatus can be compared with a bare status.
    PortOps.PortReportError = [](PortRecord* port, uint16_t code) {
      CommStatus = code;
      if (port != nullptr && port->ProtocolMode) CommStatus = CommStatus % CommClass;
    };
    port_.Baud = 115200;
    port_.OutSize = 4096;
    port_.ProtocolMode = true;
    ZmodemInit(z_, &port_);
    ASSERT_EQ(CommStatus, 0);
  }
  void TearDown() override {
    ZmodemDone(z_);
    UnbindBoard();
  }
  // The ZFILE subpacket: exactly these bytes.
  void Info(const std::string& bytes) {
    // Adds no terminator, and bytes of an earlier, longer subpacket stay behind DataLength. A
    // parser that reads past the length would therefore pick up old data.
    z_->DataLength = static_cast<uint16_t>(std::min<size_t>(bytes.size(), ZmDataBufferSize));
    std::memcpy(z_->DataBuffer, bytes.data(), z_->DataLength);
  }
  PortRecord port_;
  ZmodemRecord* z_ = nullptr;
};

TEST_F(ZmodemFiles, FileInformationIsReadWithinItsLengthAndNamesStayInTheDirectory) {
  struct Case {
    const char* name;
    std::string info;
    bool usable;
    std::string path;
    uint32_t size;
  };
  // 151 characters, well past what a DOS path can hold. The name has to be taken from the end of
  // the path, not from a shortened copy of it.
  const std::string deep = "/home/user/" + std::string(120, 'd') + "/transfer/report.txt";
  // A long name is cut to eight characters, so 300 n give NNNNNNNN. A size with a letter in it
  // counts as 0, not as the 12 before the letter. The device name CON gets an underscore in front,
  // and an empty name makes the information unusable although its size, 3, is still read.
  const std::vector<Case> cases = {
      {"plain", Nul("abc.txt|5|"), true, "ABC.TXT", 5},
      {"directories dropped", Nul("DIR/SUB/a.txt|123 0|"), true, "A.TXT", 123},
      {"absolute path longer than a DOS path", deep + Nul("|42|"), true, "REPORT.TXT", 42},
      {"name of 300 bytes", std::string(300, 'n') + Nul("|7|"), true, "NNNNNNNN", 7},
      {"climbing out", Nul("../../x|1|"), true, "X", 1},
      {"drive and backslash", Nul("C:\\x|1|"), true, "X", 1},
      {"a device", Nul("CON|3|"), true, "_CON", 3},
      {"empty name", Nul("|3|"), false, "", 3},
      {"size with letters", Nul("s.bin|12a|"), true, "S.BIN", 0},
      {"no NUL anywhere", std::string(1024, 'q'), true, "QQQQQQQQ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info(c.info);
    EXPECT_EQ(ZmParseFileInfo(z_), c.usable);
    EXPECT_EQ(z_->Common->PathName, c.path);
    EXPECT_EQ(z_->Common->FileSize, c.size);
  }
}

TEST_F(ZmodemFiles, DatesAreOctalSecondsAndAnEmptyDateIsNow) {
  Info(Nul("d.bin|10 14000000000 100644 0|"));
  ASSERT_TRUE(ZmParseFileInfo(z_));
  // The same digits read as octal: 1610612736 seconds. Read as decimal they would not even fit in
  // 32 bits.
  EXPECT_EQ(z_->Common->FileDate, 014000000000u);
  Info(Nul("d.bin|10|"));
  ASSERT_TRUE(ZmParseFileInfo(z_));
  // Taken after the parse, so the file date cannot be later. The two minutes of grace are added to
  // the date and not taken from now, which avoids unsigned underflow.
  const uint32_t now = NowAsUnix();
  EXPECT_LE(z_->Common->FileDate, now);
  EXPECT_GE(z_->Common->FileDate + 120, now);
}

// One offered file against a file of the same name in the directory.
struct Offer {
  const char* name;
  uint8_t management;   // ZF1
  uint8_t conversion;   // ZF0
  bool exists;
  int32_t newer;        // offered date minus the local one, seconds
  uint32_t offered_size;
  uint16_t status;      // of PrepareWrite
  std::string written;  // the name the data go to ("" = none)
  std::string content;  // of that file after "NEW" was written and finished
};

TEST_F(ZmodemFiles, ExistingFilesAreNeverReplaced) {
  const std::string old_data = "OLD DATA";
  // The local file has 8 bytes. Under rule 1 an equal date with size 8 is refused and size 20 is
  // taken. A resume offered 11 bytes goes on at 8, while one offered 8 has nothing left to fetch
  // and is refused. Where a new file may not take the name, it goes to FILE$TXT beside the old
  // one, even for "replace".
  const std::vector<Offer> offers = {
      {"absent, any rule", 0, 0, false, 0, 3, 0, "FILE.TXT", "NEW"},
      {"newer or longer: equal", 1, 0, true, 0, 8, ZmStatus::FileRejected, "", ""},
      {"newer or longer: longer", 1, 0, true, 0, 20, 0, "FILE$TXT", "NEW"},
      {"newer: older", 5, 0, true, -100, 20, ZmStatus::FileRejected, "", ""},
      {"newer: newer", 5, 0, true, 100, 3, 0, "FILE$TXT", "NEW"},
      {"append", 3, 0, true, 0, 3, 0, "FILE.TXT", "OLD DATANEW"},
      {"replace", 4, 0, true, 0, 3, 0, "FILE$TXT", "NEW"},
      {"sender default", 0, 0, true, 100, 3, 0, "FILE$TXT", "NEW"},
      {"differs: same", 6, 0, true, 0, 8, ZmStatus::FileRejected, "", ""},
      {"protect", 7, 0, true, 100, 30, ZmStatus::FileRejected, "", ""},
      {"rename", 8, 0, true, 0, 3, 0, "FILE$TXT", "NEW"},
      {"unknown rule", 9, 0, true, 100, 30, ZmStatus::FileRejected, "", ""},
      {"skip if absent", 0x80 | 4, 0, false, 0, 3, ZmStatus::NoLocalFile, "", ""},
      {"skip if absent, present", 0x80 | 8, 0, true, 0, 3, 0, "FILE$TXT", "NEW"},
      {"resume a shorter file", 4, ZmFlag::Resume, true, 0, 11, 0, "FILE.TXT", "OLD DATANEW"},
      {"resume a whole file", 4, ZmFlag::Resume, true, 0, 8, ZmStatus::FileRejected, "", ""},
  };
  for (const Offer& o : offers) {
    SCOPED_TRACE(o.name);
    // Both names are cleared, since a row before may have left FILE$TXT behind and this row needs
    // to find it free.
    std::filesystem::remove(dir_ / "file.txt");
    std::filesystem::remove(dir_ / "file$txt");
    uint32_t local_date = 0;
    if (o.exists) {
      WriteHostFile("file.txt", old_data);
      pc::dos::Handle h = 0;
      ASSERT_EQ(pc::dos::Open("FILE.TXT", pc::dos::kOpenReadWrite, h), 0);
      pc::dos::SetFileTime(h, UnixToDosTime(1700000000));
      pc::dos::Close(h);
      // DOS keeps times in steps of two seconds, so the date takes the same way there and back as
      // the file's own. A difference of 0 then really means equal dates.
      local_date = DosTimeToUnix(UnixToDosTime(1700000000));
    }
    ProtocolRecord& c = *z_->Common;
    c.PathName = "FILE.TXT";
    c.FileSize = o.offered_size;
    c.FileDate = static_cast<uint32_t>(static_cast<int64_t>(local_date != 0 ? local_date : 1700000000) + o.newer);
    z_->ManagementOption = o.management;
    z_->ConversionOption = o.conversion;
    ZmodemPrepareWrite(z_);
    EXPECT_EQ(CommStatus, o.status);
    EXPECT_EQ(c.FileOpen, o.status == 0);
    if (o.status == 0) {
      EXPECT_EQ(c.PathName, o.written);
      // Only a resume starts at the old length, 8. An append leaves FilePos at 0 although its data
      // also land behind the old ones.
      EXPECT_EQ(c.FilePos, o.conversion == ZmFlag::Resume ? old_data.size() : 0u);
      Info("NEW");
      ASSERT_TRUE(ZmWriteData(z_));
      // The position is moved on by hand after the write, as the caller of ZmWriteData has to
      // count the bytes itself.
      c.FilePos += 3;
      ZmodemFinishWrite(z_);
      EXPECT_EQ(CommStatus, 0);
      EXPECT_EQ(HostFile(Lower(o.written)), o.content);
    }
    // The old file is what it was, unless the new data were meant to join it.
    if (o.exists && o.written != "FILE.TXT") {
      EXPECT_EQ(HostFile("file.txt"), old_data);
    }
  }
}

TEST_F(ZmodemFiles, TheProgramsOwnDataFilesAreNeverWritten) {
  for (const char* name : {"VAMRIX.CFG", "VAMRIX.AUT", "VAMRIX.BUT", "BBSLIST1.FON", "BBSLIST4.FON", "VAMRIX.C$$"}) {
    SCOPED_TRACE(name);
    // The sender's default, replace and rename: even the rules that take a file beside an existing
    // one must not let these names through. None of the files exists here, so the name alone has
    // to decide.
    for (uint8_t rule : {0, 4, 8}) {
      z_->Common->PathName = name;
      z_->Common->FileSize = 10;
      z_->ManagementOption = rule;
      ZmodemPrepareWrite(z_);
      EXPECT_EQ(CommStatus, ZmStatus::FileRejected);
      EXPECT_FALSE(z_->Common->FileOpen);
      EXPECT_FALSE(std::filesystem::exists(dir_ / Lower(name)));
    }
  }
  // Shares its beginning with the BBSLIST names above but is accepted, so the match is not on the
  // first letters. Rule 8 is still set from the last round.
  z_->Common->PathName = "BBSLIST.TXT";  // not one of ours
  z_->Common->FileSize = 1;
  ZmodemPrepareWrite(z_);
  EXPECT_EQ(CommStatus, 0);
  ZmodemFinishWrite(z_);
}

TEST_F(ZmodemFiles, AFullDiskOnTheLastFlushIsAnError) {
  pc::DosConfig config;
  config.drives = {{'C', dir_.string()}};
  config.start_dir = "C:\\";
  config.disk_free_bytes = 100;
  // The DOS side is built anew on the same directory with 100 bytes free, so the board is unbound
  // before dos_ is replaced and bound again after.
  UnbindBoard();
  std::filesystem::create_directories(dir_);
  dos_.emplace(config);
  BindBoard(program_board::kGraphics);
  z_->Common->PathName = "BIG.BIN";
  z_->Common->FileSize = 500;
  z_->ManagementOption = 0;
  ZmodemPrepareWrite(z_);
  ASSERT_EQ(CommStatus, 0);
  Info(std::string(500, 'b'));
  // Still succeeds although 500 bytes cannot fit in 100: the data wait in a buffer, and the disk
  // error comes up when ZmodemFinishWrite flushes it. The file has to be closed even then.
  ASSERT_TRUE(ZmWriteData(z_));
  z_->Common->FilePos += 500;
  ZmodemFinishWrite(z_);
  EXPECT_EQ(CommStatus, pc::dos::kDiskWrite);
  EXPECT_FALSE(z_->Common->FileOpen);
}

}  // namespace

namespace {

// Our sender against a far end scripted here, on a loopback line.
class ZmodemScriptedReceiver : public ::testing::Test, protected far_end::ScriptedFarEnd {
 protected:
  ZmodemScriptedReceiver() : ScriptedFarEnd(kWait) {}
  void StartSender(const std::string& data) {
    host_files::WriteHostFile(fs::path(session_.StartDir()) / "send.bin", data);
    session_.Start([this] {
      PortLayerStartUp();
      UartDriverInstall();
      TimersStartUp();
      PortRecord* port = nullptr;
      PortOpen(port, 0, 115200, 0, 8, 1, 4096, 4096, PortOption::Default);
      ZmodemRecord* z = nullptr;
      ZmodemInit(z, port);
      SetFileMask(z, "SEND.BIN");
      ZmodemTransmit(z);
      status_ = CommStatus;
      ZmodemDone(z);
      done_ = true;
    });
  }
  std::atomic<bool> done_{false};
  std::atomic<int> status_{-1};
};

// The start of a ZFILE header with CRC-32: the marker and the type byte 4. The position and CRC
// behind it are left out of the match.
const std::string kZfile = std::string("*") + '\x18' + "C\x04";

// A receiver that lost the file information answers ZNAK, or ZRINIT twice (rz after a
// damaged ZFILE header): the information goes again at once; a position past the end of
// the file is the end.
TEST_F(ZmodemScriptedReceiver, ZnakAndZrinitRepeatTheFileAndAPositionPastTheEndIsTheEnd) {
  const std::string data(100, 'z');
  StartSender(data);
  ASSERT_TRUE(Expect("rz\r"));
  ASSERT_TRUE(Expect(HexHeader(Zf::RQInit, 0).substr(0, 18)));
  const uint32_t caps = static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24;
  far().FarWrite(HexHeader(Zf::RInit, caps));
  ASSERT_TRUE(Expect(kZfile));
  far().FarWrite(HexHeader(Zf::Nak, 0));
  ASSERT_TRUE(Expect(kZfile));
  far().FarWrite(HexHeader(Zf::RInit, caps) + HexHeader(Zf::RInit, caps));
  ASSERT_TRUE(Expect(kZfile));
  ASSERT_TRUE(Expect(std::string("send.bin") + '\0' + "100"));
  far().FarWrite(HexHeader(Zf::RPos, 0xFFFFFF00));
  // ZDATA and ZEOF at the file's end, with nothing between them but the empty last
  // subpacket.
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Data, 100, true)));
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Eof, 100, true)));
  far().FarWrite(HexHeader(Zf::RInit, caps));
  ASSERT_TRUE(Expect(HexHeader(Zf::Fin, 0).substr(0, 6)));
  far().FarWrite(HexHeader(Zf::Fin, 0));
  ASSERT_TRUE(Expect("OO"));
  ASSERT_TRUE(session_.WaitFor([&] { return done_.load(); }, kWait));
  EXPECT_EQ(status_, 0);
}

// Data the sender sends as they are (no byte of it is escaped), so that a subpacket on
// the wire can be written down here.
std::string Letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

std::string ReceiverInit(uint16_t buffer = 0) {
  return HexHeader(Zf::RInit, (static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24) | buffer);
}

// The receiver's ready header that repeats after the file information (it answers our
// ZRQINIT, or our ZEOF, a second time) is no request for the file: ZFILE goes once and
// the data start at full length.
TEST_F(ZmodemScriptedReceiver, ARepeatedReadyHeaderDoesNotStartTheFileAgain) {
  const std::string data = Letters(3000);
  StartSender(data);
  ASSERT_TRUE(Expect(HexHeader(Zf::RQInit, 0).substr(0, 18)));
  far().FarWrite(ReceiverInit());
  ASSERT_TRUE(Expect(kZfile));
  far().FarWrite(ReceiverInit() + HexHeader(Zf::RPos, 0));
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Data, 0, true) + Subpacket(data.substr(0, 1024), 'i', true) +
                     Subpacket(data.substr(1024, 1024), 'i', true) + Subpacket(data.substr(2048), 'h', true) +
                     BinaryHeader(Zf::Eof, 3000, true)));
  far().FarWrite(ReceiverInit());
  ASSERT_TRUE(Expect(HexHeader(Zf::Fin, 3000).substr(0, 18)));
  far().FarWrite(HexHeader(Zf::Fin, 0));
  ASSERT_TRUE(Expect("OO"));
  ASSERT_TRUE(session_.WaitFor([&] { return done_.load(); }, kWait));
  EXPECT_EQ(status_, 0);
  size_t files = 0;
  for (size_t at = seen_.find(kZfile); at != std::string::npos; at = seen_.find(kZfile, at + 1)) ++files;
  EXPECT_EQ(files, 1u);
}

// A receiver with a 1024-byte buffer gets ZCRCW at every 1024 bytes, so each step of the
// sender can be seen: a ZRPOS halves the block to 512, a second one to 256, and the fifth
// subpacket after it is 1024 bytes again.
TEST_F(ZmodemScriptedReceiver, RepositioningHalvesTheBlockAndTheFifthSubpacketIsWholeAgain) {
  const std::string data = Letters(8000);
  StartSender(data);
  ASSERT_TRUE(Expect(HexHeader(Zf::RQInit, 0).substr(0, 18)));
  far().FarWrite(ReceiverInit(1024));
  ASSERT_TRUE(Expect(kZfile));
  far().FarWrite(HexHeader(Zf::RPos, 0));
  const std::string xon = "\x11";
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Data, 0, true) + Subpacket(data.substr(0, 1024), 'k', true) + xon));
  far().FarWrite(HexHeader(Zf::RPos, 2048));
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Data, 2048, true) + Subpacket(data.substr(2048, 512), 'i', true) +
                     Subpacket(data.substr(2560, 512), 'k', true) + xon));
  far().FarWrite(HexHeader(Zf::RPos, 1000));
  std::string quarter = BinaryHeader(Zf::Data, 1000, true);
  for (int i = 0; i < 4; ++i) quarter += Subpacket(data.substr(1000 + 256 * i, 256), i < 3 ? 'i' : 'k', true);
  ASSERT_TRUE(Expect(quarter + xon));
  far().FarWrite(HexHeader(Zf::Ack, 2024));
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Data, 2024, true) + Subpacket(data.substr(2024, 1024), 'k', true) + xon));
  far().FarWrite(std::string(8, '\x18'));
  ASSERT_TRUE(session_.WaitFor([&] { return done_.load(); }, kWait));
  EXPECT_EQ(status_, Xfer::Cancelled);
}

// A receiver announcing a 4096-byte buffer gets ZCRCW on every fourth 1024-byte subpacket
// and, after its ZACK, a new ZDATA where it stands.
TEST_F(ZmodemScriptedReceiver, AReceiverWithABufferGetsZcrcwAtTheEndOfEachWindow) {
  const std::string data = Letters(10000);
  StartSender(data);
  ASSERT_TRUE(Expect(HexHeader(Zf::RQInit, 0).substr(0, 18)));
  far().FarWrite(ReceiverInit(4096));
  ASSERT_TRUE(Expect(kZfile));
  far().FarWrite(HexHeader(Zf::RPos, 0));
  for (uint32_t window : {0u, 4096u}) {
    SCOPED_TRACE(window);
    std::string frame = BinaryHeader(Zf::Data, window, true);
    for (uint32_t i = 0; i < 4; ++i) frame += Subpacket(data.substr(window + 1024 * i, 1024), i < 3 ? 'i' : 'k', true);
    ASSERT_TRUE(Expect(frame + "\x11"));
    far().FarWrite(HexHeader(Zf::Ack, window + 4096));
  }
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Data, 8192, true) + Subpacket(data.substr(8192, 1024), 'i', true) +
                     Subpacket(data.substr(9216), 'h', true) + BinaryHeader(Zf::Eof, 10000, true)));
  far().FarWrite(ReceiverInit(4096));
  ASSERT_TRUE(Expect(HexHeader(Zf::Fin, 10000).substr(0, 18)));
  far().FarWrite(HexHeader(Zf::Fin, 0));
  ASSERT_TRUE(Expect("OO"));
  ASSERT_TRUE(session_.WaitFor([&] { return done_.load(); }, kWait));
  EXPECT_EQ(status_, 0);
}

// A receiver that lost our ZFIN asks for a file again: ZFIN goes again, three times in
// all, and the batch still ends well; the fourth request ends it without one.
TEST_F(ZmodemScriptedReceiver, AReceiverThatLostTheFinGetsItAgainUpToThreeTimes) {
  const std::string data(50, 'f');
  StartSender(data);
  ASSERT_TRUE(Expect(HexHeader(Zf::RQInit, 0).substr(0, 18)));
  const uint32_t caps = static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24;
  far().FarWrite(HexHeader(Zf::RInit, caps));
  ASSERT_TRUE(Expect(std::string("send.bin") + '\0' + "50"));
  far().FarWrite(HexHeader(Zf::RPos, 0));
  ASSERT_TRUE(Expect(BinaryHeader(Zf::Eof, 50, true)));
  // This match takes in the position, 50, and the CRC, so it cannot be mistaken for another
  // header.
  const std::string fin = HexHeader(Zf::Fin, 50).substr(0, 18);
  // The first ZRINIT is the normal answer to ZEOF and brings the first ZFIN. Rounds two and three
  // are the repeats.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    far().FarWrite(HexHeader(Zf::RInit, caps));
    ASSERT_TRUE(Expect(fin));
  }
  far().FarWrite(HexHeader(Zf::RInit, caps));
  ASSERT_TRUE(session_.WaitFor([&] { return done_.load(); }, kWait));
  EXPECT_EQ(status_, 0);
  // Collects what came in after the third match. The searches start at pos_, so they see only what
  // was sent after the third ZFIN; "OO" must be missing too, since no ZFIN was ever answered.
  seen_ += far().FarRead();
  EXPECT_EQ(seen_.find(fin, pos_), std::string::npos) << "a fourth ZFIN";
  EXPECT_EQ(seen_.find("OO", pos_), std::string::npos);
}

// Our receiver against a sender scripted here, on a loopback line. The program's abort
// key is the flag stop_.
std::atomic<bool> g_stop{false};
bool StopAsked() { return g_stop.load(); }

// What the receiver's run reports; a base before the far end's, so that it outlives the
// session whose program writes it.
struct ReceiverOutcome {
  std::atomic<bool> done_{false};
  std::atomic<int> status_{-1};
  std::atomic<int> errors_{-1};
};

class ScriptedSender : public ReceiverOutcome, public far_end::ScriptedFarEnd {
 public:
  explicit ScriptedSender(std::optional<uint64_t> disk_free = {})
      : ScriptedFarEnd(kWait, Options(disk_free)) {}
  ~ScriptedSender() {
    g_stop = true;
    session_.WaitFor([&] { return done_.load(); }, kWait);
    g_stop = false;
  }
  void Start() {
    g_stop = false;
    session_.Start([this] {
      PortLayerStartUp();
      UartDriverInstall();
      TimersStartUp();
      PortRecord* port = nullptr;
      PortOpen(port, 0, 115200, 0, 8, 1, 4096, 4096, PortOption::Default);
      PortSetAbortHook(port, StopAsked);
      ZmodemRecord* z = nullptr;
      ZmodemInit(z, port);
      ZmodemReceive(z);
      status_ = CommStatus;
      errors_ = z->Common->TotalErrors;
      ZmodemDone(z);
      done_ = true;
    });
  }
  // Waits until the UART has taken everything written.
  bool Taken() {
    return session_.WaitFor([&] { return far().Pending() == 0; }, kWait);
  }
  // ZRQINIT and our ZRINIT.
  bool Handshake() {
    Send("rz\r" + HexHeader(Zf::RQInit, 0));
    return Expect(Header(Zf::RInit, static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24));
  }
  // ZFILE with the file information, CRC-32.
  void Offer(const std::string& name, uint32_t size, const std::string& date = "", uint8_t management = 0) {
    std::string info = name + '\0' + std::to_string(size);
    if (!date.empty()) info += " " + date;
    info += '\0';
    Send(BinaryHeader(Zf::File, static_cast<uint32_t>(management) << 16, true) + Subpacket(info, 'k', true));
  }
  bool Done() { return session_.WaitFor([&] { return done_.load(); }, kWait); }
  // A hex header as the program sends it, without its line end.
  static std::string Header(uint8_t type, uint32_t pos) { return HexHeader(type, pos).substr(0, 18); }

 private:
  static pc::MachineOptions Options(std::optional<uint64_t> disk_free) {
    pc::MachineOptions options = program_session::Options("loopback");
    options.disk_free_bytes = disk_free;
    return options;
  }
};

const std::string kCancelString = std::string(8, '\x18') + std::string(10, '\b');

// The receiver's answers come again after ten seconds of silence, not a minute.
TEST(ZmodemScriptedSender, TheReceiverRepeatsItsReadyHeaderAfterTenSeconds) {
  ScriptedSender far;
  far.Start();
  const std::string ready = ScriptedSender::Header(Zf::RInit, static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24);
  ASSERT_TRUE(far.Expect(ready));
  ASSERT_TRUE(far.Expect(ready, 40s));
  far.Send(std::string(5, '\x18'));
  ASSERT_TRUE(far.Done());
}

// ZCRCQ and ZCRCW are answered at once with a ZACK at our position; so is an empty ZCRCQ
// after the frame's ZCRCE (a windowed sz sends one), its ZDLE arriving alone; and a frame
// in which the sender asked for ZACKs gets one after its ZCRCE, since a sender counting a
// window waits for it before ZEOF when the last subpacket filled the window. A frame that
// asked for nothing gets nothing before the next ready header.
TEST(ZmodemScriptedSender, EveryZcrcqAndZcrcwIsAnsweredAtOnceWithOurPosition) {
  ScriptedSender far;
  far.Start();
  ASSERT_TRUE(far.Handshake());
  const std::string a = host_files::RandomBytes(1024, 1), b = host_files::RandomBytes(1000, 2),
                    c = host_files::RandomBytes(500, 3), d = host_files::RandomBytes(1024, 4),
                    e = host_files::RandomBytes(1024, 5);
  const uint32_t size = static_cast<uint32_t>(a.size() + b.size() + c.size() + d.size() + e.size());
  far.Offer("q.bin", size);
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  far.Send(BinaryHeader(Zf::Data, 0, true) + Subpacket(a, 'j', true));
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, 1024)));
  far.Send(Subpacket(b, 'i', true) + Subpacket(c, 'k', true));
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, 2524)));
  far.Send(BinaryHeader(Zf::Data, 2524, true) + Subpacket(d, 'j', true));
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, 3548)));
  far.Send(Subpacket(e, 'h', true));
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, size)));
  far.Send(kCan);
  ASSERT_TRUE(far.Taken());
  far.Send(Subpacket("", 'j', true).substr(1));
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, size)));
  far.Send(BinaryHeader(Zf::Eof, size, true));
  const std::string ready = ScriptedSender::Header(Zf::RInit, static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24);
  ASSERT_TRUE(far.Expect(ready));
  // A second file streamed without a request for a ZACK.
  const std::string f = host_files::RandomBytes(1500, 6);
  far.Offer("s.bin", 1500);
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  far.Send(BinaryHeader(Zf::Data, 0, true) + Subpacket(f.substr(0, 1024), 'i', true) +
           Subpacket(f.substr(1024), 'h', true) + BinaryHeader(Zf::Eof, 1500, true));
  ASSERT_TRUE(far.Expect(ready));
  EXPECT_EQ(far.BeforeLastMatch().find(ScriptedSender::Header(Zf::Ack, 1500).substr(0, 6)), std::string::npos);
  far.Send(HexHeader(Zf::Fin, 0));
  ASSERT_TRUE(far.Expect("**" + kCan + "B08"));
  far.Send("OO");
  ASSERT_TRUE(far.Done());
  EXPECT_EQ(far.status_, 0);
  EXPECT_EQ(far.errors_, 0);
  EXPECT_TRUE(host_files::ReadHostFile(fs::path(far.StartDir()) / "q.bin") == a + b + c + d + e);
  EXPECT_TRUE(host_files::ReadHostFile(fs::path(far.StartDir()) / "s.bin") == f);
}

// What the sender sent before it had our ready header (here a ZRQINIT right behind its
// ZEOF, as a sender that starts over sends it) is not answered once more after the pause:
// one ZRINIT goes, not two, and the next file follows it.
TEST(ZmodemScriptedSender, WhatCameBeforeOurReadyHeaderIsNotAnsweredAgain) {
  ScriptedSender far;
  far.Start();
  ASSERT_TRUE(far.Handshake());
  const std::string ready = ScriptedSender::Header(Zf::RInit, static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24);
  far.Offer("e.bin", 10);
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  far.Send(BinaryHeader(Zf::Data, 0, true) + Subpacket("0123456789", 'h', true) + BinaryHeader(Zf::Eof, 10, true) +
           HexHeader(Zf::RQInit, 0));
  ASSERT_TRUE(far.Expect(ready));
  far.Offer("f.bin", 3);
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  EXPECT_EQ(far.BeforeLastMatch().find(ready), std::string::npos) << "a second ZRINIT";
  far.Send(BinaryHeader(Zf::Data, 0, true) + Subpacket("abc", 'h', true) + BinaryHeader(Zf::Eof, 3, true));
  ASSERT_TRUE(far.Expect(ready));
  far.Send(HexHeader(Zf::Fin, 0));
  ASSERT_TRUE(far.Expect("**" + kCan + "B08"));
  far.Send("OO");
  ASSERT_TRUE(far.Done());
  EXPECT_EQ(far.status_, 0);
  EXPECT_EQ(host_files::ReadHostFile(fs::path(far.StartDir()) / "f.bin"), "abc");
}

// ZDATA at another position than ours gets our position again, twenty times; the next
// one ends the transfer with the cancel string and "too many errors".
TEST(ZmodemScriptedSender, MoreThanTwentyRepositioningsCancelTheTransfer) {
  ScriptedSender far;
  far.Start();
  ASSERT_TRUE(far.Handshake());
  far.Offer("r.bin", 100);
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    far.Send(BinaryHeader(Zf::Data, 50, true));
    ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  }
  far.Send(BinaryHeader(Zf::Data, 50, true));
  ASSERT_TRUE(far.Expect(kCancelString));
  EXPECT_EQ(far.BeforeLastMatch().find(ScriptedSender::Header(Zf::RPos, 0)), std::string::npos);
  ASSERT_TRUE(far.Done());
  EXPECT_EQ(far.status_, Xfer::TooManyErrors);
}

// An attention string of 31 pauses costs one second, not 31, at each repositioning, and
// the abort key still ends the transfer at once while such a sender keeps us busy.
TEST(ZmodemScriptedSender, AnAttentionStringOfPausesWaitsOneSecondAtMost) {
  ScriptedSender far;
  far.Start();
  ASSERT_TRUE(far.Handshake());
  far.Send(BinaryHeader(Zf::SInit, 0, true) + Subpacket(std::string(31, '\xde') + '\0', 'k', true));
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, 1)));
  far.Offer("p.bin", 100);
  ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0)));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    far.Send(BinaryHeader(Zf::Data, 50, true));
    ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 0), 8s));
  }
  far.Send(BinaryHeader(Zf::Data, 50, true));
  g_stop = true;
  ASSERT_TRUE(far.Expect(kCancelString, 8s));
  ASSERT_TRUE(far.Done());
  EXPECT_EQ(far.status_, Xfer::Cancelled);
}

// ZFREECNT is answered with the free bytes of the drive we receive on, at most 32 bits.
TEST(ZmodemScriptedSender, ZfreecntIsAnsweredWithTheFreeBytesOfTheDrive) {
  for (uint64_t free_bytes : {uint64_t{123456}, uint64_t{0}, uint64_t{5} << 30}) {
    SCOPED_TRACE(free_bytes);
    ScriptedSender far(free_bytes);
    far.Start();
    ASSERT_TRUE(far.Handshake());
    far.Send(HexHeader(Zf::FreeCnt, 0));
    ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Ack, static_cast<uint32_t>(std::min<uint64_t>(free_bytes, 0xFFFFFFFF)))));
  }
  // Without a limit set: what the host's file system under the start directory has.
  ScriptedSender far;
  far.Start();
  ASSERT_TRUE(far.Handshake());
  struct statvfs before {};
  ASSERT_EQ(statvfs(far.StartDir().c_str(), &before), 0);
  far.Send(HexHeader(Zf::FreeCnt, 0));
  const std::string ack = "**" + kCan + "B03";
  ASSERT_TRUE(far.Expect(ack));
  ASSERT_TRUE(far.Expect(std::string("\r")));
  const std::string digits = far.BeforeLastMatch().substr(0, 8);
  uint32_t answered = 0;
  for (int i = 3; i >= 0; --i) answered = (answered << 8) | static_cast<uint32_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  struct statvfs after {};
  ASSERT_EQ(statvfs(far.StartDir().c_str(), &after), 0);
  auto clamp = [](const struct statvfs& fs) {
    return std::min<uint64_t>(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, 0xFFFFFFFF);
  };
  // Other programs write meanwhile: within what the two readings around it allow.
  const uint64_t low = std::min(clamp(before), clamp(after)) - std::min<uint64_t>(std::min(clamp(before), clamp(after)), 64u << 20);
  const uint64_t high = std::max(clamp(before), clamp(after)) + (64u << 20);
  EXPECT_GE(answered, low);
  EXPECT_LE(answered, high);
  EXPECT_NE(answered, 0x7FFFFFFFu);
}

// A shorter file of the offered name is asked about with ZCRC for its length: when the
// sender's CRC is that of our bytes, only the rest is asked for; a wrong CRC, another
// header or a damaged answer asked again and still wrong leave the file to the usual rules
// (here: an older file offered, so ours is kept and the file skipped).
TEST(ZmodemScriptedSender, AShorterLocalFileTheSenderConfirmsIsContinued) {
  const std::string whole = host_files::RandomBytes(5000, 9);
  const std::string part = whole.substr(0, 3000);
  struct Case {
    const char* name;
    std::string local;
    std::vector<std::string> answers;  // to each ZCRC, in turn
    bool continued;
  };
  const std::string right = HexHeader(Zf::Crc, Crc32Of(part));
  const std::string wrong = HexHeader(Zf::Crc, Crc32Of(part) ^ 1);
  const std::string damaged = HexHeader(Zf::Crc, Crc32Of(part), true);
  const std::vector<Case> cases = {
      {"the sender's CRC agrees", part, {right}, true},
      {"a damaged answer, asked again", part, {damaged, right}, true},
      {"our bytes differ", "x" + part.substr(1), {right}, false},
      {"a wrong CRC", part, {wrong}, false},
      {"ZNAK", part, {HexHeader(Zf::Nak, 0)}, false},
      {"damaged three times", part, {damaged, damaged, damaged}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSender far;
    host_files::WriteHostFile(fs::path(far.StartDir()) / "part.bin", c.local);
    far.Start();
    ASSERT_TRUE(far.Handshake());
    far.Offer("part.bin", 5000, "10000000000");
    for (const std::string& answer : c.answers) {
      ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::Crc, 3000)));
      far.Send(answer);
    }
    const std::string ready = ScriptedSender::Header(Zf::RInit, static_cast<uint32_t>(ZmFlag::ReceiverCapabilities) << 24);
    if (c.continued) {
      ASSERT_TRUE(far.Expect(ScriptedSender::Header(Zf::RPos, 3000)));
      far.Send(BinaryHeader(Zf::Data, 3000, true) + Subpacket(whole.substr(3000, 1000), 'i', true) +
               Subpacket(whole.substr(4000), 'h', true) + BinaryHeader(Zf::Eof, 5000, true));
      ASSERT_TRUE(far.Expect(ready));
    } else {
      ASSERT_TRUE(far.Expect("**" + kCan + "B05"));
    }
    far.Send(HexHeader(Zf::Fin, 0));
    ASSERT_TRUE(far.Expect("**" + kCan + "B08"));
    far.Send("OO");
    ASSERT_TRUE(far.Done());
    EXPECT_EQ(far.status_, 0);
    EXPECT_TRUE(host_files::ReadHostFile(fs::path(far.StartDir()) / "part.bin") == (c.continued ? whole : c.local));
    EXPECT_FALSE(fs::exists(fs::path(far.StartDir()) / "part$bin"));
  }
}

}  // namespace
