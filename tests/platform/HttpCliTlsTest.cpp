// https with the client's default seams: the host name looked up through the
// loop's resolver ("localhost" from /etc/hosts), TLS through SslSocket,
// against openssl s_server -www with certificates made for the run. The same
// through kyfetch's --cacert and --insecure.
#include "platform/HttpCli.h"
#include "platform/SslContext.h"

#include "LoopTestUtil.h"
#include "TlsTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ky {
namespace {

using test::Certificates;
using test::Child;
using test::FreePort;
using test::ReadFile;
using test::RunUntil;

struct SServer {
  std::string port = FreePort();
  std::string out;
  std::unique_ptr<Child> child;

  explicit SServer(Loop& loop) {
    const auto& c = Certificates();
    out = c.dir + "/www" + port + ".txt";
    child = std::make_unique<Child>(std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + port,
                                                             "-cert", c.serverCert, "-key", c.serverKey, "-www"},
                                    "/dev/null", out);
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
