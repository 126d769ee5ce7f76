// Answers a content proxy makes itself: 403 (refused target, URL keywords,
// per-address limit, the engine's own endpoints), 404 (the origin cannot be
// reached), 407 (proxy authentication) and 501 (unknown method), each with
// a built-in page or the administrator's page file (501: built-in only).
#include "common/KyConstants.h"
#include "common/TextRoutines.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/http/LocalAnswerPages.h"

namespace ky {

namespace {


}  // namespace

std::string ContentProxyClientClass::TargetUrlText(bool withScheme) const {
  std::string host =
      request_.Target.Host.find(':') != std::string::npos ? "[" + request_.Target.Host + "]" : request_.Target.Host;
  std::string url = JoinUrlPath(host + ":" + request_.Target.Port, Path);
  if (!withScheme) return url;
  url.insert(0, request_.Target.Scheme + "://");
  if (!Params.empty()) url += "?" + Params;
  return url;
}

// A refusal ends the connection after its answer.
void ContentProxyClientClass::Answer403() {
  CloseAfterAnswer();
  if (CannotAnswer()) return;
  SendPageAnswer("403 Blocked", permissions_.ErrorPages().Get()->Error403, kProxyBlockedPage, TargetUrlText(false), "");
}

void ContentProxyClientClass::Answer404() {
  if (CannotAnswer()) return;
  SendPageAnswer("404 Server Not Found", permissions_.ErrorPages().Get()->Error404, kProxyUnreachablePage, TargetUrlText(true),
                 "");
}

// The listener's 401 verdict: a proxy asks for its own credentials.
void ContentProxyClientClass::Answer401() {
  if (CannotAnswer()) return;
  const std::string challenge = ClientChallengeLines(
      listener_.Authenticator(), {Challenger::ContentProxy, authType_, kProxyRealm, false, {}, {}, {}});
  SendPageAnswer("407 Proxy Authorization Required", permissions_.ErrorPages().Get()->Error407, kProxyAuthorizationPage, "",
                 challenge);
}

// Built-in only: no page file replaces it.
void ContentProxyClientClass::Answer501() {
  if (CannotAnswer()) return;
  SendPageAnswer("501 Not Implemented", std::string(), kProxyNotImplementedPage, "", "");
}

}  // namespace ky
