#pragma once
// ASCII transfer: one file sent as a plain byte stream paced by the transmit ring (and
// optional delays), or the bytes arriving captured into one file until 0x1A, a quiet
// line or the user ends it. Bytes pass unchanged both ways.
#include <cstdint>

#include "protocols/framework.h"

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
// Sends from SendPos on; false when a delay limit ended the step before the block did.
bool AsciiSendChars(AsciiRecord* p);
// Cuts n after the last 0x1A among the n bytes (which ends the receive) and counts them.
void AsciiCountReceived(AsciiRecord* p, uint16_t& n);
