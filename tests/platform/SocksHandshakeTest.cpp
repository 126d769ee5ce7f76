/*
 * Feeds scripted proxy answers to the SOCKS and HTTP CONNECT handshakes as plain strings, with no
 * socket, and compares the bytes they ask to send. Play drives one handshake from Start through
 * Feed and TakeOutput and gathers the outcome in an Exchange. PlayAllWays repeats that with the
 * answers cut at different places and expects the same Exchange each time, so a reply may arrive
 * in pieces of any size. The consumed count matters as much as the status, because bytes after the
 * handshake belong to the tunnel.
 */
#include "platform/SocksHandshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

// Builds the string byte by byte, so zeros inside it are kept and a value such as 0xFF becomes one
// char.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Exchange {
  HandshakeStatus status;
  std::string sent;  // everything the handshake asked to send
  size_t consumed;   // bytes of the proxy's stream it took
  std::string error;
  bool operator==(const Exchange&) const = default;
};

// Plays the proxy's whole answer stream into the handshake in the given
// pieces; what is left after Done belongs to the tunnel.
template <class Handshake>
Exchange Play(Handshake handshake, const std::string& answers, const std::vector<size_t>& cuts) {
  // Braced initializers run from left to right, so Start has run before TakeOutput collects the
  // first bytes to send.
  Exchange run{handshake.Start(), handshake.TakeOutput(), 0, {}};
  std::vector<size_t> bounds = cuts;
  // The end of the stream is the last bound, so with no cuts the whole answer is fed as one piece.
  bounds.push_back(answers.size());
  size_t start = 0;
  for (size_t end : bounds) {
    // Once the handshake is Done or has failed nothing more is fed, and later pieces do not add to
    // consumed.
    if (run.status != HandshakeStatus::NeedMore) break;
    size_t consumed = 0;
    // Each piece is offered once, since start moves to end whatever was consumed. A handshake that
    // needs more has to remember a partial reply itself.
    run.status = handshake.Feed(std::string_view(answers).substr(start, end - start), consumed);
    run.consumed += consumed;
    run.sent += handshake.TakeOutput();
    start = end;
  }
  run.error = handshake.ErrorText();
  return run;
}

// Play takes the handshake by value, so each run starts from an unused copy. For a 12-byte answer
// this makes one whole run, one run byte by byte and 11 runs with a single cut.
template <class Handshake>
Exchange PlayAllWays(const Handshake& handshake, const std::string& answers) {
  const Exchange whole = Play(handshake, answers, {});
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < answers.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(Play(handshake, answers, everyByte), whole);
  for (size_t cut = 1; cut < answers.size(); ++cut) EXPECT_EQ(Play(handshake, answers, {cut}), whole);
  return whole;
}

TEST(Socks5, NoAuthenticationByName) {
  // The method choice is 2 bytes and the reply 10, ending in a bound IPv4 address and port. Of the
  // 18 bytes 12 are consumed and the 6 of "tunnel" stay.
  const std::string answers = Bytes({5, 0}) + Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}) + "tunnel";
  const Exchange run = PlayAllWays(SocksHandshake(SocksLevel::Socks5, "example.com", 443), answers);
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.consumed, answers.size() - 6);
  // The name goes out unresolved as address type 3 with its length, 11, in front. The port is
  // big-endian: 0x01 0xBB is 443.
  EXPECT_EQ(run.sent, Bytes({5, 1, 0}) + Bytes({5, 1, 0, 3, 11}) + "example.com" + Bytes({1, 0xBB}));
}

TEST(Socks5, UserAndPasswordThenIPv6Target) {
  // Bound address given as a name in the reply: its length byte counts.
  const std::string answers =
      Bytes({5, 2}) + Bytes({1, 0}) + Bytes({5, 0, 0, 3, 3}) + "abc" + Bytes({0, 80});
  const Exchange run = PlayAllWays(SocksHandshake(SocksLevel::Socks5, "[::1]", 8080, "user", "pw"), answers);
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.consumed, answers.size());
  // The brackets are not sent: ::1 becomes 16 raw bytes, 15 zeros and a 1, followed by port 8080
  // as 0x1F 0x90.
  std::string connect = Bytes({5, 1, 0, 4}) + std::string(15, '\0') + Bytes({1, 0x1F, 0x90});
  // With a user given, two methods are offered, 0 and 2. The proxy picks 2, so the user and the
  // password go out, each behind its length byte, before the connect request.
  EXPECT_EQ(run.sent, Bytes({5, 2, 0, 2}) + Bytes({1, 4}) + "user" + Bytes({2}) + "pw" + connect);
}

TEST(Socks5, IPv4TargetAndIPv6Reply) {
  // The 18 zeros are a 16-byte IPv6 address and a 2-byte port.
  const std::string answers = Bytes({5, 0}) + Bytes({5, 0, 0, 4}) + std::string(18, '\0');
  const Exchange run = PlayAllWays(SocksHandshake(SocksLevel::Socks5, "192.0.2.7", 80), answers);
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.consumed, answers.size());
  EXPECT_EQ(run.sent, Bytes({5, 1, 0}) + Bytes({5, 1, 0, 1, 192, 0, 2, 7, 0, 80}));
}

TEST(Socks5, Refusals) {
  // In the rows whose method is accepted, the byte after the second 5 is the reply code. Codes 5
  // and 2 are reported from four bytes of reply, with no address following.
  struct Case {
    std::string answers;
    const char* user;
    const char* error;
  } cases[] = {
      {Bytes({5, 0xFF}), "", "SOCKS server accepts none of our authentication methods"},
      {Bytes({5, 2}), "", "SOCKS server chose a method we did not offer"},
      {Bytes({4, 0}), "", "not a SOCKS 5 server"},
      {Bytes({5, 2, 1, 1}), "u", "SOCKS authentication failed"},
      {Bytes({5, 0, 5, 5, 0, 1}), "", "SOCKS connection refused"},
      {Bytes({5, 0, 5, 2, 0, 1}), "", "SOCKS connection not allowed by ruleset"},
      {Bytes({5, 0, 5, 0, 0, 9, 0}), "", "bad address type in SOCKS 5 reply"},
      {Bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", "SOCKS server failure"},
  };
  for (const auto& c : cases) {
    // The password is given in each row, yet the second row expects method 2 to be refused:
    // without a user it was not offered.
    const Exchange run = PlayAllWays(SocksHandshake(SocksLevel::Socks5, "h", 1, c.user, "p"), c.answers);
    EXPECT_EQ(run.status, HandshakeStatus::Error) << c.error;
    EXPECT_EQ(run.error, c.error);
  }
}

TEST(Socks4, AddressAndName) {
  const std::string granted = Bytes({0, 90, 0, 0, 0, 0, 0, 0});
  Exchange run = PlayAllWays(SocksHandshake(SocksLevel::Socks4, "10.1.2.3", 8080, "id"), granted + "x");
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.consumed, 8u);
  // SOCKS 4 puts the port before the address and ends the user id with a zero byte.
  EXPECT_EQ(run.sent, Bytes({4, 1, 0x1F, 0x90, 10, 1, 2, 3}) + "id" + Bytes({0}));

  run = PlayAllWays(SocksHandshake(SocksLevel::Socks4A, "example.com", 80), granted);
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.sent, Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "example.com" + Bytes({0}));

  // 4A sends an address as plain SOCKS 4.
  run = PlayAllWays(SocksHandshake(SocksLevel::Socks4A, "10.1.2.3", 80), granted);
  EXPECT_EQ(run.sent, Bytes({4, 1, 0, 80, 10, 1, 2, 3, 0}));

  run = PlayAllWays(SocksHandshake(SocksLevel::Socks4, "10.1.2.3", 80), Bytes({0, 91, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(run.status, HandshakeStatus::Error);
  EXPECT_EQ(run.error, "SOCKS request rejected or failed");
}

TEST(SocksTargets, RefusedBeforeAnythingIsSent) {
  // Plain SOCKS 4 can carry neither a name nor an IPv6 address, and SOCKS 5 gives lengths in one
  // byte, so 256 is too long. A zero byte inside a 4A name would end it early.
  struct Case {
    SocksLevel level;
    std::string host;
    uint16_t port;
    std::string user;
  } cases[] = {
      {SocksLevel::Socks4, "example.com", 80, ""},
      {SocksLevel::Socks4, "::1", 80, ""},
      {SocksLevel::Socks4A, "[::1]", 80, ""},
      {SocksLevel::Socks5, std::string(256, 'a'), 80, ""},
      {SocksLevel::Socks5, "", 80, ""},
      {SocksLevel::Socks5, "h", 0, ""},
      {SocksLevel::Socks5, "h", 80, std::string(256, 'u')},
      {SocksLevel::Socks4A, std::string("a\0b", 3), 80, ""},
  };
  for (const auto& c : cases) {
    SocksHandshake handshake(c.level, c.host, c.port, c.user);
    EXPECT_EQ(handshake.Start(), HandshakeStatus::Error) << c.host;
    EXPECT_EQ(handshake.TakeOutput(), "") << c.host;
  }
  // 255 is the longest name that fits the length byte, so this one is accepted.
  SocksHandshake ok(SocksLevel::Socks5, std::string(255, 'a'), 80);
  EXPECT_EQ(ok.Start(), HandshakeStatus::NeedMore);
}

TEST(SocksLevelText, ClientTexts) {
  EXPECT_EQ(SocksLevelFromText("5"), SocksLevel::Socks5);
  EXPECT_EQ(SocksLevelFromText("4A"), SocksLevel::Socks4A);
  EXPECT_EQ(SocksLevelFromText("4"), SocksLevel::Socks4);
  EXPECT_EQ(SocksLevelFromText("6"), std::nullopt);
}

TEST(HttpConnect, Request) {
  EXPECT_EQ(BuildConnectRequest("example.com", 443),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  // A bare IPv6 address gets brackets, which keep its colons apart from the port's; one already
  // bracketed is left as it is.
  EXPECT_EQ(BuildConnectRequest("::1", 8443, {"Proxy-Authorization: Basic eDp5"}),
            "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic eDp5\r\n\r\n");
  EXPECT_EQ(BuildConnectRequest("[::1]", 1), "CONNECT [::1]:1 HTTP/1.1\r\nHost: [::1]:1\r\n\r\n");
  // An empty string means refusal. A space would split the request line, and a line break in the
  // host or in an extra header would start a header of its own.
  EXPECT_EQ(BuildConnectRequest("", 1), "");
  EXPECT_EQ(BuildConnectRequest("a b", 1), "");
  EXPECT_EQ(BuildConnectRequest("a\r\nX: y", 1), "");
  EXPECT_EQ(BuildConnectRequest("a", 1, {"X: y\r\nZ: z"}), "");
}

TEST(HttpConnect, Answers) {
  const std::string ok = "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n";
  // The three bytes after the blank line are the start of a TLS record and must be left unconsumed
  // for the tunnel.
  Exchange run = PlayAllWays(HttpConnectHandshake("h", 443), ok + "\x16\x03\x01");
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.consumed, ok.size());
  EXPECT_EQ(run.sent, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n");

  // A 1xx answer is not the final one: it is consumed and the handshake goes on to the 200 behind
  // it.
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  run = PlayAllWays(HttpConnectHandshake("h", 443), interim + ok);
  EXPECT_EQ(run.status, HandshakeStatus::Done);
  EXPECT_EQ(run.consumed, interim.size() + ok.size());

  run = PlayAllWays(HttpConnectHandshake("h", 443),
                    "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(run.status, HandshakeStatus::Error);
  EXPECT_EQ(run.error, "HTTP proxy refused the tunnel: HTTP/1.1 407 Proxy Authentication Required");

  run = PlayAllWays(HttpConnectHandshake("h", 443), "SSH-2.0-x\r\n");
  EXPECT_EQ(run.status, HandshakeStatus::Error);
}

}  // namespace
}  // namespace ky
