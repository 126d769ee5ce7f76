// Answers a site makes itself: 401 (the login form for HTML-form rules),
// 403, 404 "Target Server Not Found" (with the failover to the next
// back-end server) and 501, each with a built-in page or the site's custom
// page file; and the listener's overload answer to a request that waited
// too long for a server at its cap.
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/http/LocalAnswerPages.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/SysUtils.h"

namespace ky {

void ReverseProxyClientClass::Answer401() {
  if (authType_ == kAuthForm || authType_ == kAuthFormAccounts) {
    AnswerLoginForm();
    return;
  }
  if (CannotAnswer()) return;
  const std::string challenge =
      ClientChallengeLines(listener_.Site().Authenticator(),
                           {Challenger::Site, authType_, requestHost_, false, https_ ? "https://" : "http://",
                            listenerPort_, Path});
  SendPageAnswer("401 Authorization Required", permissions_.ErrorPages().Get()->Error401, kSiteAuthorizationPage, "", challenge);
}

void ReverseProxyClientClass::Answer403() {
  if (CannotAnswer()) return;
  SendPageAnswer("403 Blocked", permissions_.ErrorPages().Get()->Error403, kSiteBlockedPage,
                 JoinUrlPath(requestHostAndPort_, Path), "");
}

void ReverseProxyClientClass::Answer404() {
  // A chosen server failed for a reason that is not ours.
  const bool serverFailed =
      !localFailure_ && !serverAnswered_ && !choice_.Host.empty() && !choice_.Redirect && verdict_ != hg404;
  // Failover, when the next server can have the whole request and no
  // server may have acted on it already: the failure counts, and the
  // listener is asked again without the servers tried so far.
  if (serverFailed && !replyStarted_ && RequestMayGoAgain()) {
    permissions_.ServerPool().AddServerFailure(choice_.Host, choice_.Port);
    std::string tried = backendScheme_ == "https" ? "ssl://" : "http://";
    tried += QuickLowerCase(JoinUrlPath(choice_.Host + ":" + choice_.Port, choice_.Path));
    triedServers_.push_back(std::move(tried));
    choice_ = BackEndChoice{};
    backendPath_.clear();
    backendBasePath_.clear();
    ProcessRequest();
    return;
  }
  if (CannotAnswer()) return;
  // A body went out that was not kept, or a request that is not
  // idempotent reached the server: no other server may have it, so the
  // failure counts and the 404 page answers at once.
  if (serverFailed) permissions_.ServerPool().AddServerFailure(choice_.Host, choice_.Port);
  std::string url = https_ ? "https://" : "http://";
  url += JoinUrlPath(requestHostAndPort_, Path);
  if (!Params.empty()) url += "?" + Params;
  SendPageAnswer("404 Server Not Found", permissions_.ErrorPages().Get()->Error404, kSiteNotFoundPage, url, "");
}

// The request waited for a server at its cap for the whole request
// time-out: the listener's overload answer, as a client over its client
// limit gets it. A room handed over meanwhile goes to the next waiter.
bool ReverseProxyClientClass::AnswerWaitTimeout() {
  if (!serverSlot_.Waiting()) return false;
  CancelSuspension();
  serverSlot_.Release();
  SendOverloadAnswer();
  return true;
}

void ReverseProxyClientClass::Answer501() {
  if (CannotAnswer()) return;
  SendPageAnswer("501 Not Implemented", permissions_.ErrorPages().Get()->Error501, kSiteNotImplementedPage, "", "");
}

}  // namespace ky
