/*
 * Runs a program on a headless machine for tests: keys and mouse actions go in through the
 * injection helpers, and the screen is read back as pixels or decoded text. The constructor builds
 * the machine on its start directory, and Start must come before WaitExit can report an exit code.
 * Text reads work on a fresh copy of the frame, and the waiting calls repeat such reads until they
 * match or time out.
 */
#include "host/test_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/inject.h"
#include "platform/core/keymap.h"
#include "platform/graphics/graphics.h"

namespace host {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(3);

std::string MakeTempDir() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "vamrix-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

std::vector<uint8_t> Frame(pc::Machine& machine) {
  std::vector<uint8_t> frame(kScreenWidth * kScreenHeight);
  machine.graphics().CopyFrame(frame.data());
  return frame;
}

}  // namespace

TestSession::TestSession(pc::MachineOptions options, std::string start_dir) {
  // These override whatever the caller passed in the options.
  options.headless = true;
  options.audio = false;
  options.input_script.clear();
  if (start_dir.empty()) {
    owned_dir_ = MakeTempDir();
    if (owned_dir_.empty()) {
      // Never fall back to the user's own start directory.
      std::fprintf(stderr, "cannot make a temporary start directory\n");
      std::abort();
    }
    start_dir = owned_dir_;
  }
  options.home_dir = start_dir;
  machine_ = std::make_unique<pc::Machine>(options);
}

TestSession::~TestSession() {
  // The machine goes first, while its home directory still exists. An empty owned_dir_ means the
  // caller supplied the directory, so it is left alone.
  machine_.reset();
  if (owned_dir_.empty()) return;
  if (std::getenv("VAMRIX_KEEP_TEST_DIRS") != nullptr) {
    std::fprintf(stderr, "test start directory kept: %s\n", owned_dir_.c_str());
    return;
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(owned_dir_, ec);
}

void TestSession::Start(pc::ProgramMain program) {
  started_ = true;
  machine_->Start(std::move(program));
}

bool TestSession::Key(pc::BiosKey key) { return PushKey(*machine_, key, kDefaultTimeout); }

bool TestSession::KeyName(std::string_view name) {
  auto key = pc::KeyByName(name);
  return key && Key(*key);
}

bool TestSession::Type(std::string_view text) { return PushText(*machine_, text, kDefaultTimeout); }

void TestSession::Move(int x, int y) { MoveMouse(*machine_, x, y); }
void TestSession::Click(int x, int y) { ClickMouse(*machine_, x, y, 0); }
void TestSession::RightClick(int x, int y) { ClickMouse(*machine_, x, y, 1); }

bool TestSession::WaitFor(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout) {
  // The condition is tested before the deadline, so even a zero timeout checks once.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

uint8_t TestSession::Pixel(int x, int y) const { return machine_->graphics().Pixel(x, y); }

Cell TestSession::DecodeCell(int x, int y) const {
  // The temporary frame lives until the full expression ends, so the pointer stays valid during
  // the call.
  return DecodeCellAt(Frame(*machine_).data(), x, y);
}

std::string TestSession::DecodeText(int x, int y, int cells) const {
  return DecodeTextAt(Frame(*machine_).data(), x, y, cells);
}

bool TestSession::WaitForText(int x, int y, const std::string& text,
                              std::chrono::milliseconds timeout) {
  // One byte of text is compared with one cell, so characters above ASCII must be given in code
  // page 437.
  return WaitFor([&] { return DecodeText(x, y, static_cast<int>(text.size())) == text; },
                 timeout);
}

bool TestSession::ScreenContains(const std::string& text) const {
  return FrameContainsText(Frame(*machine_).data(), text);
}

bool TestSession::WaitForScreenText(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return ScreenContains(text); }, timeout);
}

bool TestSession::Snapshot(const std::string& path) const {
  return SnapshotPng(*machine_, path);
}

int TestSession::WaitExit(std::chrono::milliseconds timeout) {
  // The result -1 covers both a program never started and one still running at the timeout.
  if (!started_) return -1;
  if (!machine_->WaitStopped(timeout)) return -1;
  return machine_->ExitCode();
}

}  // namespace host
