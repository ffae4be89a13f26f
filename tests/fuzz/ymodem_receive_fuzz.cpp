// The Ymodem batch receiver fed an arbitrary line, and block 0 read on its own. The first
// byte chooses the variant:
//   bit 0     YmodemG (streaming) instead of Ymodem
//   bits 1-3  the size of the bursts the line delivers
//   bits 4-5  RECV.BIN already there: 0 no; 1 refused, 2 renamed, 3 overwritten
//   bit 6     files go to the subdirectory DL instead of the start directory
//   bit 7     VAMRIX.CFG is there too
// the rest is what the sender's side of the line carries, with "~GAP" markers for
// silences (support/fake_line.h). The same bytes, up to 1024 of them, are also read as
// the data of one block 0 of exactly that length.
//
// Invariants:
// - the machine ends, with a code, within a bounded silence after the line went quiet;
// - it sends only its replies (ACK, NAK, CAN and its request: "C" or NAK, "G" streaming);
// - a file is opened only after a block 0 that came framed and checked on the line (and,
//   but streaming, was acknowledged), under the name of that block reduced to one DOS 8.3
//   name of the receive directory: never a directory of the sender's, never one of the
//   program's own data files;
// - every block written came framed and checked on the line after its block 0, numbered
//   1, 2, ... in order, and was acknowledged first (streaming: not);
// - each file on disk is exactly its blocks, cut to the size its block 0 announced when
//   it ended well and that size lies inside the last block; an existing file is kept,
//   renamed or replaced as the rule says; nothing else appears, nothing outside;
// - a file reported complete had its EOT acknowledged; success only when every file
//   ended well and the batch's end (a block 0 with an empty name) came, acknowledged but
//   streaming, or the sender fell silent for good right after a file that ended well.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "protocols/framework.h"
#include "protocols/xmodem_framing.h"
#include "protocols/ymodem.h"
#include "support/fake_line.h"
#include "support/fuzz_board.h"
#include "support/xmodem_frames.h"

namespace {

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr size_t npos = std::string::npos;

std::string Lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// Letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~: what DOS takes in a file name.
bool DosNameChar(char ch) {
  const unsigned char b = static_cast<unsigned char>(ch);
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  return b != 0 && std::strchr("!#$%&'()-@^_`{}~", b) != nullptr;
}

// The DOS name a sent name must become: its last part (cut to 79), trailing dots and
// blanks gone, upper case, every other character DOS refuses "_", cut to 8.3, a device
// name with a leading "_". Empty when nothing is left.
std::string ExpectedDosName(const std::string& sent) {
  const size_t last = sent.find_last_of("/\\:");
  std::string s = last == npos ? sent : sent.substr(last + 1);
  if (s.size() > 79) s.resize(79);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  const size_t dot = s.rfind('.');
  std::string base = dot == npos ? s : s.substr(0, dot);
  std::string ext = dot == npos ? "" : s.substr(dot + 1);
  for (std::string* part : {&base, &ext}) {
    for (char& ch : *part) {
      if (!DosNameChar(ch)) ch = '_';
    }
  }
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  if (base.empty() && ext.empty()) return "";
  if (base.empty()) base = "_";
  bool device = base == "CON" || base == "NUL" || base == "AUX" || base == "PRN" || base == "CLOCK$";
  device = device || (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                      base[3] >= '1' && base[3] <= '9');
  if (device) base = ("_" + base).substr(0, 8);
  return ext.empty() ? base : base + "." + ext;
}

// A name of one directory entry: 1-8 name characters, optionally a dot and 1-3 more.
bool IsDosName(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string base = dot == npos ? name : name.substr(0, dot);
  const std::string ext = dot == npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || (dot != npos && (ext.empty() || ext.size() > 3))) return false;
  for (char ch : base + ext) {
    if (!DosNameChar(ch)) return false;
  }
  return true;
}

// An existing NAME.EXT is received as NAME$EXT, NAME as NAME$ (cut to 7 before it);
// a name that already ends in "$" cannot be renamed.
std::string RenamedName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot != npos) return name.substr(0, dot) + "$" + name.substr(dot + 1);
  if (name.empty() || name.back() == '$') return "";
  return name.substr(0, 7) + "$";
}

// The fields of block 0 as this target reads them.
struct Fields {
  bool end = false;
  std::string name;
  uint32_t size = 0;
  std::string date;  // the date field, empty when there is none
};

Fields ReadFields(const std::string& d) {
  Fields f;
  if (d.empty() || d[0] == '\0') {
    f.end = true;
    return f;
  }
  const size_t name_end = d.find('\0');
  f.name = d.substr(0, name_end);
  if (name_end == npos) return f;
  size_t at = name_end + 1;
  const size_t size_end = std::min(d.find_first_of(std::string(" \0", 2), at), d.size());
  const std::string digits = d.substr(at, size_end - at);
  uint64_t value = 0;
  bool number = !digits.empty() && digits.size() <= 10;
  for (char ch : digits) {
    number = number && ch >= '0' && ch <= '9';
    if (number) value = value * 10 + static_cast<uint64_t>(ch - '0');
  }
  f.size = number && value <= 0xFFFFFFFFu ? static_cast<uint32_t>(value) : 0;
  if (size_end >= d.size() || d[size_end] != ' ') return f;
  at = size_end + 1;
  const size_t date_end = std::min(d.find_first_of(std::string(" \0", 2), at), d.size());
  f.date = d.substr(at, date_end - at);
  return f;
}

// What the file procedures and the log saw of one file.
struct Written {
  std::string data;
  bool inside_buffer = true;
  bool crc = true;
  bool after_ack = false;  // the last byte sent before it was an ACK
  size_t taken_at = 0;
};
struct File {
  std::string block0;  // its data bytes as framed on the line
  size_t block0_end = 0;
  bool block0_acked = false;
  std::string asked;  // the path the receiver wanted
  std::string path;   // the path created; empty when none
  std::vector<Written> writes;
  bool finished = false;
  bool ended_well = false;
  size_t taken_at_end = 0;
  size_t flushed_at_end = 0;
  bool last_sent_ack = false;
};
std::vector<File> files;
YmodemRecord* receiver = nullptr;
const fuzz::FakeLine* line = nullptr;

bool LastSentIs(uint8_t b) {
  return !line->sent().empty() && static_cast<uint8_t>(line->sent().back()) == b;
}

// The block 0 the receiver holds, found framed on the line after the last file.
void FindBlock0(File& f, size_t from) {
  const uint8_t* data = receiver->Block0Buffer + 2;
  size_t best = npos;
  for (size_t length : {size_t{128}, size_t{1024}}) {
    const std::string d(reinterpret_cast<const char*>(data), length);
    for (bool crc : {true, false}) {
      const size_t end = fuzz::FramedBlockEnd(line->taken(), from, line->taken().size(), d, 0, crc);
      if (end != npos && (best == npos || end > best)) {
        best = end;
        f.block0 = d;
      }
    }
  }
  FUZZ_CHECK(best != npos, "a file opened without its block 0 on the line");
  f.block0_end = best;
}

void RecordingPrepareWrite(TransferRecord* p) {
  FUZZ_CHECK(files.empty() || files.back().finished, "a file opened while another is open");
  File f;
  FindBlock0(f, files.empty() ? 0 : files.back().taken_at_end);
  f.block0_acked = LastSentIs(kAck);
  f.asked = p->Common->PathName;
  PrepareWrite(p);
  if (CommStatus == CommOk && p->Common->FileOpen) f.path = p->Common->PathName;
  files.push_back(std::move(f));
}

bool RecordingWrite(TransferRecord* p, const uint8_t* source, uint16_t count) {
  FUZZ_CHECK(!files.empty() && !files.back().finished && !files.back().path.empty(),
             "a block written with no file open");
  Written w;
  w.data.assign(reinterpret_cast<const char*>(source), count);
  const uint8_t* buffer = receiver->BlockBuffer;
  w.inside_buffer = buffer != nullptr && source >= buffer && source + count <= buffer + XmMaxBlockBytes;
  w.crc = p->Common->CheckType == XmCheck::Crc16;
  w.after_ack = LastSentIs(kAck);
  w.taken_at = line->taken().size();
  files.back().writes.push_back(std::move(w));
  return WriteBlock(p, source, count);
}

void RecordingFinishWrite(TransferRecord* p) {
  FinishWrite(p);
  if (files.empty() || files.back().finished) return;
  File& f = files.back();
  f.finished = true;
  f.taken_at_end = line->taken().size();
  f.flushed_at_end = line->flushed();
  f.last_sent_ack = LastSentIs(kAck);
}

void RecordingLog(TransferRecord*, uint8_t reason) {
  if (reason != LogReason::ReceiveEnded) return;
  FUZZ_CHECK(!files.empty() && files.back().finished && !files.back().path.empty(),
             "a file reported complete that was never closed");
  files.back().ended_well = true;
}

// Where a block 0 with an empty name, framed and checked, ends in taken at or after
// from; npos when there is none.
size_t EndOfBatchBlock(const std::string& taken, size_t from) {
  for (size_t at = from; at + 3 < taken.size(); ++at) {
    const uint8_t start = static_cast<uint8_t>(taken[at]);
    if ((start != kSoh && start != kStx) || taken[at + 1] != '\0' || taken[at + 2] != '\xFF' ||
        taken[at + 3] != '\0') {
      continue;
    }
    const size_t length = start == kSoh ? 128 : 1024;
    if (at + 3 + length > taken.size()) continue;
    const std::string d = taken.substr(at + 3, length);
    for (bool crc : {true, false}) {
      const std::string framed = fuzz::FramedBlock(d, 0, crc);
      if (taken.compare(at, framed.size(), framed) == 0) return at + framed.size();
    }
  }
  return npos;
}

// Block 0 read directly from exactly length bytes.
void CheckParse(const uint8_t* data, size_t size, const std::string& directory) {
  const std::vector<uint8_t> block(data, data + std::min<size_t>(size, 1024));
  const std::string d(block.begin(), block.end());
  const Block0Info info = YmodemParseBlock0(block.data(), static_cast<uint16_t>(block.size()));
  const Fields f = ReadFields(d);
  FUZZ_CHECK(info.end_of_batch == f.end, "end of batch misread");
  if (f.end) return;
  FUZZ_CHECK(info.name == f.name, "name misread");
  FUZZ_CHECK(info.size == f.size, "size " + std::to_string(info.size) + " read for " + std::to_string(f.size));
  FUZZ_CHECK(f.date.empty() ? info.date == 0 && !info.bad_date : info.bad_date == (info.date == 0),
             "date field misread");
  const std::string expected = ExpectedDosName(f.name);
  const std::string path = YmodemReceivedName(directory, f.name);
  FUZZ_CHECK(path == (expected.empty() ? "" : (directory.empty() ? "" : directory + "\\") + expected),
             "\"" + f.name + "\" received as \"" + path + "\", not \"" + expected + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::TheDevices();
  const uint8_t options = data[0];
  const bool use_g = (options & 0x01) != 0;
  static constexpr size_t kBursts[8] = {1, 7, 64, 133, 1029, 1030, 2078, 4096};
  const size_t burst = kBursts[(options >> 1) & 0x07];
  const int existing = (options >> 4) & 0x03;  // 0 none, 1 refuse, 2 rename, 3 overwrite
  const bool subdirectory = (options & 0x40) != 0;
  const bool data_file = (options & 0x80) != 0;
  const std::string directory = subdirectory ? "DL" : "";
  CheckParse(data + 1, size - 1, directory);

  fuzz::ScratchDrive drive;
  const std::filesystem::path dir = subdirectory ? drive.dir() / "dl" : drive.dir();
  if (subdirectory) std::filesystem::create_directory(dir);
  const std::string old_file(300, 'Z');
  const std::string config(68, 'c');
  std::map<std::string, std::string> disk;  // what must be in dir: host name, bytes
  auto put = [&](const std::string& name, const std::string& bytes) {
    drive.Write((subdirectory ? "dl/" : "") + name, bytes);
    disk[name] = bytes;
  };
  if (existing != 0) put("recv.bin", old_file);
  if (data_file) put("vamrix.cfg", config);

  fuzz::FakeLine fake(fuzz::SplitAtGaps(data + 1, size - 1), burst);
  line = &fake;
  files.clear();
  YmodemRecord* y = nullptr;
  YmodemInit(y, fake.port(), true, use_g);
  FUZZ_CHECK(y != nullptr && CommStatus == CommOk, "init failed");
  receiver = y;
  ProtocolRecord& c = *y->Common;
  if (existing != 0) c.ExistingFileRule = static_cast<uint8_t>(existing - 1);
  const uint8_t rule = c.ExistingFileRule;
  c.FileProcs.PrepareWrite = RecordingPrepareWrite;
  c.FileProcs.WriteBlock = RecordingWrite;
  c.FileProcs.FinishWrite = RecordingFinishWrite;
  c.LogHook = RecordingLog;
  y->ReceiveDirectory = directory;

  YmodemReceivePrepare(y);
  size_t steps = 0;
  for (;;) {
    const uint32_t ticks_before = fake.ticks();
    const uint8_t result = YmodemReceiveStep(y);
    if (result == 2) break;
    // A state that waits on its timer alone (the pause before a request) lets time pass.
    if (result == 1 && fake.ticks() == ticks_before) fake.Wait();
    FUZZ_CHECK(++steps < 4000000, "the receiver runs for ever");
    FUZZ_CHECK(fake.ticks_since_script() < 20000,
               "still not ended after " + std::to_string(fake.ticks_since_script()) +
                   " ticks of silence");
  }
  const uint16_t status = CommStatus;
  YmodemDone(y);
  receiver = nullptr;

  const std::string& taken = fake.taken();
  const std::string& sent = fake.sent();
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "status %u, %zu files, %zu bytes taken, sent %zu bytes, %u ticks\n", status,
                 files.size(), taken.size(), sent.size(), fake.ticks());
    for (const File& f : files) {
      std::fprintf(stderr, "  file %s as %s: %zu blocks, %s\n", f.asked.c_str(), f.path.c_str(),
                   f.writes.size(), f.ended_well ? "ended well" : "failed");
    }
    for (size_t i = 0; i < sent.size(); ++i) {
      std::fprintf(stderr, "  sent %02X after %zu bytes\n", static_cast<uint8_t>(sent[i]), fake.sent_after()[i]);
    }
  }
  size_t acks = 0;
  for (char ch : sent) {
    const uint8_t b = static_cast<uint8_t>(ch);
    FUZZ_CHECK(b == kAck || b == kNak || b == kCan || b == (use_g ? 'G' : 'C'),
               "sent byte " + std::to_string(b));
    acks += b == kAck;
  }
  if (use_g) {
    size_t eots = 0;
    for (char ch : taken) eots += static_cast<uint8_t>(ch) == kEot;
    FUZZ_CHECK(acks <= eots, "streaming receiver acknowledged more than the EOTs");
  }

  // Each file: its name, its blocks, what it must hold, and the rule for one that was there.
  const std::string prefix = directory.empty() ? "" : directory + "\\";
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    const std::string which = "file " + std::to_string(i + 1);
    const Fields fields = ReadFields(f.block0);
    FUZZ_CHECK(!fields.end, which + " opened for the end of the batch");
    FUZZ_CHECK(use_g || f.block0_acked, which + " opened before its block 0 was acknowledged");
    const std::string name = ExpectedDosName(fields.name);
    FUZZ_CHECK(!name.empty() && IsDosName(name), which + ": no DOS name " + name);
    FUZZ_CHECK(f.asked == prefix + name, which + " \"" + fields.name + "\" asked as \"" + f.asked + "\"");
    FUZZ_CHECK(i + 1 == files.size() || f.ended_well, which + " failed and the batch went on");

    const std::string host = Lower(name);
    const bool there = disk.count(host) != 0;
    const bool taken_name = there || IsProgramDataFile(name);
    std::string made;  // the DOS name it must be created under, empty when refused
    if (taken_name && rule == 1) {
      const std::string renamed = RenamedName(name);
      if (!renamed.empty() && disk.count(Lower(renamed)) == 0 && !IsProgramDataFile(renamed)) made = renamed;
    } else if (!(there && rule == 0) && !IsProgramDataFile(name)) {
      made = name;
    }
    FUZZ_CHECK(f.path == (made.empty() ? "" : prefix + made),
               which + " " + name + " made as \"" + f.path + "\", not \"" + made + "\"");
    if (made.empty()) {
      FUZZ_CHECK(f.writes.empty() && !f.ended_well, which + " refused but received");
      continue;
    }
    FUZZ_CHECK(!IsProgramDataFile(made), which + " made as a data file of the program");

    std::string bytes;
    size_t from = f.block0_end;
    for (size_t j = 0; j < f.writes.size(); ++j) {
      const Written& w = f.writes[j];
      const std::string block = which + " block " + std::to_string(j + 1);
      FUZZ_CHECK(w.inside_buffer, block + " written from outside the buffer");
      FUZZ_CHECK(w.data.size() == 128 || w.data.size() == 1024,
                 block + " of " + std::to_string(w.data.size()) + " bytes");
      const size_t end =
          fuzz::FramedBlockEnd(taken, from, w.taken_at, w.data, static_cast<uint8_t>(j + 1), w.crc);
      FUZZ_CHECK(end != npos, block + " never came on the line");
      FUZZ_CHECK(use_g || w.after_ack, block + " written before its ACK");
      from = end;
      bytes += w.data;
    }
    if (f.ended_well) {
      FUZZ_CHECK(taken.find(static_cast<char>(kEot), from) < f.taken_at_end && f.last_sent_ack,
                 which + " reported complete without an acknowledged EOT");
      if (fields.size != 0 && bytes.size() >= fields.size && bytes.size() < fields.size + 1024uLL) {
        bytes.resize(fields.size);
      }
    }
    disk[Lower(made)] = bytes;
  }

  if (status == CommOk) {
    FUZZ_CHECK(files.empty() || files.back().ended_well, "success with a file that failed");
    const size_t after = files.empty() ? 0 : files.back().taken_at_end;
    const bool end_block = EndOfBatchBlock(taken, after) != npos && (use_g || LastSentIs(kAck));
    const bool quiet = !files.empty() && files.back().ended_well && taken.size() == after &&
                       fake.flushed() == files.back().flushed_at_end;
    FUZZ_CHECK(end_block || quiet, "success without the end of the batch");
  }

  // The disk: exactly the model, nothing else, nothing outside.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  FUZZ_CHECK(names.size() == disk.size(), std::to_string(names.size()) + " files for " +
                                              std::to_string(disk.size()) + " expected");
  for (const auto& [name, bytes] : disk) {
    const std::optional<std::string> got = drive.Read((subdirectory ? "dl/" : "") + name);
    FUZZ_CHECK(got.has_value(), name + " is missing");
    FUZZ_CHECK(*got == bytes, name + " holds " + std::to_string(got->size()) + " bytes, not the " +
                                  std::to_string(bytes.size()) + " expected");
  }
  if (subdirectory) {
    const std::vector<std::string> top = drive.Names();
    FUZZ_CHECK(top.size() == 1 && top[0] == "dl", "a file beside the receive directory");
  }
  drive.CheckNothingOutside();
  line = nullptr;
  return 0;
}
