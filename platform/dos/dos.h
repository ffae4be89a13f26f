#pragma once
// The DOS of the emulated PC: drives mapped onto host directories, handle file I/O,
// directory search with 8.3 names, current directory per drive, date and time,
// environment and program execution. The facade in platform/pc/dos.h reaches the
// instance bound to the calling thread's board. Not thread-safe: the program thread
// alone calls it (the machine may call HostPath/DosPath while the program is stopped).
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/pc/dos.h"

namespace pc {

// Where a child program's standard input and output go; -1 keeps ours.
struct ExecIo {
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// Lets the machine hand a child program a serial line or the host terminal. BeforeChild
// runs just before the child starts, AfterChild after it ended (also when it failed to
// start, so the machine can take the line or terminal back).
class ExecHook {
 public:
  virtual ~ExecHook();
  // host_program: the host path of the program about to run.
  virtual ExecIo BeforeChild(const std::string& host_program) = 0;
  virtual void AfterChild() = 0;
};

struct DosDateTime {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t day_of_week = 2;  // 0 = Sunday; 1 January 1980 was a Tuesday
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

struct DosConfig {
  // Drive letter (upper case) -> host directory. Empty: C: = "/", D: = the user's home.
  std::map<char, std::string> drives;
  // Current drive and directory at start. A missing directory falls back to the root of
  // its drive, an unmapped drive to the first mapped one.
  std::string start_dir = "D:\\";
  // "NAME=value" entries. Unset: the host environment at construction.
  std::optional<std::vector<std::string>> environment;
  // Date and time of day. Unset: host local time.
  std::function<DosDateTime()> clock;
  ExecHook* exec_hook = nullptr;
  // Bytes the drives still accept from writes; a write beyond comes back short, as on a
  // full disk. Unset: as many as the host takes.
  std::optional<uint64_t> disk_free_bytes;
};

class Dos {
 public:
  // DOS's 20-entry handle table; 0 to 4 are the standard handles (stdin, stdout, stderr,
  // aux, prn), which files never get.
  static constexpr int kHandleCount = 20;
  static constexpr int kFirstFileHandle = 5;

  explicit Dos(DosConfig config = {});
  ~Dos();  // closes every open handle
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  uint16_t Open(const std::string& path, uint8_t mode, dos::Handle& handle);
  uint16_t Create(const std::string& path, uint8_t attributes, dos::Handle& handle);
  uint16_t Read(dos::Handle handle, void* buffer, uint16_t count, uint16_t& done);
  uint16_t Write(dos::Handle handle, const void* buffer, uint16_t count, uint16_t& done);
  uint16_t Seek(dos::Handle handle, int32_t offset, uint8_t origin, uint32_t& position);
  uint16_t Close(dos::Handle handle);
  uint16_t FileSize(dos::Handle handle, uint32_t& size);
  uint16_t GetFileTime(dos::Handle handle, uint32_t& packed);
  // Takes effect at once and again at Close, so later writes do not move it (DOS keeps a
  // date set through the handle).
  uint16_t SetFileTime(dos::Handle handle, uint32_t packed);

  uint16_t Delete(const std::string& path);
  uint16_t Rename(const std::string& from, const std::string& to);
  // See pc::dos::Replace.
  uint16_t Replace(const std::string& from, const std::string& to);
  uint16_t MkDir(const std::string& path);
  uint16_t RmDir(const std::string& path);
  uint16_t GetAttributes(const std::string& path, uint8_t& attributes);
  uint16_t SetAttributes(const std::string& path, uint8_t attributes);

  // As DOS does: a path naming another drive changes that drive's directory only. (The
  // run-time's ChDir, in the facade, then also makes the drive current.)
  uint16_t ChDir(const std::string& path);
  uint16_t GetDir(uint8_t drive, std::string& path);
  uint8_t GetDrive() const;
  uint16_t SetDrive(uint8_t drive);
  // What the host file system behind the drive's current directory still takes (or
  // disk_free_bytes when the configuration gives it) and its size.
  uint16_t DiskFree(uint8_t drive, uint64_t& free_bytes, uint64_t& total_bytes);

  uint16_t FindFirst(const std::string& pattern, uint8_t attributes, dos::SearchRec& rec);
  uint16_t FindNext(dos::SearchRec& rec);
  void FindClose(dos::SearchRec& rec);

  void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& day_of_week);
  void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);

  std::string GetEnv(const std::string& name) const;

  uint16_t Exec(const std::string& program, const std::string& tail, int& exit_code);
  void SetExecHook(ExecHook* hook) { exec_hook_ = hook; }

  // The host path a DOS path names (for a name that does not exist yet: where Create
  // would put it). Empty when the drive is not mapped or a directory part is missing.
  std::optional<std::string> HostPath(const std::string& dos_path);
  // The DOS path of a host path below a mapped drive root ("D:\DIR\LONGNA~1.TXT"), with
  // the names DOS shows; the drive with the longest matching root wins.
  std::optional<std::string> DosPath(const std::string& host_path);

 private:
  struct Location {
    char drive = 0;
    std::vector<std::string> dirs;  // host names from the drive root to the parent
    std::string name;               // last component as given; empty: the path is `dirs`
    std::string host_name;          // host entry `name` resolves to; empty when none
  };
  struct OpenFile {
    int fd = -1;
    uint8_t access = dos::kOpenRead;
    std::optional<std::time_t> set_time;
  };
  struct Search {
    std::vector<dos::SearchRec> matches;
    size_t next = 0;
  };

  uint16_t Locate(const std::string& path, Location& location) const;
  uint16_t LocateMove(const std::string& from, const std::string& to, Location& source,
                      Location& target) const;
  std::string HostDir(char drive, const std::vector<std::string>& dirs) const;
  std::string HostFile(const Location& location) const;
  // Host entry of `dir_host` that the DOS name `name` means: exact, then any case, then
  // an alias. Empty when none.
  std::string MatchEntry(const std::string& dir_host, const std::string& name) const;
  // The name DOS shows for one entry of a directory.
  std::string ShownName(const std::string& dir_host, const std::string& host_name) const;
  OpenFile* FileOf(dos::Handle handle);
  int FreeHandle() const;
  uint16_t OpenHost(const std::string& host, int flags, uint8_t access, dos::Handle& handle);
  uint16_t NextMatch(dos::SearchRec& rec);

  std::map<char, std::string> roots_;
  std::map<char, std::vector<std::string>> current_dirs_;
  char current_drive_ = 'C';
  std::vector<std::string> environment_;
  std::function<DosDateTime()> clock_;
  ExecHook* exec_hook_ = nullptr;
  std::optional<uint64_t> disk_free_bytes_;
  std::array<OpenFile, kHandleCount> files_{};
  std::map<int32_t, Search> searches_;
  int32_t next_cookie_ = 0;
};

// The file attributes DOS reports for a host entry of that name.
uint8_t DosAttributes(const std::string& host_name, const struct stat& st);

}  // namespace pc
