#pragma once
// What the Kermit tests share: a Kermit run of the program on COM1, the peers'
// command lines and the test files.
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "comm/comm_status.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "config/settings.h"
#include "host/test_session.h"
#include "protocols/kermit.h"
#include "support/host_files.h"
#include "support/program_session.h"

namespace kermit_test {

using host_files::RandomBytes;
using host_files::TempDir;

using program_session::Options;

// What a program run reports back to the test thread.
struct Outcome {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  std::atomic<int> total_errors{0};
  std::atomic<int> chkt{0};
  std::atomic<bool> eight_bit{false};
  std::atomic<bool> repeat{false};
  std::atomic<int> qbin{0};
  std::atomic<int> remote_qctl{0};  // the control prefix the other side's fields were read with
  std::atomic<int> send_maxl{0};
  std::atomic<int> window{0};       // window slots agreed
  std::atomic<bool> long_packets{false};
  std::atomic<int> long_length{0};  // the longest long packet the other side takes
  std::atomic<int> capacity{0};     // data characters of our longest packet
  std::atomic<bool> bare{false};    // our controls go bare where they may
  std::vector<int> log;  // LogHook reasons, read after done
  std::string remote;    // the other side's Send-Init as received
  std::string error;     // text of an E packet
};

inline Outcome* CurrentOutcome = nullptr;

inline void Log(TransferRecord*, uint8_t reason) {
  if (CurrentOutcome != nullptr) CurrentOutcome->log.push_back(reason);
}

struct RunSettings {
  bool send = false;
  std::string mask;          // what the sender sends
  uint8_t parity = 0;        // line parity of our port
  uint16_t handshake_wait = 182;
  bool abort_after_data = false;
  int slots = 1;             // KermitSlots
};

inline std::atomic<bool> AbortNow{false};
inline bool AbortHook() { return AbortNow.load(); }

inline pc::ProgramMain KermitProgram(Outcome& out, RunSettings settings) {
  return [&out, settings] {
    PortLayerStartUp();
    UartDriverInstall();
    TimersStartUp();
    PortRecord* port = nullptr;
    PortOpen(port, 0, 115200, settings.parity, settings.parity != 0 ? 7 : 8, 1, 4096, 4096,
             PortOption::Default);
    PortHardwareFlowOn(port, 3500, 500, 10);
    KermitRecord* k = nullptr;
    Settings.KermitSlots = static_cast<int16_t>(settings.slots);
    KermitInit(k, port);
    CurrentOutcome = &out;
    SetLogHook(k, Log);
    k->Common->HandshakeWait = settings.handshake_wait;
    PortSetAbortHook(port, AbortHook);
    out.ready = true;
    if (settings.send) {
      SetFileMask(k, settings.mask);
      KermitTransmit(k);
    } else {
      KermitReceive(k);
    }
    out.status = CommStatus;
    out.total_errors = k->Common->TotalErrors;
    out.chkt = k->Agreed.Chkt;
    out.eight_bit = k->EightBitActive;
    out.repeat = k->RepeatActive;
    out.qbin = k->Agreed.Coding.Qbin;
    out.remote_qctl = k->Agreed.RemoteQctl;
    out.send_maxl = k->Agreed.SendMaxl;
    out.window = k->WindowSize;
    out.long_packets = k->LongActive;
    out.long_length = k->Agreed.LongLength;
    out.capacity = static_cast<int>(KmSendCapacity(k));
    out.bare = k->Agreed.Coding.Bare;
    out.remote.assign(reinterpret_cast<const char*>(k->Remote), sizeof k->Remote);
    out.error = k->LastError;
    KermitDone(k);
    // The last answer leaves the ring before the port closes.
    EventTimer drain;
    TimerStart(drain, 36);
    while (PortOutUsed(port) > 0 && !TimerExpired(drain)) {
    }
    // After a transfer that failed the terminal reads on, as the program's does: a peer
    // sending with a window is still writing and reaches our error packet only when its
    // writes go (until a second of quiet, 15 s at most).
    if (out.status != 0 && settings.slots > 1) {
      EventTimer quiet, most;
      TimerStart(quiet, 18);
      TimerStart(most, 273);
      while (!TimerExpired(quiet) && !TimerExpired(most)) {
        while (PortCharReady(port)) {
          uint8_t b = 0;
          PortGetChar(port, b);
          TimerStart(quiet, 18);
        }
      }
    }
    PortClose(port);
    CurrentOutcome = nullptr;
    out.done = true;
  };
}

}  // namespace kermit_test
