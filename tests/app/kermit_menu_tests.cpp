// Kermit through the whole program: the transfer menu's Kermit buttons against gkermit
// and C-Kermit over a pty, a noisy line between them, and Esc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/test_session.h"
#include "platform/machine/machine.h"
#include "platform/serial/lines/loopback.h"
#include "support/config_file.h"
#include "support/host_files.h"
#include "support/menu_driver.h"
#include "support/peer_process.h"
#include "support/program_session.h"
#include "support/screen_expect.h"
#include "ui/button_ids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::RandomBytes;
using host_files::TempDir;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace menu_driver;
using program_session::Options;
using screen_expect::ExpectTextAt;

namespace {

constexpr auto kTransferWait = 90s;

std::string FindFile(const fs::path& dir, const std::string& name) {
  return host_files::FindHostFile(dir, name).value_or("<missing " + name + ">");
}

// vamrix.cfg with the defaults but the given bit rate.
void WriteConfig(const fs::path& dir, const std::string& baud) {
  config_file::Config config = config_file::DefaultConfig();
  config.BaudRate = baud;
  config.ExternalProtocol = {};
  config.AutoDownload = "n";
  config_file::WriteConfig(dir, config);
}

class KermitMenu : public ::testing::Test {};

// Button 145: two tagged files of three go to gkermit, under the status display.
TEST_F(KermitMenu, UploadSendsTheTaggedFilesToGKermit) {
  if (!peer_process::Installed("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  const std::string one = RandomBytes(5000, 1);
  const std::string two = RandomBytes(1025, 2) + std::string(500, 'z');
  WriteHostFile(start / "one.bin", one);
  WriteHostFile(start / "two.bin", two);
  WriteHostFile(start / "three.bin", "not tagged");
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  program_session::ClickButton(s, Button::UploadKermit);
  PickName(s, "TWO.BIN");
  ASSERT_TRUE(s.WaitForText(490, 70, "TWO.BIN", kWait)) << s.DecodeText(490, 70, 8);
  PickName(s, "ONE.BIN");
  ASSERT_TRUE(s.WaitForText(490, 85, "ONE.BIN", kWait)) << s.DecodeText(490, 85, 8);
  peer_process::Peer peer({"gkermit", "-i", "-q", "-r"}, link, dir.path, true);
  s.Type("l");
  ASSERT_TRUE(s.WaitForText(400, 5, "Kermit TRANSFER", kWait)) << s.DecodeText(400, 5, 16);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_TRUE(FindFile(dir.path, "one.bin") == one);
  EXPECT_TRUE(FindFile(dir.path, "two.bin") == two);
  EXPECT_EQ(FindFile(dir.path, "three.bin"), "<missing three.bin>");
  WaitMenuClosed(s);
}

// Button 165: no name is asked; the sender's names are used in the current directory,
// and a file that exists there is not replaced.
TEST_F(KermitMenu, DownloadTakesTheNamesCKermitSends) {
  if (!peer_process::Installed("kermit")) GTEST_SKIP() << "C-Kermit is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession s(Options("pty:" + link));
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  const std::string a = RandomBytes(3000, 3);
  const std::string b = RandomBytes(20000, 4);
  WriteHostFile(fs::path(dir.path) / "a.bin", a);
  WriteHostFile(fs::path(dir.path) / "b.bin", b);
  WriteHostFile(start / "b.bin", "mine");
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  peer_process::Peer peer({"kermit", "-Y", "-H", "-q", "-i", "-s", "a.bin", "b.bin"}, link, dir.path, true);
  program_session::ClickButton(s, Button::DownloadKermit);
  ASSERT_TRUE(s.WaitForText(400, 5, "Kermit TRANSFER", kWait)) << s.DecodeText(400, 5, 16);
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER COMPLETE", kTransferWait));
  EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
  EXPECT_TRUE(ReadHostFile(start / "a.bin") == a);
  EXPECT_EQ(ReadHostFile(start / "b.bin"), "mine");
  EXPECT_TRUE(ReadHostFile(start / "b$bin") == b);
  ExpectTextAt(s, {{130, 15, "B$BIN"}});
  WaitMenuClosed(s);
}

// Esc during a download from gkermit: both sides end, the code is shown.
TEST_F(KermitMenu, EscEndsADownloadOnBothSides) {
  if (!peer_process::Installed("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  TempDir dir;
  const std::string link = dir.path + "/com1";
  pc::MachineOptions options = Options("pty:" + link);
  options.paced = true;  // 2400 bps: long enough to be stopped
  TestSession s(options);
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  WriteHostFile(fs::path(dir.path) / "big.bin", RandomBytes(60000, 5));
  ASSERT_TRUE(StartOnPty(s, link));
  OpenMenu(s);
  peer_process::Peer peer({"gkermit", "-i", "-q", "-s", "big.bin"}, link, dir.path, true);
  program_session::ClickButton(s, Button::DownloadKermit);
  ASSERT_TRUE(s.WaitFor([&] { return std::atoi(s.DecodeText(250, 25, 6).c_str()) >= 300; }, kTransferWait))
      << s.DecodeText(250, 25, 6);
  s.Type("\x1b");
  ASSERT_TRUE(OutcomeShown(s, "TRANSFER FAILED 9902", kTransferWait));
  const int code = peer.Wait(kTransferWait);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "gkermit had to be killed";
  const std::string part = ReadHostFile(fs::path(s.StartDir()) / "big.bin");
  EXPECT_GE(part.size(), 300u);
  EXPECT_LT(part.size(), 60000u);
}

// Moves bytes between the program's loopback line and a pty with the peer on it,
// damaging them at a set rate: a bit flipped, a byte dropped or doubled.
class NoisyPtyRelay {
 public:
  NoisyPtyRelay(pc::LoopbackLine& line, double rate, uint32_t seed) : line_(line), rate_(rate), gen_(seed) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_name_ = ptsname(master_);
    termios t{};
    const int slave = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~NoisyPtyRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(master_);
  }
  const std::string& slave() const { return slave_name_; }
  void Run() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::string out = line_.FarRead();
        if (!out.empty()) {
          const std::string d = Damage(out);
          size_t at = 0;
          while (at < d.size() && !stop_) {
            const ssize_t n = write(master_, d.data() + at, d.size() - at);
            if (n > 0) at += static_cast<size_t>(n);
            else std::this_thread::sleep_for(200us);
          }
        }
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) line_.FarWrite(Damage(std::string(buffer, static_cast<size_t>(n))));
        if (out.empty() && n <= 0) std::this_thread::sleep_for(200us);
      }
    });
  }
  int damaged() const { return damaged_.load(); }

 private:
  std::string Damage(const std::string& in) {
    std::string out;
    std::uniform_real_distribution<double> u(0, 1);
    for (char c : in) {
      if (u(gen_) >= rate_) {
        out += c;
        continue;
      }
      ++damaged_;
      switch (gen_() % 3) {
        case 0: {
          // No flip makes XON or XOFF: the peer's terminal would stop its output.
          char f = static_cast<char>(c ^ (1 << (gen_() % 8)));
          if ((f & 0x7F) == 0x11 || (f & 0x7F) == 0x13) f = static_cast<char>(c ^ 0x40);
          out += f;
          break;
        }
        case 1: break;
        default: out += c; out += c; break;
      }
    }
    return out;
  }
  pc::LoopbackLine& line_;
  double rate_;
  std::mt19937 gen_;
  int master_ = -1;
  std::string slave_name_;
  std::atomic<bool> stop_{false};
  std::atomic<int> damaged_{0};
  std::thread thread_;
};

struct NoiseCase {
  const char* name;
  bool upload;
};

class KermitNoisyLine : public KermitMenu, public ::testing::WithParamInterface<NoiseCase> {};

// gkermit beyond a relay that damages bytes both ways: the files arrive identical and the
// retries show in the status display while the transfer runs.
TEST_P(KermitNoisyLine, FilesArriveIdenticalAndRetriesShow) {
  if (!peer_process::Installed("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  const NoiseCase& c = GetParam();
  pc::MachineOptions options = Options("loopback");
  options.paced = true;
  TestSession s(options);
  ASSERT_TRUE(s.machine().ok()) << s.machine().error();
  const fs::path start = s.StartDir();
  WriteConfig(start, "38400");
  TempDir dir;
  const std::string data = RandomBytes(8000, 6) + std::string(1000, '\0');
  if (c.upload) {
    WriteHostFile(start / "noisy.bin", data);
  } else {
    WriteHostFile(fs::path(dir.path) / "noisy.bin", data);
  }
  Start(s);
  pc::LoopbackLine& line = *s.machine().Loopback(0);
  std::string seen;
  ASSERT_TRUE(s.WaitFor([&] {
    seen += line.FarRead();
    return seen.find("ATZ\r") != std::string::npos;
  }, kWait));
  NoisyPtyRelay relay(line, 0.001, 7);
  relay.Run();
  OpenMenu(s);
  std::unique_ptr<peer_process::Peer> peer;
  if (c.upload) {
    program_session::ClickButton(s, Button::UploadKermit);
    PickName(s, "NOISY.BIN");
    ASSERT_TRUE(s.WaitForText(490, 70, "NOISY.BIN", kWait)) << s.DecodeText(490, 70, 10);
    peer = std::make_unique<peer_process::Peer>(std::vector<std::string>{"gkermit", "-i", "-q", "-r"},
                                                relay.slave(), dir.path, true);
    s.Type("l");
  } else {
    peer = std::make_unique<peer_process::Peer>(std::vector<std::string>{"gkermit", "-i", "-q", "-s", "noisy.bin"},
                                                relay.slave(), dir.path, true);
    program_session::ClickButton(s, Button::DownloadKermit);
  }
  bool retries_shown = false;
  ASSERT_TRUE(s.WaitFor(
      [&] {
        const std::string errors = s.DecodeText(130, 50, 2);
        if (!errors.empty() && errors[0] >= '1' && errors[0] <= '9') retries_shown = true;
        return s.DecodeText(400, 24, 17) == "TRANSFER COMPLETE" || s.DecodeText(400, 24, 15) == "TRANSFER FAILED";
      },
      kTransferWait));
  EXPECT_EQ(s.DecodeText(400, 24, 17), "TRANSFER COMPLETE") << s.DecodeText(400, 24, 24);
  EXPECT_GT(relay.damaged(), 0);
  EXPECT_TRUE(retries_shown);
  peer->Wait(kTransferWait);
  if (c.upload) {
    EXPECT_TRUE(FindFile(dir.path, "noisy.bin") == data);
  } else {
    EXPECT_TRUE(ReadHostFile(start / "noisy.bin") == data);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, KermitNoisyLine,
                         ::testing::Values(NoiseCase{"Upload", true}, NoiseCase{"Download", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
