// The Zmodem header hunter and subpacket collector fed an arbitrary line, driven as the
// receiver drives them: hunt; after ZDATA, ZFILE or ZSINIT collect subpackets until one
// ends with ZCRCE or ZCRCW or fails; hunt again. The first byte chooses the variant (the
// size of the bursts the line delivers, whether the far end escapes every control byte,
// the block length); the rest is what the sender's side of the line carries, with "~GAP"
// markers for silences (support/fake_line.h).
//
// Invariants (the checks computed here, not by the program):
// - a header is reported only when it came on the line just before, in the form the hunt
//   saw: "*", ZDLE, then "A" (binary, CRC-16), "C" (binary, CRC-32) or "B" (hex, CRC-16),
//   its bytes and a right check; type and the four data bytes are those bytes, and the
//   CRC mode for the data that follow is that of the form;
// - a damaged header is reported only when such a header came with a wrong check;
// - a subpacket reported good has at most the block length (and 1024) bytes, which are
//   the unescaped bytes that came on the line, then ZDLE and the frame end reported
//   (one of the four), then a right CRC; a damaged one came with a wrong CRC or a frame
//   end inside the CRC; an over-long one came with one byte more than the limit;
// - five CANs in a row end it at once, and it ends only after them;
// - the machine ends: every call takes a byte or finds the line empty.
//
// With bit 7 of the first byte set, the whole receiver runs on the line instead (bits 0-2
// the bursts, bit 3 a file RECV.BIN already there, bits 4-5 the management rule: the
// sender's, or append, replace or newer-or-longer of our own). With bit 6 set too, the
// line is built from the input (BuildLine) with right checks, so that the fuzzer reaches
// past them. Then:
// - it ends, with a code, within a bounded silence after the line went quiet;
// - every write is at most 1024 bytes from inside the data buffer, each file's writes
//   follow one another from where the file was opened (0, its end when appending, the
//   local length when resuming);
// - every file on disk is exactly what was written to it (after what it held, when it
//   was continued); nothing else appears in the start directory, nothing outside it; the
//   program's own data files are never opened;
// - a file that was there keeps its bytes unless it was continued, which only crash
//   recovery (a longer file offered) or the append rule does; a new name only for a
//   name that is taken;
// - success only once our ZFIN went out.
// The attention string's pause waits on the clock, which here only the line moves: its
// pause bytes are taken out before the receiver can send it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "platform/pc/dos.h"
#include "protocols/framework.h"
#include "protocols/zmodem.h"
#include "protocols/zmodem_framing.h"
#include "support/fake_line.h"
#include "support/fuzz_board.h"

namespace {

constexpr uint8_t kCan = 0x18;
constexpr int kEnd = 0x100;  // a decoded unit kEnd + c is the frame end ZDLE c

uint16_t Crc16(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Whether check (2 or 4 bytes as they came) is the right one for data.
bool CheckRight(const std::vector<uint8_t>& data, const std::vector<uint8_t>& check, bool crc32) {
  if (crc32) {
    if (check.size() != 4) return false;
    const uint32_t crc = Crc32(data);
    for (int i = 0; i < 4; ++i) {
      if (check[i] != static_cast<uint8_t>(crc >> (8 * i))) return false;
    }
    return true;
  }
  const uint16_t crc = Crc16(data);
  return check.size() == 2 && check[0] == static_cast<uint8_t>(crc >> 8) &&
         check[1] == static_cast<uint8_t>(crc & 0xFF);
}

bool IsFlow(uint8_t b) { return b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93; }
bool IsControl(uint8_t b) { return (b & 0x60) == 0; }
uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// One unit of the escaped form from line[i, to): a data byte, or kEnd + the frame end.
// Flow-control bytes are noise, and so are raw control bytes when the far end escapes
// them; a run of ZDLEs is one. False when line ends first.
bool NextEscaped(const std::string& line, size_t& i, size_t to, bool controls, int& unit) {
  bool escape = false;
  while (i < to && !escape) {
    const uint8_t b = At(line, i++);
    if (b == kCan) {
      escape = true;
    } else if (!IsFlow(b) && !(controls && IsControl(b))) {
      unit = b;
      return true;
    }
  }
  while (escape && i < to) {
    const uint8_t b = At(line, i++);
    if (b == kCan || IsFlow(b)) continue;
    switch (b) {
      case 'h':
      case 'i':
      case 'j':
      case 'k': unit = kEnd + b; break;
      case 'l': unit = 0x7F; break;
      case 'm': unit = 0xFF; break;
      default: unit = b ^ 0x40; break;
    }
    return true;
  }
  return false;
}

struct HeaderSeen {
  bool found = false;
  char form = 0;  // 'A', 'B' or 'C'
  std::vector<uint8_t> bytes;  // type, four data bytes
  bool check_right = false;
};

// The header that ends exactly at end and starts with its "*" at or after from, on
// line. With several readings, one with a right check is preferred when want_right.
HeaderSeen FindHeader(const std::string& line, size_t from, size_t end, bool controls, bool want_right) {
  HeaderSeen best;
  for (size_t s = from; s < end; ++s) {
    if ((At(line, s) & 0x7F) != kCan) continue;  // parity aside, as every intro byte
    // "*" before the ZDLE, flow-control bytes and more "*" aside.
    size_t k = s;
    bool pad = false;
    while (k > from) {
      const uint8_t b = At(line, k - 1);
      if (IsFlow(b)) {
        --k;
        continue;
      }
      pad = (b & 0x7F) == '*';
      break;
    }
    if (!pad) continue;
    size_t j = s + 1;
    while (j < end && IsFlow(At(line, j))) ++j;
    if (j >= end) continue;
    const char form = static_cast<char>(At(line, j) & 0x7F);
    ++j;
    HeaderSeen h;
    h.form = form;
    std::vector<uint8_t> all;
    if (form == 'B') {
      if (end - j != 14) continue;
      for (int n = 0; n < 7; ++n) {
        uint8_t value = 0;
        for (int d = 0; d < 2; ++d) {
          const char c = static_cast<char>(At(line, j++) & 0x7F);
          const char* digit = c != 0 ? std::strchr("0123456789abcdef", c) : nullptr;
          value = static_cast<uint8_t>(value << 4 | (digit != nullptr ? digit - "0123456789abcdef" : 0));
        }
        all.push_back(value);
      }
    } else if (form == 'A' || form == 'C') {
      const int count = form == 'C' ? 9 : 7;
      bool ok = true;
      bool frame_end = false;  // a subpacket's end inside: damaged
      for (int n = 0; n < count && ok && !frame_end; ++n) {
        int unit = 0;
        ok = NextEscaped(line, j, end, controls, unit);
        frame_end = unit >= kEnd;
        all.push_back(static_cast<uint8_t>(unit));
      }
      if (!ok || j != end) continue;
      if (frame_end) {
        h.found = true;
        if (!best.found) best = h;
        continue;
      }
    } else {
      continue;
    }
    h.found = true;
    h.bytes.assign(all.begin(), all.begin() + 5);
    h.check_right = CheckRight(h.bytes, std::vector<uint8_t>(all.begin() + 5, all.end()), form == 'C');
    if (!best.found || (h.check_right == want_right && best.check_right != want_right)) best = h;
  }
  return best;
}

struct SubpacketSeen {
  std::vector<uint8_t> data;
  int end_char = 0;  // 0: none
  std::vector<uint8_t> check;
  bool end_in_check = false;
  size_t stop = 0;  // where the reading ended
};

SubpacketSeen ReadSubpacket(const std::string& line, size_t from, size_t end, bool controls, bool crc32,
                            size_t limit) {
  SubpacketSeen p;
  size_t i = from;
  int unit = 0;
  while (p.end_char == 0 && p.data.size() <= limit && NextEscaped(line, i, end, controls, unit)) {
    if (unit >= kEnd) {
      p.end_char = unit - kEnd;
    } else {
      p.data.push_back(static_cast<uint8_t>(unit));
    }
  }
  while (p.end_char != 0 && !p.end_in_check && p.check.size() < (crc32 ? 4u : 2u) &&
         NextEscaped(line, i, end, controls, unit)) {
    if (unit >= kEnd) {
      p.end_in_check = true;
    } else {
      p.check.push_back(static_cast<uint8_t>(unit));
    }
  }
  p.stop = i;
  return p;
}

uint16_t EndCodeOf(int end_char) {
  switch (end_char) {
    case 'h': return ZmStatus::EndCrcE;
    case 'i': return ZmStatus::EndCrcG;
    case 'j': return ZmStatus::EndCrcQ;
    case 'k': return ZmStatus::EndCrcW;
    default: return 0;
  }
}

// CANs at the end of line, flow-control bytes between them aside.
size_t CansAtEnd(const std::string& line) {
  size_t n = 0;
  for (size_t i = line.size(); i > 0; --i) {
    const uint8_t b = At(line, i - 1);
    if (b == kCan) {
      ++n;
    } else if (!IsFlow(b)) {
      break;
    }
  }
  return n;
}

// ---- the receiver variant ----

struct OpenedFile {
  std::string bytes;  // what the file must hold: its old bytes when continued, then the writes
  uint32_t next = 0;  // where the next write must go
};
std::map<std::string, OpenedFile> opened;
std::string current_file;
ZmodemRecord* receiver = nullptr;
const std::string kOldFile(300, 'Z');

// The bytes of a file through the program's DOS, nullopt when it cannot be opened.
std::optional<std::string> DosRead(const std::string& path) {
  pc::dos::Handle h = 0;
  if (pc::dos::Open(path, pc::dos::kOpenRead, h) != 0) return std::nullopt;
  std::string bytes;
  uint8_t buffer[512];
  uint16_t done = 0;
  while (pc::dos::Read(h, buffer, sizeof buffer, done) == 0 && done > 0) {
    bytes.append(reinterpret_cast<const char*>(buffer), done);
  }
  pc::dos::Close(h);
  return bytes;
}

void RecordingPrepare(TransferRecord* p) {
  ProtocolRecord& c = *p->Common;
  const std::string offered = c.PathName;
  const std::optional<std::string> before = DosRead(offered);
  const uint32_t offered_size = c.FileSize;
  const uint8_t rule = receiver->ManagementOption & ZmFlag::ManagementMask;
  const bool resume = receiver->ResumeWanted || (receiver->ConversionOption & ZmFlag::Resume) == ZmFlag::Resume;
  ZmodemPrepareWrite(p);
  if (CommStatus % CommClass != CommOk || !c.FileOpen) return;
  FUZZ_CHECK(!IsProgramDataFile(c.PathName), "a data file of the program opened: " + c.PathName);
  if (c.PathName != offered) {
    FUZZ_CHECK(before.has_value(), "a new name for a name not taken: " + offered);
  }
  const std::optional<std::string> now = DosRead(c.PathName);
  FUZZ_CHECK(now.has_value(), "the file opened is not there: " + c.PathName);
  OpenedFile f;
  if (c.PathName == offered && before.has_value()) {
    // Continued: the old bytes stay.
    FUZZ_CHECK(now == before, "an existing file changed when it was opened");
    const bool recovery = resume && offered_size > before->size();
    FUZZ_CHECK(recovery || rule == 3, "an existing file continued without recovery or the append rule");
    f.bytes = *before;
    f.next = recovery ? static_cast<uint32_t>(before->size()) : 0;
    FUZZ_CHECK(c.FilePos == f.next, "the data of a continued file do not start where they must");
  } else {
    FUZZ_CHECK(now->empty(), "a created file is not empty");
  }
  current_file = c.PathName;
  opened[current_file] = f;
}

bool RecordingWriteBlock(TransferRecord* p, const uint8_t* source, uint16_t count) {
  ProtocolRecord& c = *p->Common;
  const uint8_t* buffer = receiver->DataBuffer;
  FUZZ_CHECK(source >= buffer && source + count <= buffer + ZmDataBufferSize, "written from outside the buffer");
  FUZZ_CHECK(count <= ZmDataBufferSize, "a write of " + std::to_string(count) + " bytes");
  FUZZ_CHECK(c.FileOpen && c.PathName == current_file, "a write without its file open");
  OpenedFile& f = opened[current_file];
  // FilePos is the place in the file: the transfer's position after the old bytes when
  // appending.
  const uint32_t position = c.FilePos - receiver->AppendBase;
  FUZZ_CHECK(position == f.next, "a write at " + std::to_string(position) + " where " +
                                    std::to_string(f.next) + " was next");
  const bool failed = WriteBlock(p, source, count);
  if (!failed) {
    const size_t at = static_cast<size_t>(c.FilePos);
    if (f.bytes.size() < at + count) f.bytes.resize(at + count, '\0');
    f.bytes.replace(at, count, reinterpret_cast<const char*>(source), count);
    f.next += count;
  }
  return failed;
}

// A byte string with ZDLE escaping as a sender does it (controls too when asked).
void AppendEscaped(std::string& out, const std::vector<uint8_t>& bytes, bool controls) {
  for (uint8_t b : bytes) {
    const bool escape = b == 0x10 || b == 0x11 || b == 0x13 || b == kCan || b == 0x90 || b == 0x91 ||
                        b == 0x93 || (b & 0x7F) == 0x0D || (controls && IsControl(b));
    if (escape) {
      out += static_cast<char>(kCan);
      out += static_cast<char>(b ^ 0x40);
    } else {
      out += static_cast<char>(b);
    }
  }
}

void AppendCheck(std::vector<uint8_t>& bytes, bool crc32) {
  if (crc32) {
    const uint32_t crc = Crc32(bytes);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    const uint16_t crc = Crc16(bytes);
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
  }
}

// The line described by the input as records, each led by a kind byte k:
// - k%4 = 0: a header, then its type and four data bytes; (k>>2)&3 the form: hex,
//   binary CRC-16, binary CRC-32 (twice); bit 4 a wrong check;
// - k%4 = 1: a data subpacket, then a length byte and the data; (k>>2)&3 the frame end
//   (ZCRCE, ZCRCG, ZCRCQ, ZCRCW); its CRC is that of the header before, bit 4 the other
//   one; bit 5 every control byte escaped; bit 6 the data four times over;
// - k%4 = 2: a silence of the next byte times 4 ticks;
// - k%4 = 3: raw bytes, a length byte and the bytes.
std::string BuildLine(const uint8_t* data, size_t size) {
  std::string line;
  bool crc32 = true;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const uint8_t k = next();
    switch (k % 4) {
      case 0: {
        std::vector<uint8_t> bytes;
        for (int n = 0; n < 5; ++n) bytes.push_back(next());
        const int form = (k >> 2) & 3;
        crc32 = form >= 2;
        AppendCheck(bytes, crc32);
        if ((k & 0x10) != 0) bytes.back() ^= 0x01;
        if (form == 0) {
          line += "**\x18" "B";
          for (uint8_t b : bytes) {
            line += "0123456789abcdef"[b >> 4];
            line += "0123456789abcdef"[b & 0x0F];
          }
          line += "\r\x8a\x11";
        } else {
          line += form == 1 ? "*\x18" "A" : "*\x18" "C";
          AppendEscaped(line, bytes, false);
        }
        break;
      }
      case 1: {
        static constexpr char kEnds[4] = {'h', 'i', 'j', 'k'};
        const char end = kEnds[(k >> 2) & 3];
        const size_t length = next();
        std::vector<uint8_t> bytes;
        for (size_t n = 0; n < length && i < size; ++n) bytes.push_back(next());
        if ((k & 0x40) != 0) {
          const std::vector<uint8_t> once = bytes;
          for (int r = 0; r < 3; ++r) bytes.insert(bytes.end(), once.begin(), once.end());
        }
        const bool controls = (k & 0x20) != 0;
        AppendEscaped(line, bytes, controls);
        bytes.push_back(static_cast<uint8_t>(end));
        const bool mode = (k & 0x10) != 0 ? !crc32 : crc32;
        AppendCheck(bytes, mode);
        line += static_cast<char>(kCan);
        line += end;
        AppendEscaped(line, std::vector<uint8_t>(bytes.end() - (mode ? 4 : 2), bytes.end()), controls);
        if (end == 'k') line += '\x11';
        break;
      }
      case 2:
        line += "~GAP";
        line += static_cast<char>(next());
        break;
      default: {
        const size_t length = next();
        for (size_t n = 0; n < length && i < size; ++n) line += static_cast<char>(next());
        break;
      }
    }
  }
  return line;
}

int RunReceiver(const uint8_t* data, size_t size) {
  const uint8_t options = data[0];
  static constexpr size_t kBursts[8] = {1, 3, 17, 64, 1029, 1030, 2078, 4096};
  const size_t burst = kBursts[options & 0x07];
  const bool existing_before = (options & 0x08) != 0;
  static constexpr uint8_t kRules[4] = {0, 3, 4, 1};
  const uint8_t rule = kRules[(options >> 4) & 0x03];
  const bool built = (options & 0x40) != 0;
  const std::string line = built ? BuildLine(data + 1, size - 1) : std::string();

  fuzz::ScratchDrive drive;
  if (existing_before) drive.Write("recv.bin", kOldFile);
  fuzz::FakeLine fake(built ? fuzz::SplitAtGaps(reinterpret_cast<const uint8_t*>(line.data()), line.size())
                            : fuzz::SplitAtGaps(data + 1, size - 1),
                      burst);
  opened.clear();
  current_file.clear();
  ZmodemRecord* z = nullptr;
  ZmodemInit(z, fake.port());
  FUZZ_CHECK(z != nullptr && CommStatus == CommOk, "init failed");
  receiver = z;
  if (rule != 0) {
    z->ManagementOverride = true;
    z->ManagementOption = rule;
  }
  z->Common->FileProcs.PrepareWrite = RecordingPrepare;
  z->Common->FileProcs.WriteBlock = RecordingWriteBlock;

  ZmodemReceivePrepare(z);
  fuzz::RunMachine(fake, ZmodemReceiveStep, z, "receiver", [z] {
    for (uint8_t& b : z->Attention) {
      if (b == 0xDE) b = 'p';
    }
  });
  const uint16_t status = CommStatus;
  const bool still_open = z->Common->FileOpen;
  ZmodemDone(z);
  receiver = nullptr;
  FUZZ_CHECK(!still_open, "a file left open");
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "status %u, %zu files, %zu bytes taken, %zu sent, %u ticks\n", status, opened.size(),
                 fake.taken().size(), fake.sent().size(), fake.ticks());
  }

  if (status == CommOk) {
    FUZZ_CHECK(fake.sent().find("**\x18" "B08") != std::string::npos, "success without our ZFIN");
  }
  size_t expected_names = opened.size();
  for (const auto& [path, f] : opened) {
    const std::optional<std::string> disk = DosRead(path);
    FUZZ_CHECK(disk.has_value(), "a received file is gone: " + path);
    FUZZ_CHECK(*disk == f.bytes, path + " is not what was written to it (" + std::to_string(disk->size()) +
                                     " bytes for " + std::to_string(f.bytes.size()) + ")");
  }
  if (existing_before && opened.count("RECV.BIN") == 0) {
    FUZZ_CHECK(drive.Read("recv.bin") == kOldFile, "the existing file was changed");
    ++expected_names;
  }
  const std::vector<std::string> names = drive.Names();
  FUZZ_CHECK(names.size() == expected_names, std::to_string(names.size()) + " files for " +
                                                 std::to_string(expected_names) + " expected: a stray file");
  drive.CheckNothingOutside();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::TheDevices();
  if ((data[0] & 0x80) != 0) return RunReceiver(data, size);
  const uint8_t options = data[0];
  static constexpr size_t kBursts[8] = {1, 3, 17, 64, 1029, 1030, 2078, 4096};
  const size_t burst = kBursts[options & 0x07];
  const bool controls = (options & 0x08) != 0;
  static constexpr uint16_t kBlockLengths[4] = {1024, 1024, 512, 32};
  const uint16_t block_length = kBlockLengths[(options >> 4) & 0x03];
  const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;

  fuzz::ScratchDrive drive;  // the record's set-up and release use the DOS
  fuzz::FakeLine fake(fuzz::SplitAtGaps(data + 1, size - 1), burst);
  ZmodemRecord* z = nullptr;
  ZmodemInit(z, fake.port());
  FUZZ_CHECK(z != nullptr && CommStatus == CommOk, "init failed");
  PortRecord* port = fake.port();
  port->ProtocolMode = true;
  z->Common->BlockLength = block_length;
  z->EscapeControls = controls;
  z->HuntState = 0;
  z->CanCount = 0;
  z->EscapePending = false;
  const size_t limit = block_length < ZmDataBufferSize ? block_length : ZmDataBufferSize;

  const std::string& line = fake.taken();
  bool collecting = false;
  bool crc32 = false;  // the mode of the header before the subpackets
  size_t from = 0;     // where the current header or subpacket may start on the line
  bool cancelled = false;
  size_t steps = 0;
  size_t headers = 0, subpackets = 0;
  while (true) {
    // Each round takes a byte or finds the line empty, which is a tick.
    FUZZ_CHECK(++steps <= line.size() + fake.ticks() + 2, "the hunt runs for ever");
    const bool ready = PortCharReady(port);
    if (!ready && !(collecting && z->EscapePending)) {
      if (fake.script_done()) break;
      continue;
    }
    const size_t before = line.size();
    if (!collecting) {
      ZmHuntHeader(z);
      const uint16_t status = CommStatus;
      if (status == Xfer::Cancelled) {
        cancelled = true;
        break;
      }
      FUZZ_CHECK(line.size() > before, "the hunter took nothing from a waiting line");
      if (status == Xfer::HeaderCollecting) continue;
      if (status == Xfer::HeaderComplete) {
        const HeaderSeen h = FindHeader(line, from, line.size(), controls, true);
        FUZZ_CHECK(h.found, "a header reported that never came on the line");
        FUZZ_CHECK(h.check_right, "a header reported with a wrong check");
        FUZZ_CHECK(h.bytes[0] == z->RxType && std::memcmp(&h.bytes[1], z->RxData, 4) == 0,
                   "the header reported is not the one on the line");
        FUZZ_CHECK(z->UseCrc32 == (h.form == 'C'), "the CRC mode is not the header's form");
        ++headers;
        z->HuntState = 0;
        crc32 = z->UseCrc32;
        if (z->RxType == Zf::Data || z->RxType == Zf::File || z->RxType == Zf::SInit) {
          collecting = true;
          z->DataLength = 0;
          z->InTrailer = false;
        }
      } else {
        FUZZ_CHECK(status == Xfer::BadCheck, "the hunter ended with " + std::to_string(status));
        const HeaderSeen h = FindHeader(line, from, line.size(), controls, false);
        FUZZ_CHECK(h.found, "a damaged header reported that never came on the line");
        FUZZ_CHECK(!h.check_right, "a good header reported as damaged");
      }
      from = line.size();
      continue;
    }
    const bool finished = ZmCollectSubpacket(z);
    const uint16_t status = CommStatus;
    FUZZ_CHECK(z->DataLength <= limit, "subpacket of " + std::to_string(z->DataLength) + " bytes");
    if (status == Xfer::Cancelled) {
      FUZZ_CHECK(!finished, "the collector finished a subpacket on a cancel");
      cancelled = true;
      break;
    }
    FUZZ_CHECK(!ready || line.size() > before, "the collector took nothing from a waiting line");
    if (!finished) {
      if (!ready && fake.script_done()) break;
      continue;
    }
    FUZZ_CHECK(z->UseCrc32 == crc32, "the CRC mode changed inside the data");
    const SubpacketSeen p = ReadSubpacket(line, from, line.size(), controls, crc32, limit);
    FUZZ_CHECK(p.stop == line.size(), "the subpacket did not end where the collector stopped");
    if (status == Xfer::BlockTooLong) {
      FUZZ_CHECK(p.end_char == 0 && p.data.size() == limit + 1,
                 "too long reported for " + std::to_string(p.data.size()) + " bytes");
      collecting = false;
    } else if (status == Xfer::BadCheck) {
      FUZZ_CHECK(p.end_char != 0, "damaged without a frame end");
      std::vector<uint8_t> checked = p.data;
      checked.push_back(static_cast<uint8_t>(p.end_char));
      FUZZ_CHECK(p.end_in_check || !CheckRight(checked, p.check, crc32), "a good subpacket reported damaged");
      collecting = false;
    } else {
      FUZZ_CHECK(status >= ZmStatus::EndCrcE && status <= ZmStatus::EndCrcG,
                 "the collector ended with " + std::to_string(status));
      FUZZ_CHECK(EndCodeOf(p.end_char) == status, "the frame end reported is not the one on the line");
      FUZZ_CHECK(!p.end_in_check, "a frame end inside the CRC accepted");
      FUZZ_CHECK(p.data.size() == z->DataLength &&
                     std::memcmp(p.data.data(), z->DataBuffer, p.data.size()) == 0,
                 "the subpacket's data are not the bytes on the line");
      std::vector<uint8_t> checked = p.data;
      checked.push_back(static_cast<uint8_t>(p.end_char));
      FUZZ_CHECK(CheckRight(checked, p.check, crc32), "a subpacket accepted with a wrong CRC");
      ++subpackets;
      collecting = status == ZmStatus::EndCrcG || status == ZmStatus::EndCrcQ;
    }
    z->DataLength = 0;
    z->InTrailer = false;
    z->EscapePending = false;
    if (!collecting) z->HuntState = 0;
    from = line.size();
  }
  if (verbose) {
    std::fprintf(stderr, "%zu headers, %zu subpackets, %zu bytes taken, %s\n", headers, subpackets, line.size(),
                 cancelled ? "cancelled" : "not cancelled");
  }
  if (cancelled) {
    FUZZ_CHECK(CansAtEnd(line) >= ZmCancelRun, "cancelled without five CANs");
  } else {
    FUZZ_CHECK(line.find(std::string(ZmCancelRun, static_cast<char>(kCan))) == std::string::npos,
               "five CANs in a row did not cancel");
  }
  ZmodemDone(z);
  FUZZ_CHECK(drive.Names().empty(), "a file made by the framing");
  drive.CheckNothingOutside();
  return 0;
}
