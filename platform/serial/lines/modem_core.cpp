#include "platform/serial/lines/modem_core.h"

#include <cctype>
#include <cstdio>

namespace pc {

const char* ResultText(ModemResult result) {
  switch (result) {
    case ModemResult::kOk:
      return "OK";
    case ModemResult::kConnect:
      return "CONNECT";
    case ModemResult::kRing:
      return "RING";
    case ModemResult::kNoCarrier:
      return "NO CARRIER";
    case ModemResult::kError:
      return "ERROR";
    case ModemResult::kNoDialtone:
      return "NO DIALTONE";
    case ModemResult::kBusy:
      return "BUSY";
    case ModemResult::kNoAnswer:
      return "NO ANSWER";
  }
  return "ERROR";
}

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at body[i]; false when there is none.
bool ReadNumber(std::string_view body, size_t& i, int& value) {
  if (i >= body.size() || !IsDigit(body[i])) return false;
  long v = 0;
  while (i < body.size() && IsDigit(body[i])) {
    if (v < 100000) v = v * 10 + (body[i] - '0');
    ++i;
  }
  value = static_cast<int>(v);
  return true;
}

}  // namespace

std::optional<std::vector<AtCommand>> ParseAtCommands(std::string_view body) {
  std::vector<AtCommand> commands;
  size_t i = 0;
  while (i < body.size()) {
    const char c = Upper(body[i]);
    if (c == ' ') {  // blanks between commands are allowed
      ++i;
      continue;
    }
    AtCommand cmd;
    if (c == 'D') {
      // Everything after D is the dial string.
      cmd.name = "D";
      cmd.dial = std::string(body.substr(i + 1));
      commands.push_back(std::move(cmd));
      return commands;
    }
    if (c == 'S') {
      ++i;
      cmd.name = "S";
      if (!ReadNumber(body, i, cmd.value)) return std::nullopt;
      if (i < body.size() && body[i] == '?') {
        cmd.query = true;
        ++i;
      } else if (i < body.size() && body[i] == '=') {
        ++i;
        // "ATS0=" without digits sets 0.
        cmd.has_value = true;
        if (!ReadNumber(body, i, cmd.assign)) cmd.assign = 0;
      } else {
        return std::nullopt;
      }
      commands.push_back(std::move(cmd));
      continue;
    }
    if (c == '&') {
      if (i + 1 >= body.size() || !std::isalpha(static_cast<unsigned char>(body[i + 1]))) {
        return std::nullopt;
      }
      cmd.name = std::string("&") + Upper(body[i + 1]);
      i += 2;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      cmd.name = std::string(1, c);
      ++i;
    } else {
      return std::nullopt;
    }
    cmd.has_value = ReadNumber(body, i, cmd.value);
    commands.push_back(std::move(cmd));
  }
  return commands;
}

ModemCore::ModemCore(ModemConfig config) : config_(config) { ResetSettings(); }

void ModemCore::ResetSettings() {
  regs_.fill(0);
  regs_[2] = '+';  // escape character
  regs_[3] = '\r';
  regs_[4] = '\n';
  regs_[5] = 8;    // backspace
  regs_[6] = 2;    // wait for dial tone, s
  regs_[7] = config_.dial_wait_s;
  regs_[8] = 2;    // comma pause, s
  regs_[10] = 14;  // carrier loss delay, 1/10 s
  regs_[12] = config_.guard_50ths;
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  x_level_ = 4;
  dcd_mode_ = 1;
  dtr_mode_ = 2;
}

bool ModemCore::Dcd() const { return dcd_mode_ == 0 || HasConnection(); }

void ModemCore::Result(ModemResult result, ModemActions& out) {
  if (quiet_) return;
  if (!verbose_) {
    // Numeric results are the digits and a CR, without line feed.
    out.to_dte += std::to_string(static_cast<int>(result));
    out.to_dte.push_back(static_cast<char>(regs_[3]));
    return;
  }
  std::string text = ResultText(result);
  if (result == ModemResult::kConnect && x_level_ > 0) text += " " + std::to_string(dte_baud_);
  out.to_dte.push_back(static_cast<char>(regs_[3]));
  out.to_dte.push_back(static_cast<char>(regs_[4]));
  out.to_dte += text;
  out.to_dte.push_back(static_cast<char>(regs_[3]));
  out.to_dte.push_back(static_cast<char>(regs_[4]));
}

void ModemCore::InfoText(std::string_view text, ModemActions& out) {
  if (quiet_) return;
  if (verbose_) {
    out.to_dte.push_back(static_cast<char>(regs_[3]));
    out.to_dte.push_back(static_cast<char>(regs_[4]));
  }
  out.to_dte += text;
  out.to_dte.push_back(static_cast<char>(regs_[3]));
  out.to_dte.push_back(static_cast<char>(regs_[4]));
}

void ModemCore::FromDte(uint8_t byte, uint64_t now_ms, ModemActions& out) {
  switch (state_) {
    case ModemState::kCommand:
    case ModemState::kOnlineCommand:
      CommandByte(byte, now_ms, out);
      return;
    case ModemState::kDialing:
    case ModemState::kAnswering:
      // Any key aborts a call in progress, as on a real modem.
      if (state_ == ModemState::kDialing) {
        out.cancel_dial = true;
      } else {
        out.hang_up = true;
      }
      state_ = ModemState::kCommand;
      line_state_ = LineState::kIdle;
      Result(ModemResult::kNoCarrier, out);
      return;
    case ModemState::kOnline:
      OnlineByte(byte, now_ms, out);
      return;
  }
}

void ModemCore::CommandByte(uint8_t byte, uint64_t now_ms, ModemActions& out) {
  const char c = static_cast<char>(byte);
  if (echo_) out.to_dte.push_back(c);
  switch (line_state_) {
    case LineState::kIdle:
      if (Upper(c) == 'A') line_state_ = LineState::kGotA;
      return;
    case LineState::kGotA:
      if (Upper(c) == 'T') {
        line_state_ = LineState::kLine;
        line_.clear();
        line_overflow_ = false;
      } else if (c == '/') {
        // A/ repeats the last command line at once, without CR.
        line_state_ = LineState::kIdle;
        if (echo_) out.to_dte.push_back(static_cast<char>(regs_[3]));
        ExecuteLine(last_line_, now_ms, out);
      } else if (Upper(c) != 'A') {
        line_state_ = LineState::kIdle;
      }
      return;
    case LineState::kLine:
      if (byte == regs_[3]) {
        line_state_ = LineState::kIdle;
        if (line_overflow_) {
          Result(ModemResult::kError, out);
          return;
        }
        last_line_ = line_;
        ExecuteLine(line_, now_ms, out);
      } else if (byte == regs_[5]) {
        if (!line_.empty()) line_.pop_back();
      } else if (byte == regs_[4] || byte < 0x20) {
        // control characters are not part of a command line
      } else if (line_.size() < kMaxLineLength) {
        line_.push_back(c);
      } else {
        line_overflow_ = true;
      }
      return;
  }
}

void ModemCore::OnlineByte(uint8_t byte, uint64_t now_ms, ModemActions& out) {
  out.to_remote.push_back(static_cast<char>(byte));
  const uint64_t guard = GuardMs();
  const bool escape_enabled = regs_[2] <= 127;
  if (escape_enabled && byte == regs_[2]) {
    if (plus_count_ == 0) {
      // The first escape character needs the guard time of silence before it.
      plus_count_ = now_ms - last_dte_byte_ms_ >= guard ? 1 : 0;
    } else if (plus_count_ < 3 && now_ms - last_plus_ms_ <= guard) {
      ++plus_count_;
    } else {
      plus_count_ = 0;  // a fourth one, or too slow: it was data
    }
    last_plus_ms_ = now_ms;
  } else {
    plus_count_ = 0;
  }
  last_dte_byte_ms_ = now_ms;
}

void ModemCore::Tick(uint64_t now_ms, ModemActions& out) {
  if (state_ == ModemState::kOnline && plus_count_ == 3 && now_ms - last_plus_ms_ >= GuardMs()) {
    // Silence for the guard time after "+++": back to command mode, the call stays up.
    plus_count_ = 0;
    state_ = ModemState::kOnlineCommand;
    line_state_ = LineState::kIdle;
    Result(ModemResult::kOk, out);
  }
  if (state_ == ModemState::kDialing && now_ms >= dial_deadline_ms_) {
    // S7 ran out without a carrier.
    out.cancel_dial = true;
    state_ = ModemState::kCommand;
    Result(ModemResult::kNoAnswer, out);
  }
  if (ri_ && now_ms >= ri_off_ms_) ri_ = false;
  if (ringing_ && now_ms >= next_ring_ms_) {
    if (ring_count_ >= config_.max_rings) {
      ringing_ = false;
      ri_ = false;
      out.reject_call = true;
      return;
    }
    ++ring_count_;
    regs_[1] = static_cast<uint8_t>(ring_count_);
    Result(ModemResult::kRing, out);
    ri_ = true;
    ri_off_ms_ = now_ms + config_.ring_on_ms;
    next_ring_ms_ = now_ms + config_.ring_period_ms;
    if (regs_[0] > 0 && ring_count_ >= regs_[0]) {
      // S0: answer automatically after that many rings.
      ringing_ = false;
      ri_ = false;
      state_ = ModemState::kAnswering;
      out.answer = true;
    }
  }
}

std::optional<uint64_t> ModemCore::NextDeadline() const {
  std::optional<uint64_t> next;
  auto consider = [&next](uint64_t t) {
    if (!next || t < *next) next = t;
  };
  if (state_ == ModemState::kOnline && plus_count_ == 3) consider(last_plus_ms_ + GuardMs());
  if (state_ == ModemState::kDialing) consider(dial_deadline_ms_);
  if (ri_) consider(ri_off_ms_);
  if (ringing_) consider(next_ring_ms_);
  return next;
}

void ModemCore::ExecuteLine(const std::string& line, uint64_t now_ms, ModemActions& out) {
  const std::optional<std::vector<AtCommand>> commands = ParseAtCommands(line);
  if (!commands) {
    Result(ModemResult::kError, out);
    return;
  }
  for (const AtCommand& cmd : *commands) {
    bool final = false;
    const bool ok = Execute(cmd, now_ms, out, final);
    if (!ok) {
      Result(ModemResult::kError, out);
      return;
    }
    if (final) return;
  }
  Result(ModemResult::kOk, out);
}

// The commands: each one's name, the highest value it takes (kAnyValue: no limit, or the
// command checks its own), the setting its value goes to (a flag: value 1 is on; or a
// level), and the handler of a command that does more. Speaker, line-mode and
// flow-control settings (M, L, B, &K, &S, &W) have nothing to act on here.
const ModemCore::CommandRow ModemCore::kCommands[] = {
    {"E", 1, &ModemCore::echo_},
    {"V", 1, &ModemCore::verbose_},
    {"Q", 1, &ModemCore::quiet_},
    {"X", 4, nullptr, &ModemCore::x_level_},
    {"&C", 1, nullptr, &ModemCore::dcd_mode_},
    {"&D", 3, nullptr, &ModemCore::dtr_mode_},
    {"M", kAnyValue},
    {"L", kAnyValue},
    {"B", kAnyValue},
    {"&K", kAnyValue},
    {"&S", kAnyValue},
    {"&W", kAnyValue},
    {"I", kAnyValue, nullptr, nullptr, &ModemCore::AtInfo},
    {"S", kRegisterCount - 1, nullptr, nullptr, &ModemCore::AtRegister},
    {"&F", kAnyValue, nullptr, nullptr, &ModemCore::AtFactorySettings},
    {"Z", kAnyValue, nullptr, nullptr, &ModemCore::AtReset},
    {"H", 1, nullptr, nullptr, &ModemCore::AtHook},
    {"O", kAnyValue, nullptr, nullptr, &ModemCore::AtOnline},
    {"A", kAnyValue, nullptr, nullptr, &ModemCore::AtAnswer},
    {"D", kAnyValue, nullptr, nullptr, &ModemCore::AtDial},
};

bool ModemCore::Execute(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final) {
  for (const CommandRow& row : kCommands) {
    if (cmd.name != row.name) continue;
    if (row.max_value != kAnyValue && cmd.value > row.max_value) return false;
    if (row.flag != nullptr) this->*row.flag = cmd.value == 1;
    if (row.level != nullptr) this->*row.level = cmd.value;
    return row.handler == nullptr || (this->*row.handler)(cmd, now_ms, out, final);
  }
  return false;  // unknown command
}

void ModemCore::DropRingingCall(ModemActions& out) {
  if (!ringing_) return;
  ringing_ = false;
  ri_ = false;
  out.reject_call = true;
}

bool ModemCore::AtInfo(const AtCommand& cmd, uint64_t, ModemActions& out, bool&) {
  InfoText(cmd.value == 0 ? "2400" : "VIRTUAL HAYES-COMPATIBLE MODEM OVER TCP", out);
  return true;
}

bool ModemCore::AtRegister(const AtCommand& cmd, uint64_t, ModemActions& out, bool&) {
  if (cmd.query) {
    char text[8];
    std::snprintf(text, sizeof(text), "%03d", regs_[cmd.value]);
    InfoText(text, out);
    return true;
  }
  if (cmd.assign > 255) return false;
  regs_[cmd.value] = static_cast<uint8_t>(cmd.assign);
  return true;
}

bool ModemCore::AtFactorySettings(const AtCommand&, uint64_t, ModemActions&, bool&) {
  ResetSettings();
  return true;
}

bool ModemCore::AtReset(const AtCommand&, uint64_t, ModemActions& out, bool& final) {
  // Reset: a call in progress is ended first.
  if (HasConnection()) HangUp(out);
  DropRingingCall(out);
  ResetSettings();
  Result(ModemResult::kOk, out);
  final = true;
  return true;
}

bool ModemCore::AtHook(const AtCommand& cmd, uint64_t, ModemActions& out, bool&) {
  if (cmd.value == 0) {
    if (HasConnection()) HangUp(out);
    DropRingingCall(out);
  }
  return true;
}

bool ModemCore::AtOnline(const AtCommand&, uint64_t now_ms, ModemActions& out, bool& final) {
  final = true;
  if (state_ == ModemState::kOnlineCommand) {
    GoOnline(now_ms, out);
  } else {
    Result(ModemResult::kNoCarrier, out);
  }
  return true;
}

bool ModemCore::AtAnswer(const AtCommand&, uint64_t, ModemActions& out, bool& final) {
  final = true;
  if (HasConnection()) return false;
  if (!ringing_) {
    Result(ModemResult::kNoCarrier, out);
    return true;
  }
  ringing_ = false;
  ri_ = false;
  state_ = ModemState::kAnswering;
  out.answer = true;
  return true;
}

bool ModemCore::AtDial(const AtCommand& cmd, uint64_t now_ms, ModemActions& out, bool& final) {
  final = true;
  if (HasConnection()) return false;
  std::string dial = cmd.dial;
  // A trailing ';' asks to stay in command mode after dialing (voice calls).
  while (!dial.empty() && (dial.back() == ';' || dial.back() == ' ')) dial.pop_back();
  DropRingingCall(out);
  state_ = ModemState::kDialing;
  dial_deadline_ms_ = now_ms + static_cast<uint64_t>(regs_[7]) * 1000;
  out.dial = true;
  out.dial_string = dial;
  return true;
}

void ModemCore::GoOnline(uint64_t now_ms, ModemActions& out) {
  state_ = ModemState::kOnline;
  plus_count_ = 0;
  last_dte_byte_ms_ = now_ms;  // the guard time before "+++" counts from here
  Result(ModemResult::kConnect, out);
}

void ModemCore::HangUp(ModemActions& out) {
  out.hang_up = true;
  state_ = ModemState::kCommand;
  plus_count_ = 0;
}

void ModemCore::CallResult(ModemResult result, uint64_t now_ms, ModemActions& out,
                           std::string_view info) {
  if (state_ != ModemState::kDialing && state_ != ModemState::kAnswering) {
    if (result == ModemResult::kConnect) out.hang_up = true;  // too late: nobody waits
    return;
  }
  if (!info.empty()) InfoText(info, out);
  if (result == ModemResult::kConnect) {
    line_state_ = LineState::kIdle;
    GoOnline(now_ms, out);
    return;
  }
  state_ = ModemState::kCommand;
  Result(result, out);
}

void ModemCore::CarrierLost(ModemActions& out) {
  if (!HasConnection()) return;
  HangUp(out);
  line_state_ = LineState::kIdle;
  Result(ModemResult::kNoCarrier, out);
}

bool ModemCore::IncomingCall(uint64_t now_ms, ModemActions&) {
  if (state_ != ModemState::kCommand || ringing_) return false;
  ringing_ = true;
  ring_count_ = 0;
  next_ring_ms_ = now_ms;
  return true;
}

void ModemCore::CallerGone() {
  ringing_ = false;
  ri_ = false;
  if (state_ == ModemState::kAnswering) state_ = ModemState::kCommand;
}

void ModemCore::SetDtr(bool on, uint64_t now_ms, ModemActions& out) {
  const bool dropped = dtr_ && !on;
  dtr_ = on;
  if (!dropped) return;
  switch (dtr_mode_) {
    case 0:
      return;  // &D0: DTR is ignored
    case 1:
      // &D1: DTR off escapes to command mode, the call stays up.
      if (state_ == ModemState::kOnline) {
        state_ = ModemState::kOnlineCommand;
        plus_count_ = 0;
        Result(ModemResult::kOk, out);
      }
      return;
    default:
      // &D2: DTR off hangs up and returns to command mode; &D3 also resets.
      if (state_ == ModemState::kDialing) {
        out.cancel_dial = true;
        state_ = ModemState::kCommand;
        Result(ModemResult::kNoCarrier, out);
      } else if (state_ == ModemState::kAnswering || HasConnection()) {
        HangUp(out);
        Result(ModemResult::kNoCarrier, out);
      }
      line_state_ = LineState::kIdle;
      if (dtr_mode_ == 3) ResetSettings();
      (void)now_ms;
      return;
  }
}

}  // namespace pc
