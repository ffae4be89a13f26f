#pragma once
// The PC speaker and the console bell. The window front end plays the current tone as
// a square wave; every change is also recorded with its time so that tests can assert
// beep sequences.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pc {

struct ToneEvent {
  double at_ms = 0;     // since the speaker was made
  uint16_t hz = 0;      // 0 = silence
  bool bell = false;    // the console bell (a short tone of its own)
};

class Speaker {
 public:
  static constexpr uint16_t kBellHz = 800;
  static constexpr int kBellMs = 120;
  // The record keeps the latest changes only: a remote that sends nothing but BEL for
  // hours must not fill the memory.
  static constexpr size_t kEventLimit = 4096;

  Speaker();
  void Sound(uint16_t hz);
  void NoSound();
  void Bell();

  uint16_t CurrentHz() const;  // for the audio output; a ringing bell counts
  std::vector<ToneEvent> Events() const;
  void ClearEvents();

 private:
  double NowMs() const;
  void Record(const ToneEvent& event);
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  uint16_t hz_ = 0;
  double bell_until_ms_ = -1;
  std::vector<ToneEvent> events_;
};

}  // namespace pc
