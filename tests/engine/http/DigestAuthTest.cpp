/*
 * Checks both sides of HTTP Digest authentication: issuing a challenge and verifying the answer to
 * it. AuthDigestGenerateChallenge supplies realm, nonce and opaque, and AuthDigestGetRequest
 * splits the client's header into fields. AuthDigestCalcHA1 hashes the credentials,
 * AuthDigestCalcResponse combines that hash with the nonce and the request, and ConstantTimeEquals
 * compares the result with the response sent. AuthDigestNonceTime reads the issue time back out of
 * a nonce. ChallengeRoundTrip runs the whole path, the other tests single steps.
 */
#include "engine/http/DigestAuth.h"

#include <gtest/gtest.h>

#include <ctime>

namespace ky {
namespace {

// RFC 2617 section 3.5.
const std::string kMufasa =
    "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
    "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST(DigestAuth, RfcExampleParsesAndVerifies) {
  const auto request = AuthDigestGetRequest(kMufasa);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->username, "Mufasa");
  EXPECT_EQ(request->realm, "testrealm@host.com");
  EXPECT_EQ(request->nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  EXPECT_EQ(request->uri, "/dir/index.html");
  EXPECT_EQ(request->qop, "auth");
  EXPECT_EQ(request->nc, "00000001");
  EXPECT_EQ(request->cnonce, "0a4f113b");
  EXPECT_EQ(request->opaque, "5ccc069c403ebaf9f0171e9517f40e41");
  // A parameter the client left out stays empty; the HA1 calculation below then treats an empty
  // algorithm as MD5.
  EXPECT_EQ(request->algorithm, "");

  // HA1 is MD5(username:realm:password). The password never travels in the header, so the verifier
  // has to supply it.
  const std::string ha1 = AuthDigestCalcHA1(request->algorithm, request->username, request->realm,
                                            "Circle Of Life", request->nonce, request->cnonce);
  // With a qop the response is MD5(HA1:nonce:nc:cnonce:qop:HA2), where HA2 is
  // MD5("GET:/dir/index.html"). The body hash is empty because "auth" does not cover the body.
  const std::string expected = AuthDigestCalcResponse(ha1, request->nonce, request->nc, request->cnonce,
                                                       request->qop, "GET", request->uri, "");
  EXPECT_TRUE(ConstantTimeEquals(expected, request->response));

  // Only the letter case of the password differs, which is enough to change the hash.
  const std::string wrong = AuthDigestCalcResponse(
      AuthDigestCalcHA1("", "Mufasa", "testrealm@host.com", "circle of life", request->nonce, request->cnonce),
      request->nonce, request->nc, request->cnonce, request->qop, "GET", request->uri, "");
  EXPECT_FALSE(ConstantTimeEquals(wrong, request->response));
}

// The algorithm name is matched without regard to case, as "md5-SESS" shows. AuthDigestGetBodyHash
// doubles here as a plain MD5 to build the expected session HA1 from the ordinary one.
TEST(DigestAuth, ResponseForms) {
  // RFC 2069 form (no qop): MD5(HA1:nonce:HA2), values from the RFC 2617
  // example inputs, checked against an independent MD5.
  const std::string ha1 = AuthDigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", "", "");
  EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  EXPECT_EQ(AuthDigestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "", "", "GET", "/dir/index.html", ""),
            "670fd8c2df070c60b045671b8b24ff02");
  // MD5-sess: MD5(HA1 hex:nonce:cnonce).
  EXPECT_EQ(AuthDigestCalcHA1("md5-SESS", "Mufasa", "testrealm@host.com", "Circle Of Life", "n", "c"),
            AuthDigestGetBodyHash(ha1 + ":n:c"));
  // auth-int puts the body hash into HA2.
  EXPECT_NE(AuthDigestCalcResponse(ha1, "n", "00000001", "c", "auth-int", "POST", "/", AuthDigestGetBodyHash("x")),
            AuthDigestCalcResponse(ha1, "n", "00000001", "c", "auth-int", "POST", "/", AuthDigestGetBodyHash("y")));
  // The MD5 of no bytes, in lower-case hex: an empty body still has a hash.
  EXPECT_EQ(AuthDigestGetBodyHash(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestAuth, ParserSyntax) {
  // The five parameters a request cannot do without; most rows add one variation to them. The
  // response "x" is accepted, so the parser judges syntax and leaves the value to the later
  // comparison.
  const std::string required = "username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", response=\"x\"";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"Digest " + required, true},
      {"digest   " + required + " , ,", true},
      {"  Digest " + required + ", unknown=\"ignored\", other=tok", true},
      {"Digest username = \"u\" ,realm=\"r\",nonce=n,uri=/,response=x", true},  // bare values
      {"Digest " + required + ", qop=auth, nc=00000001, cnonce=\"c\"", true},
      {"Digest " + required + ", qop=\"auth\"", false},  // qop without cnonce and nc
      {"Basic " + required, false},
      {"Digest" + required, false},
      {"Digest,", false},
      {"Digest ", false},
      {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\"", false},  // no response
      {"Digest " + required + ", realm=\"again\"", false},                  // repeated
      {"Digest " + required + ", opaque=\"unterminated", false},
      {"Digest " + required + ", opaque=\"trailing\\", false},
      {"Digest " + required + ", opaque", false},
      {"Digest " + required + ", opaque=", false},
      {"Digest " + required + ", =x", false},
      {"Digest " + required + " opaque=x", false},  // missing comma
      {"Digest " + required + ", opaque=\"a\nb\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AuthDigestGetRequest(c.text).has_value(), c.ok) << c.text;

  // On the wire the user name is a\"b\\c and parses to a"b\c. Commas inside quotes belong to the
  // value and do not end the parameter.
  const auto escaped = AuthDigestGetRequest(
      "Digest username=\"a\\\"b\\\\c\", realm=\"r, with comma\", nonce=\"n\", uri=\"/p?q=1,2\", response=\"x\"");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->username, "a\"b\\c");
  EXPECT_EQ(escaped->realm, "r, with comma");
  EXPECT_EQ(escaped->uri, "/p?q=1,2");
}

// The nonce itself holds its issue time, which AuthDigestNonceTime returns only if the MAC
// matches. Two nonces for the same second still differ.
TEST(DigestAuth, NonceCarriesTimeUnderMac) {
  const std::string nonce = AuthDigestGenerateNonce(1700000000);
  EXPECT_EQ(AuthDigestNonceTime(nonce), 1700000000);
  EXPECT_NE(AuthDigestGenerateNonce(1700000000), nonce);  // salted: never repeats

  // Any change to the stamp, the salt or the MAC fails.
  for (size_t i : {size_t{0}, size_t{15}, size_t{20}, nonce.size() - 1}) {
    std::string tampered = nonce;
    // The new character always differs from the old one, and it is a digit, so the refusal does
    // not hinge on a stray letter.
    tampered[i] = tampered[i] == '0' ? '1' : '0';
    // This tests whether a time came back at all, not whether the time is zero.
    EXPECT_FALSE(AuthDigestNonceTime(tampered)) << i;
  }
  EXPECT_FALSE(AuthDigestNonceTime(nonce.substr(1)));
  EXPECT_FALSE(AuthDigestNonceTime(nonce + "0"));
  EXPECT_FALSE(AuthDigestNonceTime("dcd98b7102dd2f0e8b11d0f600bfb0c093"));
  // The right length, but 'g' is not a hex digit.
  EXPECT_FALSE(AuthDigestNonceTime(std::string(nonce.size(), 'g')));
}

TEST(DigestAuth, ChallengeRoundTrip) {
  // The realm holds a quote, a backslash and a line end. The first two are escaped and CR LF is
  // dropped, since a line break would split the header.
  const auto challenge = AuthDigestGenerateChallenge("host\"a\\b\r\n", false);
  EXPECT_EQ(challenge.parameters, "realm=\"host\\\"a\\\\b\", qop=\"auth\", nonce=\"" + challenge.nonce +
                                      "\", opaque=\"" + challenge.opaque + "\", algorithm=MD5");
  EXPECT_EQ(challenge.Value(), "Digest " + challenge.parameters);
  EXPECT_EQ(challenge.opaque.size(), 32u);
  const auto stamp = AuthDigestNonceTime(challenge.nonce);
  ASSERT_TRUE(stamp);
  // Five seconds of tolerance covers the clock moving on between the two readings.
  EXPECT_LE(std::abs(*stamp - static_cast<int64_t>(std::time(nullptr))), 5);

  const auto stale = AuthDigestGenerateChallenge("r", true);
  // The stale mark comes last and only on request; the exact text compared above has none.
  EXPECT_TRUE(stale.parameters.ends_with(", algorithm=MD5, stale=true"));
  EXPECT_NE(stale.opaque, challenge.opaque);

  // A client answering the challenge: its values parse back unchanged and
  // the response verifies.
  const std::string realm = "host\"a\\b";
  // HA1 takes the realm as the parser returns it, without escapes, not as it is written in the
  // challenge.
  const std::string ha1 = AuthDigestCalcHA1("MD5", "user", realm, "pw", challenge.nonce, "cn");
  const std::string response =
      AuthDigestCalcResponse(ha1, challenge.nonce, "00000001", "cn", "auth", "GET", "/x", "");
  // The challenge text is pasted in as it stands, so the parser must undo the escaping and accept
  // the quoted qop.
  const auto request = AuthDigestGetRequest("Digest username=\"user\", " + challenge.parameters +
                                            ", uri=\"/x\", nc=00000001, cnonce=\"cn\", response=\"" + response +
                                            "\"");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->realm, realm);
  EXPECT_EQ(AuthDigestNonceTime(request->nonce), stamp);
  // Recomputes the response as a server would, from the parsed fields and the known password.
  EXPECT_TRUE(ConstantTimeEquals(AuthDigestCalcResponse(AuthDigestCalcHA1(request->algorithm, request->username,
                                                                          request->realm, "pw", request->nonce,
                                                                          request->cnonce),
                                                        request->nonce, request->nc, request->cnonce,
                                                        request->qop, "GET", request->uri, ""),
                                 request->response));
}

// Strings of different length are unequal even when one begins the other. Letter case counts, so
// both digests must use the same hex case.
TEST(DigestAuth, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEquals("ABC", "abc"));
}

}  // namespace
}  // namespace ky
