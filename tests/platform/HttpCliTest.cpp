// The HTTP client against real loopback peers: python3's http.server, a
// scripted origin, an HTTP proxy and a SOCKS server (tests/platform/peers).
#include "platform/HttpCli.h"
#include "platform/PeerCloseWait.h"

#include "LoopTestUtil.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ky {
namespace {

using test::RunFor;
using test::RunUntil;

std::string PeerPath(const std::string& name) {
  const char* source = std::getenv("KY_SOURCE_DIR");
  return std::string(source ? source : KY_SOURCE_DIR) + "/tests/platform/peers/" + name;
}

// A child process started with fork/exec that prints its port on its first
// stdout line ("PORT n", or http.server's "... port n ..."); killed at the end.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) : process_(std::move(args)) {
    const std::string& line = process_.FirstLine();
    const size_t at = line.find("port ") != std::string::npos ? line.find("port ") + 5
                      : line.find("PORT ") != std::string::npos ? line.find("PORT ") + 5
                                                                : std::string::npos;
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  test::ChildProcess process_;
  int port_ = 0;
};

Peer& Origin() {
  static Peer peer({"python3", "-u", PeerPath("http_peer.py")});
  return peer;
}

struct Done {
  int count = 0;
  int error = -1;
  THttpRequest request = httpABORT;
};

// A client on its own loop whose results are collected.
struct Fixture {
  Loop loop;
  THttpCli client{loop};
  std::string body;
  Done done;
  Fixture() {
    client.OnDocData = [this](THttpCli&, std::string_view data) { body.append(data); };
    client.OnRequestDone = [this](THttpCli&, THttpRequest request, int error) {
      ++done.count;
      done.error = error;
      done.request = request;
    };
  }
  // Runs a GET to url; answers the request-done error.
  int Get(const std::string& url, int timeoutMs = 5000) {
    body.clear();
    const int before = done.count;
    client.URL = url;
    if (!client.GetASync()) return -100;
    if (!RunUntil(loop, [&] { return done.count > before; }, timeoutMs)) return -200;
    return done.error;
  }
};

std::string Sha256(std::string_view data) {
  unsigned char digest[32];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

TEST(HttpCli, FetchesAMegabyteFromPythonHttpServerIntact) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kyhttpcli-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string content(1 << 20, '\0');
  ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(content.data()), static_cast<int>(content.size())), 1);
  std::ofstream(folder / "random.bin", std::ios::binary) << content;
  {
    Peer server({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder.string()});
    ASSERT_NE(server.Port(), 0);
    Fixture f;
    ASSERT_EQ(f.Get(server.Url("/random.bin"), 10000), 0);
    EXPECT_EQ(f.client.StatusCode(), 200);
    EXPECT_EQ(f.client.ContentLength(), 1 << 20);
    EXPECT_EQ(f.client.RcvdCount(), 1u << 20);
    EXPECT_TRUE(Sha256(f.body) == Sha256(content));
    EXPECT_EQ(f.client.CtrlSocket(), nullptr);  // HTTP/1.0 answer: not kept
    EXPECT_EQ(f.client.State(), httpReady);
    RunFor(f.loop, 100);
    EXPECT_EQ(f.done.count, 1);
  }
  std::filesystem::remove_all(folder);
}

TEST(HttpCli, RaisesEventsInOrderAndDeChunks) {
  ASSERT_NE(Origin().Port(), 0);
  Fixture f;
  std::vector<std::string> events;
  auto note = [&](const char* name) { return [&events, name](THttpCli&) { events.push_back(name); }; };
  f.client.OnSessionConnected = [&](THttpCli&, int) { events.push_back("SessionConnected"); };
  f.client.OnBeforeHeaderSend = [&](THttpCli&, const std::string& method, std::vector<std::string>&) {
    events.push_back("BeforeHeaderSend " + method);
  };
  f.client.OnRequestHeaderBegin = note("RequestHeaderBegin");
  f.client.OnRequestHeaderEnd = note("RequestHeaderEnd");
  f.client.OnHeaderBegin = note("HeaderBegin");
  f.client.OnHeaderData = [&](THttpCli& c) { events.push_back("HeaderData " + c.LastResponse()); };
  f.client.OnHeaderEnd = note("HeaderEnd");
  f.client.OnDocBegin = note("DocBegin");
  f.client.OnDocData = [&](THttpCli&, std::string_view data) {
    if (events.back() != "DocData") events.push_back("DocData");
    f.body.append(data);
  };
  f.client.OnDocEnd = note("DocEnd");
  f.client.OnRequestDone = [&](THttpCli& c, THttpRequest request, int error) {
    events.push_back("RequestDone " + std::to_string(request) + " " + std::to_string(error));
    EXPECT_EQ(c.State(), httpReady);
    ++f.done.count;
  };
  f.client.URL = Origin().Url("/chunked?n=3");
  ASSERT_TRUE(f.client.GetASync());
  EXPECT_FALSE(f.client.GetASync());  // busy
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 1; }));
  const std::vector<std::string> expected = {
      "SessionConnected", "BeforeHeaderSend GET", "RequestHeaderBegin", "RequestHeaderEnd", "HeaderBegin",
      "HeaderData HTTP/1.1 200 OK", "HeaderData Transfer-Encoding: chunked", "HeaderData X-Test: 1", "HeaderEnd",
      "DocBegin", "DocData", "DocEnd", "RequestDone 1 0"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(f.body, "chunk0;chunk1;chunk1;chunk2;chunk2;chunk2;");
  EXPECT_TRUE(f.client.Chunked());
  EXPECT_EQ(f.client.ContentLength(), -1);
  EXPECT_EQ(f.client.RcvdHeader().size(), 3u);

  // A HEAD answer still has DocBegin and DocEnd, and no data.
  events.clear();
  f.client.URL = Origin().Url("/len?size=50");
  ASSERT_TRUE(f.client.HeadASync());
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 2; }));
  EXPECT_EQ(events.back(), "RequestDone 4 0");
  EXPECT_EQ(events[events.size() - 3], "DocBegin");
  EXPECT_EQ(events[events.size() - 2], "DocEnd");
  EXPECT_EQ(f.client.ContentLength(), 50);
}

TEST(HttpCli, BeforeHeaderSendEditsTheHeadThatGoesOut) {
  Fixture f;
  f.client.Agent = "tester";
  f.client.Cookie = "a=1";
  f.client.OnBeforeHeaderSend = [](THttpCli&, const std::string&, std::vector<std::string>& lines) {
    const std::string first = lines.front();
    lines.clear();
    lines.push_back("PROPFIND" + first.substr(first.find(' ')));
    lines.push_back("Host: example.test");
    lines.push_back("X-Added: yes");
    lines.push_back("");  // an empty line is not sent
  };
  ASSERT_EQ(f.Get(Origin().Url("/headers")), 0);
  EXPECT_EQ(f.body, "PROPFIND /headers HTTP/1.1\r\nHost: example.test\r\nX-Added: yes");

  // Each head is built afresh (the line strings are reused, their text is
  // not): lines added to a longer head do not come back, and a line emptied
  // in the middle drops out with the order kept.
  f.client.OnBeforeHeaderSend = [](THttpCli&, const std::string&, std::vector<std::string>& lines) {
    for (int i = 0; i < 8; ++i) lines.push_back("X-Extra: " + std::to_string(i));
  };
  ASSERT_EQ(f.Get(Origin().Url("/headers")), 0);
  EXPECT_TRUE(f.body.ends_with("\r\nX-Extra: 7")) << f.body;
  f.client.OnBeforeHeaderSend = [](THttpCli&, const std::string&, std::vector<std::string>& lines) {
    for (std::string& line : lines)
      if (line.starts_with("User-Agent:")) line.clear();
  };
  ASSERT_EQ(f.Get(Origin().Url("/headers")), 0);
  EXPECT_TRUE(f.body.starts_with("GET /headers HTTP/1.1\r\nHost: 127.0.0.1:")) << f.body;
  EXPECT_TRUE(f.body.ends_with("\r\nCookie: a=1")) << f.body;
  EXPECT_EQ(f.body.find("PROPFIND"), std::string::npos) << f.body;
  EXPECT_EQ(f.body.find("X-Added"), std::string::npos) << f.body;
  EXPECT_EQ(f.body.find("X-Extra"), std::string::npos) << f.body;
  EXPECT_EQ(f.body.find("User-Agent"), std::string::npos) << f.body;
  EXPECT_EQ(f.body.find("\r\n\r\n"), std::string::npos) << f.body;

  // A line with CR or LF never goes out: the request fails.
  f.client.OnBeforeHeaderSend = [](THttpCli&, const std::string&, std::vector<std::string>& lines) {
    lines.push_back("X-Evil: a\r\nX-Injected: b");
  };
  EXPECT_EQ(f.Get(Origin().Url("/headers")), httperrBadHeader);
}

TEST(HttpCli, AnswersOfEveryShape) {
  struct Case {
    const char* path;
    int error;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"/len?size=25", 0, "0123456789012345678901234", 200},
      {"/close", 0, "until close body", 200},
      {"/slow?n=4&ms=50", 0, "chunk0;chunk1;chunk1;chunk2;chunk2;chunk2;chunk3;chunk3;chunk3;chunk3;", 200},
      {"/interim", 0, "after interim", 200},
      {"/missing", 0, "", 404},
      {"/malformed", httperrBadAnswer, "", 0},
      {"/badchunk", httperrBadAnswer, "hello", 200},
      {"/reset", ECONNRESET, nullptr, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fixture f;
    EXPECT_EQ(f.Get(Origin().Url(c.path)), c.error);
    EXPECT_EQ(f.client.StatusCode(), c.status);
    if (c.body) {
      EXPECT_EQ(f.body, c.body);
    }
    RunFor(f.loop, 50);
    EXPECT_EQ(f.done.count, 1);
  }
}

int ConnectionCount(Fixture& f) {
  EXPECT_EQ(f.Get(Origin().Url("/conns")), 0);
  return std::atoi(f.body.c_str());
}

TEST(HttpCli, KeepsAConnectionOnlyAfterACleanExchange) {
  Fixture f;
  const int start = ConnectionCount(f);
  ASSERT_EQ(f.Get(Origin().Url("/len?size=1000")), 0);
  Socket* kept = f.client.CtrlSocket();
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(f.Get(Origin().Url("/chunked?n=2")), 0);
  EXPECT_EQ(f.client.CtrlSocket(), kept);
  EXPECT_EQ(ConnectionCount(f), start);  // all on the one connection

  // Stray bytes after an answer: never reused.
  ASSERT_EQ(f.Get(Origin().Url("/extra")), 0);
  EXPECT_EQ(f.client.CtrlSocket(), nullptr);
  EXPECT_EQ(ConnectionCount(f), start + 1);

  // Connection: close from our side.
  f.client.Connection = "close";
  ASSERT_EQ(f.Get(Origin().Url("/len?size=10")), 0);
  EXPECT_EQ(f.client.CtrlSocket(), nullptr);
  f.client.Connection = "keep-alive";

  // Another port is another connection; the origin's waits aside.
  Peer other({"python3", "-u", PeerPath("http_peer.py")});
  const int count = ConnectionCount(f);
  Socket* onOrigin = f.client.CtrlSocket();
  ASSERT_EQ(f.Get(other.Url("/len?size=10")), 0);
  EXPECT_NE(f.client.CtrlSocket(), onOrigin);
  EXPECT_EQ(ConnectionCount(f), count);
}

// Answers are parsed in read buffers of the thread's: two clients of one
// loop fetch at once and each body arrives whole, and a client with its
// kept connection holds no read memory between answers.
TEST(HttpCli, KeepsNoReadMemoryBetweenAnswers) {
  Fixture f;
  THttpCli other{f.loop};
  std::string otherBody;
  int otherDone = 0;
  other.OnDocData = [&](THttpCli&, std::string_view data) { otherBody.append(data); };
  other.OnRequestDone = [&](THttpCli&, THttpRequest, int error) { otherDone = error == 0 ? 1 : -1; };
  other.URL = Origin().Url("/chunked?n=50");
  ASSERT_TRUE(other.GetASync());
  ASSERT_EQ(f.Get(Origin().Url("/len?size=300000")), 0);
  ASSERT_TRUE(RunUntil(f.loop, [&] { return otherDone != 0; }));
  EXPECT_EQ(otherDone, 1);
  EXPECT_EQ(f.body.size(), 300000u);
  for (size_t i = 0; i < f.body.size(); i += 9973) EXPECT_EQ(f.body[i], static_cast<char>('0' + i % 10)) << i;
  std::string chunks;
  for (int i = 0; i < 50; ++i) {
    for (int n = 0; n <= i; ++n) chunks += "chunk" + std::to_string(i) + ";";
  }
  EXPECT_EQ(otherBody, chunks);
  for (THttpCli* client : {&f.client, &other}) {
    ASSERT_NE(client->CtrlSocket(), nullptr);
    EXPECT_EQ(client->InputMemory(), 0u);
    EXPECT_EQ(client->CtrlSocket()->ReceiveMemory(), 0u);
  }
}

// Requests alternating between servers reuse one connection to each; one
// the server closes while it waits aside is dropped, and at most kMaxParked
// wait.
TEST(HttpCli, KeepsAConnectionToEachServerItAlternatesBetween) {
  Fixture f;
  Peer other({"python3", "-u", PeerPath("http_peer.py")});
  auto count = [&](const Peer& peer) {
    EXPECT_EQ(f.Get(peer.Url("/conns")), 0);
    return std::atoi(f.body.c_str());
  };
  const int startA = count(Origin());
  const int startB = count(other);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(f.Get((i % 2 == 0 ? Origin() : other).Url("/len?size=10")), 0) << i;
    EXPECT_EQ(f.body, "0123456789");
  }
  EXPECT_EQ(f.client.ParkedCount(), 1u);
  EXPECT_EQ(count(Origin()), startA);
  EXPECT_EQ(count(other), startB);

  // The origin closes its connection 200 ms after answering, while it waits
  // aside: it is dropped, and the next request makes a new one.
  ASSERT_EQ(f.Get(Origin().Url("/once")), 0);
  ASSERT_EQ(f.Get(other.Url("/len?size=3")), 0);
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.client.ParkedCount() == 0; }, 3000));
  EXPECT_EQ(count(Origin()), startA + 1);

  std::vector<std::unique_ptr<Peer>> more;
  for (int i = 0; i < 5; ++i) {
    more.push_back(std::make_unique<Peer>(std::vector<std::string>{"python3", "-u", PeerPath("http_peer.py")}));
    ASSERT_EQ(f.Get(more.back()->Url("/len?size=2")), 0);
  }
  EXPECT_EQ(f.client.ParkedCount(), 4u);
  // CloseAsync ends them all.
  f.client.CloseAsync();
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.client.State() == httpReady && f.client.CtrlSocket() == nullptr; }));
  EXPECT_EQ(f.client.ParkedCount(), 0u);
}

TEST(HttpCli, ResendsOnceWhenAKeptConnectionWasClosedUnderIt) {
  Fixture f;
  ASSERT_EQ(f.Get(Origin().Url("/once")), 0);
  ASSERT_NE(f.client.CtrlSocket(), nullptr);
  int closed = 0;
  f.client.OnSessionClosed = [&](THttpCli&, int) { ++closed; };
  // Sent at once on the kept connection, which the server then closes.
  ASSERT_EQ(f.Get(Origin().Url("/len?size=5")), 0);
  EXPECT_EQ(f.body, "01234");
  EXPECT_EQ(closed, 1);
  RunFor(f.loop, 50);
  EXPECT_EQ(f.done.count, 2);

  // A request with a body (streamed or whole) ends instead, for its caller
  // to start again: that goes out on a new connection.
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed);
    auto post = [&] {
      f.body.clear();
      const int before = f.done.count;
      if (streamed) {
        f.client.SetStreamedBody(4);
      } else {
        f.client.SetSendStream("body");
      }
      f.client.URL = Origin().Url("/echo");
      if (!f.client.PostASync()) return -100;
      if (streamed && f.client.SendBody("body") != 4) return -300;
      if (!RunUntil(f.loop, [&] { return f.done.count > before; })) return -200;
      return f.done.error;
    };
    ASSERT_EQ(f.Get(Origin().Url("/once")), 0);
    EXPECT_EQ(post(), httperrKeptConnectionLost);
    EXPECT_EQ(f.body, "");
    EXPECT_EQ(f.client.CtrlSocket(), nullptr);
    EXPECT_EQ(post(), 0);
    EXPECT_EQ(f.body, "body");
  }
}

// The TCP connections of this network namespace in TIME_WAIT with local
// port `local` and remote port `remote` (loopback).
int TimeWaitCount(int local, int remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x", &localAddress, &localPort, &remoteAddress, &remotePort,
                    &state) == 5 &&
        state == 0x06 && static_cast<int>(localPort) == local && static_cast<int>(remotePort) == remote)
      ++count;
  }
  return count;
}

// A request of its own (a method that may go out only once) never takes
// the kept connection: it goes out once, on a new connection that it asks
// its server to close after the answer, and RequestWritten says it went
// out. The kept connection stays kept for the requests after it. The new
// one is closed by its server first, so that the server holds its
// TIME_WAIT, not this side. One whose connection could not be made was
// never written.
TEST(HttpCli, ARequestOfItsOwnGoesOutOnceOnANewConnectionItsServerCloses) {
  Fixture f;
  int ownPort = 0;
  f.client.OnSessionConnected = [&](THttpCli& client, int error) {
    if (error == 0 && client.OwnConnection) ownPort = std::atoi(client.CtrlSocket()->GetXPort().c_str());
  };
  for (const bool withBody : {true, false}) {
    SCOPED_TRACE(withBody);
    f.client.OwnConnection = false;
    const int start = ConnectionCount(f);
    Socket* kept = f.client.CtrlSocket();
    ASSERT_NE(kept, nullptr);
    f.client.OwnConnection = true;
    f.body.clear();
    const int before = f.done.count;
    f.client.URL = Origin().Url("/headers");
    if (withBody) {
      f.client.SetSendStream("body");
      ASSERT_TRUE(f.client.PostASync());
    } else {
      ASSERT_TRUE(f.client.GetASync());
    }
    ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count > before; }));
    EXPECT_EQ(f.done.error, 0);
    EXPECT_NE(f.body.find("\r\nConnection: close"), std::string::npos) << f.body;
    EXPECT_EQ(f.body.find("keep-alive"), std::string::npos) << f.body;
    if (withBody) {
      EXPECT_TRUE(f.body.ends_with("\r\n\r\nbody")) << f.body;  // its body, whole and once
    } else {
      EXPECT_EQ(f.body.find("\r\n\r\n"), std::string::npos) << f.body;
    }
    EXPECT_TRUE(f.client.RequestWritten());
    EXPECT_EQ(f.client.CtrlSocket(), kept);
    RunFor(f.loop, 50);
    EXPECT_EQ(f.done.count, before + 1);
    f.client.OwnConnection = false;
    EXPECT_EQ(ConnectionCount(f), start + 1);  // on the kept connection, one more made
    EXPECT_EQ(f.client.CtrlSocket(), kept);

    // The server closed first: the TIME_WAIT is on its side.
    ASSERT_NE(ownPort, 0);
    ASSERT_TRUE(RunUntil(f.loop, [&] { return PeerCloseWaitCount(f.loop) == 0; }, 3000));
    EXPECT_EQ(TimeWaitCount(ownPort, Origin().Port()), 0);
    EXPECT_EQ(TimeWaitCount(Origin().Port(), ownPort), 1);
  }

  // The line list a handler rebuilds head after head (as a proxy does)
  // does not grow with the line asking to close.
  std::vector<size_t> sizes;
  f.client.OwnConnection = true;
  f.client.OnBeforeHeaderSend = [&](THttpCli&, const std::string&, std::vector<std::string>& lines) {
    sizes.push_back(lines.size());
    ReusedLines out(lines, 1);
    out.Next() = "X-Rebuilt: 1";
    out.Finish();
  };
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(f.Get(Origin().Url("/headers")), 0);
    EXPECT_NE(f.body.find("\r\nX-Rebuilt: 1\r\nConnection: close"), std::string::npos) << f.body;
  }
  EXPECT_EQ(sizes.back(), sizes[1]);
  f.client.OnBeforeHeaderSend = nullptr;
  f.client.OwnConnection = false;

  // A kept connection its server closes while the request of its own runs
  // is dropped without a word; the next request makes a new one.
  int closed = 0;
  f.client.OnSessionClosed = [&](THttpCli&, int) { ++closed; };
  ASSERT_EQ(f.Get(Origin().Url("/once")), 0);
  f.client.OwnConnection = true;
  ASSERT_EQ(f.Get(Origin().Url("/slow?n=2&ms=300")), 0);
  EXPECT_EQ(f.body, "chunk0;chunk1;chunk1;");
  EXPECT_EQ(f.client.CtrlSocket(), nullptr);
  EXPECT_EQ(closed, 0);
  f.client.OwnConnection = false;
  ASSERT_EQ(f.Get(Origin().Url("/len?size=5")), 0);
  EXPECT_EQ(f.body, "01234");

  // Nothing listens on port 1 of loopback.
  f.client.OwnConnection = true;
  EXPECT_NE(f.Get("http://127.0.0.1:1/"), 0);
  EXPECT_FALSE(f.client.RequestWritten());
}

// A request sent again after its kept connection closed under it goes on
// a new connection, not on one set aside for its server.
TEST(HttpCli, ARequestOnANewConnectionTakesNoneSetAside) {
  Fixture f;
  Peer other({"python3", "-u", PeerPath("http_peer.py")});
  ASSERT_EQ(f.Get(Origin().Url("/len?size=1")), 0);
  const int start = ConnectionCount(f);
  ASSERT_EQ(f.Get(other.Url("/len?size=1")), 0);
  ASSERT_EQ(f.client.ParkedCount(), 1u);
  f.client.NewConnection = true;
  ASSERT_EQ(f.Get(Origin().Url("/len?size=3")), 0);
  EXPECT_EQ(f.body, "012");
  f.client.NewConnection = false;
  EXPECT_EQ(ConnectionCount(f), start + 1);
}

TEST(HttpCli, GoesThroughAnHttpProxy) {
  Peer proxy({"python3", "-u", PeerPath("proxy_peer.py")});
  Peer authProxy({"python3", "-u", PeerPath("proxy_peer.py"), "--auth", "user:secret"});
  ASSERT_NE(proxy.Port(), 0);
  Fixture f;
  f.client.Proxy = "127.0.0.1";
  f.client.ProxyPort = std::to_string(proxy.Port());
  ASSERT_EQ(f.Get(Origin().Url("/headers")), 0);
  EXPECT_NE(f.body.find("GET /headers HTTP/1.1\r\nHost: 127.0.0.1:"), std::string::npos);
  EXPECT_NE(f.body.find("X-Proxied: 1"), std::string::npos);

  f.client.ProxyPort = std::to_string(authProxy.Port());
  ASSERT_EQ(f.Get(Origin().Url("/len?size=3")), 0);
  EXPECT_EQ(f.client.StatusCode(), 407);
  f.client.ProxyUsername = "user";
  f.client.ProxyPassword = "secret";
  ASSERT_EQ(f.Get(Origin().Url("/len?size=3")), 0);
  EXPECT_EQ(f.client.StatusCode(), 200);
  EXPECT_EQ(f.body, "012");
}

TEST(HttpCli, GoesThroughSocksServersOfEveryLevel) {
  const std::string log = std::filesystem::temp_directory_path() / ("kysocks-" + std::to_string(getpid()));
  std::filesystem::remove(log);
  Peer socks({"python3", "-u", PeerPath("socks_peer.py"), "--log", log});
  Peer authSocks({"python3", "-u", PeerPath("socks_peer.py"), "--auth", "u:p"});
  ASSERT_NE(socks.Port(), 0);
  struct Case {
    const char* level;
    int port;
    const char* user;
    const char* password;
    int error;
  };
  const Case cases[] = {
      {"5", socks.Port(), "", "", 0},
      {"4A", socks.Port(), "", "", 0},
      {"4", socks.Port(), "", "", 0},
      {"5", authSocks.Port(), "u", "p", 0},
      {"5", authSocks.Port(), "u", "wrong", httperrProxyFailed},
      {"5", authSocks.Port(), "", "", httperrProxyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.user + ":" + c.password);
    Fixture f;
    f.client.SocksServer = "127.0.0.1";
    f.client.SocksPort = std::to_string(c.port);
    f.client.SocksLevel = c.level;
    f.client.SocksUsercode = c.user;
    f.client.SocksPassword = c.password;
    EXPECT_EQ(f.Get(Origin().Url("/len?size=7")), c.error);
    if (c.error == 0) {
      EXPECT_EQ(f.body, "0123456");
    }
  }
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string port = std::to_string(Origin().Port());
  EXPECT_EQ(text, "5 127.0.0.1 " + port + "\n4 127.0.0.1 " + port + "\n4 127.0.0.1 " + port + "\n");
  std::filesystem::remove(log);
}

// A resolver whose answers the test gives by hand.
class FakeResolver : public HttpCliResolver {
 public:
  explicit FakeResolver(Loop& loop) : loop_(loop) {}
  uint64_t Lookup(const std::string& host, Callback done) override {
    ++lookups;
    const uint64_t id = ++next_;
    if (hold) {
      held[id] = std::move(done);
      return id;
    }
    auto it = names.find(host);
    std::vector<std::string> addresses;
    if (it != names.end()) addresses.push_back(it->second);
    loop_.SetTimer(1, [done = std::move(done), addresses] { done(addresses.empty() ? 1 : 0, addresses); });
    return id;
  }
  void Cancel(uint64_t id) override {
    ++cancels;
    held.erase(id);
  }
  std::map<std::string, std::string> names;
  std::map<uint64_t, Callback> held;
  bool hold = false;
  int lookups = 0, cancels = 0;

 private:
  Loop& loop_;
  uint64_t next_ = 0;
};

TEST(HttpCli, LooksUpNamesThroughItsResolver) {
  Fixture f;
  f.client.SetResolver(nullptr);
  EXPECT_EQ(f.Get(Origin().Url("/len?size=4", "peer.test")), httperrDnsLookup);  // no resolver
  auto resolver = std::make_shared<FakeResolver>(f.loop);
  resolver->names["peer.test"] = "127.0.0.1";
  f.client.SetResolver(resolver);
  EXPECT_EQ(f.Get(Origin().Url("/len?size=4", "peer.test")), 0);
  EXPECT_EQ(f.body, "0123");
  EXPECT_EQ(f.Get(Origin().Url("/len?size=4", "nowhere.test")), httperrDnsLookup);
}

// A request given the address to connect to goes there, not where its
// name resolves to, and still names its host in the Host line; a kept
// connection, or one set aside, serves only requests to the address it was
// made to. Through a proxy the proxy finds the host, and the address is
// not used.
TEST(HttpCli, ConnectsToTheAddressGivenAndSendsTheName) {
  Peer peer({"python3", "-u", PeerPath("http_peer.py"), "--also", "127.0.0.2"});
  ASSERT_NE(peer.Port(), 0);
  Fixture f;
  auto resolver = std::make_shared<FakeResolver>(f.loop);
  resolver->names["peer.test"] = "127.0.0.1";
  f.client.SetResolver(resolver);
  int connections = 0;
  f.client.OnSessionConnected = [&](THttpCli&, int) { ++connections; };
  struct Case {
    const char* address;  // ConnectAddress
    const char* reached;
    bool newConnection;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.2", false},
      {"", "127.0.0.1", true},  // looked up
      {"127.0.0.2", "127.0.0.2", false},  // the connection set aside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ConnectAddress ") + c.address);
    f.client.ConnectAddress = c.address;
    const int before = connections;
    ASSERT_EQ(f.Get(peer.Url("/local", "peer.test")), 0);
    EXPECT_EQ(f.body, c.reached);
    EXPECT_EQ(connections - before, c.newConnection ? 1 : 0);
  }
  EXPECT_EQ(resolver->lookups, 1);
  ASSERT_EQ(f.Get(peer.Url("/headers", "peer.test")), 0);
  EXPECT_NE(f.body.find("\r\nHost: peer.test:" + std::to_string(peer.Port()) + "\r\n"), std::string::npos) << f.body;
  f.client.ConnectAddress = "peer.test";  // not numeric
  EXPECT_EQ(f.Get(peer.Url("/local", "peer.test")), -100);

  Peer proxy({"python3", "-u", PeerPath("proxy_peer.py")});
  f.client.Proxy = "127.0.0.1";
  f.client.ProxyPort = std::to_string(proxy.Port());
  f.client.ConnectAddress = "127.0.0.2";
  ASSERT_EQ(f.Get(peer.Url("/local")), 0);
  EXPECT_EQ(f.body, "127.0.0.1");
}

TEST(HttpCli, ReachesAnIpv6Peer) {
  Peer peer({"python3", "-u", PeerPath("http_peer.py"), "--ipv6"});
  if (peer.Port() == 0) GTEST_SKIP() << "no IPv6 loopback";
  Fixture f;
  EXPECT_EQ(f.Get(peer.Url("/headers", "[::1]")), 0);
  EXPECT_NE(f.body.find("Host: [::1]:" + std::to_string(peer.Port())), std::string::npos);
}

TEST(HttpCli, RefusesToStartWhatItCannotSend) {
  Fixture f;
  for (const char* url : {"ftp://127.0.0.1/", "http://", "http://127.0.0.1:99999/", "http://127.0.0.1/a b",
                          "http://[::1/", "127.0.0.1/"}) {
    f.client.URL = url;
    EXPECT_FALSE(f.client.GetASync()) << url;
  }
  f.client.URL = Origin().Url("/len");
  f.client.Agent = "x\r\nInjected: 1";
  EXPECT_FALSE(f.client.GetASync());
  f.client.Agent = "ok";
  f.client.SocksServer = "127.0.0.1";
  f.client.SocksLevel = "6";
  EXPECT_FALSE(f.client.GetASync());
  f.client.SocksServer.clear();
  RunFor(f.loop, 50);
  EXPECT_EQ(f.done.count, 0);
  // https to a plain-text server that waits for more: the handshake is
  // bounded by the request's time-out.
  f.client.Timeout = 1;
  EXPECT_EQ(f.Get("https://127.0.0.1:" + std::to_string(Origin().Port()) + "/"), httperrTimeout);
}

TEST(HttpCli, TimesOutWithoutProgress) {
  Fixture f;
  f.client.Timeout = 1;
  const uint64_t start = MonotonicMs();
  EXPECT_EQ(f.Get(Origin().Url("/nohead")), httperrTimeout);
  EXPECT_GE(MonotonicMs() - start, 900u);
}

// Abort in every phase: exactly one RequestDone, with the abort code, and
// the client can start again.
TEST(HttpCli, AbortInEveryPhaseReportsDoneOnce) {
  enum Where {
    AfterStart, InLookup, InSessionConnected, InBeforeHeaderSend, InRequestHeaderEnd, InSendBegin, InHeaderBegin,
    InHeaderData, InHeaderEnd, InDocBegin, InDocData, InDocEnd, WaitingHeader, WaitingBody, Twice,
  };
  for (int where = AfterStart; where <= Twice; ++where) {
    SCOPED_TRACE(where);
    Fixture f;
    auto resolver = std::make_shared<FakeResolver>(f.loop);
    resolver->hold = true;
    f.client.SetResolver(resolver);
    bool armed = true;  // the handlers abort the first request only
    auto abortAt = [&](Where w) {
      if (armed && where == w) {
        armed = false;
        f.client.Abort();
      }
    };
    auto abortIf = [&](Where w) {
      return [&abortAt, w](THttpCli&) { abortAt(w); };
    };
    f.client.OnSessionConnected = [&](THttpCli&, int) { abortAt(InSessionConnected); };
    f.client.OnBeforeHeaderSend = [&](THttpCli&, const std::string&, std::vector<std::string>&) {
      abortAt(InBeforeHeaderSend);
    };
    f.client.OnRequestHeaderEnd = abortIf(InRequestHeaderEnd);
    f.client.OnSendBegin = abortIf(InSendBegin);
    f.client.OnHeaderBegin = abortIf(InHeaderBegin);
    f.client.OnHeaderData = abortIf(InHeaderData);
    f.client.OnHeaderEnd = abortIf(InHeaderEnd);
    f.client.OnDocBegin = abortIf(InDocBegin);
    f.client.OnDocData = [&](THttpCli&, std::string_view) { abortAt(InDocData); };
    f.client.OnDocEnd = abortIf(InDocEnd);
    std::string path = "/len?size=100000";
    if (where == WaitingHeader || where == Twice) path = "/nohead";
    if (where == WaitingBody) path = "/hold";
    f.client.URL = Origin().Url(path, where == InLookup ? "peer.test" : "127.0.0.1");
    if (where == InSendBegin) f.client.SetSendStream("body");
    ASSERT_TRUE(where == InSendBegin ? f.client.PostASync() : f.client.GetASync());
    if (where == AfterStart) f.client.Abort();
    if (where == InLookup) {
      RunFor(f.loop, 50);
      ASSERT_EQ(resolver->held.size(), 1u);
      f.client.Abort();
      EXPECT_EQ(resolver->cancels, 1);
    }
    if (where == WaitingHeader || where == WaitingBody || where == Twice) {
      RunFor(f.loop, 300);
      EXPECT_EQ(f.done.count, 0);
      f.client.Abort();
      if (where == Twice) f.client.Abort();
    }
    ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count > 0; }));
    RunFor(f.loop, 100);
    EXPECT_EQ(f.done.count, 1);
    EXPECT_EQ(f.done.error, kErrorLocallyAborted);
    EXPECT_EQ(f.client.State(), httpReady);
    f.client.Abort();  // idle: nothing more
    RunFor(f.loop, 20);
    EXPECT_EQ(f.done.count, 1);
    armed = false;
    f.client.SetResolver(nullptr);
    EXPECT_EQ(f.Get(Origin().Url("/len?size=3")), 0);
  }
}

TEST(HttpCli, CloseAsyncEndsTheKeptConnection) {
  Fixture f;
  ASSERT_EQ(f.Get(Origin().Url("/len?size=3")), 0);
  ASSERT_NE(f.client.CtrlSocket(), nullptr);
  int closed = 0;
  f.client.OnSessionClosed = [&](THttpCli&, int error) {
    ++closed;
    EXPECT_EQ(error, 0);
  };
  f.client.CloseAsync();
  EXPECT_FALSE(f.client.GetASync());
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 2; }));
  EXPECT_EQ(f.done.request, httpCLOSE);
  EXPECT_EQ(f.done.error, 0);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(f.client.CtrlSocket(), nullptr);
  f.client.CloseAsync();  // nothing kept: done at once
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 3; }));
}

TEST(HttpCli, PauseHoldsTheAnswerUntilResume) {
  for (const char* path : {"/len?size=300000", "/slow?n=40&ms=1"}) {
    SCOPED_TRACE(path);
    Fixture f;
    bool pausedOnce = false;
    size_t pieces = 0;
    f.client.OnDocData = [&](THttpCli& c, std::string_view data) {
      f.body.append(data);
      ++pieces;
      if (!pausedOnce) {
        pausedOnce = true;
        c.Pause();
      }
    };
    f.client.URL = Origin().Url(path);
    ASSERT_TRUE(f.client.GetASync());
    ASSERT_TRUE(RunUntil(f.loop, [&] { return pausedOnce; }));
    RunFor(f.loop, 300);
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(f.done.count, 0);
    EXPECT_TRUE(f.client.Paused());
    f.client.Resume();
    ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 1; }));
    EXPECT_EQ(f.done.error, 0);
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(f.body.size(), path[1] == 'l' ? 300000u : 6505u);  // sum of (i + 1) * len("chunk<i>;")
  }
}

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(HttpCli, PostsAStreamedBodyOfKnownLengthOrChunked) {
  const std::string payload = Pattern(200000);
  for (const int64_t length : {static_cast<int64_t>(payload.size()), int64_t{-1}}) {
    SCOPED_TRACE(length);
    Fixture f;
    size_t offset = 0;
    uint64_t reported = 0;
    int sendBegins = 0, sendEnds = 0;
    auto feed = [&](THttpCli& c) {
      if (offset >= payload.size()) return;
      const size_t piece = std::min<size_t>(30000, payload.size() - offset);
      ASSERT_EQ(c.SendBody(std::string_view(payload).substr(offset, piece)), static_cast<int64_t>(piece));
      offset += piece;
      if (offset == payload.size()) c.EndBody();
    };
    f.client.OnSendBegin = [&](THttpCli& c) {
      ++sendBegins;
      feed(c);
    };
    f.client.OnSendData = [&](THttpCli& c, uint64_t n) {
      reported += n;
      feed(c);
    };
    f.client.OnSendEnd = [&](THttpCli&) { ++sendEnds; };
    f.client.SetStreamedBody(length);
    f.client.URL = Origin().Url("/echo");
    ASSERT_TRUE(f.client.PostASync());
    // A piece given before the head went out waits for it.
    ASSERT_EQ(f.client.SendBody(std::string_view(payload).substr(0, 1000)), 1000);
    offset = 1000;
    ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 1; }));
    EXPECT_EQ(f.done.error, 0);
    EXPECT_EQ(f.done.request, httpPOST);
    EXPECT_TRUE(f.body == payload);
    EXPECT_EQ(sendBegins, 1);
    EXPECT_EQ(sendEnds, 1);
    EXPECT_EQ(reported, payload.size());
    EXPECT_NE(f.client.CtrlSocket(), nullptr);  // clean exchange: kept
  }

  // A body given whole before the head went out leaves with it, and its
  // events still come: its bytes reported, its end raised.
  {
    Fixture f;
    uint64_t reported = 0;
    int sendEnds = 0;
    f.client.OnSendData = [&](THttpCli&, uint64_t n) { reported += n; };
    f.client.OnSendEnd = [&](THttpCli&) { ++sendEnds; };
    f.client.SetStreamedBody(4);
    f.client.URL = Origin().Url("/echo");
    ASSERT_TRUE(f.client.PostASync());
    ASSERT_EQ(f.client.SendBody("body"), 4);
    ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 1; }));
    EXPECT_EQ(f.body, "body");
    EXPECT_EQ(reported, 4u);
    EXPECT_EQ(sendEnds, 1);
  }

  // A known length is never exceeded; a whole send stream goes out as is.
  Fixture f;
  f.client.SetStreamedBody(5);
  f.client.URL = Origin().Url("/echo");
  ASSERT_TRUE(f.client.PostASync());
  EXPECT_EQ(f.client.SendBody("0123456789"), 5);
  EXPECT_EQ(f.client.SendBody("more"), 0);
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 1; }));
  EXPECT_EQ(f.body, "01234");
  f.client.SetSendStream(payload);
  f.body.clear();
  ASSERT_TRUE(f.client.PostASync());
  EXPECT_EQ(f.client.SendBody("x"), -1);
  ASSERT_TRUE(RunUntil(f.loop, [&] { return f.done.count == 2; }));
  EXPECT_TRUE(f.body == payload);
  // The body is used once: a later GET sends none.
  ASSERT_EQ(f.Get(Origin().Url("/headers")), 0);
  EXPECT_EQ(f.body.find("Content-Length"), std::string::npos);
}

TEST(HttpCli, RcvdStreamCollectsTheBody) {
  Fixture f;
  std::string stream;
  f.client.RcvdStream = &stream;
  ASSERT_EQ(f.Get(Origin().Url("/chunked?n=2")), 0);
  EXPECT_EQ(stream, "chunk0;chunk1;chunk1;");
}

}  // namespace
}  // namespace ky
