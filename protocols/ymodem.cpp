// The Ymodem batch machines. Each wraps the Xmodem machine of one file: the batch
// machine announces or takes block 0, then runs the Xmodem steps for the file's data,
// and after the last file sends or recognises the end-of-batch block.
#include "protocols/ymodem.h"

#include <cstring>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/xmodem_framing.h"

namespace {

constexpr uint8_t RunAgain = 0;
constexpr uint8_t Waiting = 1;
constexpr uint8_t Finished = 2;

// Transmit states 0..11, receive states 12..22 (18 is not used).
namespace Tx {
constexpr uint8_t NextFile = 0, WaitRequest = 1, Build = 2, SendBlock0 = 3, WaitLeave = 4,
                  WaitAck = 5, StartData = 6, SendData = 7, EndBatch = 8, WaitEndLeave = 9,
                  WaitEndReply = 10, Done = 11;
}
namespace Rx {
constexpr uint8_t Expect = 12, Ask = 13, WaitAnswer = 14, WaitStart = 15, Collect = 16,
                  Check = 17, StartFile = 19, ReceiveData = 20, Finish = 21, Done = 22;
}

// The names of a block 0 that is sent are at most this long; one of received names is
// cut here once the directory part has gone.
constexpr size_t NameMax = PathNameMax;

YmodemRecord* Ym(TransferRecord* p) { return static_cast<YmodemRecord*>(p); }

void CountError(ProtocolRecord& c) {
  ++c.BlockErrors;
  ++c.TotalErrors;
}

bool LimitPassed(const YmodemRecord* y) { return y->Common->BlockErrors > y->MaxTries; }

std::string Lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// The bytes [from, to) up to the first byte in stops.
size_t FieldEnd(const uint8_t* data, size_t from, size_t to, const char* stops) {
  size_t at = from;
  while (at < to && std::strchr(stops, static_cast<char>(data[at])) == nullptr) ++at;
  return at;
}

// A decimal number of at most 32 bits, digits only; anything else gives 0.
uint32_t DecimalField(const std::string& s) {
  if (s.empty() || s.size() > 10) return 0;
  uint64_t value = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(ch - '0');
  }
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

uint16_t YmodemBuildBlock0(const std::string& name, uint32_t size, uint32_t dos_date, uint8_t* data) {
  std::memset(data, 0, 1024);
  std::string sent = Lower(name);
  for (char& ch : sent) {
    if (ch == '\\') ch = '/';
  }
  sent = Cut(sent, NameMax);
  const std::string digits = std::to_string(size);
  const uint32_t seconds = dos_date != 0 ? DosTimeToUnix(dos_date) : 0;
  std::string fields = digits;
  if (seconds != 0) fields += " " + OctalString(seconds);
  std::memcpy(data, sent.data(), sent.size());
  std::memcpy(data + sent.size() + 1, fields.data(), fields.size());
  const size_t used = sent.size() + digits.size() + (seconds != 0 ? 15 : 0);
  return used > 128 ? 1024 : 128;
}

Block0Info YmodemParseBlock0(const uint8_t* data, uint16_t length) {
  Block0Info info;
  if (length == 0 || data[0] == 0) {
    info.end_of_batch = true;
    return info;
  }
  const size_t name_end = FieldEnd(data, 0, length, "");
  info.name.assign(reinterpret_cast<const char*>(data), name_end);
  if (name_end >= length) return info;
  const size_t size_from = name_end + 1;
  const size_t size_end = FieldEnd(data, size_from, length, " ");
  info.size = DecimalField(std::string(reinterpret_cast<const char*>(data + size_from), size_end - size_from));
  if (size_end >= length || data[size_end] != ' ') return info;
  const size_t date_from = size_end + 1;
  const size_t date_end = FieldEnd(data, date_from, length, " ");
  if (date_end == date_from) return info;
  info.date = ParseOctal(std::string(reinterpret_cast<const char*>(data + date_from), date_end - date_from));
  info.bad_date = info.date == 0;
  return info;
}

std::string YmodemReceivedName(const std::string& directory, const std::string& sent) {
  // The directory part goes from the whole name before it is cut: a cut first could
  // leave a piece of a directory name as the file name.
  const size_t last = sent.find_last_of("/\\:");
  const std::string name = last == std::string::npos ? sent : sent.substr(last + 1);
  return ReceivePath(directory, Cut(name, NameMax));
}

void YmodemInit(YmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g) {
  YmodemInitOptions(p, port, use_1k, use_g, 0);
}

void YmodemInitOptions(YmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g, uint16_t options) {
  CommStatus = CommOk;
  p = nullptr;
  ProtocolRecord* common = nullptr;
  ProtocolInit(common, port, options);
  if (CommStatus != CommOk) return;
  YmodemRecord* y = new (std::nothrow) YmodemRecord;
  if (y == nullptr) {
    ProtocolDone(common);
    PortReportError(port, CommOutOfMemory);
    return;
  }
  if (!CheckedAlloc(y->Block0Buffer, Block0BufferSize)) {
    ProtocolDone(common);
    delete y;
    PortReportError(port, CommOutOfMemory);
    return;
  }
  y->Common = common;
  y->Use1K = use_1k;
  common->ProtocolType = ProtocolType::Ymodem;
  XmodemSetBlockSize(y, use_1k);
  y->AckWait = 91;
  y->MaxTries = 5;
  y->FirstBlock = 1;
  y->StreamExtraWait = 182;
  y->Streaming = use_g;
  common->CheckType = XmCheck::Crc16;
  common->BlockOverhead = 5;
  common->EotNakCount = 0;
  common->ExistingFileRule = 1;
  common->ProtocolType = use_g ? ProtocolType::YmodemG : ProtocolType::Ymodem;
  p = y;
}

void YmodemDone(YmodemRecord*& p) {
  if (p == nullptr) return;
  CheckedFree(p->Block0Buffer, Block0BufferSize);
  CheckedFree(p->BlockBuffer, XmMaxBlockBytes);
  ProtocolDone(p->Common);
  delete p;
  p = nullptr;
}

// --- Sender -------------------------------------------------------------------------

namespace {

// The receiver's request for a block 0: true with the check (and streaming) it asks.
// A CAN ends the batch (9901); other bytes cost a handshake try.
void WaitRequestStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port)) {
    if (TimerExpired(y->ReplyTimer) && !XmNextHandshake(y)) y->BatchState = Tx::EndBatch;
    return;
  }
  uint8_t b = 0;
  PortGetChar(port, b);
  const bool ok = CommStatus == CommOk;
  if (ok && (b == XmChar::Nak || b == XmChar::CrcRequest || b == XmChar::StreamRequest)) {
    c.CheckType = b == XmChar::Nak ? XmCheck::Checksum : XmCheck::Crc16;
    // A YmodemG sender answered with "C" or NAK sends acknowledged blocks: a receiver
    // that asked for them NAKs a damaged block, and that NAK must be heard.
    y->Streaming = b == XmChar::StreamRequest;
    y->MaxTries = y->Streaming ? 0 : 5;
    CommStatus = CommOk;
    TimerStart(c.ElapsedTimer, 1);
    TimerStart(y->ReplyTimer, c.TransmitTimeout);
    y->BatchState = Tx::Build;
    return;
  }
  if (ok && b == XmChar::Can) {
    PortReportError(port, Xfer::HandshakeCancelled);
    y->BatchState = Tx::EndBatch;
    return;
  }
  CommStatus = CommOk;
  if (!XmNextHandshake(y)) y->BatchState = Tx::EndBatch;
}

void BuildStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.BlockErrors = 0;
  y->CanCount = 0;
  if (!c.NextFileHook(y, y->BatchName)) {
    y->BatchState = Tx::EndBatch;  // the batch is complete (or the source failed)
    return;
  }
  c.PathName = Cut(StrUpper(y->BatchName), PathNameMax);
  c.FileProcs.PrepareRead(y);
  if (CommStatus != CommOk) {
    const uint16_t error = CommStatus;
    PortReportError(c.Port, error);
    StatusEnd(y);
    c.Port->ProtocolMode = false;
    y->BatchState = Tx::Done;
    return;
  }
  const std::string name = (c.Options & YmodemOption::SendDirectory) != 0 ? y->BatchName
                                                                           : FileNamePart(y->BatchName);
  y->AnnouncedSize = c.FileSize;
  const uint16_t length = YmodemBuildBlock0(name, c.FileSize, c.FileDate, y->Block0Buffer);
  c.BlockLength = length;
  y->Use1K = length == 1024;
  y->StartChar = length == 1024 ? XmChar::Stx : XmChar::Soh;
  // The status shows block 0 as a small transfer of its own.
  c.FileSize = length;
  c.BytesRemaining = length;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  c.PathName.clear();
  y->BatchState = Tx::SendBlock0;
}

void WaitAckStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (PortCharReady(port)) {
    // In streaming mode the byte is the receiver's request for the data: the Xmodem
    // machine reads it.
    if (y->Streaming) {
      y->BatchState = Tx::StartData;
      return;
    }
    uint8_t b = 0;
    PortGetChar(port, b);
    const bool ok = CommStatus == CommOk;
    CommStatus = CommOk;
    if (ok && b == XmChar::Ack) {
      y->BatchState = Tx::StartData;
      return;
    }
    if (ok && b == XmChar::Can) {
      if (++y->CanCount >= 2) {
        PortReportError(port, Xfer::Cancelled);
        y->BatchState = Tx::EndBatch;
      }
      return;
    }
    y->CanCount = 0;
    if (ok) PortReportError(port, CommClass + Xfer::UnexpectedChar);
    CommStatus = CommOk;
  } else if (!TimerExpired(y->ReplyTimer)) {
    return;
  }
  CountError(c);
  y->BatchState = LimitPassed(y) ? Tx::EndBatch : Tx::SendBlock0;
}

void StartDataStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  // One level deeper: the Xmodem machine's ResetStatus keeps the sizes and its
  // StatusEnd is not the batch's ending call.
  ++c.StatusDepth;
  c.PathName = Cut(StrUpper(y->BatchName), PathNameMax);
  c.FileSize = y->AnnouncedSize;
  c.BytesRemaining = y->AnnouncedSize;
  y->Use1K = true;
  c.BlockLength = 1024;
  y->StartChar = XmChar::Stx;
  y->FirstBlock = 1;
  c.CheckType = XmCheck::Checksum;
  c.StatusDue = true;
  y->State = 0;
  y->BatchState = Tx::SendData;
}

// A receiver that asks for a block 0 again after our end block has lost it: it flushed
// its input just after its request (rb does after each reply of its own), while the
// block was already arriving. It gets the end block again, three times in all.
constexpr uint8_t EndBlockLimit = 3;

bool SendEndBlock(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  std::memset(y->Block0Buffer, 0, 128);
  c.BlockNumber = 0;
  y->Use1K = false;
  c.BlockLength = 128;
  y->StartChar = XmChar::Soh;
  // After a block 0 that was never acknowledged this sends the cancel and 9920.
  const bool sent = XmSendBlock(y, y->Block0Buffer);
  if (sent) ++y->EndBlocksSent;
  return sent;
}

void EndBatchStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  y->BatchState = Tx::WaitEndLeave;
  const uint16_t outcome = CommStatus;
  c.FileProcs.FinishRead(y);
  CommStatus = outcome;
  if (outcome == CommAborted || outcome == Xfer::Cancelled) {
    StatusEnd(y);
    c.Port->ProtocolMode = false;
    y->BatchState = Tx::Done;
    CommStatus = outcome;
    return;
  }
  if (y->BatchOpen && SendEndBlock(y)) CommStatus = outcome;  // a failure before it stays the outcome
  TimerStart(y->ReplyTimer, y->StreamExtraWait);
}

// The receiver's answer to the end block: a request for a block 0 sends it again (see
// SendEndBlock); anything else, or nothing, ends the batch.
void EndReplyStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port) && !TimerExpired(y->ReplyTimer)) return;
  const uint16_t outcome = CommStatus;
  if (PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    const bool asked = CommStatus == CommOk && (b == XmChar::CrcRequest || b == XmChar::Nak ||
                                                b == XmChar::StreamRequest);
    if (asked && y->EndBlocksSent > 0 && y->EndBlocksSent < EndBlockLimit) {
      PortFlushInput(port);  // its requests repeated meanwhile answer nothing new
      const bool sent = SendEndBlock(y);
      CommStatus = outcome;
      if (sent) {
        TimerStart(y->ReplyTimer, y->StreamExtraWait);
        y->BatchState = Tx::WaitEndLeave;
        return;
      }
    }
  }
  CommStatus = outcome;
  StatusEnd(y);
  port->ProtocolMode = false;
  y->BatchState = Tx::Done;
  CommStatus = outcome;
}

}  // namespace

void YmodemTransmitPrepare(TransferRecord* p) {
  YmodemRecord* y = Ym(p);
  ProtocolRecord& c = *p->Common;
  c.FirstSearch = true;
  c.FileListPos = 0;
  y->BatchOpen = false;
  y->EndBlocksSent = 0;
  c.Port->ProtocolMode = true;
  ResetStatus(p);
  CommStatus = Xfer::Starting;
  StatusBegin(p);
  CommStatus = CommOk;
  y->BatchState = Tx::NextFile;
}

uint8_t YmodemTransmitStep(TransferRecord* p) {
  YmodemRecord* y = Ym(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (y->BatchState != Tx::SendData) {
    if (y->BatchState < Tx::EndBatch && XmCheckAbort(y)) {
      y->BatchState = Tx::EndBatch;
      c.LogHook(p, LogReason::TransmitFailed);
      CommStatus = Xfer::Cancelled;
    }
    if (y->BatchState < Tx::WaitEndLeave) StatusCheck(p);
  }
  switch (y->BatchState) {
    case Tx::NextFile:
      c.HandshakeTries = 0;
      y->BatchState = XmNextHandshake(y) ? Tx::WaitRequest : Tx::EndBatch;
      return RunAgain;
    case Tx::WaitRequest:
      WaitRequestStep(y);
      return y->BatchState == Tx::EndBatch ? RunAgain : Waiting;
    case Tx::Build:
      BuildStep(y);
      return y->BatchState == Tx::Done ? Finished : RunAgain;
    case Tx::SendBlock0:
      c.BlockNumber = 0;
      if (!XmSendBlock(y, y->Block0Buffer)) {
        y->BatchState = Tx::EndBatch;
        return RunAgain;
      }
      y->BatchOpen = true;
      TimerStart(y->ReplyTimer, c.TransmitTimeout);
      y->BatchState = Tx::WaitLeave;
      return Waiting;
    case Tx::WaitLeave:
      if (PortOutUsed(port) <= 1 || TimerExpired(y->ReplyTimer)) {
        TimerStart(y->ReplyTimer, y->AckWait);
        y->BatchState = Tx::WaitAck;
      }
      return Waiting;
    case Tx::WaitAck:
      WaitAckStep(y);
      return y->BatchState == Tx::WaitAck ? Waiting : RunAgain;
    case Tx::StartData:
      StartDataStep(y);
      return RunAgain;
    case Tx::SendData: {
      const uint8_t result = XmodemTransmitStep(p);
      port->ProtocolMode = true;
      if (result != Finished) return result;
      if (CommStatus == CommOk) {
        y->BatchState = Tx::NextFile;
      } else {
        y->BatchOpen = false;
        y->BatchState = Tx::EndBatch;
      }
      return RunAgain;
    }
    case Tx::EndBatch:
      EndBatchStep(y);
      return y->BatchState == Tx::Done ? Finished : RunAgain;
    case Tx::WaitEndLeave:
      if (PortOutUsed(port) <= 1 || TimerExpired(y->ReplyTimer)) {
        TimerStart(y->ReplyTimer, y->AckWait);
        y->BatchState = Tx::WaitEndReply;
      }
      return Waiting;
    case Tx::WaitEndReply:
      EndReplyStep(y);
      return y->BatchState == Tx::Done ? Finished : Waiting;
    default:
      return Finished;
  }
}

void YmodemTransmit(YmodemRecord* p) { RunUnescapedTransfer(p, YmodemTransmitPrepare, YmodemTransmitStep); }

// --- Receiver -----------------------------------------------------------------------

namespace {

// After a file that ended well a sender with another one answers the request for its
// block 0 at once; the requests go every 3 s, and two unanswered ones in a silent line
// end the batch (about 6.5 s after the file's end).
constexpr int32_t QuietRequestWait = 55;
constexpr uint16_t QuietRequestLimit = 2;

int32_t RequestWait(const YmodemRecord* y) {
  return y->QuietSinceFile ? QuietRequestWait : y->Common->HandshakeWait;
}

void ExpectStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  c.FileSize = 0;
  c.BytesRemaining = 0;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  c.BlockNumber = 0;
  c.PathName.clear();
  std::memset(y->Block0Buffer, 0, Block0BufferSize);
  c.CheckType = XmCheck::Crc16;
  y->TrailerLength = 4;
  y->Use1K = false;
  TimerStart(y->ReplyTimer, 9);
  y->BatchState = Rx::Ask;
}

void AskStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  if (!TimerExpired(y->ReplyTimer)) return;
  y->ReplyChar = y->Streaming                       ? XmChar::StreamRequest
                 : c.CheckType == XmCheck::Crc16 ? XmChar::CrcRequest
                                                  : XmChar::Nak;
  PortPutChar(c.Port, y->ReplyChar);
  y->EotCount = 0;
  y->CanCount = 0;
  TimerStart(y->ReplyTimer, RequestWait(y));
  y->FirstBlockPending = true;
  y->BatchState = Rx::WaitAnswer;
}

void WaitAnswerStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  if (PortCharReady(c.Port)) {
    y->QuietSinceFile = false;
    y->BatchState = Rx::WaitStart;
    return;
  }
  // A sender that has said nothing at all since its last file ended well, and hangs up
  // or leaves our requests unanswered, has ended the batch: its end block is lost when
  // it leaves the line at once (a pty discards what was not read yet). Every file it
  // announced is in.
  if (y->QuietSinceFile && y->CarrierSeen && !XmCarrierUp(c.Port)) {
    CommStatus = CommOk;
    y->BatchState = Rx::Finish;
    return;
  }
  if (!TimerExpired(y->ReplyTimer)) return;
  CountError(c);
  if (y->QuietSinceFile && c.BlockErrors >= QuietRequestLimit) {
    CommStatus = CommOk;
    y->BatchState = Rx::Finish;
    return;
  }
  if (LimitPassed(y)) {
    PortReportError(c.Port, CommTimeout);
    y->BatchState = Rx::Finish;
    return;
  }
  if (c.BlockErrors > 3 && !y->Streaming) {
    c.CheckType = XmCheck::Checksum;
    y->ReplyChar = XmChar::Nak;
    y->TrailerLength = 3;
  }
  PortPutChar(c.Port, y->ReplyChar);
  TimerStart(y->ReplyTimer, RequestWait(y));
}

void WaitStartStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  if (!PortCharReady(port)) {
    if (!TimerExpired(y->ReplyTimer)) return;
    CountError(c);
    if (LimitPassed(y)) {
      PortReportError(port, CommTimeout);
      y->BatchState = Rx::Finish;
      return;
    }
    PortFlushInput(port);
    y->BatchState = Rx::Ask;  // the request goes out at once: the timer has run out
    return;
  }
  c.BlockErrors = 0;
  while (PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    if (CommStatus != CommOk) {
      CommStatus = CommOk;
      continue;
    }
    if (b == XmChar::Soh || b == XmChar::Stx) {
      c.BlockLength = b == XmChar::Soh ? 128 : 1024;
      if (y->FirstBlockPending) TimerStart(c.ElapsedTimer, 1);
      y->ReceivedCount = 0;
      if (y->Streaming) y->MaxTries = 0;
      y->BatchState = Rx::Collect;
      return;
    }
    if (b == XmChar::Eot) {
      // The last file's EOT again: the sender missed our ACK. It is answered and the
      // wait for block 0 goes on; the request follows shortly.
      y->CanCount = 0;
      ++y->EotCount;
      PortPutChar(port, XmChar::Ack);
      TimerStart(y->ReplyTimer, 9);
      return;
    }
    if (b == XmChar::Can) {
      y->EotCount = 0;
      if (++y->CanCount >= 3) {
        XmSendCancel(y);
        PortReportError(port, Xfer::Cancelled);
        y->BatchState = Rx::Finish;
      }
      return;
    }
    PortReportError(port, CommClass + Xfer::UnexpectedChar);
    CommStatus = CommOk;
    y->EotCount = 0;
    y->CanCount = 0;
  }
}

void CollectStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  const uint16_t want = static_cast<uint16_t>(c.BlockLength + y->TrailerLength);
  while (y->ReceivedCount < want && PortCharReady(port)) {
    uint8_t b = 0;
    PortGetChar(port, b);
    y->Block0Buffer[y->ReceivedCount++] = b;
  }
  CommStatus = CommOk;
  if (y->ReceivedCount >= want) {
    y->BatchState = Rx::Check;
    return;
  }
  if (!TimerExpired(y->ReplyTimer)) return;
  CountError(c);
  if (LimitPassed(y)) {
    PortReportError(port, CommTimeout);
    y->BatchState = Rx::Finish;
  } else {
    y->BatchState = Rx::Expect;  // again from the start, with CRC-16
  }
}

// A good block 0: the batch's end, or the next file's name, size and date.
void TakeBlock0(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  const Block0Info info = YmodemParseBlock0(y->Block0Buffer + 2, c.BlockLength);
  y->BadRuns = 0;
  if (info.end_of_batch) {
    CommStatus = CommOk;
    y->BatchState = Rx::Finish;
    return;
  }
  c.PathName = YmodemReceivedName(y->ReceiveDirectory, info.name);
  if (c.PathName.empty()) {
    XmSendCancel(y);
    PortReportError(c.Port, Xfer::NoFileName);
    y->BatchState = Rx::Finish;
    return;
  }
  c.FileSize = info.size;
  c.BytesRemaining = info.size;
  y->AnnouncedDate = info.date;
  if (info.bad_date) {
    PortReportError(c.Port, CommClass + Xfer::BadDate);
    c.ShowStatusHook(y, false, false);
  }
  CommStatus = CommOk;
  c.BytesTransferred = 0;
  c.ElapsedTicks = 0;
  c.CheckType = XmCheck::Crc16;
  y->Use1K = true;
  c.BlockLength = 1024;
  y->FirstBlock = 1;
  y->AnnouncedSize = info.size;
  y->BatchState = Rx::StartFile;
}

void CheckStep(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  PortRecord* port = c.Port;
  const XmBlockResult result = XmCheckBlock(y->Block0Buffer, c.BlockLength, c.CheckType, 0);
  switch (result) {
    case XmBlockResult::New:
      XmSendReply(y, XmChar::Ack);
      TakeBlock0(y);
      return;
    case XmBlockResult::OutOfSequence:
      XmSendCancel(y);
      PortReportError(port, Xfer::BlockNumberError);
      y->BatchState = Rx::Finish;
      return;
    case XmBlockResult::Repeat:
      XmSendReply(y, XmChar::Ack);
      break;
    case XmBlockResult::BadComplement:
    case XmBlockResult::BadCheck:
      CountError(c);
      if (y->Streaming) {
        // No repeats in streaming mode: the batch ends.
        XmSendCancel(y);
        PortReportError(port, Xfer::BadCheck);
        y->BatchState = Rx::Finish;
        return;
      }
      PortFlushInput(port);
      PortReportError(port, CommClass + Xfer::BadCheck);
      PortPutChar(port, XmChar::Nak);
      break;
  }
  CommStatus = CommOk;
  if (y->Streaming) {
    XmSendCancel(y);
    y->BatchState = Rx::Finish;
    return;
  }
  if (++y->BadRuns > XmReceiveErrorLimit) {
    XmSendCancel(y);
    PortReportError(port, Xfer::TooManyErrors);
    y->BatchState = Rx::Finish;
    return;
  }
  TimerStart(y->ReplyTimer, 182);
  y->BatchState = Rx::WaitAnswer;
}

// The file is in: cut back to the announced size (the last block's padding goes) and
// dated as announced. Errors here leave the file as received.
void FinishFile(YmodemRecord* y) {
  ProtocolRecord& c = *y->Common;
  pc::dos::Handle handle = 0;
  if (pc::dos::Open(c.PathName, pc::dos::kOpenReadWrite, handle) == 0) {
    uint32_t length = 0;
    if (y->AnnouncedSize != 0 && pc::dos::FileSize(handle, length) == 0 && length >= y->AnnouncedSize &&
        length < y->AnnouncedSize + 1024) {
      uint32_t position = 0;
      uint16_t done = 0;
      if (pc::dos::Seek(handle, static_cast<int32_t>(y->AnnouncedSize), pc::dos::kSeekStart, position) == 0) {
        pc::dos::Write(handle, nullptr, 0, done);
      }
    }
    if (y->AnnouncedDate != 0) {
      const uint32_t dos_time = UnixToDosTime(y->AnnouncedDate);
      if (dos_time != 0) pc::dos::SetFileTime(handle, dos_time);
    }
    pc::dos::Close(handle);
  }
  CommStatus = CommOk;
}

}  // namespace

void YmodemReceivePrepare(TransferRecord* p) {
  YmodemRecord* y = Ym(p);
  ProtocolRecord& c = *p->Common;
  c.Port->ProtocolMode = true;
  y->QuietSinceFile = false;
  y->CarrierSeen = false;
  c.EndOfFile = false;
  ResetStatus(p);
  CommStatus = Xfer::Starting;
  StatusBegin(p);
  CommStatus = CommOk;
  c.StatusDue = true;
  y->BadRuns = 0;
  y->BatchState = Rx::Expect;
}

uint8_t YmodemReceiveStep(TransferRecord* p) {
  YmodemRecord* y = Ym(p);
  ProtocolRecord& c = *p->Common;
  PortRecord* port = c.Port;
  if (y->BatchState != Rx::ReceiveData && y->BatchState < Rx::Finish) {
    if (XmCheckAbort(y)) y->BatchState = Rx::Finish;
    if (c.StatusDepth > 0) StatusCheck(p);
  }
  if (y->BatchState < Rx::Finish && XmCarrierUp(port)) y->CarrierSeen = true;
  switch (y->BatchState) {
    case Rx::Expect:
      ExpectStep(y);
      return RunAgain;
    case Rx::Ask:
      AskStep(y);
      return Waiting;
    case Rx::WaitAnswer:
      WaitAnswerStep(y);
      return Waiting;
    case Rx::WaitStart:
      WaitStartStep(y);
      return Waiting;
    case Rx::Collect:
      CollectStep(y);
      return Waiting;
    case Rx::Check:
      CheckStep(y);
      return RunAgain;
    case Rx::StartFile:
      XmodemReceivePrepare(p);
      y->BatchState = Rx::ReceiveData;
      return RunAgain;
    case Rx::ReceiveData: {
      const uint8_t result = XmodemReceiveStep(p);
      port->ProtocolMode = true;
      if (result != Finished) return result;
      if (CommStatus != CommOk) {
        y->BatchState = Rx::Finish;
        return RunAgain;
      }
      FinishFile(y);
      y->QuietSinceFile = true;
      c.BlockErrors = 0;
      y->MaxTries = 5;  // the next block start sets 0 again in streaming mode
      y->BatchState = Rx::Expect;
      c.StatusDue = true;
      return RunAgain;
    }
    case Rx::Finish: {
      const uint16_t outcome = CommStatus;
      StatusEnd(p);
      port->ProtocolMode = false;
      CommStatus = outcome;
      y->BatchState = Rx::Done;
      return RunAgain;
    }
    default:
      return Finished;
  }
}

void YmodemReceive(YmodemRecord* p) { RunUnescapedTransfer(p, YmodemReceivePrepare, YmodemReceiveStep); }
