// The outcome of a transfer in words, and the uploads' next-file source that passes over
// a file that cannot be opened instead of ending the batch.
#include "app/transfer_outcome.h"

#include "comm/comm_status.h"
#include "comm/general.h"
#include "platform/pc/dos.h"
#include "protocols/framework.h"
#include "protocols/kermit_packets.h"
#include "protocols/zmodem_framing.h"
#include "ui/screen_helpers.h"

TransferWatch RunningTransfer;

namespace {

// The code without its class (19934 is 9934 reported outside protocol mode).
uint16_t BaseCode(uint16_t status) { return static_cast<uint16_t>(status % CommClass); }

// Codes whose cause lies on this side of the line: a lost carrier does not explain them.
bool LocalCause(uint16_t base) {
  if (base < 256) return true;  // DOS and run-time file errors, out of memory
  switch (base) {
    case CommNoFreeSlot:
    case CommAborted:
    case Xfer::PathNotFound:
    case Xfer::NoMatchingFile:
    case Xfer::FileRenamed:
    case Xfer::FileExists:
    case Xfer::NoMask:
    case Xfer::NoFileName:
    case Xfer::FileRefused:
    case Xfer::ListError:
    case ZmStatus::NoLocalFile:
    case ZmStatus::FileRejected:
    case ZmStatus::BufferTooSmall:
      return true;
    default:
      return base >= 8900 && base < 9000;  // the port layer's own errors
  }
}

// DOS error numbers and the run-time's I/O results.
std::string FileReason(uint16_t base, bool receiving) {
  switch (base) {
    case pc::dos::kFileNotFound: return receiving ? "CANNOT CREATE FILE" : "FILE NOT FOUND";
    case pc::dos::kPathNotFound: return receiving ? "CANNOT CREATE FILE" : "PATH NOT FOUND";
    case pc::dos::kTooManyOpenFiles: return "TOO MANY OPEN FILES";
    case pc::dos::kAccessDenied: return receiving ? "CANNOT CREATE FILE" : "CANNOT OPEN FILE";
    case pc::dos::kInsufficientMemory: return "OUT OF MEMORY";
    case pc::dos::kInvalidDrive: return "INVALID DRIVE";
    case pc::dos::kDiskRead: return "DISK READ ERROR";
    case pc::dos::kDiskWrite: return "DISK FULL";
    default: return "FILE ERROR";
  }
}

std::string CodeReason(uint16_t base, const OutcomeContext& context) {
  if (base < 256) return FileReason(base, context.receiving);
  switch (base) {
    case CommNoFreeSlot: return "PORT ERROR";
    case CommOverrun:
    case CommParityError:
    case CommFramingError: return "LINE ERROR";
    case CommRingFull: return context.receiving ? "BUFFER OVERFLOW" : "LINE BLOCKED";
    case CommNoChar:
    case CommTimeout: return "NO ANSWER";
    case CommAborted: return "CANCELLED";
    case KmCode::MissingPacket: return "PACKET MISSING";
    case CommNotInstalled: return "PORT NOT OPEN";
    case Xfer::HandshakeCancelled: return "CANCELLED BY RECEIVER";
    case Xfer::Cancelled: return "CANCELLED BY REMOTE";  // the user's own stop is told apart before
    case Xfer::RepeatedBlock: return "REPEATED BLOCK";
    case Xfer::BlockNumberError: return "BLOCK OUT OF SEQUENCE";
    case Xfer::PathNotFound: return "PATH NOT FOUND";
    case Xfer::NoMatchingFile: return "FILE NOT FOUND";
    case Xfer::BlockTooLong: return "BLOCK TOO LONG";
    case Xfer::Starting: return "NOT STARTED";
    case Xfer::FileRenamed: return "FILE RENAMED";
    case Xfer::FileExists: return "FILE EXISTS";
    case Xfer::BadDate: return "BAD FILE DATE";
    case Xfer::UnexpectedChar: return "PROTOCOL ERROR";
    case Xfer::BadCheck:
    case Xfer::TooManyErrors:
    case ZmStatus::TooManyBadBlocks: return "TOO MANY ERRORS";
    case Xfer::NoMask: return "NO FILE TO SEND";
    case Xfer::NoFileName: return "NO FILE NAME";
    case Xfer::FileRefused: return "FILE REFUSED";
    case Xfer::ListError: return "FILE LIST FULL";
    case ZmStatus::FileSkipped: return "SKIPPED BY RECEIVER";
    case ZmStatus::NoLocalFile:
    case ZmStatus::FileRejected: return "FILE SKIPPED";
    case ZmStatus::HandshakeFailed: return "NO ANSWER";  // handshake or data retries used up
    case ZmStatus::BufferTooSmall: return "PORT BUFFER TOO SMALL";
    default:
      if (base >= 8900 && base < 9000) return "PORT ERROR";
      // The protocols' internal marks (9918, 9925..9928, 9937, 9938, 9954, 9955) and
      // anything else a protocol could leave.
      return "PROTOCOL ERROR";
  }
}

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

}  // namespace

bool TransferSucceeded(uint16_t status) {
  return status == CommOk || status == Xfer::EndAcknowledged;
}

std::string TransferFailureReason(uint16_t status, const OutcomeContext& context) {
  if (TransferSucceeded(status)) return "";
  const uint16_t base = BaseCode(status);
  const bool cancelled = base == Xfer::Cancelled || base == CommAborted;
  if (context.user_stopped && cancelled) return "CANCELLED";
  if (context.carrier_lost && !LocalCause(base)) return "LINE LOST";
  return CodeReason(base, context);
}

TransferResult MakeTransferResult(uint16_t status, const TransferWatch& watch, bool carrier_up) {
  OutcomeContext context;
  context.receiving = watch.Receiving;
  context.user_stopped = watch.UserStopped;
  context.carrier_lost = watch.CarrierSeen && !carrier_up;
  // Files passed over make the batch a failure, unless the protocol failed on its own
  // after it had been given something to send (or the user stopped it).
  const bool skip_outcome =
      watch.FilesSkipped > 0 && !watch.UserStopped &&
      (TransferSucceeded(status) || watch.FilesGiven == 0 ||
       BaseCode(status) == Xfer::NoMatchingFile);
  TransferResult result;
  if (skip_outcome) {
    OutcomeContext sending;
    result.Code = watch.FirstSkipError;
    // The first file passed over, and how many more: the count keeps its room.
    const std::string more = watch.FilesSkipped > 1 ? " +" + IntToStr(watch.FilesSkipped - 1) : "";
    const std::string line = TransferFailureReason(watch.FirstSkipError, sending) + " " + watch.FirstSkipped;
    result.Reason = Cut(line, OutcomeLineMax - more.size()) + more;
    return result;
  }
  if (TransferSucceeded(status)) return result;
  result.Code = status;
  result.Reason = TransferFailureReason(status, context);
  return result;
}

void WatchTransfer(bool receiving) {
  RunningTransfer = TransferWatch{};
  RunningTransfer.Receiving = receiving;
}

bool ShellNextFile(TransferRecord* p, std::string& name) {
  TransferWatch& watch = RunningTransfer;
  if (watch.BatchSource == nullptr) return false;
  while (watch.BatchSource(p, name)) {
    pc::dos::Handle handle = 0;
    const uint16_t error = pc::dos::Open(name, pc::dos::kOpenRead, handle);
    if (error == 0) {
      pc::dos::Close(handle);
      ++watch.FilesGiven;
      CommStatus = CommOk;
      return true;
    }
    // Deleted since it was tagged, or unreadable: the rest of the batch still goes.
    const std::string shown = StrUpper(FileNamePart(name));
    if (watch.FilesSkipped == 0) {
      watch.FirstSkipError = error;
      watch.FirstSkipped = shown;
    }
    ++watch.FilesSkipped;
    watch.LastSkipError = error;
    watch.LastSkipped = shown;
    p->Common->StatusDue = true;  // the next step shows it
  }
  return false;
}
