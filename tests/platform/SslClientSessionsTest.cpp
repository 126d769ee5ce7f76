// The process's cache of outgoing TLS sessions, fed as the new-session
// callback feeds it, with sessions made here (no handshake): what it keeps,
// what it refuses, and its bound. Under the sanitizers it also checks that
// every session reference is given back.
#include "platform/SslClientSessions.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

namespace ky {
namespace {

struct ClientContext {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ~ClientContext() { SSL_CTX_free(ctx); }
};

// A resumable TLS 1.2 session with id `id`, made `age` seconds ago and
// valid for `timeout`.
SSL_SESSION* MadeSession(const std::string& id, long age = 0, long timeout = 300) {
  SSL_SESSION* session = SSL_SESSION_new();
  const unsigned char key[48] = {1};
  SSL_SESSION_set_protocol_version(session, TLS1_2_VERSION);
  SSL_SESSION_set1_master_key(session, key, sizeof key);
  SSL_SESSION_set1_id(session, reinterpret_cast<const unsigned char*>(id.data()), static_cast<unsigned>(id.size()));
  SSL_SESSION_set_time(session, static_cast<long>(std::time(nullptr)) - age);
  SSL_SESSION_set_timeout(session, timeout);
  return session;
}

// Offers the cache's session for `key` on a new SSL: true when there was
// one (and it is that session when `expected` is given).
bool Offered(SSL_CTX* ctx, const std::string& key, SSL_SESSION* expected = nullptr) {
  SSL* ssl = SSL_new(ctx);
  bool tls12Hello = false;
  SSL_SESSION* offered = SslClientSessions::Shared().Offer(ssl, &key, tls12Hello);
  const bool ok = offered != nullptr && (expected == nullptr || offered == expected);
  if (offered != nullptr) SSL_SESSION_free(offered);
  SSL_free(ssl);
  return ok;
}

// Hands `session` to the cache as the callback does for an SSL filed under
// `key`; answers whether the cache took it.
bool Delivered(SSL_CTX* ctx, const std::string& key, SSL_SESSION* session, long verifyResult = X509_V_OK) {
  SSL* ssl = SSL_new(ctx);
  bool tls12Hello = false;
  if (SSL_SESSION* offered = SslClientSessions::Shared().Offer(ssl, &key, tls12Hello)) SSL_SESSION_free(offered);
  SSL_set_verify_result(ssl, verifyResult);
  const bool taken = SslClientSessions::NewSessionCallback(ssl, session) == 1;
  if (!taken) SSL_SESSION_free(session);  // what OpenSSL does with a session the callback refused
  SSL_free(ssl);
  return taken;
}

TEST(SslClientSessions, KeepsVerifiedUnexpiredSessionsTheNewestFirstWithinItsBound) {
  ClientContext verifying, unchecked;
  SSL_CTX_set_verify(verifying.ctx, SSL_VERIFY_PEER, nullptr);

  struct Case {
    const char* what;
    SSL_CTX* ctx;
    long verifyResult;
    long age;
    bool kept;
  } cases[] = {
      {"verified", verifying.ctx, X509_V_OK, 0, true},
      {"failed verification", verifying.ctx, X509_V_ERR_CERT_HAS_EXPIRED, 0, false},
      {"no verification asked", unchecked.ctx, X509_V_ERR_CERT_HAS_EXPIRED, 0, true},
      {"expired", verifying.ctx, X509_V_OK, 301, false},
  };
  for (const auto& k : cases) {
    const std::string key = std::string("case\n") + k.what;
    SSL_SESSION* session = MadeSession(key, k.age);
    const bool taken = Delivered(k.ctx, key, session, k.verifyResult);
    EXPECT_EQ(taken && Offered(k.ctx, key, session), k.kept) << k.what;
  }

  // A newer session for a key replaces the one before.
  ClientContext ctx;
  SSL_SESSION* first = MadeSession("first");
  SSL_SESSION* second = MadeSession("second");
  ASSERT_TRUE(Delivered(ctx.ctx, "replaced", first));
  ASSERT_TRUE(Delivered(ctx.ctx, "replaced", second));
  EXPECT_TRUE(Offered(ctx.ctx, "replaced", second));

  // Past the bound the key stored longest ago goes; a key stored again
  // counts as new.
  const std::string prefix = "bound\n";
  for (size_t i = 0; i < SslClientSessions::kMaxEntries; ++i) {
    ASSERT_TRUE(Delivered(ctx.ctx, prefix + std::to_string(i), MadeSession(std::to_string(i))));
  }
  ASSERT_TRUE(Delivered(ctx.ctx, prefix + "0", MadeSession("0 again")));
  ASSERT_TRUE(Delivered(ctx.ctx, prefix + "one more", MadeSession("one more")));
  EXPECT_TRUE(Offered(ctx.ctx, prefix + "0"));
  EXPECT_FALSE(Offered(ctx.ctx, prefix + "1"));
  EXPECT_TRUE(Offered(ctx.ctx, prefix + "2"));
  EXPECT_TRUE(Offered(ctx.ctx, prefix + "one more"));
}

}  // namespace
}  // namespace ky
