// Zmodem framing: headers, escaping, subpackets, the readers that keep partial input in
// the record between polls, cancel, attention, file information and file management.
#include "protocols/zmodem_framing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/crc.h"
#include "protocols/machine.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr uint32_t kCrc32Residue = 0xDEBB20E3;
constexpr uint8_t kBreakByte = 0xDD;
constexpr uint8_t kPauseByte = 0xDE;
constexpr uint16_t kAttentionPause = 18;

// What the escaped reader gives besides a data byte (0..255).
constexpr int kNothing = -1;   // no byte yet, or a ZDLE waiting for its partner
constexpr int kCancel = -2;    // five CAN in a row
constexpr int kSkipped = -3;   // noise dropped: look again
constexpr int kEndBase = 0x100;  // kEndBase + the end character (h, i, j, k)

// The standard form of the Xmodem CRC-16: over data and its two CRC bytes it gives 0.
constexpr uint16_t Crc16(uint8_t b, uint16_t crc) {
  return static_cast<uint16_t>((crc << 8) ^ Crc16Table[((crc >> 8) ^ b) & 0xFF]);
}

constexpr std::array<bool, 256> MakeAlwaysEscaped() {
  std::array<bool, 256> t{};
  for (uint8_t b : {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}) t[b] = true;
  return t;
}
constexpr std::array<bool, 256> kAlwaysEscaped = MakeAlwaysEscaped();

constexpr bool IsFlowByte(uint8_t b) { return b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93; }
constexpr bool IsControl(uint8_t b) { return (b & 0x60) == 0; }

ZmodemRecord* Zm(TransferRecord* p) { return static_cast<ZmodemRecord*>(p); }

void CrcStart(ZmodemRecord* z) { z->Common->BlockCheck = z->UseCrc32 ? 0xFFFFFFFFu : 0u; }
void CrcFeed(ZmodemRecord* z, uint8_t b) {
  uint32_t& crc = z->Common->BlockCheck;
  crc = z->UseCrc32 ? Crc32Update(b, crc) : Crc16(b, static_cast<uint16_t>(crc));
}
bool CrcGood(ZmodemRecord* z) {
  const uint32_t crc = z->Common->BlockCheck;
  return z->UseCrc32 ? crc == kCrc32Residue : (crc & 0xFFFF) == 0;
}

// Queues bytes, waiting a bounded time for room: headers are short and the sender only
// builds a subpacket when the ring can take it.
void PutBytes(ZmodemRecord* z, const uint8_t* bytes, uint16_t count) {
  if (count == 0) return;
  PortRecord* port = z->Common->Port;
  if (PortOutFree(port) < count) {
    EventTimer wait;
    TimerStart(wait, z->Common->TransmitTimeout);
    while (PortOutFree(port) < count && !TimerExpired(wait)) {
    }
  }
  uint16_t written = 0;
  PortPutBlockFast(port, bytes, count, written);
}

// Appends b in its escaped form to out at n.
void Escaped(ZmodemRecord* z, uint8_t b, uint8_t* out, uint16_t& n) {
  n = static_cast<uint16_t>(n + ZmEscapeByte(b, z->LastSent, z->EscapeControls, out + n));
}

// Appends the CRC of the header or subpacket being built, escaped.
void CrcTrailer(ZmodemRecord* z, uint8_t* out, uint16_t& n) {
  uint32_t crc = z->Common->BlockCheck;
  if (z->UseCrc32) {
    crc = ~crc;
    for (int i = 0; i < 4; ++i) Escaped(z, static_cast<uint8_t>(crc >> (8 * i)), out, n);
  } else {
    Escaped(z, static_cast<uint8_t>(crc >> 8), out, n);
    Escaped(z, static_cast<uint8_t>(crc), out, n);
  }
}

void HexByte(uint8_t b, std::string& out) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

void Cancelled(ZmodemRecord* z) { PortReportError(z->Common->Port, Xfer::Cancelled); }

// A CAN seen: true when it completes a cancel run.
bool CountCan(ZmodemRecord* z) {
  if (++z->CanCount >= ZmCancelRun) {
    Cancelled(z);
    return true;
  }
  return false;
}

// Binary headers and subpackets. Flow-control bytes on the line are never data (the
// sender escapes them), nor are raw control bytes once the sender promised to escape them.
int ReadEscaped(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  uint8_t b = 0;
  if (!z->EscapePending) {
    if (!PortCharReady(port)) return kNothing;
    PortGetChar(port, b);
    if (b != ZmChar::Dle) {
      z->CanCount = 0;
      if (IsFlowByte(b)) return kSkipped;
      if (z->EscapeControls && IsControl(b)) return kSkipped;
      return b;
    }
    if (CountCan(z)) return kCancel;
    z->EscapePending = true;
  }
  while (true) {
    if (!PortCharReady(port)) return kNothing;
    PortGetChar(port, b);
    if (b == ZmChar::Dle) {
      if (CountCan(z)) return kCancel;
      continue;  // still a ZDLE waiting for its partner
    }
    if (IsFlowByte(b)) continue;
    z->EscapePending = false;
    z->CanCount = 0;
    switch (b) {
      case ZmChar::CrcE:
      case ZmChar::CrcG:
      case ZmChar::CrcQ:
      case ZmChar::CrcW: return kEndBase + b;
      case 'l': return 0x7F;
      case 'm': return 0xFF;
      default: return b ^ 0x40;
    }
  }
}

uint16_t EndCode(int end_char) {
  switch (end_char) {
    case ZmChar::CrcE: return ZmStatus::EndCrcE;
    case ZmChar::CrcW: return ZmStatus::EndCrcW;
    case ZmChar::CrcQ: return ZmStatus::EndCrcQ;
    default: return ZmStatus::EndCrcG;
  }
}

void HeaderBad(ZmodemRecord* z) {
  PortReportError(z->Common->Port, Xfer::BadCheck);
  ++z->Common->TotalErrors;
  z->HuntState = 0;
}

// Stores byte n of a header being collected.
void HeaderByte(ZmodemRecord* z, uint8_t n, uint8_t b) {
  if (n == 0) {
    z->RxType = b;
  } else if (n <= 4) {
    z->RxData[n - 1] = b;
  }
}

// One byte of a binary header; false when the hunt must stop.
bool BinaryStep(ZmodemRecord* z) {
  if (z->BinaryCount == 0 && !z->EscapePending) {
    z->UseCrc32 = z->HuntState == 4;
    CrcStart(z);
  }
  const int got = ReadEscaped(z);
  if (got == kNothing) return false;
  if (got == kCancel) return false;
  if (got == kSkipped) return true;
  if (got >= kEndBase) {
    HeaderBad(z);  // a subpacket end has no place inside a header
    return true;
  }
  const uint8_t b = static_cast<uint8_t>(got);
  CrcFeed(z, b);
  HeaderByte(z, z->BinaryCount, b);
  ++z->BinaryCount;
  const uint8_t length = z->UseCrc32 ? 9 : 7;
  if (z->BinaryCount == length) {
    if (CrcGood(z)) {
      z->HuntState = 6;
    } else {
      HeaderBad(z);
    }
  }
  return true;
}

// One character of a hex header; false when the hunt must stop.
bool HexStep(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  uint8_t c = 0;
  PortGetChar(port, c);
  if (c == ZmChar::Dle) {
    if (CountCan(z)) return false;
  } else {
    z->CanCount = 0;
  }
  c &= 0x7F;
  const char* at = std::strchr(kHexDigits, c);
  const uint8_t digit = (at != nullptr && c != 0) ? static_cast<uint8_t>(at - kHexDigits) : 0;
  if (!z->HexPending) {
    z->HexHigh = static_cast<uint8_t>(digit << 4);
    z->HexPending = true;
    return true;
  }
  z->HexPending = false;
  const uint8_t b = static_cast<uint8_t>(z->HexHigh | digit);
  if (z->HexCount == 0) {
    z->UseCrc32 = false;
    CrcStart(z);
  }
  CrcFeed(z, b);
  HeaderByte(z, z->HexCount, b);
  ++z->HexCount;
  if (z->HexCount == 7) {
    if (CrcGood(z)) {
      z->HuntState = 6;
    } else {
      HeaderBad(z);
    }
  }
  return true;
}

// Before a header: one byte of the "*" "*" ZDLE format sequence.
void IntroStep(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  uint8_t b = 0;
  PortGetChar(port, b);
  if (IsFlowByte(b)) return;
  // Only a real CAN counts: 98h is not one, whatever its low seven bits say.
  if (b == ZmChar::Dle) {
    if (CountCan(z)) return;
  } else {
    z->CanCount = 0;
  }
  const uint8_t c = b == ZmChar::Dle ? b : static_cast<uint8_t>(b & 0x7F);
  switch (z->HuntState) {
    case 0:
      if (c == ZmChar::Pad) z->HuntState = 1;
      break;
    case 1:
      if (c == ZmChar::Dle) {
        z->HuntState = 2;
      } else if (c != ZmChar::Pad) {
        z->HuntState = 0;
      }
      break;
    default:
      if (c == 'A' || c == 'C') {
        z->HuntState = c == 'A' ? 3 : 4;
        z->BinaryCount = 0;
        z->EscapePending = false;
      } else if (c == 'B') {
        z->HuntState = 5;
        z->HexCount = 0;
        z->HexPending = false;
      } else {
        z->HuntState = 0;
      }
      break;
  }
}

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// The field of buffer[from, length) up to a NUL or a space, at most max bytes; from is
// moved past it and its separator.
std::string NextField(const uint8_t* buffer, uint16_t length, uint16_t& from, size_t max) {
  std::string field;
  while (from < length && buffer[from] != 0 && buffer[from] != ' ') {
    if (field.size() < max) field += static_cast<char>(buffer[from]);
    ++from;
  }
  if (from < length) ++from;
  return field;
}

uint32_t ParseDecimal(const std::string& s) {
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(value);
}

void FreeFileBuffer(ProtocolRecord* r) { CheckedFree(r->FileBuffer, FileBufferSize); }

// NAME.EXT becomes NAME$EXT, NAME becomes NAME.$; empty when that name is taken too.
std::string RenamedPath(const std::string& path) {
  const size_t name_at = path.find_last_of("\\:");
  const size_t dot = path.rfind('.');
  std::string renamed = path;
  if (dot != std::string::npos && (name_at == std::string::npos || dot > name_at)) {
    renamed[dot] = '$';
  } else {
    renamed += ".$";
  }
  renamed = Cut(renamed, PathNameMax);
  return FileExists(renamed) ? "" : renamed;
}

}  // namespace

uint32_t ZmPosition(const uint8_t data[4]) {
  return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

void ZmSetPosition(uint8_t data[4], uint32_t position) {
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(position >> (8 * i));
}

uint8_t ZmEscapeByte(uint8_t b, uint8_t& last, bool escape_controls, uint8_t out[2]) {
  // Bytes with neither bit 0 nor bit 4 set are never escaped, control bytes aside.
  bool escape = false;
  if ((b & 0x11) != 0) {
    escape = kAlwaysEscaped[b] || ((b & 0x7F) == 0x0D && (last & 0x7F) == '@');
  }
  if (escape_controls && IsControl(b)) escape = true;
  if (!escape) {
    out[0] = b;
    last = b;
    return 1;
  }
  out[0] = ZmChar::Dle;
  out[1] = static_cast<uint8_t>(b ^ 0x40);
  last = out[1];
  return 2;
}

void ZmodemInit(ZmodemRecord*& z, PortRecord* port) { ZmodemInitOptions(z, port, 0); }

void ZmodemInitOptions(ZmodemRecord*& z, PortRecord* port, uint16_t options) {
  CommStatus = CommOk;
  z = nullptr;
  ProtocolRecord* common = nullptr;
  ProtocolInit(common, port, options);
  if (CommStatus != CommOk) return;
  ZmodemRecord* r = new (std::nothrow) ZmodemRecord;
  if (r == nullptr) {
    PortReportError(port, CommOutOfMemory);
    ProtocolDone(common);
    return;
  }
  if (port->OutSize < ZmMinTransmitRing) {
    delete r;
    ProtocolDone(common);
    CommStatus = ZmStatus::BufferTooSmall;
    return;
  }
  if (!CheckedAlloc(r->DataBuffer, ZmDataBufferSize) ||
      !CheckedAlloc(r->EscapedBuffer, ZmEscapedBufferSize)) {
    CheckedFree(r->DataBuffer, ZmDataBufferSize);
    CheckedFree(r->EscapedBuffer, ZmEscapedBufferSize);
    delete r;
    ProtocolDone(common);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  r->Common = common;
  common->ProtocolType = ProtocolType::Zmodem;
  common->FilePos = 0;
  common->FileDate = 0;
  common->CheckType = 4;
  common->BlockLength = 1024;
  common->FileOpen = false;
  common->HandshakeWait = 1092;
  common->BlockOverhead = ZmBlockOverhead;
  common->FileProcs.PrepareWrite = ZmodemPrepareWrite;
  common->FileProcs.FinishWrite = ZmodemFinishWrite;
  r->ProtectedName = IsProgramDataFile;
  z = r;
  CommStatus = CommOk;
}

void ZmodemDone(ZmodemRecord*& z) {
  if (z == nullptr) return;
  CheckedFree(z->DataBuffer, ZmDataBufferSize);
  CheckedFree(z->EscapedBuffer, ZmEscapedBufferSize);
  ProtocolDone(z->Common);
  delete z;
  z = nullptr;
}

void ZmSendHexHeader(ZmodemRecord* z, uint8_t type) {
  const bool saved = z->UseCrc32;
  z->UseCrc32 = false;
  CrcStart(z);
  std::string out = {ZmChar::Pad, ZmChar::Pad, static_cast<char>(ZmChar::Dle), 'B'};
  const uint8_t bytes[5] = {type, z->TxData[0], z->TxData[1], z->TxData[2], z->TxData[3]};
  for (uint8_t b : bytes) {
    CrcFeed(z, b);
    HexByte(b, out);
  }
  const uint16_t crc = static_cast<uint16_t>(z->Common->BlockCheck);
  HexByte(static_cast<uint8_t>(crc >> 8), out);
  HexByte(static_cast<uint8_t>(crc), out);
  out += '\r';
  out += static_cast<char>(0x8A);
  if (type != Zf::Fin && type != Zf::Ack) out += static_cast<char>(ZmChar::Xon);
  PutBytes(z, reinterpret_cast<const uint8_t*>(out.data()), static_cast<uint16_t>(out.size()));
  z->LastSent = 0;
  z->LastHeaderType = type;
  z->UseCrc32 = saved;
}

void ZmSendBinaryHeader(ZmodemRecord* z, uint8_t type) {
  z->UseCrc32 = z->CanCrc32;
  uint8_t out[32];
  uint16_t n = 0;
  out[n++] = ZmChar::Pad;
  out[n++] = ZmChar::Dle;
  out[n++] = z->UseCrc32 ? 'C' : 'A';
  z->LastSent = out[n - 1];
  CrcStart(z);
  const uint8_t bytes[5] = {type, z->TxData[0], z->TxData[1], z->TxData[2], z->TxData[3]};
  for (uint8_t b : bytes) {
    CrcFeed(z, b);
    Escaped(z, b, out, n);
  }
  CrcTrailer(z, out, n);
  PutBytes(z, out, n);
  z->LastHeaderType = type;
}

void ZmBuildSubpacket(ZmodemRecord* z, const uint8_t* data, uint16_t length) {
  z->UseCrc32 = z->CanCrc32;
  CrcStart(z);
  z->EscapedLength = 0;
  length = std::min<uint16_t>(length, ZmDataBufferSize);
  uint16_t n = 0;
  uint8_t* out = z->EscapedBuffer;
  uint8_t last = z->LastSent;
  const bool controls = z->EscapeControls;
  uint32_t crc = z->Common->BlockCheck;
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    crc = z->UseCrc32 ? Crc32Update(b, crc) : Crc16(b, static_cast<uint16_t>(crc));
    n = static_cast<uint16_t>(n + ZmEscapeByte(b, last, controls, out + n));
  }
  z->Common->BlockCheck = crc;
  z->BuiltCrc = crc;
  z->BuiltCrc32 = z->UseCrc32;
  z->LastSent = last;
  z->EscapedLength = n;
}

void ZmSendSubpacket(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  if (z->EscapedLength != 0) PutBytes(z, z->EscapedBuffer, z->EscapedLength);
  // The CRC of a built subpacket stays as it was, so it can be sent again.
  z->UseCrc32 = z->BuiltCrc32;
  c.BlockCheck = z->BuiltCrc;
  CrcFeed(z, z->SubpacketEnd);
  uint8_t out[16];
  uint16_t n = 0;
  out[n++] = ZmChar::Dle;
  out[n++] = z->SubpacketEnd;
  z->LastSent = z->SubpacketEnd;
  CrcTrailer(z, out, n);
  if (z->SubpacketEnd == ZmChar::CrcW) out[n++] = ZmChar::Xon;
  PutBytes(z, out, n);
  c.FilePos += z->DataLength;
  c.BytesTransferred += z->DataLength;
  c.BytesRemaining = c.BytesRemaining > z->DataLength ? c.BytesRemaining - z->DataLength : 0;
  c.StatusDue = true;
}

void ZmHuntHeader(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  CommStatus = Xfer::HeaderCollecting;
  while (z->HuntState != 6) {
    if (z->HuntState <= 2) {
      if (!PortCharReady(port)) break;
      IntroStep(z);
    } else if (z->HuntState <= 4) {
      if (!BinaryStep(z)) break;
    } else {
      if (!PortCharReady(port)) break;
      if (!HexStep(z)) break;
    }
    if (CommStatus != CommOk && CommStatus != Xfer::HeaderCollecting) {
      if (CommStatus == Xfer::Cancelled) return;
      if (CommStatus != Xfer::BadCheck) return;
      // A damaged header is reported once; the caller decides what follows.
      return;
    }
  }
  if (z->HuntState != 6) {
    if (CommStatus == CommOk) CommStatus = Xfer::HeaderCollecting;
    return;
  }
  CommStatus = Xfer::HeaderComplete;
  switch (z->RxType) {
    case Zf::RPos:
    case Zf::Ack:
    case Zf::Data:
    case Zf::Eof: z->HeaderPosition = ZmPosition(z->RxData); break;
    default: break;
  }
  z->LastHeaderType = z->RxType;
}

bool ZmCollectSubpacket(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  PortRecord* port = c.Port;
  while (PortCharReady(port) || z->EscapePending) {
    if (z->DataLength == 0 && !z->InTrailer && !z->EscapePending) CrcStart(z);
    const int got = ReadEscaped(z);
    if (got == kNothing) return false;
    if (got == kCancel) return false;
    if (got == kSkipped) continue;
    if (!z->InTrailer) {
      if (got >= kEndBase) {
        CrcFeed(z, static_cast<uint8_t>(got - kEndBase));
        z->InTrailer = true;
        z->CrcCount = 0;
        z->EndStatus = EndCode(got - kEndBase);
        continue;
      }
      if (z->DataLength >= c.BlockLength || z->DataLength >= ZmDataBufferSize) {
        ++c.BlockErrors;
        ++c.TotalErrors;
        PortReportError(port, CommClass + Xfer::BlockTooLong);
        return true;
      }
      CrcFeed(z, static_cast<uint8_t>(got));
      z->DataBuffer[z->DataLength++] = static_cast<uint8_t>(got);
      continue;
    }
    if (got >= kEndBase) {
      // An end mark where a CRC byte belongs: damaged.
      ++c.BlockErrors;
      ++c.TotalErrors;
      PortReportError(port, CommClass + Xfer::BadCheck);
      return true;
    }
    CrcFeed(z, static_cast<uint8_t>(got));
    ++z->CrcCount;
    if (z->CrcCount == (z->UseCrc32 ? 4 : 2)) {
      if (CrcGood(z)) {
        CommStatus = z->EndStatus;
      } else {
        ++c.BlockErrors;
        ++c.TotalErrors;
        PortReportError(port, CommClass + Xfer::BadCheck);
      }
      return true;
    }
  }
  return false;
}

void ZmSendAttention(ZmodemRecord* z) {
  PortRecord* port = z->Common->Port;
  CommStatus = CommOk;
  // The string comes from the far end and is sent inside one step: its pauses together
  // last one second at most, so a string of pauses cannot hold the program (and the
  // user's abort key) for half a minute at every repositioning.
  bool paused = false;
  for (size_t i = 0; i < sizeof z->Attention && z->Attention[i] != 0; ++i) {
    const uint8_t b = z->Attention[i];
    if (b == kBreakByte) {
      PortSendBreak(port);
    } else if (b == kPauseByte) {
      if (paused) continue;
      paused = true;
      EventTimer pause;
      TimerStart(pause, kAttentionPause);
      while (!TimerExpired(pause)) {
      }
    } else {
      PortPutChar(port, b);
    }
    if (CommStatus != CommOk) return;
  }
}

void ZmCancel(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  PortRecord* port = c.Port;
  const uint16_t waiting = PortOutUsed(port);
  if (waiting > c.BlockLength && c.BlockLength != 0) {
    const uint32_t overhead = static_cast<uint32_t>(waiting / c.BlockLength) * ZmBlockOverhead;
    const uint32_t unsent = waiting > overhead ? waiting - overhead : 0;
    c.BytesTransferred = c.BytesTransferred > unsent ? c.BytesTransferred - unsent : 0;
  }
  PortFlushOutput(port);
  std::string cancel(8, static_cast<char>(ZmChar::Dle));
  cancel.append(10, '\b');
  PortPutString(port, cancel);
  PortDrainOutput(port, 1);
  z->CancelSent = true;
  CommStatus = Xfer::Cancelled;
}

bool ZmCheckAbort(ZmodemRecord* z) {
  if (!TransferAbortAsked(z)) return false;
  ZmCancel(z);
  PortReportError(z->Common->Port, Xfer::Cancelled);
  return true;
}

void ZmBuildFileInfo(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  std::memset(z->DataBuffer, 0, ZmDataBufferSize);
  c.PathName = Cut(StrUpper(c.PathName), PathNameMax);
  std::string name = (c.Options & 0x0001) != 0 ? c.PathName : FileNamePart(c.PathName);
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '\\') ch = '/';
  }
  std::string info = name;
  info += '\0';
  info += std::to_string(c.FileSize);
  if (c.FileDate != 0) info += " " + OctalString(DosTimeToUnix(c.FileDate));
  info += '\0';
  const size_t n = std::min<size_t>(info.size(), ZmDataBufferSize);
  std::memcpy(z->DataBuffer, info.data(), n);
  z->DataLength = static_cast<uint16_t>(n);
  c.BytesRemaining = c.FileSize;
  c.BytesTransferred = 0;
  c.StatusDue = true;
}

bool ZmParseFileInfo(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const uint16_t length = std::min<uint16_t>(z->DataLength, ZmDataBufferSize);
  const uint8_t* data = z->DataBuffer;
  uint16_t at = 0;
  std::string name;
  while (at < length && data[at] != 0) name += static_cast<char>(data[at++]);
  if (at < length) ++at;
  for (char& ch : name) {
    if (ch == '/') ch = '\\';
  }
  // The directory part goes first, from the whole name: cut first, and a piece of a
  // directory name would become the file name.
  c.PathName = ReceivePath(z->ReceiveDirectory, name);
  const std::string size = NextField(data, length, at, ZmFieldMax);
  c.FileSize = ParseDecimal(size);
  c.BytesRemaining = c.FileSize;
  c.BytesTransferred = 0;
  const std::string date = TrimNumber(NextField(data, length, at, ZmFieldMax));
  const uint32_t seconds = date.empty() ? NowAsUnix() : ParseOctal(date);
  c.FileDate = seconds;
  return !c.PathName.empty();
}

namespace {

// The local file of the offered name, as the management rules see it.
struct LocalFile {
  bool exists = false;
  uint32_t size = 0;
  uint32_t date = 0;  // seconds since 1970
};

// False with the DOS error reported when the file's presence cannot be told.
bool FindLocalFile(ZmodemRecord* z, LocalFile& local) {
  ProtocolRecord& c = *z->Common;
  pc::dos::Handle handle = 0;
  const uint16_t error = pc::dos::Open(c.PathName, pc::dos::kOpenRead, handle);
  local.exists = error == 0;
  if (local.exists) {
    uint32_t packed = 0;
    pc::dos::FileSize(handle, local.size);
    if (pc::dos::GetFileTime(handle, packed) == 0) local.date = DosTimeToUnix(packed);
    pc::dos::Close(handle);
  } else if (error != pc::dos::kFileNotFound) {
    PortReportError(c.Port, error);
    return false;
  }
  return true;
}

// Where the data of an offered file go: refused (with the code), or from start, appended
// after the old bytes, under the name the file has or a new one.
struct WritePlan {
  uint16_t refusal = CommOk;
  uint32_t start = 0;
  bool append = false;
  bool rename = false;
};

// The management rule for a file that exists (and is neither continued nor resumed).
WritePlan RulePlan(const ZmodemRecord* z, const LocalFile& local) {
  const ProtocolRecord& c = *z->Common;
  const uint8_t rule = z->ManagementOption & ZmFlag::ManagementMask;
  const bool newer = static_cast<int32_t>(c.FileDate) > static_cast<int32_t>(local.date);
  const bool longer = static_cast<int32_t>(c.FileSize) > static_cast<int32_t>(local.size);
  WritePlan plan;
  bool take = false;
  switch (rule) {
    case 1: take = newer || longer; break;
    case 2:
    case 5: take = newer; break;
    case 3: take = true; plan.append = true; break;
    case 6: take = !(c.FileDate == local.date && c.FileSize == local.size); break;
    case 0:
    case 4:
    case 8: take = true; break;
    default: take = false; break;  // 7 protects the file; unknown rules do the same
  }
  if (!take) plan.refusal = ZmStatus::FileRejected;
  // An existing file is never replaced: the new one comes under another name.
  plan.rename = take && !plan.append;
  return plan;
}

WritePlan PlanWrite(const ZmodemRecord* z, const LocalFile& local) {
  const ProtocolRecord& c = *z->Common;
  const bool resume = (z->ConversionOption & ZmFlag::Resume) == ZmFlag::Resume;
  WritePlan plan;
  if (local.exists && z->PrefixMatches && z->PrefixLength == local.size &&
      c.FileSize > local.size) {
    // The sender confirmed our bytes (ZCRC): the rest follows them.
    plan.start = local.size;
  } else if (local.exists && resume) {
    // Crash recovery continues the same file; one already whole is left alone.
    if (c.FileSize <= local.size) plan.refusal = ZmStatus::FileRejected;
    plan.start = local.size;
  } else if (!local.exists) {
    if ((z->ManagementOption & ZmFlag::SkipIfAbsent) != 0) plan.refusal = ZmStatus::NoLocalFile;
  } else {
    plan = RulePlan(z, local);
  }
  return plan;
}

// Opens the file as planned; the DOS error, or 0 with the end of its old bytes.
uint16_t OpenPlanned(ProtocolRecord& c, const WritePlan& plan, uint32_t& position) {
  position = 0;
  if (plan.start == 0 && !plan.append) return pc::dos::Create(c.PathName, 0, c.DataFile);
  uint16_t error = pc::dos::Open(c.PathName, pc::dos::kOpenReadWrite, c.DataFile);
  if (error == 0) error = pc::dos::Seek(c.DataFile, 0, pc::dos::kSeekEnd, position);
  if (error != 0) pc::dos::Close(c.DataFile);
  return error;
}

}  // namespace

void ZmodemPrepareWrite(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *z->Common;
  CommStatus = CommOk;
  if (!CheckedAlloc(c.FileBuffer, FileBufferSize)) {
    PortReportError(c.Port, CommOutOfMemory);
    ShowStatus(p, false, false);
    return;
  }
  if (c.PathName.empty() || (z->ProtectedName != nullptr && z->ProtectedName(c.PathName))) {
    FreeFileBuffer(&c);
    CommStatus = ZmStatus::FileRejected;
    return;
  }
  if (z->ResumeWanted) z->ConversionOption |= ZmFlag::Resume;
  LocalFile local;
  if (!FindLocalFile(z, local)) {
    FreeFileBuffer(&c);
    return;
  }
  WritePlan plan = PlanWrite(z, local);
  if (plan.rename) {
    const std::string renamed = RenamedPath(c.PathName);
    if (renamed.empty()) plan.refusal = ZmStatus::FileRejected;
    else c.PathName = renamed;
  }
  if (plan.refusal != CommOk) {
    FreeFileBuffer(&c);
    CommStatus = plan.refusal;
    return;
  }
  uint32_t position = 0;
  const uint16_t error = OpenPlanned(c, plan, position);
  if (error != 0) {
    PortReportError(c.Port, error);
    FreeFileBuffer(&c);
    return;
  }
  // An appended file keeps its bytes; the data follow them, counted from 0.
  const uint32_t start = plan.start;
  const uint32_t base = plan.append ? position : start;
  c.StartOffset = start;
  c.FilePos = start;
  c.BufStart = base;
  c.BufFill = base;
  c.BufEnd = base + FileBufferSize;
  z->Resuming = start != 0;
  z->AppendBase = base - start;
  c.FileOpen = true;
  CommStatus = CommOk;
}

void ZmodemFinishWrite(TransferRecord* p) {
  ZmodemRecord* z = Zm(p);
  ProtocolRecord& c = *z->Common;
  if (!c.FileOpen) return;
  CommStatus = CommOk;
  const uint32_t count = c.BufFill > c.BufStart ? c.BufFill - c.BufStart : 0;
  uint16_t error = 0;
  if (count > 0) {
    uint32_t position = 0;
    uint16_t done = 0;
    error = pc::dos::Seek(c.DataFile, static_cast<int32_t>(c.BufStart), pc::dos::kSeekStart, position);
    if (error == 0) error = pc::dos::Write(c.DataFile, c.FileBuffer, static_cast<uint16_t>(count), done);
    if (error == 0 && done < count) error = pc::dos::kDiskWrite;
  }
  if (error == 0 && c.FileDate != 0) {
    const uint32_t packed = UnixToDosTime(c.FileDate);
    if (packed != 0) pc::dos::SetFileTime(c.DataFile, packed);
  }
  pc::dos::Close(c.DataFile);
  FreeFileBuffer(&c);
  c.FileOpen = false;
  if (error != 0) PortReportError(c.Port, error);
}

bool ZmLocalPrefix(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  z->PrefixLength = 0;
  z->PrefixCrc = 0;
  const uint8_t rule = z->ManagementOption & ZmFlag::ManagementMask;
  const bool resume = z->ResumeWanted || (z->ConversionOption & ZmFlag::Resume) == ZmFlag::Resume;
  // Crash recovery asked for has its own way; appending and protecting never continue a file.
  if (resume || rule == 3 || rule == 7 || c.PathName.empty()) return false;
  if (z->ProtectedName != nullptr && z->ProtectedName(c.PathName)) return false;
  pc::dos::Handle handle = 0;
  if (pc::dos::Open(c.PathName, pc::dos::kOpenRead, handle) != 0) return false;
  uint32_t local_size = 0;
  const uint16_t error = pc::dos::FileSize(handle, local_size);
  pc::dos::Close(handle);
  if (error != 0 || local_size == 0 || local_size >= c.FileSize) return false;
  const uint32_t crc = FileCrc32(z, c.PathName, local_size);
  if (CommStatus != CommOk) {
    CommStatus = CommOk;
    return false;
  }
  z->PrefixLength = local_size;
  z->PrefixCrc = ~crc;
  return true;
}

uint32_t ZmFreeBytes(ZmodemRecord* z) {
  const std::string& dir = z->ReceiveDirectory;
  uint8_t drive = 0;
  if (dir.size() >= 2 && dir[1] == ':') {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dir[0])));
    if (letter >= 'A' && letter <= 'Z') drive = static_cast<uint8_t>(letter - 'A' + 1);
  }
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  if (pc::dos::DiskFree(drive, free_bytes, total_bytes) != 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(free_bytes, 0xFFFFFFFFu));
}

bool ZmWriteData(ZmodemRecord* z) {
  ProtocolRecord& c = *z->Common;
  const uint32_t position = c.FilePos;
  c.FilePos = position + z->AppendBase;
  const bool failed = c.FileProcs.WriteBlock(z, z->DataBuffer, z->DataLength);
  c.FilePos = position;
  return !failed;
}
