#include "platform/serial/lines/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace pc {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Removes path only when it is a symbolic link (never a file someone else put there).
void RemoveLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Open(const std::string& link_path, std::string& error) {
  if (link_path.empty()) {
    error = "pty: no path given";
    return nullptr;
  }
  std::unique_ptr<PtyLine> line(new PtyLine());
  line->link_path_ = link_path;
  line->master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->master_fd_ < 0) {
    error = Errno("posix_openpt");
    return nullptr;
  }
  if (grantpt(line->master_fd_) != 0 || unlockpt(line->master_fd_) != 0) {
    error = Errno("unlockpt");
    return nullptr;
  }
  char name[PATH_MAX];
  if (ptsname_r(line->master_fd_, name, sizeof name) != 0) {
    error = Errno("ptsname");
    return nullptr;
  }
  line->slave_path_ = name;
  // Raw mode: 8-bit clean, no echo, no line editing, no CR/LF translation. The slave
  // keeps it when closed; it is not held open, so that the master sees a hang-up when
  // the program on the other side closes it (bytes written meanwhile wait for the next).
  const int slave_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_fd < 0) {
    error = Errno("open pty slave");
    return nullptr;
  }
  termios tio;
  const bool got = tcgetattr(slave_fd, &tio) == 0;
  if (got) {
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
  }
  const bool set = got && tcsetattr(slave_fd, TCSANOW, &tio) == 0;
  if (!set) error = Errno(got ? "tcsetattr" : "tcgetattr");
  close(slave_fd);
  if (!set) return nullptr;
  struct stat st;
  if (lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = "pty: " + link_path + " exists and is not a symbolic link";
      return nullptr;
    }
    unlink(link_path.c_str());
  }
  if (symlink(name, link_path.c_str()) != 0) {
    error = Errno("symlink");
    error.append(" ").append(link_path);
    return nullptr;
  }
  if (!line->StartIo(line->master_fd_, std::chrono::milliseconds(100), error)) {
    RemoveLink(link_path);
    line->link_path_.clear();
    return nullptr;
  }
  return line;
}

PtyLine::~PtyLine() {
  StopIo();
  if (!link_path_.empty()) {
    // Only our own link: another instance may have replaced it meanwhile.
    char target[PATH_MAX];
    const ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_path_) RemoveLink(link_path_);
  }
  if (master_fd_ >= 0) close(master_fd_);
}

void PtyLine::SetModemControl(bool /*dtr*/, bool /*rts*/) {
  // A pty has no modem lines to drive.
}

uint8_t PtyLine::ModemStatus() {
  // CTS falls while the program on the other side does not take what is sent; DCD
  // falls when that program has closed the line (it hung up), until one opens it.
  return (TransmitRoom() ? modem_in::kCts : 0) | modem_in::kDsr | (FarEndGone() ? 0 : modem_in::kDcd);
}

namespace {
// Built by appending: GCC 12 warns falsely (-Wrestrict) on literal + string chains.
std::string Joined(const char* prefix, const std::string& link, const std::string& slave) {
  std::string text(prefix);
  text.append(link).append(" -> ").append(slave);
  return text;
}
}  // namespace

std::string PtyLine::Describe() const { return Joined("pty:", link_path_, slave_path_); }

std::string PtyLine::AttachNotice() const { return Joined("pty ", link_path_, slave_path_); }

}  // namespace pc
