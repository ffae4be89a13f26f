#pragma once
// ASCII transfer: one file sent as a plain byte stream paced by the transmit ring (and
// optional delays), or the bytes arriving captured into one file until 0x1A, a quiet
// line or the user ends it. Bytes pass unchanged both ways.
#include <cstdint>

#include "protocols/framework.h"
#include "protocols/machine.h"

struct AsciiRecord : TransferRecord {
  uint16_t CharDelay = 0;  // ms after each byte sent
  uint16_t LineDelay = 0;  // ms more after each LineEndChar
  uint8_t LineEndChar = 13;
  bool EofSeen = false;
  uint16_t ReceiveWait = 364;  // ticks to fill one block (20 s)
  bool FirstBytePending = false;
  uint16_t ChunkLimit = 30;
  uint16_t SendPos = 1;
  uint16_t SendCount = 0;
  uint8_t State = 0;
  uint8_t* TextBuffer = nullptr;
  bool LastBlock = false;
  EventTimer WaitTimer;
  uint16_t ReceivedCount = 0;
};

constexpr uint16_t AsciiBufferBytes = 1024;

// Transmit states 0..6, receive states 7..11.
namespace AsciiTxState {
constexpr uint8_t Open = 0, Read = 1, WaitRoom = 2, Send = 3, Drain = 4, Finish = 5, Done = 6;
}  // namespace AsciiTxState
namespace AsciiRxState {
constexpr uint8_t Open = 7, Collect = 8, Write = 9, Finish = 10, Done = 11;
}  // namespace AsciiRxState

void AsciiInit(AsciiRecord*& p, PortRecord* port);
void AsciiInitOptions(AsciiRecord*& p, PortRecord* port, uint16_t char_delay, uint16_t line_delay,
                      uint16_t options);
void AsciiTransmit(AsciiRecord* p);
void AsciiReceive(AsciiRecord* p);
void AsciiDone(AsciiRecord*& p);

void AsciiTransmitPrepare(TransferRecord* p);
uint8_t AsciiTransmitStep(TransferRecord* p);
void AsciiReceivePrepare(TransferRecord* p);
uint8_t AsciiReceiveStep(TransferRecord* p);
// The two machines' state tables (what each state is; the tests walk them).
const StateMachine<AsciiRecord>& AsciiTransmitMachine();
const StateMachine<AsciiRecord>& AsciiReceiveMachine();
// Sends from SendPos on; false when a delay limit ended the step before the block did.
bool AsciiSendChars(AsciiRecord* p);
// Cuts n after the last 0x1A among the n bytes (which ends the receive) and counts them.
void AsciiCountReceived(AsciiRecord* p, uint16_t& n);
