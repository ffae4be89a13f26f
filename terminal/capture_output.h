#pragma once
// The capture file as the emulation feeds it. The capture action opens the file and
// stores its handle here; the emulation only writes bytes to it.
#include <cstdint>

#include "platform/pc/dos.h"

constexpr pc::dos::Handle CaptureNoHandle = 0xFFFF;

// The open capture file, CaptureNoHandle when none is open.
extern pc::dos::Handle CaptureHandle;
// Set when a write to the capture file failed; the shell tells the user and clears it.
extern bool CaptureWriteFailed;

// Writes one byte to the capture file when one is open. A write that fails or comes back
// short (a full disk) ends the capture: the file is closed with what it holds, both
// capture flags go off and CaptureWriteFailed is set.
void CaptureWriteByte(uint8_t ch);
