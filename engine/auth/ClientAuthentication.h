// Client authentication of both proxies: a site asks with 401 and
// WWW-Authenticate, a content proxy with 407 and Proxy-Authenticate, for
// the same schemes. This layer reads a request's credentials from its
// Authorization (or Proxy-Authorization) value, checks Digest responses
// and keeps the connection's NTLM handshake, writes the challenge lines,
// and decides whether the user may pass. The user lists, the host's
// accounts and the form-login tokens are asked through small interfaces.
//
// The way of a request:
//   header end  -> ReadClientCredentials (Basic, Digest, NTLM, login token)
//   verdict     -> IsUserAuthorized (by the rule's or instance's type)
//   refused     -> WriteChallengeLines into the 401 or 407 answer
//   login POST  -> FormLogin.h (type 5: the rule's users; type 6: PAM)
//
// One ClientAuthenticator serves a listener (its Digest nonces and login
// tokens); it is thread-safe. An NtlmAcceptor belongs to one connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/auth/DigestCheck.h"
#include "engine/auth/FormLogin.h"
#include "engine/auth/NtlmAcceptor.h"

namespace ky {

// Authentication types of site rules (0 to 6) and content proxies (0 to 4).
enum ClientAuthType : int {
  kAuthNone = 0,
  kAuthBasic = 1,
  kAuthDigest = 2,
  kAuthBasicOrDigest = 3,
  kAuthNtlm = 4,
  kAuthForm = 5,          // HTML form against the rule's users
  kAuthFormAccounts = 6,  // HTML form against the host's accounts
};

// A credential value longer than this is answered 431.
inline constexpr size_t kMaxAuthorizationSize = 4096;

// Who asks: the header name of the challenge and the order of the Basic
// and Digest lines differ.
enum class Challenger { Site, ContentProxy };

struct CredentialRequest {
  int authType = kAuthNone;
  std::string_view authorization;  // the Authorization or Proxy-Authorization value
  std::string_view loginToken;     // the login cookie's value (sites)
  std::string_view method;
  std::string_view target;  // the request target as the request line gave it
  std::string_view realm;   // the realm our challenges named
  std::string_view pathTarget = {};  // a proxy's absolute target as path and query
  std::string_view loginScope = {};  // the rule a login token must have been issued for
};

// What a request proved. `user` and `password` are what the Basic value
// gave, or the Digest user with the stored password once the response was
// right, or the NTLM or login-token user (password empty).
struct ClientCredentials {
  std::string user;
  std::string password;
  bool digestAccepted = false;
  bool digestStale = false;  // a right response on an old nonce: challenge with stale=true
  bool ntlmAccepted = false;
  bool loginAccepted = false;  // a known login token

  // As new, keeping the strings' memory for the next request.
  void Clear() {
    user.clear();
    password.clear();
    digestAccepted = digestStale = ntlmAccepted = loginAccepted = false;
  }
};

enum class CredentialReading { Read, TooLarge };

struct ChallengeRequest {
  Challenger challenger = Challenger::Site;
  int authType = kAuthNone;
  std::string_view realm;
  bool stale = false;
  // Sites add the Digest protection space: domain="<scheme>://<realm>:<port>"
  // and uri="<path>".
  std::string_view siteScheme;  // "http://" or "https://"
  std::string_view sitePort;
  std::string_view sitePath;
};

class ClientAuthenticator {
 public:
  // The stored password of a user (empty when there is none), for Digest.
  using PasswordLookup = std::function<std::string(std::string_view user)>;

  explicit ClientAuthenticator(AuthClock clock = SystemSeconds) : clock_(std::move(clock)) {}

  // Reads the request's credentials into `credentials` by the type: Basic
  // for 1 and 3, Digest for 2 and 3, NTLM for 4 (through the connection's
  // acceptor, which keeps its login across the connection's requests), the
  // login token for 5 and 6. Credentials of another scheme are ignored.
  CredentialReading ReadCredentials(const CredentialRequest& request, const PasswordLookup& passwords,
                                    NtlmAcceptor* ntlm, ClientCredentials& credentials);

  // The challenge lines (each with CR LF) of a 401 or 407 answer; none for
  // types 0, 5 and 6. The NTLM line carries the acceptor's challenge while
  // its handshake waits for the Type 3.
  std::string WriteChallengeLines(const ChallengeRequest& request, const NtlmAcceptor* ntlm);

  DigestNonceTable& Nonces() { return nonces_; }
  FormLoginTokens& LoginTokens() { return tokens_; }
  int64_t Now() const { return clock_(); }

 private:
  AuthClock clock_;
  DigestNonceTable nonces_;
  FormLoginTokens tokens_;
};

// Whether the user may pass, by the type: 0 passes; 1 to 3 the user list's
// check of user and password; 4 the NTLM login; 5 and 6 a known login
// token; any other type fails.
bool IsUserAuthorized(int authType, const ClientCredentials& credentials,
                      const std::function<bool(std::string_view user, std::string_view password)>& checkUser);

}  // namespace ky
