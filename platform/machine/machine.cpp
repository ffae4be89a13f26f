#include "platform/machine/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/machine/line_handover.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/serial_hardware.h"
#include "platform/dos/dos.h"
#include "platform/graphics/graphics.h"

namespace pc {

namespace {

VideoAdapter AdapterOf(const std::string& name) {
  if (name == "ega") return VideoAdapter::Ega;
  if (name == "none") return VideoAdapter::None;
  return VideoAdapter::Vga;
}

UartVariant VariantOf(const std::string& name) {
  if (name == "8250b") return UartVariant::k8250B;
  if (name == "16450") return UartVariant::k16450;
  if (name == "16550") return UartVariant::k16550;
  return UartVariant::k16550A;
}

}  // namespace

Machine::Machine(const MachineOptions& options)
    : options_(options), console_(&speaker_), clock_(options.model) {
  Build();
}

void Machine::Build() {
  namespace fs = std::filesystem;
  board_.keyboard = &keyboard_;
  board_.speaker = &speaker_;
  board_.clock = &clock_;
  board_.exits = &exits_;
  board_.console = &console_;
  board_.idle = &idle_;
  board_.control = &control_;
  keyboard_.SetIdle(&idle_);
  keyboard_.SetControl(&control_);
  clock_.SetIdle(&idle_);

  mouse_ = std::make_unique<Mouse>(options_.mouse);
  mouse_->SetIdle(&idle_);
  mouse_->SetControl(&control_);
  board_.mouse = mouse_.get();

  graphics_ = std::make_unique<Graphics>(AdapterOf(options_.adapter));
  board_.graphics = graphics_.get();

  PrepareStartDir();

  // The start directory is a drive of its own, V:, so that the program's paths stay
  // short and do not depend on long names (and their 8.3 aliases) above it, which
  // change when other entries come and go there.
  DosConfig dos_config;
  dos_config.drives['C'] = "/";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    dos_config.drives['D'] = home;
  }
  dos_config.drives[kStartDrive] = start_dir_;
  for (const auto& [letter, dir] : options_.drives) dos_config.drives[letter] = dir;
  dos_config.start_dir = std::string(1, kStartDrive) + ":\\";
  dos_config.disk_free_bytes = options_.disk_free_bytes;
  dos_ = std::make_unique<Dos>(dos_config);
  board_.dos = dos_.get();
  if (error_.empty() && dos_->GetDrive() != kStartDrive - 'A') {
    error_ = "the start directory " + start_dir_ + " could not be made drive " +
             std::string(1, kStartDrive) + ":";
  }

  serial_ = std::make_unique<SerialHardware>(board_);
  const auto& addresses = options_.model == MachineModel::Ps2 ? kPs2ComPorts : kAtComPorts;
  for (int i = 0; i < 8; ++i) {
    const std::string& spec = options_.com[i];
    if (spec.empty() || spec == "none") continue;
    std::unique_ptr<SerialLine> line;
    if (spec == "loopback") {
      auto loopback = std::make_unique<LoopbackLine>();
      com_loopback_[i] = loopback.get();
      line = std::move(loopback);
    } else {
      std::string line_error;
      line = MakeLine(spec, line_error, start_dir_);
      if (!line) {
        if (error_.empty()) error_ = "COM" + std::to_string(i + 1) + ": " + line_error;
        continue;
      }
    }
    com_uart_[i] = &serial_->AttachUart(addresses[i].base, addresses[i].irq, std::move(line),
                                        VariantOf(options_.uart), options_.paced);
    // The power-on self test leaves a 16550's FIFOs as the machine option says (the chip
    // itself resets with them off) and reads the interrupt identification back to see
    // them on. The 8-byte trigger is what a driver that found them on puts back when it
    // restores the UART (the trigger cannot be read), so a program leaves the UART as it
    // found it. An 8250 or 16450 has no FIFO control register.
    if (options_.uart_fifo) {
      const uint16_t base = addresses[i].base;
      com_uart_[i]->PortWrite(static_cast<uint16_t>(base + uart_reg::kFcr), Fcr::kEnable | Fcr::kTrigger8);
      com_uart_[i]->PortRead(static_cast<uint16_t>(base + uart_reg::kIir));
    }
  }

  handover_ = std::make_unique<LineHandover>(com_uart_, [this](const std::string& host) {
    std::string comspec = dos_->GetEnv("COMSPEC");
    if (comspec.empty()) return false;
    if (host == comspec) return true;
    auto mapped = dos_->HostPath(comspec);
    return mapped && *mapped == host;
  });
  dos_->SetExecHook(handover_.get());
}

// The start directory, made on first start (with the directories above it that are
// missing, which the user is told about). One that cannot be written is found here, not
// at the end of the program when its settings are lost.
void Machine::PrepareStartDir() {
  namespace fs = std::filesystem;
  start_dir_ = options_.home_dir.empty() ? DefaultHomeDir() : options_.home_dir;
  std::error_code ec;
  fs::path wanted = fs::absolute(start_dir_, ec);
  if (ec) wanted = start_dir_;
  std::vector<std::string> missing;  // from the start directory up
  for (fs::path p = wanted.lexically_normal(); !p.empty() && !fs::exists(p, ec);
       p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  fs::create_directories(wanted, ec);
  fs::path canonical = fs::weakly_canonical(wanted, ec);
  start_dir_ = ec ? wanted.string() : canonical.string();
  if (!fs::is_directory(start_dir_, ec)) {
    error_ = "cannot use " + start_dir_ + " as the start directory";
    return;
  }
  if (!missing.empty()) {
    std::string note = "made ";
    for (size_t i = missing.size() - 1; i > 0; --i) {
      note += missing[i] + (i > 1 ? ", " : " and ");
    }
    notes_.push_back(note + "the start directory " + start_dir_);
  }
  const std::string probe =
      (fs::path(start_dir_) / (".vamrix-write-check-" + std::to_string(getpid()))).string();
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    notes_.push_back("the start directory " + start_dir_ + " cannot be written (" +
                     std::strerror(errno) +
                     "): settings and lists will not be saved; choose another with --home DIR");
    return;
  }
  close(fd);
  unlink(probe.c_str());
}

Machine::~Machine() {
  if (cpu_thread_.joinable()) {
    if (running_.load()) {
      control_.RequestTerminate();
      idle_.Notify();
    }
    cpu_thread_.join();
  }
  // The serial hardware stops its interrupt thread before the devices it may touch go.
  handover_.reset();
  serial_.reset();
}

void Machine::AddShippedFile(const std::string& name, std::string bytes) {
  shipped_.emplace_back(name, std::move(bytes));
}

void Machine::Start(ProgramMain program) {
  namespace fs = std::filesystem;
  // A shipped file is installed when the start directory has no file of that name, as
  // the program's DOS matches names (any case).
  for (const auto& [name, bytes] : shipped_) {
    uint8_t attributes = 0;
    if (dos_->GetAttributes(std::string(1, kStartDrive) + ":\\" + name, attributes) == 0) continue;
    std::ofstream out(fs::path(start_dir_) / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  running_.store(true);
  cpu_thread_ = std::thread([this, program = std::move(program)] { RunProgram(program); });
}

void Machine::RunProgram(ProgramMain program) {
  BoardBinding binding(board_);
  int code = 0;
  try {
    program();
    // The end of the main program: the run-time's exit chain, with code 0.
    exits_.Run(0);
  } catch (const ProgramHalt& halt) {
    code = halt.exit_code;
  }
  exit_code_.store(code);
  {
    std::lock_guard lock(stop_mutex_);
    running_.store(false);
  }
  stopped_.notify_all();
}

bool Machine::WaitStopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stop_mutex_);
  return stopped_.wait_for(lock, timeout, [&] { return !running_.load(); });
}

Uart* Machine::ComUart(int com_index) {
  if (com_index < 0 || com_index >= 8) return nullptr;
  return com_uart_[com_index];
}

LoopbackLine* Machine::Loopback(int com_index) {
  if (com_index < 0 || com_index >= 8) return nullptr;
  return com_loopback_[com_index];
}

}  // namespace pc
