#pragma once
// The Xmodem family: Xmodem (checksum or CRC as the receiver asks), Xmodem1K and the
// streaming Xmodem1KG; one file per run.
#include <cstdint>

#include "protocols/framework.h"
#include "protocols/machine.h"

struct XmodemRecord : TransferRecord {
  uint8_t StartChar = 0;
  bool Use1K = false;
  uint8_t AckWait = 91;
  uint8_t MaxTries = 5;
  uint8_t FirstBlock = 1;
  bool Streaming = false;
  bool FirstBlockPending = false;
  uint16_t StreamExtraWait = 182;
  uint8_t ReplyChar = 0;
  uint8_t NakCount = 0;
  uint8_t EotCount = 0;
  uint8_t CanCount = 0;
  EventTimer ReplyTimer;
  bool LastBlock = false;
  uint8_t* BlockBuffer = nullptr;
  uint16_t ReceivedCount = 0;
  uint16_t TrailerLength = 0;
  uint16_t ReadCount = 0;
  uint8_t State = 0;
  // Sender: every reply to EOT so far was silence (the receiver may have lost our last
  // ACK's answer and gone); receiver: damaged runs since the last good block.
  bool EotOnlySilence = true;
  uint8_t BadRuns = 0;
  // The line's carrier was up at some time since the start: a fall after that is the
  // other side hanging up (a line that has no carrier never counts).
  bool CarrierSeen = false;
};

// Transmit states 0..12, receive states 13..20.
namespace XmTxState {
constexpr uint8_t Start = 0, Handshake = 1, ReadNext = 2, WaitRoom = 3, SendBlock = 4,
                  WaitLeave = 5, WaitAck = 6, WaitLastLeave = 7, FirstEot = 8, EotAgain = 9,
                  WaitEotReply = 10, Finish = 11, Done = 12;
}  // namespace XmTxState
namespace XmRxState {
constexpr uint8_t Start = 13, WaitByte = 14, WaitBlockStart = 15, Collect = 16, Check = 17,
                  Refused = 18, Finish = 19, Done = 20;
}  // namespace XmRxState

// A receiver gives up after this many damaged blocks or garbage runs in a row.
constexpr uint8_t XmReceiveErrorLimit = 10;

void XmodemInit(XmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g);
void XmodemInitOptions(XmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g, uint16_t options);
void XmodemSetBlockSize(XmodemRecord* p, bool use_1k);
void XmodemTransmit(XmodemRecord* p);
void XmodemReceive(XmodemRecord* p);
void XmodemDone(XmodemRecord*& p);

void XmodemTransmitPrepare(TransferRecord* p);
uint8_t XmodemTransmitStep(TransferRecord* p);
void XmodemReceivePrepare(TransferRecord* p);
uint8_t XmodemReceiveStep(TransferRecord* p);
// The two machines' state tables (what each state is; the tests walk them).
const StateMachine<XmodemRecord>& XmodemTransmitMachine();
const StateMachine<XmodemRecord>& XmodemReceiveMachine();

// The pieces the batch protocol built on these machines shares with them.
// True when AbortHook asks: the cancel is sent, the status ended, CommStatus 9902.
bool XmCheckAbort(XmodemRecord* p);
// The stop of a machine of the family: XmCheckAbort, and the state it goes on in.
bool XmStopped(XmodemRecord* p, uint8_t finish);
// One step of a machine of the family: a stop ends it; in a state that watches the line
// the carrier is noted when it is up.
uint8_t XmStep(XmodemRecord* p, const StateMachine<XmodemRecord>& m);
// The next wait for the receiver's request; false (2923) after HandshakeRetries tries.
bool XmNextHandshake(XmodemRecord* p);
// Sends one block of BlockLength bytes from data with BlockNumber, StartChar and
// CheckType. False when it could not go: after more than MaxTries errors (a 1K block
// falls back to 128 bytes first) the cancel is sent and 9920 reported.
bool XmSendBlock(XmodemRecord* p, const uint8_t* data);
// The receiver's reply; in streaming mode no ACK goes out.
void XmSendReply(XmodemRecord* p, uint8_t c);

// The retry limit and the reply wait the family's rows share (Xmodem's and Ymodem's
// records both keep them): MaxTries errors, AckWait.
template <typename Record>
uint16_t XmMaxTries(const Record* r) {
  return r->MaxTries;
}
template <typename Record>
int32_t XmAckWait(const Record* r) {
  return r->AckWait;
}


// Three CANs, then the line is drained of the peer's bytes for a moment; CommStatus
// keeps its code, or becomes 9902.
void XmSendCancel(XmodemRecord* p);
