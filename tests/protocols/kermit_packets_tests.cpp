// Kermit packets without a line: the Send-Init field, the data-field coding, the
// check types, the packet reader fed good and hostile bytes, and the negotiation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "config/settings.h"
#include "support/program_board.h"
#include "protocols/kermit_packets.h"

namespace {

std::string Encode(const KmCoding& k, const std::string& in, size_t capacity = 4096) {
  std::string out(capacity, '\0');
  size_t n = 0;
  const size_t used = KmEncodeData(k, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), capacity, n);
  EXPECT_EQ(used, in.size());
  out.resize(n);
  return out;
}

bool Decode(const KmCoding& k, const std::string& in, std::string& out) {
  out.clear();
  uint32_t total = 0;
  const bool ok = KmDecodeData(k, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                               [](void* p, uint8_t b, uint16_t n) {
                                 static_cast<std::string*>(p)->append(n, static_cast<char>(b));
                               },
                               &out, total);
  if (ok) {
    EXPECT_EQ(total, out.size());
  }
  return ok;
}

KmCoding Coding(bool eight, bool repeat, uint8_t qbin = '&', uint8_t qctl = '#') {
  KmCoding k;
  k.EightBit = eight;
  k.Repeat = repeat;
  k.Qbin = qbin;
  k.Qctl = qctl;
  return k;
}

std::string Packet(uint8_t type, uint8_t seq, const std::string& data, uint8_t chkt, bool long_ok = false) {
  std::vector<uint8_t> out(data.size() + 32);
  const size_t n = KmBuildPacket(type, seq, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                 chkt, long_ok, 13, out.data(), out.size());
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

TEST(KermitInit, OurSendInitFieldIsTheThirteenCharacters) {
  EXPECT_EQ(KmEncodeInit(KmOwnParameters()), std::string("p% @-#Y3~    "));
  // The whole S packet: SOH, LEN (seq, type, 13 data, 1 check: 16), seq 0, a type-1
  // check, CR.
  const std::string s = Packet('S', 0, KmEncodeInit(KmOwnParameters()), '1');
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s.substr(0, 4), std::string("\x01" "0 S", 4));
  uint32_t sum = 0;
  for (size_t i = 1; i < 17; ++i) sum += static_cast<uint8_t>(s[i]);
  sum &= 0xFF;
  EXPECT_EQ(static_cast<uint8_t>(s[17]), KmToChar((sum + (sum >> 6)) & 0x3F));
  EXPECT_EQ(s[18], '\r');
}

struct CodingCase {
  const char* name;
  KmCoding coding;
  std::string plain;
  std::string encoded;
};

TEST(KermitCoding, EncodesAndDecodesTheTableBothWays) {
  const std::vector<CodingCase> cases = {
      {"run of 100 in two counts", Coding(false, true), std::string(100, 'A'), "~~A~&A"},
      {"four are no run", Coding(false, true), "AAAA", "AAAA"},
      {"CR", Coding(false, false), "\r", "#M"},
      {"the control prefix", Coding(false, false), "#", "##"},
      {"DEL", Coding(false, false), "\x7f", "#?"},
      {"9Bh with eighth-bit prefix", Coding(true, false), "\x9b", "&#["},
      {"A6h with eighth-bit prefix", Coding(true, false), "\xa6", "&#&"},
      {"the eighth-bit prefix itself", Coding(true, false), "&", "#&"},
      {"E1h with eighth-bit prefix", Coding(true, false), "\xe1", "&a"},
      {"E1h raw without it", Coding(false, false), "\xe1", "\xe1"},
      {"8Dh raw without it", Coding(false, false), "\x8d", "#\xcd"},
      {"the repeat prefix", Coding(false, true), "~", "#~"},
      {"the repeat prefix, counts off", Coding(false, false), "~", "~"},
      {"run of prefixed 8-bit controls", Coding(true, true), std::string(6, '\x8d'), "~&&#M"},
      {"run of A6h", Coding(true, true), std::string(7, '\xa6'), "~'&#&"},
      {"CR under prefix $", Coding(false, false, '&', '$'), "\r", "$M"},
      {"$ under prefix $", Coding(false, false, '&', '$'), "$", "$$"},
      {"# under prefix $", Coding(false, true, '&', '$'), "#$~", "#$$$~"},
      {"A4h, 8Dh, A6h under prefix $", Coding(true, false, '&', '$'), "\xa4\x8d\xa6", "&$$&$M&$&"},
      {"a run of $ under prefix `", Coding(false, true, '&', '`'), std::string(6, '$') + "`", "~&$``"},
  };
  for (const CodingCase& c : cases) {
    EXPECT_EQ(Encode(c.coding, c.plain), c.encoded) << c.name;
    std::string back;
    ASSERT_TRUE(Decode(c.coding, c.encoded, back)) << c.name;
    EXPECT_EQ(back, c.plain) << c.name;
  }
}

TEST(KermitCoding, PeersRepeatCountsAreTakenRaw) {
  std::string out;
  // A count character that is itself a prefix character: 3 and 6.
  ASSERT_TRUE(Decode(Coding(true, true), "~#&A", out));
  EXPECT_EQ(out, std::string(3, '\xc1'));
  ASSERT_TRUE(Decode(Coding(true, true), "~&A", out));
  EXPECT_EQ(out, std::string(6, 'A'));
}

TEST(KermitCoding, MalformedFieldsAreRefused) {
  const std::vector<std::string> bad = {"#", "AB#", "~", "~%", "~ A", "&", "~%&", "~%#", "&#"};
  for (const std::string& b : bad) {
    std::string out;
    EXPECT_FALSE(Decode(Coding(true, true), b, out)) << b;
  }
}

TEST(KermitCoding, EveryByteValueRoundTripsUnderEveryCodingAndCapacity) {
  std::mt19937 gen(5);
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(gen() % 7 == 0 ? 'x' : gen() & 0xFF);
  data += std::string(500, '\0') + std::string(200, '~') + std::string(200, '#');
  for (bool eight : {false, true}) {
    for (bool repeat : {false, true}) {
      for (size_t capacity : {5, 40, 75, 89}) {
        const KmCoding k = Coding(eight, repeat);
        std::string rebuilt;
        size_t at = 0;
        while (at < data.size()) {
          uint8_t out[128];
          size_t n = 0;
          const size_t used = KmEncodeData(k, reinterpret_cast<const uint8_t*>(data.data()) + at,
                                           data.size() - at, out, capacity, n);
          ASSERT_GT(used, 0u);
          ASSERT_LE(n, capacity);
          for (size_t i = 0; i < n && eight; ++i) ASSERT_LT(out[i], 0x80) << "8-bit with its prefix";
          std::string part;
          ASSERT_TRUE(Decode(k, std::string(reinterpret_cast<char*>(out), n), part));
          rebuilt += part;
          at += used;
        }
        EXPECT_TRUE(rebuilt == data) << eight << repeat << capacity;
      }
    }
  }
}

TEST(KermitChecks, TheThreeTypes) {
  KmChecks c;
  for (char ch : std::string("123456789")) c.Feed(static_cast<uint8_t>(ch));
  uint8_t out[3];
  ASSERT_EQ(KmCheckChars('3', c, out), 3);
  // The Kermit CRC of "123456789" is 2189h.
  EXPECT_EQ(out[0], KmToChar(0x2));
  EXPECT_EQ(out[1], KmToChar((0x2189 >> 6) & 0x3F));
  EXPECT_EQ(out[2], KmToChar(0x2189 & 0x3F));
  // Type 2 over a sum above 4095: the low 12 bits only.
  KmChecks big;
  for (int i = 0; i < 40; ++i) big.Feed(126);  // 5040
  ASSERT_EQ(KmCheckChars('2', big, out), 2);
  EXPECT_EQ(out[0], KmToChar(((5040 & 0xFFF) >> 6) & 0x3F));
  EXPECT_EQ(out[1], KmToChar(5040 & 0x3F));
  ASSERT_EQ(KmCheckChars('1', big, out), 1);
  const uint32_t s = 5040 & 0xFF;
  EXPECT_EQ(out[0], KmToChar((s + (s >> 6)) & 0x3F));
}

// Feeds bytes to a reader; the codes seen, in order, for the bytes that were not pending.
struct Fed {
  std::vector<uint16_t> codes;
  int ready = 0;
  int damaged = 0;
};

Fed Feed(KmReader& r, const std::string& bytes) {
  Fed f;
  for (char ch : bytes) {
    const uint16_t code = KmReaderFeed(r, static_cast<uint8_t>(ch));
    if (code == KmCode::PacketReady) ++f.ready;
    if (code == Xfer::BadCheck) ++f.damaged;
    if (code == KmCode::PacketReady || code == Xfer::BadCheck) f.codes.push_back(code);
  }
  return f;
}

class KermitReader : public ::testing::Test {
 protected:
  KermitReader() : data_(KmBufferSize + 1, 0xEE) {
    r_.Data = data_.data();
    r_.InitDone = true;
    r_.Chkt = '3';
  }
  std::vector<uint8_t> data_;
  KmReader r_;
};

TEST_F(KermitReader, ReadsPacketsOfEveryCheckTypeAcrossAnySplit) {
  for (uint8_t chkt : {'1', '2', '3'}) {
    r_.Chkt = chkt;
    const std::string d = "Hello#M there ~~A";
    const std::string p = Packet('D', 17, d, chkt);
    for (size_t cut = 0; cut <= p.size(); ++cut) {
      Fed a = Feed(r_, "\r\nnoise" + p.substr(0, cut));
      Fed b = Feed(r_, p.substr(cut));
      ASSERT_EQ(a.ready + b.ready, 1) << chkt << " cut " << cut;
      EXPECT_EQ(r_.RxType, 'D');
      EXPECT_EQ(r_.RxSeq, 17);
      ASSERT_EQ(r_.RxDataLength, d.size());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(r_.Data), d.size()), d);
    }
  }
  // An empty Y goes straight to its check.
  Fed f = Feed(r_, Packet('Y', 3, "", '3'));
  EXPECT_EQ(f.ready, 1);
  EXPECT_EQ(r_.RxDataLength, 0);
}

TEST_F(KermitReader, SPacketsAndEverythingBeforeTheExchangeUseTypeOne) {
  Fed f = Feed(r_, Packet('S', 0, "~/ @-#Y3~^>J)0___N\"U1A", '1'));
  EXPECT_EQ(f.ready, 1);
  r_.InitDone = false;
  f = Feed(r_, Packet('Y', 0, "p% @-#Y3~ !  ", '1'));
  EXPECT_EQ(f.ready, 1);
  r_.InitDone = true;
  f = Feed(r_, Packet('Y', 0, "p% @-#Y3~ !  ", '1'));
  EXPECT_EQ(f.damaged, 1) << "after the exchange a Y carries the agreed type";
}

struct BadCase {
  const char* name;
  std::string bytes;
};

TEST_F(KermitReader, HostileInputIsDamageAndTheNextPacketIsReadWell) {
  const std::string good = Packet('D', 5, "abc", '3');
  std::string wrong_check = good;
  wrong_check[good.size() - 2] ^= 1;
  std::string flipped = good;
  flipped[5] ^= 0x04;
  const std::string longp = Packet('D', 1, std::string(200, 'x'), '3', true);
  std::string bad_hcheck = longp;
  bad_hcheck[6] = static_cast<char>(bad_hcheck[6] == '!' ? '"' : '!');
  const std::vector<BadCase> cases = {
      {"a wrong check", wrong_check},
      {"a flipped data bit", flipped},
      {"LEN below 3", std::string("\x01\x22!Y", 4) + "xx"},
      {"LEN above 94", std::string("\x01\x7f!Y", 4) + "xx"},
      {"LEN with bit 7", std::string("\x01\xa5!Y", 4) + "xx"},
      {"an extended header without long packets", longp},
      {"SEQ above 63", std::string("\x01#\x60Y", 4) + "xx"},
      {"TYPE no letter", std::string("\x01# 1", 4) + "xx"},
      {"a control character in the header", std::string("\x01#\rY", 4)},
      {"a packet cut short by the end of line", good.substr(0, good.size() - 3) + "\r"},
      {"a control character in the check", good.substr(0, good.size() - 2) + "\x07\r"},
  };
  for (const BadCase& c : cases) {
    KmReaderReset(r_);
    Fed f = Feed(r_, c.bytes);
    EXPECT_EQ(f.ready, 0) << c.name;
    EXPECT_EQ(f.damaged, 1) << c.name;
    Fed next = Feed(r_, good);
    EXPECT_EQ(next.ready, 1) << "after " << c.name;
    EXPECT_EQ(r_.RxSeq, 5) << c.name;
  }
  // With long packets: a wrong header check, and a length past the buffer.
  r_.LongAllowed = true;
  EXPECT_EQ(Feed(r_, longp).ready, 1);
  EXPECT_EQ(r_.RxDataLength, 200);
  EXPECT_EQ(Feed(r_, bad_hcheck).damaged, 1);
  const std::string huge = Packet('D', 2, std::string(KmBufferSize + 1, 'x'), '3', true);
  ASSERT_FALSE(huge.empty());
  Fed f = Feed(r_, huge);
  EXPECT_EQ(f.ready, 0);
  EXPECT_GE(f.damaged, 1);
  EXPECT_EQ(data_[KmBufferSize], 0xEE) << "nothing written past the buffer";
  EXPECT_EQ(Feed(r_, good).ready, 1);
}

TEST_F(KermitReader, AMarkInsideAPacketStartsANewOne) {
  const std::string good = Packet('D', 9, "payload", '3');
  Fed f = Feed(r_, good.substr(0, 6) + good);
  EXPECT_EQ(f.ready, 1);
  EXPECT_EQ(f.damaged, 0);
  EXPECT_EQ(r_.RxSeq, 9);
}

TEST_F(KermitReader, WithParityBytesAreTakenToSevenBits) {
  std::string p = Packet('D', 4, "seven", '3');
  std::string with_parity;
  for (char c : p) with_parity += static_cast<char>(c | 0x80);
  EXPECT_EQ(Feed(r_, with_parity).ready, 0);
  r_.SevenBit = true;
  EXPECT_EQ(Feed(r_, with_parity).ready, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r_.Data), 5), "seven");
}

struct NegotiationCase {
  const char* name;
  std::string remote;
  bool receiver;
  uint16_t options;
  uint8_t own_qbin;
  uint8_t chkt;
  bool eight;
  uint8_t qbin;
  bool repeat;
  bool long_active;
  uint16_t long_length;
  uint8_t send_maxl;
  uint8_t remote_qctl = '#';  // the prefix the other side's fields are read with
  uint8_t own_rept = '~';     // the repeat prefix our answer announces
};

TEST(KermitNegotiation, WhatWeSettleOnForEachAnnouncement) {
  const std::string gk = "~' @-#Y3~*!J*0+++J\"U1A";   // a gkermit S
  const std::string ck = "~/ @-#Y3~^>J)0___N\"U1A";   // a C-Kermit S
  const std::vector<NegotiationCase> cases = {
      {"gkermit's S", gk, true, 0, 'Y', '3', false, 'Y', true, false, 0, 94},
      {"C-Kermit's S", ck, true, 0, 'Y', '3', false, 'Y', true, false, 0, 94},
      {"C-Kermit's S (3999), long allowed", ck, true, KermitOption::LongPackets, 'Y', '3', false, 'Y', true, true, 500, 94},
      {"long allowed, length 513", "~/ @-#Y3~\"!%F", true, KermitOption::LongPackets, 'Y', '3', false, 'Y', true, true, 513, 94},
      {"long allowed, no length", "~/ @-#Y3~\"", true, KermitOption::LongPackets, 'Y', '3', false, 'Y', true, true, 80, 94},
      {"asks for &", "~/ @-#&3~", true, 0, 'Y', '3', true, '&', true, false, 0, 94},
      {"says Y to our &", "~/ @-#Y3~", false, 0, '&', '3', true, '&', true, false, 0, 94},
      {"says N", "~/ @-#N3~", false, 0, '&', '3', false, '&', true, false, 0, 94},
      {"a space", "~/ @-# 3~", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94},
      {"check 1", "~/ @-#Y1~", true, 0, 'Y', '1', false, 'Y', true, false, 0, 94},
      {"check 2", "~/ @-#Y2~", true, 0, 'Y', '2', false, 'Y', true, false, 0, 94},
      {"an unknown check", "~/ @-#Y5~", true, 0, 'Y', '1', false, 'Y', true, false, 0, 94},
      {"answer with another check", "~/ @-#Y2~", false, 0, 'Y', '1', false, 'Y', true, false, 0, 94},
      {"other repeat prefix", "~/ @-#Y3`", true, 0, 'Y', '3', false, 'Y', false, false, 0, 94},
      {"MAXL 40", "H/ @-#Y3~", false, 0, 'Y', '3', false, 'Y', true, false, 0, 40},
      {"MAXL 0", " / @-#Y3~", false, 0, 'Y', '3', false, 'Y', true, false, 0, 20},
      {"nothing at all", "", true, 0, 'Y', '1', false, 'Y', false, false, 0, 80},
      {"C-Kermit's S with control prefix $", "~/ @-$Y3~^>J)0___N\"U1@", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '$'},
      {"control prefix `", "~/ @-`Y3~", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '`'},
      {"an answer with control prefix $", "~/ @-$Y3~", false, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '$'},
      {"control prefix ~ of a sender: counts off", "~/ @-~Y3~", true, 0, 'Y', '3', false, 'Y', false, false, 0, 94, '~', ' '},
      {"control prefix ~ of a sender, counts not agreed", "~/ @-~Y3`", true, 0, 'Y', '3', false, 'Y', false, false, 0, 94, '~'},
      {"control prefix ~ in an answer: counts stay", "~/ @-~Y3~", false, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '#'},
      {"control prefix A is no prefix", "~/ @-AY3~", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '#'},
      {"control prefix ? is no prefix", "~/ @-?Y3~", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '#'},
      {"control prefix space", "~/ @- Y3~", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '#'},
      {"control prefix equal to the eighth-bit prefix", "~/ @-&&3~", true, 0, 'Y', '3', true, '&', true, false, 0, 94, '#'},
      {"control prefix & without eighth-bit prefixing", "~/ @-&N3~", true, 0, 'Y', '3', false, 'Y', true, false, 0, 94, '&'},
  };
  for (const NegotiationCase& c : cases) {
    KmParameters own = KmOwnParameters();
    own.Qbin = c.own_qbin;
    const KmAgreement a = KmNegotiate(own, reinterpret_cast<const uint8_t*>(c.remote.data()), c.remote.size(),
                                      c.receiver, c.options);
    EXPECT_EQ(a.Chkt, c.chkt) << c.name;
    EXPECT_EQ(a.OwnChkt, c.chkt) << c.name << ": the answer carries what is used";
    EXPECT_EQ(a.Coding.EightBit, c.eight) << c.name;
    if (c.eight) {
      EXPECT_EQ(a.Coding.Qbin, c.qbin) << c.name;
    }
    EXPECT_EQ(a.Coding.Repeat, c.repeat) << c.name;
    EXPECT_EQ(a.LongActive, c.long_active) << c.name;
    if (c.long_active) {
      EXPECT_EQ(a.LongLength, c.long_length) << c.name;
    }
    EXPECT_EQ(a.SendMaxl, c.send_maxl) << c.name;
    EXPECT_EQ(a.WindowSize, 1) << c.name;
    EXPECT_EQ(a.RemoteQctl, c.remote_qctl) << c.name;
    EXPECT_EQ(a.Coding.Qctl, '#') << c.name << ": we prefix with our own";
    EXPECT_EQ(a.OwnRept, c.own_rept) << c.name;
  }
}

TEST(KermitPackets, LongPacketsUseTheExtendedHeaderOnlyWhenAllowed) {
  EXPECT_EQ(Packet('D', 0, std::string(100, 'a'), '3', false), "") << "no normal packet holds it";
  const std::string p = Packet('D', 0, std::string(100, 'a'), '3', true);
  ASSERT_EQ(p.size(), 1 + 6 + 100 + 3 + 1u);
  EXPECT_EQ(p[1], ' ');
  EXPECT_EQ(p[4], static_cast<char>(KmToChar(103 / 95)));
  EXPECT_EQ(p[5], static_cast<char>(KmToChar(103 % 95)));
  // 89 data characters and a 3-character check make LEN 94: still normal.
  EXPECT_EQ(Packet('D', 0, std::string(89, 'a'), '3', true)[1], static_cast<char>(KmToChar(94)));
  EXPECT_EQ(Packet('D', 0, std::string(90, 'a'), '3', true)[1], ' ');
}

}  // namespace

namespace {

// KermitSlots 2..27: windows and long packets offered, as long as a slot of the 64 KB
// window buffer holds (less what a slot keeps spare).
TEST(KermitInit, TheSendInitOffersTheWindowAndTheLongLength) {
  struct Case {
    uint8_t slots;
    std::string field;
    uint16_t long_length;
  };
  for (const Case& c : {Case{1, "p% @-#Y3~    ", 0}, Case{2, "p% @-#Y3~&\"~n", 9008},
                        Case{4, "p% @-#Y3~&$~n", 9008}, Case{7, "p% @-#Y3~&'~n", 9008},
                        Case{8, "p% @-#Y3~&(v%", 8175}, Case{9, "p% @-#Y3~&)lM", 7265}, Case{27, "p% @-#Y3~&;9D", 2411}}) {
    const KmParameters p = KmOwnParameters(c.slots);
    EXPECT_EQ(KmEncodeInit(p), c.field) << int(c.slots);
    EXPECT_EQ(p.LongLength, c.long_length) << int(c.slots);
    if (c.slots > 1) {
      EXPECT_GE(p.LongLength, 1024);
      EXPECT_LE(static_cast<uint32_t>(p.LongLength + KmLongSlack) * c.slots, KmWindowBufferMax);
    }
    EXPECT_EQ(KmSlotOptions(c.slots), c.slots > 1 ? KermitOption::LongPackets | KermitOption::Windows : 0);
  }
}

struct WindowCase {
  const char* name;
  std::string remote;
  bool receiver;
  uint8_t slots;         // ours
  uint8_t window;        // agreed
  bool long_active;
  uint16_t long_length;  // the longest the other side takes
  uint8_t own_capas;     // what our answer announces
  bool bare;
};

TEST(KermitNegotiation, WindowsAndLongPacketsFallBackToWhatThePeerOffers) {
  const std::string gk = "~' @-#Y3~*!J*0+++J\"U1A";  // gkermit: long packets, no windows
  const std::string ck = "~/ @-#Y3~^>J)0___N\"U1A";  // C-Kermit: 30 slots, 3999
  const std::vector<WindowCase> cases = {
      {"C-Kermit, 27 slots", ck, true, 27, 27, true, 2411, 6, true},
      {"C-Kermit, 4 slots", ck, true, 4, 4, true, 3999, 6, true},
      {"C-Kermit's answer to us", ck, false, 27, 27, true, 2411, 6, true},
      {"gkermit: one slot, long packets", gk, true, 27, 1, true, 2411, 2, true},
      {"gkermit with 4 slots", gk, true, 4, 1, true, 4000, 2, true},
      {"KermitSlots 1: neither", ck, true, 1, 1, false, 0, 0, false},
      {"a window of 2 offered", "~/ @-#Y3~&\"%9", true, 27, 2, true, 500, 6, true},
      {"windows without long packets", "~/ @-#Y3~$(", true, 27, 8, false, 0, 4, false},
      {"long packets without a length", "~/ @-#Y3~\"", true, 27, 1, true, 500, 2, true},
      {"a window of 0", "~/ @-#Y3~& %9", true, 27, 1, true, 500, 6, true},
      // A capability byte with bit 0 is followed by another: WINDO and MAXLX after it.
      {"two capability bytes", "~/ @-#Y3~' &J)", true, 27, 6, true, 2411, 6, true},
      {"eighth-bit prefixing keeps controls prefixed", "~/ @-#&3~&$~n", true, 27, 4, true, 2411, 6, false},
  };
  for (const WindowCase& c : cases) {
    const KmAgreement a = KmNegotiate(KmOwnParameters(c.slots), reinterpret_cast<const uint8_t*>(c.remote.data()),
                                      c.remote.size(), c.receiver, KmSlotOptions(c.slots));
    EXPECT_EQ(a.WindowSize, c.window) << c.name;
    EXPECT_EQ(a.OwnWindo, c.window) << c.name;
    EXPECT_EQ(a.LongActive, c.long_active) << c.name;
    if (c.long_active) {
      EXPECT_EQ(a.LongLength, c.long_length) << c.name;
    }
    EXPECT_EQ(a.OwnCapas, c.own_capas) << c.name;
    EXPECT_EQ(a.Coding.Bare, c.bare) << c.name;
  }
}

// With bare coding a control character goes as it is unless a line or a peer may act on
// it; the decoder takes both forms.
TEST(KermitCoding, BareCodingKeepsThePrefixWhereALineMayActOnTheByte) {
  KmCoding k = Coding(false, true);
  k.Bare = true;
  const std::string kept = std::string("\x00\x01\x03\x0a\x0d\x10\x11\x13\x1d\x7f", 10);
  for (int b = 0; b < 256; ++b) {
    const uint8_t low = b & 0x7F;
    const bool control = low < 32 || low == 127;
    const bool keeps = kept.find(static_cast<char>(low)) != std::string::npos;
    EXPECT_EQ(KmKeepsPrefix(k, static_cast<uint8_t>(b)), keeps) << b;
    const std::string plain(1, static_cast<char>(b));
    const std::string encoded = Encode(k, plain);
    if (control && !keeps) {
      EXPECT_EQ(encoded, plain) << b;
    } else if (control) {
      EXPECT_EQ(encoded, std::string("#") + static_cast<char>(b ^ 0x40)) << b;
    }
    std::string back;
    ASSERT_TRUE(Decode(k, encoded, back)) << b;
    EXPECT_EQ(back, plain) << b;
  }
  // The other side's end of line stays prefixed too.
  k.Eol = 0x0C;
  EXPECT_EQ(Encode(k, "\x0c\x8c\x0b"), "#L#\xcc\x0b");
  // A run of a bare control is compressed like any byte.
  EXPECT_EQ(Encode(k, std::string(6, '\x02')), "~&\x02");
}

TEST_F(KermitReader, LongPacketsUpToTheBufferTheReaderIsGiven) {
  std::vector<uint8_t> big(5000, 0xEE);
  r_.Data = big.data();
  r_.DataSize = 4000;
  r_.LongAllowed = true;
  const std::string data(3990, 'q');
  const std::string p = Packet('D', 12, data, '3', true);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[1], ' ') << "an extended header";
  Fed f = Feed(r_, p);
  EXPECT_EQ(f.ready, 1);
  EXPECT_EQ(r_.RxDataLength, data.size());
  f = Feed(r_, Packet('D', 13, std::string(4001, 'q'), '3', true));
  EXPECT_EQ(f.ready, 0);
  EXPECT_EQ(f.damaged, 1) << "longer than the buffer";
  EXPECT_EQ(big[4000], 0xEE) << "nothing written past the buffer";
  // The longest extended length: 95 x 95 - 1 characters after the header.
  EXPECT_EQ(Packet('D', 1, std::string(KmLongestLong - 3, 'x'), '3', true).size(), 1 + 6 + KmLongestLong + 1u);
  EXPECT_EQ(Packet('D', 1, std::string(KmLongestLong - 2, 'x'), '3', true), "");
}

}  // namespace

namespace {

// The program's transfers take their window from the setting; a number outside 1..27 (a
// record never loaded from the file) counts as the nearest.
class KermitInitOnABoard : public program_board::BoardTest {
 protected:
  void SetUp() override {
    MountTestDir("kermit_init");
    BindBoard(program_board::kGraphics);
  }
  void TearDown() override { UnbindBoard(); }
};

TEST_F(KermitInitOnABoard, TheSettingChoosesTheParametersAndTheBuffers) {
  struct Case {
    int16_t setting;
    uint8_t windo;
    uint16_t options;
  };
  const uint16_t both = KermitOption::LongPackets | KermitOption::Windows;
  for (const Case& c : {Case{-3, 0, 0}, Case{0, 0, 0}, Case{1, 0, 0}, Case{2, 2, both}, Case{4, 4, both},
                        Case{27, 27, both}, Case{28, 27, both}, Case{300, 27, both}}) {
    Settings.KermitSlots = c.setting;
    KermitRecord* k = nullptr;
    KermitInit(k, nullptr);
    ASSERT_NE(k, nullptr) << c.setting;
    EXPECT_EQ(k->Own.Windo, c.windo) << c.setting;
    EXPECT_EQ(k->Common->Options, c.options) << c.setting;
    EXPECT_EQ(k->WindowSize, 1) << "until the exchange agrees more";
    const uint32_t slots = std::max<uint8_t>(1, c.windo);
    EXPECT_EQ(k->WindowBytes, k->SlotSize * slots) << c.setting;
    EXPECT_LE(k->WindowBytes, KmWindowBufferMax) << c.setting;
    EXPECT_EQ(k->SlotSize, c.windo == 0 ? KmBufferSize : k->Own.LongLength + KmLongSlack) << c.setting;
    EXPECT_EQ(k->Reader.DataSize, k->SlotSize);
    KermitDone(k);
    EXPECT_EQ(k, nullptr);
  }
  Settings.KermitSlots = 1;
}

}  // namespace
