// Kermit against real peers over a pty: gkermit and C-Kermit, both directions, one file
// and batches; the negotiation as both sides see it; errors, cancel and a vanished peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kermit_support.h"
#include "support/host_files.h"
#include "support/peer_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::TestSession;
using host_files::ReadHostFile;
using host_files::WriteHostFile;
using namespace kermit_test;

namespace {

constexpr auto kWait = 20s;
constexpr auto kTransferWait = 90s;
// A transfer whose peer hung up ends within this (without the carrier it would take 110 s).
constexpr auto kLineLostWait = 10s;

enum class PeerKind { GKermit, CKermit };

bool PeerInstalled(PeerKind p) {
  return peer_process::Installed(p == PeerKind::GKermit ? "gkermit" : "kermit");
}

// The peer's command line: binary transfers, no init file, extra commands for C-Kermit.
std::vector<std::string> PeerArgs(PeerKind p, bool send, const std::vector<std::string>& files,
                                  const std::string& ckermit_commands = "") {
  std::vector<std::string> args;
  if (p == PeerKind::GKermit) {
    args = {"gkermit", "-i", "-q"};
  } else if (!ckermit_commands.empty()) {
    // Settings apply only to an action given among the commands themselves. Binary
    // unless the commands choose the file type.
    std::string all = ckermit_commands + ", ";
    if (ckermit_commands.find("file type") == std::string::npos) all += "set file type binary, ";
    if (send) {
      all += "msend";
      for (const std::string& f : files) all += " " + f;
    } else {
      all += "receive";
    }
    return {"kermit", "-Y", "-H", "-q", "-C", all + ", exit"};
  } else {
    args = {"kermit", "-Y", "-H", "-q", "-i"};
  }
  if (send) {
    args.push_back("-s");
    args.insert(args.end(), files.begin(), files.end());
  } else {
    args.push_back("-r");
  }
  return args;
}

// Every byte value, then long runs of a few values (repeat counts), then text.
std::string EveryByte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}
std::string LongRuns() {
  std::string s;
  for (char c : std::string("A~#&\x00\x0d\xff\xa6\x7e", 9)) s += std::string(300, c);
  s += std::string(95, 'b') + std::string(94, 'c') + std::string(5, 'd') + std::string(4, 'e');
  return s;
}
std::string Text() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "Line " + std::to_string(i) + " of text # ~ & \r\n";
  return s;
}

struct FileCase {
  std::string name;
  std::string data;
};

std::vector<FileCase> SizeFiles() {
  std::vector<FileCase> files;
  for (size_t n : {0, 1, 93, 94, 95, 1023, 1024, 1025}) {
    files.push_back({"s" + std::to_string(n) + ".bin", RandomBytes(n, static_cast<uint32_t>(n + 7))});
  }
  files.push_back({"every.bin", EveryByte()});
  files.push_back({"runs.bin", LongRuns()});
  files.push_back({"text.txt", Text()});
  return files;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file in dir whatever case the other side gave its name.
std::string FindFile(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (Lower(e.path().filename().string()) == Lower(name)) return ReadHostFile(e.path());
  }
  return "<missing " + name + ">";
}

struct Direction {
  const char* name;
  PeerKind peer;
  bool we_send;
};

class KermitWithPeer : public ::testing::TestWithParam<std::tuple<Direction, int, int>> {
 protected:
  void SetUp() override {
    if (!PeerInstalled(std::get<0>(GetParam()).peer)) GTEST_SKIP() << "the peer is not installed";
  }
};

// Sets: 0 one file, 1 a batch of three, 2 the sizes, every byte value, runs and text,
// 3 one megabyte of random bytes.
std::vector<FileCase> FileSet(int set) {
  switch (set) {
    case 0: return {{"one.bin", RandomBytes(5000, 1)}};
    case 1: return {{"a.bin", RandomBytes(3000, 2)}, {"b.txt", Text()}, {"c.bin", RandomBytes(700, 3)}};
    case 2: return SizeFiles();
    default: return {{"mega.bin", RandomBytes(1 << 20, 4)}};
  }
}

// With KermitSlots 4 and 27 both peers take long packets; C-Kermit also windows, gkermit
// stays with one slot.
TEST_P(KermitWithPeer, FilesArriveIdentical) {
  const auto& [direction, set, slots] = GetParam();
  const std::vector<FileCase> files = FileSet(set);
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const fs::path start = session.StartDir();
  Outcome out;
  std::vector<std::string> names;
  if (direction.we_send) {
    fs::create_directories(start / "out");
    for (const FileCase& f : files) WriteHostFile(start / "out" / f.name, f.data);
    RunSettings settings;
    settings.send = true;
    settings.mask = "OUT\\*.*";
    settings.slots = slots;
    session.Start(KermitProgram(out, settings));
    ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, kWait));
    peer_process::Peer peer(PeerArgs(direction.peer, false, {}), link, dir.path, true);
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
    EXPECT_EQ(out.status, 0) << out.error;
    for (const FileCase& f : files) {
      EXPECT_TRUE(FindFile(dir.path, f.name) == f.data) << f.name;
    }
    EXPECT_EQ(out.log.size(), 2 * files.size());
  } else {
    for (const FileCase& f : files) {
      WriteHostFile(fs::path(dir.path) / f.name, f.data);
      names.push_back(f.name);
    }
    peer_process::Peer peer(PeerArgs(direction.peer, true, names), link, dir.path, true);
    RunSettings settings;
    settings.slots = slots;
    session.Start(KermitProgram(out, settings));
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
    EXPECT_EQ(out.status, 0) << out.error;
    for (const FileCase& f : files) {
      EXPECT_TRUE(FindFile(start, f.name) == f.data) << f.name;
    }
    std::vector<int> want;
    for (size_t i = 0; i < files.size(); ++i) want.insert(want.end(), {0, 1});
    EXPECT_EQ(out.log, want);
  }
  const bool windows = slots > 1 && direction.peer == PeerKind::CKermit;
  EXPECT_EQ(out.window, windows ? slots : 1);
  EXPECT_EQ(out.long_packets.load(), slots > 1);
  EXPECT_EQ(out.bare.load(), slots > 1);
  if (slots > 1 && direction.we_send) {
    // Our packets are long: as long as a slot holds, within what the peer takes.
    EXPECT_GT(out.capacity, 1000);
  }
}

const Direction kToGKermit{"ToGKermit", PeerKind::GKermit, true};
const Direction kFromGKermit{"FromGKermit", PeerKind::GKermit, false};
const Direction kToCKermit{"ToCKermit", PeerKind::CKermit, true};
const Direction kFromCKermit{"FromCKermit", PeerKind::CKermit, false};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Direction, int, int>>& info) {
  static const char* const sets[] = {"OneFile", "BatchOfThree", "Sizes", "Megabyte"};
  const int slots = std::get<2>(info.param);
  return std::string(std::get<0>(info.param).name) + (slots > 1 ? std::to_string(slots) + "Slots" : "") + "_" +
         sets[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Files, KermitWithPeer,
                         ::testing::Combine(::testing::Values(kToGKermit, kFromGKermit, kToCKermit,
                                                              kFromCKermit),
                                            ::testing::Values(0, 1, 2, 3), ::testing::Values(1, 4, 27)),
                         CaseName);

}  // namespace

namespace {

// What both sides settle on against each peer's settings, and the file that then
// travels under them: every byte value and long runs.
struct NegotiationCase {
  const char* name;
  PeerKind peer;
  bool we_send;
  std::vector<std::string> peer_options;  // gkermit options, or C-Kermit commands
  uint8_t parity;                         // on our line
  uint8_t chkt;
  bool eight_bit;
  bool repeat;
  int send_maxl;                          // the longest packet we send (when we send)
  bool text = false;                      // the peer sends in text mode: LF travels as CR LF
  uint8_t remote_qctl = '#';              // the control prefix we read the peer's fields with
  int slots = 1;                          // our KermitSlots
  int window = 1;                         // the window agreed
  bool bare = false;                      // our controls go bare where they may
  int most = 0;                           // at most this many data characters in our packets (0: any)
};

void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

// A file as a peer sends it in text mode from this host: every LF as CR LF.
std::string AsSentInText(const std::string& data) {
  std::string s;
  for (char ch : data) {
    if (ch == '\n') s += '\r';
    s += ch;
  }
  return s;
}

class KermitNegotiationWithPeer : public ::testing::TestWithParam<NegotiationCase> {
 protected:
  void SetUp() override {
    if (!PeerInstalled(GetParam().peer)) GTEST_SKIP() << "the peer is not installed";
  }
};

TEST_P(KermitNegotiationWithPeer, SettlesAsTheTableSaysAndTheFileArrives) {
  const NegotiationCase& c = GetParam();
  const std::string data = EveryByte() + LongRuns() + RandomBytes(3000, 9);
  TempDir dir;
  const std::string link = dir.path + "/com1";
  TestSession session(Options("pty:" + link));
  ASSERT_TRUE(session.machine().ok()) << session.machine().error();
  const fs::path start = session.StartDir();
  std::vector<std::string> args;
  std::string commands;
  for (const std::string& o : c.peer_options) commands += (commands.empty() ? "" : ",") + o;
  if (c.peer == PeerKind::GKermit) {
    args = {"gkermit", "-i", "-q"};
    args.insert(args.end(), c.peer_options.begin(), c.peer_options.end());
    if (c.we_send) {
      args.push_back("-r");
    } else {
      args.insert(args.end(), {"-s", "table.bin"});
    }
  } else {
    args = PeerArgs(c.peer, !c.we_send, {"table.bin"}, commands);
  }
  Outcome out;
  RunSettings settings;
  settings.parity = c.parity;
  settings.slots = c.slots;
  if (c.we_send) {
    WriteHostFile(start / "table.bin", data);
    settings.send = true;
    settings.mask = "TABLE.BIN";
    session.Start(KermitProgram(out, settings));
    ASSERT_TRUE(session.WaitFor([&] { return out.ready.load(); }, kWait));
    peer_process::Peer peer(args, link, dir.path, true);
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
    EXPECT_TRUE(FindFile(dir.path, "table.bin") == data);
    EXPECT_EQ(out.send_maxl, c.send_maxl);
  } else {
    WriteHostFile(fs::path(dir.path) / "table.bin", data);
    peer_process::Peer peer(args, link, dir.path, true);
    session.Start(KermitProgram(out, settings));
    ASSERT_TRUE(session.WaitFor([&] { return out.done.load(); }, kTransferWait));
    EXPECT_EQ(peer.Wait(kTransferWait), 0) << peer.ErrorOutput();
    EXPECT_TRUE(FindFile(start, "table.bin") == (c.text ? AsSentInText(data) : data));
  }
  EXPECT_EQ(out.status, 0) << out.error;
  EXPECT_EQ(out.chkt, c.chkt);
  EXPECT_EQ(out.eight_bit, c.eight_bit);
  if (c.eight_bit) {
    EXPECT_EQ(out.qbin, '&');
  }
  EXPECT_EQ(out.repeat, c.repeat);
  EXPECT_EQ(out.remote_qctl, c.remote_qctl);
  EXPECT_EQ(out.window, c.window);
  EXPECT_EQ(out.bare.load(), c.bare);
  if (c.most > 0) {
    EXPECT_LE(out.capacity, c.most);
  }
}

const NegotiationCase kNegotiation[] = {
    {"ToGKermitDefaults", PeerKind::GKermit, true, {}, 0, '3', false, true, 94},
    {"FromGKermitDefaults", PeerKind::GKermit, false, {}, 0, '3', false, true, 0},
    {"ToGKermitShortPackets", PeerKind::GKermit, true, {"-e", "40"}, 0, '3', false, true, 40},
    {"ToGKermitLongPackets", PeerKind::GKermit, true, {"-e", "4000"}, 0, '3', false, true, 94},
    {"FromGKermitWithParity", PeerKind::GKermit, false, {"-p", "e"}, 2, '3', true, true, 0},
    {"ToGKermitWithParity", PeerKind::GKermit, true, {"-p", "e"}, 2, '3', true, true, 94},
    {"ToCKermitDefaults", PeerKind::CKermit, true, {}, 0, '3', false, true, 94},
    {"FromCKermitDefaults", PeerKind::CKermit, false, {}, 0, '3', false, true, 0},
    {"ToCKermitLongOn", PeerKind::CKermit, true, {"set receive packet-length 2000"}, 0, '3', false, true, 94},
    {"ToCKermitLongOff", PeerKind::CKermit, true, {"set receive packet-length 60"}, 0, '3', false, true, 60},
    {"FromCKermitCheck1", PeerKind::CKermit, false, {"set block-check 1"}, 0, '1', false, true, 0},
    {"FromCKermitCheck2", PeerKind::CKermit, false, {"set block-check 2"}, 0, '2', false, true, 0},
    {"FromCKermitCheck3", PeerKind::CKermit, false, {"set block-check 3"}, 0, '3', false, true, 0},
    {"ToCKermitCheck1", PeerKind::CKermit, true, {"set block-check 1"}, 0, '3', false, true, 94},
    {"FromCKermitWithParity", PeerKind::CKermit, false, {"set parity even"}, 2, '3', true, true, 0},
    {"ToCKermitWithParity", PeerKind::CKermit, true, {"set parity even"}, 2, '3', true, true, 94},
    {"FromGKermitText", PeerKind::GKermit, false, {"-T"}, 0, '3', false, true, 0, true},
    {"FromCKermitText", PeerKind::CKermit, false, {"set transfer mode manual", "set file type text"}, 0, '3', false, true, 0, true},
    // The peer's own control prefix: its fields are read with it, ours keep "#".
    {"FromCKermitControlPrefix36", PeerKind::CKermit, false, {"set send control-prefix 36"}, 0, '3', false, true, 0, false, '$'},
    {"FromCKermitControlPrefix36Text", PeerKind::CKermit, false,
     {"set send control-prefix 36", "set transfer mode manual", "set file type text"}, 0, '3', false, true, 0, true, '$'},
    {"FromCKermitControlPrefix96WithParity", PeerKind::CKermit, false, {"set send control-prefix 96", "set parity even"}, 2, '3', true, true, 0, false, '`'},
    // The repeat prefix as control prefix: our answer turns repeat counts off.
    {"FromCKermitControlPrefix126", PeerKind::CKermit, false, {"set send control-prefix 126"}, 0, '3', false, false, 0, false, '~'},
    {"ToCKermitControlPrefix36", PeerKind::CKermit, true, {"set send control-prefix 36"}, 0, '3', false, true, 94, false, '$'},
    // With KermitSlots 27: the peer's own window, packet length and parity are what holds.
    {"ToCKermitWindow4", PeerKind::CKermit, true, {"set window 4"}, 0, '3', false, true, 94, false, '#', 27, 4, true},
    {"FromCKermitWindow4", PeerKind::CKermit, false, {"set window 4"}, 0, '3', false, true, 0, false, '#', 27, 4, true},
    {"ToCKermitNoWindow", PeerKind::CKermit, true, {"set window 1"}, 0, '3', false, true, 94, false, '#', 27, 1, true},
    {"ToCKermitPackets1000", PeerKind::CKermit, true, {"set receive packet-length 1000"}, 0, '3', false, true, 94,
     false, '#', 27, 27, true, 1000},
    {"FromCKermitPackets1000", PeerKind::CKermit, false, {"set send packet-length 1000"}, 0, '3', false, true, 0,
     false, '#', 27, 27, true},
    {"ToCKermitWindowsWithParity", PeerKind::CKermit, true, {"set parity even"}, 2, '3', true, true, 94, false, '#',
     27, 27, false},
    {"FromCKermitWindowsWithParity", PeerKind::CKermit, false, {"set parity even"}, 2, '3', true, true, 0, false, '#',
     27, 27, false},
    {"FromCKermitWindowsText", PeerKind::CKermit, false, {"set transfer mode manual", "set file type text"}, 0, '3',
     false, true, 0, true, '#', 27, 27, true},
    {"ToGKermitSlots27", PeerKind::GKermit, true, {}, 0, '3', false, true, 94, false, '#', 27, 1, true},
    {"FromGKermitSlots27WithParity", PeerKind::GKermit, false, {"-p", "e"}, 2, '3', true, true, 0, false, '#', 27, 1,
     false},
};

INSTANTIATE_TEST_SUITE_P(Peers, KermitNegotiationWithPeer, ::testing::ValuesIn(kNegotiation),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class KermitEnds : public ::testing::Test {
 protected:
  KermitEnds() : session_(Options("pty:" + dir_.path + "/com1")) { AbortNow = false; }
  std::string link() const { return dir_.path + "/com1"; }
  fs::path start() { return session_.StartDir(); }
  TempDir dir_;
  TestSession session_;
  Outcome out_;
};

// A receiver that refuses the file (C-Kermit with collisions rejected answers the first
// data packet with X): the file ends with a discard and the batch ends in order.
TEST_F(KermitEnds, AFileThePeerRefusesIsSkipped) {
  if (!PeerInstalled(PeerKind::CKermit)) GTEST_SKIP();
  fs::create_directories(start() / "out");
  WriteHostFile(start() / "out" / "there.bin", RandomBytes(2000, 1));
  WriteHostFile(fs::path(dir_.path) / "there.bin", "old");
  RunSettings settings;
  settings.send = true;
  settings.mask = "OUT\\THERE.BIN";
  session_.Start(KermitProgram(out_, settings));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.ready.load(); }, kWait));
  peer_process::Peer peer(PeerArgs(PeerKind::CKermit, false, {}, "set file collision reject"), link(),
                          dir_.path, true);
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kTransferWait));
  EXPECT_NE(peer.Wait(kTransferWait), -1) << "the peer had to be killed";
  EXPECT_EQ(out_.status, 0) << out_.error;
  EXPECT_EQ(out_.log, (std::vector<int>{4, 7}));
  EXPECT_EQ(ReadHostFile(fs::path(dir_.path) / "there.bin"), "old");
}

// A name taken twice over (NAME.EXT and NAME$EXT exist): refused with our error packet,
// which the sender reports; nothing is replaced. A name taken once arrives renamed.
TEST_F(KermitEnds, AnExistingFileIsRenamedOrRefusedNeverReplaced) {
  if (!PeerInstalled(PeerKind::GKermit)) GTEST_SKIP();
  WriteHostFile(start() / "once.bin", "keep once");
  WriteHostFile(start() / "twice.bin", "keep twice");
  WriteHostFile(start() / "twice$bin", "keep twice renamed");
  WriteHostFile(start() / "vamrix.cfg", "1\r\n");
  const std::string once = RandomBytes(900, 2);
  const std::string cfg = RandomBytes(100, 3);
  WriteHostFile(fs::path(dir_.path) / "once.bin", once);
  WriteHostFile(fs::path(dir_.path) / "vamrix.cfg", cfg);
  WriteHostFile(fs::path(dir_.path) / "twice.bin", RandomBytes(900, 4));
  peer_process::Peer peer({"gkermit", "-i", "-s", "once.bin", "vamrix.cfg", "twice.bin"}, link(),
                          dir_.path, true);
  session_.Start(KermitProgram(out_, RunSettings{}));
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kTransferWait));
  const int peer_exit = peer.Wait(kTransferWait);
  EXPECT_NE(peer_exit, 0);
  EXPECT_NE(peer_exit, -1) << "the peer had to be killed";
  EXPECT_EQ(out_.status, Xfer::FileExists);
  EXPECT_EQ(out_.error, KmMessage::Exists);
  EXPECT_EQ(out_.log, (std::vector<int>{0, 1, 0, 1, 0, 3}));
  EXPECT_EQ(ReadHostFile(start() / "once.bin"), "keep once");
  EXPECT_TRUE(ReadHostFile(start() / "once$bin") == once);
  EXPECT_EQ(ReadHostFile(start() / "vamrix.cfg"), "1\r\n");
  EXPECT_TRUE(ReadHostFile(start() / "vamrix$cfg") == cfg);
  EXPECT_EQ(ReadHostFile(start() / "twice.bin"), "keep twice");
  EXPECT_EQ(ReadHostFile(start() / "twice$bin"), "keep twice renamed");
}

struct CancelCase {
  const char* name;
  PeerKind peer;
  bool we_send;
  bool vanish;  // the peer is killed instead of the user pressing Esc
  int slots = 1;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class KermitCancel : public KermitEnds, public ::testing::WithParamInterface<CancelCase> {};

// Esc: the cancel reaches the peer, which ends with our message. A peer killed: the pty's
// carrier falls when it goes, and the transfer ends at once with the time-out code, not
// after eleven waits of 10 s for answers nobody will send.
TEST_P(KermitCancel, EndsBothSidesWithTheCodeAndAMessage) {
  const CancelCase& c = GetParam();
  if (!PeerInstalled(c.peer)) GTEST_SKIP();
  const std::string data = RandomBytes(1 << 20, 5);
  RunSettings settings;
  // The program's own wait for a vanished peer; short ones for an Esc.
  settings.handshake_wait = c.vanish ? 182 : 9;
  settings.slots = c.slots;
  std::vector<std::string> args;
  const fs::path far_file = fs::path(dir_.path) / "big.bin";
  if (c.peer == PeerKind::GKermit) {
    args = {"gkermit", "-i", "-K"};
    if (c.we_send) {
      args.push_back("-r");
    } else {
      args.insert(args.end(), {"-s", "big.bin"});
    }
  } else {
    args = PeerArgs(c.peer, !c.we_send, {"big.bin"}, "set file incomplete keep");
  }
  std::unique_ptr<peer_process::Peer> peer;
  std::function<uint32_t()> progress;
  if (c.we_send) {
    WriteHostFile(start() / "big.bin", data);
    settings.send = true;
    settings.mask = "BIG.BIN";
    session_.Start(KermitProgram(out_, settings));
    ASSERT_TRUE(session_.WaitFor([&] { return out_.ready.load(); }, kWait));
    peer = std::make_unique<peer_process::Peer>(args, link(), dir_.path, true);
    progress = [&]() -> uint32_t {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir_.path, ec)) {
        if (Lower(e.path().filename().string()) == "big.bin") return static_cast<uint32_t>(fs::file_size(e.path(), ec));
      }
      return 0;
    };
  } else {
    WriteHostFile(far_file, data);
    peer = std::make_unique<peer_process::Peer>(args, link(), dir_.path, true);
    session_.Start(KermitProgram(out_, settings));
    progress = [&]() -> uint32_t {
      std::error_code ec;
      const auto n = fs::file_size(start() / "big.bin", ec);
      return ec ? 0 : static_cast<uint32_t>(n);
    };
  }
  ASSERT_TRUE(session_.WaitFor([&] { return progress() >= 20000 || out_.done.load(); }, kTransferWait));
  ASSERT_FALSE(out_.done.load()) << "ended before it could be stopped: " << out_.status;
  if (c.vanish) {
    EXPECT_EQ(peer->Wait(0ms), -1);
    ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kLineLostWait))
        << "still running " << kLineLostWait.count() << " s after the peer was killed";
  } else {
    AbortNow = true;
  }
  ASSERT_TRUE(session_.WaitFor([&] { return out_.done.load(); }, kTransferWait));
  if (c.vanish) {
    EXPECT_EQ(out_.status, CommTimeout);
  } else {
    EXPECT_EQ(out_.status, Xfer::Cancelled);
    EXPECT_EQ(out_.error, KmMessage::Cancelled);
    // The peer ends at once on our error packet (it shows the text on its terminal).
    const int peer_exit = peer->Wait(kTransferWait);
    EXPECT_NE(peer_exit, 0);
    EXPECT_NE(peer_exit, -1) << "the peer had to be killed";
  }
  EXPECT_EQ(out_.log.back(), c.we_send ? 6 : 2);
  EXPECT_LT(progress(), data.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, KermitCancel,
                         ::testing::Values(CancelCase{"EscSendingToGKermit", PeerKind::GKermit, true, false},
                                           CancelCase{"EscReceivingFromGKermit", PeerKind::GKermit, false, false},
                                           CancelCase{"EscSendingToCKermit", PeerKind::CKermit, true, false},
                                           CancelCase{"EscReceivingFromCKermit", PeerKind::CKermit, false, false},
                                           CancelCase{"GKermitVanishesWhileWeSend", PeerKind::GKermit, true, true},
                                           CancelCase{"GKermitVanishesWhileWeReceive", PeerKind::GKermit, false, true},
                                           CancelCase{"CKermitVanishesWhileWeSend", PeerKind::CKermit, true, true},
                                           CancelCase{"CKermitVanishesWhileWeReceive", PeerKind::CKermit, false, true},
                                           CancelCase{"EscSendingToCKermit27Slots", PeerKind::CKermit, true, false, 27},
                                           CancelCase{"EscReceivingFromCKermit27Slots", PeerKind::CKermit, false, false, 27},
                                           CancelCase{"CKermitVanishesWhileWeSend27Slots", PeerKind::CKermit, true, true, 27},
                                           CancelCase{"CKermitVanishesWhileWeReceive27Slots", PeerKind::CKermit, false, true, 27}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
