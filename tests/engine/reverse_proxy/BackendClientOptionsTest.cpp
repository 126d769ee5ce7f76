// The back-end client's connection options: applying the same published
// options again is remembered, but every change of server (a plain one, one
// behind an HTTP proxy, one behind a SOCKS server) sets the routing anew,
// and a TLS file replaced under its name is another setting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/reverse_proxy/rproxyClient.h"
#include "tests/platform/TlsTestUtil.h"

namespace ky {
namespace {

TEST(BackendClientOptions, RoutingFollowsEveryChangeOfServer) {
  auto proxied = std::make_shared<HTTPClientConnectionOptions>();
  proxied->UseProxy = true;
  proxied->ProxyHost = "127.0.0.1";
  proxied->ProxyPort = "3128";
  auto socks = std::make_shared<HTTPClientConnectionOptions>();
  socks->UseSocks = true;
  socks->SocksServer = "::1";
  socks->SocksPort = "1080";
  socks->SocksLevel = 1;
  // Equal to `proxied`, but another published object.
  auto proxiedAgain = std::make_shared<HTTPClientConnectionOptions>(*proxied);

  struct Step {
    std::shared_ptr<const HTTPClientConnectionOptions> options;
    const char* proxy;
    const char* socksServer;
    const char* socksLevel;
  } steps[] = {
      {nullptr, "", "", "5"},          {proxied, "127.0.0.1", "", "5"}, {proxied, "127.0.0.1", "", "5"},
      {nullptr, "", "", "5"},          {nullptr, "", "", "5"},          {socks, "", "::1", "4A"},
      {proxiedAgain, "127.0.0.1", "", "5"}, {socks, "", "::1", "4A"},    {nullptr, "", "", "5"},
  };
  rproxyClient client;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    ASSERT_TRUE(client.ApplyConnectionOptions(step.options));
    EXPECT_EQ(client.Proxy, step.proxy);
    EXPECT_EQ(client.ProxyPort, *step.proxy ? "3128" : "");
    EXPECT_EQ(client.SocksServer, step.socksServer);
    EXPECT_EQ(client.SocksLevel, step.socksLevel);
  }
  // The raw form forgets what was remembered: the shared form applies again.
  ASSERT_TRUE(client.ApplyConnectionOptions(proxied.get()));
  ASSERT_TRUE(client.ApplyConnectionOptions(std::shared_ptr<const HTTPClientConnectionOptions>()));
  EXPECT_EQ(client.Proxy, "");
}

// Options published again with the same text keep the TLS checks while the
// files stand, so a kept back-end connection goes on serving; once the CA
// file was replaced under its name the context is made again, and its
// checks (part of a kept connection's key) differ.
TEST(BackendClientOptions, TlsChecksFollowACAFileReplacedUnderItsName) {
  const test::TestCertificates& c = test::Certificates();
  ASSERT_TRUE(c.ok);
  const std::string ca = c.dir + "/entry-ca.pem";
  test::WriteFile(ca, test::ReadFile(c.caCert));
  HTTPClientConnectionOptions options;
  options.UseSsl = options.VerifyPeer = true;
  options.CAFile = ca;
  rproxyClient client;
  auto publishedChecks = [&] {
    EXPECT_TRUE(client.ApplyConnectionOptions(std::make_shared<const HTTPClientConnectionOptions>(options)))
        << client.TlsErrorText();
    return client.GetSocketFactory().TlsChecks();
  };
  const std::string first = publishedChecks();
  EXPECT_NE(first.find(ca), std::string::npos) << first;
  EXPECT_EQ(publishedChecks(), first) << "the files untouched";
  test::WriteFile(ca, test::ReadFile(c.otherCert));
  std::filesystem::last_write_time(ca, std::filesystem::last_write_time(ca) + std::chrono::seconds(10));
  EXPECT_NE(publishedChecks(), first) << "the CA file replaced";
}

}  // namespace
}  // namespace ky
