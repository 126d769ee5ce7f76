/*
 * Turns a request's credential value into what it proves about its user, decides from that whether
 * the user may pass, and writes the challenge for a refusal. The configured type, not the client's
 * choice of scheme, picks the branch in all three steps, so one request must carry the same type
 * through them. A Digest nonce recorded while writing a challenge is what a later response is
 * checked against, through the shared nonces_. NTLM keeps its state between requests in the
 * connection's acceptor instead.
 */
#include "engine/auth/ClientAuthentication.h"

#include "engine/auth/ProxyCredentials.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The scheme word of a credential value, compared without regard to case
// and followed by a blank (or the end).
bool HasScheme(std::string_view value, std::string_view scheme) {
  // The size test comes first so that the index stays inside the value. For "Basic" the character
  // at index 5 must be a blank: "basic abc" matches, "BasicX" does not.
  return value.size() >= scheme.size() && SameText(value.substr(0, scheme.size()), scheme) &&
         (value.size() == scheme.size() || value[scheme.size()] == ' ');
}

bool TakesBasic(int type) { return type == kAuthBasic || type == kAuthBasicOrDigest; }
bool TakesDigest(int type) { return type == kAuthDigest || type == kAuthBasicOrDigest; }

}  // namespace

// Fields are set here but not reset, so `credentials` must come in cleared, or a flag from the
// connection's previous request would still count.
CredentialReading ClientAuthenticator::ReadCredentials(const CredentialRequest& request,
                                                       const PasswordLookup& passwords, NtlmAcceptor* ntlm,
                                                       ClientCredentials& credentials) {
  const std::string value = Trim(request.authorization);
  if (value.size() > kMaxAuthorizationSize || request.loginToken.size() > kMaxAuthorizationSize)
    return CredentialReading::TooLarge;
  const int type = request.authType;

  if (TakesBasic(type) && HasScheme(value, "Basic")) {
    if (std::optional<ProxyCredentials> basic = ParseBasicCredentials(value)) {
      credentials.user = std::move(basic->User);
      credentials.password = std::move(basic->Password);
    }
  } else if (TakesDigest(type) && HasScheme(value, "Digest")) {
    if (std::optional<TAuthDigestRequest> digest = AuthDigestGetRequest(value)) {
      // Without a lookup or a stored password this is empty, which CheckDigestResponse refuses.
      const std::string password = passwords ? passwords(digest->username) : std::string();
      const DigestCheckRequest check{*digest, request.method, request.target, request.pathTarget, request.realm,
                                     password};
      switch (CheckDigestResponse(check, nonces_, clock_())) {
        case DigestVerdict::Accepted:
          credentials.user = digest->username;
          // IsUserAuthorized runs the user list's check for Digest too, so the stored password
          // goes along as if the client had sent it.
          credentials.password = password;
          credentials.digestAccepted = true;
          break;
        case DigestVerdict::Stale:
          // User and password stay empty here; the flag is there to be passed on as
          // ChallengeRequest::stale.
          credentials.digestStale = true;
          break;
        case DigestVerdict::Refused:
          break;
      }
    }
  } else if (type == kAuthNtlm && ntlm != nullptr) {
    // The login holds for the connection: a request without a value keeps it.
    if (HasScheme(value, "NTLM") && value.size() > 5) ntlm->ProcessMessage(Trim(std::string_view(value).substr(5)));
    if (ntlm->Accepted()) {
      credentials.user = ntlm->User();
      credentials.ntlmAccepted = true;
    }
  } else if ((type == kAuthForm || type == kAuthFormAccounts) && !request.loginToken.empty()) {
    if (std::optional<std::string> user = tokens_.Find(request.loginToken, request.loginScope, clock_())) {
      credentials.user = std::move(*user);
      credentials.loginAccepted = true;
    }
  }
  // Read means just that the sizes were within bounds. Absent, malformed and wrong credentials end
  // here as well, with no accepted flag set.
  return CredentialReading::Read;
}

std::string ClientAuthenticator::WriteChallengeLines(const ChallengeRequest& request, const NtlmAcceptor* ntlm) {
  const std::string header =
      request.challenger == Challenger::Site ? "WWW-Authenticate: " : "Proxy-Authenticate: ";
  const int type = request.authType;
  std::string basic;
  std::string digest;
  if (TakesBasic(type)) basic = header + "Basic realm=" + QuotedRealm(request.realm) + "\r\n";
  if (TakesDigest(type)) {
    // Each call hands out and records a new nonce, so building the lines changes the table and may
    // push out its oldest nonce.
    digest = header + IssueDigestChallenge(request.realm, request.stale, nonces_, clock_()).Value();
    if (request.challenger == Challenger::Site) {
      std::string domain(request.siteScheme);
      domain += request.realm;
      domain += ':';
      domain += request.sitePort;
      digest += ", domain=" + QuotedRealm(domain) + ", uri=" + QuotedRealm(request.sitePath);
    }
    digest += "\r\n";
  }
  if (type == kAuthNtlm) {
    // Outside the Challenged state the bare scheme word goes out, which invites the client to
    // begin the handshake.
    const bool challenged = ntlm != nullptr && ntlm->GetState() == NtlmAcceptor::State::Challenged;
    return header + (challenged ? "NTLM " + ntlm->ChallengeMessage() : std::string("NTLM")) + "\r\n";
  }
  // Sites name Digest first, content proxies Basic.
  return request.challenger == Challenger::Site ? digest + basic : basic + digest;
}

bool IsUserAuthorized(int authType, const ClientCredentials& credentials,
                      const std::function<bool(std::string_view user, std::string_view password)>& checkUser) {
  switch (authType) {
    case kAuthNone:
      return true;
    case kAuthBasic:
    case kAuthDigest:
    case kAuthBasicOrDigest:
      // A request without usable credentials reaches checkUser with two empty strings; an empty
      // checkUser refuses everyone.
      return checkUser && checkUser(credentials.user, credentials.password);
    case kAuthNtlm:
      return credentials.ntlmAccepted;
    case kAuthForm:
    case kAuthFormAccounts:
      return credentials.loginAccepted;
    default:
      return false;
  }
}

}  // namespace ky
