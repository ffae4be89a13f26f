#pragma once
// The data path of one call the modem has placed or taken: bytes from the far end wait in
// a bounded buffer (the far end is held back once it is full), bytes for the far end are
// queued, and neither side waits on the network. A TCP connection (raw or telnet) is a
// NetStream, an SSH session channel an SshStream.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pc {

class CallStream {
 public:
  virtual ~CallStream() = default;

  // Starts the stream's threads. on_data runs (on a thread of the stream, no lock of the
  // stream held) after bytes were added; on_closed runs once when the far end closed or
  // the connection failed, never for a Shutdown of our own; on_room runs when SendRoom
  // turns true again.
  virtual void Start(std::function<void()> on_data, std::function<void()> on_closed,
                     std::function<void()> on_room) = 0;
  // False while many bytes wait to be sent (a far end that does not read); the modem
  // drops CTS meanwhile.
  virtual bool SendRoom() const = 0;
  virtual bool Pop(uint8_t& out) = 0;
  virtual bool Ready() const = 0;
  // Moves every buffered byte out (what the far end sent before it hung up).
  virtual std::string TakeAll() = 0;
  // Queues bytes for the far end.
  virtual void Write(std::string_view bytes) = 0;
  // Ends the call in both directions without waiting (safe under the owner's lock and
  // from a callback); the destructor then joins the stream's threads.
  virtual void Shutdown() = 0;
};

}  // namespace pc
