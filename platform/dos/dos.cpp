#include "platform/dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dos/names.h"

extern char** environ;

namespace pc {

using namespace dos;

namespace {

// Abandoned searches are never closed by the program (DOS has no close for a search);
// the oldest state is dropped beyond this many.
constexpr size_t kMaxSearches = 64;
constexpr uint32_t kMaxSize32 = 0xFFFFFFFFu;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (IsSeparator(c)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsDirectory(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Entries of a host directory in byte order, without "." and "..".
std::optional<std::vector<std::string>> ListDir(const std::string& dir_host) {
  DIR* dir = opendir(dir_host.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

uint16_t ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EXDEV:
      return kNotSameDevice;
    default:  // EACCES, EPERM, EISDIR, EROFS, ENOTEMPTY, EEXIST, EBUSY ...
      return kAccessDenied;
  }
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

DosDateTime HostNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The main loop asks for the time many times a second: the local time is worked out
  // once a second.
  thread_local std::time_t local_second = -1;
  thread_local std::tm local{};
  if (now.tv_sec != local_second) {
    localtime_r(&now.tv_sec, &local);
    local_second = now.tv_sec;
  }
  DosDateTime t;
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint8_t>(local.tm_mon + 1);
  t.day = static_cast<uint8_t>(local.tm_mday);
  t.day_of_week = static_cast<uint8_t>(local.tm_wday);
  t.hour = static_cast<uint8_t>(local.tm_hour);
  t.minute = static_cast<uint8_t>(local.tm_min);
  t.second = static_cast<uint8_t>(local.tm_sec);
  t.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
  return t;
}

void ApplyTime(int fd, std::time_t time) {
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;  // access time stays
  times[1].tv_sec = time;
  futimens(fd, times);
}

SearchRec EntryRecord(const std::string& shown, const struct stat& st, uint8_t attributes) {
  SearchRec rec;
  rec.attributes = attributes;
  rec.packed_time = dosfs::PackDosTime(st.st_mtime);
  rec.size = S_ISDIR(st.st_mode)
                 ? 0
                 : static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size),
                                                             kMaxSize32));
  rec.name = shown;
  return rec;
}

}  // namespace

uint8_t DosAttributes(const std::string& host_name, const struct stat& st) {
  uint8_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kDirectory;
  } else {
    attributes |= kArchive;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kReadOnly;
  }
  if (!host_name.empty() && host_name[0] == '.') attributes |= kHidden;
  return attributes;
}

Dos::Dos(DosConfig config)
    : clock_(std::move(config.clock)),
      exec_hook_(config.exec_hook),
      disk_free_bytes_(config.disk_free_bytes) {
  if (config.drives.empty()) {
    config.drives['C'] = "/";
    config.drives['D'] = HomeDirectory();
  }
  for (const auto& [letter, dir] : config.drives) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (drive < 'A' || drive > 'Z') continue;
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, error);
    std::string root = error ? dir : canonical.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    roots_[drive] = root;
    current_dirs_[drive] = {};
  }
  if (config.environment) {
    environment_ = *config.environment;
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      environment_.emplace_back(*entry);
    }
  }
  if (!roots_.empty()) current_drive_ = roots_.begin()->first;
  const std::string& start = config.start_dir;
  if (start.size() >= 2 && start[1] == ':') {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(start[0])));
    if (roots_.count(drive) != 0) current_drive_ = drive;
  }
  if (!start.empty()) ChDir(start);
}

Dos::~Dos() {
  for (OpenFile& file : files_) {
    if (file.fd < 0) continue;
    if (file.set_time) ApplyTime(file.fd, *file.set_time);
    close(file.fd);
  }
}

std::string Dos::HostDir(char drive, const std::vector<std::string>& dirs) const {
  std::string host = roots_.at(drive);
  for (const std::string& dir : dirs) host = JoinHost(host, dir);
  return host;
}

std::string Dos::HostFile(const Location& location) const {
  return JoinHost(HostDir(location.drive, location.dirs), location.host_name);
}

uint16_t Dos::Locate(const std::string& path, Location& location) const {
  location = Location{};
  size_t start = 0;
  location.drive = current_drive_;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    location.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    start = 2;
  }
  if (roots_.count(location.drive) == 0) return kInvalidDrive;
  if (start < path.size() && IsSeparator(path[start])) {
    location.dirs.clear();
  } else {
    location.dirs = current_dirs_.at(location.drive);
  }
  std::vector<std::string> parts = SplitComponents(path.substr(start));
  for (const std::string& part : parts) {
    // DOS refuses such a name before it looks at the disk: path not found.
    if (dosfs::HasRefusedNameChar(part)) return kPathNotFound;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!location.dirs.empty()) location.dirs.pop_back();  // ".." at a root stays there
      continue;
    }
    std::string dir_host = HostDir(location.drive, location.dirs);
    std::string host = MatchEntry(dir_host, part);
    if (i + 1 == parts.size()) {
      location.name = part;
      location.host_name = host;
      break;
    }
    if (host.empty() || !IsDirectory(JoinHost(dir_host, host))) return kPathNotFound;
    location.dirs.push_back(host);
  }
  if (!location.name.empty() && location.host_name.empty() &&
      !IsDirectory(HostDir(location.drive, location.dirs))) {
    return kPathNotFound;
  }
  if (location.name.empty() && !IsDirectory(HostDir(location.drive, location.dirs))) {
    return kPathNotFound;
  }
  return kOk;
}

std::string Dos::MatchEntry(const std::string& dir_host, const std::string& name) const {
  if (name.empty() || dosfs::HasWildcards(name)) return {};
  struct stat st {};
  if (lstat(JoinHost(dir_host, name).c_str(), &st) == 0) return name;
  std::optional<std::vector<std::string>> names = ListDir(dir_host);
  if (!names) return {};
  for (const std::string& candidate : *names) {
    if (dosfs::EqualNoCase(candidate, name)) return candidate;
  }
  std::vector<std::string> shown = dosfs::ShortNames(*names);
  std::string upper = dosfs::UpperAscii(name);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == upper) return (*names)[i];
  }
  return {};
}

std::string Dos::ShownName(const std::string& dir_host, const std::string& host_name) const {
  std::optional<std::vector<std::string>> names = ListDir(dir_host);
  if (names) {
    std::vector<std::string> shown = dosfs::ShortNames(*names);
    for (size_t i = 0; i < names->size(); ++i) {
      if ((*names)[i] == host_name) return shown[i];
    }
  }
  return dosfs::UpperAscii(host_name);
}

Dos::OpenFile* Dos::FileOf(Handle handle) {
  if (handle < kFirstFileHandle || handle >= kHandleCount) return nullptr;
  OpenFile& file = files_[handle];
  return file.fd < 0 ? nullptr : &file;
}

int Dos::FreeHandle() const {
  for (int i = kFirstFileHandle; i < kHandleCount; ++i) {
    if (files_[i].fd < 0) return i;
  }
  return -1;
}

uint16_t Dos::OpenHost(const std::string& host, int flags, uint8_t access, Handle& handle) {
  int slot = FreeHandle();
  if (slot < 0) return kTooManyOpenFiles;
  int fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return ErrorFromErrno(errno);
  files_[slot] = OpenFile{fd, access, std::nullopt};
  handle = static_cast<Handle>(slot);
  return kOk;
}

// --- handle file I/O ---------------------------------------------------------------

uint16_t Dos::Open(const std::string& path, uint8_t mode, Handle& handle) {
  uint8_t access = mode & 0x07;  // the sharing bits above are not modelled
  if (access > kOpenReadWrite) return kInvalidAccessCode;
  if (path.empty()) return kFileNotFound;
  Location location;
  if (Locate(path, location) != kOk) return kPathNotFound;
  if (location.name.empty()) return kAccessDenied;  // a directory
  if (location.host_name.empty()) return kFileNotFound;
  std::string host = HostFile(location);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return kFileNotFound;
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  // Checked here, not left to the host: the read-only attribute holds even for root.
  if (access != kOpenRead && (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
  int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
  return OpenHost(host, flags, access, handle);
}

uint16_t Dos::Create(const std::string& path, uint8_t attributes, Handle& handle) {
  Location location;
  if (path.empty() || Locate(path, location) != kOk) return kPathNotFound;
  if (location.name.empty()) return kAccessDenied;
  if (dosfs::HasWildcards(location.name)) return kPathNotFound;
  // A new file takes the usual host form of a DOS name; an existing one keeps its name.
  std::string target =
      location.host_name.empty() ? dosfs::LowerAscii(location.name) : location.host_name;
  std::string host = JoinHost(HostDir(location.drive, location.dirs), target);
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
  } else if (stat(HostDir(location.drive, location.dirs).c_str(), &st) == 0 &&
             (st.st_mode & S_IWUSR) == 0) {
    // A directory without write permission takes no new file, even for root: the host's
    // write-protected directory is the DOS's write-protected disk.
    return kAccessDenied;
  }
  uint16_t result = OpenHost(host, O_RDWR | O_CREAT | O_TRUNC, kOpenReadWrite, handle);
  if (result == kOk && (attributes & kReadOnly) != 0 && fstat(files_[handle].fd, &st) == 0) {
    // DOS creates the file read-only but leaves this handle writable.
    fchmod(files_[handle].fd, st.st_mode & 07777 & ~static_cast<mode_t>(0222));
  }
  return result;
}

uint16_t Dos::Read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->access == kOpenWrite) return kAccessDenied;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = read(file->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? kOk : ErrorFromErrno(errno);
    if (n == 0) break;
    done = static_cast<uint16_t>(done + n);
  }
  return kOk;
}

uint16_t Dos::Write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->access == kOpenRead) return kAccessDenied;
  if (count == 0) {
    // Function 40h with CX = 0 sets the file's end at the current position.
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(file->fd, position) != 0) return ErrorFromErrno(errno);
    return kOk;
  }
  size_t allowed = count;
  if (disk_free_bytes_) allowed = static_cast<size_t>(std::min<uint64_t>(allowed, *disk_free_bytes_));
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (done < allowed) {
    ssize_t n = write(file->fd, bytes + done, allowed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk is a short count, not an error, as DOS reports it.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || done > 0) break;
      return ErrorFromErrno(errno);
    }
    done = static_cast<uint16_t>(done + n);
  }
  if (disk_free_bytes_) *disk_free_bytes_ -= done;
  return kOk;
}

uint16_t Dos::Seek(Handle handle, int32_t offset, uint8_t origin, uint32_t& position) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  int whence = origin == kSeekStart ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END;
  if (origin > kSeekEnd) return kInvalidFunction;
  off_t result = lseek(file->fd, offset, whence);
  if (result < 0) return kInvalidFunction;  // before the start of the file
  position = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(result), kMaxSize32));
  return kOk;
}

uint16_t Dos::Close(Handle handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->set_time) ApplyTime(file->fd, *file->set_time);
  int rc = close(file->fd);
  int error = errno;
  *file = OpenFile{};
  return (rc != 0 && error != EINTR) ? kAccessDenied : kOk;
}

uint16_t Dos::FileSize(Handle handle, uint32_t& size) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  struct stat st {};
  if (fstat(file->fd, &st) != 0) return ErrorFromErrno(errno);
  size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kMaxSize32));
  return kOk;
}

uint16_t Dos::GetFileTime(Handle handle, uint32_t& packed) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->set_time) {
    packed = dosfs::PackDosTime(*file->set_time);
    return kOk;
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0) return ErrorFromErrno(errno);
  packed = dosfs::PackDosTime(st.st_mtime);
  return kOk;
}

uint16_t Dos::SetFileTime(Handle handle, uint32_t packed) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return kInvalidHandle;
  file->set_time = dosfs::UnpackDosTime(packed);
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = *file->set_time;
  if (futimens(file->fd, times) != 0) return ErrorFromErrno(errno);
  return kOk;
}

// --- directory entries -------------------------------------------------------------

uint16_t Dos::Delete(const std::string& path) {
  Location location;
  if (Locate(path, location) != kOk) return kPathNotFound;
  if (location.name.empty()) return kAccessDenied;
  if (location.host_name.empty()) return kFileNotFound;
  std::string host = HostFile(location);
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
  }
  if (unlink(host.c_str()) != 0) return ErrorFromErrno(errno);
  return kOk;
}

// What Rename and Replace both ask of their two names: an existing file to move, and a
// plain name on the same drive to move it to.
uint16_t Dos::LocateMove(const std::string& from, const std::string& to, Location& source,
                         Location& target) const {
  if (Locate(from, source) != kOk) return kPathNotFound;
  if (source.name.empty()) return kAccessDenied;
  if (source.host_name.empty()) return kFileNotFound;
  if (Locate(to, target) != kOk) return kPathNotFound;
  if (target.drive != source.drive) return kNotSameDevice;
  if (target.name.empty() || dosfs::HasWildcards(target.name)) return kAccessDenied;
  return kOk;
}

uint16_t Dos::Rename(const std::string& from, const std::string& to) {
  Location source;
  Location target;
  if (const uint16_t code = LocateMove(from, to, source, target); code != kOk) return code;
  if (!target.host_name.empty()) {
    bool same_entry = target.dirs == source.dirs && target.host_name == source.host_name;
    return same_entry ? kOk : kAccessDenied;  // DOS never replaces a file by renaming
  }
  std::string destination =
      JoinHost(HostDir(target.drive, target.dirs), dosfs::LowerAscii(target.name));
  if (rename(HostFile(source).c_str(), destination.c_str()) != 0) return ErrorFromErrno(errno);
  return kOk;
}

uint16_t Dos::Replace(const std::string& from, const std::string& to) {
  Location source;
  Location target;
  if (const uint16_t code = LocateMove(from, to, source, target); code != kOk) return code;
  const std::string source_host = HostFile(source);
  struct stat st {};
  if (stat(source_host.c_str(), &st) != 0) return kFileNotFound;
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (target.host_name.empty()) {
    // Nothing to replace: the file comes under its DOS name, as Rename gives it.
    const std::string destination =
        JoinHost(HostDir(target.drive, target.dirs), dosfs::LowerAscii(target.name));
    if (rename(source_host.c_str(), destination.c_str()) != 0) return ErrorFromErrno(errno);
    return kOk;
  }
  if (target.dirs == source.dirs && target.host_name == source.host_name) return kOk;
  const std::string target_host = HostFile(target);
  struct stat old {};
  if (stat(target_host.c_str(), &old) != 0) return kFileNotFound;
  // The same checks as Delete: a read-only file or a directory is never replaced.
  if (S_ISDIR(old.st_mode) || (old.st_mode & S_IWUSR) == 0) return kAccessDenied;
  // The new contents take the old file's permission bits (and its owner and group where
  // the host lets us) before they take its name; the rename then swaps them in one step,
  // so no moment passes without the file.
  if (chmod(source_host.c_str(), old.st_mode & 07777) != 0) return ErrorFromErrno(errno);
  if ((old.st_uid != st.st_uid || old.st_gid != st.st_gid) &&
      chown(source_host.c_str(), old.st_uid, old.st_gid) != 0) {
    // Only root gives a file away; the group may still be ours to give.
    (void)chown(source_host.c_str(), static_cast<uid_t>(-1), old.st_gid);
  }
  if (rename(source_host.c_str(), target_host.c_str()) != 0) return ErrorFromErrno(errno);
  return kOk;
}

uint16_t Dos::MkDir(const std::string& path) {
  Location location;
  if (Locate(path, location) != kOk) return kPathNotFound;
  if (location.name.empty() || !location.host_name.empty()) return kAccessDenied;
  if (dosfs::HasWildcards(location.name)) return kPathNotFound;
  std::string host =
      JoinHost(HostDir(location.drive, location.dirs), dosfs::LowerAscii(location.name));
  if (mkdir(host.c_str(), 0777) != 0) return ErrorFromErrno(errno);
  return kOk;
}

uint16_t Dos::RmDir(const std::string& path) {
  Location location;
  if (Locate(path, location) != kOk) return kPathNotFound;
  std::vector<std::string> dirs = location.dirs;
  if (!location.name.empty()) {
    if (location.host_name.empty() || !IsDirectory(HostFile(location))) return kPathNotFound;
    dirs.push_back(location.host_name);
  }
  if (dirs.empty()) return kAccessDenied;  // a root
  if (current_dirs_.at(location.drive) == dirs) return kCurrentDirectory;
  if (rmdir(HostDir(location.drive, dirs).c_str()) != 0) return ErrorFromErrno(errno);
  return kOk;
}

uint16_t Dos::GetAttributes(const std::string& path, uint8_t& attributes) {
  Location location;
  if (Locate(path, location) != kOk) return kPathNotFound;
  if (location.name.empty()) {
    attributes = kDirectory;
    return kOk;
  }
  if (location.host_name.empty()) return kFileNotFound;
  struct stat st {};
  if (stat(HostFile(location).c_str(), &st) != 0) return kFileNotFound;
  attributes = DosAttributes(location.host_name, st);
  return kOk;
}

uint16_t Dos::SetAttributes(const std::string& path, uint8_t attributes) {
  // Function 4301h refuses the directory and volume bits.
  if ((attributes & ~(kReadOnly | kHidden | kSysFile | kArchive)) != 0) return kAccessDenied;
  Location location;
  if (Locate(path, location) != kOk) return kPathNotFound;
  if (location.name.empty()) return kAccessDenied;
  if (location.host_name.empty()) return kFileNotFound;
  std::string host = HostFile(location);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return kFileNotFound;
  // Hidden follows the host name and system is never set; only read-only maps onto the
  // host, as the owner's write permission.
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kReadOnly) != 0 ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  if (chmod(host.c_str(), mode) != 0) return ErrorFromErrno(errno);
  return kOk;
}

// --- current directory and drive ---------------------------------------------------

uint16_t Dos::ChDir(const std::string& path) {
  if (path.empty()) return kPathNotFound;
  Location location;
  uint16_t result = Locate(path, location);
  if (result == kInvalidDrive) return kInvalidDrive;
  if (result != kOk) return kPathNotFound;
  std::vector<std::string> dirs = location.dirs;
  if (!location.name.empty()) {
    if (location.host_name.empty() || !IsDirectory(HostFile(location))) return kPathNotFound;
    dirs.push_back(location.host_name);
  }
  current_dirs_[location.drive] = dirs;
  return kOk;
}

uint16_t Dos::GetDir(uint8_t drive, std::string& path) {
  char letter = drive == 0 ? current_drive_ : static_cast<char>('A' + drive - 1);
  if (drive > 26 || roots_.count(letter) == 0) return kInvalidDrive;
  path = std::string(1, letter) + ":\\";
  std::string dir_host = roots_.at(letter);
  const std::vector<std::string>& dirs = current_dirs_.at(letter);
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) path += '\\';
    path += ShownName(dir_host, dirs[i]);
    dir_host = JoinHost(dir_host, dirs[i]);
  }
  return kOk;
}

uint8_t Dos::GetDrive() const { return static_cast<uint8_t>(current_drive_ - 'A'); }

uint16_t Dos::DiskFree(uint8_t drive, uint64_t& free_bytes, uint64_t& total_bytes) {
  free_bytes = 0;
  total_bytes = 0;
  char letter = drive == 0 ? current_drive_ : static_cast<char>('A' + drive - 1);
  if (drive > 26 || roots_.count(letter) == 0) return kInvalidDrive;
  struct statvfs fs {};
  if (statvfs(HostDir(letter, current_dirs_.at(letter)).c_str(), &fs) != 0 &&
      statvfs(roots_.at(letter).c_str(), &fs) != 0) {
    return kInvalidDrive;
  }
  free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  if (disk_free_bytes_) {
    free_bytes = *disk_free_bytes_;
    total_bytes = std::max(total_bytes, free_bytes);
  }
  return kOk;
}

uint16_t Dos::SetDrive(uint8_t drive) {
  char letter = static_cast<char>('A' + drive);
  if (drive >= 26 || roots_.count(letter) == 0) return kInvalidDrive;
  current_drive_ = letter;
  return kOk;
}

// --- directory search --------------------------------------------------------------

uint16_t Dos::FindFirst(const std::string& pattern, uint8_t attributes, SearchRec& rec) {
  FindClose(rec);
  Location location;
  if (Locate(pattern, location) != kOk) return kPathNotFound;
  if (attributes == kVolumeId || location.name.empty()) return kNoMoreFiles;  // no labels
  std::string dir_host = HostDir(location.drive, location.dirs);
  std::optional<std::vector<std::string>> names = ListDir(dir_host);
  if (!names) return kPathNotFound;
  std::vector<std::string> shown = dosfs::ShortNames(*names);
  std::string fcb = dosfs::FcbPattern(location.name);
  // A name without wildcards also finds a long host name given in full or in any case.
  bool exact = !dosfs::HasWildcards(location.name);
  const uint8_t special = kHidden | kSysFile | kDirectory;

  Search search;
  if (!location.dirs.empty() && (attributes & kDirectory) != 0) {
    std::vector<std::string> parent = location.dirs;
    parent.pop_back();
    const std::pair<const char*, std::string> dots[] = {{".", dir_host},
                                                       {"..", HostDir(location.drive, parent)}};
    for (const auto& [dot, host] : dots) {
      struct stat st {};
      if (dosfs::FcbMatch(fcb, dosfs::FcbName(dot)) && stat(host.c_str(), &st) == 0) {
        search.matches.push_back(EntryRecord(dot, st, kDirectory));
      }
    }
  }
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& host_name = (*names)[i];
    bool hit = dosfs::FcbMatch(fcb, dosfs::FcbName(shown[i])) ||
               (exact && dosfs::EqualNoCase(host_name, location.name));
    if (!hit) continue;
    struct stat st {};
    if (stat(JoinHost(dir_host, host_name).c_str(), &st) != 0) continue;  // dangling link
    uint8_t entry_attributes = DosAttributes(host_name, st);
    if ((entry_attributes & special & ~attributes) != 0) continue;
    search.matches.push_back(EntryRecord(shown[i], st, entry_attributes));
  }
  if (search.matches.empty()) return kNoMoreFiles;

  if (next_cookie_ < 0) next_cookie_ = 0;
  rec.cookie = next_cookie_++;
  searches_[rec.cookie] = std::move(search);
  while (searches_.size() > kMaxSearches) searches_.erase(searches_.begin());
  return NextMatch(rec);
}

uint16_t Dos::FindNext(SearchRec& rec) { return NextMatch(rec); }

uint16_t Dos::NextMatch(SearchRec& rec) {
  auto it = searches_.find(rec.cookie);
  if (it == searches_.end() || it->second.next >= it->second.matches.size()) {
    if (it != searches_.end()) searches_.erase(it);
    rec.cookie = -1;
    return kNoMoreFiles;
  }
  int32_t cookie = rec.cookie;
  rec = it->second.matches[it->second.next++];
  rec.cookie = cookie;
  return kOk;
}

void Dos::FindClose(SearchRec& rec) {
  if (rec.cookie >= 0) searches_.erase(rec.cookie);
  rec.cookie = -1;
}

// --- date, time, environment -------------------------------------------------------

void Dos::GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& day_of_week) {
  DosDateTime now = clock_ ? clock_() : HostNow();
  year = now.year;
  month = now.month;
  day = now.day;
  day_of_week = now.day_of_week;
}

void Dos::GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  DosDateTime now = clock_ ? clock_() : HostNow();
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  hundredths = now.hundredths;
}

std::string Dos::GetEnv(const std::string& name) const {
  const std::string* folded = nullptr;
  for (const std::string& entry : environment_) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string key = entry.substr(0, equals);
    if (key == name) return entry.substr(equals + 1);  // exact case first
    if (folded == nullptr && dosfs::EqualNoCase(key, name)) folded = &entry;
  }
  if (folded != nullptr) return folded->substr(folded->find('=') + 1);
  if (dosfs::EqualNoCase(name, "COMSPEC")) {
    // No DOS command interpreter here: the host's shell stands in for it.
    std::string shell = GetEnv("SHELL");
    return shell.empty() ? "/bin/sh" : shell;
  }
  return {};
}

// --- host paths --------------------------------------------------------------------

std::optional<std::string> Dos::HostPath(const std::string& dos_path) {
  Location location;
  if (Locate(dos_path, location) != kOk) return std::nullopt;
  std::string dir_host = HostDir(location.drive, location.dirs);
  if (location.name.empty()) return dir_host;
  if (location.host_name.empty()) return JoinHost(dir_host, dosfs::LowerAscii(location.name));
  return JoinHost(dir_host, location.host_name);
}

std::optional<std::string> Dos::DosPath(const std::string& host_path) {
  std::error_code error;
  std::string path = std::filesystem::weakly_canonical(host_path, error).string();
  if (error) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::pair<const char, std::string>* best = nullptr;
  for (const auto& drive : roots_) {
    const std::string& root = drive.second;
    bool below = path == root || (root == "/" ? !path.empty() && path[0] == '/'
                                              : path.compare(0, root.size() + 1, root + "/") == 0);
    if (below && (best == nullptr || root.size() > best->second.size())) best = &drive;
  }
  if (best == nullptr) return std::nullopt;
  std::string dos = std::string(1, best->first) + ":\\";
  std::string dir_host = best->second;
  std::vector<std::string> parts;
  std::string rest = path.substr(best->second.size());
  for (size_t begin = 0; begin < rest.size();) {
    size_t end = rest.find('/', begin);
    if (end == std::string::npos) end = rest.size();
    if (end > begin) parts.push_back(rest.substr(begin, end - begin));
    begin = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) dos += '\\';
    dos += ShownName(dir_host, parts[i]);
    dir_host = JoinHost(dir_host, parts[i]);
  }
  return dos;
}

}  // namespace pc
