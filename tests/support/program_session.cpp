#include "support/program_session.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "app/vamrix_main.h"
#include "platform/serial/lines/loopback.h"
#include "support/far_end.h"
#include "support/screen_text.h"
#include "ui/button_file.h"

namespace program_session {

using namespace std::chrono_literals;

namespace {

constexpr size_t kRecordBytes = 34;

// Record n (1..202) of the shipped button file; empty past its end.
std::string ShippedRecord(int n) {
  const std::string& file = ShippedButtonFile();
  const size_t at = static_cast<size_t>(n - 1) * kRecordBytes;
  EXPECT_LE(at + kRecordBytes, file.size()) << "no button " << n << " in the shipped file";
  return at + kRecordBytes <= file.size() ? file.substr(at, kRecordBytes) : std::string();
}

}  // namespace

pc::MachineOptions Options(const std::string& com1, const std::string& com2) {
  pc::MachineOptions options;
  options.headless = true;
  options.com[0] = com1;
  options.com[1] = com2;
  return options;
}

::testing::AssertionResult StartToStartUpScreen(host::TestSession& session) {
  session.machine().AddShippedFile("VAMRIX.BUT", ShippedButtonFile());
  session.Start(VamrixMain);
  if (!session.WaitFor([&] { return session.Pixel(15, 15) == 3; }, kWait)) {
    return ::testing::AssertionFailure() << "no start-up screen";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartToReady(host::TestSession& session) {
  ::testing::AssertionResult started = StartToStartUpScreen(session);
  if (!started) return started;
  session.KeyName("enter");
  if (!session.WaitForScreenText("Vamrix IS READY.", kWait)) {
    return ::testing::AssertionFailure() << "no \"Vamrix IS READY.\"";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartToTerminal(host::TestSession& session) {
  ::testing::AssertionResult ready = StartToReady(session);
  if (!ready) return ready;
  if (pc::LoopbackLine* far = session.machine().Loopback(0)) {
    std::string seen;
    if (!FarReceives(*far, seen, "ATZ\r\r")) {
      return ::testing::AssertionFailure() << "the far end saw no ATZ, only \"" << seen << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

bool DrainPty(const std::string& link, const std::string& want, std::chrono::milliseconds timeout) {
  far_end::PtyFarEnd far(link);
  std::string seen;
  return far.ok() && far.Receives(seen, want, timeout);
}

bool FarReceives(pc::LoopbackLine& far, std::string& seen, const std::string& want,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    seen += far.FarRead();
    if (seen.find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

Rect ButtonRect(int n) {
  const std::string record = ShippedRecord(n);
  if (record.empty()) return {};
  auto word = [&](size_t offset) {
    return static_cast<int16_t>(static_cast<uint8_t>(record[offset]) |
                                (static_cast<uint8_t>(record[offset + 1]) << 8));
  };
  return {word(0), word(2), word(4), word(6)};
}

std::string ButtonCaption(int n) {
  const std::string record = ShippedRecord(n);
  if (record.empty()) return {};
  const size_t length = static_cast<uint8_t>(record[12]);
  return record.substr(13, std::min<size_t>(length, 18));
}

void ClickButton(host::TestSession& session, int n) {
  const Rect r = ButtonRect(n);
  session.Click(r.cx(), r.cy());
}

bool ButtonPressed(host::TestSession& session, int n) {
  const Rect r = ButtonRect(n);
  return session.Pixel(r.cx(), r.y2 - 2) == 7;
}

void ExpectButtonPressed(host::TestSession& session, int n, bool pressed,
                         std::source_location where) {
  const ::testing::ScopedTrace caller(where.file_name(), static_cast<int>(where.line()), "");
  session.WaitFor([&] { return ButtonPressed(session, n) == pressed; }, kWait);
  EXPECT_EQ(ButtonPressed(session, n), pressed) << "button " << n;
}

std::string Row(host::TestSession& session, int row) {
  return screen_text::TerminalRowTrimmed(session.machine().graphics(), row);
}

bool WaitForRow(host::TestSession& session, int row, const std::string& text,
                std::chrono::milliseconds timeout) {
  return session.WaitFor([&] { return Row(session, row) == text; }, timeout);
}

void ExpectRows(host::TestSession& session, const std::vector<RowText>& rows,
                std::chrono::milliseconds timeout, std::source_location where) {
  const ::testing::ScopedTrace caller(where.file_name(), static_cast<int>(where.line()), "");
  for (const RowText& r : rows) {
    WaitForRow(session, r.row, r.text, timeout);
    EXPECT_EQ(Row(session, r.row), r.text) << "row " << r.row;
  }
}

int Exit(host::TestSession& session) {
  session.KeyName("alt-x");
  return session.WaitExit(kWait);
}

}  // namespace program_session
