#pragma once
// What stands behind a COM port: the far end of the serial cable. A UART does not
// know what it talks to; each backend (loopback, pty, tty, tcp, telnet, modem) is one
// implementation of this interface in lines/.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

struct LineSettings {
  uint32_t baud = 2400;
  uint8_t data_bits = 8;
  Parity parity = Parity::None;
  uint8_t stop_bits = 1;
  bool operator==(const LineSettings&) const = default;
};

// Modem-status lines, in the bit positions of the UART's modem-status register.
namespace modem_in {
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kRi = 0x40;
constexpr uint8_t kDcd = 0x80;
}  // namespace modem_in

// Errors that travel with a received byte, in the bit positions of the line-status
// register (parity 0x04, framing 0x08, break 0x10). A break arrives as byte 0 with 0x10.
struct RxByte {
  uint8_t value = 0;
  uint8_t errors = 0;
};

// Told by the line when something changes on the far side. Called from the line's own
// threads; implementations must not call back into the line from inside.
class LineListener {
 public:
  virtual ~LineListener() = default;
  virtual void OnReceiveReady() = 0;        // bytes became available
  virtual void OnModemStatusChanged() = 0;  // CTS, DSR, RI or DCD changed
  virtual void OnOverrun() {}               // the far side reports a lost byte (test injection)
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Registers the listener (one at a time; nullptr to detach).
  virtual void SetListener(LineListener* listener) = 0;

  // Far end -> UART. Never blocks; false when nothing is waiting. The line keeps its
  // bytes while the receive flow lines are off (see SetModemControl), applying back
  // pressure to its source instead of losing them.
  virtual bool Receive(RxByte& out) = 0;
  virtual bool ReceiveReady() = 0;
  // Takes up to max waiting bytes at once, in order; returns how many. Fewer than max
  // only when no more are waiting. Lines whose Receive takes a lock override it to take
  // the lock once per call instead of once per byte.
  virtual size_t ReceiveSome(RxByte* out, size_t max) {
    size_t count = 0;
    while (count < max && Receive(out[count])) ++count;
    return count;
  }

  // UART -> far end. Never blocks for long; the line buffers.
  virtual void Transmit(uint8_t byte) = 0;
  // The same for bytes that go out one after another (a handler's burst), in order. Lines
  // whose Transmit publishes each byte to another thread override it to publish once.
  virtual void TransmitSome(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) Transmit(bytes[i]);
  }

  // DTR and RTS as the UART drives them (modem-control register bits 0x01, 0x02;
  // loop-back mode disconnects them from the line).
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // CTS, DSR, RI, DCD as the far end drives them (modem_in bits).
  virtual uint8_t ModemStatus() = 0;

  // The UART's programmed format, for lines that care (a host serial device, pacing).
  virtual void SetLineSettings(const LineSettings& /*settings*/) {}
  // Break condition on the transmit line (line-control bit 0x40).
  virtual void SetBreak(bool /*on*/) {}

  // A description for messages ("pty:/tmp/com1 -> /dev/pts/5").
  virtual std::string Describe() const = 0;
  // What the user must know when the line is attached as a COM port (a pty's slave
  // path, "pty /tmp/com1 -> /dev/pts/5"), printed as "COMn: <notice>"; empty for none.
  virtual std::string AttachNotice() const { return {}; }
};

// Creates the line for a machine option such as "loopback", "pty:/tmp/com1",
// "tty:/dev/ttyS0", "tcp:host:port", "telnet:host:port", "modem", "modem:phonebook=FILE".
// Returns nullptr and sets error for an unknown or failing spec; "none" gives nullptr
// with an empty error. start_dir is the machine's start directory, where the modem finds
// its default phone book and its SSH host keys (empty: the current directory).
std::unique_ptr<SerialLine> MakeLine(const std::string& spec, std::string& error,
                                     const std::string& start_dir = {});

}  // namespace pc
