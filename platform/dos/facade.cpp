// The program's DOS calls, forwarded to the DOS of the board bound to the calling thread.
#include <cstdio>
#include <cstdlib>

#include "platform/core/board.h"
#include "platform/core/idle.h"
#include "platform/dos/dos.h"

namespace pc::dos {

namespace {

// The DOS of the bound board, without telling Idle anything.
Dos& QuietDos() {
  Board& board = CurrentBoard();
  Dos* dos = board.dos;
  if (dos == nullptr) {
    std::fprintf(stderr, "vamrix: DOS service called on a board without DOS\n");
    std::abort();
  }
  return *dos;
}

// File work is work: a program that reads or writes files is not idle (see Idle).
Dos& BoardDos() {
  Board& board = CurrentBoard();
  if (board.idle) board.idle->Activity();
  return QuietDos();
}

}  // namespace

uint16_t Open(const std::string& path, uint8_t mode, Handle& handle) {
  return BoardDos().Open(path, mode, handle);
}
uint16_t Create(const std::string& path, uint8_t attributes, Handle& handle) {
  return BoardDos().Create(path, attributes, handle);
}
uint16_t Read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  return BoardDos().Read(handle, buffer, count, done);
}
uint16_t Write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  return BoardDos().Write(handle, buffer, count, done);
}
uint16_t Seek(Handle handle, int32_t offset, uint8_t origin, uint32_t& position) {
  return BoardDos().Seek(handle, offset, origin, position);
}
uint16_t Close(Handle handle) { return BoardDos().Close(handle); }
uint16_t FileSize(Handle handle, uint32_t& size) { return BoardDos().FileSize(handle, size); }
uint16_t GetFileTime(Handle handle, uint32_t& packed) {
  return BoardDos().GetFileTime(handle, packed);
}
uint16_t SetFileTime(Handle handle, uint32_t packed) {
  return BoardDos().SetFileTime(handle, packed);
}

uint16_t Delete(const std::string& path) { return BoardDos().Delete(path); }
uint16_t Rename(const std::string& from, const std::string& to) {
  return BoardDos().Rename(from, to);
}
uint16_t Replace(const std::string& from, const std::string& to) {
  return BoardDos().Replace(from, to);
}
uint16_t MkDir(const std::string& path) { return BoardDos().MkDir(path); }
uint16_t RmDir(const std::string& path) { return BoardDos().RmDir(path); }
uint16_t GetAttributes(const std::string& path, uint8_t& attributes) {
  return BoardDos().GetAttributes(path, attributes);
}
uint16_t SetAttributes(const std::string& path, uint8_t attributes) {
  return BoardDos().SetAttributes(path, attributes);
}

// The run-time's ChDir: a path with a drive letter also selects that drive, which DOS's
// own change-directory call does not do.
uint16_t ChDir(const std::string& path) {
  Dos& dos = BoardDos();
  uint16_t result = dos.ChDir(path);
  if (result == kOk && path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    result = dos.SetDrive(static_cast<uint8_t>(letter - 'A'));
  }
  return result;
}
uint16_t GetDir(uint8_t drive, std::string& path) { return BoardDos().GetDir(drive, path); }
uint8_t GetDrive() { return BoardDos().GetDrive(); }
uint16_t SetDrive(uint8_t drive) { return BoardDos().SetDrive(drive); }
uint16_t DiskFree(uint8_t drive, uint64_t& free_bytes, uint64_t& total_bytes) {
  return BoardDos().DiskFree(drive, free_bytes, total_bytes);
}

uint16_t FindFirst(const std::string& pattern, uint8_t attributes, SearchRec& rec) {
  return BoardDos().FindFirst(pattern, attributes, rec);
}
uint16_t FindNext(SearchRec& rec) { return BoardDos().FindNext(rec); }
void FindClose(SearchRec& rec) { BoardDos().FindClose(rec); }

// Asking the time is polling the clock, not work: a screen that shows the time while
// it waits for a key is idle.
void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& day_of_week) {
  QuietDos().GetDate(year, month, day, day_of_week);
}
void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  QuietDos().GetTime(hour, minute, second, hundredths);
}

std::string GetEnv(const std::string& name) { return QuietDos().GetEnv(name); }

std::string HostPathOf(const std::string& path) {
  return QuietDos().HostPath(path).value_or(std::string());
}

uint16_t Exec(const std::string& program, const std::string& tail, int& exit_code) {
  return BoardDos().Exec(program, tail, exit_code);
}

}  // namespace pc::dos
