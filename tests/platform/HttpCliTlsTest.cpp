// https with the client's default seams: the host name looked up through the
// loop's resolver ("localhost" from /etc/hosts), TLS through SslSocket,
// against openssl s_server -www with certificates made for the run. The same
// through kyfetch's --cacert and --insecure.
#include "platform/HttpCli.h"
#include "platform/SslContext.h"

#include "LoopTestUtil.h"
#include "TlsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ky {
namespace {

using test::Certificates;
using test::Child;
using test::FreePort;
using test::ReadFile;
using test::RunUntil;

// openssl s_server -www: its page tells whether the connection's session
// was "New" or "Reused". `options` are further s_server options.
struct SServer {
  std::string address = "127.0.0.1";
  std::string port = FreePort();
  std::string out;
  std::unique_ptr<Child> child;

  explicit SServer(Loop& loop, const std::vector<std::string>& options = {}) { Start(loop, options); }
  SServer(Loop& loop, std::string onPort, const std::vector<std::string>& options,
          std::string onAddress = "127.0.0.1")
      : address(std::move(onAddress)), port(std::move(onPort)) {
    Start(loop, options);
  }
  // (Again:) a new s_server on the same port, which knows no session of the
  // one before.
  void Start(Loop& loop, const std::vector<std::string>& options) {
    const auto& c = Certificates();
    child.reset();
    out = c.dir + "/www" + port + ".txt";
    std::vector<std::string> args{"openssl", "s_server", "-accept", address + ":" + port, "-cert", c.serverCert,
                                  "-key",    c.serverKey, "-www"};
    args.insert(args.end(), options.begin(), options.end());
    child = std::make_unique<Child>(args, "/dev/null", out);
    RunUntil(loop, [&] { return child->Exited() || ReadFile(out).find("ACCEPT") != std::string::npos; }, 5000);
  }
  bool Ready() { return !child->Exited() && ReadFile(out).find("ACCEPT") != std::string::npos; }
};

struct Result {
  int error = -1;
  int status = 0;
  std::string body;
};

Result Fetch(Loop& loop, THttpCli& client, const std::string& url) {
  Result r;
  client.URL = url;
  client.Connection = "close";
  client.OnDocData = [&](THttpCli&, std::string_view data) { r.body.append(data); };
  client.OnRequestDone = [&](THttpCli& c, THttpRequest, int error) {
    r.error = error;
    r.status = c.StatusCode();
  };
  if (!client.GetASync()) return r;
  RunUntil(loop, [&] { return r.error != -1; }, 10000);
  return r;
}

TEST(HttpCliTls, FetchesFromAnOpensslServerByNameWithAndWithoutVerification) {
  ASSERT_TRUE(Certificates().ok);
  Loop loop;
  SServer server(loop);
  ASSERT_TRUE(server.Ready()) << ReadFile(server.out);

  SslContext trusted;  // the run's CA
  trusted.SslVerifyPeer = true;
  trusted.SslVerifyPeerModes = SslVerifyMode_PEER;
  trusted.SslCAFile = Certificates().caCert;
  ASSERT_TRUE(trusted.InitContext(sslContextClient)) << trusted.ErrorText();
  SslContext otherCa;  // trusts an unrelated certificate only
  otherCa.SslVerifyPeer = true;
  otherCa.SslVerifyPeerModes = SslVerifyMode_PEER;
  otherCa.SslCAFile = Certificates().otherCert;
  ASSERT_TRUE(otherCa.InitContext(sslContextClient)) << otherCa.ErrorText();
  SslContext unchecked;
  ASSERT_TRUE(unchecked.InitContext(sslContextClient));

  struct Case {
    const char* what;
    SslContext* context;  // nullptr: the client's default
    bool ok;
  } cases[] = {
      {"own CA", &trusted, true},
      {"no verification", &unchecked, true},
      {"unrelated CA", &otherCa, false},
      {"system store", nullptr, false},
  };
  for (const auto& k : cases) {
    THttpCli client(loop);
    client.SetSslContext(k.context);
    Result r = Fetch(loop, client, "https://localhost:" + server.port + "/");
    if (k.ok) {
      EXPECT_EQ(r.error, 0) << k.what << ": " << HttpCliErrorDesc(r.error);
      EXPECT_EQ(r.status, 200) << k.what;
      EXPECT_NE(r.body.find("<HTML>"), std::string::npos) << k.what;
    } else {
      EXPECT_EQ(r.error, httperrTls) << k.what;
      EXPECT_TRUE(r.body.empty()) << k.what;
    }
  }
  // A name that does not resolve fails in the lookup, without a connection.
  THttpCli client(loop);
  client.SetSslContext(&unchecked);
  EXPECT_EQ(Fetch(loop, client, "https://nothing.invalid:" + server.port + "/").error, httperrDnsLookup);
}

// s_server's line "New, <version>, Cipher is ..." or "Reused, ...".
std::string SessionLine(const std::string& page) {
  for (const char* start : {"\nNew, ", "\nReused, "}) {
    size_t at = page.find(start);
    if (at != std::string::npos) return page.substr(at + 1, page.find('\n', at + 1) - at - 1);
  }
  return "(no session line)";
}

SslContext* MadeClientContext(std::unique_ptr<SslContext>& keep, bool verify, const std::string& caFile) {
  keep = std::make_unique<SslContext>();
  keep->SslVerifyPeer = verify;
  keep->SslVerifyPeerModes = verify ? SslVerifyMode_PEER : SslVerifyMode_NONE;
  keep->SslCAFile = caFile;
  return keep->InitContext(sslContextClient) ? keep.get() : nullptr;
}

// Each new connection to a server resumes the session of the one before it
// (a TLS 1.3 ticket, a TLS 1.2 ticket or session id), from a new client and
// a new context made alike too; a session is never offered under another
// verification setting or host name, where the full handshake and its
// checks run as always (an unrelated CA still fails). A server that no
// longer knows the session gets a full handshake, and resumes from then on.
TEST(HttpCliTls, ResumesEachServersSessionUnderTheSameSettingsOnly) {
  ASSERT_TRUE(Certificates().ok);
  Loop loop;
  const std::string& ca = Certificates().caCert;
  std::unique_ptr<SslContext> trusted, trustedAlike, unchecked, otherCa;
  ASSERT_NE(MadeClientContext(trusted, true, ca), nullptr);
  ASSERT_NE(MadeClientContext(trustedAlike, true, ca), nullptr);
  ASSERT_NE(MadeClientContext(unchecked, false, ""), nullptr);
  ASSERT_NE(MadeClientContext(otherCa, true, Certificates().otherCert), nullptr);

  struct Protocol {
    const char* what;
    std::vector<std::string> options;
    const char* version;
  } protocols[] = {
      {"TLS 1.3", {"-tls1_3"}, "TLSv1.3"},
      {"TLS 1.2 ticket", {"-tls1_2"}, "TLSv1.2"},
      {"TLS 1.2 session id", {"-tls1_2", "-no_ticket"}, "TLSv1.2"},
  };
  enum Outcome { kNew, kReused, kFails };
  struct Step {
    const char* what;
    SslContext* context;
    const char* host;
    Outcome outcome;
    bool restartServer = false;
  } steps[] = {
      {"first", trusted.get(), "localhost", kNew},
      {"second", trusted.get(), "localhost", kReused},
      {"a context made alike", trustedAlike.get(), "localhost", kReused},
      {"without verification", unchecked.get(), "localhost", kNew},
      {"without verification again", unchecked.get(), "localhost", kReused},
      {"another name of the server", trusted.get(), "127.0.0.1", kNew},
      {"an unrelated CA", otherCa.get(), "localhost", kFails},
      {"own CA after the others", trusted.get(), "localhost", kReused},
      {"server restarted", trusted.get(), "localhost", kNew, true},
      {"after the restart", trusted.get(), "localhost", kReused},
  };
  for (const auto& p : protocols) {
    SServer server(loop, p.options);
    ASSERT_TRUE(server.Ready()) << p.what << ": " << ReadFile(server.out);
    for (const auto& k : steps) {
      if (k.restartServer) {
        server.Start(loop, p.options);
        ASSERT_TRUE(server.Ready()) << p.what << ": " << ReadFile(server.out);
      }
      THttpCli client(loop);
      client.SetSslContext(k.context);
      Result r = Fetch(loop, client, std::string("https://") + k.host + ":" + server.port + "/");
      const std::string where = std::string(p.what) + ", " + k.what;
      if (k.outcome == kFails) {
        EXPECT_EQ(r.error, httperrTls) << where;
        continue;
      }
      ASSERT_EQ(r.error, 0) << where << ": " << HttpCliErrorDesc(r.error);
      const std::string expected = std::string(k.outcome == kNew ? "New, " : "Reused, ") + p.version;
      EXPECT_EQ(SessionLine(r.body).rfind(expected, 0), 0u) << where << ": " << SessionLine(r.body);
    }
  }
}

// A request given the address to connect to reaches the server there,
// though its name leads elsewhere (localhost: nothing listens on the port
// at its own address), and still sends the name as SNI and checks the
// certificate against it: the server on 127.0.0.2 shows the certificate for
// localhost only to a hello naming localhost (another certificate to a
// hello without a name, an alert to one with another name).
TEST(HttpCliTls, ConnectsToTheAddressGivenAndChecksTheName) {
  ASSERT_TRUE(Certificates().ok);
  const auto& c = Certificates();
  Loop loop;
  SServer server(loop, FreePort(),
                 {"-cert", c.otherCert, "-key", c.otherKey, "-cert2", c.serverCert, "-key2", c.serverKey,
                  "-servername", "localhost", "-servername_fatal"},
                 "127.0.0.2");
  ASSERT_TRUE(server.Ready()) << ReadFile(server.out);
  std::unique_ptr<SslContext> trusted;
  ASSERT_NE(MadeClientContext(trusted, true, c.caCert), nullptr);
  const std::string url = "https://localhost:" + server.port + "/";
  THttpCli client(loop);
  client.SetSslContext(trusted.get());
  client.ConnectAddress = "127.0.0.2";
  Result r = Fetch(loop, client, url);
  ASSERT_EQ(r.error, 0) << HttpCliErrorDesc(r.error);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<HTML>"), std::string::npos);
  client.ConnectAddress.clear();
  EXPECT_NE(Fetch(loop, client, url).error, 0);
}

// Whether a ClientHello handshake message carries a key share (a TLS 1.3
// hello makes one; a TLS 1.2 hello has none).
bool HelloHasKeyShare(const unsigned char* m, size_t size) {
  size_t at = 4 + 2 + 32;  // message header, version, random
  auto skip = [&](size_t lengthBytes) {
    if (at + lengthBytes > size) return false;
    size_t length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | m[at + i];
    at += lengthBytes + length;
    return at <= size;
  };
  if (!skip(1) || !skip(2) || !skip(1) || at + 2 > size) return false;  // session id, suites, compression
  const size_t end = std::min(size, at + 2 + (size_t{m[at]} << 8 | m[at + 1]));
  for (at += 2; at + 4 <= end; at += 4 + (size_t{m[at + 2]} << 8 | m[at + 3])) {
    if ((m[at] << 8 | m[at + 1]) == 51) return true;
  }
  return false;
}

// The ClientHellos sent through a context: whether each had a key share.
std::vector<bool> gHelloKeyShares;
void RecordHello(int writing, int /*version*/, int contentType, const void* data, size_t size, SSL*, void*) {
  const auto* m = static_cast<const unsigned char*>(data);
  if (writing && contentType == SSL3_RT_HANDSHAKE && size > 0 && m[0] == SSL3_MT_CLIENT_HELLO)
    gHelloKeyShares.push_back(HelloHasKeyShare(m, size));
}

// A server that, offered TLS 1.3, chose TLS 1.2 is offered its session in a
// TLS 1.2 hello, which makes no key share. A session that a restarted server
// declined under such a hello comes from a full TLS 1.2 handshake, which
// proves nothing: the next hello offers TLS 1.3 again. A server that has
// dropped TLS 1.2 refuses the TLS 1.2 hello; the request still gets through,
// on a new connection with a full hello, and resumes TLS 1.3 from then on.
TEST(HttpCliTls, OffersATls12ServersSessionInATls12Hello) {
  ASSERT_TRUE(Certificates().ok);
  Loop loop;
  std::unique_ptr<SslContext> trusted;
  ASSERT_NE(MadeClientContext(trusted, true, Certificates().caCert), nullptr);
  SSL_CTX_set_msg_callback(trusted->Context(), RecordHello);
  struct Step {
    const char* what;
    const char* restartAs;  // s_server's version option for a new server on the port, or nullptr
    const char* session;
    std::vector<bool> keyShares;  // of the step's hellos
  } steps[] = {
      {"first", "-tls1_2", "New, TLSv1.2", {true}},
      {"second", nullptr, "Reused, TLSv1.2", {false}},
      {"third", nullptr, "Reused, TLSv1.2", {false}},
      {"server restarted", "-tls1_2", "New, TLSv1.2", {false}},
      {"after the restart", nullptr, "Reused, TLSv1.2", {true}},
      {"after that", nullptr, "Reused, TLSv1.2", {false}},
      {"server now TLS 1.3 only", "-tls1_3", "New, TLSv1.3", {false, true}},
      {"after the change", nullptr, "Reused, TLSv1.3", {true}},
  };
  std::unique_ptr<SServer> server;
  for (const auto& k : steps) {
    if (k.restartAs != nullptr) {
      const std::string port = server ? server->port : FreePort();
      server.reset();
      server = std::make_unique<SServer>(loop, port, std::vector<std::string>{k.restartAs});
      ASSERT_TRUE(server->Ready()) << k.what << ": " << ReadFile(server->out);
    }
    gHelloKeyShares.clear();
    THttpCli client(loop);
    client.SetSslContext(trusted.get());
    Result r = Fetch(loop, client, "https://localhost:" + server->port + "/");
    ASSERT_EQ(r.error, 0) << k.what << ": " << HttpCliErrorDesc(r.error);
    EXPECT_EQ(SessionLine(r.body).rfind(k.session, 0), 0u) << k.what << ": " << SessionLine(r.body);
    EXPECT_EQ(gHelloKeyShares, k.keyShares) << k.what;
  }
}

// A session is offered for at most the client context's session time-out
// from the handshake that made it, and so is the TLS 1.2-only hello of a
// server that chose TLS 1.2: past it, a full handshake that offers TLS 1.3
// again, however long the server would still resume the session.
TEST(HttpCliTls, OffersNoSessionOlderThanTheContextsTimeOut) {
  ASSERT_TRUE(Certificates().ok);
  Loop loop;
  SslContext shortLived;
  shortLived.SslVerifyPeer = true;
  shortLived.SslVerifyPeerModes = SslVerifyMode_PEER;
  shortLived.SslCAFile = Certificates().caCert;
  // Sessions' times are whole seconds: the first two steps fall well
  // within 3 s of the first handshake, the last well past it.
  shortLived.SslSessionTimeout = 3;
  ASSERT_TRUE(shortLived.InitContext(sslContextClient)) << shortLived.ErrorText();
  SSL_CTX_set_msg_callback(shortLived.Context(), RecordHello);
  struct Server {
    const char* what;
    const char* option;
    const char* version;
    std::unique_ptr<SServer> server;
  } servers[] = {{"TLS 1.2", "-tls1_2", "TLSv1.2", nullptr}, {"TLS 1.3", "-tls1_3", "TLSv1.3", nullptr}};
  for (auto& s : servers) {
    s.server = std::make_unique<SServer>(loop, std::vector<std::string>{s.option});
    ASSERT_TRUE(s.server->Ready()) << s.what << ": " << ReadFile(s.server->out);
  }
  struct Step {
    const char* what;
    bool afterTheTimeOut;  // the step waits 4 s first
    const char* session;
    bool tls12KeyShare;  // the TLS 1.2 server's hello made a key share
  } steps[] = {
      {"first", false, "New, ", true},
      {"within the time-out", false, "Reused, ", false},
      {"past the time-out", true, "New, ", true},
  };
  for (const auto& k : steps) {
    if (k.afterTheTimeOut) std::this_thread::sleep_for(std::chrono::milliseconds(4100));
    for (auto& s : servers) {
      gHelloKeyShares.clear();
      THttpCli client(loop);
      client.SetSslContext(&shortLived);
      Result r = Fetch(loop, client, "https://localhost:" + s.server->port + "/");
      const std::string where = std::string(s.what) + ", " + k.what;
      ASSERT_EQ(r.error, 0) << where << ": " << HttpCliErrorDesc(r.error);
      EXPECT_EQ(SessionLine(r.body).rfind(std::string(k.session) + s.version, 0), 0u)
          << where << ": " << SessionLine(r.body);
      if (std::string_view(s.option) == "-tls1_2")
        EXPECT_EQ(gHelloKeyShares, std::vector<bool>{k.tls12KeyShare}) << where;
    }
  }
}

TEST(HttpCliTls, KyfetchVerifiesUnlessToldOtherwise) {
  ASSERT_TRUE(Certificates().ok);
  const char* bin = std::getenv("KY_BIN_DIR");
  const std::string kyfetch = std::string(bin ? bin : KY_BINARY_DIR "/bin") + "/kyfetch";
  Loop loop;
  SServer server(loop);
  ASSERT_TRUE(server.Ready()) << ReadFile(server.out);
  const std::string url = "https://localhost:" + server.port + "/";
  struct Case {
    std::vector<std::string> options;
    int exitCode;
  } cases[] = {
      {{"--cacert", Certificates().caCert}, 0},
      {{"--insecure"}, 0},
      {{}, 1},  // the system store does not know the run's CA
      {{"--cacert", Certificates().otherCert}, 1},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::vector<std::string> args{kyfetch};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(url);
    const std::string out = Certificates().dir + "/kyfetch" + std::to_string(n++) + ".txt";
    Child child(args, "/dev/null", out);
    ASSERT_TRUE(RunUntil(loop, [&] { return child.Exited(); }, 10000));
    EXPECT_EQ(child.ExitCode(), k.exitCode) << args.size() << ": " << ReadFile(out);
    if (k.exitCode == 0) {
      EXPECT_NE(ReadFile(out).find("HTTP/1.0 200 ok"), std::string::npos) << ReadFile(out);
    }
  }
}

}  // namespace
}  // namespace ky
