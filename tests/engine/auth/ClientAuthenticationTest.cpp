// The client authentication layer of both proxies: which credentials a
// type reads, the Digest check with its replay table and stale nonces
// (clock injected), the challenge lines of 401 and 407, the user verdict.
#include "engine/auth/ClientAuthentication.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Base64.h"
#include "platform/SysUtils.h"
#include "tests/engine/auth/NtlmTestClient.h"

namespace ky {
namespace {

// 80000 seconds into its UTC day (1700000000 % 86400), so tests that depend on the day boundary
// work out the start of the day from it.
constexpr int64_t kStart = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr std::string_view kRealm = "www.example.test";
// Read() passes this scope with each request, and the login token test issues its token for the
// same scope, so the two match.
constexpr std::string_view kLoginScope = "6 http://www.example.test/";

// Plays the client's side of Digest. The defaults make a right answer to the fixture's default
// request once a test has filled in the nonce. A test then changes one member to spoil or vary
// that answer.
struct DigestAnswer {
  std::string user = "alice";
  std::string password = "secret";
  std::string realm{kRealm};
  std::string uri = "/private/page?x=1";
  std::string method = "GET";
  std::string nonce;
  std::string nc = "00000001";
  std::string qop = "auth";
  std::string cnonce = "0a4f113b";
  std::string algorithm = "MD5";

  // The response is worked out anew on each call from the members as they stand. Changing nc or
  // uri therefore gives a header that agrees with itself, and a refusal comes from the server's
  // check of that value and not from a hash left over from before.
  std::string Value() const {
    const std::string ha1 = AuthDigestCalcHA1(algorithm, user, realm, password, nonce, cnonce);
    // The method enters the hash but is not written in the header, so the server has to take it
    // from the request. The body hash is that of an empty body, as a GET has none.
    const std::string response =
        AuthDigestCalcResponse(ha1, nonce, nc, cnonce, qop, method, uri, AuthDigestGetBodyHash(""));
    std::string value = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                        "\", uri=\"" + uri + "\", response=\"" + response + "\", algorithm=" + algorithm;
    // Without qop the header has neither count nor cnonce, the older form of Digest, which gives
    // the server nothing to tell a replay by.
    if (!qop.empty()) value += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    return value;
  }
};

// One authenticator lives for the whole test, so its nonces, their last counts and its login
// tokens carry over from one Read() to the next. Time and passwords come from the members below,
// not from the system.
class ClientAuthenticationTest : public ::testing::Test {
 protected:
  // For requests within the size limit, as it expects the reading to succeed. That says nothing
  // about acceptance: wrong credentials are also "Read", and the caller looks at the flags and the
  // user. The default target equals DigestAnswer's default uri, which the Digest check compares.
  ClientCredentials Read(int type, const std::string& authorization, std::string_view target = "/private/page?x=1",
                         NtlmAcceptor* ntlm = nullptr, std::string_view token = {}) {
    ClientCredentials credentials;
    const CredentialRequest request{type, authorization, token, "GET", target, kRealm, {}, kLoginScope};
    EXPECT_EQ(authenticator.ReadCredentials(request, passwords, ntlm, credentials), CredentialReading::Read);
    return credentials;
  }
  // A nonce as a 401 hands it out now.
  std::string IssueNonce() { return IssueDigestChallenge(kRealm, false, authenticator.Nonces(), now).nonce; }

  // The authenticator's clock reads this member through `this`, so assigning to it moves time for
  // the calls that follow. It is declared before the authenticator and so is initialised first.
  int64_t now = kStart;
  ClientAuthenticator authenticator{[this] { return now; }};
  // An unknown user gets an empty password, not an error. Names are compared exactly.
  ClientAuthenticator::PasswordLookup passwords = [](std::string_view user) {
    return user == "alice" ? std::string("secret") : std::string();
  };
};

TEST_F(ClientAuthenticationTest, EachTypeReadsItsOwnSchemesOnly) {
  // The first colon ends the user name and later ones belong to the password. The "@corp" part is
  // dropped from the user, while the "@x" in the password stays: "alice" and "pa:ss@x".
  const std::string basic = "Basic " + Base64Encode("alice@corp:pa:ss@x");
  DigestAnswer digest;
  // One nonce serves all Digest rows, so their order matters. The kAuthBasic row does not read the
  // header and leaves count 1 unused, and the kAuthDigest row after it can still spend it.
  digest.nonce = IssueNonce();
  struct Case {
    int type;
    std::string value;
    std::string user;  // empty: nothing read
    std::string password;
  };
  // The failing Basic values each break one thing: valid Base64 without a colon, text that is not
  // Base64, and a scheme that merely begins with "Basic".
  const Case cases[] = {
      {kAuthBasic, basic, "alice", "pa:ss@x"},
      {kAuthBasicOrDigest, basic, "alice", "pa:ss@x"},
      {kAuthBasic, "bAsIc " + Base64Encode("bob:pw"), "bob", "pw"},
      {kAuthDigest, basic, "", ""},
      {kAuthNtlm, basic, "", ""},
      {kAuthForm, basic, "", ""},
      {kAuthNone, basic, "", ""},
      {kAuthBasic, "Basic " + Base64Encode("no colon"), "", ""},
      {kAuthBasic, "Basic !!!", "", ""},
      {kAuthBasic, "Basicx " + Base64Encode("bob:pw"), "", ""},
      {kAuthBasic, digest.Value(), "", ""},
      {kAuthDigest, digest.Value(), "alice", "secret"},
  };
  for (const Case& test : cases) {
    const ClientCredentials credentials = Read(test.type, test.value);
    EXPECT_EQ(credentials.user, test.user) << test.type << " " << test.value;
    // For the Digest row the password cannot come from the header, which holds just a hash. It is
    // the one the lookup gave for the user.
    EXPECT_EQ(credentials.password, test.password) << test.type << " " << test.value;
  }
  // Type 3 reads Digest too (a fresh count, as a client's next request).
  digest.nc = "00000002";
  EXPECT_TRUE(Read(kAuthBasicOrDigest, digest.Value()).digestAccepted);
}

TEST_F(ClientAuthenticationTest, DigestResponsesAreCheckedAgainstRealmUriNonceAndCount) {
  struct Case {
    const char* name;
    std::function<void(DigestAnswer&)> change;
    bool accepted;
    bool stale;
  };
  // Stale is false throughout, even for the foreign and the broken nonce: a nonce that cannot be
  // shown to be ours is refused outright, not called old. The count has to be exactly eight hex
  // digits and above zero, so "000000001" fails although its value is 1.
  const Case cases[] = {
      {"right", [](DigestAnswer&) {}, true, false},
      {"MD5-sess", [](DigestAnswer& a) { a.algorithm = "MD5-sess"; }, true, false},
      {"upper-case response hex is the same response", [](DigestAnswer&) {}, true, false},
      {"wrong password", [](DigestAnswer& a) { a.password = "Secret"; }, false, false},
      {"unknown user", [](DigestAnswer& a) { a.user = "mallory"; }, false, false},
      {"another realm", [](DigestAnswer& a) { a.realm = "other.test"; }, false, false},
      {"uri of another target", [](DigestAnswer& a) { a.uri = "/public/"; }, false, false},
      {"foreign nonce", [](DigestAnswer& a) { a.nonce = "00112233445566778899aabbccddeeff"; }, false, false},
      {"nonce with a broken mac", [](DigestAnswer& a) { a.nonce[a.nonce.size() - 1] ^= 1; }, false, false},
      {"no qop (no count to check)", [](DigestAnswer& a) { a.qop.clear(); }, false, false},
      {"qop auth-int", [](DigestAnswer& a) { a.qop = "auth-int"; }, false, false},
      {"count not hex", [](DigestAnswer& a) { a.nc = "0000000g"; }, false, false},
      {"count zero", [](DigestAnswer& a) { a.nc = "00000000"; }, false, false},
      {"count too long", [](DigestAnswer& a) { a.nc = "000000001"; }, false, false},
  };
  for (const Case& test : cases) {
    DigestAnswer answer;
    // A new nonce for each case, since all of them start at count 1 and would otherwise be refused
    // as replays after the first accepted one.
    answer.nonce = IssueNonce();
    // Before Value(), so that the response is hashed over the changed members.
    test.change(answer);
    std::string value = answer.Value();
    if (std::string_view(test.name).starts_with("upper-case")) {
      // 10 is the length of response=" with its quote. The loop stops at the closing quote, so the
      // nonce and the other values keep their case.
      const size_t at = value.find("response=\"") + 10;
      for (size_t i = at; value[i] != '"'; ++i) value[i] = static_cast<char>(std::toupper(value[i]));
    }
    const ClientCredentials credentials = Read(kAuthDigest, value);
    EXPECT_EQ(credentials.digestAccepted, test.accepted) << test.name;
    EXPECT_EQ(credentials.digestStale, test.stale) << test.name;
    // A refused response leaves the user empty, so a claimed name is not passed on as if it were
    // proven.
    EXPECT_EQ(credentials.user, test.accepted ? "alice" : "") << test.name;
  }
}

TEST_F(ClientAuthenticationTest, AProxysAbsoluteTargetMayBeNamedByItsPath) {
  // The query is part of the comparison: "/p" is refused for "/p?x=1". So is the host and path
  // without a scheme, as it is neither of the two accepted forms.
  for (const auto& [uri, accepted] : {std::pair<std::string, bool>{"http://h.test/p?x=1", true},
                                      {"/p?x=1", true}, {"/p", false}, {"h.test/p?x=1", false}}) {
    DigestAnswer answer;
    answer.nonce = IssueNonce();
    answer.uri = uri;
    ClientCredentials credentials;
    const std::string value = answer.Value();
    // Built here and not through Read(), which leaves the path form of the target empty. That form
    // is the field after the realm.
    authenticator.ReadCredentials({kAuthDigest, value, {}, "GET", "http://h.test/p?x=1", kRealm, "/p?x=1"}, passwords,
                                  nullptr, credentials);
    EXPECT_EQ(credentials.digestAccepted, accepted) << uri;
  }
}

// The counts sent on one nonce are 1, 1, 3, 2, and the first and third are accepted. Gaps are
// allowed, because requests may get lost, but a count not above the highest one seen is refused.
TEST_F(ClientAuthenticationTest, ACountMustGrowPerNonce) {
  DigestAnswer answer;
  answer.nonce = IssueNonce();
  EXPECT_TRUE(Read(kAuthDigest, answer.Value()).digestAccepted);
  // The same request again: a replay.
  const ClientCredentials replay = Read(kAuthDigest, answer.Value());
  EXPECT_FALSE(replay.digestAccepted);
  // Not stale either: the nonce itself is still good, so the client is not told to try again with
  // a new one.
  EXPECT_FALSE(replay.digestStale);
  answer.nc = "00000003";
  EXPECT_TRUE(Read(kAuthDigest, answer.Value()).digestAccepted);
  answer.nc = "00000002";  // smaller than the last one
  EXPECT_FALSE(Read(kAuthDigest, answer.Value()).digestAccepted);
  // Counts of another nonce are its own.
  DigestAnswer other;
  other.nonce = IssueNonce();
  EXPECT_TRUE(Read(kAuthDigest, other.Value()).digestAccepted);
}

TEST_F(ClientAuthenticationTest, OldOrForgottenNoncesAreStaleOnlyForRightResponses) {
  // Fresh through the UTC day after the day of issue.
  const int64_t dayStart = kStart - kStart % 86400;
  DigestAnswer answer;
  // Issued in the last second of its day. It is still good 86400 seconds later, at dayStart +
  // 172799, and stale one second after that. The age is thus counted in whole UTC days, not from
  // the moment of issue.
  answer.nonce = IssueDigestChallenge(kRealm, false, authenticator.Nonces(), dayStart + 86399).nonce;
  now = dayStart + 2 * 86400 - 1;
  EXPECT_TRUE(Read(kAuthDigest, answer.Value()).digestAccepted);
  now = dayStart + 2 * 86400;
  // A count not used before, so the refusal is due to the nonce's age and not to a replay.
  answer.nc = "00000002";
  ClientCredentials stale = Read(kAuthDigest, answer.Value());
  EXPECT_FALSE(stale.digestAccepted);
  EXPECT_TRUE(stale.digestStale);
  answer.password = "wrong";
  // Stale tells a client to repeat the request with the same password without asking the user, so
  // it must not be said for a wrong one.
  EXPECT_FALSE(Read(kAuthDigest, answer.Value()).digestStale);

  // A nonce of ours pushed out of a full table.
  now = kStart;
  // With room for two, the third nonce pushes out the first and the size stays at 2.
  DigestNonceTable small(2);
  DigestAnswer first;
  first.nonce = IssueDigestChallenge(kRealm, false, small, now).nonce;
  IssueDigestChallenge(kRealm, false, small, now);
  IssueDigestChallenge(kRealm, false, small, now);
  EXPECT_EQ(small.Size(), 2u);
  const TAuthDigestRequest parsed = *AuthDigestGetRequest(first.Value());
  const DigestCheckRequest request{parsed, "GET", first.uri, {}, kRealm, "secret"};
  // Called directly because the authenticator checks against its own table, not this small one.
  // The response is right and the nonce is recognised as ours although the table has forgotten it,
  // hence Stale and not a plain refusal.
  EXPECT_EQ(CheckDigestResponse(request, small, now), DigestVerdict::Stale);
}

TEST_F(ClientAuthenticationTest, ChallengeLinesOfSitesAndContentProxies) {
  // The realm holds quotes on purpose: they have to be escaped with a backslash, or they would end
  // the quoted value early.
  const auto lines = [&](Challenger who, int type, bool stale = false) {
    return authenticator.WriteChallengeLines({who, type, "host \"q\"", stale, "https://", "8443", "/private/"}, nullptr);
  };
  EXPECT_EQ(lines(Challenger::Site, kAuthBasic), "WWW-Authenticate: Basic realm=\"host \\\"q\\\"\"\r\n");
  EXPECT_EQ(lines(Challenger::ContentProxy, kAuthBasic), "Proxy-Authenticate: Basic realm=\"host \\\"q\\\"\"\r\n");
  // The form types ask for the login in a page, so no header is written for them. An unknown type
  // such as 9 gives no line either.
  for (int type : {int{kAuthNone}, int{kAuthForm}, int{kAuthFormAccounts}, 9}) EXPECT_EQ(lines(Challenger::Site, type), "") << type;
  EXPECT_EQ(lines(Challenger::ContentProxy, kAuthNtlm), "Proxy-Authenticate: NTLM\r\n");
  EXPECT_EQ(lines(Challenger::Site, kAuthNtlm), "WWW-Authenticate: NTLM\r\n");

  // A site offers Digest before Basic and adds the domain, put together from scheme, host and
  // port. A content proxy, below, offers Basic first and sends no domain, which has no meaning in
  // a proxy challenge.
  const std::string site = lines(Challenger::Site, kAuthBasicOrDigest);
  EXPECT_TRUE(site.starts_with("WWW-Authenticate: Digest realm=\"host \\\"q\\\"\", qop=\"auth\", nonce=\"")) << site;
  EXPECT_NE(site.find(", domain=\"https://host \\\"q\\\":8443\", uri=\"/private/\"\r\nWWW-Authenticate: Basic "),
            std::string::npos)
      << site;
  EXPECT_EQ(site.find("stale"), std::string::npos);
  const std::string proxy = lines(Challenger::ContentProxy, kAuthBasicOrDigest, true);
  EXPECT_TRUE(proxy.starts_with("Proxy-Authenticate: Basic realm=")) << proxy;
  EXPECT_NE(proxy.find("\r\nProxy-Authenticate: Digest realm="), std::string::npos) << proxy;
  EXPECT_NE(proxy.find(", stale=true\r\n"), std::string::npos) << proxy;
  EXPECT_EQ(proxy.find("domain="), std::string::npos);

  // The nonce handed out is one a response can use.
  const std::string issued =
      authenticator.WriteChallengeLines({Challenger::ContentProxy, kAuthDigest, kRealm, false, {}, {}, {}}, nullptr);
  // 7 is the length of nonce=" with its quote. The nonce runs up to the next quote.
  const size_t at = issued.find("nonce=\"") + 7;
  DigestAnswer answer;
  answer.nonce = issued.substr(at, issued.find('"', at) - at);
  EXPECT_TRUE(Read(kAuthDigest, answer.Value()).digestAccepted);
}

TEST_F(ClientAuthenticationTest, NtlmHoldsForTheConnectionAndItsChallengeIsSent) {
  using namespace ntlm_test;
  const NtHash hash = NtPasswordHash("Password");
  // Stands for one connection: the acceptor keeps the handshake's state between the Read() calls
  // below. An unknown user gets no hash at all, which differs from an empty password.
  NtlmAcceptor ntlm([&](std::string_view user) -> std::optional<NtHash> {
    return SameText(user, "User") ? std::optional<NtHash>(hash) : std::nullopt;
  });
  // The client's first message proves nothing yet, but it makes the acceptor prepare the challenge
  // that the next line sends. Without an acceptor, as in the test above, the line is a bare
  // "NTLM".
  EXPECT_FALSE(Read(kAuthNtlm, "NTLM " + Base64Encode(Negotiate(kNtlmUnicode | kNtlmNtlm)), "/", &ntlm).ntlmAccepted);
  const std::string lines = authenticator.WriteChallengeLines({Challenger::ContentProxy, kAuthNtlm, kRealm, false, {}, {}, {}}, &ntlm);
  EXPECT_EQ(lines, "Proxy-Authenticate: NTLM " + ntlm.ChallengeMessage() + "\r\n");
  const auto challenge = ParseNtlmMessage(*Base64Decode(ntlm.ChallengeMessage()));
  ASSERT_TRUE(challenge);
  // The client's proof is computed over the server challenge and target info just sent, so it has
  // to be built from this acceptor's message and fits no other handshake.
  const std::string type3 =
      Base64Encode(Encode(V2Message(hash, "User", "Domain", challenge->serverChallenge, challenge->targetInfo)));
  ClientCredentials credentials = Read(kAuthNtlm, "ntlm " + type3, "/", &ntlm);
  EXPECT_TRUE(credentials.ntlmAccepted);
  EXPECT_EQ(credentials.user, "User");
  // The next request on the connection carries nothing and still passes.
  credentials = Read(kAuthNtlm, "", "/other", &ntlm);
  EXPECT_TRUE(credentials.ntlmAccepted);
  // The verdict needs no password check, hence the null: for NTLM the accepted flag decides.
  EXPECT_TRUE(IsUserAuthorized(kAuthNtlm, credentials, nullptr));
  // Another type on the same connection does not read NTLM.
  EXPECT_FALSE(Read(kAuthBasic, "", "/", &ntlm).ntlmAccepted);
}

TEST_F(ClientAuthenticationTest, OversizedValuesAreRefusedWhole) {
  ClientCredentials credentials;
  // The limit covers the whole header value, so the five characters of "NTLM " take it over.
  const std::string huge = "NTLM " + std::string(kMaxAuthorizationSize, 'A');
  EXPECT_EQ(authenticator.ReadCredentials({kAuthNtlm, huge, {}, "GET", "/", kRealm}, passwords, nullptr, credentials),
            CredentialReading::TooLarge);
  // One byte over, with an empty Authorization value: the login token is measured on its own.
  const std::string token(kMaxAuthorizationSize + 1, 'a');
  EXPECT_EQ(authenticator.ReadCredentials({kAuthForm, "", token, "GET", "/", kRealm}, passwords, nullptr, credentials),
            CredentialReading::TooLarge);
  // 2004 bytes become 2672 in Base64, 2678 with "Basic ", so a long but plausible password still
  // fits.
  const std::string fits = "Basic " + Base64Encode("bob:" + std::string(2000, 'p'));
  EXPECT_EQ(authenticator.ReadCredentials({kAuthBasic, fits, {}, "GET", "/", kRealm}, passwords, nullptr, credentials),
            CredentialReading::Read);
}

TEST_F(ClientAuthenticationTest, LoginTokensAndTheUserVerdictByType) {
  // Issued through the authenticator's own token store, the one Read() looks in. The token does
  // not show the user's name, which the store gives back on reading.
  const std::string token = authenticator.LoginTokens().Issue("carol", kLoginScope, now);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find("carol"), std::string::npos);
  ClientCredentials form = Read(kAuthFormAccounts, "", "/", nullptr, token);
  EXPECT_TRUE(form.loginAccepted);
  EXPECT_EQ(form.user, "carol");
  EXPECT_TRUE(Read(kAuthForm, "", "/", nullptr, token).loginAccepted);
  EXPECT_FALSE(Read(kAuthBasic, "", "/", nullptr, token).loginAccepted);
  EXPECT_FALSE(Read(kAuthForm, "", "/", nullptr, token + "0").loginAccepted);
  // The end of the lifetime is exclusive: at exactly this many seconds after issue the token is
  // already refused.
  now += kLoginTokenLifetime;
  EXPECT_FALSE(Read(kAuthForm, "", "/", nullptr, token).loginAccepted);

  const auto check = [](std::string_view user, std::string_view password) {
    return user == "alice" && password == "secret";
  };
  ClientCredentials right;
  right.user = "alice";
  right.password = "secret";
  ClientCredentials wrong = right;
  wrong.password = "x";
  ClientCredentials ntlm;
  ntlm.ntlmAccepted = true;
  ClientCredentials login;
  login.loginAccepted = true;
  struct Case {
    int type;
    const ClientCredentials* credentials;
    bool passes;
  };
  // Basic and Digest go by the password check, while NTLM and the form types look just at their
  // own flag. The right password therefore does not pass for kAuthNtlm, nor an NTLM login for
  // kAuthFormAccounts. Type 0 aside, nothing passes by default: the unknown types 7 and -1 are
  // refused even with a good login or password.
  const Case cases[] = {
      {kAuthNone, &wrong, true},   {kAuthBasic, &right, true},   {kAuthBasic, &wrong, false},
      {kAuthDigest, &right, true}, {kAuthBasicOrDigest, &wrong, false}, {kAuthNtlm, &right, false},
      {kAuthNtlm, &ntlm, true},    {kAuthForm, &right, false},   {kAuthForm, &login, true},
      {kAuthFormAccounts, &login, true}, {kAuthFormAccounts, &ntlm, false}, {7, &login, false},
      {-1, &right, false},
  };
  for (const Case& test : cases)
    EXPECT_EQ(IsUserAuthorized(test.type, *test.credentials, check), test.passes) << test.type;
}

}  // namespace
}  // namespace ky
