#pragma once
// The common record of one transfer and the services every protocol builds on: the
// hooks into the application, the status bookkeeping, buffered reading and writing of
// the file, the two sources of names to send, the file CRC-32, DOS time conversions,
// octal helpers and the table of protocol names.
#include <cstdint>
#include <string>

#include "comm/port_record.h"
#include "comm/timers.h"
#include "platform/pc/dos.h"

struct ProtocolRecord;

// Every protocol's own record starts with the pointer to its ProtocolRecord; operations
// and hooks receive the protocol's record through this first field.
struct TransferRecord {
  ProtocolRecord* Common = nullptr;
};

using ShowStatusProc = void (*)(TransferRecord* p, bool starting, bool ending);
using NextFileFunc = bool (*)(TransferRecord* p, std::string& name);
using LogProc = void (*)(TransferRecord* p, uint8_t reason);
using AcceptFileFunc = bool (*)(TransferRecord* p);
using IdleProc = void (*)(TransferRecord* p);

// The six file procedures, in their fixed order.
struct FileProcedures {
  void (*PrepareRead)(TransferRecord* p);
  bool (*ReadBlock)(TransferRecord* p, uint8_t* dest, uint16_t& count);
  void (*FinishRead)(TransferRecord* p);
  void (*PrepareWrite)(TransferRecord* p);
  bool (*WriteBlock)(TransferRecord* p, const uint8_t* source, uint16_t count);
  void (*FinishWrite)(TransferRecord* p);
};

constexpr uint16_t FileBufferSize = 8192;
constexpr uint8_t PadByte = 0x1A;
constexpr size_t PathNameMax = 79;
constexpr uint16_t SendListSize = 1500;

// Option bits of a transfer.
namespace ProtocolOption {
constexpr uint16_t RtsDuringWrites = 0x0004;  // drop RTS while the disk is written
constexpr uint16_t AsciiStopAtEof = 0x0800;   // the ASCII sender stops a block at 0x1A
}  // namespace ProtocolOption

// Reasons passed to LogHook.
namespace LogReason {
constexpr uint8_t ReceiveStarted = 0;
constexpr uint8_t ReceiveEnded = 1;
constexpr uint8_t ReceiveFailed = 2;
constexpr uint8_t ReceiveSkipped = 3;
constexpr uint8_t TransmitStarted = 4;
constexpr uint8_t TransmitEnded = 5;
constexpr uint8_t TransmitFailed = 6;
constexpr uint8_t TransmitSkipped = 7;
}  // namespace LogReason

// Transfer condition codes (base codes; outside protocol mode they carry the class).
namespace Xfer {
constexpr uint16_t HandshakeCancelled = 9901;
constexpr uint16_t Cancelled = 9902;
constexpr uint16_t RepeatedBlock = 9903;
constexpr uint16_t BlockNumberError = 9904;
constexpr uint16_t PathNotFound = 9905;
constexpr uint16_t NoMatchingFile = 9906;
constexpr uint16_t BlockTooLong = 9907;
constexpr uint16_t EndAcknowledged = 9908;
constexpr uint16_t Starting = 9909;
constexpr uint16_t FileRenamed = 9910;
constexpr uint16_t FileExists = 9911;
constexpr uint16_t BadDate = 9913;
constexpr uint16_t UnexpectedChar = 9914;
constexpr uint16_t BadCheck = 9915;
constexpr uint16_t NoMask = 9916;
constexpr uint16_t NoFileName = 9917;
constexpr uint16_t AsciiReceiving = 9918;
constexpr uint16_t FileRefused = 9919;
constexpr uint16_t TooManyErrors = 9920;
constexpr uint16_t ListError = 9921;
constexpr uint16_t HeaderComplete = 9937;
constexpr uint16_t HeaderCollecting = 9938;
}  // namespace Xfer

struct ProtocolRecord {
  PortRecord* Port = nullptr;
  uint8_t ProtocolType = 0;
  uint32_t FileSize = 0;
  uint32_t FileDate = 0;
  ShowStatusProc ShowStatusHook = nullptr;
  uint32_t BlockCheck = 0;
  uint8_t CheckType = 0;
  uint16_t HandshakeWait = 182;
  uint16_t HandshakeRetries = 10;
  uint16_t HandshakeTries = 0;
  uint16_t BlockLength = 128;
  uint16_t BlockNumber = 0;
  uint16_t Options = 0;
  uint16_t TransmitTimeout = 1092;
  bool EndOfFile = false;
  uint32_t StartOffset = 0;
  std::string PathName;
  NextFileFunc NextFileHook = nullptr;
  pc::dos::SearchRec SearchState;
  std::string FileMask;
  bool FirstSearch = true;
  uint8_t* FileList = nullptr;
  uint16_t FileListPos = 0;
  uint16_t FileListSize = 0;
  LogProc LogHook = nullptr;
  AcceptFileFunc AcceptFileHook = nullptr;
  IdleProc IdleHook = nullptr;
  uint32_t BytesRemaining = 0;
  uint32_t BytesTransferred = 0;
  uint16_t BlockErrors = 0;
  uint16_t TotalErrors = 0;
  EventTimer ElapsedTimer;
  uint32_t ElapsedTicks = 0;
  uint8_t StatusDepth = 0;
  uint8_t EotNakCount = 1;
  uint16_t Cps = 0;
  uint16_t BlockOverhead = 0;
  EventTimer StatusTimer;
  bool StatusDue = false;
  uint16_t StatusInterval = 91;
  FileProcedures FileProcs{};
  pc::dos::Handle DataFile = 0;
  uint8_t* FileBuffer = nullptr;
  uint32_t BufStart = 0;
  uint32_t BufEnd = 0;
  uint32_t BufFill = 0;
  uint32_t FilePos = 0;
  uint32_t DataEnd = 0;
  bool EofInBuffer = false;
  // 0 refuse, 1 rename (refused when the new name is taken too), other values
  // overwrite; the program's own data files are never overwritten.
  uint8_t ExistingFileRule = 0;
  bool FileOpen = false;
};

// The protocol types and their names as the status display shows them.
namespace ProtocolType {
constexpr uint8_t Xmodem = 0;
constexpr uint8_t XmodemCrc = 1;
constexpr uint8_t Xmodem1K = 2;
constexpr uint8_t Xmodem1KG = 3;
constexpr uint8_t Ymodem = 4;
constexpr uint8_t YmodemG = 5;
constexpr uint8_t Zmodem = 6;
constexpr uint8_t Kermit = 7;
constexpr uint8_t Ascii = 8;
constexpr uint8_t BPlus = 9;
constexpr uint8_t Count = 13;
}  // namespace ProtocolType
extern const char* const ProtocolNames[ProtocolType::Count];
// The name of a type; "" for a type outside the table.
std::string ProtocolName(uint8_t type);

void ProtocolInit(ProtocolRecord*& r, PortRecord* port, uint16_t options);
void ProtocolDone(ProtocolRecord*& r);

void SetShowStatusHook(TransferRecord* p, ShowStatusProc hook);
void SetNextFileHook(TransferRecord* p, NextFileFunc hook);
void SetLogHook(TransferRecord* p, LogProc hook);
void SetAcceptFileHook(TransferRecord* p, AcceptFileFunc hook);
void SetIdleHook(TransferRecord* p, IdleProc hook);
void SetFileMask(TransferRecord* p, const std::string& mask);
void SetFileList(TransferRecord* p, uint8_t* list);
void MakeFileList(TransferRecord* p, uint8_t*& list, uint16_t size);
void AddFileToList(TransferRecord* p, uint8_t* list, const std::string& name);
void DisposeFileList(uint8_t*& list, uint16_t size);
void SetReceiveFileName(TransferRecord* p, const std::string& name);
std::string GetFileName(TransferRecord* p);
uint32_t GetFileSize(TransferRecord* p);
uint32_t GetBytesTransferred(TransferRecord* p);
uint32_t GetElapsedTicks(TransferRecord* p);
uint16_t GetBlockErrors(TransferRecord* p);
uint16_t GetTotalErrors(TransferRecord* p);
uint8_t GetProtocolType(TransferRecord* p);

void ShowStatus(TransferRecord* p, bool starting, bool ending);
void StatusBegin(TransferRecord* p);
void StatusEnd(TransferRecord* p);
void ResetStatus(TransferRecord* p);
// The transfer's elapsed time brought up to now.
void UpdateElapsed(ProtocolRecord& c);
// The end of a file logged by its outcome: 9908 (the end acknowledged) logs `ended` and
// leaves 0; anything else (0 too) logs `failed` and is kept.
void LogOutcome(TransferRecord* p, uint16_t outcome, uint8_t ended, uint8_t failed);
// n more bytes of the file crossed the line: the counts and the elapsed time.
void CountTransferred(ProtocolRecord& c, uint32_t n);
// The periodic status of every step: when StatusTimer has run out or StatusDue is set,
// clears StatusDue, restarts the timer and shows the status.
void StatusCheck(TransferRecord* p);

bool NextFileByMask(TransferRecord* p, std::string& name);
bool NextFileFromList(TransferRecord* p, std::string& name);

// The framework's file procedures (protocols call them through FileProcs).
void PrepareRead(TransferRecord* p);
bool ReadBlock(TransferRecord* p, uint8_t* dest, uint16_t& count);
void FinishRead(TransferRecord* p);
void PrepareWrite(TransferRecord* p);
bool WriteBlock(TransferRecord* p, const uint8_t* source, uint16_t count);
void FinishWrite(TransferRecord* p);

uint32_t FileCrc32(TransferRecord* p, const std::string& name, uint32_t length);

// A name received from a peer or typed for a download, reduced to what DOS would
// create as one file of the receive directory: drive and directory parts dropped,
// characters DOS refuses (bytes from 0x80 among them) replaced by "_", name and
// extension cut to 8.3, upper case; a device name (CON, NUL, AUX, PRN, COM1-9,
// LPT1-9, CLOCK$) gets a leading "_". Empty when nothing usable is left.
std::string ReduceReceivedName(const std::string& name);
// The path under which a received name is created: directory (with its backslash
// added) + the reduced name; empty when the name reduces to nothing.
std::string ReceivePath(const std::string& directory, const std::string& name);

// Whether a name (any directory, any case) is one of the program's own data files:
// VAMRIX.CFG, VAMRIX.AUT, VAMRIX.BUT, BBSLIST*.FON, or the temporaries they are written
// through (VAMRIX.C$$, BBSLIST1.F$$ ...). A download never creates or
// replaces a file of such a name; PrepareWrite renames (rule 1) or refuses it.
bool IsProgramDataFile(const std::string& path);
// Whether a file of that DOS path can be opened for reading.
bool FileExists(const std::string& path);

// DOS packed date and time (local time) and seconds since 1970 (UTC), through the host's
// time zone. A DOS time that is no valid date gives 0; seconds before 1980 or after
// 2107 give 0.
uint32_t DosTimeToUnix(uint32_t dos_time);
uint32_t UnixToDosTime(uint32_t seconds);
uint32_t NowAsUnix();
// Trailing characters <= blank removed, then leading ones that are <= blank or "0".
std::string TrimNumber(const std::string& s);
// Exactly 12 octal digits with leading zeros.
std::string OctalString(uint32_t value);
// The octal value of s after TrimNumber: at most 11 significant digits and a value up
// to FFFFFFFFh; anything else gives 0.
uint32_t ParseOctal(const std::string& s);

// Runs one transfer machine to its end: prepare, then steps until one returns 2,
// calling IdleHook after each step that waits for the line.
void RunTransfer(TransferRecord* p, void (*prepare)(TransferRecord*),
                 uint8_t (*step)(TransferRecord*));
// RunTransfer for a protocol whose blocks carry XON and XOFF as plain data (the Xmodem
// family, Ymodem, YmodemG): software flow control would take them out of the data, and
// an XOFF of ours would land inside the peer's protocol. It is off while the machine
// runs and comes back as it was however the transfer ends.
void RunUnescapedTransfer(TransferRecord* p, void (*prepare)(TransferRecord*),
                          uint8_t (*step)(TransferRecord*));
