#include "terminal/capture_output.h"

pc::dos::Handle CaptureHandle = CaptureNoHandle;

void CaptureWriteByte(uint8_t ch) {
  if (CaptureHandle == CaptureNoHandle) return;
  uint16_t done = 0;
  pc::dos::Write(CaptureHandle, &ch, 1, done);
}
