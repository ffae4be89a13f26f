#pragma once
// The data path of an SSH call: one session channel (with its pty and shell) of a session
// that is connected and logged in, driven by one thread of its own, the only one that
// touches the session from Start on. Bytes pass unchanged both ways. What the far end
// sends waits in a bounded buffer; while it is full the channel is not read, so the
// window libssh opens again only as it is read stays shut and the far end is held back
// (libssh opens a whole window, 1,280,000 bytes, at each read that finds it low, whatever it
// holds: a far end faster than the computer reads gains that much at each read). The
// owner's callbacks run on a second thread, so that the session's thread never waits for
// the owner's locks (the owner's Write may wait for the session's thread while holding
// them).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serial/lines/call_stream.h"
#include "platform/serial/lines/net_stream.h"
#include "platform/serial/lines/ssh_channel_io.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace pc {

class SshStream final : public CallStream {
 public:
  // The same bounds as a TCP call's.
  static constexpr size_t kReceiveLimitBytes = NetStream::kReceiveLimitBytes;
  static constexpr size_t kReadChunkBytes = 4096;
  static constexpr size_t kSendLimitBytes = NetStream::kSendLimitBytes;
  static constexpr int kSendWaitMs = NetStream::kSendWaitMs;
  static constexpr size_t kSendHighBytes = NetStream::kSendHighBytes;
  static constexpr size_t kSendLowBytes = NetStream::kSendLowBytes;

  // Takes the session (non-blocking, authenticated), its open channel and the socket it
  // was given.
  SshStream(ssh_session_struct* session, ssh_channel_struct* channel, int fd);
  // A channel of another kind (the tests' scripted one).
  explicit SshStream(std::unique_ptr<SshChannelIo> io);
  // Shutdown, join, then closes the channel and the connection. Never from a callback.
  ~SshStream() override;
  SshStream(const SshStream&) = delete;
  SshStream& operator=(const SshStream&) = delete;

  void Start(std::function<void()> on_data, std::function<void()> on_closed,
             std::function<void()> on_room) override;
  bool SendRoom() const override;
  bool Pop(uint8_t& out) override;
  bool Ready() const override;
  std::string TakeAll() override;
  // Waits at most kSendWaitMs for room below kSendLimitBytes, then drops them.
  void Write(std::string_view bytes) override;
  void Shutdown() override;

 private:
  // What one pass of the thread found on the receiving side.
  enum class Received : uint8_t {
    kDry,    // nothing buffered, room left
    kHeld,   // the buffer is full: nothing is read until Pop frees half of it
    kMore,   // a buffer's worth was read this pass and there is room: another pass
    kEnded,  // the far end ended and everything it sent was read
    kLost,
  };

  void Run();
  // Hands the channel what the far end's window takes; false when the connection failed.
  bool Send(std::string& out);
  Received Receive(std::vector<char>& buffer);
  void Notifier();
  // Asks the notifier to run the callbacks; mu_ held.
  void NoteLocked(bool data, bool room, bool closed);
  // Tells the thread to look again (new bytes to send, room to receive, stop). Called
  // with mu_ held.
  void WakeLocked();
  // The wake descriptor is readable (inside any call of io_, or in the thread's own wait).
  void OnWake();

  std::unique_ptr<SshChannelIo> io_;
  const int wake_fd_;  // eventfd the thread polls beside the socket

  mutable std::mutex mu_;
  std::condition_variable sent_cv_;  // the send queue shrank, or the call ended
  std::deque<uint8_t> rx_;
  // The thread found rx_ full and sleeps until Pop brings it down to half.
  bool held_ = false;
  std::string tx_;
  size_t in_flight_ = 0;  // bytes the thread took and the channel has not taken yet
  bool room_ = true;
  bool connected_ = true;
  bool stopping_ = false;
  bool wake_signalled_ = false;
  std::function<void()> on_data_;
  std::function<void()> on_closed_;
  std::function<void()> on_room_;
  // The thread's own, cleared at the start of each pass: a call of io_ read the wake
  // descriptor, or took in something of the far end's, since the pass looked at its state.
  bool woken_ = false;
  bool news_ = false;
  std::condition_variable notify_cv_;
  bool notify_data_ = false;
  bool notify_room_ = false;
  bool notify_closed_ = false;
  bool notifier_stop_ = false;
  std::thread notifier_;
  std::thread thread_;
};

}  // namespace pc
