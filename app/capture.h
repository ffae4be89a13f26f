#pragma once
// Capture of received text to the numbered files "screen.000" ... "screen.999" in HomeDir.
#include <string>

constexpr int CaptureNumberMax = 999;

// The number of a capture file's name: "SCREEN." (any case) and three digits, nothing
// more; -1 for any other name.
int CaptureNumberOf(const std::string& name);
// "screen." and the number in three digits.
std::string CaptureFileName(int number);
// The highest number among the capture files in HomeDir, -1 when there is none.
int NewestCaptureNumber();
// Option A, K, O or E of the capture dialog (upper case): opens the file and sets
// CaptureText or CaptureRaw. False, with capture off, when no file could be opened;
// `message` then says why.
bool CaptureStart(char option, std::string& message);
// Closes the capture file and clears both flags.
void CaptureStop();
// Tells the user that a capture write failed (CaptureWriteFailed), with button 4 raised.
void CaptureReportFailure();
