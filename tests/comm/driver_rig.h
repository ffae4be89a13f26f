// The UART driver installed on a fresh comm rig, with the helpers the driver tests share.
#pragma once

#include <string>

#include "comm/comm_rig.h"
#include "comm/port_helpers.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"

namespace driver_rig {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Bytes that avoid XON and XOFF, for tests with software flow control obeyed.
inline std::string Text(size_t count, size_t offset = 0) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += static_cast<char>('A' + (i + offset) % 26);
  return text;
}

class DriverRig : public comm_rig::CommRig {
 protected:
  explicit DriverRig(pc::MachineModel model = pc::MachineModel::At) : CommRig(model, 1000) {
    PortLayerStartUp();
    UartDriverInstall();
  }

  // COM index com at 2400 8N1.
  PortRecord* Open(uint8_t com, uint16_t in_size = 2078, uint16_t out_size = 2078,
                   uint16_t options = PortOption::Default) {
    PortRecord* port = nullptr;
    PortOpen(port, com, 2400, 0, 8, 1, in_size, out_size, options);
    EXPECT_EQ(CommStatus, 0);
    EXPECT_NE(port, nullptr);
    return port;
  }

  // What the UART sent, collected until count bytes have come (or a generous deadline).
  static std::string ReadSent(pc::LoopbackLine* line, size_t count) {
    std::string sent;
    comm_rig::WaitFor([&] {
      sent += line->FarRead();
      return sent.size() >= count;
    });
    return sent;
  }

  // Takes every waiting byte.
  static std::string Drain(PortRecord* port) {
    std::string got;
    while (PortCharReady(port)) {
      uint8_t c = 0;
      PortGetChar(port, c);
      got += static_cast<char>(c);
    }
    return got;
  }
};

}  // namespace driver_rig
