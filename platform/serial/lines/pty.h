#pragma once
// "pty:PATH": a pseudo-terminal pair in raw mode. Another program on this computer
// opens PATH (a symbolic link to the slave, e.g. /dev/pts/5) as its serial port.
#include <memory>
#include <string>

#include "platform/serial/lines/fd_line.h"

namespace pc {

class PtyLine : public FdLine {
 public:
  // Opens the pair and links PATH to the slave (replacing an old link there); the link
  // is removed again on destruction. nullptr with error on failure.
  static std::unique_ptr<PtyLine> Open(const std::string& link_path, std::string& error);
  ~PtyLine() override;

  void SetModemControl(bool dtr, bool rts) override;
  // DSR on; DCD on except after the other side's program closed the line (until one
  // opens it again); CTS while the send queue has room.
  uint8_t ModemStatus() override;
  std::string Describe() const override;
  std::string AttachNotice() const override;

  const std::string& SlavePath() const { return slave_path_; }
  const std::string& LinkPath() const { return link_path_; }

 private:
  PtyLine() = default;

  int master_fd_ = -1;
  std::string link_path_;
  std::string slave_path_;
};

}  // namespace pc
