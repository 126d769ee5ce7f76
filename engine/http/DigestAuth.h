// HTTP Digest authentication (RFC 2617, RFC 7616 parameters, MD5 and
// MD5-sess): reading a client's Authorization value, building the server's
// challenge, and computing the expected response.
//
// Nonces carry their creation time under an HMAC-SHA256 with a secret drawn
// once per process, so a nonce needs no server-side table: the server checks
// the MAC and reads the time to judge staleness. A restart invalidates all
// nonces, which clients answer by asking again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ky {

// The parameters of an "Authorization: Digest ..." value, unescaped.
struct TAuthDigestRequest {
  std::string username;
  std::string realm;
  std::string nonce;
  std::string uri;
  std::string response;
  std::string algorithm;
  std::string cnonce;
  std::string opaque;
  std::string qop;
  std::string nc;
};

// Parses a header value that starts with the scheme "Digest" (any case),
// followed by comma-separated name=token or name="quoted string" pairs.
// Fails on broken syntax, a repeated parameter, a missing username, realm,
// nonce, uri or response, or a qop without cnonce and nc. Unknown parameters
// are ignored.
std::optional<TAuthDigestRequest> AuthDigestGetRequest(std::string_view authorization);

struct TAuthDigestChallenge {
  // realm="...", qop="auth", nonce="...", opaque="...", algorithm=MD5[, stale=true]
  std::string parameters;
  std::string nonce;
  std::string opaque;
  // The WWW-Authenticate / Proxy-Authenticate value: "Digest " + parameters.
  std::string Value() const { return "Digest " + parameters; }
};

// `realm` as a quoted string: '"' and '\\' escaped, control bytes dropped.
std::string QuotedRealm(std::string_view realm);

// A fresh challenge for `realm`; the realm is quoted with "\" escapes and its
// control bytes are dropped.
TAuthDigestChallenge AuthDigestGenerateChallenge(std::string_view realm, bool stale);
// The same with the nonce stamped `unixTime`.
TAuthDigestChallenge AuthDigestGenerateChallenge(std::string_view realm, bool stale, int64_t unixTime);

// A nonce stamped with `unixTime` (seconds since 1970, UTC).
std::string AuthDigestGenerateNonce(int64_t unixTime);
// The time a nonce of ours carries, or nullopt when it is not one (bad form
// or MAC). Staleness is the caller's judgement.
std::optional<int64_t> AuthDigestNonceTime(std::string_view nonce);

// Lower-case hex MD5 of `data`.
std::string AuthDigestGetBodyHash(std::string_view data);
// HA1 of RFC 2617: MD5(user:realm:password), and for "MD5-sess" (any case)
// MD5(that hex:nonce:cnonce). Any other algorithm counts as MD5.
std::string AuthDigestCalcHA1(std::string_view algorithm, std::string_view username, std::string_view realm,
                              std::string_view password, std::string_view nonce, std::string_view cnonce);
// The expected response in lower-case hex. HA2 = MD5(method:uri), with
// ":bodyHash" added for qop "auth-int". With a qop: MD5(HA1:nonce:nc:cnonce:
// qop:HA2); without (RFC 2069): MD5(HA1:nonce:HA2).
std::string AuthDigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                                   std::string_view cnonce, std::string_view qop, std::string_view method,
                                   std::string_view uri, std::string_view bodyHash);

// Equality whose running time does not depend on where the texts differ
// (only on their lengths); for secrets and responses.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace ky
