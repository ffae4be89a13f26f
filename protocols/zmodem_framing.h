#pragma once
// Zmodem on the line: the transfer record, the three header forms, ZDLE escaping, data
// subpackets with CRC-16 or CRC-32, the incremental header hunter and subpacket collector
// the state machines poll, cancel, the attention string, the file information both ways
// and the receiver's decisions for a file that is offered.
#include <cstdint>
#include <string>

#include "protocols/framework.h"
#include "protocols/machine.h"

// Frame types.
namespace Zf {
constexpr uint8_t RQInit = 0, RInit = 1, SInit = 2, Ack = 3, File = 4, Skip = 5, Nak = 6, Abort = 7,
                  Fin = 8, RPos = 9, Data = 10, Eof = 11, FErr = 12, Crc = 13, Challenge = 14,
                  Compl = 15, Can = 16, FreeCnt = 17, Command = 18, StdErr = 19;
}  // namespace Zf

namespace ZmChar {
constexpr uint8_t Pad = '*';
constexpr uint8_t Dle = 0x18;  // ZDLE, also CAN
constexpr uint8_t Xon = 0x11;
constexpr uint8_t Xoff = 0x13;
constexpr uint8_t CrcE = 'h', CrcG = 'i', CrcQ = 'j', CrcW = 'k';
}  // namespace ZmChar

// Capability and flag bits.
namespace ZmFlag {
constexpr uint8_t CanFdx = 0x01, CanOvio = 0x02, CanBrk = 0x04, CanFc32 = 0x20;
constexpr uint8_t EscapeControls = 0x40;  // ZRINIT ZF0 ESCCTL, ZSINIT ZF0 TESCCTL
constexpr uint8_t ReceiverCapabilities = CanFdx | CanOvio | CanBrk | CanFc32;
constexpr uint8_t Resume = 3;              // ZF0 of ZFILE: ZCRESUM
constexpr uint8_t SkipIfAbsent = 0x80;     // ZF1 bit: ZMSKNOLOC
constexpr uint8_t ManagementMask = 0x1F;
}  // namespace ZmFlag

// Codes of this protocol beside the framework's.
namespace ZmStatus {
constexpr uint16_t EndCrcE = 9925, EndCrcW = 9926, EndCrcQ = 9927, EndCrcG = 9928;
constexpr uint16_t TooManyBadBlocks = 9929;
constexpr uint16_t FileSkipped = 9930;
constexpr uint16_t NoLocalFile = 9932;
constexpr uint16_t FileRejected = 9933;
constexpr uint16_t HandshakeFailed = 9934;
constexpr uint16_t BufferTooSmall = 9936;
}  // namespace ZmStatus

constexpr uint16_t ZmDataBufferSize = 1024;
constexpr uint16_t ZmEscapedBufferSize = 2048;
constexpr uint16_t ZmMinTransmitRing = 2048 + 30;
constexpr uint16_t ZmBlockOverhead = 20;
constexpr uint16_t ZmCancelRun = 5;         // CAN bytes in a row that end a transfer
constexpr uint16_t ZmRepeatWait = 182;      // ticks before a receiver repeats its answer
constexpr uint16_t ZmFinishOWait = 36;      // ticks the receiver waits for "OO"
constexpr uint16_t ZmQuietWait = 9;         // ticks without a byte that end a cancelled stream
constexpr size_t ZmFieldMax = 255;          // bytes of a size or date field looked at

struct ZmodemRecord : TransferRecord {
  bool UseCrc32 = true;
  bool CanCrc32 = true;
  uint32_t HeaderPosition = 0;
  uint8_t Attention[32] = {};
  uint8_t ConversionOption = 0;
  uint8_t ManagementOption = 5;
  uint8_t TransportOption = 0;
  bool ManagementOverride = false;
  bool ResumeWanted = false;
  uint16_t FinishWait = 364;
  uint8_t FinishTries = 3;
  uint8_t LastHeaderType = 0;
  uint8_t State = 0;
  uint8_t HuntState = 0;
  EventTimer ReplyTimer;
  uint16_t EscapedLength = 0;
  bool LastBlock = false;
  uint8_t SubpacketEnd = ZmChar::CrcG;
  bool HexPending = false;
  uint8_t HexHigh = 0;
  bool EscapePending = false;
  uint8_t ReadyHeader = Zf::RInit;
  uint8_t HexCount = 0;
  uint8_t BinaryCount = 0;
  bool InTrailer = false;
  bool FileStarted = false;
  uint8_t CanCount = 0;
  uint16_t SavedStatus = 0;
  uint8_t CrcCount = 0;
  uint16_t EndStatus = 0;
  uint8_t FinishOCount = 0;
  bool TimingPending = false;
  uint16_t WindowCount = 0;
  bool Timing = false;
  bool BlockReduced = false;
  uint16_t GoodSinceReduced = 0;
  uint8_t* DataBuffer = nullptr;
  uint16_t DataLength = 0;
  uint8_t* EscapedBuffer = nullptr;
  uint8_t RxData[4] = {};
  uint8_t RxType = 0;
  uint8_t TxData[4] = {};
  uint16_t RxBufferSize = 0;
  uint8_t LastSent = 0;
  // The CRC register over the data of the subpacket built last, and its mode: a header
  // sent between building and sending does not disturb it.
  uint32_t BuiltCrc = 0;
  bool BuiltCrc32 = true;
  // The far end asked for every control character to travel escaped (ESCCTL in ZRINIT,
  // TESCCTL in ZSINIT): we escape them, and a raw one on the line is noise.
  bool EscapeControls = false;
  // The sender: ZRINIT headers received since the file information went out.
  uint8_t InitsAfterFile = 0;
  // The receiver: the sender asked for a ZACK (ZCRCQ) in the current frame, so it counts
  // a window.
  bool AckAsked = false;
  // The receiver: the far end asked to continue a file cut off before (ZCRESUM).
  bool Resuming = false;
  // The receiver: a shorter local file of the offered name, its length and the CRC-32 of
  // its bytes as the sender computes it for a ZCRC request; PrefixMatches when the
  // sender's answer agreed, so the file is continued from its end.
  uint32_t PrefixLength = 0;
  uint32_t PrefixCrc = 0;
  bool PrefixMatches = false;
  // A cancel string went out in this transfer: the far end may still be sending.
  bool CancelSent = false;
  // The line's carrier, watched while the transfer runs (not at the batch's end, when the
  // far end may hang up at once).
  CarrierWatch Carrier;
  // The receiver after a cancel: restarted by every byte that still arrives.
  EventTimer QuietTimer;
  // The receiver: where in the file position 0 of the transfer lies (the old length of a
  // file the data are appended to).
  uint32_t AppendBase = 0;
  // The data files of the program itself, refused whatever the management rule.
  bool (*ProtectedName)(const std::string& path) = nullptr;
  // The directory received files are made in ("" = the current one).
  std::string ReceiveDirectory;
};

void ZmodemInit(ZmodemRecord*& z, PortRecord* port);
void ZmodemInitOptions(ZmodemRecord*& z, PortRecord* port, uint16_t options);
void ZmodemDone(ZmodemRecord*& z);

void ZmodemPrepareWrite(TransferRecord* p);
void ZmodemFinishWrite(TransferRecord* p);
// The received subpacket in DataBuffer written at the file position through the file
// procedures; false with CommStatus set when that failed.
bool ZmWriteData(ZmodemRecord* z);
// A shorter file of the offered name whose bytes the sender may confirm (ZCRC): true with
// PrefixLength and PrefixCrc set when it is worth asking.
bool ZmLocalPrefix(ZmodemRecord* z);
// Free bytes on the drive of the receive directory, as a ZFREECNT answer (at most 32 bits).
uint32_t ZmFreeBytes(ZmodemRecord* z);

// Position of header data bytes, least significant first.
uint32_t ZmPosition(const uint8_t data[4]);
void ZmSetPosition(uint8_t data[4], uint32_t position);

// One byte in its escaped form; returns the count written to out (1 or 2). last is the
// byte written before it and becomes the last one written.
uint8_t ZmEscapeByte(uint8_t b, uint8_t& last, bool escape_controls, uint8_t out[2]);

void ZmSendHexHeader(ZmodemRecord* z, uint8_t type);
void ZmSendBinaryHeader(ZmodemRecord* z, uint8_t type);
void ZmBuildSubpacket(ZmodemRecord* z, const uint8_t* data, uint16_t length);
void ZmSendSubpacket(ZmodemRecord* z);
void ZmHuntHeader(ZmodemRecord* z);
bool ZmCollectSubpacket(ZmodemRecord* z);
void ZmSendAttention(ZmodemRecord* z);
void ZmCancel(ZmodemRecord* z);
bool ZmCheckAbort(ZmodemRecord* z);
void ZmBuildFileInfo(ZmodemRecord* z);
// False when the information names no file this program can create.
bool ZmParseFileInfo(ZmodemRecord* z);

