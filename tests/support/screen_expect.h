#pragma once
// Expectations on a screen that may still be drawing: each waits for what it expects
// (up to a bound), then checks it, so that a slow draw is waited out and a wrong one
// still fails with what the screen shows.
#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "host/test_session.h"
#include "support/program_session.h"

namespace screen_expect {

// Text at a screen position: the first cell's top-left pixel and the cells' characters.
struct TextAt {
  int x;
  int y;
  std::string text;
};
// Each text in turn.
void ExpectTextAt(host::TestSession& session, const std::vector<TextAt>& texts,
                  std::chrono::milliseconds timeout = program_session::kWait,
                  std::source_location where = std::source_location::current());

// A terminal row (1..50) as program_session::Row reads it.
struct RowText {
  int row;
  std::string text;
};
// Each row in turn.
void ExpectRows(host::TestSession& session, const std::vector<RowText>& rows,
                std::chrono::milliseconds timeout = program_session::kWait,
                std::source_location where = std::source_location::current());

// A pixel's colour index at a screen position.
struct PixelAt {
  int x;
  int y;
  int colour;
};
// Each pixel in turn.
void ExpectPixels(host::TestSession& session, const std::vector<PixelAt>& pixels,
                  std::chrono::milliseconds timeout = program_session::kWait,
                  std::source_location where = std::source_location::current());

}  // namespace screen_expect
