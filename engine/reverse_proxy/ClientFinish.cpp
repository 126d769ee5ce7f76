// The pooled life of a site connection and its part of each request's end
// (TProxyConnection runs the end itself): the per-connection and
// per-request resets, the site's books of a request's end.
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "common/KyConstants.h"
#include "platform/SysUtils.h"

namespace ky {

// Site options and the compression window are taken for each client, not
// once for the pooled object: an administrator's change reaches the next
// client whichever object serves it.
void ReverseProxyClientClass::PrepareConnection() {
  const std::shared_ptr<const SiteOptions> options = permissions_.Options().Get();
  TakeKeepAliveSettings(*options);
  persistentCookies_ = options->PersistentCookies;
  absoluteURLTranslation_ = options->AbsoluteURLTranslation;
  const std::shared_ptr<const CompressionSettings> compression = permissions_.Compression().Get();
  TakeCompressionWindow(compression->MinSize, compression->MaxSize);
  TProxyConnection::PrepareConnection();
  rule_ = defaultRule_;
  lookupURL_.clear();
  matchedRuleURL_ = "/";
  ResetProxyRequest();
  requestFinished_ = true;  // no request yet
  siteHost_ = std::string(kDefaultRuleUrl);
  Method.clear();
  Version = "HTTP/1.0";
  requestStartMs_ = MonotonicMs();
  lookupRunning_ = false;
  lookupId_ = 0;
  clientCountry_ = "-";
  clientHostName_ = "-";
  ForgetLimitsSource();
  RefreshRuleLimits();
  urlRewrite_ = permissions_.IsURLRewriteEnabled();
  permissions_.GetHeaderRewriteState(requestHeaderRewrite_, responseHeaderRewrite_);
}

void ReverseProxyClientClass::ResetRequestState() {
  triedServers_.clear();
  choice_.Reset();
  backendScheme_.clear();
  backendHostIsIP_ = false;
  backendPath_.clear();
  backendBasePath_.clear();
  localFailure_ = serverAnswered_ = false;
  mimeType_.clear();
  answerGzip_ = false;
  hotLinkBlocked_ = false;
}

void ReverseProxyClientClass::ReleaseConnection() {
  serverSlot_.Release();
  UnwireBackend();
  ClearReply();
  rule_ = defaultRule_;
  TProxyConnection::ReleaseConnection();
}

// The site's books of a request's end: the access log line and the
// routed server's count (or the wait for one).
void ReverseProxyClientClass::CloseRequestBooks(RequestEnd how, bool open) {
  if (open) {
    // A request that had begun is logged; a connection that never sent one is not.
    if (how != RequestEnd::Closed || request_.Family != mfNone) WriteAccessLogLine();
  }
  serverSlot_.Release();
}

// The back end never answered: that is no fault of the server.
void ReverseProxyClientClass::BeforeTimeoutAnswer() { localFailure_ = true; }

}  // namespace ky
