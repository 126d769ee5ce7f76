// Client authentication of a proxy connection: the shared steps both
// proxies take with the authentication layer (ClientAuthentication.h).
#include "engine/auth/HostAccounts.h"
#include "engine/pipeline/ProxyConnection.h"

namespace ky {

// Has to run before ClientAuthorized and ClientChallengeLines, which work from what it leaves in
// credentials_, request_ and ntlm_.
void TProxyConnection::ReadClientCredentials(ClientAuthenticator& authenticator, const CredentialRequest& request,
                                             const ClientAuthenticator::PasswordLookup& passwords) {
  // The acceptor is made once and kept, because an NTLM handshake spans several requests of one
  // connection and its state must last between them.
  if (request.authType == kAuthNtlm && ntlm_ == nullptr) {
    ntlm_ = std::make_unique<NtlmAcceptor>([](std::string_view user) { return HostAccounts::DataFolder().Find(user); });
  }
  // Starts empty so that an earlier request's user or stale mark cannot carry over.
  credentials_ = ClientCredentials{};
  NtlmAcceptor* ntlm = request.authType == kAuthNtlm ? ntlm_.get() : nullptr;
  if (authenticator.ReadCredentials(request, passwords, ntlm, credentials_) == CredentialReading::TooLarge) {
    credentialsTooLarge_ = true;
    return;
  }
  if (!credentials_.user.empty()) {
    request_.UserName = credentials_.user;
    request_.Password = credentials_.password;
  }
}

bool TProxyConnection::ClientAuthorized(int authType,
                                        const std::function<bool(std::string_view, std::string_view)>& checkUser) {
  // Admits without a check and leaves UserAdmitted as it was.
  if (authType == kAuthNone) return true;
  // The name and password are taken from request_ as they stand now and put into a copy, so
  // credentials_ stays as it was read.
  ClientCredentials credentials = credentials_;
  credentials.user = request_.UserName;
  credentials.password = request_.Password;
  request_.UserAdmitted = IsUserAuthorized(authType, credentials, checkUser);
  return request_.UserAdmitted;
}

std::string TProxyConnection::ClientChallengeLines(ClientAuthenticator& authenticator, ChallengeRequest request) {
  request.stale = credentials_.digestStale;
  if (request.authType == kAuthNtlm && ntlm_ != nullptr && ntlm_->GetState() == NtlmAcceptor::State::Challenged) {
    // The handshake's next message must come on this connection.
    KeepAlive = true;
    connectionText_ = "keep-alive";
  }
  return authenticator.WriteChallengeLines(request, ntlm_.get());
}

}  // namespace ky
