// The Kermit packet reader and data-field decoder. The input is what a hostile peer
// sends, split at its first byte into the reader's settings (check type, long packets,
// parity, coding). The reader never writes past its buffer, reports a packet only with
// a length inside it and a check that matches a packet rebuilt from its fields, and
// reads a good packet sent after any garbage; the decoder's count agrees with what it
// delivers, and whatever it decodes encodes and decodes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/kermit_packets.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  ++data;
  --size;
  std::vector<uint8_t> buffer(KmBufferSize + 16, kGuard);
  KmReader r;
  r.Data = buffer.data();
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
    for (size_t g = KmBufferSize; g < buffer.size(); ++g) FUZZ_CHECK(buffer[g] == kGuard, "written past the buffer");
    if (code != KmCode::PacketReady) continue;
    FUZZ_CHECK(r.RxDataLength <= KmBufferSize, "a packet longer than its buffer");
    FUZZ_CHECK(r.RxSeq < 64, "a sequence number above 63");
    FUZZ_CHECK(r.RxType >= 'A' && r.RxType <= 'Z', "a packet type that is no letter");
    // A packet built from the fields has the same check: the reader checked it.
    const uint8_t chkt = (!r.InitDone || r.RxType == 'S') ? '1' : r.Chkt;
    std::vector<uint8_t> rebuilt(r.RxDataLength + 32);
    const size_t n = KmBuildPacket(r.RxType, static_cast<uint8_t>(r.RxSeq), r.Data, r.RxDataLength, chkt,
                                   r.LongAllowed, 13, rebuilt.data(), rebuilt.size());
    if (n > 0 && !r.SevenBit) {
      KmReader again;
      std::vector<uint8_t> b2(KmBufferSize);
      again.Data = b2.data();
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
