#pragma once
// DOS services of the emulated PC, as the program calls them: handle file I/O,
// directory search, current directory, date and time, environment, program execution,
// and the run-time's text files with their I/O result codes.
//
// Paths are DOS paths: "C:\DIR\NAME.EXT", "\" or "/" separating, every component
// matched case-insensitively. A name holding a character DOS refuses (a control character
// below 0x20, or one of " + , : ; < = > [ ] |) is refused by every call with 3, path not
// found. A host name that does not fit 8.3 appears in searches
// as a stable alias such as LONGNA~1.TXT, which open and change-directory resolve back.
// Every operation returns a DOS error number, 0 for success.
#include <cstdint>
#include <string>

namespace pc::dos {

// DOS error numbers.
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidEnvironment = 10;
constexpr uint16_t kInvalidFormat = 11;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kCurrentDirectory = 16;  // attempt to remove the current directory
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kFileExists = 80;
// The run-time's I/O result codes.
constexpr uint16_t kDiskRead = 100;
constexpr uint16_t kDiskWrite = 101;
constexpr uint16_t kFileNotAssigned = 102;
constexpr uint16_t kFileNotOpen = 103;
constexpr uint16_t kFileNotOpenForInput = 104;
constexpr uint16_t kFileNotOpenForOutput = 105;

// File attributes.
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSysFile = 0x04;
constexpr uint8_t kVolumeId = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kAnyFile = 0x3F;

// Open modes.
constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenWrite = 1;
constexpr uint8_t kOpenReadWrite = 2;

// Seek origins.
constexpr uint8_t kSeekStart = 0;
constexpr uint8_t kSeekCurrent = 1;
constexpr uint8_t kSeekEnd = 2;

using Handle = uint16_t;

uint16_t Open(const std::string& path, uint8_t mode, Handle& handle);
uint16_t Create(const std::string& path, uint8_t attributes, Handle& handle);  // truncates
uint16_t Read(Handle handle, void* buffer, uint16_t count, uint16_t& done);
// A count of 0 truncates (or extends) the file at the current position.
uint16_t Write(Handle handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t Seek(Handle handle, int32_t offset, uint8_t origin, uint32_t& position);
uint16_t Close(Handle handle);
uint16_t FileSize(Handle handle, uint32_t& size);
// Packed DOS date and time: date in the high word (bits 15-9 year-1980, 8-5 month,
// 4-0 day), time in the low word (15-11 hours, 10-5 minutes, 4-0 seconds/2).
uint16_t GetFileTime(Handle handle, uint32_t& packed);
uint16_t SetFileTime(Handle handle, uint32_t packed);

uint16_t Delete(const std::string& path);
uint16_t Rename(const std::string& from, const std::string& to);
// Not a DOS call: puts the file `from` in the place of the file `to` in one step, for a
// writer that has written a file's new contents beside it. An existing `to` keeps its
// host name (a long or mixed-case name stays as it was) and its permission bits; its old
// contents are gone. A missing `to` is made as Rename makes it. Refused like Delete of
// `to` (5 for a read-only file or a directory) and like Rename (2, 3, 17).
uint16_t Replace(const std::string& from, const std::string& to);
uint16_t MkDir(const std::string& path);
uint16_t RmDir(const std::string& path);
uint16_t GetAttributes(const std::string& path, uint8_t& attributes);
uint16_t SetAttributes(const std::string& path, uint8_t attributes);

uint16_t ChDir(const std::string& path);  // may name a drive: also makes it current
// Current directory of a drive (0 = current drive, 1 = A:, 3 = C: ...) in the form
// "C:\DIR\SUB" ("C:\" at the root), as the run-time's GetDir gives it.
uint16_t GetDir(uint8_t drive, std::string& path);
uint8_t GetDrive();                 // 0 = A:
uint16_t SetDrive(uint8_t drive);   // 0 = A:
// Function 36h as the run-time's DiskFree and DiskSize give it: the free and the total
// bytes of a drive (0 = current drive, 1 = A:, 3 = C: ...); 15 for a drive not mapped.
uint16_t DiskFree(uint8_t drive, uint64_t& free_bytes, uint64_t& total_bytes);

struct SearchRec {
  uint8_t attributes = 0;
  uint32_t packed_time = 0;
  uint32_t size = 0;
  std::string name;  // 8.3, upper case as DOS shows it, or the alias of a long name
  // search state
  int32_t cookie = -1;
};
// Matches DOS wildcards ("*.*", "?"); directories, hidden and system entries only when
// asked for by the attributes; returns 18 when nothing (more) matches.
uint16_t FindFirst(const std::string& pattern, uint8_t attributes, SearchRec& rec);
uint16_t FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);

void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& day_of_week);
void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);

// Environment, looked up case-insensitively; "COMSPEC" falls back to the host's shell.
std::string GetEnv(const std::string& name);

// Where the machine keeps what a DOS path names, as a host path, for messages to the
// user ("V:\VAMRIX.CFG" -> "/home/u/.local/share/vamrix/vamrix.cfg"); empty when the
// drive is not mapped or a directory is missing.
std::string HostPathOf(const std::string& path);

// Runs a program with a command tail and waits for it. The tail is split into arguments
// like a DOS command line; it never passes through a shell. Returns a DOS error
// (2 when the program is not found); exit_code receives the child's exit code.
uint16_t Exec(const std::string& program, const std::string& tail, int& exit_code);

// The run-time's text file: lines end in CR LF when written; CR LF or LF are accepted
// when read, and Ctrl-Z ends the text. Operations return I/O result codes: DOS errors
// and 100 (read past the end or failed), 101 (write failed, e.g. disk full), 103 (not open).
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Assign(const std::string& path);
  uint16_t Reset();    // open for reading
  uint16_t Rewrite();  // create for writing
  uint16_t Append();   // open for writing at the end
  uint16_t ReadLine(std::string& line);         // reads up to the line end; the end is skipped
  uint16_t Write(const std::string& text);
  uint16_t WriteLine(const std::string& text);  // text, then CR LF
  bool Eof();
  uint16_t Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr Handle kNoHandle = 0xFFFF;
  uint16_t Opened(Handle handle, bool writing);  // the state of a freshly opened file
  uint16_t Fill();
  uint16_t Flush();
  std::string path_;
  Handle handle_ = kNoHandle;
  bool writing_ = false;
  bool at_eof_ = false;
  std::string buffer_;
  size_t buffer_pos_ = 0;
};

}  // namespace pc::dos
