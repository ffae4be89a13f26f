#pragma once
// The command interpreter of a Hayes-compatible modem as a pure state machine: bytes
// from the computer (the DTE), call progress and time go in; text for the DTE, bytes for
// the far end and requests to its owner (dial, answer, hang up) come out. Time is a
// parameter in milliseconds, so the whole behaviour is testable without a clock.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Result codes: the numeric form is the enum value (ATV0), the text form ResultText.
enum class ModemResult : uint8_t {
  kOk = 0,
  kConnect = 1,
  kRing = 2,
  kNoCarrier = 3,
  kError = 4,
  kNoDialtone = 6,
  kBusy = 7,
  kNoAnswer = 8,
};
const char* ResultText(ModemResult result);

enum class ModemState : uint8_t {
  kCommand,        // on hook, interpreting AT commands
  kDialing,        // waiting for the owner's call result
  kAnswering,      // answering an incoming call
  kOnline,         // connected, data passes through
  kOnlineCommand,  // connected, escaped to command mode with "+++"
};

// One command of a command line, as parsed.
struct AtCommand {
  std::string name;       // "E", "&F", "S", "D", ... (upper case)
  int value = 0;          // the number after it (0 when none)
  bool has_value = false;
  bool query = false;     // Sn?
  int assign = 0;         // Sn=v: v
  std::string dial;       // D: the rest of the line
  bool operator==(const AtCommand&) const = default;
};

// Parses what follows "AT" on a command line. nullopt for a syntax error (a character
// that starts no command, S without a register, Sn without = or ?).
std::optional<std::vector<AtCommand>> ParseAtCommands(std::string_view body);

struct ModemActions {
  std::string to_dte;      // echo, result codes, information text
  std::string to_remote;   // data for the far end while online (the escape "+"s too)
  bool dial = false;       // start a call to dial_string; answer with CallResult
  std::string dial_string;
  bool cancel_dial = false;  // the call being dialed is abandoned
  bool answer = false;       // take the waiting incoming call; answer with CallResult
  bool reject_call = false;  // drop the waiting incoming call
  bool hang_up = false;      // close the connection
};

struct ModemConfig {
  uint8_t dial_wait_s = 50;   // S7 default: wait for carrier after dialing
  uint8_t guard_50ths = 50;   // S12 default: escape guard time in 1/50 s
  uint32_t ring_period_ms = 6000;
  uint32_t ring_on_ms = 2000;  // RI is on for this long at each ring
  int max_rings = 10;          // an unanswered caller is dropped after this many
};

class ModemCore {
 public:
  static constexpr int kRegisterCount = 100;
  static constexpr size_t kMaxLineLength = 255;

  explicit ModemCore(ModemConfig config = {});

  // A byte from the DTE.
  void FromDte(uint8_t byte, uint64_t now_ms, ModemActions& out);
  // Time passed; call at NextDeadline() or later.
  void Tick(uint64_t now_ms, ModemActions& out);
  std::optional<uint64_t> NextDeadline() const;

  // The owner's answer to dial or answer: kConnect, or why the call failed. A non-empty
  // info is one line of text shown before the result (why a call could not be placed,
  // what was learnt while placing it), as information text.
  void CallResult(ModemResult result, uint64_t now_ms, ModemActions& out,
                  std::string_view info = {});
  // The far end closed the connection.
  void CarrierLost(ModemActions& out);
  // A call is coming in; false when the modem is busy (the owner drops the caller).
  bool IncomingCall(uint64_t now_ms, ModemActions& out);
  // The caller hung up before the call was answered.
  void CallerGone();

  void SetDtr(bool on, uint64_t now_ms, ModemActions& out);
  // The DTE's speed, shown in "CONNECT <baud>".
  void SetDteBaud(uint32_t baud) { dte_baud_ = baud; }

  ModemState state() const { return state_; }
  bool Dcd() const;
  bool Ri() const { return ri_; }
  bool Ringing() const { return ringing_; }
  bool echo() const { return echo_; }
  bool verbose() const { return verbose_; }
  bool quiet() const { return quiet_; }
  int Register(int n) const { return n >= 0 && n < kRegisterCount ? regs_[n] : -1; }
  bool HasConnection() const {
    return state_ == ModemState::kOnline || state_ == ModemState::kOnlineCommand;
  }

 private:
  enum class LineState : uint8_t { kIdle, kGotA, kLine };

  void ResetSettings();
  void Result(ModemResult result, ModemActions& out);
  void InfoText(std::string_view text, ModemActions& out);
  void CommandByte(uint8_t byte, uint64_t now_ms, ModemActions& out);
  void OnlineByte(uint8_t byte, uint64_t now_ms, ModemActions& out);
  void ExecuteLine(const std::string& line, uint64_t now_ms, ModemActions& out);
  // Runs one command through kCommands: true to go on with the line; final is set when
  // the command gave the line's result itself.
  bool Execute(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  using CommandHandler = bool (ModemCore::*)(const AtCommand& cmd, uint64_t now_ms,
                                             ModemActions& out, bool& final);
  static constexpr int kAnyValue = -1;
  // One command: a value above max_value is an error; the value goes to flag (on when 1)
  // or to level; then the handler, when there is one, acts and answers as Execute does.
  struct CommandRow {
    std::string_view name;
    int max_value;
    bool ModemCore::*flag = nullptr;
    int ModemCore::*level = nullptr;
    CommandHandler handler = nullptr;
  };
  static const CommandRow kCommands[];
  bool AtInfo(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtRegister(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtFactorySettings(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtReset(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtHook(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtOnline(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtAnswer(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  bool AtDial(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final);
  // A call that rings and is not taken is dropped.
  void DropRingingCall(ModemActions& out);
  void GoOnline(uint64_t now_ms, ModemActions& out);
  void HangUp(ModemActions& out);
  uint64_t GuardMs() const { return static_cast<uint64_t>(regs_[12]) * 20; }

  ModemConfig config_;
  ModemState state_ = ModemState::kCommand;
  std::array<uint8_t, kRegisterCount> regs_{};
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int x_level_ = 4;
  int dcd_mode_ = 1;  // &C
  int dtr_mode_ = 2;  // &D
  uint32_t dte_baud_ = 2400;
  bool dtr_ = false;

  LineState line_state_ = LineState::kIdle;
  std::string line_;
  std::string last_line_;
  bool line_overflow_ = false;

  // Escape detection while online: "+++" with the guard time before, between and after.
  uint64_t last_dte_byte_ms_ = 0;
  int plus_count_ = 0;
  uint64_t last_plus_ms_ = 0;

  uint64_t dial_deadline_ms_ = 0;

  bool ringing_ = false;
  int ring_count_ = 0;
  uint64_t next_ring_ms_ = 0;
  bool ri_ = false;
  uint64_t ri_off_ms_ = 0;
};

}  // namespace pc
