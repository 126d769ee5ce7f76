// The pieces of a content-proxy request that decide where it goes and who
// asks: the method family, the Basic credentials (the password may hold "@"
// and ":"), credentials in a Host value, and the engine's own listening
// endpoints. The request target itself: tests/engine/pipeline/RequestTargetTest.
#include <gtest/gtest.h>

#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/auth/ProxyCredentials.h"
#include "platform/ListenSocket.h"
#include "platform/Loop.h"

namespace ky {
namespace {

TEST(ContentProxyRequestTarget, MethodFamilies) {
  EXPECT_EQ(ContentMethodGroup("GET"), mfGetLike);
  EXPECT_EQ(ContentMethodGroup("UNSUBSCRIBE"), mfGetLike);
  EXPECT_EQ(ContentMethodGroup("HEAD"), mfHead);
  EXPECT_EQ(ContentMethodGroup("PROPFIND"), mfPostLike);
  EXPECT_EQ(ContentMethodGroup("PUT"), mfPostLike);
  EXPECT_EQ(ContentMethodGroup("CONNECT"), mfConnect);
  EXPECT_EQ(ContentMethodGroup("TRACE"), mfNone);
  EXPECT_EQ(ContentMethodGroup("get"), mfNone);  // the intake upper-cases first
}

TEST(ProxyCredentials, BasicValues) {
  struct Case {
    const char* value;
    bool ok;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},              // alice:secret
      {"basic YWxpY2U6cGFAc3M6dzByZA==", true, "alice", "pa@ss:w0rd"},  // alice:pa@ss:w0rd
      {"Basic Ym9iQGV4YW1wbGUub3JnOnBsYWlu", true, "bob", "plain"},      // bob@example.org:plain
      {"Basic YWxpY2U6", true, "alice", ""},                            // alice:
      {"Basic YWxpY2U=", false, "", ""},                                // no colon
      {"Basic !!!", false, "", ""},
      {"Digest username=\"a\"", false, "", ""},
      {"Basic", false, "", ""},
  };
  for (const Case& c : cases) {
    auto credentials = ParseBasicCredentials(c.value);
    ASSERT_EQ(credentials.has_value(), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(credentials->User, c.user) << c.value;
    EXPECT_EQ(credentials->Password, c.password) << c.value;
  }
}

TEST(OwnListeningEndpoints, BoundAddressesAndTheMachine) {
  Loop loop;
  ListenSocket loopback(loop), anywhere(loop);
  loopback.SetAddr("127.0.0.1");
  loopback.SetPort("0");
  ASSERT_TRUE(loopback.Listen());
  anywhere.SetAddr("0.0.0.0");
  anywhere.SetPort("0");
  ASSERT_TRUE(anywhere.Listen());
  const auto port = [](const ListenSocket& s) { return static_cast<uint16_t>(std::stoi(s.GetXPort())); };
  EXPECT_TRUE(IsOwnListeningEndpoint("127.0.0.1", port(loopback)));
  EXPECT_TRUE(IsOwnListeningEndpoint("0.0.0.0", port(loopback)));
  EXPECT_FALSE(IsOwnListeningEndpoint("127.0.0.2", port(loopback)));
  EXPECT_FALSE(IsOwnListeningEndpoint("::1", port(loopback)));
  EXPECT_TRUE(IsOwnListeningEndpoint("127.0.0.5", port(anywhere)));
  EXPECT_TRUE(IsOwnListeningEndpoint("[::ffff:127.0.0.1]", port(anywhere)));
  EXPECT_FALSE(IsOwnListeningEndpoint("192.0.2.1", port(anywhere)));  // no address of this machine
  EXPECT_FALSE(IsOwnListeningEndpoint("not an address", port(anywhere)));
  const uint16_t closed = port(loopback);
  loopback.Close();
  EXPECT_FALSE(IsOwnListeningEndpoint("127.0.0.1", closed));
}

}  // namespace
}  // namespace ky
