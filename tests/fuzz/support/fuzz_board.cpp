#include "support/fuzz_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "platform/pc/graph.h"

namespace fuzz {

namespace fs = std::filesystem;

void Fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

Devices::Devices() {
  board.graphics = &graphics;
  board.speaker = &speaker;
  board.console = &console;
  board.keyboard = &keyboard;
  board.mouse = &mouse;
  board.exits = &exits;
  binding.emplace(board);
  int16_t driver = pc::Detect;
  int16_t mode = 0;
  pc::InitGraph(driver, mode, "");
}

Devices& TheDevices() {
  static Devices devices;
  return devices;
}

namespace {

// The process's own directory: removed at exit, left behind only by a crash.
struct Sandbox {
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vamrix-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail(__FILE__, __LINE__, "mkdtemp");
    path = pattern;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

const fs::path& SandboxPath() {
  static Sandbox sandbox;
  return sandbox.path;
}

}  // namespace

ScratchDrive::ScratchDrive() : sandbox_(SandboxPath()), dir_(sandbox_ / "c") {
  Devices& devices = TheDevices();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_);
  pc::DosConfig config;
  config.drives = {{'C', dir_.string()}};
  config.start_dir = "C:\\";
  config.environment = std::vector<std::string>{};
  dos_.emplace(config);
  devices.board.dos = &*dos_;
}

ScratchDrive::~ScratchDrive() {
  TheDevices().board.dos = nullptr;
  dos_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ScratchDrive::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail(__FILE__, __LINE__, "cannot write the input file " + name);
}

std::optional<std::string> ScratchDrive::Read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ScratchDrive::Names() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchDrive::CheckNothingOutside() const {
  for (const fs::directory_entry& entry : fs::directory_iterator(sandbox_)) {
    if (entry.path().filename() != "c") {
      Fail(__FILE__, __LINE__, "a file outside the start directory: " + entry.path().string());
    }
  }
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

}  // namespace fuzz
