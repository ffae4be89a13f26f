#pragma once
// What the thread of an SSH call's stream (SshStream) asks of its session and channel:
// libssh's calls in a real call, a script in the stream's own tests. Only that thread
// calls it, from Begin on; nothing here takes a lock of the stream's.
//
// Every call may run the two callbacks given to Begin, before it returns: the session
// polls the stream's wake descriptor beside its socket, and takes in whatever the far end
// sent that lies on the socket (data, a window adjust, an end of file, a close). So what a
// call returns may already be out of date when it returns; the stream looks at the
// callbacks' flags after its last call before it sleeps.
#include <cstdint>
#include <functional>
#include <memory>

struct ssh_session_struct;
struct ssh_channel_struct;

namespace pc {

class SshChannelIo {
 public:
  // What Read answers besides a count of bytes (libssh's own values).
  static constexpr int kError = -1;
  static constexpr int kEof = -127;

  virtual ~SshChannelIo() = default;

  // Watches wake_fd beside the session: on_wake runs when it is readable (it must read
  // it). on_news runs when a call took in data, an end of file or a close of the far end.
  virtual bool Begin(int wake_fd, std::function<void()> on_wake,
                     std::function<void()> on_news) = 0;
  // Bytes the far end's window takes now.
  virtual uint32_t SendWindow() = 0;
  // Bytes taken (0 when none fit), or kError.
  virtual int Write(const char* data, uint32_t count) = 0;
  // Never waits: bytes read, 0 when none are buffered, kEof once the far end ended and
  // everything of that stream was read, or kError.
  virtual int Read(char* into, uint32_t count, bool is_stderr) = 0;
  // The far end sent its end of file or closed the channel.
  virtual bool FarEndDone() = 0;
  virtual bool Connected() = 0;
  // Sleeps until the socket or the wake descriptor has something (and handles it).
  virtual void Wait() = 0;
  // Closes the channel and the connection, giving the far end a moment to take the close
  // when the connection is still up. Nothing is called after it.
  virtual void End() = 0;
};

// The session (non-blocking, authenticated), its open channel and the socket it was
// given; the object owns all three.
std::unique_ptr<SshChannelIo> MakeLibsshChannelIo(ssh_session_struct* session,
                                                  ssh_channel_struct* channel, int fd);

}  // namespace pc
