#pragma once
// The file-transfer menu, the glue that runs a transfer to completion inside a menu
// action, the transfer-status display and user-abort test every protocol calls, the
// file-name prompt and the external transfer programs.
#include <cstdint>
#include <string>

#include "app/transfer_outcome.h"

struct TransferRecord;

// The one transfer that can exist at a time (nullptr between transfers).
extern TransferRecord* CurrentTransfer;
// The names of a batch upload, built before it and released after it.
extern uint8_t* SendList;
// The outcome of the last transfer the menu ran (CommStatus after its driver).
extern uint16_t LastTransferStatus;

// The shell's hooks, installed into every transfer.
void ShellShowStatus(TransferRecord* p, bool starting, bool ending);
bool ShellAbortHook();
void TransferStatusHeader();
// The header with the protocol's name (and a batch file passed over), as a transfer's
// first status draws it.
void TransferStatusRedraw(uint8_t protocol_type);
// Paints the header's whole band (y 0..60) black again.
void TransferStatusHeaderClear();
// Draws the end of a transfer under the protocol's name: "TRANSFER COMPLETE", or
// "TRANSFER FAILED n" with the reason on the line below, in red. The status given is the
// protocol's; RunningTransfer adds what the shell saw.
TransferResult ShowTransferOutcome(uint16_t status);
// Bytes per second as the status shows it: Bytes / (Ticks / 18.2), 0 for no ticks.
uint32_t TransferCps(uint32_t bytes, uint32_t ticks);
// The line under the protocol name once a transfer has ended.
std::string TransferOutcomeText(uint16_t status);

// A Zmodem receive on the open port with the shell's hooks, the outcome in
// LastTransferStatus; false (after nothing was sent) when the transfer could not start.
// A download the user stopped holds off the automatic download until the line is quiet;
// Alt-X during it ends the program once the transfer has stopped.
bool ZmodemDownload();
// Asks for the name under which a single-file download is stored; empty means abort.
std::string FileNamePrompt();
// Runs external protocol k (1..8): with the picker's names, or with its receive arguments.
void ExternalRun(int k, bool with_files);
void BPlusNotice();

// Start values (the shell's reset).
void TransferMenuReset();
