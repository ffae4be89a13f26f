#pragma once
// The external-protocol screen: the eight entries (buttons 121..128, each opening the
// entry's edit screen) and the automatic Zmodem download on and off (129, 130).
#include <cstdint>

// The list screen (setup menu key "P").
void ExternalProtocolSetup();
// The edit screen of entry k, 1..8: name, program path, send and receive arguments.
void ProtocolEntryEdit(int16_t k);
