#pragma once
// The Zmodem sender and receiver as state machines over the framing: a step never waits
// for the line; batch transfers of any number of files, crash recovery, repositioning.
#include <cstdint>

#include "protocols/machine.h"
#include "protocols/zmodem_framing.h"

// Receiver states.
namespace ZmRx {
constexpr uint8_t SendInit = 17, InitDelay = 18, WaitFile = 19, FileInfo = 20, AttnDone = 21,
                  Attention = 22, SendPos = 23, OpenFile = 24, WaitData = 25, Data = 26,
                  AfterEndData = 27, WaitAfterEnd = 28, CheckEof = 29, SendFin = 30, WaitOO = 31,
                  Fail = 32, Drain = 33, Done = 34, Finished = 35, WaitCrc = 36, Quiet = 37;
}  // namespace ZmRx

// Sender states.
namespace ZmTx {
constexpr uint8_t Start = 0, WaitInit = 1, NextFile = 2, SendFile = 3, WaitPos = 4, SendData = 5,
                  ReadBlock = 6, SendBlock = 7, WaitAck = 8, SendEof = 9, Drain = 10,
                  WaitEofAck = 11, SendFin = 12, WaitFin = 13, Fail = 14, Done = 15, Finished = 16;
}  // namespace ZmTx

// The drivers; the outcome is in CommStatus (0 when the batch went through).
void ZmodemTransmit(ZmodemRecord* z);
void ZmodemReceive(ZmodemRecord* z);

void ZmodemTransmitPrepare(TransferRecord* p);
uint8_t ZmodemTransmitStep(TransferRecord* p);
void ZmodemReceivePrepare(TransferRecord* p);
uint8_t ZmodemReceiveStep(TransferRecord* p);

// The two machines' state tables (what each state is; the tests walk them).
const StateMachine<ZmodemRecord>& ZmodemReceiveMachine();
const StateMachine<ZmodemRecord>& ZmodemTransmitMachine();
