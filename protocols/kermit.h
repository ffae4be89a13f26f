#pragma once
// The Kermit sender (a batch: the tagged files or a wildcard) and receiver (names
// from the sender): stop and wait with one window slot, or with a window agreed up to
// that many data packets on the way, answered one by one (selective repeat).
#include <cstdint>
#include <string>

#include "protocols/kermit_packets.h"

void KermitTransmit(KermitRecord* k);
void KermitReceive(KermitRecord* k);

void KermitTransmitPrepare(TransferRecord* p);
uint8_t KermitTransmitStep(TransferRecord* p);
void KermitReceivePrepare(TransferRecord* p);
uint8_t KermitReceiveStep(TransferRecord* p);

// The name a received file is made under in directory: the sender's name reduced to
// one DOS name there; a name that exists, or is one of the program's own data files,
// becomes NAME$EXT when that is free. Empty when no name is left or none is free.
std::string KermitReceiveName(const std::string& directory, const std::string& sent);
