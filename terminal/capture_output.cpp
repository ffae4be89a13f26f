#include "terminal/capture_output.h"

#include "shared/shell_state.h"

pc::dos::Handle CaptureHandle = CaptureNoHandle;
bool CaptureWriteFailed = false;

void CaptureWriteByte(uint8_t ch) {
  if (CaptureHandle == CaptureNoHandle) return;
  uint16_t done = 0;
  if (pc::dos::Write(CaptureHandle, &ch, 1, done) == pc::dos::kOk && done == 1) return;
  // Reported from the terminal loop, not from here: this runs in the middle of the
  // emulation of a received byte.
  pc::dos::Close(CaptureHandle);
  CaptureHandle = CaptureNoHandle;
  CaptureRaw = false;
  CaptureText = false;
  CaptureWriteFailed = true;
}
