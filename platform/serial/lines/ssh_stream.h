#pragma once
// The data path of an SSH call: one session channel (with its pty and shell) of a session
// that is connected and logged in, driven by one thread of its own, the only one that
// touches the session from Start on. Bytes pass unchanged both ways. What the far end
// sends waits in a bounded buffer; once it is full the channel's window is not opened
// again and the far end is held back by SSH's own flow control. The owner's callbacks run
// on a second thread, so that the session's thread never waits for the owner's locks
// (the owner's Write may wait for the session's thread while holding them).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial/lines/call_stream.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace pc {

class SshStream final : public CallStream {
 public:
  // The same bounds as a TCP call's (NetStream).
  static constexpr size_t kReceiveLimitBytes = 4096;
  static constexpr size_t kReadChunkBytes = 4096;
  static constexpr size_t kSendLimitBytes = 256 * 1024;
  static constexpr int kSendWaitMs = 2000;
  static constexpr size_t kSendHighBytes = 64 * 1024;
  static constexpr size_t kSendLowBytes = 16 * 1024;

  // Takes the session (non-blocking, authenticated), its open channel and the socket it
  // was given.
  SshStream(ssh_session_struct* session, ssh_channel_struct* channel, int fd);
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
  // Waits at most kSendWaitMs for room below kSendLimitBytes, then drops (counted).
  void Write(std::string_view bytes) override;
  void Shutdown() override;

  size_t DroppedSendBytes() const;

 private:
  void Run();
  void Notifier();
  // Asks the notifier to run the callbacks; mu_ held.
  void NoteLocked(bool data, bool room, bool closed);
  // Tells the thread to look again (new bytes to send, room to receive, stop). Called
  // with mu_ held.
  void WakeLocked();
  static int OnWake(int fd, int revents, void* self);

  ssh_session_struct* const session_;
  ssh_channel_struct* channel_;  // freed by the thread as it ends
  const int fd_;
  bool fd_is_ours_ = true;  // false once libssh closed the socket itself
  const int wake_fd_;  // eventfd the thread polls beside the socket

  mutable std::mutex mu_;
  std::condition_variable sent_cv_;  // the send queue shrank, or the call ended
  std::deque<uint8_t> rx_;
  std::string tx_;
  size_t in_flight_ = 0;  // bytes the thread took and the channel has not taken yet
  bool room_ = true;
  bool connected_ = true;
  bool stopping_ = false;
  bool wake_signalled_ = false;
  size_t dropped_ = 0;
  std::function<void()> on_data_;
  std::function<void()> on_closed_;
  std::function<void()> on_room_;
  bool woken_ = false;  // the thread's own: the wake fd was drained inside a libssh call
  std::condition_variable notify_cv_;
  bool notify_data_ = false;
  bool notify_room_ = false;
  bool notify_closed_ = false;
  bool notifier_stop_ = false;
  std::thread notifier_;
  std::thread thread_;
};

}  // namespace pc
