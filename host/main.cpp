// The front-end main of vamrix and listcomp: the program (host/hosted_program.h) on the
// emulated PC. The arguments are the machine's options; the program itself reads none.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/front_end.h"
#include "host/hosted_program.h"
#include "host/input_script.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_options.h"

namespace {

// Exit status of the front end itself when the options, the script or the machine are unusable,
// or when the input script failed.
constexpr int kStatusUsage = 2;

// Terminating signals are blocked in every thread and taken here, one at a time, so that
// the close request is made from an ordinary thread (a signal handler could not lock).
// The first asks the program to close the way the window's close button does; a second
// ends it at once (still through the exit chain).
class SignalWatcher {
 public:
  SignalWatcher(pc::Machine& machine, const sigset_t& signals)
      : machine_(machine), signals_(signals), thread_([this] { Run(); }) {}
  ~SignalWatcher() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void Run() {
    int seen = 0;
    while (!stop_.load()) {
      timespec slice{0, 100 * 1000 * 1000};
      int signal_number = sigtimedwait(&signals_, nullptr, &slice);
      if (signal_number <= 0) continue;
      if (++seen == 1) {
        machine_.RequestClose();
      } else {
        machine_.RequestTerminate();
      }
    }
  }

  pc::Machine& machine_;
  sigset_t signals_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  const host::HostedProgram program = host::HostedProgramToRun();
  const char* name = program.name.c_str();
  std::vector<std::string> args(argv + 1, argv + argc);
  pc::MachineOptions options;
  bool show_help = false;
  std::string error;
  if (!pc::ParseMachineOptions(args, options, show_help, error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return kStatusUsage;
  }
  if (show_help) {
    std::fputs(pc::MachineHelp(program.name, program.keeps).c_str(), stdout);
    return 0;
  }

  // The script is read before anything starts, so a mistake in it costs no start-up.
  std::vector<host::ScriptEvent> events;
  if (!options.input_script.empty()) {
    std::string text;
    if (!ReadFile(options.input_script, text)) {
      std::fprintf(stderr, "%s: cannot read %s\n", name, options.input_script.c_str());
      return kStatusUsage;
    }
    host::ParsedScript script = host::ParseInputScript(text);
    if (!script.ok()) {
      std::fprintf(stderr, "%s: %s:%d: %s\n", name, options.input_script.c_str(),
                   script.error_line, script.error.c_str());
      return kStatusUsage;
    }
    events = std::move(script.events);
  }

  // Before any thread exists: every thread started from here inherits the blocked set.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  pc::Machine machine(options);
  if (!machine.ok()) {
    std::fprintf(stderr, "%s: %s\n", name, machine.error().c_str());
    return kStatusUsage;
  }
  for (const auto& [file, bytes] : program.shipped_files) machine.AddShippedFile(file, bytes);
  for (const std::string& note : machine.notes()) std::fprintf(stderr, "%s: %s\n", name, note.c_str());

  std::unique_ptr<host::FrontEnd> front_end;
  if (!options.headless) {
#ifdef VAMRIX_HAVE_SDL
    // Without a window nobody could see or end the program: only --headless runs so.
    std::string window_error;
    front_end = host::MakeSdlFrontEnd(program.name, options.scale, options.audio, window_error);
    if (!front_end) {
      std::fprintf(stderr, "%s: %s\n", name, window_error.c_str());
      return kStatusUsage;
    }
#else
    std::fprintf(stderr, "%s: built without the window front end; running headless\n", name);
#endif
  }
  const bool headless = !front_end;
  if (headless) front_end = host::MakeHeadlessFrontEnd();

  SignalWatcher watcher(machine, signals);
  machine.Start(program.main);

  std::unique_ptr<host::ScriptPlayer> player;
  if (!events.empty()) {
    player = std::make_unique<host::ScriptPlayer>(machine, std::move(events));
    player->SetOnDone([&machine, &player_ref = player, headless, name](bool failed) {
      if (!failed) return;
      // The same form as the script's parse errors: FILE:LINE: message.
      std::fprintf(stderr, "%s: %s:%d: %s\n", name, machine.options().input_script.c_str(),
                   player_ref->error_line(), player_ref->error_message().c_str());
      // Without a window nobody could end the program by hand.
      if (headless) machine.RequestClose();
    });
    player->Start();
  }

  int code = front_end->Run(machine);
  bool script_failed = false;
  if (player) {
    player->Stop();
    script_failed = player->Failed();
    player.reset();
  }
  front_end.reset();
  return script_failed ? kStatusUsage : code;
}
