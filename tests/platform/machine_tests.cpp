// The machine: options, start directory, shipped files, running and ending a program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

#include "platform/machine/line_handover.h"
#include "platform/serial/lines/loopback.h"
#include "platform/serial/uart.h"
#include "platform/machine/machine.h"
#include "platform/pc/io.h"
#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/pc/rtl.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and deletes the whole tree at the end. The tests declare it
// before their Machine, so the machine is destroyed first, while its start directory still exists.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vamrix-machine-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // With an error code remove_all reports failure instead of throwing; an exception leaving a
    // destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The options the tests start from: headless, with no line on the first port. com[] counts from 0,
// so a test that needs COM1 overwrites com[0] before it builds the Machine.
MachineOptions Quiet(const std::string& home) {
  MachineOptions o;
  o.headless = true;
  o.home_dir = home;
  o.com[0] = "none";
  return o;
}

// Binary mode keeps the bytes as they are on disk. A missing file yields an empty string, so a
// comparison with expected text fails instead of throwing.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(MachineOptions, ParsesTheOptionsAndRefusesUnknownOnes) {
  MachineOptions o;
  bool help = false;
  std::string error;
  ASSERT_TRUE(ParseMachineOptions({"--headless", "--scale", "3", "--no-mouse", "--home=/tmp/h",
                                   "--com1=loopback", "--com2", "pty:/tmp/p", "--uart=8250b",
                                   "--uart-fifo=off", "--adapter=ega", "--model=ps2", "--drive", "e=/srv"},
                                  o, help, error))
      << error;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.scale, 3);
  EXPECT_FALSE(o.mouse);
  EXPECT_EQ(o.home_dir, "/tmp/h");
  EXPECT_EQ(o.com[0], "loopback");
  EXPECT_EQ(o.com[1], "pty:/tmp/p");
  EXPECT_EQ(o.com[2], "none");
  EXPECT_EQ(o.uart, "8250b");
  EXPECT_FALSE(o.uart_fifo);
  EXPECT_TRUE(MachineOptions{}.uart_fifo);
  EXPECT_EQ(o.adapter, "ega");
  EXPECT_EQ(o.model, MachineModel::Ps2);
  EXPECT_EQ(o.drives.at('E'), "/srv");
  EXPECT_FALSE(help);

  const std::vector<std::vector<std::string>> bad = {
      {"--scale", "0"}, {"--scale"}, {"--com9=none"}, {"--uart=16551"}, {"--frobnicate"},
      {"--drive", "E"}, {"--model=xt"}, {"--com1="}, {"--uart-fifo=yes"}, {"--uart-fifo"},
  };
  for (const auto& args : bad) {
    MachineOptions x;
    EXPECT_FALSE(ParseMachineOptions(args, x, help, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
  // An option whose value is missing says so (it is no unknown option).
  for (const char* name : {"--home", "--scale", "--input", "--drive", "--uart-fifo"}) {
    MachineOptions y;
    EXPECT_FALSE(ParseMachineOptions({name}, y, help, error));
    EXPECT_EQ(error, std::string(name) + " needs a value (see --help)");
  }
  MachineOptions z;
  EXPECT_FALSE(ParseMachineOptions({"--home="}, z, help, error));
  EXPECT_EQ(error, "--home takes a directory");
  MachineOptions x;
  EXPECT_TRUE(ParseMachineOptions({"--help"}, x, help, error));
  EXPECT_TRUE(help);
  EXPECT_NE(MachineHelp().find("--com"), std::string::npos);
}

// The chip resets with its FIFOs off; the firmware turns a 16550's on (8-byte trigger, what
// a driver restores) unless the option says off. An 8250 or 16450 has no FIFO to turn on.
TEST(Machine, TheFirmwareLeavesTheUartFifosAsTheOptionSays) {
  struct Case {
    const char* uart;
    bool fifo;
    uint8_t fcr;
  };
  const Case cases[] = {
      {"16550a", true, 0x81}, {"16550a", false, 0x00}, {"16550", true, 0x81},
      {"16550", false, 0x00}, {"16450", true, 0x00},   {"8250b", true, 0x00},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    MachineOptions o = Quiet(tmp.path());
    o.com[0] = "loopback";
    o.uart = c.uart;
    o.uart_fifo = c.fifo;
    Machine m(o);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_NE(m.ComUart(0), nullptr);
    EXPECT_EQ(m.ComUart(0)->Registers().fcr, c.fcr) << c.uart << (c.fifo ? " on" : " off");
    // The interrupt identification shows the FIFO state the way a driver's probe reads it.
    const uint8_t iir = m.ComUart(0)->PortRead(0x3FA);
    const uint8_t fifo_bits = !c.fifo || c.fcr == 0 ? 0x00 : std::string(c.uart) == "16550a" ? 0xC0 : 0x80;
    EXPECT_EQ(iir & 0xC0, fifo_bits) << c.uart;
  }
}

TEST(Machine, ProgramStartsInTheStartDirectoryAndItsReturnIsExitCodeZero) {
  TempDir tmp;
  std::string home = tmp.path() + "/fresh start dir";  // made on first start
  Machine m(Quiet(home));
  ASSERT_TRUE(m.ok()) << m.error();
  std::atomic<bool> ran{false};
  m.Start([&] {
    dos::TextFile f;
    f.Assign("hello.txt");
    // A failed ASSERT inside the lambda returns from the lambda only, which ends the program but
    // not the test. The ran flag, set last, is what shows that every step was passed.
    ASSERT_EQ(f.Rewrite(), 0);
    ASSERT_EQ(f.WriteLine("hi"), 0);
    ASSERT_EQ(f.Close(), 0);
    ran = true;
  });
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
  EXPECT_TRUE(ran);
  EXPECT_EQ(m.ExitCode(), 0);
  // The relative name landed in the start directory, and WriteLine ended the line with CR LF: "hi"
  // becomes four bytes.
  EXPECT_EQ(ReadFile(fs::path(home) / "hello.txt"), "hi\r\n");
}

// The user hears of every directory the machine made for the start directory.
TEST(Machine, StartDirectoriesThatWereMadeAreNamed) {
  TempDir tmp;
  struct Case {
    std::string home;
    std::string note;  // empty: none
  };
  const std::string t = tmp.path();
  const Case cases[] = {
      {t, ""},
      {t + "/one", "made the start directory " + t + "/one"},
      {t + "/a/b/c", "made " + t + "/a, " + t + "/a/b and the start directory " + t + "/a/b/c"},
      {t + "/x/y", "made " + t + "/x and the start directory " + t + "/x/y"},
      {t + "/x/y", ""},  // there now
  };
  // The order of the rows matters: the last one expects no note because the row before it made the
  // same path.
  for (const Case& c : cases) {
    Machine m(Quiet(c.home));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(fs::is_directory(c.home));
    if (c.note.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(m.notes().empty()) << c.home << ": " << m.notes().front();
    } else {
      ASSERT_EQ(m.notes().size(), 1u) << c.home;
      EXPECT_EQ(m.notes()[0], c.note);
    }
  }
  // The check leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t + "/one"), fs::directory_iterator{}), 0);
}

// A start directory that cannot be written is told at once; the machine still runs.
TEST(Machine, AStartDirectoryThatCannotBeWrittenIsToldAtOnce) {
  TempDir tmp;
  std::string dir = tmp.path() + "/read-only";
  fs::create_directory(dir);
  // Without the write bit the directory can still be entered and listed, but no file can be
  // created in it.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  if (const int fd = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT, 0600); fd >= 0) {
    // Permissions do not hold for this user (root): a file system that refuses instead.
    close(fd);
    unlink((dir + "/probe").c_str());
    dir = "/sys";
    if (access("/sys", F_OK) != 0) GTEST_SKIP() << "no directory here refuses writing";
  }
  Machine m(Quiet(dir));
  EXPECT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m.notes().size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The prefix stops
  // at the parenthesis because the reason inside may differ between the two directories.
  EXPECT_EQ(m.notes()[0].rfind("the start directory " + dir + " cannot be written (", 0), 0u)
      << m.notes()[0];
  EXPECT_NE(m.notes()[0].find("--home DIR"), std::string::npos);
  // Spells the path out because dir may be "/sys" by now.
  fs::permissions(tmp.path() + "/read-only", fs::perms::owner_all);
}

TEST(Machine, HaltEndsWithItsCodeAfterTheExitChain) {
  TempDir tmp;
  Machine m(Quiet(tmp.path()));
  // The exit procedure captures nothing, so it can reach a static but not a local. A static keeps
  // its value when the test is repeated in one process, hence the reset.
  static std::atomic<int> chain_ran;
  chain_ran = 0;
  m.Start([] {
    SetExitProc([] { chain_ran = 1; });
    Halt(7);
  });
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
  EXPECT_EQ(m.ExitCode(), 7);
  EXPECT_EQ(chain_ran.load(), 1);
}

TEST(Machine, ShippedFilesAreInstalledOnlyWhenMissing) {
  TempDir tmp;
  {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the machine exists.
    std::ofstream(fs::path(tmp.path()) / "keep.bin") << "mine";
  }
  Machine m(Quiet(tmp.path()));
  // Differs from the file on disk only in case. It must count as present: the old content stays
  // and no second file appears beside it.
  m.AddShippedFile("KEEP.BIN", "shipped");
  // The length is given because the zero byte would otherwise end the string after one byte.
  m.AddShippedFile("NEW.BIN", std::string("\x01\x00\x02", 3));
  m.Start([] {});
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
  EXPECT_EQ(ReadFile(fs::path(tmp.path()) / "keep.bin"), "mine");
  EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "KEEP.BIN"));
  EXPECT_EQ(ReadFile(fs::path(tmp.path()) / "NEW.BIN"), std::string("\x01\x00\x02", 3));
}

TEST(Machine, CloseRequestReachesTheProgramAndEndsOneThatIgnoresIt) {
  TempDir tmp;
  {
    Machine m(Quiet(tmp.path()));
    std::atomic<bool> saw{false};
    m.Start([&] {
      while (!CloseRequested()) KeyPressed();
      saw = true;
    });
    m.RequestClose();
    ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
    EXPECT_TRUE(saw);
  }
  {
    Machine m(Quiet(tmp.path()));
    static std::atomic<int> chain_ran;
    chain_ran = 0;
    m.Start([] {
      SetExitProc([] { chain_ran = 1; });
      // The loop has no way out of its own, so the stop seen below has to come from the machine.
      for (;;) KeyPressed();  // a screen that never looks at close requests
    });
    m.RequestClose();
    ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
    EXPECT_EQ(chain_ran.load(), 1);  // ended through the exit chain
  }
}

TEST(Machine, KeysReachTheProgramInThePcEncoding) {
  TempDir tmp;
  Machine m(Quiet(tmp.path()));
  std::string got;
  m.Start([&] {
    // Four reads for three keys: a key with character 0 takes two, first the 0 and then its scan
    // code 72 (0x48). The others give their character alone.
    for (int i = 0; i < 4; ++i) got.push_back(static_cast<char>(ReadKey()));
  });
  m.keyboard().Push({'x', 45});
  m.keyboard().Push({0, 72});
  m.keyboard().Push({13, 28});
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
  EXPECT_EQ(got, std::string("x\0\x48\r", 4));
}

TEST(Machine, AnIdleProgramWaitsInsteadOfSpinning) {
  TempDir tmp;
  Machine m(Quiet(tmp.path()));
  std::atomic<bool> stop{false};
  m.Start([&] {
    while (!stop) KeyPressed();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(10)));
  // Counts real waits during the 100 ms above; a loop that merely spun would leave the count at
  // zero.
  EXPECT_GT(m.idle().Waits(), 10u);
}

TEST(Machine, AChildProgramRunsOnTheOpenPortsLine) {
  TempDir tmp;
  MachineOptions options = Quiet(tmp.path());
  options.com[0] = "loopback";
  Machine m(options);
  ASSERT_TRUE(m.ok()) << m.error();
  LoopbackLine* far = m.Loopback(0);
  ASSERT_NE(far, nullptr);
  std::atomic<int> code{-1};
  // Start values that no success gives, so a program that never got past Exec cannot pass the
  // checks for 0.
  std::atomic<uint16_t> error{0xFFFF};
  std::atomic<uint8_t> msr_after{0};
  std::string after;
  m.Start([&] {
    outp(0x3FC, 0x0B);  // DTR, RTS and OUT2: the port is open
    inp(0x3FE);         // modem status read: its change bits are clear now
    int exit_code = 0;
    // The child reads five bytes from the line and writes them back to it.
    error = dos::Exec("/usr/bin/head", "-c 5", exit_code);
    code = exit_code;
    msr_after = inp(0x3FE);
    // What the child did not read comes to the terminal.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (after.size() < 5 && std::chrono::steady_clock::now() < until) {
      // Bit 0 of the line status says a byte is ready; the data port is read only then, so no
      // stale value is stored.
      if (inp(0x3FD) & 0x01) after.push_back(static_cast<char>(inp(0x3F8)));
    }
  });
  // Bytes that arrive while the child runs are the child's.
  for (int i = 0; i < 2000 && !m.handover().Active(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(m.handover().Active());
  far->FarWrite("helloWORLD");
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(20)));
  EXPECT_EQ(error.load(), 0);
  EXPECT_EQ(code.load(), 0);
  ASSERT_TRUE(far->WaitSent(5, std::chrono::seconds(5)));
  EXPECT_EQ(far->FarRead(), "hello");
  EXPECT_EQ(after, "WORLD");
  EXPECT_FALSE(m.handover().Active());
  EXPECT_TRUE(m.ComUart(0)->HasLine());
  // The line changed hands without a drop: carrier, DSR and CTS stayed up, no change
  // bits, and the far end never saw DTR fall.
  EXPECT_EQ(msr_after.load(), 0xB0);
  EXPECT_TRUE(far->Dtr());
}

TEST(Machine, TheCommandInterpreterKeepsTheHostTerminal) {
  TempDir tmp;
  MachineOptions options = Quiet(tmp.path());
  options.com[0] = "loopback";
  // Set before the program runs, which looks it up in small letters and passes the result to Exec.
  setenv("COMSPEC", "/bin/true", 1);
  Machine m(options);
  // Turns false only after Exec has returned, so the check below shows the program got past the
  // call.
  std::atomic<bool> was_active{true};
  m.Start([&] {
    outp(0x3FC, 0x0B);
    int exit_code = 0;
    dos::Exec(dos::GetEnv("comspec"), "", exit_code);
    was_active = false;
  });
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(20)));
  unsetenv("COMSPEC");
  EXPECT_FALSE(was_active.load());
  EXPECT_EQ(m.Loopback(0)->SentTotal(), 0u);
  EXPECT_TRUE(m.ComUart(0)->HasLine());
}

TEST(Machine, TheVirtualModemAnswersThroughTheUart) {
  TempDir tmp;
  MachineOptions options = Quiet(tmp.path());
  options.com[0] = "modem";
  Machine m(options);
  ASSERT_TRUE(m.ok()) << m.error();
  std::string got;
  m.Start([&] {
    // While bit 0x80 is set, the next two ports hold the divisor: 0x0030 is 48, and 115200 / 48 =
    // 2400. Writing 0x03 afterwards clears the bit; without that the command bytes would go into
    // the divisor.
    outp(0x3FB, 0x80);  // divisor latch: 2400 baud
    outp(0x3F8, 0x30);
    outp(0x3F9, 0x00);
    outp(0x3FB, 0x03);  // 8N1
    outp(0x3FC, 0x0B);  // DTR, RTS, OUT2
    for (char c : std::string("ATZ\r")) {
      // Bit 0x20 means the transmit register is empty; writing sooner could overwrite a byte not
      // yet sent.
      while ((inp(0x3FD) & 0x20) == 0) {
      }
      outp(0x3F8, static_cast<uint8_t>(c));
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find("OK") == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (inp(0x3FD) & 0x01) got.push_back(static_cast<char>(inp(0x3F8)));
    }
  });
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(20)));
  EXPECT_NE(got.find("ATZ"), std::string::npos) << got;  // echo
  EXPECT_NE(got.find("OK"), std::string::npos) << got;
}

// An external transfer program run by the terminal gets the open port's line: here
// lrzsz's rz, receiving from sz on the other side of a pseudo-terminal.
TEST(Machine, AnExternalTransferProgramReceivesAFileOverTheLine) {
  if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  TempDir tmp;
  const std::string link = tmp.path() + "/com1";
  const std::string sent = tmp.path() + "/upload.bin";
  std::string data;
  // A fixed pattern, the same on each run. The largest product, 149999 * 7919 = 1187842081, still
  // fits a 32-bit int.
  for (int i = 0; i < 150000; ++i) data.push_back(static_cast<char>((i * 7919) >> 3));
  std::ofstream(sent, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  // Kept apart from the directory of the sent file, since the received one has the same name.
  const std::string home = tmp.path() + "/home";
  MachineOptions options = Quiet(home);
  options.com[0] = "pty:" + link;
  Machine m(options);
  ASSERT_TRUE(m.ok()) << m.error();
  std::atomic<uint16_t> error{0xFFFF};
  std::atomic<int> code{-1};
  m.Start([&] {
    outp(0x3FC, 0x0B);  // the terminal has the port open
    int exit_code = -1;
    error = dos::Exec("/usr/bin/rz", "-q -y", exit_code);
    code = exit_code;
  });
  for (int i = 0; i < 2000 && !m.handover().Active(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(m.handover().Active());
  // The far end: sz with the pty's other side as its standard input and output.
  const std::string command = "exec /usr/bin/sz -q " + sent + " <" + link + " >" + link;
  // Blocks this thread until sz ends, while the machine's program is still inside Exec with rz.
  int sender = std::system(command.c_str());
  ASSERT_TRUE(m.WaitStopped(std::chrono::seconds(60)));
  EXPECT_EQ(sender, 0);
  EXPECT_EQ(error.load(), 0);
  EXPECT_EQ(code.load(), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 150000 bytes twice.
  EXPECT_TRUE(ReadFile(fs::path(home) / "upload.bin") == data);
}

}  // namespace
}  // namespace pc
