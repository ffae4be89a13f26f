#include "support/screen_expect.h"

#include <gtest/gtest.h>

namespace screen_expect {

void ExpectTextAt(host::TestSession& session, const std::vector<TextAt>& texts,
                  std::chrono::milliseconds timeout, std::source_location where) {
  const ::testing::ScopedTrace caller(where.file_name(), static_cast<int>(where.line()), "");
  for (const TextAt& t : texts) {
    session.WaitForText(t.x, t.y, t.text, timeout);
    EXPECT_EQ(session.DecodeText(t.x, t.y, static_cast<int>(t.text.size())), t.text)
        << "at (" << t.x << "," << t.y << ")";
  }
}

void ExpectScreenText(host::TestSession& session, const std::string& text, bool shown,
                      std::chrono::milliseconds timeout, std::source_location where) {
  const ::testing::ScopedTrace caller(where.file_name(), static_cast<int>(where.line()), "");
  session.WaitFor([&] { return session.ScreenContains(text) == shown; }, timeout);
  EXPECT_EQ(session.ScreenContains(text), shown) << "\"" << text << "\"";
}

void ExpectPixels(host::TestSession& session, const std::vector<PixelAt>& pixels,
                  std::chrono::milliseconds timeout, std::source_location where) {
  const ::testing::ScopedTrace caller(where.file_name(), static_cast<int>(where.line()), "");
  for (const PixelAt& p : pixels) {
    session.WaitFor([&] { return session.Pixel(p.x, p.y) == p.colour; }, timeout);
    EXPECT_EQ(session.Pixel(p.x, p.y), p.colour) << "at (" << p.x << "," << p.y << ")";
  }
}

}  // namespace screen_expect
