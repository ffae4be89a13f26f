#pragma once
// Ymodem and the streaming YmodemG: batches of files, each announced by a block 0 with
// its name, size and date, its data sent by the Xmodem machines in 1024-byte blocks; a
// block 0 with an empty name ends the batch.
#include <cstdint>
#include <string>

#include "protocols/xmodem.h"

struct YmodemRecord : XmodemRecord {
  uint8_t BatchState = 0;  // the batch machine; State is the file machine inside it
  std::string BatchName;   // sender: the name NextFileHook gave, as given
  uint32_t AnnouncedSize = 0;
  bool BatchOpen = false;  // sender: a block 0 went out, the batch needs its end block
  uint8_t EndBlocksSent = 0;  // sender: end blocks sent (again for a receiver that lost one)
  uint8_t* Block0Buffer = nullptr;
  uint32_t AnnouncedDate = 0;  // receiver: seconds since 1970, 0 = none
  // Receiver: where received files are created ("" = the current directory). Names
  // from the sender are reduced to one DOS file name of this directory.
  std::string ReceiveDirectory;
  // Receiver: a file of the batch ended well and the line has been silent since.
  bool QuietSinceFile = false;
  // What the file's Xmodem step answered in the batch step that ran it.
  uint8_t FileStepAnswer = 0;
};

// Batch states: transmit 0..11, receive 12..22 (18 is not used).
namespace YmTxState {
constexpr uint8_t NextFile = 0, WaitRequest = 1, Build = 2, SendBlock0 = 3, WaitLeave = 4,
                  WaitAck = 5, StartData = 6, SendData = 7, EndBatch = 8, WaitEndLeave = 9,
                  WaitEndReply = 10, Done = 11;
}  // namespace YmTxState
namespace YmRxState {
constexpr uint8_t Expect = 12, Ask = 13, WaitAnswer = 14, WaitStart = 15, Collect = 16, Check = 17,
                  StartFile = 19, ReceiveData = 20, Finish = 21, Done = 22;
}  // namespace YmRxState

// Option bits of a Ymodem transfer.
namespace YmodemOption {
constexpr uint16_t SendDirectory = 0x0001;  // block 0 carries the sender's directory too
}  // namespace YmodemOption

constexpr uint16_t Block0BufferSize = 1028;

// The data of block 0 as the sender builds it: the name in lower case with "/", a zero
// byte, the size in decimal and, when dos_date is not 0, a space and the time as 12
// octal digits; zero bytes fill the rest. Returns the block length (128, or 1024 when
// that does not fit); data has room for 1024 bytes.
uint16_t YmodemBuildBlock0(const std::string& name, uint32_t size, uint32_t dos_date, uint8_t* data);

// What a received block 0 announces. Only the length data bytes are looked at.
struct Block0Info {
  bool end_of_batch = false;  // an empty name
  std::string name;           // as sent, up to its zero byte (or the end of the data)
  uint32_t size = 0;          // 0 when missing or not a decimal number
  uint32_t date = 0;          // seconds since 1970; 0 when missing or not valid
  bool bad_date = false;      // a date field that is no octal number
};
Block0Info YmodemParseBlock0(const uint8_t* data, uint16_t length);
// Where a received name is made: only in directory, under the DOS name its last part
// (cut to 79 characters) reduces to; empty when nothing usable is left.
std::string YmodemReceivedName(const std::string& directory, const std::string& sent);

void YmodemInit(YmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g);
void YmodemInitOptions(YmodemRecord*& p, PortRecord* port, bool use_1k, bool use_g, uint16_t options);
void YmodemTransmit(YmodemRecord* p);
void YmodemReceive(YmodemRecord* p);
void YmodemDone(YmodemRecord*& p);

void YmodemTransmitPrepare(TransferRecord* p);
uint8_t YmodemTransmitStep(TransferRecord* p);
void YmodemReceivePrepare(TransferRecord* p);
uint8_t YmodemReceiveStep(TransferRecord* p);
// The two batch machines' state tables (what each state is; the tests walk them).
const StateMachine<YmodemRecord>& YmodemTransmitMachine();
const StateMachine<YmodemRecord>& YmodemReceiveMachine();
