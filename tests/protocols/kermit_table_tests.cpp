// The Kermit sender and receiver as tables: each case puts a machine in a state, puts
// what the far end sent on the line (or lets the state's wait run out, or the user stop
// it, or the carrier fall), runs one step, and checks the state it went to, the packets
// it sent and the step's answer. The packets on the line are built here from the
// published packet layout (MARK, LEN, SEQ, TYPE, DATA, CHECK, EOL), and what the machine
// sent is read back the same way. The peers (kermit_peer_tests against gkermit and
// C-Kermit, the far end, the fault relay) test the same machines as a whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "protocols/kermit.h"
#include "machine_table.h"
#include "step_line.h"
#include "support/host_files.h"

namespace {

using step_line::StepLine;

using machine_table::Event;
using Case = machine_table::Case<KermitRecord>;
using Driver = machine_table::Driver<KermitRecord>;

// ---- the packet layout ----

char ToChar(size_t x) { return static_cast<char>(x + 32); }
int UnChar(char c) { return static_cast<uint8_t>(c) - 32; }

size_t CheckLength(char chkt) { return chkt == '3' ? 3 : chkt == '2' ? 2 : 1; }

// The block check of the characters from LEN to the end of DATA: type 1 the folded sum,
// type 2 the 12-bit sum, type 3 the CRC (polynomial x^16+x^12+x^5+1, low bit first).
std::string Check(const std::string& body, char chkt) {
  uint32_t sum = 0;
  for (char c : body) sum += static_cast<uint8_t>(c);
  if (chkt == '2') return {ToChar((sum >> 6) & 63), ToChar(sum & 63)};
  if (chkt == '3') {
    uint16_t crc = 0;
    for (char c : body) {
      crc ^= static_cast<uint8_t>(c);
      for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return {ToChar((crc >> 12) & 15), ToChar((crc >> 6) & 63), ToChar(crc & 63)};
  }
  return {ToChar((sum + ((sum & 192) >> 6)) & 63)};
}

std::string Packet(char type, int seq, const std::string& data = "", char chkt = '1') {
  std::string body;
  body += ToChar(2 + data.size() + CheckLength(chkt));
  body += ToChar(seq);
  body += type;
  body += data;
  return "\x01" + body + Check(body, chkt) + "\r";
}

// The same packet with its last check character wrong.
std::string Damaged(char type, int seq, const std::string& data = "", char chkt = '1') {
  std::string p = Packet(type, seq, data, chkt);
  p[p.size() - 2] = p[p.size() - 2] == '!' ? '"' : '!';
  return p;
}

// A Send-Init data field: MAXL 80, TIME 5, no padding, EOL CR, QCTL '#', QBIN 'Y', the check
// type and REPT '~'.
std::string InitField(char chkt) { return std::string("p% @-#Y") + chkt + "~"; }

// One packet in words: its type and number, then its data ("S0 init maxl 80 chkt 3" for a
// Send-Init or its answer). A packet whose check is wrong under chkt and under type 1 (the
// S exchange's) is "bad check".
std::string Word(const std::string& packet, char chkt) {
  if (packet.size() < 4) return "cut";
  const int len = UnChar(packet[0]);
  if (len < 3 || static_cast<size_t>(len) + 1 > packet.size()) return "cut";
  const std::string head = std::to_string(UnChar(packet[1]));
  const char type = packet[2];
  for (char use : {chkt, '1'}) {
    const size_t n = CheckLength(use);
    if (static_cast<size_t>(len) < 2 + n) continue;
    const std::string data = packet.substr(3, len - 2 - n);
    if (packet.substr(3 + data.size(), n) != Check(packet.substr(0, 3 + data.size()), use)) continue;
    if (type == 'S' || (type == 'Y' && data.size() >= 9)) {
      return std::string(1, type) + head + " init maxl " + std::to_string(UnChar(data[0])) + " chkt " + data[7];
    }
    return std::string(1, type) + head + (data.empty() ? "" : " " + data);
  }
  return "bad check";
}

// What went out, packet by packet ("N2, Y3"); bytes outside a packet are shown as "junk".
std::string Describe(const std::string& sent, char chkt) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < sent.size()) {
    if (sent[at] != '\x01') {
      words.push_back("junk");
      break;
    }
    const size_t end = sent.find('\r', at);
    words.push_back(Word(sent.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1), chkt));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

std::string Words(const KermitRecord* k, const std::string& sent) {
  return Describe(sent, k->InitDone ? static_cast<char>(k->Agreed.Chkt) : '1');
}

const std::string kSync = "Failed to syncronize protocol";
const std::string kCancelled = "Transfer cancelled";

// ---- the records ----

void Make(KermitRecord*& k, PortRecord* port) { KermitInitWith(k, port, KmOwnParameters(1), KmSlotOptions(1)); }
void MakeWindow(KermitRecord*& k, PortRecord* port) {
  KermitInitWith(k, port, KmOwnParameters(4), KmSlotOptions(4));
}
void PrepareReceive(KermitRecord* k) { KermitReceivePrepare(k); }
void PrepareSend(KermitRecord* k) {
  SetFileMask(k, "C:\\UP.TXT");
  KermitTransmitPrepare(k);
}

// The Send-Init exchange is over, with check type chkt.
void Agreed(KermitRecord* k, char chkt = '1') {
  k->InitDone = true;
  k->Reader.InitDone = true;
  k->Agreed.Chkt = static_cast<uint8_t>(chkt);
  k->Reader.Chkt = static_cast<uint8_t>(chkt);
}
void Errors(KermitRecord* k, uint16_t n) { k->Common->BlockErrors = n; }
// The retries of the exchange before the last one: the next retry is the tenth.
void NineErrors(KermitRecord* k) { Errors(k, 9); }
// All ten retries used: the next one fails.
void TenErrors(KermitRecord* k) { Errors(k, 10); }

// The carrier fell a while ago and nothing has come since.
void LineGone(KermitRecord* k) {
  StepLine::Current().SetCarrier(false);
  k->Carrier.Seen = true;
  k->Carrier.Down = true;
  k->Carrier.InUsedAtFall = 0;
  TimerStart(k->Carrier.Timer, 0);
  StepLine::Current().Advance(2);
}

// ---- sender ----

// Slot 1 of an empty window holds the F, Z or B packet numbered seq.
void Slot1(KermitRecord* k, const std::string& data, uint16_t seq) {
  Agreed(k);
  std::memcpy(k->WindowBuffer, data.data(), data.size());
  k->Slots[1] = KmSlot{true, static_cast<uint16_t>(data.size()), seq, false, 0};
  k->Common->BlockNumber = seq;
}
void FileOffered(KermitRecord* k) { Slot1(k, "UP.TXT", 1); }
void EofSent(KermitRecord* k) { Slot1(k, "", 3); }
void BreakSent(KermitRecord* k) { Slot1(k, "", 4); }

// count data packets in flight from slot 1, numbered from first, each "abc", sent in
// slot order; the window has size slots.
void InFlight(KermitRecord* k, uint8_t size, uint16_t first, uint8_t count) {
  Agreed(k);
  k->WindowSize = size;
  for (KmSlot& s : k->Slots) s = KmSlot{};
  for (uint8_t i = 0; i < count; ++i) {
    std::memcpy(k->WindowBuffer + static_cast<size_t>(i) * k->SlotSize, "abc", 3);
    k->Slots[i + 1] = KmSlot{true, 3, static_cast<uint16_t>((first + i) & 63), false, 0};
    k->SentAt[i + 1] = i + 1u;
  }
  k->SendCount = count;
  k->OldestSlot = 1;
  k->CurrentSlot = count;
  k->InWindow = count;
  k->ResendSlot = 1;
  k->NoMoreData = true;
  k->Common->BlockNumber = (first + count - 1) & 63;
}
// Stop and wait: packet 2 is out.
void OneOut(KermitRecord* k) { InFlight(k, 1, 2, 1); }
// A window of four: packets 2 to 5 are out.
void FourOut(KermitRecord* k) { InFlight(k, 4, 2, 4); }

// The file's next bytes wait to be put in a packet.
void DataToSend(KermitRecord* k) {
  Agreed(k);
  k->WindowSize = 1;
  k->InWindow = 0;
  k->OldestSlot = k->CurrentSlot = 1;
  std::memcpy(k->ChunkBuffer, "hello", 5);
  k->ChunkLength = 5;
  k->ChunkIndex = 0;
  k->FileEnded = true;
  k->NoMoreData = false;
  k->Common->BlockNumber = 1;
}

bool NoFile(TransferRecord*, std::string&) { return false; }

class KermitTable : public ::testing::Test {
 protected:
  KermitTable() { host_files::WriteHostFile(line_.dir() + "/up.txt", "hello"); }

  void Run(const Case& c, bool receiver, bool window = false) {
    const Driver receive = {KermitReceiveMachine(), window ? MakeWindow : Make, PrepareReceive,
                            KermitReceiveStep, KermitDone, Words};
    const Driver send = {KermitTransmitMachine(), window ? MakeWindow : Make, PrepareSend,
                         KermitTransmitStep, KermitDone, Words};
    machine_table::Run(line_, receiver ? receive : send, c);
  }
  StepLine line_;
};

TEST_F(KermitTable, SenderHandshakeAndFileStates) {
  const std::string ack_init = Packet('Y', 0, InitField('1'));
  const Case cases[] = {
      {"Send-Init", KmTx::SendInit, nullptr, "", Event::kNone, KmTx::WaitInit, "S0 init maxl 80 chkt 3", 1},
      {"waiting for its answer", KmTx::WaitInit, nullptr, "", Event::kNone, KmTx::WaitInit, "", 1},
      {"its answer", KmTx::WaitInit, nullptr, ack_init, Event::kNone, KmTx::OpenFirst, "", 0, CommOk},
      {"an answer in part", KmTx::WaitInit, nullptr, ack_init.substr(0, 6), Event::kNone, KmTx::WaitInit, "", 1},
      {"an answer under another number", KmTx::WaitInit, nullptr, Packet('Y', 1, InitField('1')), Event::kNone,
       KmTx::SendInit, "", 0},
      {"a NAK: Send-Init again", KmTx::WaitInit, nullptr, Packet('N', 0), Event::kNone, KmTx::SendInit, "", 0},
      {"a damaged answer", KmTx::WaitInit, nullptr, Damaged('Y', 0, InitField('1')), Event::kNone,
       KmTx::SendInit, "", 0},
      {"no answer", KmTx::WaitInit, nullptr, "", Event::kLate, KmTx::SendInit, "", 0},
      {"the tenth time without an answer still asks", KmTx::WaitInit, NineErrors, "", Event::kLate,
       KmTx::SendInit, "", 0},
      {"the eleventh fails", KmTx::WaitInit, TenErrors, "", Event::kLate, KmTx::Failure, "", 0},
      {"the peer's error", KmTx::WaitInit, nullptr, Packet('E', 0, "no"), Event::kNone, KmTx::Failure, "", 0,
       Xfer::Cancelled},
      {"stopped: the error waits for a packet", KmTx::WaitInit, nullptr, "", Event::kStopped,
       KmTx::Cancelling, "", 1, Xfer::Cancelled},
      {"the carrier gone: the failure at once", KmTx::WaitInit, LineGone, "", Event::kNone, KmTx::Done, "", 2,
       CommTimeout},
      {"the first file", KmTx::OpenFirst, nullptr, "", Event::kNone, KmTx::SendFile, "", 0},
      {"no file at all", KmTx::OpenFirst, [](KermitRecord* k) { k->Common->NextFileHook = NoFile; }, "",
       Event::kNone, KmTx::Failure, "", 0, Xfer::Cancelled},
      {"its name", KmTx::SendFile, FileOffered, "", Event::kNone, KmTx::WaitFile, "F1 UP.TXT", 1},
      {"waiting for the name's answer", KmTx::WaitFile, FileOffered, "", Event::kNone, KmTx::WaitFile, "", 1},
      {"the name acknowledged", KmTx::WaitFile, FileOffered, Packet('Y', 1), Event::kNone, KmTx::Fill, "", 0},
      {"a NAK for the next: acknowledged", KmTx::WaitFile, FileOffered, Packet('N', 2), Event::kNone,
       KmTx::Fill, "", 0},
      {"a NAK for the name", KmTx::WaitFile, FileOffered, Packet('N', 1), Event::kNone, KmTx::SendFile, "", 0},
      {"the answer to the packet before", KmTx::WaitFile, FileOffered, Packet('Y', 0), Event::kNone,
       KmTx::SendFile, "", 0},
      {"a late answer to another packet", KmTx::WaitFile, FileOffered, Packet('Y', 7), Event::kNone,
       KmTx::WaitFile, "", 1},
      {"no answer to the name", KmTx::WaitFile, FileOffered, "", Event::kLate, KmTx::SendFile, "", 0},
      {"no answer the eleventh time", KmTx::WaitFile,
       [](KermitRecord* k) {
         FileOffered(k);
         TenErrors(k);
       },
       "", Event::kLate, KmTx::Failure, "", 0},
      {"the receiver's error", KmTx::WaitFile, FileOffered, Packet('E', 1, "disk full"), Event::kNone,
       KmTx::Failure, "", 0, Xfer::Cancelled},
  };
  for (const Case& c : cases) Run(c, false);
}

TEST_F(KermitTable, SenderDataStates) {
  const Case cases[] = {
      {"a packet filled", KmTx::Fill, DataToSend, "", Event::kNone, KmTx::SendData, "", 1},
      {"the file all sent", KmTx::Fill,
       [](KermitRecord* k) {
         DataToSend(k);
         k->NoMoreData = true;
       },
       "", Event::kNone, KmTx::EndFile, "", 0},
      {"the window full", KmTx::Fill, OneOut, "", Event::kNone, KmTx::WaitData, "", 1},
      {"the packet goes", KmTx::SendData, OneOut, "", Event::kNone, KmTx::WaitData, "D2 abc", 1},
      {"no room in the ring", KmTx::SendData,
       [](KermitRecord* k) {
         OneOut(k);
         StepLine::Current().HoldInRing(step_line::kRingSize - 10);
       },
       "", Event::kNone, KmTx::SendData, "", 1},
      {"no room within the wait", KmTx::SendData,
       [](KermitRecord* k) {
         OneOut(k);
         StepLine::Current().HoldInRing(step_line::kRingSize - 10);
       },
       "", Event::kLate, KmTx::Failure, "", 0, CommTimeout},
      {"waiting for the ACK", KmTx::WaitData, OneOut, "", Event::kNone, KmTx::WaitData, "", 1},
      {"the ACK", KmTx::WaitData, OneOut, Packet('Y', 2), Event::kNone, KmTx::Fill, "", 0},
      {"the ACK that refuses the file", KmTx::WaitData, OneOut, Packet('Y', 2, "X"), Event::kNone,
       KmTx::SendEof, "", 0},
      {"a NAK for it", KmTx::WaitData, OneOut, Packet('N', 2), Event::kNone, KmTx::SendData, "", 1},
      {"a NAK for the next: acknowledged", KmTx::WaitData, OneOut, Packet('N', 3), Event::kNone, KmTx::Fill,
       "", 0},
      {"the ACK before, repeated", KmTx::WaitData, OneOut, Packet('Y', 1), Event::kNone, KmTx::SendData, "", 1},
      {"an ACK for another packet", KmTx::WaitData, OneOut, Packet('Y', 9), Event::kNone, KmTx::WaitData, "",
       1},
      {"not an answer", KmTx::WaitData, OneOut, Packet('D', 2, "x"), Event::kNone, KmTx::SendData, "", 1},
      {"a damaged answer", KmTx::WaitData, OneOut, Damaged('Y', 2), Event::kNone, KmTx::SendData, "", 1},
      {"no answer", KmTx::WaitData, OneOut, "", Event::kLate, KmTx::SendData, "", 1},
      {"no answer the eleventh time", KmTx::WaitData,
       [](KermitRecord* k) {
         OneOut(k);
         TenErrors(k);
       },
       "", Event::kLate, KmTx::Failure, "", 0},
      {"the peer's error", KmTx::WaitData, OneOut, Packet('E', 2, "no"), Event::kNone, KmTx::Failure, "", 0,
       Xfer::Cancelled},
      {"stopped while waiting", KmTx::WaitData, OneOut, "", Event::kStopped, KmTx::Cancelling, "", 1,
       Xfer::Cancelled},
      {"the file's end", KmTx::EndFile, OneOut, "", Event::kNone, KmTx::SendEof, "", 0},
      {"Z", KmTx::SendEof, EofSent, "", Event::kNone, KmTx::WaitEof, "Z3", 1},
      {"Z acknowledged, no more files", KmTx::WaitEof,
       [](KermitRecord* k) {
         EofSent(k);
         k->Common->NextFileHook = NoFile;
       },
       Packet('Y', 3), Event::kNone, KmTx::EndBatch, "", 0},
      {"Z acknowledged, the next file", KmTx::WaitEof, EofSent, Packet('Y', 3), Event::kNone, KmTx::SendFile,
       "", 0},
      {"Z acknowledged, the batch stopped", KmTx::WaitEof,
       [](KermitRecord* k) {
         EofSent(k);
         k->StopBatch = true;
       },
       Packet('Y', 3), Event::kNone, KmTx::EndBatch, "", 0},
      {"a NAK for Z", KmTx::WaitEof, EofSent, Packet('N', 3), Event::kNone, KmTx::SendEof, "", 0},
      {"an answer about another packet", KmTx::WaitEof, EofSent, Packet('Y', 9), Event::kNone, KmTx::WaitEof,
       "", 1},
      {"no answer to Z", KmTx::WaitEof, EofSent, "", Event::kLate, KmTx::SendEof, "", 0},
      {"the batch's end", KmTx::EndBatch, EofSent, "", Event::kNone, KmTx::SendBreak, "", 0},
      {"B", KmTx::SendBreak, BreakSent, "", Event::kNone, KmTx::WaitBreak, "B4", 1},
      {"B acknowledged", KmTx::WaitBreak, BreakSent, Packet('Y', 4), Event::kNone, KmTx::Success, "", 0},
      {"a damaged answer to B", KmTx::WaitBreak, BreakSent, Damaged('Y', 4), Event::kNone, KmTx::SendBreak,
       "", 0},
      {"no answer to B the tenth time", KmTx::WaitBreak,
       [](KermitRecord* k) {
         BreakSent(k);
         NineErrors(k);
       },
       "", Event::kLate, KmTx::SendBreak, "", 0},
      {"no answer to B the eleventh time", KmTx::WaitBreak,
       [](KermitRecord* k) {
         BreakSent(k);
         TenErrors(k);
       },
       "", Event::kLate, KmTx::Failure, "", 0},
  };
  for (const Case& c : cases) Run(c, false);
}

TEST_F(KermitTable, SenderWindow) {
  const Case cases[] = {
      {"the oldest acknowledged: the window moves", KmTx::WaitData, FourOut, Packet('Y', 2), Event::kNone,
       KmTx::Fill, "", 0},
      {"a later one acknowledged: the oldest again at once", KmTx::WaitData, FourOut, Packet('Y', 3),
       Event::kNone, KmTx::SendData, "", 1},
      {"a NAK for one of them", KmTx::WaitData, FourOut, Packet('N', 4), Event::kNone, KmTx::SendData, "", 1},
      {"a NAK after the newest: all arrived", KmTx::WaitData, FourOut, Packet('N', 6), Event::kNone,
       KmTx::Fill, "", 0},
      {"a damaged answer names none", KmTx::WaitData, FourOut, Damaged('Y', 3), Event::kNone, KmTx::WaitData,
       "", 1},
      {"a damaged answer the eleventh time", KmTx::WaitData,
       [](KermitRecord* k) {
         FourOut(k);
         TenErrors(k);
       },
       Damaged('Y', 3), Event::kNone, KmTx::Failure, "", 0},
      {"no answer: the oldest again", KmTx::WaitData, FourOut, "", Event::kLate, KmTx::SendData, "", 1},
      {"no answer, the oldest sent again nine times", KmTx::WaitData,
       [](KermitRecord* k) {
         FourOut(k);
         k->Slots[1].Retries = 9;
       },
       "", Event::kLate, KmTx::Failure, "", 0},
      {"a NAK for a packet sent again nine times", KmTx::WaitData,
       [](KermitRecord* k) {
         FourOut(k);
         k->Slots[3].Retries = 9;
       },
       Packet('N', 4), Event::kNone, KmTx::Failure, "", 0},
      {"a NAK for one sent again eight times", KmTx::WaitData,
       [](KermitRecord* k) {
         FourOut(k);
         k->Slots[3].Retries = 8;
       },
       Packet('N', 4), Event::kNone, KmTx::SendData, "", 1},
      {"the packet a NAK named goes", KmTx::SendData,
       [](KermitRecord* k) {
         FourOut(k);
         std::memcpy(k->WindowBuffer + 2 * k->SlotSize, "xyz", 3);
         k->ResendSlot = 3;
       },
       "", Event::kNone, KmTx::WaitData, "D4 xyz", 1},
      {"nothing yet, room in the window", KmTx::WaitData,
       [](KermitRecord* k) {
         InFlight(k, 4, 2, 2);
         k->NoMoreData = false;
       },
       "", Event::kNone, KmTx::Fill, "", 0},
  };
  for (const Case& c : cases) Run(c, false, true);
}

// Two answers in turn: the ACK of a later packet is kept, and the ACK of the oldest then
// moves the window past both.
TEST_F(KermitTable, SenderWindowMovesPastEveryAcknowledgedPacket) {
  line_.Reset();
  KermitRecord* k = nullptr;
  MakeWindow(k, line_.port());
  ASSERT_NE(k, nullptr);
  PrepareSend(k);
  FourOut(k);
  k->SentAt[1] = 5;  // the oldest went again after the others: no answer says it was lost
  TimerStart(k->ReplyTimer, k->Common->HandshakeWait);
  for (const int seq : {3, 2}) {
    k->State = KmTx::WaitData;
    line_.Arrive(Packet('Y', seq));
    EXPECT_EQ(KermitTransmitStep(k), StepAnswer::RunAgain) << seq;
    EXPECT_EQ(k->State, KmTx::Fill) << seq;
  }
  EXPECT_EQ(Words(k, line_.TakeSent()), "");
  EXPECT_EQ(k->InWindow, 2);
  EXPECT_EQ(k->OldestSlot, 3);
  EXPECT_EQ(k->Slots[k->OldestSlot].SlotSeq, 4);
  KermitDone(k);
}

TEST_F(KermitTable, SenderEnds) {
  const Case cases[] = {
      {"success", KmTx::Success, nullptr, "", Event::kNone, KmTx::Done, "", 2, CommOk},
      {"a batch the receiver stopped", KmTx::Success, [](KermitRecord* k) { k->StopBatch = true; }, "",
       Event::kNone, KmTx::Done, "", 2, Xfer::Cancelled},
      {"after the stop, nothing yet", KmTx::Cancelling, nullptr, "", Event::kNone, KmTx::Cancelling, "", 1},
      {"after the stop, the next packet is answered with the error", KmTx::Cancelling, nullptr, Packet('Y', 0),
       Event::kNone, KmTx::Failure, "E1 " + kCancelled, 0, Xfer::Cancelled},
      {"after the stop, no packet within the wait", KmTx::Cancelling, nullptr, "", Event::kLate, KmTx::Failure,
       "E1 " + kCancelled, 0, Xfer::Cancelled},
      {"failure", KmTx::Failure, nullptr, "", Event::kNone, KmTx::Done, "", 2, Xfer::Cancelled},
      {"failure keeps its code", KmTx::Failure, [](KermitRecord* k) { k->SavedStatus = CommTimeout; }, "",
       Event::kNone, KmTx::Done, "", 2, CommTimeout},
      {"a stop is not asked once ending", KmTx::Success, nullptr, "", Event::kStopped, KmTx::Done, "", 2,
       CommOk},
      {"the carrier is not watched once ending", KmTx::Success, LineGone, "", Event::kNone, KmTx::Done, "", 2,
       CommOk},
      {"the carrier gone after the stop: the outcome stays the cancel", KmTx::Cancelling,
       [](KermitRecord* k) {
         LineGone(k);
         k->SavedStatus = Xfer::Cancelled;
       },
       "", Event::kNone, KmTx::Done, "", 2, Xfer::Cancelled},
      {"done", KmTx::Done, nullptr, "", Event::kNone, KmTx::Done, "", 2},
  };
  for (const Case& c : cases) Run(c, false);
}

// ---- receiver ----

// The Send-Init exchange is over, packet expected is next; with a window of size.
void Receiving(KermitRecord* k, uint16_t expected, uint8_t size = 1, char chkt = '1') {
  Agreed(k, chkt);
  k->WindowSize = size;
  k->ExpectedSeq = expected;
  k->NextNew = expected;
  for (KmSlot& s : k->Slots) s = KmSlot{};
  k->OldestSlot = k->CurrentSlot = 1;
  k->Common->BlockNumber = (expected - 1) & 63;
}
void FileNext(KermitRecord* k) { Receiving(k, 1); }
void DataNext(KermitRecord* k) { Receiving(k, 2); }
void DataNextCrc(KermitRecord* k) { Receiving(k, 2, 1, '3'); }
void WindowNext(KermitRecord* k) { Receiving(k, 2, 4); }
// A window of four: 2 missing, 3 kept.
void GapAt2(KermitRecord* k) {
  WindowNext(k);
  std::memcpy(k->WindowBuffer + k->SlotSize, "def", 3);
  k->Slots[2] = KmSlot{true, 3, 3, true, 0};
  k->NextNew = 4;
}
// The file's last bytes are waiting to be written.
void LastBytes(KermitRecord* k) {
  DataNext(k);
  std::memcpy(k->ChunkBuffer, "xyz", 3);
  k->ChunkFill = 3;
}

TEST_F(KermitTable, ReceiverHandshakeAndFileStates) {
  const Case cases[] = {
      {"the start", KmRx::Start, nullptr, "", Event::kNone, KmRx::WaitInit, "", 1},
      {"waiting for Send-Init", KmRx::WaitInit, nullptr, "", Event::kNone, KmRx::WaitInit, "", 1},
      {"Send-Init answered", KmRx::WaitInit, nullptr, Packet('S', 0, InitField('3')), Event::kNone,
       KmRx::WaitFile, "Y0 init maxl 80 chkt 3", 1},
      {"another packet first", KmRx::WaitInit, nullptr, Packet('F', 1, "A.TXT"), Event::kNone, KmRx::WaitInit,
       "", 1},
      {"a damaged Send-Init", KmRx::WaitInit, nullptr, Damaged('S', 0, InitField('3')), Event::kNone,
       KmRx::WaitInit, "", 1},
      {"none yet", KmRx::WaitInit, nullptr, "", Event::kLate, KmRx::WaitInit, "", 1},
      {"none the tenth time", KmRx::WaitInit, NineErrors, "", Event::kLate, KmRx::WaitInit, "", 1},
      {"none the eleventh time", KmRx::WaitInit, TenErrors, "", Event::kLate, KmRx::Failure, "", 0,
       CommTimeout},
      {"the sender's error", KmRx::WaitInit, nullptr, Packet('E', 0, "no"), Event::kNone, KmRx::Failure, "", 0,
       Xfer::Cancelled},
      {"stopped", KmRx::WaitInit, nullptr, "", Event::kStopped, KmRx::Cancelling, "", 1, Xfer::Cancelled},
      {"the carrier gone: the failure at once", KmRx::WaitInit, LineGone, "", Event::kNone, KmRx::Done, "", 2,
       CommTimeout},
      {"a file", KmRx::WaitFile, FileNext, Packet('F', 1, "A.TXT"), Event::kNone, KmRx::WaitData, "Y1", 1},
      {"a file refused", KmRx::WaitFile,
       [](KermitRecord* k) {
         FileNext(k);
         k->Common->AcceptFileHook = [](TransferRecord*) { return false; };
       },
       Packet('F', 1, "A.TXT"), Event::kNone, KmRx::Failure, "E1 " + kCancelled, 0, Xfer::FileRefused},
      {"Send-Init again: our answer was lost", KmRx::WaitFile, FileNext, Packet('S', 0, InitField('1')),
       Event::kNone, KmRx::WaitFile, "Y0 init maxl 80 chkt 1", 1},
      {"Z again: our answer was lost", KmRx::WaitFile, FileNext, Packet('Z', 0), Event::kNone, KmRx::WaitFile,
       "Y0", 1},
      {"Z again the eleventh time", KmRx::WaitFile,
       [](KermitRecord* k) {
         FileNext(k);
         TenErrors(k);
       },
       Packet('Z', 0), Event::kNone, KmRx::Failure, "Y0, E1 " + kSync, 0},
      {"X", KmRx::WaitFile, FileNext, Packet('X', 1), Event::kNone, KmRx::WaitFile, "", 1},
      {"the batch's end", KmRx::WaitFile, FileNext, Packet('B', 1), Event::kNone, KmRx::Success, "Y1", 0},
      {"data before a file", KmRx::WaitFile, FileNext, Packet('D', 1, "abc"), Event::kNone, KmRx::Failure,
       "E1 " + kSync, 0, Xfer::Cancelled},
      {"a damaged packet", KmRx::WaitFile, FileNext, Damaged('F', 1, "A.TXT"), Event::kNone, KmRx::WaitFile,
       "N1", 1, Xfer::BadCheck},
      {"none in time", KmRx::WaitFile, FileNext, "", Event::kLate, KmRx::WaitFile, "N1", 1, CommTimeout},
      {"none the tenth time", KmRx::WaitFile,
       [](KermitRecord* k) {
         FileNext(k);
         NineErrors(k);
       },
       "", Event::kLate, KmRx::WaitFile, "N1", 1},
      {"none the eleventh time", KmRx::WaitFile,
       [](KermitRecord* k) {
         FileNext(k);
         TenErrors(k);
       },
       "", Event::kLate, KmRx::Failure, "N1", 0, CommTimeout},
      {"the sender's error", KmRx::WaitFile, FileNext, Packet('E', 1, "no"), Event::kNone, KmRx::Failure, "",
       0, Xfer::Cancelled},
  };
  for (const Case& c : cases) Run(c, true);
}

TEST_F(KermitTable, ReceiverDataStates) {
  const Case cases[] = {
      {"waiting for data", KmRx::WaitData, DataNext, "", Event::kNone, KmRx::WaitData, "", 1},
      {"the data expected", KmRx::WaitData, DataNext, Packet('D', 2, "abc"), Event::kNone, KmRx::WaitData, "Y2",
       1},
      {"with check type 3", KmRx::WaitData, DataNextCrc, Packet('D', 2, "abc", '3'), Event::kNone,
       KmRx::WaitData, "Y2", 1},
      {"a type 1 check where type 3 was agreed", KmRx::WaitData, DataNextCrc, Packet('D', 2, "abc"),
       Event::kNone, KmRx::WaitData, "N2", 1},
      {"a repeat of the one before", KmRx::WaitData, DataNext, Packet('D', 1, "abc"), Event::kNone,
       KmRx::WaitData, "Y1", 1},
      {"one ahead of the window", KmRx::WaitData, DataNext, Packet('D', 3, "abc"), Event::kNone, KmRx::WaitData,
       "", 1},
      {"a field that does not decode", KmRx::WaitData, DataNext, Packet('D', 2, "ab#"), Event::kNone,
       KmRx::WaitData, "N2", 1, Xfer::BadCheck},
      {"a field that does not decode the eleventh time", KmRx::WaitData,
       [](KermitRecord* k) {
         DataNext(k);
         TenErrors(k);
       },
       Packet('D', 2, "ab#"), Event::kNone, KmRx::Failure, "N2", 0, Xfer::BadCheck},
      {"the file's end", KmRx::WaitData, LastBytes, Packet('Z', 2), Event::kNone, KmRx::WaitFile, "Y2", 1,
       CommOk, "xyz"},
      {"the file dropped by the sender", KmRx::WaitData, LastBytes, Packet('Z', 2, "D"), Event::kNone,
       KmRx::Failure, "E2 " + kCancelled, 0, Xfer::Cancelled},
      {"F again: our answer was lost", KmRx::WaitData, DataNext, Packet('F', 1, "A.TXT"), Event::kNone,
       KmRx::WaitData, "Y1", 1},
      {"F again the eleventh time", KmRx::WaitData,
       [](KermitRecord* k) {
         DataNext(k);
         TenErrors(k);
       },
       Packet('F', 1, "A.TXT"), Event::kNone, KmRx::Failure, "Y1, E2 " + kSync, 0},
      {"Z out of sequence", KmRx::WaitData, DataNext, Packet('Z', 5), Event::kNone, KmRx::WaitData, "", 1},
      {"B in a file", KmRx::WaitData, DataNext, Packet('B', 2), Event::kNone, KmRx::Failure, "E2 " + kSync, 0,
       Xfer::Cancelled},
      {"a damaged packet", KmRx::WaitData, DataNext, Damaged('D', 2, "abc"), Event::kNone, KmRx::WaitData,
       "N2", 1, Xfer::BadCheck},
      {"none in time", KmRx::WaitData, DataNext, "", Event::kLate, KmRx::WaitData, "N2", 1, CommTimeout},
      {"none the eleventh time", KmRx::WaitData,
       [](KermitRecord* k) {
         DataNext(k);
         TenErrors(k);
       },
       "", Event::kLate, KmRx::Failure, "N2", 0, CommTimeout},
      {"the sender's error", KmRx::WaitData, DataNext, Packet('E', 2, "no"), Event::kNone, KmRx::Failure, "", 0,
       Xfer::Cancelled},
      {"stopped", KmRx::WaitData, DataNext, "", Event::kStopped, KmRx::Cancelling, "", 1, Xfer::Cancelled},
  };
  for (const Case& c : cases) Run(c, true);
}

TEST_F(KermitTable, ReceiverWindow) {
  const Case cases[] = {
      {"one after a gap: the gap asked for, this one acknowledged", KmRx::WaitData, WindowNext,
       Packet('D', 3, "def"), Event::kNone, KmRx::WaitData, "N2, Y3", 1},
      {"the gap filled", KmRx::WaitData, GapAt2, Packet('D', 2, "abc"), Event::kNone, KmRx::WaitData, "Y2", 1},
      {"one kept, again", KmRx::WaitData, GapAt2, Packet('D', 3, "def"), Event::kNone, KmRx::WaitData, "Y3", 1},
      {"Z with the gap open: the gap asked for", KmRx::WaitData, GapAt2, Packet('Z', 4), Event::kNone,
       KmRx::WaitData, "N2", 1, KmCode::MissingPacket},
      {"Z with the gap open the eleventh time", KmRx::WaitData,
       [](KermitRecord* k) {
         GapAt2(k);
         TenErrors(k);
       },
       Packet('Z', 4), Event::kNone, KmRx::Failure, "N2, E2 " + kSync, 0, KmCode::MissingPacket},
      {"a damaged packet: the ones after tell", KmRx::WaitData, WindowNext, Damaged('D', 2, "abc"),
       Event::kNone, KmRx::WaitData, "", 1, Xfer::BadCheck},
      {"a damaged packet the eleventh time", KmRx::WaitData,
       [](KermitRecord* k) {
         WindowNext(k);
         TenErrors(k);
       },
       Damaged('D', 2, "abc"), Event::kNone, KmRx::Failure, "", 0, Xfer::BadCheck},
      {"none in time: the lowest missing asked for", KmRx::WaitData, GapAt2, "", Event::kLate, KmRx::WaitData,
       "N2", 1, CommTimeout},
  };
  for (const Case& c : cases) Run(c, true, true);
}

TEST_F(KermitTable, ReceiverEnds) {
  const Case cases[] = {
      {"success", KmRx::Success, nullptr, "", Event::kNone, KmRx::Done, "", 2, CommOk},
      {"after the stop, nothing yet", KmRx::Cancelling, nullptr, "", Event::kNone, KmRx::Cancelling, "", 1},
      {"after the stop, the next packet is answered with the error", KmRx::Cancelling, DataNext,
       Packet('D', 2, "abc"), Event::kNone, KmRx::Failure, "E2 " + kCancelled, 0, Xfer::Cancelled},
      {"failure", KmRx::Failure, nullptr, "", Event::kNone, KmRx::Done, "", 2, Xfer::Cancelled},
      {"a stop is not asked once ending", KmRx::Success, nullptr, "", Event::kStopped, KmRx::Done, "", 2,
       CommOk},
      {"done", KmRx::Done, nullptr, "", Event::kNone, KmRx::Done, "", 2},
  };
  for (const Case& c : cases) Run(c, true);
}

// The tables themselves: what the rows say of each state, which states the machines have.
TEST(KermitRows, WaitsStopsAndEndsWhereTheMachinesDo) {
  struct Expect {
    const StateMachine<KermitRecord>& machine;
    std::set<uint8_t> waits, cancellable, ends;
  };
  const Expect machines[] = {
      {KermitTransmitMachine(),
       {KmTx::WaitInit, KmTx::WaitFile, KmTx::SendData, KmTx::WaitData, KmTx::WaitEof, KmTx::WaitBreak,
        KmTx::Cancelling},
       {KmTx::SendInit, KmTx::WaitInit, KmTx::OpenFirst, KmTx::SendFile, KmTx::WaitFile, KmTx::Fill,
        KmTx::SendData, KmTx::WaitData, KmTx::EndFile, KmTx::SendEof, KmTx::WaitEof, KmTx::EndBatch,
        KmTx::SendBreak, KmTx::WaitBreak},
       {2, 6, 10, KmTx::Done}},
      {KermitReceiveMachine(),
       {KmRx::WaitInit, KmRx::WaitFile, KmRx::WaitData, KmRx::Cancelling},
       {KmRx::Start, KmRx::WaitInit, KmRx::WaitFile, KmRx::WaitData},
       {23, 25, 27, KmRx::Done}},
  };
  for (const Expect& e : machines) {
    for (uint8_t i = 0; i < e.machine.RowCount; ++i) {
      const StateRow<KermitRecord>& row = e.machine.Rows[i];
      SCOPED_TRACE(static_cast<int>(row.Number));
      EXPECT_EQ((row.Flags & StateFlag::Waits) != 0, e.waits.count(row.Number) == 1);
      EXPECT_EQ((row.Flags & StateFlag::Cancellable) != 0, e.cancellable.count(row.Number) == 1);
      EXPECT_EQ((row.Flags & StateFlag::ShowsStatus) != 0, e.cancellable.count(row.Number) == 1);
      EXPECT_EQ((row.Flags & StateFlag::Ends) != 0, e.ends.count(row.Number) == 1);
      EXPECT_EQ(row.Handler == nullptr, e.ends.count(row.Number) == 1);
    }
  }
  EXPECT_EQ(KermitTransmitMachine().Rows[0].Number, KmTx::SendInit);
  EXPECT_EQ(KermitTransmitMachine().RowCount, KmTx::Done + 1);
  EXPECT_EQ(KermitReceiveMachine().Rows[0].Number, KmRx::Start);
  EXPECT_EQ(KermitReceiveMachine().RowCount, KmRx::Done - KmRx::Start + 1);
}

}  // namespace
