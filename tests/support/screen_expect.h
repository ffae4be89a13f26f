#pragma once
// Expectations on a screen that may still be drawing: each waits for what it expects
// (up to a bound), then checks it, so that a slow draw is waited out and a wrong one
// still fails with what the screen shows.
#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "host/test_session.h"

namespace screen_expect {

// How long each expectation waits for what it expects, unless told.
constexpr std::chrono::milliseconds kExpectWait{10000};

// Text at a screen position: the first cell's top-left pixel and the cells' characters.
struct TextAt {
  int x;
  int y;
  std::string text;
};
// Each text in turn.
void ExpectTextAt(host::TestSession& session, const std::vector<TextAt>& texts,
                  std::chrono::milliseconds timeout = kExpectWait,
                  std::source_location where = std::source_location::current());

// Text anywhere on the 8x8 grid of the screen, or (shown false) nowhere on it any more.
void ExpectScreenText(host::TestSession& session, const std::string& text, bool shown = true,
                      std::chrono::milliseconds timeout = kExpectWait,
                      std::source_location where = std::source_location::current());

// A pixel's colour index at a screen position.
struct PixelAt {
  int x;
  int y;
  int colour;
};
// Each pixel in turn.
void ExpectPixels(host::TestSession& session, const std::vector<PixelAt>& pixels,
                  std::chrono::milliseconds timeout = kExpectWait,
                  std::source_location where = std::source_location::current());

}  // namespace screen_expect
