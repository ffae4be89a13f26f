// Kermit packets: building and reading them, the data-field coding and the exchange of
// Send-Init parameters.
#include "protocols/kermit_packets.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "config/settings.h"
#include "protocols/crc.h"

namespace {

// The range leaves out 63 to 95, where the printable images of control characters fall (NUL
// becomes 64, DEL becomes 63), so a prefix can't be mistaken for one. It also keeps the letters Y
// and N out, which KmNegotiate relies on when it reads the QBIN field.
bool PrefixRange(uint8_t c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// The longest packet we send when the other side announced nothing usable.
constexpr uint8_t MinimumMaxl = 20;
// A length travels as one printable character, value plus 32, so 94 is the largest: it becomes
// 126, the last printable character.
constexpr uint8_t NormalMaxl = 94;

}  // namespace

KmParameters KmOwnParameters(uint8_t slots) {
  KmParameters p;
  if (slots < 2) return p;
  slots = std::min(slots, KmMaxSlots);
  // Long packets and windows; each slot's area of the window buffer holds one packet.
  p.Capas = 2 | 4;
  p.Windo = slots;
  p.LongLength = static_cast<uint16_t>(std::min<uint32_t>(KmLongestLong - KmLongSlack, KmWindowBufferMax / slots - KmLongSlack));
  return p;
}

uint16_t KmSlotOptions(uint8_t slots) {
  return slots >= 2 ? static_cast<uint16_t>(KermitOption::LongPackets | KermitOption::Windows) : 0;
}

// The order must match the positions KmNegotiate reads, r[0] to r[12]. Numbers are shifted into
// the printable range, while the prefixes and the check type go as they are. The result is sent
// without data-field coding.
std::string KmEncodeInit(const KmParameters& p) {
  std::string s;
  s += static_cast<char>(KmToChar(p.Maxl));
  s += static_cast<char>(KmToChar(p.Time));
  s += static_cast<char>(KmToChar(p.Npad));
  s += static_cast<char>(KmCtl(p.Padc));
  s += static_cast<char>(KmToChar(p.Eol));
  s += static_cast<char>(p.Qctl);
  s += static_cast<char>(p.Qbin);
  s += static_cast<char>(p.Chkt);
  s += static_cast<char>(p.Rept);
  s += static_cast<char>(KmToChar(p.Capas));
  s += static_cast<char>(KmToChar(p.Windo & 0x1F));
  // The long length is two base-95 digits, high digit first: 1000 goes out as 10 and 50, and
  // KmNegotiate rebuilds it as 10 * 95 + 50.
  s += static_cast<char>(KmToChar(p.LongLength / 95));
  s += static_cast<char>(KmToChar(p.LongLength % 95));
  return s;
}

// --- Data-field coding --------------------------------------------------------------

bool KmKeepsPrefix(const KmCoding& k, uint8_t b) {
  const uint8_t low = b & 0x7F;
  switch (low) {
    case 0x00:  // NUL: dropped by some lines and network links
    case 0x01:  // the packet mark
    case 0x03:  // Ctrl-C: interrupts a peer or a shell on the way
    case 0x0A:  // LF and CR: line ends that a link may translate, and a bare one
    case 0x0D:  //   followed by "~" is a remote-login escape
    case 0x10:  // DLE: a network escape
    case 0x11:  // XON and XOFF: flow control
    case 0x13:
    case 0x1D:  // Ctrl-]: a network client's escape
    case 0x7F:  // DEL
      return true;
    default:
      return low == (k.Eol & 0x7F);
  }
}

namespace {

// One byte's characters (at most three: QBIN, QCTL, the character).
size_t EncodeByte(const KmCoding& k, uint8_t b, uint8_t out[3]) {
  size_t n = 0;
  if (k.EightBit) {
    if ((b & 0x7F) == k.Qbin) {
      if (b & 0x80) out[n++] = k.Qbin;
      out[n++] = k.Qctl;
      out[n++] = k.Qbin;
      return n;
    }
    if (b & 0x80) {
      out[n++] = k.Qbin;
      b = static_cast<uint8_t>(b & 0x7F);
    }
  }
  const uint8_t low = b & 0x7F;
  if (low >= 32 && low < 127) {
    if (low == k.Qctl || (k.Repeat && low == k.Rept)) out[n++] = k.Qctl;
    out[n++] = b;
  } else if (k.Bare && !KmKeepsPrefix(k, b)) {
    out[n++] = b;
  } else {
    out[n++] = k.Qctl;
    out[n++] = KmCtl(b);
  }
  return n;
}

}  // namespace

// Returns how many source bytes were used, so the caller can go on from there in the next packet.
// A coded group is never split: when the next one doesn't fit, the loop stops before it. The
// result can be 0 if even the first group is larger than capacity.
size_t KmEncodeData(const KmCoding& k, const uint8_t* src, size_t n, uint8_t* out, size_t capacity,
                    size_t& out_length) {
  size_t i = 0;
  out_length = 0;
  while (i < n) {
    const uint8_t b = src[i];
    size_t run = 1;
    // A run stops at 94 because its count must fit one printable character; a longer run continues
    // as a new group.
    if (k.Repeat) {
      while (run < 94 && i + run < n && src[i + run] == b) ++run;
    }
    uint8_t chars[5];
    size_t used = 0;
    size_t take = 1;
    // A run is worth a prefix only above the minimum. With a minimum of 4, four equal bytes go out
    // singly, while five 'A' become the repeat prefix, '%' (5 + 32) and 'A'.
    if (k.Repeat && run > k.RepeatMinimum) {
      chars[used++] = k.Rept;
      chars[used++] = KmToChar(static_cast<uint32_t>(run));
      take = run;
    }
    // The repeat prefix and count stand before the byte's own prefixes, which is the order
    // KmDecodeData expects. Two plus at most three characters fill chars exactly.
    used += EncodeByte(k, b, chars + used);
    if (out_length + used > capacity) break;
    std::memcpy(out + out_length, chars, used);
    out_length += used;
    i += take;
  }
  return i;
}

// Undoes KmEncodeData, reading repeat, eighth-bit and control prefixes in that order. False means
// the field ended inside a group or had a bad count; groups before that point have already gone to
// the sink. With a null sink the field is only checked and its decoded bytes counted in total.
bool KmDecodeData(const KmCoding& k, const uint8_t* in, size_t n, KmSink sink, void* context,
                  uint32_t& total) {
  total = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t c = in[i++];
    uint16_t count = 1;
    if (k.Repeat && c == k.Rept) {
      // The count character is taken as it comes, whatever it is.
      if (i >= n) return false;
      const int v = KmUnChar(in[i++]);
      if (v < 1 || v > 94) return false;
      count = static_cast<uint16_t>(v);
      if (i >= n) return false;
      c = in[i++];
    }
    uint8_t high = 0;
    if (k.EightBit && c == k.Qbin) {
      high = 0x80;
      if (i >= n) return false;
      c = in[i++];
    }
    if (c == k.Qctl) {
      if (i >= n) return false;
      c = in[i++];
      // A prefixed prefix character stands for itself; anything else is a control.
      // The test looks at the seven bits before the eighth is put back: "&#&" is A6h.
      const uint8_t low = c & 0x7F;
      // A prefix that isn't in use is no literal here: without eighth-bit prefixing "#&" decodes
      // to 66h, the control image of '&', not to '&'.
      const bool literal = low == k.Qctl || (k.EightBit && low == k.Qbin) || (k.Repeat && low == k.Rept);
      if (!literal) c = KmCtl(c);
    }
    c = static_cast<uint8_t>(c | high);
    total += count;
    if (sink != nullptr) sink(context, c, count);
  }
  return true;
}

// --- Negotiation --------------------------------------------------------------------

namespace {

// Long packets and windows: what both sides have and the options allow, their long
// length and window size.
void AgreeCapabilities(KmAgreement& a, const KmParameters& own, const uint8_t* remote, size_t n,
                       int capas, uint16_t options) {
  // The capability bytes: one with bit 0 set is followed by another; the window size
  // and the long length come after the last of them.
  size_t last_capas = 9;
  while (last_capas + 1 < n && (KmUnChar(remote[last_capas]) & 1) != 0) ++last_capas;
  auto field = [&](size_t i) { return i < n ? std::max(0, KmUnChar(remote[i])) : 0; };
  capas = std::max(0, capas);
  // An answer announces the capabilities both sides have and use.
  a.OwnCapas = 0;
  if ((capas & 2) != 0 && (options & KermitOption::LongPackets) != 0) {
    a.OwnCapas = static_cast<uint8_t>(a.OwnCapas | 2);
    const int l = field(last_capas + 2) * 95 + field(last_capas + 3);
    if (own.LongLength != 0) {
      // Our parameters offer a long length: the other side's, as far as one slot of
      // ours holds; without one it takes the protocol's default.
      a.LongLength = static_cast<uint16_t>(std::min<int>(l > 0 ? l : KmDefaultLong, own.LongLength));
    } else if (l <= 0) {
      a.LongLength = own.Maxl;
    } else {
      a.LongLength = static_cast<uint16_t>(l <= KmBufferSize ? l : KmDefaultLong);
    }
    a.LongActive = true;
  }
  a.WindowSize = 1;
  a.OwnWindo = 1;
  if ((capas & 4) != 0 && (options & KermitOption::Windows) != 0) {
    a.OwnCapas = static_cast<uint8_t>(a.OwnCapas | 4);
    const int w = std::clamp(field(last_capas + 1) & 0x1F, 1, std::clamp<int>(own.Windo, 1, KmMaxSlots));
    a.WindowSize = static_cast<uint8_t>(w);
    a.OwnWindo = static_cast<uint8_t>(w);
  }
}

}  // namespace

KmAgreement KmNegotiate(const KmParameters& own, const uint8_t* remote, size_t n, bool receiver,
                        uint16_t options) {
  // The values taken for fields the other side leaves out.
  uint8_t r[13] = {KmToChar(80), KmToChar(5), KmToChar(0), KmCtl(0), KmToChar(13), '#', ' ', '1',
                   ' ', KmToChar(0), KmToChar(0), KmToChar(0), KmToChar(0)};
  // Only what the block holds: peers send more fields than these thirteen.
  std::memcpy(r, remote, std::min<size_t>(n, sizeof r));
  KmAgreement a;
  a.Coding.Qctl = own.Qctl;
  a.Coding.Rept = own.Rept;
  a.Coding.Repeat = r[8] == own.Rept && PrefixRange(own.Rept);
  const uint8_t rq = r[6];
  if (PrefixRange(rq)) {
    a.Coding.EightBit = true;
    a.Coding.Qbin = rq;
  } else if (PrefixRange(own.Qbin) && rq == 'Y') {
    a.Coding.EightBit = true;
    a.Coding.Qbin = own.Qbin;
  } else {
    a.Coding.Qbin = own.Qbin;
  }
  a.OwnQbin = a.Coding.EightBit ? a.Coding.Qbin : own.Qbin;
  // Each side prefixes control characters with the character it announced; the other
  // side's is read only when it is a prefix character that no other prefix in use
  // claims. One equal to the repeat prefix cannot be read apart from a count: the
  // receiver's answer turns counts off, a sender only reads answers (error texts).
  a.OwnRept = own.Rept;
  const uint8_t rc_qctl = r[5];
  bool qctl_usable = PrefixRange(rc_qctl) && !(a.Coding.EightBit && rc_qctl == a.Coding.Qbin);
  if (qctl_usable && a.Coding.Repeat && rc_qctl == a.Coding.Rept) {
    if (receiver) {
      a.Coding.Repeat = false;
      a.OwnRept = ' ';
    } else {
      qctl_usable = false;
    }
  }
  a.RemoteQctl = qctl_usable ? rc_qctl : '#';
  AgreeCapabilities(a, own, remote, n, KmUnChar(r[9]), options);
  // A peer that reads long packets reads by length: our controls may go bare, unless
  // the line needs eighth-bit prefixing (a 7-bit line mangles them too).
  a.Coding.Eol = static_cast<uint8_t>(std::max(0, KmUnChar(r[4])));
  a.Coding.Bare = a.LongActive && !a.Coding.EightBit;
  const int maxl = KmUnChar(r[0]);
  a.SendMaxl = static_cast<uint8_t>(std::clamp<int>(maxl, MinimumMaxl, NormalMaxl));
  const uint8_t rc = r[7];
  const bool known = rc == '1' || rc == '2' || rc == '3';
  if (receiver) {
    a.Chkt = known ? rc : (rc == own.Chkt ? own.Chkt : '1');
  } else {
    // The sender's choice holds when the answer agrees; otherwise both use type 1.
    a.Chkt = rc == own.Chkt ? own.Chkt : '1';
  }
  a.OwnChkt = a.Chkt;
  return a;
}

// --- Checks and packets ---------------------------------------------------------------

void KmChecks::Feed(uint8_t c) {
  // Both checks run on every character because the reader doesn't know which one applies until
  // TYPE has arrived, after LEN and SEQ were already counted.
  Sum += c;
  Crc = KermitCrcUpdate(c, Crc);
}

uint8_t KmCheckLength(uint8_t chkt) { return chkt == '2' ? 2 : chkt == '3' ? 3 : 1; }

uint8_t KmCheckChars(uint8_t chkt, const KmChecks& checks, uint8_t out[3]) {
  if (chkt == '2') {
    // Two characters carry the low twelve bits of the sum, six each: a sum of 1234h gives 8 and
    // 52, sent as '(' and 'T'.
    const uint32_t s = checks.Sum & 0xFFFF;
    out[0] = KmToChar((s >> 6) & 0x3F);
    out[1] = KmToChar(s & 0x3F);
    return 2;
  }
  if (chkt == '3') {
    // The sixteen bits of the CRC are split four, six and six, high bits first.
    const uint16_t c = checks.Crc;
    out[0] = KmToChar((c >> 12) & 0x0F);
    out[1] = KmToChar((c >> 6) & 0x3F);
    out[2] = KmToChar(c & 0x3F);
    return 3;
  }
  // The top two bits of the byte sum are folded into the low six so they still count: C5h is 197,
  // 197 + 3 is 200, and its low six bits are 8, sent as '('.
  const uint32_t s = checks.Sum & 0xFF;
  out[0] = KmToChar((s + (s >> 6)) & 0x3F);
  return 1;
}

// Writes one whole packet from already coded data and returns its size, or 0 with nothing written
// when it can't be expressed or doesn't fit out.
size_t KmBuildPacket(uint8_t type, uint8_t seq, const uint8_t* data, size_t n, uint8_t chkt,
                     bool long_allowed, uint8_t eol, uint8_t* out, size_t out_size) {
  const uint8_t check_length = KmCheckLength(chkt);
  // LEN covers SEQ, TYPE, data and check. Ten data characters with a type-1 check give 13, and 16
  // bytes in total with the mark, LEN and the end character.
  const size_t inner = 2 + n + check_length;
  const bool extended = inner > 94 && long_allowed;
  const size_t total = 1 + (extended ? 6 : 3) + n + check_length + 1;
  // Two base-95 digits reach 95 * 95 - 1, which bounds the extended form; the short form ends at
  // 94.
  if (total > out_size || (!extended && inner > 94) || n + check_length > 95 * 95 - 1) return 0;
  KmChecks checks;
  size_t at = 0;
  out[at++] = KmMark;
  // Only what goes through put is counted in the check. The mark, the check characters and the end
  // character are written directly and stay out of it.
  auto put = [&](uint8_t c) {
    checks.Feed(c);
    out[at++] = c;
  };
  if (!extended) {
    put(KmToChar(static_cast<uint32_t>(inner)));
    put(KmToChar(seq & 63));
    put(type);
  } else {
    // An extended packet has LEN 0, and its two length digits count only data and check, not SEQ
    // and TYPE as the short LEN does.
    const size_t m = n + check_length;
    const uint8_t h[5] = {KmToChar(0), KmToChar(seq & 63), type, KmToChar(static_cast<uint32_t>(m / 95)),
                          KmToChar(static_cast<uint32_t>(m % 95))};
    // The five header characters get a folded sum of their own, so a reader can trust the length
    // before it collects data. That character is itself part of the packet check, and KmReaderFeed
    // counts it likewise.
    uint32_t s = 0;
    for (uint8_t c : h) {
      put(c);
      s += c;
    }
    s &= 0xFF;
    put(KmToChar((s + (s >> 6)) & 0x3F));
  }
  for (size_t i = 0; i < n; ++i) put(data[i]);
  uint8_t check[3];
  const uint8_t k = KmCheckChars(chkt, checks, check);
  for (uint8_t i = 0; i < k; ++i) out[at++] = check[i];
  out[at++] = eol;
  return at;
}

// --- The reader ---------------------------------------------------------------------

void KmReaderReset(KmReader& r) {
  // Only the progress through a packet is cleared. RxSeq, RxType, the bytes in Data and the
  // negotiated settings stay, so a finished packet can still be read after the reset.
  r.HeaderStep = 0;
  r.DataStep = 0;
  r.InHeader = true;
  r.ExtendedHeader = false;
  r.Length = 0;
  r.RxDataLength = 0;
  r.DataIndex = 0;
  r.Checks = KmChecks{};
  r.HeaderCheck = 0;
}

namespace {

// After the reset the reader skips everything up to the next mark, so the rest of a damaged packet
// is not taken for a new one.
uint16_t Damage(KmReader& r) {
  KmReaderReset(r);
  ++r.Damaged;
  return Xfer::BadCheck;
}

uint16_t HeaderDone(KmReader& r) {
  const uint8_t check_length = KmCheckLength(r.CheckInUse);
  if (r.Length < check_length) return Damage(r);
  r.RxDataLength = static_cast<uint16_t>(r.Length - check_length);
  // Longer than the data buffer holds: damage, never an overrun.
  if (r.RxDataLength > r.DataSize) return Damage(r);
  r.InHeader = false;
  r.HeaderStep = 0;
  r.DataIndex = 0;
  r.DataStep = r.RxDataLength == 0 ? 1 : 0;
  return KmCode::HeaderReady;
}

// A header character: LEN, SEQ, TYPE, and for the extended header LENX1, LENX2 and HCHECK.
uint16_t HeaderByte(KmReader& r, uint8_t byte) {
  r.Checks.Feed(byte);
  switch (r.HeaderStep) {
    case 1: {
      r.HeaderCheck = byte;
      const int v = KmUnChar(byte);
      if (v == 0) {
        if (!r.LongAllowed) return Damage(r);
        r.ExtendedHeader = true;
      } else if (v < 3 || v > 94) {
        return Damage(r);
      } else {
        r.Length = static_cast<uint16_t>(v - 2);
      }
      r.HeaderStep = 2;
      return KmCode::HeaderPending;
    }
    case 2: {
      r.HeaderCheck = static_cast<uint16_t>(r.HeaderCheck + byte);
      const int v = KmUnChar(byte);
      if (v > 63) return Damage(r);
      r.RxSeq = static_cast<uint16_t>(v);
      r.HeaderStep = 3;
      return KmCode::HeaderPending;
    }
    case 3:
      r.HeaderCheck = static_cast<uint16_t>(r.HeaderCheck + byte);
      if (byte < 'A' || byte > 'Z') return Damage(r);
      r.RxType = byte;
      // S packets and everything before the exchange ends carry a type-1 check.
      r.CheckInUse = (!r.InitDone || byte == 'S') ? '1' : r.Chkt;
      if (!r.ExtendedHeader) return HeaderDone(r);
      r.HeaderStep = 4;
      return KmCode::HeaderPending;
    case 4: {
      r.HeaderCheck = static_cast<uint16_t>(r.HeaderCheck + byte);
      const int v = KmUnChar(byte);
      if (v > 94) return Damage(r);
      r.Lenx1 = static_cast<uint8_t>(v);
      r.HeaderStep = 5;
      return KmCode::HeaderPending;
    }
    case 5: {
      r.HeaderCheck = static_cast<uint16_t>(r.HeaderCheck + byte);
      const int v = KmUnChar(byte);
      if (v > 94) return Damage(r);
      r.Length = static_cast<uint16_t>(r.Lenx1 * 95 + v);
      r.HeaderStep = 6;
      return KmCode::HeaderPending;
    }
    default: {
      const uint32_t h = r.HeaderCheck & 0xFF;
      if (KmUnChar(byte) != static_cast<int>((h + (h >> 6)) & 0x3F)) return Damage(r);
      return HeaderDone(r);
    }
  }
}

// A check character; the last one tells whether the packet arrived whole.
uint16_t CheckByte(KmReader& r, uint8_t byte) {
  const uint8_t check_length = KmCheckLength(r.CheckInUse);
  r.RxCheck[r.DataStep - 1] = byte;
  if (r.DataStep < check_length) {
    ++r.DataStep;
    return KmCode::PacketPending;
  }
  uint8_t want[3];
  KmCheckChars(r.CheckInUse, r.Checks, want);
  const bool good = std::memcmp(want, r.RxCheck, check_length) == 0;
  const uint16_t length = r.RxDataLength;
  KmReaderReset(r);
  if (!good) {
    ++r.Damaged;
    return Xfer::BadCheck;
  }
  r.RxDataLength = length;
  return KmCode::PacketReady;
}

}  // namespace

uint16_t KmReaderFeed(KmReader& r, uint8_t byte) {
  if (r.SevenBit) byte &= 0x7F;
  if (byte == KmMark) {
    // A mark always starts a packet, also in the middle of one (the rest was lost).
    KmReaderReset(r);
    r.HeaderStep = 1;
    return KmCode::HeaderPending;
  }
  if (r.InHeader && r.HeaderStep == 0) return KmCode::HeaderPending;
  // Header and check characters are printable: a control character there means the
  // packet was cut short and the line went on. The data field may carry controls
  // unprefixed (peers leave some that the line passes as they are).
  const bool printable = byte >= 32 && byte < 127;
  const bool in_data = !r.InHeader && r.DataStep == 0;
  if (!printable && !in_data) return Damage(r);
  if (r.InHeader) return HeaderByte(r, byte);
  if (r.DataStep == 0) {
    r.Checks.Feed(byte);
    r.Data[r.DataIndex++] = byte;
    if (r.DataIndex >= r.RxDataLength) r.DataStep = 1;
    return KmCode::PacketPending;
  }
  return CheckByte(r, byte);
}

// --- The record and its packets -------------------------------------------------------

static_assert(KermitSlotsMax == KmMaxSlots, "the setting's range is the window's");

void KermitInit(KermitRecord*& k, PortRecord* port) {
  const uint8_t slots =
      static_cast<uint8_t>(std::clamp<int>(Settings.KermitSlots, KermitSlotsMin, KermitSlotsMax));
  KermitInitWith(k, port, KmOwnParameters(slots), KmSlotOptions(slots));
}

void KermitInitWith(KermitRecord*& k, PortRecord* port, const KmParameters& parameters,
                    uint16_t options) {
  CommStatus = CommOk;
  k = nullptr;
  ProtocolRecord* common = nullptr;
  ProtocolInit(common, port, options);
  if (CommStatus != CommOk) return;
  KermitRecord* r = new (std::nothrow) KermitRecord;
  if (r == nullptr) {
    ProtocolDone(common);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  r->Common = common;
  common->ProtocolType = ProtocolType::Kermit;
  common->FilePos = 0;
  common->FileOpen = false;
  common->BlockOverhead = 20;
  common->FileProcs.FinishWrite = KermitFinishWrite;
  r->Own = parameters;
  r->Own.Windo = std::clamp<uint8_t>(r->Own.Windo, 0, KmMaxSlots);
  r->Own.LongLength = std::min(r->Own.LongLength, KmLongestLong);
  // On a line with parity the eighth bit cannot pass: ask for its prefix.
  if (port != nullptr && (port->Parity != 0 || port->DataBits < 8)) {
    r->Own.Qbin = '&';
    r->Reader.SevenBit = true;
  }
  r->RepeatMinimum = 4;
  common->BlockLength = r->Own.LongLength != 0 ? r->Own.LongLength : r->Own.Maxl;
  r->WindowSize = 1;
  common->CheckType = r->Own.Chkt == '2' ? 2 : r->Own.Chkt == '3' ? 5 : 1;
  // One slot's area holds the longest data field this side takes; the buffer has a slot
  // for every one the parameters offer, so a smaller window agreed later fits in it.
  const uint8_t slots = std::max<uint8_t>(1, r->Own.Windo);
  r->SlotSize = std::max<uint16_t>(KmBufferSize, static_cast<uint16_t>(r->Own.LongLength + KmLongSlack));
  if (static_cast<uint32_t>(r->SlotSize) * slots > KmWindowBufferMax) {
    r->SlotSize = static_cast<uint16_t>(KmWindowBufferMax / slots);
  }
  r->WindowBytes = static_cast<uint16_t>(r->SlotSize * slots);
  r->Reader.DataSize = r->SlotSize;
  if (!CheckedAlloc(r->PacketBuffer, r->SlotSize) || !CheckedAlloc(r->PacketOut, r->SlotSize + 16u) ||
      !CheckedAlloc(r->ChunkBuffer, KmBufferSize) || !CheckedAlloc(r->Reader.Data, r->SlotSize) ||
      !CheckedAlloc(r->WindowBuffer, r->WindowBytes)) {
    KermitDone(r);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  k = r;
}

void KermitDone(KermitRecord*& k) {
  if (k == nullptr) return;
  CheckedFree(k->WindowBuffer, k->WindowBytes);
  CheckedFree(k->PacketBuffer, k->SlotSize);
  CheckedFree(k->PacketOut, k->SlotSize + 16u);
  CheckedFree(k->ChunkBuffer, KmBufferSize);
  CheckedFree(k->Reader.Data, k->SlotSize);
  ProtocolDone(k->Common);
  delete k;
  k = nullptr;
}

void KermitFinishWrite(TransferRecord* p) {
  if (p->Common->FileOpen) FinishWrite(p);
}

uint8_t KmSeq(const KermitRecord* k) { return static_cast<uint8_t>(k->Common->BlockNumber & 63); }

// The flags in the record, not those in the agreement, decide which prefixes are used; the
// agreement supplies the prefix characters.
KmCoding KmCodingOf(const KermitRecord* k) {
  KmCoding coding = k->Agreed.Coding;
  coding.EightBit = k->EightBitActive;
  coding.Repeat = k->RepeatActive;
  coding.RepeatMinimum = k->RepeatMinimum;
  return coding;
}

KmCoding KmDecodingOf(const KermitRecord* k) {
  KmCoding coding = KmCodingOf(k);
  coding.Qctl = k->Agreed.RemoteQctl;
  return coding;
}

size_t KmSendCapacity(const KermitRecord* k) {
  const uint8_t check_length = KmCheckLength(k->InitDone ? k->Agreed.Chkt : '1');
  const size_t longest = k->LongActive ? k->Agreed.LongLength : k->Agreed.SendMaxl;
  // LEN counts SEQ, TYPE, the data and the check (an extended header adds 3 more).
  const size_t header = k->LongActive ? 5 : 2;
  const size_t room = longest > header + check_length ? longest - header - check_length : 1;
  // Data packets longer than the transmit ring go out in pieces (KmPushPacket).
  return std::min<size_t>(room, k->SlotSize);
}

namespace {

void SendWith(KermitRecord* k, uint8_t type, uint8_t seq, uint8_t chkt) {
  ProtocolRecord& c = *k->Common;
  for (uint8_t i = 0; i < k->Own.Npad; ++i) PortPutChar(c.Port, k->Own.Padc);
  const size_t n = KmBuildPacket(type, seq, k->PacketBuffer, k->TxDataLength, chkt, k->LongActive,
                                 k->Own.Eol, k->PacketOut, k->SlotSize + 16u);
  uint16_t written = 0;
  if (n > 0) PortPutBlockFast(c.Port, k->PacketOut, static_cast<uint16_t>(n), written);
  if (n == 0 || written != n) {
    PortReportError(c.Port, CommClass + CommRingFull);
    return;
  }
  CommStatus = CommOk;
}

}  // namespace

void KmSendPacket(KermitRecord* k, uint8_t type) {
  SendWith(k, type, KmSeq(k), k->InitDone ? k->Agreed.Chkt : '1');
}

void KmSendPacketNumbered(KermitRecord* k, uint8_t type, uint8_t seq) {
  SendWith(k, type, static_cast<uint8_t>(seq & 63), k->InitDone ? k->Agreed.Chkt : '1');
}

void KmStartPacket(KermitRecord* k, uint8_t type, uint8_t seq) {
  ProtocolRecord& c = *k->Common;
  CommStatus = CommOk;
  for (uint8_t i = 0; i < k->Own.Npad; ++i) PortPutChar(c.Port, k->Own.Padc);
  const size_t n = KmBuildPacket(type, static_cast<uint8_t>(seq & 63), k->PacketBuffer, k->TxDataLength,
                                 k->InitDone ? k->Agreed.Chkt : '1', k->LongActive, k->Own.Eol, k->PacketOut,
                                 k->SlotSize + 16u);
  k->OutLength = static_cast<uint16_t>(n);
  k->OutAt = 0;
  if (n == 0) {
    PortReportError(c.Port, CommClass + CommRingFull);
  }
}

bool KmPushPacket(KermitRecord* k) {
  PortRecord* port = k->Common->Port;
  CommStatus = CommOk;
  const uint16_t left = static_cast<uint16_t>(k->OutLength - k->OutAt);
  const uint16_t room = PortOutFree(port);
  // The ring keeps a byte spare; a piece goes only when it is worth a copy.
  const uint16_t piece = std::min<uint16_t>(left, room > 1 ? static_cast<uint16_t>(room - 1) : 0);
  if (piece > 0 && (piece == left || piece >= 64)) {
    uint16_t written = 0;
    PortPutBlockFast(port, k->PacketOut + k->OutAt, piece, written);
    if (CommStatus != CommOk) return false;
    k->OutAt = static_cast<uint16_t>(k->OutAt + written);
  }
  if (k->OutAt < k->OutLength) return false;
  k->OutLength = k->OutAt = 0;
  return true;
}

void KmSendAck(KermitRecord* k, uint16_t seq) {
  k->TxDataLength = 0;
  // The receiver's number follows the packets it answers (an error packet takes the next).
  k->Common->BlockNumber = seq & 63;
  SendWith(k, 'Y', static_cast<uint8_t>(seq & 63), k->InitDone ? k->Agreed.Chkt : '1');
}

// Unlike an acknowledgement, this leaves BlockNumber as it is.
void KmSendNak(KermitRecord* k, uint16_t seq) {
  k->TxDataLength = 0;
  SendWith(k, 'N', static_cast<uint8_t>(seq & 63), k->InitDone ? k->Agreed.Chkt : '1');
}

// Uses the number after the current one: after an acknowledgement of 5 it goes out as 6. A message
// too long for one packet is cut. The text replaces whatever PacketBuffer held, and the earlier
// CommStatus survives unless sending fails.
void KmSendError(KermitRecord* k, const std::string& message) {
  ++k->Common->BlockNumber;
  size_t used = 0;
  const size_t capacity = KmSendCapacity(k);
  KmEncodeData(KmCodingOf(k), reinterpret_cast<const uint8_t*>(message.data()), message.size(),
               k->PacketBuffer, capacity, used);
  k->TxDataLength = static_cast<uint16_t>(used);
  const uint16_t saved = CommStatus;
  KmSendPacket(k, 'E');
  if (CommStatus == CommOk) CommStatus = saved;
  k->LastError = message;
}

void KmSendInit(KermitRecord* k) {
  const std::string init = KmEncodeInit(k->Own);
  std::memcpy(k->PacketBuffer, init.data(), init.size());
  k->TxDataLength = static_cast<uint16_t>(init.size());
  SendWith(k, 'S', 0, '1');
  // Drops input still waiting, such as old requests for a packet, so it isn't read as the answer.
  PortFlushInput(k->Common->Port);
}

void KmSendInitAck(KermitRecord* k) {
  KmParameters own = k->Own;
  own.Qbin = k->Agreed.OwnQbin;
  own.Rept = k->Agreed.OwnRept;
  own.Chkt = k->Agreed.OwnChkt;
  own.Capas = k->Agreed.OwnCapas;
  own.Windo = k->Agreed.OwnWindo;
  // The long length announced is the one our parameters offer (the one a slot holds
  // when they name none).
  if (!k->LongActive) {
    own.LongLength = 0;
  } else if (own.LongLength == 0) {
    own.LongLength = static_cast<uint16_t>(k->SlotSize - KmLongSlack);
  }
  const std::string init = KmEncodeInit(own);
  std::memcpy(k->PacketBuffer, init.data(), init.size());
  k->TxDataLength = static_cast<uint16_t>(init.size());
  SendWith(k, 'Y', static_cast<uint8_t>(k->Reader.RxSeq & 63), '1');
  k->Common->BlockNumber = k->Reader.RxSeq & 63;
  k->InitDone = true;
  k->Reader.InitDone = true;
  k->Reader.Chkt = k->Agreed.Chkt;
}

void KmTakeRemoteInit(KermitRecord* k, bool receiver) {
  ProtocolRecord& c = *k->Common;
  CommStatus = CommOk;
  const size_t n = std::min<size_t>(k->Reader.RxDataLength, sizeof k->Remote);
  std::memcpy(k->Remote, k->Reader.Data, n);
  k->Agreed = KmNegotiate(k->Own, k->Reader.Data, k->Reader.RxDataLength, receiver, c.Options);
  k->Agreed.Coding.Bare = k->Agreed.Coding.Bare && k->BareControls;
  k->EightBitActive = k->Agreed.Coding.EightBit;
  k->RepeatActive = k->Agreed.Coding.Repeat;
  k->LongActive = k->Agreed.LongActive;
  k->Reader.LongAllowed = k->LongActive;
  k->WindowSize = k->Agreed.WindowSize;
  c.CheckType = k->Agreed.Chkt == '2' ? 2 : k->Agreed.Chkt == '3' ? 5 : 1;
  c.BlockLength = k->LongActive ? k->Agreed.LongLength : k->Agreed.SendMaxl;
}

// Feeds waiting bytes to the reader and leaves the outcome in CommStatus. A packet may take
// several calls, since the reader keeps its place between them.
void KmReadPacket(KermitRecord* k) {
  PortRecord* port = k->Common->Port;
  // With no byte waiting, this is the answer: still pending, in the phase the reader had reached.
  uint16_t code = k->Reader.InHeader ? KmCode::HeaderPending : KmCode::PacketPending;
  // A bounded number of bytes per step keeps the status and the abort key alive.
  for (int i = 0; i < 4096 && PortCharReady(port); ++i) {
    uint8_t b = 0;
    PortGetChar(port, b);
    if (CommStatus != CommOk) {
      KmReaderReset(k->Reader);
      CommStatus = Xfer::BadCheck;
      return;
    }
    code = KmReaderFeed(k->Reader, b);
    // Stops right after a packet, good or bad, so that its contents aren't overwritten and the
    // following bytes wait for the next call.
    if (code == KmCode::PacketReady || code == Xfer::BadCheck) break;
  }
  if (code == KmCode::HeaderReady) code = KmCode::PacketPending;
  CommStatus = code;
}

void KmCancel(KermitRecord* k) {
  // KmSendError keeps the status only when its sending succeeds; saving it here also hides a
  // failed send.
  const uint16_t saved = CommStatus;
  // An error packet alone: it ends the other side at once, with the reason to show. A
  // packet sent right behind another is lost to peers that drop what waits after the
  // packet they read, so no cancel packet goes before it.
  KmSendError(k, KmMessage::Cancelled);
  CommStatus = saved;
}
