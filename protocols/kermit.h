#pragma once
// The Kermit sender (a batch: the tagged files or a wildcard) and receiver (names
// from the sender): stop and wait with one window slot, or with a window agreed up to
// that many data packets on the way, answered one by one (selective repeat).
#include <cstdint>
#include <string>

#include "protocols/kermit_packets.h"
#include "protocols/machine.h"

// Sender states (2, 6 and 10 are not used).
namespace KmTx {
constexpr uint8_t SendInit = 0, WaitInit = 1, OpenFirst = 3, SendFile = 4, WaitFile = 5, Fill = 7,
                  SendData = 8, WaitData = 9, EndFile = 11, SendEof = 12, WaitEof = 13,
                  EndBatch = 14, SendBreak = 15, WaitBreak = 16, Success = 17, Cancelling = 18,
                  Failure = 19, Done = 20;
}  // namespace KmTx

// Receiver states (23, 25 and 27 are not used).
namespace KmRx {
constexpr uint8_t Start = 21, WaitInit = 22, WaitFile = 24, WaitData = 26, Success = 28,
                  Cancelling = 29, Failure = 30, Done = 31;
}  // namespace KmRx

void KermitTransmit(KermitRecord* k);
void KermitReceive(KermitRecord* k);

void KermitTransmitPrepare(TransferRecord* p);
uint8_t KermitTransmitStep(TransferRecord* p);
void KermitReceivePrepare(TransferRecord* p);
uint8_t KermitReceiveStep(TransferRecord* p);

// The two machines' state tables (what each state is; the tests walk them).
const StateMachine<KermitRecord>& KermitTransmitMachine();
const StateMachine<KermitRecord>& KermitReceiveMachine();

// The name a received file is made under in directory: the sender's name reduced to
// one DOS name there; a name that exists, or is one of the program's own data files,
// becomes NAME$EXT when that is free. Empty when no name is left or none is free.
std::string KermitReceiveName(const std::string& directory, const std::string& sent);
