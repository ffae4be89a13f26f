#pragma once
// Kermit packets: the record, the packet format and its three check types, the
// incremental packet reader, the encoding of data fields (control and eighth-bit
// prefixes, repeat counts), the Send-Init parameters and their negotiation, and the
// small packets (ACK, NAK, error, cancel). The sender and receiver machines are in
// kermit.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/timers.h"
#include "protocols/framework.h"
#include "protocols/machine.h"

// Codes of the Kermit operations (CommStatus values).
namespace KmCode {
constexpr uint16_t MissingPacket = 2930;
constexpr uint16_t HeaderReady = 9937;
constexpr uint16_t HeaderPending = 9938;
constexpr uint16_t PacketReady = 9954;
constexpr uint16_t PacketPending = 9955;
}  // namespace KmCode

// Option bits of a Kermit transfer (the program sets the last two with KermitSlots 2..27).
namespace KermitOption {
constexpr uint16_t KeepDirectory = 0x0002;
constexpr uint16_t SendPath = 0x0008;
constexpr uint16_t ShowText = 0x1000;
constexpr uint16_t LongPackets = 0x2000;
constexpr uint16_t Windows = 0x4000;
}  // namespace KermitOption

// The messages of the error packets this side sends.
namespace KmMessage {
inline constexpr const char* Exists = "Not allowed to overwrite existing file";
inline constexpr const char* FileError = "Error opening or writing file";
inline constexpr const char* Sync = "Failed to syncronize protocol";
inline constexpr const char* Cancelled = "Transfer cancelled";
}  // namespace KmMessage

constexpr uint8_t KmMark = 0x01;
constexpr uint16_t KmBufferSize = 1024;
constexpr uint8_t KmMaxSlots = 27;
// The longest extended length a header can carry (LENX1 and LENX2 of 0..94).
constexpr uint16_t KmLongestLong = 95 * 95 - 1;
// The window buffer is one block of at most this many bytes (a segment).
constexpr uint32_t KmWindowBufferMax = 65535;
// The long length offered when the other side announces long packets without one.
constexpr uint16_t KmDefaultLong = 500;
// What a slot holds beyond the long length this side announces: peers count the length
// differently (one sends a packet a character longer than announced).
constexpr uint16_t KmLongSlack = 16;

constexpr uint8_t KmToChar(uint32_t x) { return static_cast<uint8_t>(x + 32); }
constexpr int KmUnChar(uint8_t c) { return static_cast<int>(c) - 32; }
constexpr uint8_t KmCtl(uint8_t x) { return static_cast<uint8_t>(x ^ 0x40); }

// The Send-Init parameters as values (the long length as one number).
struct KmParameters {
  uint8_t Maxl = 80;
  uint8_t Time = 5;
  uint8_t Npad = 0;
  uint8_t Padc = 0;
  uint8_t Eol = 13;
  uint8_t Qctl = '#';
  uint8_t Qbin = 'Y';
  uint8_t Chkt = '3';
  uint8_t Rept = '~';
  uint8_t Capas = 0;
  uint8_t Windo = 0;
  uint16_t LongLength = 0;
};
// The program's own parameters for a number of window slots (KermitSlots): with 1
// stop and wait with short packets; with 2..27 that many slots and long packets as long
// as the window buffer allows.
KmParameters KmOwnParameters(uint8_t slots = 1);
// The option bits that go with them.
uint16_t KmSlotOptions(uint8_t slots);
// The thirteen characters of a Send-Init data field for these parameters.
std::string KmEncodeInit(const KmParameters& p);

// The prefixes and switches the data-field encoding works with.
struct KmCoding {
  uint8_t Qctl = '#';
  uint8_t Qbin = 'Y';
  uint8_t Rept = '~';
  bool EightBit = false;
  bool Repeat = false;
  uint8_t RepeatMinimum = 4;
  // Control characters go bare except those a line or a peer may act on (see
  // KmKeepsPrefix); the other side's end-of-line character stays prefixed too.
  bool Bare = false;
  uint8_t Eol = 13;
};
// With Bare coding: whether a control character (either half) keeps its prefix.
bool KmKeepsPrefix(const KmCoding& k, uint8_t b);

// Encodes bytes from src[0..n) into out, as many as fit in capacity characters (whole
// encoded bytes only). Answers the number of source bytes consumed; out_length gets
// the characters written.
size_t KmEncodeData(const KmCoding& k, const uint8_t* src, size_t n, uint8_t* out, size_t capacity,
                    size_t& out_length);
// Decodes a data field. Every decoded byte goes to sink(byte, count); false when the
// field is malformed (a prefix with nothing after it, a repeat count outside 1-94).
// With sink null the field is only checked; total gets the decoded length either way.
using KmSink = void (*)(void* context, uint8_t byte, uint16_t count);
bool KmDecodeData(const KmCoding& k, const uint8_t* in, size_t n, KmSink sink, void* context,
                  uint32_t& total);

// What both sides settle on from the own parameters and the other side's Send-Init.
struct KmAgreement {
  KmCoding Coding;
  uint8_t Chkt = '1';          // check type in force after the exchange
  bool LongActive = false;
  uint16_t LongLength = 0;     // the longest long packet the other side takes (when LongActive)
  uint8_t WindowSize = 1;
  uint8_t SendMaxl = 80;       // the longest normal packet the other side takes
  uint8_t OwnCapas = 0;
  uint8_t OwnWindo = 1;
  uint8_t OwnQbin = 'Y';
  uint8_t OwnChkt = '1';
  uint8_t OwnRept = '~';       // the repeat prefix our answer announces
  uint8_t RemoteQctl = '#';    // the control prefix the other side's data fields use
};
// receiver: this side answers the other side's S (and adopts its check type); else
// this side sent the S and reads the answer.
KmAgreement KmNegotiate(const KmParameters& own, const uint8_t* remote, size_t n, bool receiver,
                        uint16_t options);

// The check characters of a packet: the sum and the CRC run over the characters from
// LEN to the last data character.
struct KmChecks {
  uint32_t Sum = 0;
  uint16_t Crc = 0;
  void Feed(uint8_t c);
};
// Check length for a check type character ("1", "2", "3"); 1 for anything else.
uint8_t KmCheckLength(uint8_t chkt);
// The check characters for a check type into out (1..3 of them); answers their count.
uint8_t KmCheckChars(uint8_t chkt, const KmChecks& checks, uint8_t out[3]);

// Builds a whole packet (mark to EOL, no padding) into out; answers its length. Long
// packets use the extended header when LEN would be 95 or more and long is true.
size_t KmBuildPacket(uint8_t type, uint8_t seq, const uint8_t* data, size_t n, uint8_t chkt,
                     bool long_allowed, uint8_t eol, uint8_t* out, size_t out_size);

// The incremental packet reader: bytes in one at a time, across any number of steps.
struct KmReader {
  uint8_t* Data = nullptr;         // KmBufferSize bytes: the data field
  uint8_t HeaderStep = 0;          // 0 waiting for the mark, 1..6 in the header
  uint8_t DataStep = 0;            // 0 data, 1..3 check characters
  bool InHeader = true;
  bool ExtendedHeader = false;
  bool LongAllowed = false;        // an extended header is damage unless long packets were agreed
  bool SevenBit = false;           // parity on the line: every byte taken to 7 bits
  bool InitDone = false;           // before the exchange every packet has a type-1 check
  uint8_t Chkt = '1';              // agreed check type
  uint8_t CheckInUse = '1';        // of the packet being read
  uint16_t Length = 0;             // characters after the header (data + check)
  uint16_t RxDataLength = 0;
  uint16_t DataIndex = 0;
  uint8_t RxType = 0;
  uint16_t RxSeq = 0;
  uint8_t RxCheck[3] = {0, 0, 0};
  KmChecks Checks;
  uint16_t HeaderCheck = 0;
  uint8_t Lenx1 = 0;
  uint32_t Damaged = 0;            // packets found damaged so far
  uint16_t DataSize = KmBufferSize;  // bytes Data holds: a longer packet is damage
};
void KmReaderReset(KmReader& r);
// One received byte. Answers HeaderPending or PacketPending while a packet is being
// read, HeaderReady for the byte that completed the header, PacketReady when the
// whole packet arrived with its check right, 9915 for a damaged packet (the reader is
// then ready for the next mark). Bytes before a mark are dropped (HeaderPending).
uint16_t KmReaderFeed(KmReader& r, uint8_t byte);

// --- The protocol record ----------------------------------------------------------

struct KmSlot {
  bool InUse = false;
  uint16_t Length = 0;
  uint16_t SlotSeq = 0;
  bool Received = false;
  uint8_t Retries = 0;
};

struct KermitRecord : TransferRecord {
  uint16_t TxDataLength = 0;
  uint8_t* PacketBuffer = nullptr;    // data field of the packet to send (SlotSize bytes)
  uint8_t* PacketOut = nullptr;       // the whole packet as it goes out (SlotSize + 16)
  uint16_t OutLength = 0;             // a packet going out in pieces: its length in PacketOut
  uint16_t OutAt = 0;                 //   and how much of it the transmit ring has taken
  uint8_t State = 0;
  KmReader Reader;                    // the packet being received (its data in Reader.Data)
  EventTimer ReplyTimer;
  EventTimer ByteTimer;               // since the last byte of a packet arrived
  KmParameters Own;
  uint8_t Remote[13] = {};
  bool EightBitActive = false;
  bool RepeatActive = false;
  uint8_t RepeatMinimum = 4;
  bool InitDone = false;
  bool LongActive = false;
  bool Sending = false;
  uint8_t* ChunkBuffer = nullptr;
  uint16_t ChunkLength = 0;
  uint16_t ChunkIndex = 0;            // next byte to encode, from 0
  bool FileEnded = false;
  uint8_t WindowSize = 1;
  KmSlot Slots[KmMaxSlots + 1];
  uint8_t* WindowBuffer = nullptr;
  uint16_t WindowBytes = 0;
  uint16_t SlotSize = KmBufferSize;   // bytes of one slot's area, the longest data field taken
  uint8_t CurrentSlot = 1;            // the newest packet of the window
  uint8_t OldestSlot = 1;             // the oldest one (the window's low edge)
  uint8_t InWindow = 0;               // slots in use from OldestSlot on
  uint16_t ResendSlot = 1;
  uint32_t SendCount = 0;             // sender: packets put on the line, for SentAt
  uint32_t SentAt[KmMaxSlots + 1] = {};  // sender: SendCount when each slot last went out
  bool NoMoreData = false;            // sender: the file has no data left to put in a slot
  uint16_t SavedStatus = 0;
  bool Timing = false;
  bool Refused = false;
  KmAgreement Agreed;
  bool BareControls = true;           // our fields may leave controls bare when the peer allows it
  uint16_t ExpectedSeq = 0;           // receiver: the lowest number not yet received
  uint16_t NextNew = 0;               // receiver: one past the highest number received
  uint16_t ChunkFill = 0;             // receiver: decoded bytes waiting in ChunkBuffer
  bool WriteFailed = false;
  bool StopBatch = false;             // sender: the receiver asked to end the batch
  // What a retry of a wait does, set by what made it a retry: the sender's slot that goes
  // again (0: none) and whether that counts against the slot's own retries; whether the
  // receiver's retries running out end with the sync error.
  uint8_t AgainSlot = 0;
  bool AgainCounted = false;
  bool SyncOnGiveUp = false;
  std::string LastError;              // text of the E packet received, or sent
  std::string ReceiveDirectory;       // receiver: where files are made ("" the current one)
  CarrierWatch Carrier;  // the line's carrier while the transfer runs
};

// With the program's parameters for Settings.KermitSlots (below 1 or above 27 as the
// nearest of them).
void KermitInit(KermitRecord*& k, PortRecord* port);
void KermitInitWith(KermitRecord*& k, PortRecord* port, const KmParameters& parameters,
                    uint16_t options);
void KermitDone(KermitRecord*& k);
void KermitFinishWrite(TransferRecord* p);

// The packet operations of the machines.
uint8_t KmSeq(const KermitRecord* k);
void KmSendPacket(KermitRecord* k, uint8_t type);
// The same under another number (a window's older packet sent again).
void KmSendPacketNumbered(KermitRecord* k, uint8_t type, uint8_t seq);
// A packet longer than the transmit ring holds goes out in pieces: KmStartPacket builds
// it (TxDataLength bytes of PacketBuffer, under seq), KmPushPacket moves what the ring
// takes and answers true once all of it went.
void KmStartPacket(KermitRecord* k, uint8_t type, uint8_t seq);
bool KmPushPacket(KermitRecord* k);
void KmSendAck(KermitRecord* k, uint16_t seq);
void KmSendNak(KermitRecord* k, uint16_t seq);
void KmSendError(KermitRecord* k, const std::string& message);
void KmSendInit(KermitRecord* k);
void KmSendInitAck(KermitRecord* k);
void KmTakeRemoteInit(KermitRecord* k, bool receiver);
// Feeds the waiting bytes to the reader; stops at a complete header or packet or damage.
void KmReadPacket(KermitRecord* k);
void KmCancel(KermitRecord* k);
// The coding of what this side sends (its own control prefix, the agreed rest).
KmCoding KmCodingOf(const KermitRecord* k);
// The coding of what the other side sends: its announced control prefix.
KmCoding KmDecodingOf(const KermitRecord* k);
// The data capacity of a packet this side sends.
size_t KmSendCapacity(const KermitRecord* k);
