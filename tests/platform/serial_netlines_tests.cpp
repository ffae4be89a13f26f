// The TCP and telnet lines: address parsing, the telnet codec as a table, and both lines
// against servers of the test on 127.0.0.1.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/serial/line.h"
#include "platform/serial/lines/net_socket.h"
#include "platform/serial/lines/net_stream.h"
#include "platform/serial/lines/tcp.h"
#include "platform/serial/lines/telnet.h"
#include "platform/tcp_test_server.h"

namespace pc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp_test::CountingListener;
using tcp_test::TestServer;
using tcp_test::WaitFor;

// Values go in as ints so that a list can mix telnet codes, characters and zeros. A zero becomes a
// real byte of the string, where a C string literal turned into std::string would stop at it.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string Repeat(const std::string& part, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += part;
  return s;
}

// The byte at index i has value i, so the string holds NUL, CR and 255, the values telnet treats
// specially.
std::string AllByteValues() {
  std::string s;
  for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
  return s;
}

// A port on 127.0.0.1 where nobody listens.
uint16_t ClosedPort() {
  TestServer server;
  return server.port();  // closed again when server goes
}

// Polls, because Receive returns at once when nothing has arrived. It stops after count bytes, not
// at a newline, and leaves later bytes in the line. On timeout it returns what it has, so a
// comparison in the caller fails instead of the test hanging.
std::string ReadLine(SerialLine& line, size_t count, std::chrono::milliseconds timeout = 5000ms) {
  std::string out;
  const auto deadline = Clock::now() + timeout;
  while (out.size() < count && Clock::now() < deadline) {
    RxByte rx;
    if (line.Receive(rx)) {
      out.push_back(static_cast<char>(rx.value));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------

struct HostPortCase {
  // host and port count only when ok is true; for a refused text the test does not look at what
  // SplitHostPort left in them.
  const char* text;
  bool ok;
  const char* host;
  uint16_t port;
};

TEST(SplitHostPort, Table) {
  const HostPortCase cases[] = {
      {"example.org:2323", true, "example.org", 2323},
      {"example.org", true, "example.org", 23},
      {"127.0.0.1:1", true, "127.0.0.1", 1},
      {"[::1]:2323", true, "::1", 2323},
      {"[::1]", true, "::1", 23},
      {"::1", true, "::1", 23},  // a bare IPv6 address has no port
      {"host:65535", true, "host", 65535},
      {"host:65536", false, "", 0},
      {"host:0", false, "", 0},
      {"host:", false, "", 0},
      {"host:23x", false, "", 0},
      {":23", false, "", 0},
      {"", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
  };
  for (const HostPortCase& c : cases) {
    std::string host;
    uint16_t port = 0;
    // 23 is the default port, so "example.org" gives 23 while "example.org:2323" overrides it.
    // host and port are new for each case, so a result left over from the row before cannot pass.
    EXPECT_EQ(SplitHostPort(c.text, 23, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Telnet codec

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
              NOP = 241, GA = 249;
// The underscore matters: <termios.h> defines a macro named ECHO, which would replace the plain
// name wherever that header gets included.
constexpr int BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// The final decoder state is no field, because the test expects kData after every row. A row's
// input must therefore end on a complete sequence.
struct DecodeCase {
  const char* name;
  bool greeted;       // the codec sent its opening offers first
  std::string input;  // wire bytes from the server
  std::string data;   // what the user sees
  std::string reply;  // what goes back to the server
};

TEST(TelnetCodec, DecodeTable) {
  // The answer to a terminal type request: after the option, 0 says that the name follows, while
  // the 1 in the server's requests asks for it.
  const std::string ttype_is = Bytes({IAC, SB, TTYPE, 0}) + "ANSI" + Bytes({IAC, SE});
  // The rows on kSubnegotiationGiveUp fix where a body without IAC SE ends. After exactly that
  // many body bytes the decoder is back in data, so of 'a', the open subnegotiation, the x's and
  // "hello" the user sees "ahello". An escaped IAC IAC counts as two bytes, so half as many pairs
  // reach the bound. A body one byte shorter is still closed by IAC SE and only "ok" comes out.
  const DecodeCase cases[] = {
      {"plain text", false, "abc", "abc", ""},
      {"IAC IAC is data 255", false, Bytes({'a', IAC, IAC, 'b'}), Bytes({'a', 255, 'b'}), ""},
      {"CR NUL is a bare CR", false, Bytes({'a', '\r', 0, 'b'}), "a\rb", ""},
      {"CR LF kept", false, "a\r\nb", "a\r\nb", ""},
      {"CR then other byte", false, "\rx", "\rx", ""},
      {"CR then IAC IAC", false, Bytes({'\r', IAC, IAC}), Bytes({'\r', 255}), ""},
      {"NUL not after CR is data", false, Bytes({'a', 0}), Bytes({'a', 0}), ""},
      {"commands without option", false, Bytes({IAC, NOP, 'a', IAC, GA, 'b'}), "ab", ""},
      {"WILL ECHO accepted", false, Bytes({IAC, WILL, ECHO_}), "", Bytes({IAC, DO, ECHO_})},
      {"WILL ECHO twice answered once", false, Bytes({IAC, WILL, ECHO_, IAC, WILL, ECHO_}), "",
       Bytes({IAC, DO, ECHO_})},
      {"WILL then WONT ECHO", false, Bytes({IAC, WILL, ECHO_, IAC, WONT, ECHO_}), "",
       Bytes({IAC, DO, ECHO_, IAC, DONT, ECHO_})},
      {"WONT for an option that is off", false, Bytes({IAC, WONT, ECHO_}), "", ""},
      {"DONT for an option that is off", false, Bytes({IAC, DONT, BINARY}), "", ""},
      {"WILL unknown refused", false, Bytes({IAC, WILL, 99}), "", Bytes({IAC, DONT, 99})},
      {"DO unknown refused", false, Bytes({IAC, DO, NAWS}), "", Bytes({IAC, WONT, NAWS})},
      {"DO ECHO refused (we do not echo)", false, Bytes({IAC, DO, ECHO_}), "",
       Bytes({IAC, WONT, ECHO_})},
      {"DO SGA accepted", false, Bytes({IAC, DO, SGA}), "", Bytes({IAC, WILL, SGA})},
      {"DO TTYPE accepted", false, Bytes({IAC, DO, TTYPE}), "", Bytes({IAC, WILL, TTYPE})},
      {"TTYPE SEND answered ANSI", false,
       Bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE}), "",
       Bytes({IAC, WILL, TTYPE}) + ttype_is},
      {"TTYPE SEND before DO ignored", false, Bytes({IAC, SB, TTYPE, 1, IAC, SE, 'x'}), "x", ""},
      {"NAWS subnegotiation skipped", false,
       Bytes({'a', IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, 'b'}), "ab", ""},
      {"IAC IAC inside subnegotiation", false,
       Bytes({IAC, SB, NAWS, IAC, IAC, 13, 0, IAC, SE, 'z'}), "z", ""},
      {"subnegotiation without IAC SE: data again past the bound", false,
       Bytes({'a', IAC, SB, NAWS}) + std::string(telnet::kSubnegotiationGiveUp, 'x') + "hello",
       "ahello", ""},
      {"IAC IAC pairs count towards the bound", false,
       Bytes({IAC, SB, NAWS}) + Repeat(Bytes({IAC, IAC}), telnet::kSubnegotiationGiveUp / 2) +
           "z",
       "z", ""},
      {"a long body within the bound still ends at IAC SE", false,
       Bytes({IAC, SB, NAWS}) + std::string(telnet::kSubnegotiationGiveUp - 1, 'x') +
           Bytes({IAC, SE, 'o', 'k'}),
       "ok", ""},
      {"WILL BINARY makes CR NUL data", false, Bytes({IAC, WILL, BINARY, '\r', 0}),
       Bytes({'\r', 0}), Bytes({IAC, DO, BINARY})},
      {"offers answered: no reply", true,
       Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA}), "", ""},
      {"offer refused: no reply", true, Bytes({IAC, DONT, BINARY, IAC, WONT, SGA}), "", ""},
      {"refused then offered again by the peer", true,
       Bytes({IAC, WONT, BINARY, IAC, WILL, BINARY}), "", Bytes({IAC, DO, BINARY})},
  };
  for (const DecodeCase& c : cases) {
    TelnetCodec codec;
    // After the greeting the offers are open, so a DO or WILL for them is an answer and must draw
    // no reply; replying to answers could make two peers confirm each other without end. Once WONT
    // BINARY has closed an offer, a later WILL BINARY is a new request and gets DO BINARY.
    if (c.greeted) codec.Greeting();
    std::string data, reply;
    // One byte per call, as a sequence may be split anywhere between reads of a connection. The
    // codec has to keep its place between calls and append to data and reply.
    for (char b : c.input) codec.Decode(static_cast<uint8_t>(b), data, reply);
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
    // A decoder stuck in another state could give the right data here and still swallow or misread
    // the next bytes.
    EXPECT_EQ(codec.rx_state(), TelnetRxState::kData) << c.name;
  }
}

// The two directions of an option are negotiated separately. The peer's DO BINARY settles what we
// send, and its WILL BINARY would settle what we receive; here only the first arrives.
TEST(TelnetCodec, OptionStatesAfterNegotiation) {
  TelnetCodec codec;
  EXPECT_EQ(codec.Greeting(), Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC,
                                     DO, SGA}));
  EXPECT_EQ(codec.Us(BINARY), TelnetOptionState::kWantYes);
  // An open offer changes nothing yet: until the peer answers DO BINARY, sending stays in text
  // mode.
  EXPECT_FALSE(codec.BinarySend());
  std::string data, reply;
  for (char b : Bytes({IAC, DO, BINARY, IAC, WILL, ECHO_})) {
    codec.Decode(static_cast<uint8_t>(b), data, reply);
  }
  EXPECT_TRUE(codec.BinarySend());
  EXPECT_FALSE(codec.BinaryReceive());  // the peer has not said WILL BINARY yet
  EXPECT_TRUE(codec.RemoteEcho());
  EXPECT_EQ(codec.Him(BINARY), TelnetOptionState::kWantYes);
}

// Each input stops inside a sequence, where the decoder must remember what it has seen. An IAC
// within a subnegotiation has its own state because the next byte decides between an escaped 255
// and the end. A CR is remembered because a NUL after it belongs to the CR and is not data.
TEST(TelnetCodec, RxStatesMidSequence) {
  struct Case {
    std::string input;
    TelnetRxState state;
  };
  const Case cases[] = {
      {Bytes({IAC}), TelnetRxState::kIac},
      {Bytes({IAC, WILL}), TelnetRxState::kWill},
      {Bytes({IAC, WONT}), TelnetRxState::kWont},
      {Bytes({IAC, DO}), TelnetRxState::kDo},
      {Bytes({IAC, DONT}), TelnetRxState::kDont},
      {Bytes({IAC, SB}), TelnetRxState::kSbOption},
      {Bytes({IAC, SB, NAWS, 1}), TelnetRxState::kSbData},
      {Bytes({IAC, SB, NAWS, 1, IAC}), TelnetRxState::kSbIac},
      {"\r", TelnetRxState::kCr},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    std::string data, reply;
    for (char b : c.input) codec.Decode(static_cast<uint8_t>(b), data, reply);
    EXPECT_EQ(codec.rx_state(), c.state);
  }
}

// 255 is doubled in both modes, or the peer would take it for the start of a command. In text mode
// a CR also gets a NUL behind it, even before LF: 13 10 goes out as 13 0 10. Binary mode leaves CR
// and NUL alone.
TEST(TelnetCodec, EncodeTable) {
  struct Case {
    bool binary;
    std::string input;
    std::string wire;
  };
  const Case cases[] = {
      {false, "ab", "ab"},
      {false, Bytes({255}), Bytes({255, 255})},
      {false, "\r", Bytes({'\r', 0})},
      {false, "\r\n", Bytes({'\r', 0, '\n'})},
      {true, "\r\n", "\r\n"},
      {true, Bytes({255, 0}), Bytes({255, 255, 0})},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    if (c.binary) {
      std::string data, reply;
      // DO BINARY from the peer is enough to switch sending to binary, without a greeting of our
      // own. The reply it draws is not looked at here.
      for (char b : Bytes({IAC, DO, BINARY})) codec.Decode(static_cast<uint8_t>(b), data, reply);
      ASSERT_TRUE(codec.BinarySend());
    }
    std::string wire;
    for (char b : c.input) codec.Encode(static_cast<uint8_t>(b), wire);
    EXPECT_EQ(wire, c.wire);
  }
}

// Feeds every byte of from's encoding into to's decoder.
std::string Pass(TelnetCodec& from, TelnetCodec& to, const std::string& data,
                 std::string* wire_out = nullptr) {
  std::string wire, received, reply;
  for (char b : data) from.Encode(static_cast<uint8_t>(b), wire);
  for (char b : wire) to.Decode(static_cast<uint8_t>(b), received, reply);
  // User data must not look like negotiation. A 255 that went out undoubled would be read as a
  // command, which could lose bytes or draw an answer.
  EXPECT_EQ(reply, "");
  if (wire_out != nullptr) *wire_out = wire;
  return received;
}

TEST(TelnetCodec, AllByteValuesSurviveBothWays) {
  const std::string all = AllByteValues();
  // Awkward neighbours: CR NUL, CR LF, IAC IAC, CR IAC, as data.
  const std::string tricky = all + Bytes({'\r', 0, '\r', '\n', 255, 255, '\r', 255, '\r'});
  // Without the greetings below both codecs stay in text mode, so the same bytes are tested under
  // both sets of escaping rules.
  for (bool binary : {false, true}) {
    TelnetCodec client, server;
    if (binary) {
      // Each side offers BINARY both ways; each side's offers answer the other's.
      const std::string offer_c = client.Greeting();
      // Both greetings are taken before either side decodes anything, like offers that cross on
      // the wire. A server that had already decoded the client's offers would have had to answer
      // them.
      const std::string offer_s = server.Greeting();
      std::string data, reply;
      for (char b : offer_s) client.Decode(static_cast<uint8_t>(b), data, reply);
      for (char b : offer_c) server.Decode(static_cast<uint8_t>(b), data, reply);
      EXPECT_EQ(reply, "");  // nothing to answer: both asked for what the other offered
      ASSERT_TRUE(client.BinarySend() && client.BinaryReceive());
      ASSERT_TRUE(server.BinarySend() && server.BinaryReceive());
    }
    std::string wire;
    EXPECT_EQ(Pass(client, server, tricky, &wire), tricky) << "binary " << binary;
    // tricky has 256 + 9 = 265 bytes, so the binary wire has 269. In text mode the stuffed NULs
    // add to the length as well, so this sum holds for binary alone.
    if (binary) {
      EXPECT_EQ(wire.size(), tricky.size() + 4);  // only the four 255s are doubled
    }
    EXPECT_EQ(Pass(server, client, tricky), tricky) << "binary " << binary;
  }
}

// ---------------------------------------------------------------------------------------
// TCP line

TEST(TcpLine, BytesBothWaysAndCarrierFollowsTheConnection) {
  TestServer server;
  std::string error;
  std::unique_ptr<SerialLine> line = MakeLine("tcp:127.0.0.1:" + std::to_string(server.port()), error);
  ASSERT_NE(line, nullptr) << error;
  CountingListener listener;
  line->SetListener(&listener);
  line->SetModemControl(true, true);  // DTR rises: the line calls
  ASSERT_TRUE(server.Accept());
  // The call is made in the background, and the server's accept can return before the line has
  // noted the connection, so the status is waited for and not read once.
  EXPECT_TRUE(WaitFor([&] { return line->ModemStatus() == (modem_in::kCts | modem_in::kDsr | modem_in::kDcd); }));
  EXPECT_EQ(line->Describe(), "tcp:127.0.0.1:" + std::to_string(server.port()));

  const std::string all = AllByteValues();
  for (char c : all) line->Transmit(static_cast<uint8_t>(c));
  EXPECT_EQ(server.Read(all.size()), all);  // raw: no escaping of 255 or CR
  server.Send(all + all);
  EXPECT_EQ(ReadLine(*line, all.size() * 2), all + all);
  // Asks for at least one notice, not for one per byte: a notice may stand for many received
  // bytes.
  EXPECT_TRUE(WaitFor([&] { return listener.receive.load() > 0; }));
  RxByte rx;
  // Exactly the 512 bytes sent have come out; an extra byte from the line would show here.
  EXPECT_FALSE(line->Receive(rx));
  EXPECT_FALSE(line->ReceiveReady());

  server.Send("bye");
  server.CloseClient();
  // Waiting for the carrier to drop before reading "bye" is the point of the order: the bytes must
  // outlive the connection they came on.
  EXPECT_TRUE(WaitFor([&] { return (line->ModemStatus() & modem_in::kDcd) == 0; }));
  EXPECT_TRUE(WaitFor([&] { return listener.status.load() > 0; }));
  EXPECT_EQ(line->ModemStatus() & (modem_in::kDsr | modem_in::kDcd), 0);  // nobody there
  EXPECT_EQ(ReadLine(*line, 3), "bye");  // what came before the close is kept
  line->Transmit('x');                   // after the close: ignored, no crash
  // listener is declared after line and so is destroyed first. Without this the line would hold a
  // pointer to a dead object while its worker may still report changes.
  line->SetListener(nullptr);
}

TEST(TcpLine, PeerThatStartsLaterIsCalledWhileDtrIsOn) {
  TestServer server(0, false);  // bound, refusing, until it listens
  auto line = std::make_unique<TcpLine>("127.0.0.1", server.port());
  CountingListener listener;
  line->SetListener(&listener);
  // DTR has not been raised, so no call has been tried yet. CTS is on even without a connection.
  EXPECT_EQ(line->ModemStatus(), modem_in::kCts);  // no carrier, no DSR
  EXPECT_EQ(line->Connections(), 0);
  line->SetModemControl(true, true);
  // Waiting for the error shows that a call was tried and turned down. The checks that follow then
  // see a line between two tries, not one that has yet to start.
  EXPECT_TRUE(WaitFor([&] { return line->LastError().find("refused") != std::string::npos; }))
      << line->LastError();
  line->Transmit('x');  // nobody at the far end: the byte goes nowhere
  EXPECT_EQ(line->DroppedSendBytes(), 1u);
  EXPECT_EQ(line->ModemStatus(), modem_in::kCts);
  // Failed calls change no modem input, so the listener hears nothing of them.
  EXPECT_EQ(listener.status.load(), 0);

  server.Listen();  // the board comes up: the next try finds it
  ASSERT_TRUE(server.Accept());
  EXPECT_TRUE(WaitFor([&] { return (line->ModemStatus() & modem_in::kDcd) != 0; }));
  EXPECT_EQ(line->ModemStatus(), modem_in::kCts | modem_in::kDsr | modem_in::kDcd);
  EXPECT_TRUE(WaitFor([&] { return listener.status.load() > 0; }));  // carrier told
  // A call that succeeds clears the error of the failed ones before it.
  EXPECT_EQ(line->LastError(), "");
  server.Send("login:");
  EXPECT_EQ(ReadLine(*line, 6), "login:");
  line->Transmit('y');
  EXPECT_EQ(server.Read(1), "y");
  line->SetListener(nullptr);
}

TEST(TcpLine, PeerThatHangsUpIsCalledAgainAndDtrHangsUp) {
  TestServer server;
  auto line = std::make_unique<TcpLine>("127.0.0.1", server.port());
  CountingListener listener;
  line->SetListener(&listener);
  line->SetModemControl(true, true);
  ASSERT_TRUE(server.Accept());
  EXPECT_TRUE(WaitFor([&] { return line->Connected(); }));
  server.Send("one");
  // The three bytes must have reached the line's own buffer before the hang-up. They stay unread
  // on purpose, to be found in front of "two" after the second call.
  EXPECT_TRUE(WaitFor([&] { return line->BufferedBytes() == 3; }));

  // The board hangs up: carrier drops, and the line calls again while DTR stays on.
  const int before = listener.status.load();
  server.CloseClient();
  EXPECT_TRUE(WaitFor([&] { return (line->ModemStatus() & modem_in::kDcd) == 0; }));
  // Compared with the count taken before the close, because the rise of the first carrier may
  // already be in it. Testing for more than zero could pass without the drop being reported.
  EXPECT_TRUE(WaitFor([&] { return listener.status.load() > before; }));
  ASSERT_TRUE(server.Accept());
  EXPECT_TRUE(WaitFor([&] { return (line->ModemStatus() & modem_in::kDcd) != 0; }));
  // Connections counts the calls that got through over the life of the line and does not restart
  // on a hang-up.
  EXPECT_EQ(line->Connections(), 2);
  server.Send("two");
  // What the first call left unread comes first.
  EXPECT_EQ(ReadLine(*line, 6), "onetwo");
  line->Transmit('k');
  EXPECT_EQ(server.Read(1), "k");

  // DTR falls: the line hangs up and calls nobody until it rises again.
  const int up = listener.status.load();
  line->SetModemControl(false, true);
  EXPECT_TRUE(server.WaitEof());
  // Read once, without waiting: when the server sees the end of the stream, the carrier must
  // already be down.
  EXPECT_EQ(line->ModemStatus() & modem_in::kDcd, 0);
  EXPECT_TRUE(WaitFor([&] { return listener.status.load() > up; }));  // told, from the worker
  // A line that ignored DTR would call again after its retry time, so the server listens for twice
  // that long before silence counts as proof.
  EXPECT_FALSE(server.Accept(std::chrono::milliseconds(2 * NetLine::kRetryMs)));
  line->SetModemControl(true, true);
  ASSERT_TRUE(server.Accept());
  EXPECT_TRUE(WaitFor([&] { return line->Connections() == 3 && line->Connected(); }));
  line->SetListener(nullptr);
}

TEST(TcpLine, UnreadMegabyteStaysBoundedAndArrivesWhole) {
  TestServer server;
  std::string error;
  auto line = std::make_unique<TcpLine>("127.0.0.1", server.port());
  line->SetModemControl(true, true);
  ASSERT_TRUE(server.Accept());
  constexpr size_t kTotal = 1 << 20;
  std::string payload(kTotal, '\0');
  // i * 7 alone repeats every 256 bytes, and a lost or doubled block of that size would go unseen.
  // The second term shifts the pattern by one every 251 bytes: byte 0 is 0, but byte 256 is (1792
  // + 1) & 0xFF = 1.
  for (size_t i = 0; i < kTotal; ++i) payload[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  // Sent from a thread of its own, because the line stops taking bytes long before the end. On the
  // test's thread, Send could wait for reads that come only after it.
  std::thread sender([&] { server.Send(payload); });

  // Nobody reads: the line fills its buffer to the limit and then stops taking bytes.
  ASSERT_TRUE(WaitFor([&] { return line->BufferedBytes() >= NetStream::kReceiveLimitBytes; }));
  // Gives a line that went on reading time to overshoot. One chunk above the limit is allowed,
  // since a read started just below it can still bring a full chunk.
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(line->BufferedBytes(), NetStream::kReceiveLimitBytes + NetStream::kReadChunkBytes);

  std::string received;
  received.reserve(kTotal);
  const auto deadline = Clock::now() + 15s;
  size_t max_buffered = 0;
  while (received.size() < kTotal && Clock::now() < deadline) {
    // Measured before each Receive, because taking bytes out lets the line read from the
    // connection again, and the bound must hold through that refilling too.
    max_buffered = std::max(max_buffered, line->BufferedBytes());
    RxByte rx;
    if (line->Receive(rx)) {
      received.push_back(static_cast<char>(rx.value));
    } else {
      std::this_thread::sleep_for(100us);
    }
  }
  sender.join();
  EXPECT_LE(max_buffered, NetStream::kReceiveLimitBytes + NetStream::kReadChunkBytes);
  ASSERT_EQ(received.size(), kTotal);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
  EXPECT_TRUE(received == payload);
}

// A sender that obeys CTS never loses a byte to a peer that stops reading: the line
// drops CTS while its send queue is long and raises it when the queue has drained.
// (A socket pair with small buffers stands for the connection, so the line's own queue
// fills soon; a loopback TCP connection first takes megabytes into the kernel.)
TEST(NetLine, SendQueueDropsCtsInsteadOfBytes) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int small = 4096;
  // Bytes waiting in the pair can sit on either side, so both the line's send buffer and the
  // peer's receive buffer are kept small.
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The line starts on a socket that is already connected, so no call and no DTR are needed. The
  // test closes only its own end, fds[1].
  NetLine line(fds[0], nullptr, "pair");
  CountingListener listener;
  line.SetListener(&listener);
  constexpr size_t kTotal = 1 << 20;
  std::string payload(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i) payload[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);

  // Written by the sender thread and read by the test's thread, hence atomic.
  std::atomic<bool> cts_fell{false};
  std::thread sender([&] {
    for (size_t i = 0; i < kTotal; ++i) {
      // CTS is looked at before every single byte. As this thread is the only sender, no other
      // byte can slip in between the look and Transmit.
      while ((line.ModemStatus() & modem_in::kCts) == 0) {
        cts_fell = true;
        std::this_thread::sleep_for(200us);
      }
      line.Transmit(static_cast<uint8_t>(payload[i]));
    }
  });
  // The peer reads nothing until CTS has fallen, then everything.
  ASSERT_TRUE(WaitFor([&] { return cts_fell.load(); }, 10s));
  std::string got;
  got.reserve(kTotal);
  const auto deadline = Clock::now() + 30s;
  char buffer[8192];
  while (got.size() < kTotal && Clock::now() < deadline) {
    pollfd p{fds[1], POLLIN, 0};
    // The short timeout brings the loop back to its deadline even if nothing arrives. An end of
    // stream or a read error leaves the loop early, and the size check below then reports the
    // missing bytes.
    if (poll(&p, 1, 20) != 1) continue;
    const ssize_t n = read(fds[1], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  sender.join();
  EXPECT_EQ(line.DroppedSendBytes(), 0u);
  ASSERT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == payload);
  // With the whole payload at the peer, the queue is empty and CTS must be up again.
  EXPECT_NE(line.ModemStatus() & modem_in::kCts, 0);
  EXPECT_GT(listener.status.load(), 0);  // the rise was told
  line.SetListener(nullptr);
  close(fds[1]);
}

TEST(MakeLine, NetworkOptions) {
  // The old text must be wiped by the call. "none" gives a null line with an empty error, so a
  // null result alone does not mean failure: the caller has to look at error too.
  std::string error = "stale";
  EXPECT_EQ(MakeLine("none", error), nullptr);
  EXPECT_EQ(error, "");

  const uint16_t closed = ClosedPort();
  const char* bad[] = {"tcp:", "tcp:127.0.0.1", "tcp:127.0.0.1:99999", "telnet:[::1",
                       "nonsense", "modem,listen=abc", "modem,frobnicate=1",
                       "modem,phonebook=/nonexistent/phonebook.txt"};
  for (const char* option : bad) {
    error.clear();
    EXPECT_EQ(MakeLine(option, error), nullptr) << option;
    EXPECT_NE(error, "") << option;
  }
  // Nobody listening is no error: the line is a cable whose far end is not there yet.
  for (const char* kind : {"tcp:", "telnet:"}) {
    error.clear();
    // The inner parentheses build a std::string first. Without them kind would be added to a
    // string literal, two pointers, which does not compile.
    std::unique_ptr<SerialLine> line = MakeLine(kind + ("127.0.0.1:" + std::to_string(closed)), error);
    ASSERT_NE(line, nullptr) << kind << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(line->ModemStatus(), modem_in::kCts) << kind;
  }

  error.clear();
  std::unique_ptr<SerialLine> modem = MakeLine("modem", error);
  ASSERT_NE(modem, nullptr) << error;
  EXPECT_EQ(modem->Describe(), "modem");
}

// ---------------------------------------------------------------------------------------
// Telnet line

TEST(TelnetLine, NegotiatesAndCarriesAllByteValuesInBinary) {
  TestServer server;
  std::string error;
  std::unique_ptr<SerialLine> line =
      MakeLine("telnet:127.0.0.1:" + std::to_string(server.port()), error);
  ASSERT_NE(line, nullptr) << error;
  line->SetModemControl(true, true);
  ASSERT_TRUE(server.Accept());

  const std::string offers =
      Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA});
  // The offers go out as soon as the connection stands, before the server has said anything.
  // Reading exactly their 12 bytes leaves the stream at the start of the replies.
  EXPECT_EQ(server.Read(offers.size()), offers);
  // The server agrees, asks for the terminal type and offers to echo.
  server.Send(Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO,
                     TTYPE, IAC, SB, TTYPE, 1, IAC, SE, IAC, WILL, ECHO_}));
  // The server's DO and WILL for BINARY and SGA answer our offers and draw nothing. What remains
  // are 16 bytes in the order of the requests: WILL TTYPE, the terminal name, DO ECHO.
  const std::string expected_reply = Bytes({IAC, WILL, TTYPE, IAC, SB, TTYPE, 0}) + "ANSI" +
                                     Bytes({IAC, SE, IAC, DO, ECHO_});
  // This read also sets the order for what follows. The answers on BINARY came earlier in the same
  // stream, so once these replies are here, both directions are binary and a transmitted CR goes
  // out without a NUL.
  EXPECT_EQ(server.Read(expected_reply.size()), expected_reply);

  const std::string all = AllByteValues();
  // What the 256 values look like on a binary telnet wire: 257 bytes, with just the 255 sent
  // twice. It serves for both directions.
  std::string doubled;
  for (char c : all) {
    doubled.push_back(c);
    if (static_cast<uint8_t>(c) == IAC) doubled.push_back(c);
  }
  server.Send(doubled);
  EXPECT_EQ(ReadLine(*line, all.size()), all);
  for (char c : all) line->Transmit(static_cast<uint8_t>(c));
  EXPECT_EQ(server.Read(doubled.size()), doubled);
  // Nothing else went out: no stray negotiation answers.
  EXPECT_EQ(server.Read(1, 100ms), "");

  server.CloseClient();
  EXPECT_TRUE(WaitFor([&] { return (line->ModemStatus() & modem_in::kDcd) == 0; }));
  // The next connection negotiates from the start again.
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(server.Read(offers.size()), offers);
}

TEST(TelnetLine, TextModeStuffsCrNulOnSend) {
  TestServer server;
  std::string error;
  auto line = std::make_unique<TelnetLine>("127.0.0.1", server.port());
  line->SetModemControl(true, true);
  ASSERT_TRUE(server.Accept());
  // Takes the greeting, four offers of three bytes, off the stream so that the read at the end
  // starts with user data.
  server.Read(12);
  // The server refuses binary both ways.
  server.Send(Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY, 'o', 'k', '\r', 0, '\r', '\n'}));
  // CR NUL comes out as a bare CR and CR LF stays, which makes five bytes. Having them also means
  // that the refusals sent in front were handled before anything is transmitted.
  EXPECT_EQ(ReadLine(*line, 5), "ok\r\r\n");
  for (char c : std::string("a\rb")) line->Transmit(static_cast<uint8_t>(c));
  // "a\rb" takes four bytes in text mode. That they come first also shows that the refusals drew
  // no reply, since a reply would stand in front of them.
  EXPECT_EQ(server.Read(4), Bytes({'a', '\r', 0, 'b'}));
}

}  // namespace
}  // namespace pc
