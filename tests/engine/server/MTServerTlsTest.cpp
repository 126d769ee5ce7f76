// The HTTPS listener of the multi-threaded base against openssl s_client and
// raw loopback clients: the handshake runs in the worker that adopted the
// connection, on the listener's shared context.
#include "tests/support/TestListener.h"
#include "tests/engine/server/LoopbackClient.h"
#include "tests/platform/TlsTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ky {
namespace {

using test::Certificates;
using test::Child;
using test::LoopbackClient;
using test::WaitUntil;
using test::ReadFile;
using test::WriteFile;

struct Handshake {
  int error;
  bool reused;
  std::string version;
};

class MTServerTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Certificates().ok) GTEST_SKIP() << "openssl could not make the test certificates";
    listener = std::make_unique<TTestListener>();
    listener->Tls = true;
    listener->SslCertFile = Certificates().serverCert;
    listener->SslPrivKeyFile = Certificates().serverKey;
    listener->TickIntervalMs = 50;
    listener->OnHandshakeDone = [this](TTestConnection& c, int error) {
      std::lock_guard lock(mutex);
      handshakes.push_back({error, c.SslSessionReused(), c.SslVersion()});
    };
  }

  bool Start() {
    listener->Start();
    return listener->WaitStarted();
  }
  const std::string& Port() const { return listener->BoundPort(); }
  int ClientCount() { return listener->Server()->GetClientCount(); }
  std::vector<Handshake> Handshakes() {
    std::lock_guard lock(mutex);
    return handshakes;
  }

  // One s_client run that sends a request with "Connection: close" and
  // reads until the server closes; answers its whole output.
  std::string Fetch(const std::vector<std::string>& extra, const std::string& name) {
    const std::string dir = Certificates().dir;
    WriteFile(dir + "/request.txt", "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + Port(), "-servername",
                                     "localhost", "-CAfile", Certificates().caCert, "-ign_eof"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = dir + "/" + name + ".txt";
    Child child(args, dir + "/request.txt", out);
    EXPECT_TRUE(child.Started());
    EXPECT_TRUE(WaitUntil([&] { return child.Exited(); }, 10000)) << name;
    return ReadFile(out);
  }

  std::mutex mutex;
  std::vector<Handshake> handshakes;
  std::unique_ptr<TTestListener> listener;  // stops before the records go
};

bool HasOkAnswer(const std::string& output) {
  return output.find("HTTP/1.1 200 OK\r\n") != std::string::npos &&
         output.find(std::string(1024, 'x')) != std::string::npos;
}

TEST_F(MTServerTls, RequestIsAnsweredAndTheSessionIsReused) {
  listener->ProcessorCount = 2;
  ASSERT_TRUE(Start()) << listener->StartError();
  struct Case {
    const char* version;  // s_client switch
    const char* shown;    // as s_client names it
  };
  for (const Case& c : {Case{"-tls1_3", "TLSv1.3"}, Case{"-tls1_2", "TLSv1.2"}}) {
    SCOPED_TRACE(c.shown);
    const std::string session = Certificates().dir + "/session" + c.shown + ".pem";
    std::string first = Fetch({c.version, "-sess_out", session}, std::string("first") + c.shown);
    EXPECT_TRUE(HasOkAnswer(first)) << first;
    EXPECT_NE(first.find(std::string("New, ") + c.shown), std::string::npos) << first;
    EXPECT_NE(first.find("Verify return code: 0 (ok)"), std::string::npos) << first;
    std::string second = Fetch({c.version, "-sess_in", session}, std::string("second") + c.shown);
    EXPECT_TRUE(HasOkAnswer(second)) << second;
    EXPECT_NE(second.find(std::string("Reused, ") + c.shown), std::string::npos) << second;
  }
  ASSERT_TRUE(WaitUntil([&] { return Handshakes().size() == 4; }));
  std::vector<Handshake> seen = Handshakes();
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].error, 0);
    EXPECT_EQ(seen[i].reused, i % 2 == 1);  // the worker's side agrees
    EXPECT_EQ(seen[i].version, i < 2 ? "TLSv1.3" : "TLSv1.2");
  }
  EXPECT_EQ(listener->RequestsServed(), 4u);
}

// A client that stops in the middle of its handshake is closed by the
// header deadline; the same worker meanwhile serves another client.
TEST_F(MTServerTls, StalledHandshakeIsClosedByTheDeadline) {
  listener->ProcessorCount = 1;
  listener->HeaderTimeoutMs = 1500;
  ASSERT_TRUE(Start()) << listener->StartError();
  struct Case {
    const char* name;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"sends nothing", ""},
      // A record header announcing a ClientHello that never comes whole.
      {"half a ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Handshakes().size();
    LoopbackClient stalled;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stalled.Connect(Port(), 5000));
    if (!c.sent.empty()) {
      ASSERT_TRUE(stalled.Send(c.sent));
    }
    std::string other = Fetch({}, "beside-stalled");
    EXPECT_TRUE(HasOkAnswer(other)) << other;
    bool closed = false;
    std::string got = stalled.ReadToEnd(&closed);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, "");
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    ASSERT_TRUE(WaitUntil([&] { return ClientCount() == 0; }));
    // Only the client beside it finished a handshake.
    std::vector<Handshake> seen = Handshakes();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().error, 0);
  }
}

// Bytes that are no TLS handshake end the connection at once, without a
// word in plain text, and the worker goes on serving.
TEST_F(MTServerTls, GarbageHandshakeEndsTheConnection) {
  listener->ProcessorCount = 1;
  listener->HeaderTimeoutMs = 20000;  // far beyond the test: the failure itself closes
  ASSERT_TRUE(Start()) << listener->StartError();
  struct Case {
    const char* name;
    std::string sent;
    bool closeOwnSide;
  };
  std::string noise(300, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + 17) & 0xFF);
  const std::vector<Case> cases = {
      {"plain HTTP request", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
      {"noise", noise, false},
      {"handshake record of a wrong type", std::string("\x16\x03\x01\x00\x05\x63\x00\x00\x01\x00", 10), false},
      {"closes mid-handshake", std::string("\x16\x03\x01\x02\x00\x01", 6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Handshakes().size();
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(Port(), 5000));
    ASSERT_TRUE(client.Send(c.sent));
    auto start = std::chrono::steady_clock::now();
    if (c.closeOwnSide) {
      client.Close();
    } else {
      bool closed = false;
      std::string got = client.ReadToEnd(&closed);
      EXPECT_TRUE(closed);
      EXPECT_EQ(got.find("HTTP/"), std::string::npos);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    ASSERT_TRUE(WaitUntil([&] { return Handshakes().size() == before + 1; }));
    EXPECT_EQ(Handshakes().back().error, kSslError);
    ASSERT_TRUE(WaitUntil([&] { return ClientCount() == 0; }));
    std::string after = Fetch({}, "after-garbage");
    EXPECT_TRUE(HasOkAnswer(after)) << after;
  }
}

// The overload answer to a client over the limit goes over TLS too.
TEST_F(MTServerTls, ClientOverMaxClientsGetsTheOverloadAnswerOverTls) {
  listener->MaxClients = 1;
  listener->SlowHeadMs = 600000;  // the holder's stalled handshake is not slow yet
  ASSERT_TRUE(Start()) << listener->StartError();
  LoopbackClient holder;  // takes the one place (still in its handshake)
  ASSERT_TRUE(holder.Connect(Port()));
  ASSERT_TRUE(WaitUntil([&] { return ClientCount() == 1; }));
  std::string refused = Fetch({}, "refused");
  EXPECT_NE(refused.find(std::string(kOverloadAnswer) + "\n"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Verify return code: 0 (ok)"), std::string::npos) << refused;
}

TEST_F(MTServerTls, UnusableCertificateFailsTheStart) {
  listener->SslCertFile = Certificates().dir + "/missing.pem";
  EXPECT_FALSE(Start());
  EXPECT_NE(listener->StartError(), "");
}

}  // namespace
}  // namespace ky
