// The back-end client's connection options: applying the same published
// options again is remembered, but every change of server (a plain one, one
// behind an HTTP proxy, one behind a SOCKS server) sets the routing anew.
#include <gtest/gtest.h>

#include <memory>

#include "engine/reverse_proxy/rproxyClient.h"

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

}  // namespace
}  // namespace ky
