#pragma once
// The capture file as the emulation feeds it. The capture action opens the file and
// stores its handle here; the emulation only writes bytes to it.
#include <cstdint>

#include "platform/pc/dos.h"

constexpr pc::dos::Handle CaptureNoHandle = 0xFFFF;

// The open capture file, CaptureNoHandle when none is open.
extern pc::dos::Handle CaptureHandle;

// Writes one byte to the capture file when one is open. Write errors are not reported
// (a full disk simply stops the capture from growing).
void CaptureWriteByte(uint8_t ch);
