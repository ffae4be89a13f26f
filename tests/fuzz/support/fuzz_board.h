#pragma once
// What the fuzz targets share: a board with the program's devices bound to the fuzzing
// thread, a scratch start directory per input (drive C:) inside a directory of the
// process's own, and the check that ends the run on a broken invariant.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/board.h"
#include "platform/core/console.h"
#include "platform/core/exit_chain.h"
#include "platform/core/keyboard.h"
#include "platform/core/mouse.h"
#include "platform/core/speaker.h"
#include "platform/dos/dos.h"
#include "platform/graphics/graphics.h"

namespace fuzz {

// A broken invariant: prints what and where, then aborts so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                                 \
  do {                                                         \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, (what));     \
  } while (0)

// The devices of the program's tests: graphics (opened in 640x480x16), speaker, console
// (silent), keyboard, mouse and the exit chain. One per process, bound to the thread
// that runs the inputs.
struct Devices {
  Devices();
  pc::Graphics graphics;
  pc::Speaker speaker;
  pc::Console console{&speaker, nullptr};
  pc::Keyboard keyboard;
  pc::Mouse mouse{true};
  pc::ExitChain exits;
  pc::Board board;
  std::optional<pc::BoardBinding> binding;
};
Devices& TheDevices();

// A fresh, empty start directory for one input: <sandbox>/c as drive C:, current C:\.
// The sandbox is a directory of this process under the temporary directory; only "c"
// may ever appear in it, and nothing outside it is touched by the code under test.
class ScratchDrive {
 public:
  ScratchDrive();
  ~ScratchDrive();
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  void Write(const std::string& name, const std::string& bytes) const;
  // The bytes of a file, nullopt when it is not there.
  std::optional<std::string> Read(const std::string& name) const;
  // The names in the start directory, sorted.
  std::vector<std::string> Names() const;
  // Fails the run when the sandbox holds anything but the start directory.
  void CheckNothingOutside() const;

 private:
  std::filesystem::path sandbox_;
  std::filesystem::path dir_;
  std::optional<pc::Dos> dos_;
};

// Runs program code; the exit code of a Halt (an error exit of the program), or nullopt
// when it returned.
template <typename F>
std::optional<int> RunProgram(F&& code) {
  try {
    code();
  } catch (const pc::ProgramHalt& halt) {
    TheDevices().exits.Set(nullptr);
    return halt.exit_code;
  }
  return std::nullopt;
}

// The CR LF lines of a text as the run-time reads them back.
std::vector<std::string> SplitCrLf(const std::string& text);

}  // namespace fuzz
