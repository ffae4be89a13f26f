// The SSH call's stream (SshStream) against a scripted channel: the moments a real session
// gives only now and then under load, set up on purpose. What the far end sent waits in
// the "library" until the stream reads it; what lies on the "socket" is taken in by the
// next call the stream makes (as libssh takes in packets in every call) or by its wait;
// the stream's wake-up is read inside a call when the script says so. Each case ends with
// a bounded wait for what must come with no further event: a stream that went to sleep
// with work left fails it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/serial/lines/ssh_channel_io.h"
#include "platform/serial/lines/ssh_stream.h"
#include "platform/tcp_test_server.h"

namespace pc {
namespace {

using namespace std::chrono_literals;
using tcp_test::WaitFor;

constexpr auto kWait = 15s;
constexpr size_t kLimit = SshStream::kReceiveLimitBytes;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// The session and channel as the stream's thread sees them. The test thread puts things
// on the "socket" (Arrive, Grant, FarEndEnds, Drop); the stream's thread takes them in.
class ScriptedChannel final : public SshChannelIo {
 public:
  ScriptedChannel() : socket_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ScriptedChannel() override { close(socket_fd_); }

  // --- the script (any thread) ---
  // Bytes the library already holds when the stream starts.
  void Hold(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    held_ += bytes;
  }
  void Arrive(const std::string& bytes) { OnSocket([&] { socket_data_ += bytes; }); }
  void Grant(uint32_t bytes) { OnSocket([&] { socket_window_ += bytes; }); }
  void FarEndEnds() { OnSocket([&] { socket_eof_ = true; }); }
  // The connection is gone (what the library holds stays readable).
  void Drop() { OnSocket([&] { socket_drop_ = true; }); }
  // The stream's wake-up is read inside every call (as the session's poll does).
  void TakeWakeInCalls(bool on) { take_wake_in_calls_ = on; }
  // The socket is taken in only by the error stream's reads (and the wait).
  void TakeInOnlyOnErrorReads(bool on) { error_reads_only_ = on; }
  // Runs inside every read of the data stream, on the stream's thread, before the read
  // (another thread of the program acting between two calls of the stream's).
  void OnRead(std::function<void()> hook) { on_read_ = std::move(hook); }
  void OnWrite(std::function<void()> hook) { on_write_ = std::move(hook); }
  void SetReadSize(uint32_t bytes) { read_size_ = bytes; }
  void SetWindow(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    window_ = bytes;
  }

  // --- what the script sees ---
  std::string Sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  size_t HandedOut() {
    std::lock_guard<std::mutex> lock(mu_);
    return handed_out_;
  }
  int Waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }
  bool Ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }

  // --- SshChannelIo (the stream's thread) ---
  bool Begin(int wake_fd, std::function<void()> on_wake,
             std::function<void()> on_news) override {
    wake_fd_ = wake_fd;
    on_wake_ = std::move(on_wake);
    on_news_ = std::move(on_news);
    return true;
  }
  uint32_t SendWindow() override {
    std::lock_guard<std::mutex> lock(mu_);
    return window_;
  }
  int Write(const char* data, uint32_t count) override {
    if (on_write_) on_write_();
    Call(false);
    std::lock_guard<std::mutex> lock(mu_);
    if (!connected_) return kError;
    const uint32_t n = std::min(count, window_);
    sent_.append(data, n);
    window_ -= n;
    return static_cast<int>(n);
  }
  int Read(char* into, uint32_t count, bool is_stderr) override {
    if (!is_stderr && on_read_) on_read_();
    Call(is_stderr);
    std::lock_guard<std::mutex> lock(mu_);
    if (is_stderr) return eof_ ? kEof : 0;  // the far end never writes to it
    const size_t n = std::min<size_t>({count, read_size_, held_.size()});
    if (n == 0) return eof_ ? kEof : 0;
    std::memcpy(into, held_.data(), n);
    held_.erase(0, n);
    handed_out_ += n;
    return static_cast<int>(n);
  }
  bool FarEndDone() override {
    std::lock_guard<std::mutex> lock(mu_);
    return eof_;
  }
  bool Connected() override {
    std::lock_guard<std::mutex> lock(mu_);
    return connected_;
  }
  void Wait() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++waits_;
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {socket_fd_, POLLIN, 0}};
    poll(fds, 2, -1);
    TakeIn();
    if ((fds[0].revents & POLLIN) != 0) on_wake_();
  }
  void End() override {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }

 private:
  template <class Change>
  void OnSocket(Change change) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      change();
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(socket_fd_, &one, sizeof one);
  }
  // What a call of the library does besides its own work.
  void Call(bool is_stderr) {
    if (!error_reads_only_ || is_stderr) TakeIn();
    if (take_wake_in_calls_) {
      pollfd wake{wake_fd_, POLLIN, 0};
      if (poll(&wake, 1, 0) > 0) on_wake_();
    }
  }
  void TakeIn() {
    bool news = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(socket_fd_, &count, sizeof count);
      news = !socket_data_.empty() || (socket_eof_ && !eof_);
      held_ += socket_data_;
      socket_data_.clear();
      window_ += socket_window_;
      socket_window_ = 0;
      eof_ = eof_ || socket_eof_;
      connected_ = connected_ && !socket_drop_;
    }
    if (news) on_news_();
  }

  const int socket_fd_;
  int wake_fd_ = -1;
  std::function<void()> on_wake_;
  std::function<void()> on_news_;
  std::function<void()> on_read_;
  std::function<void()> on_write_;
  std::atomic<bool> take_wake_in_calls_{false};
  std::atomic<bool> error_reads_only_{false};
  std::atomic<uint32_t> read_size_{UINT32_MAX};

  std::mutex mu_;
  std::string held_;  // what the library holds, readable
  std::string socket_data_;
  uint32_t socket_window_ = 0;
  bool socket_eof_ = false;
  bool socket_drop_ = false;
  uint32_t window_ = 1 << 20;
  bool eof_ = false;
  bool connected_ = true;
  std::string sent_;
  size_t handed_out_ = 0;
  int waits_ = 0;
  bool ended_ = false;
};

// A stream on a scripted channel, with the callbacks counted.
class SshStreamTest : public ::testing::Test {
 protected:
  SshStreamTest()
      : owned_(MakeStream(channel_)), stream_(owned_.get()) {}
  ~SshStreamTest() override { owned_.reset(); }

  void Start() {
    stream_->Start([this] { ++data_calls_; }, [this] { ++closed_calls_; },
                   [this] { ++room_calls_; });
  }
  // Everything the stream holds now, kept in got_ (any thread).
  void PopAll() {
    std::lock_guard<std::mutex> lock(got_mu_);
    uint8_t byte = 0;
    while (stream_->Pop(byte)) got_.push_back(static_cast<char>(byte));
  }
  void PopCount(size_t count) {
    std::lock_guard<std::mutex> lock(got_mu_);
    uint8_t byte = 0;
    for (size_t i = 0; i < count && stream_->Pop(byte); ++i) got_.push_back(static_cast<char>(byte));
  }
  std::string Got() {
    std::lock_guard<std::mutex> lock(got_mu_);
    return got_;
  }
  // The stream has gone to sleep with everything so far taken in: it waits for the
  // "socket" for the n-th time.
  bool AsleepAfter(int waits) {
    return WaitFor([&] { return channel_->Waits() > waits; }, kWait);
  }

  static std::unique_ptr<SshStream> MakeStream(ScriptedChannel*& channel) {
    auto scripted = std::make_unique<ScriptedChannel>();
    channel = scripted.get();
    return std::make_unique<SshStream>(std::move(scripted));
  }

  ScriptedChannel* channel_ = nullptr;  // owned by the stream
  std::unique_ptr<SshStream> owned_;
  // What the hooks use on the stream's own thread: never changed, valid until the
  // stream's destructor has joined that thread.
  SshStream* const stream_;
  std::atomic<int> data_calls_{0};
  std::atomic<int> closed_calls_{0};
  std::atomic<int> room_calls_{0};
  std::mutex got_mu_;
  std::string got_;
};

// ---------------------------------------------------------------------------------------
// Reading: the buffer's room is what it is now, and a full buffer reads again at half.

struct KeepUpCase {
  const char* name;
  uint32_t read_size;  // bytes the library hands over per read (its packets)
};
void PrintTo(const KeepUpCase& c, std::ostream* out) { *out << c.name; }

class SshStreamKeepsUp : public SshStreamTest, public ::testing::WithParamInterface<KeepUpCase> {};

// The computer takes every byte as soon as it is there (between two reads of the stream's),
// so the buffer never fills: what the library holds, far more than a buffer's worth, is
// read to its end with nothing more coming from the far end.
TEST_P(SshStreamKeepsUp, ACallerThatKeepsUpGetsEverythingTheLibraryHolds) {
  const std::string data = Pattern(5 * kLimit + 123);
  channel_->Hold(data);
  channel_->SetReadSize(GetParam().read_size);
  channel_->OnRead([this] { PopAll(); });
  Start();
  EXPECT_TRUE(WaitFor(
      [&] {
        PopAll();
        return Got().size() >= data.size();
      },
      kWait))
      << Got().size() << " of " << data.size() << " bytes";
  EXPECT_TRUE(Got() == data);
  // The owner hears of it too (from the stream's second thread, in its own time).
  EXPECT_TRUE(WaitFor([&] { return data_calls_.load() > 0; }, kWait));
}

const KeepUpCase kKeepUpCases[] = {
    {"OneByteReads", 1},
    {"SmallPackets", 100},
    {"ReadsOfHalfTheBuffer", static_cast<uint32_t>(kLimit / 2)},
    {"ReadsOfAWholeBuffer", static_cast<uint32_t>(kLimit)},
};
INSTANTIATE_TEST_SUITE_P(Reads, SshStreamKeepsUp, ::testing::ValuesIn(kKeepUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Take : uint8_t { kDownToHalf, kToOneAboveHalfThenOneMore, kTakeAll, kByteByByte };
struct FullCase {
  const char* name;
  Take take;
};
void PrintTo(const FullCase& c, std::ostream* out) { *out << c.name; }

class SshStreamFull : public SshStreamTest, public ::testing::WithParamInterface<FullCase> {};

// The buffer fills to exactly its limit and the stream stops reading there; the computer
// then frees it in one of several ways, and the stream reads again once half is free.
TEST_P(SshStreamFull, TheBufferFilledToItsLimitReadsAgainAtHalf) {
  const std::string data = Pattern(3 * kLimit);
  channel_->Hold(data);
  Start();
  ASSERT_TRUE(WaitFor([&] { return channel_->HandedOut() == kLimit; }, kWait));
  ASSERT_TRUE(AsleepAfter(0));
  EXPECT_EQ(channel_->HandedOut(), kLimit);  // asleep at the limit, not beyond it
  switch (GetParam().take) {
    case Take::kDownToHalf:
      PopCount(kLimit / 2);
      break;
    case Take::kToOneAboveHalfThenOneMore:
      PopCount(kLimit / 2 - 1);
      PopCount(1);
      break;
    case Take::kTakeAll: {
      const std::string all = stream_->TakeAll();
      std::lock_guard<std::mutex> lock(got_mu_);
      got_ += all;
      break;
    }
    case Take::kByteByByte:
      for (size_t i = 0; i < kLimit; ++i) PopCount(1);
      break;
  }
  // It reads again, with nothing more from the far end: up to the limit once more where
  // the computer stopped taking (byte by byte, it took what came meanwhile too).
  const size_t taken = Got().size();
  EXPECT_TRUE(WaitFor(
      [&] {
        return GetParam().take == Take::kByteByByte ? channel_->HandedOut() > kLimit
                                                    : channel_->HandedOut() == taken + kLimit;
      },
      kWait))
      << channel_->HandedOut() << " handed out, " << taken << " taken";
  EXPECT_TRUE(WaitFor(
      [&] {
        PopAll();
        return Got().size() == data.size();
      },
      kWait));
  EXPECT_TRUE(Got() == data);
}

const FullCase kFullCases[] = {
    {"DownToHalf", Take::kDownToHalf},
    {"ToOneAboveHalfThenOneMore", Take::kToOneAboveHalfThenOneMore},
    {"TakeAll", Take::kTakeAll},
    {"ByteByByte", Take::kByteByByte},
};
INSTANTIATE_TEST_SUITE_P(Frees, SshStreamFull, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end sends while the buffer is full: nothing is read (the library keeps it, and
// its window stays shut) until the computer frees half, and then everything arrives.
TEST_F(SshStreamTest, WhatArrivesWhileTheBufferIsFullWaitsInTheLibrary) {
  const std::string first = Pattern(kLimit);
  const std::string more = Pattern(2 * kLimit + 5).substr(kLimit);
  channel_->Hold(first);
  Start();
  ASSERT_TRUE(WaitFor([&] { return channel_->HandedOut() == kLimit; }, kWait));
  ASSERT_TRUE(AsleepAfter(0));
  const int waits = channel_->Waits();
  channel_->Arrive(more);
  ASSERT_TRUE(AsleepAfter(waits));  // taken in, looked at, asleep again
  EXPECT_EQ(channel_->HandedOut(), kLimit);
  EXPECT_TRUE(WaitFor(
      [&] {
        PopAll();
        return Got().size() == first.size() + more.size();
      },
      kWait));
  EXPECT_TRUE(Got() == first + more);
}

// ---------------------------------------------------------------------------------------
// What the calls themselves take in: the wake-up, the far end's bytes, its end, a window.

// Bytes typed while the stream is inside a call: the call reads the wake-up, and the
// stream sends them without waiting for anything else.
TEST_F(SshStreamTest, AWakeUpReadInsideACallIsNotLost) {
  channel_->TakeWakeInCalls(true);
  std::atomic<bool> typed{false};
  channel_->OnRead([&] {
    if (channel_->Sent() == "FIRST" && !typed.exchange(true)) stream_->Write("SECOND");
  });
  Start();
  stream_->Write("FIRST");
  EXPECT_TRUE(WaitFor([&] { return channel_->Sent() == "FIRSTSECOND"; }, kWait))
      << channel_->Sent();
}

// The computer frees half of the full buffer while the stream is inside a call (sending):
// the wake-up is read by that call, and the stream reads again.
TEST_F(SshStreamTest, RoomMadeWhileTheStreamIsInsideACallIsSeen) {
  const std::string data = Pattern(2 * kLimit);
  channel_->Hold(data);
  channel_->TakeWakeInCalls(true);
  std::atomic<bool> freed{false};
  channel_->OnWrite([&] {
    if (!freed.exchange(true)) PopCount(kLimit / 2);
  });
  Start();
  ASSERT_TRUE(WaitFor([&] { return channel_->HandedOut() == kLimit; }, kWait));
  ASSERT_TRUE(AsleepAfter(0));
  stream_->Write("x");  // wakes the stream, which then sends, and frees room meanwhile
  EXPECT_TRUE(WaitFor([&] { return channel_->HandedOut() == kLimit + kLimit / 2; }, kWait))
      << channel_->HandedOut();
  EXPECT_EQ(channel_->Sent(), "x");
}

// The far end's bytes are taken in by the read of the error stream that follows an empty
// read of the data stream: they are read, with nothing more from the far end.
TEST_F(SshStreamTest, BytesTakenInByTheLastCallOfAPassAreRead) {
  Start();
  ASSERT_TRUE(AsleepAfter(0));
  // The wait hands them to the library; the next pass reads them. Then the same once
  // more, taken in by the error stream's read only.
  const int waits = channel_->Waits();
  channel_->Arrive("HELLO.");
  ASSERT_TRUE(WaitFor(
      [&] {
        PopAll();
        return Got() == "HELLO.";
      },
      kWait))
      << Got();
  ASSERT_TRUE(AsleepAfter(waits));
  channel_->TakeInOnlyOnErrorReads(true);
  std::atomic<bool> sent{false};
  channel_->OnRead([&] {
    if (!sent.exchange(true)) channel_->Arrive(" AND MORE.");
  });
  stream_->Write("k");  // a pass whose error read takes the bytes in
  EXPECT_TRUE(WaitFor(
      [&] {
        PopAll();
        return Got() == "HELLO. AND MORE.";
      },
      kWait))
      << Got();
}

// The far end's last bytes and its end come in together, taken in by the error stream's
// read: the last bytes still reach the computer before the carrier falls.
TEST_F(SshStreamTest, LastWordsThatComeWithTheEndAreNotLost) {
  channel_->TakeInOnlyOnErrorReads(true);
  std::atomic<bool> said{false};
  channel_->OnRead([&] {
    if (!said.exchange(true)) {
      channel_->Arrive("LAST WORDS.");
      channel_->FarEndEnds();
    }
  });
  Start();
  EXPECT_TRUE(WaitFor([&] { return closed_calls_.load() == 1; }, kWait));
  PopAll();
  EXPECT_EQ(Got(), "LAST WORDS.");
  EXPECT_TRUE(channel_->Ended());
}

// Bytes to send wait for the far end's window: a window adjust taken in by the wait, or by
// a call of the stream's own (a read), lets the rest go.
TEST_F(SshStreamTest, AWindowAdjustTakenInByAnyCallLetsTheRestGo) {
  channel_->SetWindow(1000);
  const std::string data = Pattern(5000);
  Start();
  stream_->Write(data);
  ASSERT_TRUE(WaitFor([&] { return channel_->Sent().size() == 1000; }, kWait));
  ASSERT_TRUE(AsleepAfter(0));
  const int waits = channel_->Waits();
  channel_->Grant(1500);  // taken in by the wait
  ASSERT_TRUE(WaitFor([&] { return channel_->Sent().size() == 2500; }, kWait));
  ASSERT_TRUE(AsleepAfter(waits));
  // Now one taken in by the error stream's read of a pass that the far end's bytes began.
  channel_->TakeInOnlyOnErrorReads(true);
  std::atomic<bool> granted{false};
  channel_->OnRead([&] {
    if (!granted.exchange(true)) channel_->Grant(10000);
  });
  channel_->Arrive("ECHO");
  EXPECT_TRUE(WaitFor([&] { return channel_->Sent() == data; }, kWait))
      << channel_->Sent().size() << " of " << data.size() << " sent";
  EXPECT_TRUE(WaitFor(
      [&] {
        PopAll();
        return Got() == "ECHO";
      },
      kWait));
}

// A far end that stops reading: CTS falls at 64 KB waiting and rises again when the window
// opens and the queue drains.
TEST_F(SshStreamTest, SendRoomFallsAndRisesWithTheWindow) {
  channel_->SetWindow(0);
  Start();
  const std::string data = Pattern(SshStream::kSendHighBytes);
  stream_->Write(data);
  EXPECT_FALSE(stream_->SendRoom());
  channel_->Grant(static_cast<uint32_t>(data.size()));
  EXPECT_TRUE(WaitFor([&] { return room_calls_.load() == 1 && stream_->SendRoom(); }, kWait));
  EXPECT_TRUE(channel_->Sent() == data);
}

// ---------------------------------------------------------------------------------------
// Ends: the connection gone with bytes still held, the far end's end, our own Shutdown.

// The far end closed and its connection is gone while the buffer was full: what the library
// still holds is read as room comes, then the carrier falls.
TEST_F(SshStreamTest, AConnectionGoneWithBytesHeldDeliversThemAll) {
  const std::string data = Pattern(3 * kLimit + 17);
  channel_->Hold(data);
  Start();
  ASSERT_TRUE(WaitFor([&] { return channel_->HandedOut() == kLimit; }, kWait));
  ASSERT_TRUE(AsleepAfter(0));
  channel_->FarEndEnds();
  channel_->Drop();
  EXPECT_TRUE(WaitFor(
      [&] {
        PopCount(100);
        return Got().size() == data.size() && closed_calls_.load() == 1;
      },
      kWait))
      << Got().size() << " of " << data.size();
  EXPECT_TRUE(Got() == data);
}

struct ShutdownCase {
  const char* name;
  bool full;     // the buffer is full (the stream waits for room)
  bool dropped;  // the connection is gone (the stream waits for its wake-up alone)
};
void PrintTo(const ShutdownCase& c, std::ostream* out) { *out << c.name; }

class SshStreamShutdown : public SshStreamTest,
                          public ::testing::WithParamInterface<ShutdownCase> {};

// Our own hang-up ends the stream wherever it sleeps, and is no loss of carrier.
TEST_P(SshStreamShutdown, EndsTheStreamWhereverItWaits) {
  if (GetParam().full) channel_->Hold(Pattern(2 * kLimit));
  Start();
  if (GetParam().full) {
    ASSERT_TRUE(WaitFor([&] { return channel_->HandedOut() == kLimit; }, kWait));
  }
  ASSERT_TRUE(AsleepAfter(0));
  if (GetParam().dropped) {
    channel_->Drop();
    // Awake for the drop, it sleeps on its wake-up alone (full) or ends (nothing held).
    if (!GetParam().full) {
      EXPECT_TRUE(WaitFor([&] { return closed_calls_.load() == 1; }, kWait));
      return;
    }
  }
  stream_->Shutdown();
  EXPECT_TRUE(WaitFor([&] { return channel_->Ended(); }, kWait));
  owned_.reset();
  EXPECT_EQ(closed_calls_.load(), 0);
}

const ShutdownCase kShutdownCases[] = {
    {"Idle", false, false},
    {"BufferFull", true, false},
    {"BufferFullConnectionGone", true, true},
    {"ConnectionGoneNothingHeld", false, true},
};
INSTANTIATE_TEST_SUITE_P(Waits, SshStreamShutdown, ::testing::ValuesIn(kShutdownCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
