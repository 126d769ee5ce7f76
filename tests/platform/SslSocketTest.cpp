/*
 * Runs SslSocket and SslContext through real TLS connections over loopback, first against each
 * other and then against the openssl command line. Most socket tests use the Tls fixture, whose
 * client context trusts the CA behind its server certificate, and join two sockets through Pair.
 * The sockets work by events: handlers note handshake results, data and closes, while the test
 * turns the Loop until what it waits for has happened or time runs out. PongServer, OpensslServer
 * and FetchFrom supply our listener, the foreign server and our client for the command-line tests.
 */
#include "platform/ListenSocket.h"
#include "platform/SslSocket.h"
#include "platform/Thread.h"

#include "LoopTestUtil.h"
#include "TlsTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ky {
namespace {

using test::Certificates;
using test::Child;
using test::FreePort;
using test::ReadFile;
using test::RunFor;
using test::RunUntil;
using test::TcpPair;
using test::WriteFile;

// Supplies a server context with a certificate and a client context that checks it against the
// test CA. If the certificates could not be made, SetUp skips and the test body does not run.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Certificates().ok) GTEST_SKIP() << "openssl could not make the test certificates";
    server.SslCertFile = Certificates().serverCert;
    server.SslPrivKeyFile = Certificates().serverKey;
    server.SslDefaultSessionIDContext = "ky test site";
    ASSERT_TRUE(server.InitContext(sslContextServer)) << server.ErrorText();
    client.SslCAFile = Certificates().caCert;
    client.SslVerifyPeer = true;
    ASSERT_TRUE(client.InitContext(sslContextClient)) << client.ErrorText();
  }

  SslContext server;
  SslContext client;
};

// Our TLS server and our TLS client on a loopback pair, every event recorded.
struct Pair {
  SslSocket server;
  SslSocket client;
  std::vector<int> serverHandshake, clientHandshake, serverClosed, clientClosed;
  std::string serverGot, clientGot;

  // The handlers capture this, so a Pair has to stay where it was built. A test may replace a
  // handler afterwards, as long as it does so before the loop delivers that event.
  Pair(Loop& loop, SslContext& serverContext, SslContext& clientContext, const std::string& name = "localhost")
      : server(loop), client(loop) {
    auto [c, a] = TcpPair();
    server.SetSslContext(&serverContext);
    server.SetSslEnable(true);
    server.SetSslMode(sslModeServer);
    client.SetSslContext(&clientContext);
    client.SetSslEnable(true);
    client.SetSslMode(sslModeClient);
    client.SetSslServerName(name);
    server.OnSslHandshakeDone = [this](Socket&, int e) { serverHandshake.push_back(e); };
    client.OnSslHandshakeDone = [this](Socket&, int e) { clientHandshake.push_back(e); };
    server.OnSessionClosed = [this](Socket&, int e) { serverClosed.push_back(e); };
    client.OnSessionClosed = [this](Socket&, int e) { clientClosed.push_back(e); };
    server.OnDataAvailable = [this](Socket& s, int) { serverGot += s.ReceiveStr(); };
    client.OnDataAvailable = [this](Socket& s, int) { clientGot += s.ReceiveStr(); };
    // The descriptors are adopted last, when context, mode and handlers are in place, because Dup
    // schedules the first handshake step.
    server.Dup(a);
    client.Dup(c);
  }
  // True as soon as both sides have reported a result, even a failed one, so tests that need
  // success check the recorded codes as well.
  bool HandshakesDone() const { return !serverHandshake.empty() && !clientHandshake.empty(); }
};

// Without the i / 251 term the text would repeat every 26 bytes and a lost block of that size
// could go unseen. At index 251 the term adds 1, giving 'q' where the plain cycle would have 'p'.
std::string Pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

TEST_F(Tls, LinesAcrossRecordsAtEverySplit) {
  // Covers a CRLF line, bare LF lines, an empty line and a last line with no ending, 59 bytes in
  // all.
  const std::string input = "GET / HTTP/1.1\r\nHost: a\n\nx\nlonger line with more bytes\nlast";
  const std::vector<std::string> expected = {"GET / HTTP/1.1\r\n", "Host: a\n", "\n", "x\n",
                                             "longer line with more bytes\n", "last"};
  Loop loop;
  // Piece 1 puts each character in a record of its own and piece 59 puts all in one. Piece 16
  // gives records of 16, 16, 16 and 11 bytes, the first ending exactly at a line end.
  for (size_t piece = 1; piece <= input.size(); ++piece) {
    Pair p(loop, server, client);
    std::vector<std::string> lines;
    p.server.SetLineMode(true);
    p.server.OnDataAvailable = [&](Socket& s, int) { lines.push_back(s.ReceiveStr()); };
    ASSERT_TRUE(RunUntil(loop, [&] { return p.HandshakesDone(); }));
    ASSERT_EQ(p.serverHandshake, std::vector<int>{0});
    ASSERT_EQ(p.clientHandshake, std::vector<int>{0});
    for (size_t at = 0; at < input.size(); at += piece) {
      p.client.SendStr(input.substr(at, piece));  // each Send is one record
      // Turning the loop between sends lets the server read a record before the next one is sent;
      // otherwise the pieces could pile up and the split would not be tested.
      loop.RunOnce(0);
      loop.RunOnce(0);
    }
    p.client.CloseDelayed();  // close_notify ends the stream: the last line comes with it
    ASSERT_TRUE(RunUntil(loop, [&] { return !p.serverClosed.empty(); })) << "piece " << piece;
    EXPECT_EQ(lines, expected) << "piece " << piece;
    EXPECT_EQ(p.serverClosed, std::vector<int>{0});
  }
}

TEST_F(Tls, DecryptedBytesHeldByTheLibraryAreDeliveredWithoutANewEdge) {
  Loop loop;
  Pair p(loop, server, client);
  // Bytes already decrypted inside the TLS library no longer make the descriptor readable, so the
  // socket itself has to raise the next event for them.
  p.server.SetBufSize(512);  // a 16 KiB record is taken out in many small reads
  int events = 0;
  bool reading = false;
  p.server.OnDataAvailable = [&](Socket& s, int) {
    ++events;
    if (!reading) return;  // the owner does not read yet
    char buffer[100];
    int n = s.Receive(buffer, sizeof buffer);
    if (n > 0) p.serverGot.append(buffer, static_cast<size_t>(n));
  };
  ASSERT_TRUE(RunUntil(loop, [&] { return p.HandshakesDone(); }));
  const std::string data = Pattern(200000);
  p.client.SendStr(data);  // the client stays open: no close edge helps
  RunFor(loop, 150);
  EXPECT_EQ(events, 1);  // one event, no spinning while the owner does not read
  reading = true;
  char buffer[100];
  // This read outside the handler sets the events going again. From here the handler takes at most
  // 100 bytes a time, so the 200000 bytes need at least 2000 reads, with nothing new sent.
  int n = p.server.Receive(buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  p.serverGot.append(buffer, static_cast<size_t>(n));
  ASSERT_TRUE(RunUntil(loop, [&] { return p.serverGot.size() == data.size(); }));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
  EXPECT_TRUE(p.serverGot == data);
  EXPECT_TRUE(p.serverClosed.empty());
}

TEST_F(Tls, LargeTransferWithPauseResumeThenCloseDelayedFlushes) {
  Loop loop;
  Pair p(loop, server, client);
  // 4 MiB, far more than one TLS record holds, so the transfer spans many records and many reads.
  const std::string data = Pattern(4 << 20);
  int serverSent = 0;
  // The close is asked for from within the sent event. The client must still receive all the data
  // and a close code of 0.
  p.server.OnDataSent = [&](Socket& s, int) {
    ++serverSent;
    s.CloseDelayed();
  };
  int events = 0;
  p.client.OnDataAvailable = [&](Socket& s, int) {
    char buffer[7000];
    int n = s.Receive(buffer, sizeof buffer);
    if (n > 0) p.clientGot.append(buffer, static_cast<size_t>(n));
    // At 7000 bytes a read the data takes at least 600 events, so the client pauses at least 37
    // times. Each pause needs its timer to resume, and data waiting meanwhile must not be lost.
    if (++events % 16 == 0) {
      s.Pause();
      loop.SetTimer(1, [&s] { s.Resume(); });
    }
  };
  // Sent before the handshake ends: queued, then flushed as records.
  ASSERT_EQ(p.server.SendStr(data), static_cast<int>(data.size()));
  ASSERT_TRUE(RunUntil(loop, [&] { return !p.clientClosed.empty(); }, 20000));
  EXPECT_EQ(p.clientGot.size(), data.size());
  EXPECT_TRUE(p.clientGot == data);
  EXPECT_EQ(p.clientClosed, std::vector<int>{0});
  // The whole queue counts as one send: the event comes once, not once for each record.
  EXPECT_EQ(serverSent, 1);
  ASSERT_TRUE(RunUntil(loop, [&] { return !p.serverClosed.empty(); }));
  EXPECT_EQ(p.serverClosed, std::vector<int>{0});
}

TEST_F(Tls, ShutdownSendsCloseNotifyAndKeepsReading) {
  Loop loop;
  Pair p(loop, server, client);
  ASSERT_TRUE(RunUntil(loop, [&] { return p.HandshakesDone(); }));
  p.client.SendStr("request");
  // Shutdown follows the send at once, so the request must still reach the server ahead of the end
  // of the stream.
  p.client.Shutdown(1);
  p.server.OnDataAvailable = [&](Socket& s, int) { p.serverGot += s.ReceiveStr(); };
  ASSERT_TRUE(RunUntil(loop, [&] { return !p.serverClosed.empty(); }));
  EXPECT_EQ(p.serverGot, "request");
  // The server answered nothing before it saw the end; the client still reads.
  EXPECT_TRUE(p.clientClosed.empty());
}

TEST_F(Tls, PlainExchangeThenUpgrade) {
  Loop loop;
  auto [c, a] = TcpPair();
  // SSL is not enabled on either socket, so both start in plain text; only the contexts are ready
  // for the later handshake.
  SslSocket s(loop), k(loop);
  s.SetSslContext(&server);
  k.SetSslContext(&client);
  k.SetSslMode(sslModeClient);
  k.SetSslServerName("localhost");
  std::string serverLine, clientLine, secret;
  std::vector<int> done;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](Socket& sock, int) {
    auto& self = static_cast<SslSocket&>(sock);
    // The same handler serves both phases. SslInUse tells the plain command line from data that
    // came through TLS.
    if (!self.SslInUse()) {
      serverLine = sock.ReceiveStr();
      // The answer is sent before the handshake starts so that it travels in plain text; the
      // client waits for it before sending its hello.
      sock.SendStr("200 go ahead\n");
      EXPECT_TRUE(self.StartSslHandshake());
    } else {
      secret += sock.ReceiveStr();
    }
  };
  k.OnDataAvailable = [&](Socket& sock, int) {
    // The plain answer is read before the handshake starts. No TLS bytes can be mixed into it,
    // since a TLS server sends nothing until it has the client's hello.
    clientLine = sock.ReceiveStr();
    EXPECT_TRUE(static_cast<SslSocket&>(sock).StartSslHandshake());
    sock.SendStr("over tls\n");  // queued until the handshake ends
  };
  k.OnSslHandshakeDone = [&](Socket&, int e) { done.push_back(e); };
  s.Dup(a);
  k.Dup(c);
  k.SendStr("CONNECT host:443\n");
  // The secret can only arrive after both handshakes, so this one wait covers the whole upgrade.
  ASSERT_TRUE(RunUntil(loop, [&] { return secret == "over tls\n"; }));
  EXPECT_EQ(serverLine, "CONNECT host:443\n");
  EXPECT_EQ(clientLine, "200 go ahead\n");
  EXPECT_EQ(done, std::vector<int>{0});
  EXPECT_TRUE(s.SslHandshakeDone());
  EXPECT_EQ(k.SslPeerSubject(), "/CN=localhost");
}

TEST_F(Tls, StalledOrGarbledHandshakeDoesNotBlockTheLoop) {
  Loop loop;
  // A client that connects and sends nothing: the loop keeps running timers
  // and the owner's own time-out closes it.
  {
    auto [c, a] = TcpPair();
    SslSocket s(loop);
    s.SetSslContext(&server);
    s.SetSslEnable(true);
    std::vector<int> done, closed;
    s.OnSslHandshakeDone = [&](Socket&, int e) { done.push_back(e); };
    s.OnSessionClosed = [&](Socket&, int e) { closed.push_back(e); };
    s.Dup(a);
    int ticks = 0;
    // A repeating timer shows whether the loop is held up. About 20 ticks fit into the run, and
    // asking for 10 leaves room for a slow machine.
    uint64_t timer = loop.SetTimer(10, [&] { ++ticks; }, true);
    RunFor(loop, 200);
    loop.KillTimer(timer);
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(done.empty());
    EXPECT_FALSE(s.SslHandshakeDone());
    // Closing in mid-handshake reports an ordinary close with 0 and no handshake result at all.
    s.Close();
    ASSERT_TRUE(RunUntil(loop, [&] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<int>{0});
    EXPECT_TRUE(done.empty());
    // The client end is a bare descriptor that no SslSocket has adopted, so the test closes it.
    close(c);
  }
  // A client that speaks plain HTTP: the handshake fails and the socket closes.
  {
    auto [c, a] = TcpPair();
    SslSocket s(loop);
    s.SetSslContext(&server);
    s.SetSslEnable(true);
    std::vector<int> done, closed;
    s.OnSslHandshakeDone = [&](Socket&, int e) { done.push_back(e); };
    s.OnSessionClosed = [&](Socket&, int e) { closed.push_back(e); };
    s.Dup(a);
    test::WriteAll(c, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(RunUntil(loop, [&] { return !closed.empty(); }));
    // The failure is reported twice, as the handshake's result and as the reason for the close,
    // each exactly once.
    EXPECT_EQ(done, std::vector<int>{kSslError});
    EXPECT_EQ(closed, std::vector<int>{kSslError});
    EXPECT_FALSE(s.SslErrorText().empty());
    close(c);
  }
}

TEST_F(Tls, ClientVerification) {
  SslContext noVerify;
  ASSERT_TRUE(noVerify.InitContext(sslContextClient));
  SslContext systemStore;  // the test CA is not in it
  systemStore.SslVerifyPeer = true;
  ASSERT_TRUE(systemStore.InitContext(sslContextClient));
  // Only the client's context and expected name vary; the server stays the same. An empty name
  // still passes with verification on, and a wrong name passes only when verification is off.
  struct Case {
    const char* what;
    SslContext* context;
    std::string name;
    bool ok;
    std::string errorPart;
  } cases[] = {
      {"name matches", &client, "localhost", true, ""},
      {"numeric address in the certificate", &client, "", true, ""},
      {"wrong name", &client, "wrong.example", false, "hostname mismatch"},
      {"unknown issuer", &systemStore, "localhost", false, "certificate verify failed"},
      {"verification off, wrong name", &noVerify, "wrong.example", true, ""},
  };
  Loop loop;
  for (const auto& k : cases) {
    Pair p(loop, server, *k.context, k.name);
    ASSERT_TRUE(RunUntil(loop, [&] { return !p.clientHandshake.empty(); })) << k.what;
    EXPECT_EQ(p.clientHandshake[0], k.ok ? 0 : kSslError) << k.what;
    if (!k.ok) {
      EXPECT_NE(p.client.SslErrorText().find(k.errorPart), std::string::npos)
          << k.what << ": " << p.client.SslErrorText();
      // A refused certificate must also close the connection, with the same error code, and not
      // leave it open for data.
      ASSERT_TRUE(RunUntil(loop, [&] { return !p.clientClosed.empty(); })) << k.what;
      EXPECT_EQ(p.clientClosed, std::vector<int>{kSslError});
    }
  }
}

// A TLS connection adopted on one loop thread and moved to another as soon
// as its handshake has begun (listener to worker) carries on there.
TEST_F(Tls, MovesBetweenLoopThreadsMidHandshake) {
  struct Worker : LoopThread {
    std::function<void(Message&)> onMessage;
    void HandleThreadMessage(Message& m) override { onMessage(m); }
  };
  // kAdopt carries a raw descriptor when sent to the first thread and a socket pointer when sent
  // to the second.
  constexpr uint32_t kAdopt = kMessageRangeHigh + 120, kGiveBack = kMessageRangeHigh + 105, kMove = kMessageRangeHigh + 121;
  auto [c, a] = TcpPair();
  ASSERT_GE(a, 0);
  Worker first, second;
  // Both are written on the worker threads and read on the test's thread, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> handshakes{0};
  first.onMessage = [&](Message& m) {
    if (m.message == kGiveBack) {
      // The socket was detached from the second thread before it was posted here, so this thread
      // is the only one that still uses it.
      delete reinterpret_cast<SslSocket*>(m.first);
      done = true;
      return;
    }
    if (m.message == kMove) {
      auto* socket = reinterpret_cast<SslSocket*>(m.first);
      // Detaching comes before posting: once the message is out, the second thread may attach the
      // socket at any moment. The pointer carries ownership with it.
      socket->ThreadDetach();
      second.GetLoop().PostLoopMessage(kAdopt, reinterpret_cast<uintptr_t>(socket));
      return;
    }
    auto* socket = new SslSocket(first.GetLoop());
    socket->SetSslContext(&server);
    socket->SetSslEnable(true);
    socket->SetLineMode(true);
    // The handshake ends on whichever thread holds the socket by then.
    socket->OnSslHandshakeDone = [&](Socket&, int e) {
      if (e == 0) handshakes.fetch_add(1);
    };
    socket->Dup(static_cast<int>(m.first));
    // The handshake step Dup scheduled runs first: the move comes after it.
    first.GetLoop().PostLoopMessage(kMove, reinterpret_cast<uintptr_t>(socket));
  };
  second.onMessage = [&](Message& m) {
    auto* s = reinterpret_cast<SslSocket*>(m.first);
    // The data and close handlers are set before ThreadAttach, so events that come on this thread
    // find them in place. Line mode was set on the first thread and moves along with the socket.
    s->OnDataAvailable = [](Socket& sock, int) {
      sock.SendStr("echo " + sock.ReceiveStr());
      sock.CloseDelayed();
    };
    s->OnSessionClosed = [&](Socket& sock, int) {
      // The socket is posted back instead of deleted here, since this handler is still running on
      // its behalf.
      sock.ThreadDetach();
      first.GetLoop().PostLoopMessage(kGiveBack, reinterpret_cast<uintptr_t>(&sock));
    };
    s->ThreadAttach();
  };
  // onMessage has no lock, so both handlers are set before the threads that call them start.
  first.Start();
  second.Start();
  Loop loop;
  SslSocket k(loop);
  k.SetSslContext(&client);
  k.SetSslEnable(true);
  k.SetSslMode(sslModeClient);
  k.SetSslServerName("localhost");
  std::string reply;
  int closed = -1;
  k.OnDataAvailable = [&](Socket& sock, int) { reply += sock.ReceiveStr(); };
  k.OnSessionClosed = [&](Socket&, int e) { closed = e; };
  k.Dup(c);
  k.SendStr("hello\n");
  loop.RunOnce(0);  // the client hello is on its way
  ASSERT_TRUE(first.PostLoopMessage(kAdopt, static_cast<uintptr_t>(a)));
  // An EXPECT, not an ASSERT, so that after a time-out the threads are still ended and joined
  // below. The lambdas use locals of this test and must not outlive it.
  EXPECT_TRUE(RunUntil(loop, [&] { return closed != -1 && done; }));
  first.Terminate();
  second.Terminate();
  first.WaitFor();
  second.WaitFor();
  EXPECT_EQ(reply, "echo hello\n");
  EXPECT_EQ(closed, 0);
  // The handshake must end once, on one thread, and not be started again by the move.
  EXPECT_EQ(handshakes.load(), 1);
}

TEST(SslContext, InitContextChecksFilesKeysAndPassPhrases) {
  if (!Certificates().ok) GTEST_SKIP() << "openssl could not make the test certificates";
  const auto& c = Certificates();
  // Each row fills a fresh context. A key has to match its certificate and open with its pass
  // phrase; a server needs a certificate, a client does not.
  struct Case {
    const char* what;
    std::string cert, key, pass, ca;
    TSslContextMode mode;
    bool ok;
  } cases[] = {
      {"server", c.serverCert, c.serverKey, "", "", sslContextServer, true},
      {"encrypted key with its pass phrase", c.serverCert, c.serverKeyEncrypted, c.passPhrase, "", sslContextServer,
       true},
      {"encrypted key, wrong pass phrase", c.serverCert, c.serverKeyEncrypted, "wrong", "", sslContextServer, false},
      {"key of another certificate", c.serverCert, c.otherKey, "", "", sslContextServer, false},
      {"missing certificate file", c.dir + "/none.pem", c.serverKey, "", "", sslContextServer, false},
      {"server without certificate", "", "", "", "", sslContextServer, false},
      {"client without certificate", "", "", "", c.caCert, sslContextClient, true},
      {"client certificate", c.otherCert, c.otherKey, "", c.caCert, sslContextClient, true},
      {"missing CA file", "", "", "", c.dir + "/none.pem", sslContextClient, false},
  };
  for (const auto& k : cases) {
    SslContext context;
    context.SslCertFile = k.cert;
    context.SslPrivKeyFile = k.key;
    context.SslPassPhrase = k.pass;
    context.SslCAFile = k.ca;
    EXPECT_EQ(context.InitContext(k.mode), k.ok) << k.what << ": " << context.ErrorText();
    // The return value, IsInitialized and an empty error text have to agree in each row, so
    // callers may rely on whichever they have at hand.
    EXPECT_EQ(context.IsInitialized(), k.ok) << k.what;
    EXPECT_EQ(context.ErrorText().empty(), k.ok) << k.what;
    if (k.ok) {
      EXPECT_EQ(SSL_CTX_get_min_proto_version(context.Context()), TLS1_2_VERSION) << k.what;
    }
  }
}

// A client context sees a file of its checks replaced under its name (by its
// size or by its time), removed, or nothing changed; made again, it is even.
TEST(SslContext, FilesChangedSeesAFileReplacedUnderItsName) {
  if (!Certificates().ok) GTEST_SKIP() << "openssl could not make the test certificates";
  const auto& c = Certificates();
  // The test works on copies under names of its own, because it rewrites and removes them while
  // other tests use the originals.
  const std::string ca = c.dir + "/kept-name-ca.pem", certificate = c.dir + "/kept-name-client.pem";
  auto later = [](const std::string& path) {
    // The time is moved on by 10 seconds explicitly, since two writes close together could carry
    // the same time stamp.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool changed;
    bool remade;  // the context can be made again from the files as they are
  } cases[] = {
      {"nothing", [] {}, false, true},
      {"CA file written again alike, later",
       [&] {
         WriteFile(ca, ReadFile(c.caCert));
         later(ca);
       },
       true, true},
      {"CA file replaced by another, same time",
       [&] {
         // The old time is put back after the write, so the time cannot give the change away.
         const auto time = std::filesystem::last_write_time(ca);
         WriteFile(ca, ReadFile(c.otherCert));
         std::filesystem::last_write_time(ca, time);
       },
       true, true},
      {"client certificate written again, later", [&] { later(certificate); }, true, true},
      {"CA file removed", [&] { std::filesystem::remove(ca); }, true, false},
  };
  for (const auto& k : cases) {
    // Both files are written anew for each row, so a change or removal made by one row does not
    // reach the next.
    WriteFile(ca, ReadFile(c.caCert));
    WriteFile(certificate, ReadFile(c.otherCert));
    SslContext context;
    context.SslVerifyPeer = true;
    context.SslCAFile = ca;
    context.SslCertFile = certificate;
    context.SslPrivKeyFile = c.otherKey;
    // Before InitContext there is nothing to compare with, and the answer is false.
    EXPECT_FALSE(context.FilesChanged()) << k.what << ": not made yet";
    ASSERT_TRUE(context.InitContext(sslContextClient)) << k.what << ": " << context.ErrorText();
    EXPECT_FALSE(context.FilesChanged()) << k.what << ": just made";
    k.change();
    EXPECT_EQ(context.FilesChanged(), k.changed) << k.what;
    if (k.remade) {
      // The same object is made again; that has to record the files as they are now, or the change
      // would be reported for ever.
      ASSERT_TRUE(context.InitContext(sslContextClient)) << k.what << ": " << context.ErrorText();
      EXPECT_FALSE(context.FilesChanged()) << k.what << ": made again";
    }
  }
}

// ---- against the openssl command line ----------------------------------------

// Our listener: answers "pong" to a "ping" line and closes; records what each
// connection saw.
struct PongServer {
  ListenSocket listener;
  SslContext& context;
  // Sockets are kept until the PongServer goes, also after they close, so a test can still ask one
  // for its error text.
  std::vector<std::unique_ptr<SslSocket>> sockets;
  std::vector<std::string> serverNames;
  std::vector<bool> reused;
  std::vector<int> handshakes;

  PongServer(Loop& loop, SslContext& c) : listener(loop), context(c) {
    listener.SetAddr("127.0.0.1");
    // Port 0 lets the system choose a free port; GetXPort then gives the real one.
    listener.SetPort("0");
    listener.OnSessionAvailable = [this, &loop](ListenSocket&, int fd) {
      auto socket = std::make_unique<SslSocket>(loop);
      socket->SetSslContext(&context);
      socket->SetSslEnable(true);
      socket->SetLineMode(true);
      socket->OnSslHandshakeDone = [this](Socket& s, int e) {
        auto& self = static_cast<SslSocket&>(s);
        // The three lists grow together, so one index means the same handshake in each. A failed
        // handshake is entered too.
        handshakes.push_back(e);
        serverNames.push_back(self.SslServerName());
        reused.push_back(self.SslSessionReused());
      };
      socket->OnDataAvailable = [](Socket& s, int) {
        if (s.ReceiveStr() == "ping\n") {
          s.SendStr("pong\n");
          s.CloseDelayed();
        }
      };
      socket->Dup(fd);
      // Moving the unique_ptr leaves the SslSocket at its address, so it can be adopted before it
      // is stored.
      sockets.push_back(std::move(socket));
    };
  }
};

TEST_F(Tls, OurServerAgainstOpensslClientWithSniAndResumption) {
  Loop loop;
  PongServer pong(loop, server);
  ASSERT_TRUE(pong.listener.Listen());
  const std::string dir = Certificates().dir;
  WriteFile(dir + "/ping.txt", "ping\n");
  // Round 0 makes a full handshake and saves its session to a file; round 1 offers that session
  // and must be resumed.
  for (int round = 0; round < 2; ++round) {
    // With -ign_eof s_client does not leave when its input file ends, so it stays for the answer
    // until our server closes.
    std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + pong.listener.GetXPort(),
                                     "-servername", "site.example", "-ign_eof", "-CAfile", Certificates().caCert};
    if (round == 0) args.insert(args.end(), {"-sess_out", dir + "/session.pem"});
    if (round == 1) args.insert(args.end(), {"-sess_in", dir + "/session.pem"});
    const std::string out = dir + "/s_client" + std::to_string(round) + ".txt";
    Child child(args, dir + "/ping.txt", out);
    ASSERT_TRUE(child.Started());
    // The client is a separate process that our server answers from this loop, so the loop has to
    // keep turning while we wait for it to exit.
    ASSERT_TRUE(RunUntil(loop, [&] { return child.Exited(); }, 10000)) << ReadFile(out);
    std::string output = ReadFile(out);
    EXPECT_NE(output.find("pong"), std::string::npos) << output;
    EXPECT_NE(output.find(round == 0 ? "New, TLSv1.3" : "Reused, TLSv1.3"), std::string::npos) << output;
    EXPECT_NE(output.find("Verify return code: 0 (ok)"), std::string::npos) << output;
  }
  ASSERT_EQ(pong.handshakes, (std::vector<int>{0, 0}));
  EXPECT_EQ(pong.serverNames, (std::vector<std::string>{"site.example", "site.example"}));
  EXPECT_EQ(pong.reused, (std::vector<bool>{false, true}));
}

TEST_F(Tls, OurServerRefusesTls11) {
  Loop loop;
  PongServer pong(loop, server);
  ASSERT_TRUE(pong.listener.Listen());
  const std::string dir = Certificates().dir;
  WriteFile(dir + "/ping.txt", "ping\n");
  const std::string out = dir + "/s_client-tls11.txt";
  // Security level 0 lets the client offer TLS 1.1 at all; the refusal then comes from our server,
  // which the error recorded below confirms.
  Child child({"openssl", "s_client", "-connect", "127.0.0.1:" + pong.listener.GetXPort(), "-tls1_1", "-cipher",
               "DEFAULT@SECLEVEL=0", "-ign_eof"},
              dir + "/ping.txt", out);
  ASSERT_TRUE(RunUntil(loop, [&] { return child.Exited(); }, 10000));
  EXPECT_EQ(ReadFile(out).find("pong"), std::string::npos);
  ASSERT_TRUE(RunUntil(loop, [&] { return !pong.handshakes.empty(); }));
  EXPECT_EQ(pong.handshakes, std::vector<int>{kSslError});
  EXPECT_NE(pong.sockets[0]->SslErrorText().find("protocol"), std::string::npos) << pong.sockets[0]->SslErrorText();
}

// openssl s_server on a free loopback port, ready once it says ACCEPT.
struct OpensslServer {
  std::string port = FreePort();
  std::string out;
  std::unique_ptr<Child> child;

  OpensslServer(Loop& loop, const std::vector<std::string>& extra) {
    const auto& c = Certificates();
    // The port in the file name keeps the output of different servers apart.
    out = c.dir + "/s_server" + port + ".txt";
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + port,
                                     "-cert", c.serverCert, "-key", c.serverKey, "-www"};
    args.insert(args.end(), extra.begin(), extra.end());
    child = std::make_unique<Child>(args, "/dev/null", out);
    // Also stops when the child exits, so an unsupported option does not cost the full wait. The
    // result is not used here: callers ask Ready.
    RunUntil(loop, [&] { return child->Exited() || ReadFile(out).find("ACCEPT") != std::string::npos; }, 5000);
  }
  // Checks the process again, as a server can print ACCEPT and still have exited since.
  bool Ready() { return !child->Exited() && ReadFile(out).find("ACCEPT") != std::string::npos; }
};

// Our client fetches "/" from s_server -www over TLS; answers the handshake
// result and what came back.
struct Fetch {
  // Both codes start at -1, which is neither success, 0, nor what a failed handshake is expected
  // to give, so an event that never came can be told apart.
  int handshake = -1;
  int closed = -1;
  std::string answer, errorText, version;
};

Fetch FetchFrom(Loop& loop, const std::string& port, SslContext& context, const std::string& name) {
  Fetch result;
  SslSocket socket(loop);
  socket.SetSslContext(&context);
  socket.SetSslEnable(true);
  socket.SetSslMode(sslModeClient);
  socket.SetSslServerName(name);
  socket.SetAddr("127.0.0.1");
  socket.SetPort(port);
  socket.OnSslHandshakeDone = [&](Socket& s, int e) {
    auto& self = static_cast<SslSocket&>(s);
    result.handshake = e;
    // Copied inside the handler, because the socket is gone when the caller looks at the result.
    result.errorText = self.SslErrorText();
    result.version = self.SslVersion();
    if (e == 0) s.SendStr("GET / HTTP/1.0\r\n\r\n");
  };
  socket.OnDataAvailable = [&](Socket& s, int) { result.answer += s.ReceiveStr(); };
  socket.OnSessionClosed = [&](Socket&, int e) { result.closed = e; };
  if (!socket.Connect()) return result;
  RunUntil(loop, [&] { return result.closed != -1; }, 10000);
  return result;
}

TEST_F(Tls, OurClientAgainstOpensslServer) {
  Loop loop;
  OpensslServer peer(loop, {});
  ASSERT_TRUE(peer.Ready()) << ReadFile(peer.out);
  SslContext noVerify;
  ASSERT_TRUE(noVerify.InitContext(sslContextClient));
  struct Case {
    const char* what;
    SslContext* context;
    std::string name;
    bool ok;
  } cases[] = {
      {"verified", &client, "localhost", true},
      {"not verified", &noVerify, "other.example", true},
      {"wrong name refused", &client, "other.example", false},
  };
  for (const auto& k : cases) {
    Fetch f = FetchFrom(loop, peer.port, *k.context, k.name);
    if (k.ok) {
      EXPECT_EQ(f.handshake, 0) << k.what << ": " << f.errorText;
      // rfind with position 0 looks only at the start, so the answer has to begin with the status
      // line.
      EXPECT_EQ(f.answer.rfind("HTTP/1.0 200 ok", 0), 0u) << k.what << ": " << f.answer;
      EXPECT_EQ(f.closed, 0) << k.what;
    } else {
      EXPECT_EQ(f.handshake, kSslError) << k.what;
      EXPECT_NE(f.errorText.find("hostname mismatch"), std::string::npos) << k.what << ": " << f.errorText;
      EXPECT_EQ(f.closed, kSslError) << k.what;
      // The request is sent only after a successful handshake, so nothing can have come back.
      EXPECT_TRUE(f.answer.empty());
    }
  }
}

TEST_F(Tls, OurClientRefusesATls11Server) {
  Loop loop;
  OpensslServer peer(loop, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  if (!peer.Ready()) GTEST_SKIP() << "openssl s_server -tls1_1 is not available: " << ReadFile(peer.out);
  // Verification is off so that the certificate cannot cause the failure; what remains is the
  // protocol version, which the error text must mention.
  SslContext noVerify;
  ASSERT_TRUE(noVerify.InitContext(sslContextClient));
  Fetch f = FetchFrom(loop, peer.port, noVerify, "localhost");
  EXPECT_EQ(f.handshake, kSslError) << f.version;
  EXPECT_NE(f.errorText.find("protocol"), std::string::npos) << f.errorText;
  EXPECT_TRUE(f.answer.empty());
}

}  // namespace
}  // namespace ky
