#pragma once
// BIOS-level services of the emulated PC: keyboard, mouse driver, clock, speaker,
// text console and the machine identification the serial driver reads.
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Keyboard (BIOS buffer). A plain key reads as its code; an extended key reads as 0,
// then its scan code on the next call.
bool KeyPressed();
uint8_t ReadKey();

// Mouse driver, interrupt 33h. Functions used: 0 reset (AX = 0xFFFF when installed,
// BX = buttons), 1 show, 2 hide, 3 position (BX buttons, CX x, DX y), 5 press count
// (BX in: button; out: presses since the last call; CX, DX position of the last press),
// 7 horizontal limits (CX, DX), 8 vertical limits (CX, DX).
struct MouseRegs {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
};
void MouseInt(MouseRegs& regs);

// BIOS clock: the 32-bit tick counter at 0040:006C (18.2065 Hz, reset at midnight).
uint32_t BiosTicks();
// A 16-bit word of the BIOS data area at segment 0x0040 (0x6C and 0x6E are the counter).
uint16_t BiosDataWord(uint16_t offset);
// The ROM model byte at F000:FFFE.
uint8_t RomModelByte();
// Interrupt 15h, function C0h: true (carry clear) with the system-configuration table
// copied out (at least 10 bytes: length word, model, submodel, revision, features).
bool SystemConfiguration(uint8_t (&table)[10]);

// PC speaker.
void Sound(uint16_t hz);
void NoSound();
// Waits about ms milliseconds without burning the processor.
void Delay(uint16_t ms);

// Text console: standard output. In graphics mode it is still written (to the host's
// standard output); character 7 sounds the bell.
void ConsoleWrite(const std::string& text);
// Standard error: the program's fatal messages. Kept with the console's text, written to
// the host's standard error, and shown by a window front end before it closes.
void ConsoleWriteError(const std::string& text);
// Outside text made safe for a message: at most 60 characters in double quotes, "..."
// when cut, control bytes and bytes outside printable ASCII as \xNN.
std::string QuoteForMessage(std::string_view text);

}  // namespace pc
