#include "comm/port_table.h"

#include <type_traits>

#include "platform/pc/rtl.h"

PortOperations PortOps{};
PortRecord* PortTable[PortTableSlots] = {};

namespace {

void PortLayerExit();
ExitLink port_layer_exit{&PortLayerExit, nullptr};

// Every link chained so far; the walk in PortChainExit can see through these only.
constexpr int MaxExitLinks = 4;
ExitLink* exit_links[MaxExitLinks] = {};

// A "not installed" stub with the signature of the slot it fills.
template <typename Slot>
struct NotInstalled;

template <typename Result, typename... Args>
struct NotInstalled<Result (*)(Args...)> {
  static Result Call(Args...) {
    CommStatus = CommNotInstalled;
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
};

template <typename Slot>
void Stub(Slot& slot) {
  slot = &NotInstalled<Slot>::Call;
}

void PortLayerExit() {
  // Unchain first, so the handlers saved before this one still run after it.
  PortUnchainExit(port_layer_exit);
  PortCloseAll();
}

ExitLink* KnownLink(pc::ExitProcedure procedure) {
  for (ExitLink* link : exit_links) {
    if (link != nullptr && link->Handler == procedure) return link;
  }
  return nullptr;
}

}  // namespace

bool PortNoAbort() { return false; }

void PortChainExit(ExitLink& link) {
  int steps = 0;
  for (ExitLink* at = KnownLink(pc::GetExitProc()); at != nullptr && steps < MaxExitLinks;
       at = KnownLink(at->Saved), ++steps) {
    if (at == &link) return;
  }
  if (KnownLink(link.Handler) == nullptr) {
    for (ExitLink*& slot : exit_links) {
      if (slot == nullptr) {
        slot = &link;
        break;
      }
    }
  }
  link.Saved = pc::GetExitProc();
  pc::SetExitProc(link.Handler);
}

void PortUnchainExit(ExitLink& link) {
  pc::SetExitProc(link.Saved);
  link.Saved = nullptr;
}

void PortCloseAll() {
  for (PortRecord*& slot : PortTable) {
    if (slot != nullptr) slot->CloseProc(slot);
  }
}

void PortLayerStartUp() {
  PortOperations& t = PortOps;
  Stub(t.PortOpen);
  Stub(t.PortOpenKeepLine);
  Stub(t.PortClose);
  Stub(t.PortSetLine);
  Stub(t.PortGetLine);
  Stub(t.PortSetModemControl);
  Stub(t.PortGetModemControl);
  Stub(t.PortGetChar);
  Stub(t.PortPeekChar);
  Stub(t.PortPutChar);
  Stub(t.PortKickTransmit);
  Stub(t.PortCharReady);
  Stub(t.PortTransmitReady);
  Stub(t.PortSendBreak);
  Stub(t.PortActivate);
  Stub(t.PortDeactivate);
  Stub(t.PortSaveUart);
  Stub(t.PortRestoreUart);
  // PortReportError has no stub: the driver is installed before any port can exist.
  t.PortReportError = nullptr;
  Stub(t.PortLineStatus);
  Stub(t.PortModemStatus);
  Stub(t.PortSetHardwareFlow);
  Stub(t.PortHardwareFlowState);
  Stub(t.PortSetSoftwareFlow);
  Stub(t.PortSoftwareFlowState);
  Stub(t.PortSetXonXoffChars);
  Stub(t.PortBufferStatus);
  Stub(t.PortFlush);
  Stub(t.PortSetComAddress);

  for (PortRecord*& slot : PortTable) slot = nullptr;
  CommStatus = CommOk;

  PortChainExit(port_layer_exit);
}
