#include "support/program_board.h"

#include <algorithm>

#include <unistd.h>

#include "support/host_files.h"
#include "support/screen_text.h"

namespace program_board {

void BoardTest::MountTestDir(const std::string& name) {
  // One directory per test; a parameterised test's name holds "/", which would make a
  // nested directory that the clean-up leaves behind.
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '_');
  dir_ = std::filesystem::temp_directory_path() /
         ("vamrix_" + name + "_" + std::to_string(::getpid()) + "_" + test);
  std::filesystem::create_directories(dir_);
  pc::DosConfig config;
  config.drives = {{'C', dir_.string()}};
  config.start_dir = "C:\\";
  dos_.emplace(config);
}

int16_t BoardTest::BindBoard(unsigned devices) {
  if (devices & kGraphics) board_.graphics = &graphics_;
  if (devices & kSpeaker) board_.speaker = &speaker_;
  if (devices & kConsole) board_.console = &console_;
  if (devices & kKeyboard) board_.keyboard = &keyboard_;
  if (devices & kMouse) board_.mouse = &mouse_;
  if (dos_) board_.dos = &*dos_;
  binding_.emplace(board_);
  int16_t driver = pc::Detect;
  int16_t mode = 0;
  pc::InitGraph(driver, mode, "");
  return mode;
}

void BoardTest::UnbindBoard() {
  binding_.reset();
  dos_.reset();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string BoardTest::Row(int row) const { return screen_text::TerminalRowTrimmed(graphics_, row); }

std::string BoardTest::HostFile(const std::string& name) const {
  return host_files::ReadHostFile(dir_ / name);
}

void BoardTest::WriteHostFile(const std::string& name, const std::string& bytes) const {
  host_files::WriteHostFile(dir_ / name, bytes);
}

}  // namespace program_board
