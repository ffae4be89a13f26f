// The transfer framework: the common record, hooks, status bookkeeping, buffered file
// input and output, the next-file sources, the file CRC-32 and the date and octal helpers.
#include "protocols/framework.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/comm_status.h"
#include "comm/general.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "protocols/crc.h"

const char* const ProtocolNames[ProtocolType::Count] = {
    "Xmodem", "XmodemCRC", "Xmodem1K", "Xmodem1KG", "Ymodem",    "YmodemG",   "Zmodem",
    "Kermit", "Ascii",     "BPlus",    "UserProt1", "UserProt2", "UserProt3",
};

std::string ProtocolName(uint8_t type) {
  return type < ProtocolType::Count ? ProtocolNames[type] : "";
}

namespace {

void NoStatus(TransferRecord*, bool, bool) {}
void NoLog(TransferRecord*, uint8_t) {}
bool AcceptAll(TransferRecord*) { return true; }
void NoIdle(TransferRecord*) {}

void Report(ProtocolRecord* r, uint16_t code) { PortReportError(r->Port, code); }

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

// Writes the buffered bytes [BufStart, BufFill) at their place in the file. False with
// the error reported.
bool FlushWriteBuffer(ProtocolRecord* r, bool hold_sender) {
  const uint32_t count = r->BufFill > r->BufStart ? r->BufFill - r->BufStart : 0;
  if (count == 0) return true;
  const bool rts = hold_sender && (r->Options & ProtocolOption::RtsDuringWrites) != 0;
  if (rts) PortSetRTS(r->Port, false);
  uint32_t position = 0;
  uint16_t done = 0;
  uint16_t error = pc::dos::Seek(r->DataFile, static_cast<int32_t>(r->BufStart),
                                 pc::dos::kSeekStart, position);
  if (error == 0) error = pc::dos::Write(r->DataFile, r->FileBuffer, static_cast<uint16_t>(count), done);
  if (rts) PortSetRTS(r->Port, true);
  if (error != 0) {
    Report(r, error);
    return false;
  }
  if (done < count) {
    Report(r, pc::dos::kDiskWrite);
    return false;
  }
  return true;
}

// The rule-1 name of path: the extension's dot becomes "$"; a name without an
// extension gets "$" added (in place of its eighth character). Empty when the name
// already ends in "$".
std::string Rule1Name(const std::string& path) {
  const size_t name_at = path.find_last_of("\\:");
  const size_t start = name_at == std::string::npos ? 0 : name_at + 1;
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= start) {
    std::string renamed = path;
    renamed[dot] = '$';
    return Cut(renamed, PathNameMax);
  }
  if (path.size() <= start || path.back() == '$') return "";
  std::string base = path.substr(start);
  if (base.size() >= 8) base.resize(7);
  return Cut(path.substr(0, start) + base + "$", PathNameMax);
}

}  // namespace

void ProtocolInit(ProtocolRecord*& r, PortRecord* port, uint16_t options) {
  CommStatus = CommOk;
  r = new (std::nothrow) ProtocolRecord;
  if (r == nullptr) {
    PortReportError(port, CommOutOfMemory);
    return;
  }
  r->Port = port;
  r->Options = options;
  r->ShowStatusHook = NoStatus;
  r->NextFileHook = NextFileByMask;
  r->LogHook = NoLog;
  r->AcceptFileHook = AcceptAll;
  r->IdleHook = NoIdle;
  r->HandshakeWait = 182;
  r->HandshakeRetries = 10;
  r->BlockLength = 128;
  r->TransmitTimeout = 1092;
  r->StatusInterval = 91;
  r->EotNakCount = 1;
  r->StatusDepth = 0;
  r->Cps = static_cast<uint16_t>(port != nullptr ? port->Baud / 10 : 0);
  r->BlockOverhead = 0;
  r->StartOffset = 0;
  r->FileSize = 0;
  r->FileDate = 0;
  r->BytesRemaining = 0;
  r->BytesTransferred = 0;
  r->ElapsedTicks = 0;
  r->PathName.clear();
  r->FileMask.clear();
  r->CheckType = 0;
  r->ExistingFileRule = 0;
  r->FileOpen = false;
  r->FileProcs = {PrepareRead, ReadBlock, FinishRead, PrepareWrite, WriteBlock, FinishWrite};
}

void ProtocolDone(ProtocolRecord*& r) {
  if (r == nullptr) return;
  if (r->FileOpen) pc::dos::Close(r->DataFile);
  CheckedFree(r->FileBuffer, FileBufferSize);
  pc::dos::FindClose(r->SearchState);
  delete r;
  r = nullptr;
}

void SetShowStatusHook(TransferRecord* p, ShowStatusProc hook) {
  p->Common->ShowStatusHook = hook != nullptr ? hook : NoStatus;
}
void SetNextFileHook(TransferRecord* p, NextFileFunc hook) {
  p->Common->NextFileHook = hook != nullptr ? hook : NextFileByMask;
}
void SetLogHook(TransferRecord* p, LogProc hook) { p->Common->LogHook = hook != nullptr ? hook : NoLog; }
void SetAcceptFileHook(TransferRecord* p, AcceptFileFunc hook) {
  p->Common->AcceptFileHook = hook != nullptr ? hook : AcceptAll;
}
void SetIdleHook(TransferRecord* p, IdleProc hook) { p->Common->IdleHook = hook != nullptr ? hook : NoIdle; }
void SetFileMask(TransferRecord* p, const std::string& mask) { p->Common->FileMask = Cut(mask, PathNameMax); }
void SetFileList(TransferRecord* p, uint8_t* list) { p->Common->FileList = list; }

void MakeFileList(TransferRecord* p, uint8_t*& list, uint16_t size) {
  CommStatus = CommOk;
  if (!CheckedAlloc(list, size)) {
    Report(p->Common, CommOutOfMemory);
    return;
  }
  std::memset(list, 0, size);
  p->Common->FileListSize = size;
}

void AddFileToList(TransferRecord* p, uint8_t* list, const std::string& name) {
  ProtocolRecord* r = p->Common;
  const std::string cut = Cut(name, PathNameMax);
  CommStatus = CommOk;
  const uint32_t size = r->FileListSize;
  uint32_t end = 0;
  while (end + 1 < size && list[end] != 0) ++end;
  if (size == 0 || list[end] != 0) {
    Report(r, Xfer::ListError);
    return;
  }
  if (end + cut.size() + 1 >= size || end + cut.size() + 1 > 65535) {
    Report(r, CommClass + CommOutOfMemory);
    return;
  }
  if (end > 0) list[end++] = ';';
  std::memcpy(list + end, cut.data(), cut.size());
  list[end + cut.size()] = 0;
}

void DisposeFileList(uint8_t*& list, uint16_t size) { CheckedFree(list, size); }

void SetReceiveFileName(TransferRecord* p, const std::string& name) {
  p->Common->PathName = Cut(name, PathNameMax);
}
std::string GetFileName(TransferRecord* p) { return FileNamePart(p->Common->PathName); }
uint32_t GetFileSize(TransferRecord* p) { return p->Common->FileSize; }
uint32_t GetElapsedTicks(TransferRecord* p) { return p->Common->ElapsedTicks; }
uint16_t GetBlockErrors(TransferRecord* p) { return p->Common->BlockErrors; }
uint16_t GetTotalErrors(TransferRecord* p) { return p->Common->TotalErrors; }
uint8_t GetProtocolType(TransferRecord* p) { return p->Common->ProtocolType; }

uint32_t GetBytesTransferred(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  const uint32_t used = r->Port != nullptr ? PortOutUsed(r->Port) : 0;
  if (used < r->BlockLength || r->BlockLength == 0) return r->BytesTransferred;
  // Only the data that has really left counts while sending.
  const uint32_t overhead = (used / r->BlockLength) * r->BlockOverhead;
  const uint32_t waiting = used > overhead ? used - overhead : 0;
  return r->BytesTransferred > waiting ? r->BytesTransferred - waiting : 0;
}

void ShowStatus(TransferRecord* p, bool starting, bool ending) {
  const uint16_t saved = CommStatus;
  if (saved == Xfer::HeaderComplete || saved == Xfer::HeaderCollecting) CommStatus = CommOk;
  p->Common->ShowStatusHook(p, starting, ending);
  CommStatus = saved;
}

void StatusBegin(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  ShowStatus(p, r->StatusDepth == 0, false);
  ++r->StatusDepth;
}

void StatusEnd(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  if (r->StatusDepth == 0) return;
  --r->StatusDepth;
  ShowStatus(p, false, r->StatusDepth == 0);
}

void LogOutcome(TransferRecord* p, uint16_t outcome, uint8_t ended, uint8_t failed) {
  const bool well = outcome == Xfer::EndAcknowledged;
  const uint16_t kept = well ? CommOk : outcome;
  CommStatus = kept;
  p->Common->LogHook(p, well ? ended : failed);
  CommStatus = kept;
}

void UpdateElapsed(ProtocolRecord& c) {
  c.ElapsedTicks = static_cast<uint32_t>(TimerElapsed(c.ElapsedTimer));
}

void CountTransferred(ProtocolRecord& c, uint32_t n) {
  c.BytesTransferred += n;
  c.BytesRemaining = c.BytesRemaining > n ? c.BytesRemaining - n : 0;
  UpdateElapsed(c);
}

void ResetStatus(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  if (r->StatusDepth == 0) {
    r->FileSize = 0;
    r->BytesRemaining = 0;
  }
  r->BytesTransferred = 0;
  r->ElapsedTicks = 0;
  r->BlockErrors = 0;
  r->TotalErrors = 0;
  r->BlockNumber = 0;
}

void StatusCheck(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  if (!r->StatusDue && !TimerExpired(r->StatusTimer)) return;
  r->StatusDue = false;
  TimerStart(r->StatusTimer, r->StatusInterval);
  ShowStatus(p, false, false);
}

bool NextFileByMask(TransferRecord* p, std::string& name) {
  ProtocolRecord* r = p->Common;
  CommStatus = CommOk;
  name.clear();
  if (r->FileMask.empty()) {
    Report(r, Xfer::NoMask);
    CommStatus = Xfer::NoMask;
    return false;
  }
  uint16_t error = 0;
  if (r->FirstSearch) {
    // The first call takes the first match; later calls continue the search.
    r->FirstSearch = false;
    pc::dos::FindClose(r->SearchState);
    error = pc::dos::FindFirst(r->FileMask, 0x27, r->SearchState);
    if (error == pc::dos::kNoMoreFiles) {
      Report(r, Xfer::NoMatchingFile);
      return false;
    }
  } else {
    error = pc::dos::FindNext(r->SearchState);
  }
  if (error != 0) {
    if (error == pc::dos::kPathNotFound) Report(r, Xfer::PathNotFound);
    return false;
  }
  name = Cut(AddBackslash(DirectoryPart(r->FileMask)) + r->SearchState.name, PathNameMax);
  return true;
}

bool NextFileFromList(TransferRecord* p, std::string& name) {
  ProtocolRecord* r = p->Common;
  CommStatus = CommOk;
  name.clear();
  if (r->FileList == nullptr || r->FileListPos >= r->FileListSize ||
      r->FileList[r->FileListPos] == 0) {
    return false;
  }
  uint32_t pos = r->FileListPos;
  if (pos > 0) ++pos;  // the separator
  const uint32_t limit = std::min<uint32_t>({pos + 80, r->FileListSize, 65535});
  for (uint32_t j = pos; j < limit; ++j) {
    if (r->FileList[j] == ';' || r->FileList[j] == 0) {
      name.assign(reinterpret_cast<const char*>(r->FileList + pos), j - pos);
      r->FileListPos = static_cast<uint16_t>(j);
      return true;
    }
  }
  Report(r, Xfer::ListError);
  return false;
}

void PrepareRead(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  CommStatus = CommOk;
  if (r->FileOpen) return;
  if (r->PathName.empty()) {
    Report(r, pc::dos::kFileNotFound);
    return;
  }
  if (!CheckedAlloc(r->FileBuffer, FileBufferSize)) {
    Report(r, CommOutOfMemory);
    return;
  }
  uint16_t error = pc::dos::Open(r->PathName, pc::dos::kOpenRead, r->DataFile);
  uint32_t size = 0;
  uint32_t date = 0;
  if (error == 0) error = pc::dos::FileSize(r->DataFile, size);
  if (error == 0) error = pc::dos::GetFileTime(r->DataFile, date);
  if (error != 0) {
    Report(r, error);
    CheckedFree(r->FileBuffer, FileBufferSize);
    return;
  }
  r->FileSize = size;
  r->BytesRemaining = size;
  ShowStatus(p, false, false);
  r->FileDate = date;
  r->BufStart = 0;
  r->BufEnd = 0;
  r->BufFill = 0;
  r->DataEnd = 0;
  r->EofInBuffer = false;
  r->FileOpen = true;
}

bool ReadBlock(TransferRecord* p, uint8_t* dest, uint16_t& count) {
  ProtocolRecord* r = p->Common;
  CommStatus = CommOk;
  if (!r->FileOpen) {
    Report(r, pc::dos::kFileNotOpen);
    count = 0;
    return true;
  }
  if (r->FilePos > r->BufEnd || r->FilePos < r->BufFill || r->FilePos < r->BufStart) {
    r->BufEnd = r->FilePos;  // the protocol went back or jumped: reload
    r->EofInBuffer = false;
  }
  if (r->FilePos + count > r->BufEnd) {
    // The valid bytes from FilePos on stay (only file data, never the padding).
    uint32_t valid_end = r->BufEnd;
    if (r->EofInBuffer) valid_end = std::min(valid_end, r->DataEnd);
    const uint32_t keep = valid_end > r->FilePos ? valid_end - r->FilePos : 0;
    if (keep > 0) std::memmove(r->FileBuffer, r->FileBuffer + (r->FilePos - r->BufStart), keep);
    uint32_t position = 0;
    uint16_t got = 0;
    uint16_t error = pc::dos::Seek(r->DataFile, static_cast<int32_t>(r->FilePos + keep),
                                   pc::dos::kSeekStart, position);
    const uint16_t want = static_cast<uint16_t>(FileBufferSize - keep);
    if (error == 0) error = pc::dos::Read(r->DataFile, r->FileBuffer + keep, want, got);
    if (error != 0) {
      Report(r, error);
      count = 0;
      return true;
    }
    r->BufStart = r->FilePos;
    r->BufEnd = r->FilePos + FileBufferSize;
    if (got < want) {
      r->DataEnd = r->BufStart + keep + got;
      std::memset(r->FileBuffer + keep + got, PadByte, FileBufferSize - keep - got);
      r->EofInBuffer = true;
    } else {
      r->EofInBuffer = false;
    }
  }
  std::memcpy(dest, r->FileBuffer + (r->FilePos - r->BufStart), count);
  r->BufFill = r->FilePos;
  if (r->EofInBuffer && r->FilePos + count >= r->DataEnd) {
    count = static_cast<uint16_t>(r->DataEnd > r->FilePos ? r->DataEnd - r->FilePos : 0);
    return true;
  }
  return false;
}

void FinishRead(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  if (!r->FileOpen) return;
  pc::dos::Close(r->DataFile);
  CheckedFree(r->FileBuffer, FileBufferSize);
  r->FileOpen = false;
}

void PrepareWrite(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  if (!CheckedAlloc(r->FileBuffer, FileBufferSize)) {
    Report(r, CommOutOfMemory);
    StatusEnd(p);
    return;
  }
  pc::dos::Handle test = 0;
  const uint16_t error = pc::dos::Open(r->PathName, pc::dos::kOpenRead, test);
  const bool exists = error == 0;
  if (exists) pc::dos::Close(test);
  if (error != 0 && error != pc::dos::kFileNotFound) {
    Report(r, error);
    CheckedFree(r->FileBuffer, FileBufferSize);
    return;
  }
  // The program's own data files count as taken whether or not they are there.
  const bool taken = exists || IsProgramDataFile(r->PathName);
  if (taken && r->ExistingFileRule == 1) {
    // NAME.TXT becomes NAME$TXT, NAME becomes NAME$; a new name that is taken as well
    // is refused rather than overwritten.
    const std::string renamed = Rule1Name(r->PathName);
    if (renamed.empty() || renamed == r->PathName || FileExists(renamed) ||
        IsProgramDataFile(renamed)) {
      Report(r, CommClass + Xfer::FileExists);
      CheckedFree(r->FileBuffer, FileBufferSize);
      return;
    }
    r->PathName = renamed;
    Report(r, CommClass + Xfer::FileRenamed);
  } else if ((exists && r->ExistingFileRule == 0) || IsProgramDataFile(r->PathName)) {
    Report(r, CommClass + Xfer::FileExists);
    CheckedFree(r->FileBuffer, FileBufferSize);
    return;
  }
  ShowStatus(p, false, false);
  CommStatus = CommOk;
  const uint16_t create_error = pc::dos::Create(r->PathName, 0, r->DataFile);
  if (create_error != 0) {
    Report(r, create_error);
    CheckedFree(r->FileBuffer, FileBufferSize);
    return;
  }
  r->BufStart = 0;
  r->BufFill = 0;
  r->BufEnd = FileBufferSize;
  r->FileOpen = true;
  CommStatus = CommOk;
}

bool WriteBlock(TransferRecord* p, const uint8_t* source, uint16_t count) {
  ProtocolRecord* r = p->Common;
  CommStatus = CommOk;
  if (!r->FileOpen) {
    Report(r, pc::dos::kFileNotOpen);
    return true;
  }
  // A block that continues or rewrites the buffered data and fits goes into the buffer;
  // anything else first sends the buffered bytes to their place in the file, so the
  // file holds, at each offset, the last data written there.
  const bool fits = r->FilePos >= r->BufStart && r->FilePos <= r->BufFill &&
                    r->FilePos + count <= r->BufEnd;
  if (!fits) {
    if (!FlushWriteBuffer(r, true)) return true;
    r->BufStart = r->FilePos;
    r->BufEnd = r->FilePos + FileBufferSize;
    r->BufFill = r->FilePos;
  }
  std::memcpy(r->FileBuffer + (r->FilePos - r->BufStart), source, count);
  r->BufFill = std::max(r->BufFill, r->FilePos + count);
  return false;
}

void FinishWrite(TransferRecord* p) {
  ProtocolRecord* r = p->Common;
  if (!r->FileOpen) return;
  const uint16_t saved = CommStatus;
  CommStatus = CommOk;
  const bool ok = FlushWriteBuffer(r, false);
  pc::dos::Close(r->DataFile);
  CheckedFree(r->FileBuffer, FileBufferSize);
  r->FileOpen = false;
  // A write error is the outcome; otherwise the protocol's own code stays.
  if (ok) CommStatus = saved;
}

uint32_t FileCrc32(TransferRecord* p, const std::string& name, uint32_t length) {
  ProtocolRecord* r = p->Common;
  CommStatus = CommOk;
  if (length == 0) length = 0x7FFFFFFF;
  uint8_t* buffer = nullptr;
  if (!CheckedAlloc(buffer, FileBufferSize)) {
    Report(r, CommClass + CommOutOfMemory);
    return 0;
  }
  pc::dos::Handle handle = 0;
  uint16_t error = pc::dos::Open(Cut(name, PathNameMax), pc::dos::kOpenRead, handle);
  if (error != 0) {
    Report(r, static_cast<uint16_t>(error + CommClass));
    CheckedFree(buffer, FileBufferSize);
    return 0;
  }
  uint32_t crc = 0xFFFFFFFF;
  uint32_t left = length;
  while (left > 0) {
    uint16_t got = 0;
    const uint16_t want = static_cast<uint16_t>(std::min<uint32_t>(left, FileBufferSize));
    error = pc::dos::Read(handle, buffer, want, got);
    if (error != 0) {
      Report(r, static_cast<uint16_t>(error + CommClass));
      break;
    }
    for (uint16_t i = 0; i < got; ++i) crc = Crc32Update(buffer[i], crc);
    left -= got;
    if (got < want) break;
  }
  pc::dos::Close(handle);
  CheckedFree(buffer, FileBufferSize);
  return crc;
}

std::string ReduceReceivedName(const std::string& name) {
  std::string s = name;
  const size_t last = s.find_last_of("\\/:");
  if (last != std::string::npos) s = s.substr(last + 1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  s = StrUpper(s);
  std::string base = s;
  std::string ext;
  const size_t dot = s.rfind('.');
  if (dot != std::string::npos) {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
  auto clean = [](std::string& part, size_t max) {
    for (char& c : part) {
      const uint8_t b = static_cast<uint8_t>(c);
      // Bytes from 0x80 too: the start directory's host names are UTF-8, not a code page.
      if (b <= ' ' || b >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) c = '_';
    }
    if (part.size() > max) part.resize(max);
  };
  clean(base, 8);
  clean(ext, 3);
  if (base.empty() && ext.empty()) return "";
  if (base.empty()) base = "_";
  // DOS opens a device for these names whatever the extension.
  static const char* const devices[] = {"CON", "NUL", "AUX", "PRN", "CLOCK$"};
  bool device = false;
  for (const char* d : devices) device = device || base == d;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '1' && base[3] <= '9') {
    device = true;
  }
  if (device) base = ("_" + base).substr(0, 8);
  return ext.empty() ? base : base + "." + ext;
}

std::string ReceivePath(const std::string& directory, const std::string& name) {
  const std::string reduced = ReduceReceivedName(name);
  if (reduced.empty()) return "";
  return Cut(AddBackslash(directory) + reduced, PathNameMax);
}

bool FileExists(const std::string& path) {
  pc::dos::Handle test = 0;
  if (pc::dos::Open(path, pc::dos::kOpenRead, test) != 0) return false;
  pc::dos::Close(test);
  return true;
}

bool IsProgramDataFile(const std::string& path) {
  const size_t last = path.find_last_of("\\/:");
  const std::string name = StrUpper(last == std::string::npos ? path : path.substr(last + 1));
  if (name == "VAMRIX.CFG" || name == "VAMRIX.AUT" || name == "VAMRIX.BUT") return true;
  // The temporaries those are written through (vamrix.c$$, vamrix.a$$, vamrix.b$$).
  if (name == "VAMRIX.C$$" || name == "VAMRIX.A$$" || name == "VAMRIX.B$$") return true;
  // bbslist1.fon to bbslist4.fon, any other name the directory files could take, and
  // their temporaries (bbslist1.f$$).
  const bool list = name.size() >= 11 && name.compare(0, 7, "BBSLIST") == 0;
  return list && (name.compare(name.size() - 4, 4, ".FON") == 0 ||
                  name.compare(name.size() - 4, 4, ".F$$") == 0);
}

uint32_t DosTimeToUnix(uint32_t dos_time) {
  const uint32_t date = dos_time >> 16;
  const uint32_t time = dos_time & 0xFFFF;
  std::tm t{};
  t.tm_year = static_cast<int>(1980 + (date >> 9)) - 1900;
  t.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  t.tm_mday = static_cast<int>(date & 0x1F);
  t.tm_hour = static_cast<int>(time >> 11);
  t.tm_min = static_cast<int>((time >> 5) & 0x3F);
  t.tm_sec = static_cast<int>((time & 0x1F) * 2);
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 59) {
    return 0;
  }
  t.tm_isdst = -1;  // file times are local: the host's zone decides daylight saving
  const std::time_t seconds = std::mktime(&t);
  if (seconds <= 0 || seconds > static_cast<std::time_t>(0xFFFFFFFF)) return 0;
  return static_cast<uint32_t>(seconds);
}

uint32_t UnixToDosTime(uint32_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm t{};
  if (localtime_r(&at, &t) == nullptr) return 0;
  const int year = t.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  const uint32_t time = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return (date << 16) | time;
}

uint32_t NowAsUnix() {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, weekday = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  pc::dos::GetDate(year, month, day, weekday);
  pc::dos::GetTime(hour, minute, second, hundredths);
  if (year < 1980) return 0;
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return DosTimeToUnix((date << 16) | time);
}

std::string TrimNumber(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && static_cast<uint8_t>(s[end - 1]) <= ' ') --end;
  size_t start = 0;
  while (start < end && (static_cast<uint8_t>(s[start]) <= ' ' || s[start] == '0')) ++start;
  return s.substr(start, end - start);
}

std::string OctalString(uint32_t value) {
  std::string digits(12, '0');
  for (int i = 11; i >= 0 && value != 0; --i) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  return digits;
}

uint32_t ParseOctal(const std::string& s) {
  const std::string digits = TrimNumber(s);
  // 11 significant digits hold every 32-bit value (dates since 2004 need all 11).
  if (digits.size() > 11) return 0;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '7') return 0;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

void RunTransfer(TransferRecord* p, void (*prepare)(TransferRecord*), uint8_t (*step)(TransferRecord*)) {
  prepare(p);
  if (CommStatus != CommOk) return;
  while (true) {
    const uint8_t result = step(p);
    if (result == 2) return;
    if (result == 1) p->Common->IdleHook(p);
  }
}

void RunUnescapedTransfer(TransferRecord* p, void (*prepare)(TransferRecord*), uint8_t (*step)(TransferRecord*)) {
  PortRecord* port = p->Common->Port;
  SoftwareFlowSave saved;
  PortSoftwareFlowSuspend(port, saved);
  CommStatus = CommOk;
  RunTransfer(p, prepare, step);
  PortSoftwareFlowResume(port, saved);
}
