// The Xmodem receiver fed an arbitrary line. The first byte chooses the variant (1K,
// streaming, checksum, a file already there and the rule for it, the size of the bursts
// the line delivers); the rest is what the sender's side of the line carries, with
// "~GAP" markers for silences (support/fake_line.h).
//
// Invariants:
// - the machine ends, with a code, within a bounded silence after the line went quiet;
// - it sends only its replies (ACK, NAK, CAN, the handshake request);
// - every block it writes is 128 or 1024 bytes from inside its block buffer, and is a
//   block that really came on the line: start character, the next block number and its
//   complement, the data and a right check, in order after the one before;
// - every written block was acknowledged first (streaming: nothing but the end is);
// - success only after an EOT that it acknowledged last;
// - the file on disk is exactly the blocks written, nothing else appears in the start
//   directory, nothing outside it; a file that was there is left alone unless the rule
//   says overwrite.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "protocols/framework.h"
#include "protocols/xmodem.h"
#include "protocols/xmodem_framing.h"
#include "support/fake_line.h"
#include "support/fuzz_board.h"
#include "support/xmodem_frames.h"

namespace {

constexpr uint8_t kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;

// What the file procedures were asked to write.
struct Written {
  std::string data;
  bool inside_buffer = true;
  size_t acks_before = 0;
};
std::vector<Written> writes;
XmodemRecord* receiver = nullptr;
const fuzz::FakeLine* line = nullptr;

bool RecordingWrite(TransferRecord* p, const uint8_t* source, uint16_t count) {
  Written w;
  w.data.assign(reinterpret_cast<const char*>(source), count);
  const uint8_t* buffer = receiver->BlockBuffer;
  w.inside_buffer = buffer != nullptr && source >= buffer && source + count <= buffer + XmMaxBlockBytes;
  for (char c : line->sent()) w.acks_before += static_cast<uint8_t>(c) == kAck;
  writes.push_back(std::move(w));
  return WriteBlock(p, source, count);
}

// The block as it must have come on the line, found in taken at or after from; the
// position after it, or npos.
size_t FindFramedBlock(const std::string& taken, size_t from, const std::string& data,
                       uint8_t number, uint8_t check_type) {
  const std::string framed = fuzz::FramedBlock(data, number, check_type == XmCheck::Crc16);
  const size_t at = taken.find(framed, from);
  return at == std::string::npos ? at : at + framed.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::TheDevices();
  const uint8_t options = data[0];
  const bool use_1k = (options & 0x01) != 0;
  const bool use_g = (options & 0x02) != 0;
  const bool checksum = (options & 0x04) != 0;
  const int existing = (options >> 3) & 0x03;  // 0 none, 1 refuse, 2 rename, 3 overwrite
  static constexpr size_t kBursts[8] = {1, 7, 64, 133, 1029, 1030, 2078, 4096};
  const size_t burst = kBursts[(options >> 5) & 0x07];

  fuzz::ScratchDrive drive;
  const std::string old_file(300, 'Z');
  if (existing != 0) drive.Write("recv.bin", old_file);

  fuzz::FakeLine fake(fuzz::SplitAtGaps(data + 1, size - 1), burst);
  line = &fake;
  writes.clear();
  XmodemRecord* x = nullptr;
  XmodemInit(x, fake.port(), use_1k, use_g);
  FUZZ_CHECK(x != nullptr && CommStatus == CommOk, "init failed");
  receiver = x;
  ProtocolRecord& c = *x->Common;
  if (checksum) c.CheckType = XmCheck::Checksum;
  if (existing != 0) c.ExistingFileRule = static_cast<uint8_t>(existing - 1);
  c.FileProcs.WriteBlock = RecordingWrite;
  SetReceiveFileName(x, "RECV.BIN");

  XmodemReceivePrepare(x);
  size_t steps = 0;
  while (XmodemReceiveStep(x) != 2) {
    FUZZ_CHECK(++steps < 2000000, "the receiver runs for ever");
    FUZZ_CHECK(fake.ticks_since_script() < 20000,
               "still not ended after " + std::to_string(fake.ticks_since_script()) +
                   " ticks of silence");
  }
  const uint16_t status = CommStatus;
  const uint8_t check_type = c.CheckType;
  const uint32_t transferred = c.BytesTransferred;
  XmodemDone(x);
  receiver = nullptr;

  const std::string& sent = fake.sent();
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "status %u, %zu blocks written, %zu bytes taken, sent %zu bytes, %u ticks\n",
                 status, writes.size(), fake.taken().size(), sent.size(), fake.ticks());
    for (size_t i = 0; i < sent.size(); ++i) {
      std::fprintf(stderr, "  sent %02X after %zu bytes\n", static_cast<uint8_t>(sent[i]), fake.sent_after()[i]);
    }
  }
  size_t acks = 0;
  for (char ch : sent) {
    const uint8_t b = static_cast<uint8_t>(ch);
    FUZZ_CHECK(b == kAck || b == kNak || b == kCan || b == 'C' || b == 'G',
               "sent byte " + std::to_string(b));
    acks += b == kAck;
  }

  // Every block written came framed on the line, in order, each acknowledged first.
  std::string file;
  size_t from = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    const Written& w = writes[i];
    FUZZ_CHECK(w.inside_buffer, "block " + std::to_string(i + 1) + " written from outside the buffer");
    FUZZ_CHECK(w.data.size() == 128 || w.data.size() == 1024,
               "block of " + std::to_string(w.data.size()) + " bytes written");
    const size_t after = FindFramedBlock(fake.taken(), from, w.data, static_cast<uint8_t>(i + 1), check_type);
    FUZZ_CHECK(after != std::string::npos, "block " + std::to_string(i + 1) + " never came on the line");
    from = after;
    if (!use_g) {
      FUZZ_CHECK(w.acks_before >= i + 1, "block " + std::to_string(i + 1) + " written before its ACK");
    }
    file += w.data;
  }
  FUZZ_CHECK(transferred == file.size(), "BytesTransferred " + std::to_string(transferred) +
                                             " for " + std::to_string(file.size()) + " written");
  if (use_g) {
    FUZZ_CHECK(acks <= 1, "streaming receiver sent " + std::to_string(acks) + " ACKs");
  } else {
    FUZZ_CHECK(file.size() <= acks * 1024, "more written than acknowledged");
  }

  if (status == CommOk) {
    FUZZ_CHECK(fake.taken().find(static_cast<char>(kEot)) != std::string::npos,
               "success without an EOT");
    FUZZ_CHECK(!sent.empty() && static_cast<uint8_t>(sent.back()) == kAck,
               "success without acknowledging the end");
  }

  // The files.
  const std::optional<std::string> recv = drive.Read("recv.bin");
  const std::optional<std::string> renamed = drive.Read("recv$bin");
  switch (existing) {
    case 0:
      FUZZ_CHECK(!recv || *recv == file, "recv.bin is not the blocks written");
      FUZZ_CHECK(!renamed, "a renamed file without a reason");
      break;
    case 1:
      FUZZ_CHECK(status != CommOk, "success over a file that had to be refused");
      FUZZ_CHECK(recv == old_file, "the existing file was changed");
      FUZZ_CHECK(!renamed && writes.empty(), "written despite the refusal");
      break;
    case 2:
      FUZZ_CHECK(recv == old_file, "the existing file was changed");
      FUZZ_CHECK(!renamed || *renamed == file, "recv$bin is not the blocks written");
      break;
    default:
      FUZZ_CHECK(recv.has_value(), "the overwritten file is gone");
      FUZZ_CHECK(*recv == file, "recv.bin is not the blocks written");
      break;
  }
  if (status == CommOk) {
    FUZZ_CHECK((existing == 2 ? renamed : recv) == file, "a good end without the file");
  }
  for (const std::string& name : drive.Names()) {
    FUZZ_CHECK(name == "recv.bin" || name == "recv$bin", "a stray file " + name);
  }
  drive.CheckNothingOutside();
  line = nullptr;
  return 0;
}
