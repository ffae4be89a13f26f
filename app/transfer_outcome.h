#pragma once
// What the shell keeps of the transfer that runs, and how it ends in words: the code and
// a short reason under the protocol's name, and the uploads' next-file source that steps
// over a file that cannot be opened.
#include <cstdint>
#include <string>

struct TransferRecord;
using NextFileFunc = bool (*)(TransferRecord* p, std::string& name);

// Kept from the hooks' installation to the outcome.
struct TransferWatch {
  bool Receiving = false;
  bool UserStopped = false;  // the abort test answered true
  bool ExitAsked = false;    // Alt-X on the transfer screen: the exit action follows
  bool CarrierSeen = false;  // the line's carrier was up at some step
  NextFileFunc BatchSource = nullptr;  // where ShellNextFile takes the names from
  uint16_t FilesGiven = 0;             // names handed to the protocol
  uint16_t FilesSkipped = 0;           // names that could not be opened
  uint16_t FirstSkipError = 0;         // the DOS error of the first of them
  std::string FirstSkipped;            // its name part
  uint16_t LastSkipError = 0;
  std::string LastSkipped;
};
extern TransferWatch RunningTransfer;

// How a reason reads depends on what the transfer was and how it went.
struct OutcomeContext {
  bool receiving = false;
  bool user_stopped = false;
  bool carrier_lost = false;  // up during the transfer, down at its end
};

// The longest line the outcome has room for (x 400 to the screen's edge).
constexpr size_t OutcomeLineMax = 30;

// True for the codes a transfer ends with when it went well (0, and the end mark 9908).
bool TransferSucceeded(uint16_t status);
// The reason beside a failure code, in upper case; "" for a success. Codes with the class
// of 10000 read as their base code.
std::string TransferFailureReason(uint16_t status, const OutcomeContext& context);

// The outcome the status shows: the code (0 = complete) and its reason line.
struct TransferResult {
  uint16_t Code = 0;
  std::string Reason;
};
// The protocol's final status, with what the shell saw: a batch whose files were all
// sent but some skipped has failed with the first skip's error, and the line names it.
TransferResult MakeTransferResult(uint16_t status, const TransferWatch& watch, bool carrier_up);

// Starts the watch of a new transfer.
void WatchTransfer(bool receiving);
// The names of RunningTransfer.BatchSource; a file that cannot be opened for reading is
// counted, named in the status, and passed over.
bool ShellNextFile(TransferRecord* p, std::string& name);
