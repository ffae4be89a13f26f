// The Kermit packet reader and data-field decoder. The input is what a hostile peer
// sends, split at its first byte into the reader's settings (check type, long packets,
// parity, coding). The reader never writes past its buffer, reports a packet only with
// a length inside it and a check that matches a packet rebuilt from its fields, and
// reads a good packet sent after any garbage; the decoder's count agrees with what it
// delivers, and whatever it decodes encodes and decodes back unchanged. With long
// packets the reader's buffer holds the longest extended length.
//
// With bit 7 of the first byte set, the receiver machine runs with a window instead, on
// a scripted line (support/fake_line.h) built from the input: the far end's Send-Init
// (windows and long packets, the input's window size and long length) and F, then
// records that become packets with right checks (data packets in any order, damaged
// ones, long ones, Z, B, E, raw bytes, silences). Then:
// - it ends, with a code, within a bounded silence after the line went quiet;
// - it sends only whole packets with right checks: Y, N and E;
// - every Y answers a packet with that number that came whole before it;
// - the file is the data of one packet for each number in turn from the first after the
//   F, decoded, nothing skipped, nothing twice; nothing else appears in the directory;
// - success only after a B that it acknowledged last, with a Z after the last packet
//   written, and the file's size as the bytes counted.
// With bits 7 and 6 set, our sender runs instead against scripted answers (Y, N, damaged
// ones, refusals, E, raw bytes, silences) for a file made from the input:
// - it ends, with a code, within a bounded silence;
// - it sends whole packets with right checks;
// - each new data packet carries the file's next bytes under the next number, and goes
//   only while fewer packets than the window holds are unanswered (by the answers that
//   had come); a packet sent again carries what it carried before;
// - the end of a file sent whole goes only when every packet is answered and all the
//   file was sent; success only with the whole file sent (or refused by the receiver)
//   and the B answered.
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
#include "protocols/kermit.h"
#include "protocols/kermit_packets.h"
#include "support/fake_line.h"
#include "support/fuzz_board.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

struct Collect {
  std::string bytes;
};

void Put(void* p, uint8_t b, uint16_t n) {
  auto* c = static_cast<Collect*>(p);
  FUZZ_CHECK(n >= 1 && n <= 94, "a repeat count " + std::to_string(n));
  c->bytes.append(n, static_cast<char>(b));
}

void CheckDecode(const KmCoding& coding, const uint8_t* data, size_t n) {
  Collect out;
  uint32_t total = 0;
  const bool ok = KmDecodeData(coding, data, n, Put, &out, total);
  if (!ok) return;
  FUZZ_CHECK(total == out.bytes.size(), "the decoded count differs from the bytes delivered");
  // What decoded, encodes and decodes back the same.
  std::vector<uint8_t> encoded(out.bytes.size() * 5 + 8);
  size_t length = 0;
  const size_t used = KmEncodeData(coding, reinterpret_cast<const uint8_t*>(out.bytes.data()), out.bytes.size(),
                                   encoded.data(), encoded.size(), length);
  FUZZ_CHECK(used == out.bytes.size(), "the encoder stopped with room left");
  Collect again;
  uint32_t total2 = 0;
  FUZZ_CHECK(KmDecodeData(coding, encoded.data(), length, Put, &again, total2), "our own encoding does not decode");
  FUZZ_CHECK(again.bytes == out.bytes, "the round trip changed the data");
}


// --- The receiver with a window -------------------------------------------------------

struct ScriptPacket {
  uint8_t type = 0;
  uint8_t seq = 0;
  bool good = true;
  size_t end = 0;  // offset just past it in the line's bytes
  std::string data;
};

struct Script {
  std::vector<fuzz::LineSegment> segments{1};
  std::vector<ScriptPacket> packets;
  size_t bytes = 0;
  void Add(const std::string& b) {
    segments.back().bytes += b;
    bytes += b.size();
  }
  void Packet(uint8_t type, uint8_t seq, const std::string& data, uint8_t chkt, bool damaged, size_t flip_at) {
    std::vector<uint8_t> out(data.size() + 32);
    const size_t n = KmBuildPacket(type, seq & 63, reinterpret_cast<const uint8_t*>(data.data()), data.size(), chkt,
                                   true, 13, out.data(), out.size());
    if (n == 0) return;
    if (damaged) out[1 + flip_at % (n - 2)] ^= static_cast<uint8_t>(1 << (flip_at % 7));
    Add(std::string(reinterpret_cast<char*>(out.data()), n));
    packets.push_back({type, static_cast<uint8_t>(seq & 63), !damaged, bytes, data});
  }
  void Gap(uint32_t ticks) {
    segments.back().silence_after = ticks;
    segments.emplace_back();
  }
};

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Bytes(size_t count) {
    count = std::min(count, n);
    std::string s(reinterpret_cast<const char*>(p), count);
    p += count;
    n -= count;
    return s;
  }
};

void DecodeTo(void* p, uint8_t b, uint16_t n) { static_cast<std::string*>(p)->append(n, static_cast<char>(b)); }

// Whether file[at..] is the decoded data of one good D packet for each number from seq
// on, in turn (any of the packets that came with that number).
bool Decomposes(const std::vector<ScriptPacket>& packets, const KmCoding& coding, const std::string& file, size_t at,
                uint8_t seq, int depth, int& written) {
  if (at == file.size()) {
    written = depth;
    return true;
  }
  if (depth > 64) return false;
  for (const ScriptPacket& sp : packets) {
    if (sp.type != 'D' || !sp.good || sp.seq != seq) continue;
    std::string decoded;
    uint32_t total = 0;
    if (!KmDecodeData(coding, reinterpret_cast<const uint8_t*>(sp.data.data()), sp.data.size(), DecodeTo, &decoded,
                      total)) {
      continue;
    }
    if (file.compare(at, decoded.size(), decoded) != 0) continue;
    if (Decomposes(packets, coding, file, at + decoded.size(), static_cast<uint8_t>((seq + 1) & 63), depth + 1,
                   written)) {
      return true;
    }
  }
  return false;
}

int WindowedReceive(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t slots = static_cast<uint8_t>(2 + in.Byte() % 26);
  const uint8_t far_window = static_cast<uint8_t>(1 + in.Byte() % 31);
  const uint16_t far_long = static_cast<uint16_t>(95 + in.Byte() * 35);
  static constexpr size_t kBursts[8] = {1, 7, 64, 133, 1029, 2078, 2078, 4096};
  const size_t burst = kBursts[in.Byte() & 7];

  Script script;
  std::string init = "~/ @-#Y3~&";
  init += static_cast<char>(KmToChar(far_window));
  init += static_cast<char>(KmToChar(far_long / 95));
  init += static_cast<char>(KmToChar(far_long % 95));
  script.Packet('S', 0, init, '1', false, 0);
  script.Packet('F', 1, "FUZZ.BIN", '3', false, 0);
  int data_packets = 0;
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    switch (op & 7) {
      case 0:
      case 1: {
        if (++data_packets > 60) break;  // one lap of the numbers at most
        const uint8_t seq = in.Byte();
        const std::string d = in.Bytes(in.Byte());
        script.Packet('D', seq, d, '3', (op & 7) == 1, op >> 3);
        break;
      }
      case 2: {
        const uint8_t seq = in.Byte();
        script.Packet('Z', seq, in.Bytes(in.Byte() % 3), '3', false, 0);
        break;
      }
      case 3:
        script.Packet('B', in.Byte(), "", '3', false, 0);
        break;
      case 4: {
        // A long packet: up to 9000 characters of a repeated pattern.
        if (++data_packets > 60) break;
        const uint8_t seq = in.Byte();
        const size_t length = (size_t{in.Byte()} << 8 | in.Byte()) % 9000;
        const std::string pattern = in.Bytes(1 + in.Byte() % 4);
        std::string d;
        while (!pattern.empty() && d.size() < length) d += pattern;
        d.resize(std::min(d.size(), length));
        script.Packet('D', seq, d, '3', (op & 8) != 0, op >> 4);
        break;
      }
      case 5:
        // Long enough for the receiver to give up a packet cut short.
        script.Gap(20u + 4u * in.Byte());
        break;
      case 6: {
        std::string raw = in.Bytes(in.Byte() % 16);
        for (char& ch : raw) {
          if (ch == static_cast<char>(KmMark)) ch = 0x02;
        }
        script.Add(raw);
        break;
      }
      default:
        script.Packet('E', in.Byte(), "fuzz", '3', false, 0);
        break;
    }
  }

  fuzz::TheDevices();
  fuzz::ScratchDrive drive;
  fuzz::FakeLine fake(script.segments, burst);
  KermitRecord* k = nullptr;
  KermitInitWith(k, fake.port(), KmOwnParameters(slots), KmSlotOptions(slots));
  FUZZ_CHECK(k != nullptr && CommStatus == CommOk, "init failed");
  KermitReceivePrepare(k);
  fuzz::RunMachine(fake, KermitReceiveStep, k, "receiver");
  const uint16_t status = CommStatus;
  const uint16_t slot_size = k->SlotSize;
  const uint8_t window = k->WindowSize;
  const uint32_t file_size = k->Common->FileSize;
  const KmCoding coding = KmDecodingOf(k);
  const bool still_open = k->Common->FileOpen;
  KermitDone(k);
  FUZZ_CHECK(!still_open, "a file left open");
  FUZZ_CHECK(window == std::min(slots, far_window), "window " + std::to_string(window));
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "status %u, window %u, %zu packets, %zu bytes taken, %zu sent, %u ticks\n", status, window,
                 script.packets.size(), fake.taken().size(), fake.sent().size(), fake.ticks());
  }

  // The packets that came whole, read from what the receiver took as a reader reads
  // them (a packet cut by a silence is given up), with where each ended.
  std::vector<ScriptPacket> arrived;
  {
    std::vector<uint8_t> in_buffer(slot_size);
    KmReader a;
    a.Data = in_buffer.data();
    a.DataSize = slot_size;
    const std::string& line = fake.taken();
    std::vector<size_t> gaps;  // offsets where a silence began
    size_t offset = 0;
    for (const fuzz::LineSegment& seg : script.segments) {
      offset += seg.bytes.size();
      if (seg.silence_after > 0) gaps.push_back(offset);
    }
    size_t next_gap = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      while (next_gap < gaps.size() && gaps[next_gap] <= i) {
        KmReaderReset(a);
        ++next_gap;
      }
      if (KmReaderFeed(a, static_cast<uint8_t>(line[i])) != KmCode::PacketReady) continue;
      arrived.push_back({a.RxType, static_cast<uint8_t>(a.RxSeq), true, i + 1,
                         std::string(reinterpret_cast<char*>(a.Data), a.RxDataLength)});
      if (a.RxType == 'S' && !a.InitDone) {
        a.InitDone = true;
        a.Chkt = '3';
        a.LongAllowed = true;
      }
    }
  }

  // What it sent: whole packets with right checks, Y, N or E, each Y about a packet
  // that had come whole.
  std::vector<uint8_t> buffer(KmLongestLong + 16);
  KmReader r;
  r.Data = buffer.data();
  r.DataSize = static_cast<uint16_t>(buffer.size());
  r.LongAllowed = true;
  const std::string& sent = fake.sent();
  size_t mark = 0;
  int answers = 0;
  uint8_t last_type = 0;
  uint8_t last_seq = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (static_cast<uint8_t>(sent[i]) == KmMark) mark = i;
    const uint16_t code = KmReaderFeed(r, static_cast<uint8_t>(sent[i]));
    FUZZ_CHECK(code != Xfer::BadCheck, "a damaged packet sent at byte " + std::to_string(i));
    if (code != KmCode::PacketReady) continue;
    FUZZ_CHECK(r.RxType == 'Y' || r.RxType == 'N' || r.RxType == 'E', std::string("sent a ") + char(r.RxType));
    last_type = r.RxType;
    last_seq = static_cast<uint8_t>(r.RxSeq);
    if (answers++ == 0) {
      r.InitDone = true;  // after the answer to S, the agreed check
      r.Chkt = '3';
    }
    if (r.RxType != 'Y') continue;
    const size_t had = fake.sent_after()[mark];
    bool came = false;
    for (const ScriptPacket& sp : arrived) {
      if (sp.seq == r.RxSeq && sp.end <= had && sp.type != 'E') came = true;
    }
    FUZZ_CHECK(came, "Y" + std::to_string(r.RxSeq) + " for no packet that came");
  }
  FUZZ_CHECK(r.InHeader && r.HeaderStep == 0, "sent a packet cut short");

  // The file: the packets one number after another.
  const std::optional<std::string> file = drive.Read("fuzz.bin");
  int written = 0;
  if (file.has_value()) {
    FUZZ_CHECK(Decomposes(arrived, coding, *file, 0, 2, 0, written),
               "fuzz.bin (" + std::to_string(file->size()) + " bytes) is not the packets in order");
  }
  if (status == CommOk) {
    FUZZ_CHECK(file.has_value(), "success without the file");
    FUZZ_CHECK(last_type == 'Y', "success, and the last answer is no Y");
    bool break_came = false;
    bool end_came = false;
    for (const ScriptPacket& sp : arrived) {
      if (sp.type == 'B' && sp.seq == last_seq) break_came = true;
      if (sp.type == 'Z') end_came = true;
    }
    FUZZ_CHECK(break_came, "success without a B answered last");
    FUZZ_CHECK(end_came, "success without a Z");
    FUZZ_CHECK(file_size == file->size(), "file size " + std::to_string(file_size) + " for " +
                                              std::to_string(file->size()) + " bytes");
  }
  for (const std::string& name : drive.Names()) FUZZ_CHECK(name == "fuzz.bin", "a stray file " + name);
  drive.CheckNothingOutside();
  return 0;
}


// --- The sender with a window ---------------------------------------------------------

// The answers a scripted receiver gives, in order, whatever the sender sends: the answer
// to S with windows and long packets, then records that become Y (with data X or Z at
// times), N, damaged answers, E, raw bytes and silences.
int WindowedSend(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t slots = static_cast<uint8_t>(2 + in.Byte() % 26);
  const uint8_t far_window = static_cast<uint8_t>(1 + in.Byte() % 31);
  const uint16_t far_long = static_cast<uint16_t>(95 + in.Byte() * 35);
  static constexpr size_t kBursts[8] = {1, 7, 64, 133, 1029, 2078, 2078, 4096};
  const size_t burst = kBursts[in.Byte() & 7];
  const size_t file_size = (size_t{in.Byte()} << 8 | in.Byte()) % 30000;
  std::string file(file_size, '\0');
  uint32_t x = in.Byte() + 1u;
  for (char& ch : file) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }

  Script script;
  std::string init = "~/ @-#Y3~&";
  init += static_cast<char>(KmToChar(far_window));
  init += static_cast<char>(KmToChar(far_long / 95));
  init += static_cast<char>(KmToChar(far_long % 95));
  script.Packet('Y', 0, init, '1', false, 0);
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
        script.Packet('Y', in.Byte(), "", '3', false, 0);
        break;
      case 3:
        script.Packet('N', in.Byte(), "", '3', false, 0);
        break;
      case 4:
        script.Packet((op & 8) != 0 ? 'N' : 'Y', in.Byte(), "", '3', true, op >> 4);
        break;
      case 5:
        script.Gap(20u + 4u * in.Byte());
        break;
      case 6:
        script.Packet('Y', in.Byte(), (op & 8) != 0 ? "X" : "Z", '3', false, 0);
        break;
      default:
        if ((op & 8) != 0) {
          script.Packet('E', in.Byte(), "fuzz", '3', false, 0);
        } else {
          std::string raw = in.Bytes(in.Byte() % 16);
          for (char& ch : raw) {
            if (ch == static_cast<char>(KmMark)) ch = 0x02;
          }
          script.Add(raw);
        }
        break;
    }
  }

  fuzz::TheDevices();
  fuzz::ScratchDrive drive;
  drive.Write("send.bin", file);
  fuzz::FakeLine fake(script.segments, burst);
  KermitRecord* k = nullptr;
  KermitInitWith(k, fake.port(), KmOwnParameters(slots), KmSlotOptions(slots));
  FUZZ_CHECK(k != nullptr && CommStatus == CommOk, "init failed");
  SetFileMask(k, "SEND.BIN");
  KermitTransmitPrepare(k);
  fuzz::RunMachine(fake, KermitTransmitStep, k, "sender");
  const uint16_t status = CommStatus;
  const uint8_t window = k->WindowSize;
  const KmCoding coding = KmCodingOf(k);
  const bool still_open = k->Common->FileOpen;
  KermitDone(k);
  FUZZ_CHECK(!still_open, "a file left open");
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "send status %u, window %u, file %zu, %zu answers, %zu taken, %zu sent, %u ticks\n", status,
                 window, file.size(), script.packets.size(), fake.taken().size(), fake.sent().size(), fake.ticks());
  }

  // The answers as they came whole (a silence gives up a packet cut short), each with
  // where it ended; the flush after our S drops what had arrived before it.
  std::vector<ScriptPacket> answers;
  {
    std::vector<uint8_t> in_buffer(KmBufferSize);
    KmReader a;
    a.Data = in_buffer.data();
    const std::string& line = fake.taken();
    std::vector<size_t> gaps;
    size_t offset = 0;
    for (const fuzz::LineSegment& seg : script.segments) {
      offset += seg.bytes.size();
      if (seg.silence_after > 0) gaps.push_back(offset);
    }
    size_t next_gap = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      while (next_gap < gaps.size() && gaps[next_gap] <= i + fake.flushed()) {
        KmReaderReset(a);
        ++next_gap;
      }
      if (KmReaderFeed(a, static_cast<uint8_t>(line[i])) != KmCode::PacketReady) continue;
      answers.push_back({a.RxType, static_cast<uint8_t>(a.RxSeq), true, i + 1,
                         std::string(reinterpret_cast<char*>(a.Data), a.RxDataLength)});
      if (!a.InitDone && a.RxType == 'Y' && a.RxSeq == 0) {
        a.InitDone = true;
        a.Chkt = '3';
      }
    }
  }

  // What we sent, packet by packet. Data packets: each new one carries the file's next
  // bytes under the next number, and goes only while fewer than the window's packets
  // are unanswered; one sent again carries what it carried before; the end of the file
  // goes once every data packet is answered.
  std::vector<uint8_t> buffer(KmLongestLong + 16);
  KmReader r;
  r.Data = buffer.data();
  r.DataSize = static_cast<uint16_t>(buffer.size());
  r.LongAllowed = true;
  const std::string& sent = fake.sent();
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    for (const ScriptPacket& a : answers) std::fprintf(stderr, "  answer %c%u at %zu\n", a.type, a.seq, a.end);
  }
  std::string rebuilt;
  std::map<uint8_t, std::string> content;  // data of the packets of the window
  uint8_t next_new = 0;                    // the number the next new data packet takes
  bool in_file = false;
  std::vector<uint8_t> out;                // unanswered data packets, oldest first
  std::map<uint8_t, bool> answered;
  size_t answers_seen = 0;
  size_t mark = 0;
  int packets = 0;
  bool zed = false;
  bool discarded = false;  // a Z that says discard: the receiver refused the file
  uint8_t break_seq = 0xFF;
  auto take_answers = [&](size_t had) {
    // The answers that had come when this packet went.
    while (answers_seen < answers.size() && answers[answers_seen].end <= had) {
      const ScriptPacket& a = answers[answers_seen++];
      if (!in_file || out.empty()) continue;
      const uint8_t newest = out.back();
      if (a.type == 'N' && a.seq == ((newest + 1) & 63)) {
        for (uint8_t n : out) answered[n] = true;
      } else if (a.type == 'Y') {
        for (uint8_t n : out) {
          if (n == a.seq) answered[n] = true;
        }
      }
      while (!out.empty() && answered[out.front()]) out.erase(out.begin());
    }
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    if (static_cast<uint8_t>(sent[i]) == KmMark) mark = i;
    const uint16_t code = KmReaderFeed(r, static_cast<uint8_t>(sent[i]));
    FUZZ_CHECK(code != Xfer::BadCheck, "a damaged packet sent at byte " + std::to_string(i));
    if (code != KmCode::PacketReady) continue;
    if (packets++ == 0) {
      FUZZ_CHECK(r.RxType == 'S', "the first packet is no S");
      r.InitDone = true;
      r.Chkt = '3';
      continue;
    }
    if (r.RxType == 'S') {
      r.InitDone = false;  // S again: its answer was lost; the next one is read as S
      continue;
    }
    take_answers(fake.sent_after()[mark]);
    const std::string field(reinterpret_cast<char*>(r.Data), r.RxDataLength);
    if (std::getenv("FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "  sent %c%u (%zu) after %zu taken, %zu answers\n", r.RxType, r.RxSeq, field.size(),
                   fake.sent_after()[mark], answers_seen);
    }
    const uint8_t seq = static_cast<uint8_t>(r.RxSeq);
    if (r.RxType == 'F') {
      FUZZ_CHECK(!in_file || content.empty(), "a file header in the middle of the data");
      next_new = static_cast<uint8_t>((seq + 1) & 63);
      in_file = true;
    } else if (r.RxType == 'D') {
      FUZZ_CHECK(in_file && !zed, "a data packet outside the file");
      if (seq == next_new && content.count(seq) == 0) {
        FUZZ_CHECK(out.size() < window, "packet " + std::to_string(seq) + " sent with " + std::to_string(out.size()) +
                                            " unanswered in a window of " + std::to_string(window));
        std::string decoded;
        uint32_t total = 0;
        FUZZ_CHECK(KmDecodeData(coding, r.Data, r.RxDataLength, DecodeTo, &decoded, total), "our field does not decode");
        FUZZ_CHECK(!decoded.empty(), "an empty data packet");
        rebuilt += decoded;
        FUZZ_CHECK(file.compare(0, rebuilt.size(), rebuilt) == 0 && rebuilt.size() <= file.size(),
                   "packet " + std::to_string(seq) + " is not the file's next bytes");
        content[seq] = field;
        out.push_back(seq);
        // A number comes round again only after 64: the content of an old lap goes.
        content.erase(static_cast<uint8_t>((seq + 64 - window) & 63));
        next_new = static_cast<uint8_t>((seq + 1) & 63);
      } else {
        FUZZ_CHECK(content.count(seq) != 0 && content[seq] == field,
                   "packet " + std::to_string(seq) + " is neither the next one nor one of the window sent again");
      }
    } else if (r.RxType == 'Z') {
      FUZZ_CHECK(in_file, "a Z outside a file");
      discarded |= field == "D";
      if (field.empty()) {
        FUZZ_CHECK(out.empty(), "the end of the file with packets unanswered");
        FUZZ_CHECK(rebuilt == file, "the end of the file after " + std::to_string(rebuilt.size()) + " of " +
                                        std::to_string(file.size()) + " bytes");
      }
      zed = true;
    } else if (r.RxType == 'B') {
      break_seq = seq;
    } else {
      FUZZ_CHECK(r.RxType == 'E', std::string("sent a ") + char(r.RxType));
    }
  }
  FUZZ_CHECK(r.InHeader && r.HeaderStep == 0, "sent a packet cut short");
  if (status == CommOk) {
    FUZZ_CHECK(rebuilt == file || discarded, "success after " + std::to_string(rebuilt.size()) + " of " +
                                                 std::to_string(file.size()) + " bytes");
    bool answered_break = false;
    for (const ScriptPacket& a : answers) {
      // A NAK for the packet after it answers it too.
      answered_break |= (a.type == 'Y' && a.seq == break_seq) || (a.type == 'N' && a.seq == ((break_seq + 1) & 63));
    }
    FUZZ_CHECK(zed && answered_break, "success without a Z and an answered B");
  }
  for (const std::string& name : drive.Names()) FUZZ_CHECK(name == "send.bin", "a stray file " + name);
  drive.CheckNothingOutside();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  ++data;
  --size;
  if ((settings & 0xC0) == 0xC0) return WindowedSend(data, size);
  if ((settings & 0x80) != 0) return WindowedReceive(data, size);
  // With long packets the buffer holds the longest extended length.
  const size_t data_size = (settings & 8) != 0 ? KmLongestLong + 16 : KmBufferSize;
  std::vector<uint8_t> buffer(data_size + 16, kGuard);
  KmReader r;
  r.Data = buffer.data();
  r.DataSize = static_cast<uint16_t>(data_size);
  r.InitDone = (settings & 1) != 0;
  r.Chkt = static_cast<uint8_t>('1' + (settings >> 1) % 3);
  r.LongAllowed = (settings & 8) != 0;
  r.SevenBit = (settings & 16) != 0;
  KmCoding coding;
  coding.EightBit = (settings & 32) != 0;
  coding.Repeat = (settings & 64) != 0;
  coding.Qbin = '&';
  for (size_t i = 0; i < size; ++i) {
    const uint16_t code = KmReaderFeed(r, data[i]);
    FUZZ_CHECK(code == KmCode::HeaderPending || code == KmCode::HeaderReady || code == KmCode::PacketPending ||
                   code == KmCode::PacketReady || code == Xfer::BadCheck,
               "an unknown code " + std::to_string(code));
    for (size_t g = data_size; g < buffer.size(); ++g) FUZZ_CHECK(buffer[g] == kGuard, "written past the buffer");
    if (code != KmCode::PacketReady) continue;
    FUZZ_CHECK(r.RxDataLength <= data_size, "a packet longer than its buffer");
    FUZZ_CHECK(r.RxSeq < 64, "a sequence number above 63");
    FUZZ_CHECK(r.RxType >= 'A' && r.RxType <= 'Z', "a packet type that is no letter");
    // A packet built from the fields has the same check: the reader checked it.
    const uint8_t chkt = (!r.InitDone || r.RxType == 'S') ? '1' : r.Chkt;
    std::vector<uint8_t> rebuilt(r.RxDataLength + 32);
    const size_t n = KmBuildPacket(r.RxType, static_cast<uint8_t>(r.RxSeq), r.Data, r.RxDataLength, chkt,
                                   r.LongAllowed, 13, rebuilt.data(), rebuilt.size());
    if (n > 0 && !r.SevenBit) {
      KmReader again;
      std::vector<uint8_t> b2(data_size);
      again.Data = b2.data();
      again.DataSize = static_cast<uint16_t>(data_size);
      again.InitDone = r.InitDone;
      again.Chkt = r.Chkt;
      again.LongAllowed = r.LongAllowed;
      int ready = 0;
      for (size_t j = 0; j < n; ++j) ready += KmReaderFeed(again, rebuilt[j]) == KmCode::PacketReady;
      FUZZ_CHECK(ready == 1, "a rebuilt packet is not read back");
    }
    CheckDecode(coding, r.Data, r.RxDataLength);
  }
  // Whatever came before, a good packet is read.
  const std::string good = "good packet";
  std::vector<uint8_t> packet(64);
  const uint8_t chkt = r.InitDone ? r.Chkt : '1';
  const size_t n = KmBuildPacket('D', 7, reinterpret_cast<const uint8_t*>(good.data()), good.size(), chkt, false, 13,
                                 packet.data(), packet.size());
  int ready = 0;
  for (size_t j = 0; j < n; ++j) ready += KmReaderFeed(r, packet[j]) == KmCode::PacketReady;
  FUZZ_CHECK(ready == 1, "a good packet after the input was not read");
  FUZZ_CHECK(r.RxSeq == 7 && r.RxDataLength == good.size() &&
                 std::memcmp(r.Data, good.data(), good.size()) == 0,
             "the good packet was read wrong");
  CheckDecode(coding, data, size);
  return 0;
}
