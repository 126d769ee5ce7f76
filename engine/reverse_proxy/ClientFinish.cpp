// The pooled life of a site connection and the end of each request: the
// per-connection reset, the request time-out, keep-alive with pipelined
// requests, the close, and the hand-back of the back-end client.
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "common/KyConstants.h"
#include "platform/SysUtils.h"

namespace ky {

void ReverseProxyClientClass::SetBackendClient(rproxyClient* client) {
  if (backend_ != nullptr && backend_ != client) backend_->OwnerConnection = nullptr;
  backend_ = client;
  if (backend_ != nullptr) backend_->OwnerConnection = this;
}

void ReverseProxyClientClass::PrepareConnection() {
  TProxyConnection::PrepareConnection();
  KeepAliveTimeoutMs = keepAliveTimeout_ > 0 ? static_cast<uint64_t>(keepAliveTimeout_) * 1000 : 0;
  returning_ = false;
  rule_ = defaultRule_;
  lookupURL_.clear();
  matchedRuleURL_ = "/";
  ResetRequestState();
  requestFinished_ = true;  // no request yet
  siteHost_ = std::string(kDefaultRuleUrl);
  Method.clear();
  Version = "HTTP/1.0";
  requestStartMs_ = MonotonicMs();
  lookupRunning_ = false;
  lookupId_ = 0;
  clientCountry_ = "-";
  clientHostName_ = "-";
  limitsRule_ = nullptr;
  RefreshRuleLimits();
  urlRewrite_ = permissions_.IsURLRewriteEnabled();
  permissions_.GetHeaderRewriteState(requestHeaderRewrite_, responseHeaderRewrite_);
}

void ReverseProxyClientClass::ResetRequestState() {
  requestFinished_ = false;
  requestKind_ = rkNone;
  passThrough_ = false;
  verdict_ = hgSendDoc;
  ipTicket_ = ClientIPTicket{};
  hostValue_.clear();
  userName_.clear();
  password_.clear();
  cookieText_.clear();
  serverId_.clear();
  hasServerId_ = false;
  formLoginCookie_.clear();
  forwardedFor_.clear();
  forwardSpare_.swap(forwardHeader_);  // kept for the next request's lines
  forwardHeader_.clear();
  triedServers_.clear();
  choice_ = BackEndChoice{};
  backendScheme_.clear();
  backendHostIsIP_ = false;
  backendPath_.clear();
  backendBasePath_.clear();
  localFailure_ = false;
  bodyRelay_ = false;
  bodyHeadSent_ = false;
  bodyExpected_ = bodyReceived_ = 0;
  replyMode_ = ReplyMode::None;
  replyStarted_ = false;
  backendDone_ = false;
  replyBlock_.clear();
  statusText_.clear();
  mimeType_.clear();
  answerChunked_ = rechunk_ = answerGzip_ = answerNoLength_ = false;
  answerLength_ = -1;
  buffered_.clear();
  relayedBytes_ = 0;
  compressionLevel_ = 0;
  replyBytesSent_ = 0;
  hotLinkBlocked_ = false;
  sendHeld_ = receiveHeld_ = false;
  bandwidthExceeded_ = false;
}

void ReverseProxyClientClass::ReleaseConnection() {
  UnwireBackend();
  ClearReply();
  buffered_.clear();
  buffered_.shrink_to_fit();
  forwardHeader_.clear();
  forwardSpare_.clear();
  rule_ = defaultRule_;
  TProxyConnection::ReleaseConnection();
}

void ReverseProxyClientClass::CheckTimeout(TWorkerThreadBase& worker) {
  TProxyConnection::CheckTimeout(worker);
  if (Finished() || ClosePending() || requestFinished_ || RequestState != 2 || InCloseWait()) return;
  if (requestTimeout_ <= 0) return;
  if (MonotonicMs() - GetLastActivity() < static_cast<uint64_t>(requestTimeout_) * 1000) return;
  if (!replyStarted_ && !BodyIncomplete()) {
    // The back end never answered: the client gets the 404 page, and the
    // server is not blamed for it.
    localFailure_ = true;
    AbortBackend();
    Answer404();
    return;
  }
  PostClose();
}

void ReverseProxyClientClass::FinishRequest() {
  if (requestFinished_ || Released()) return;
  requestFinished_ = true;
  if (backendRunning_) {
    AbortBackend();
  } else {
    UnwireBackend();
  }
  if (backend_ != nullptr) backend_->ResumeReading();
  if (ipTicket_.Counted && rule_ != nullptr) rule_->Limits().LeaveClientIP(ClientAddress, ipTicket_);
  WriteAccessLogLine();
  SetAttachedServer(false);
  // Holds of this request end with it.
  sendHeld_ = false;
  if (receiveHeld_) ReleaseHolds();
  ContinueAfterRequest();
}

// The request cannot go on: the back end is dropped and the client's
// connection reset (it may have seen part of an answer).
void ReverseProxyClientClass::FailRequest(int) {
  AbortBackend();
  SetAttachedServer(false);
  if (!requestFinished_) {
    requestFinished_ = true;
    if (ipTicket_.Counted && rule_ != nullptr) rule_->Limits().LeaveClientIP(ClientAddress, ipTicket_);
    WriteAccessLogLine();
  }
  KeepAlive = false;
  ClearReply();
  if (State() != wsClosed) Abort();
}

void ReverseProxyClientClass::RequestClose() {
  if (returning_) return;
  returning_ = true;
  AbortBackend();
  SetAttachedServer(false);
  if (!requestFinished_) {
    requestFinished_ = true;
    if (ipTicket_.Counted && rule_ != nullptr) rule_->Limits().LeaveClientIP(ClientAddress, ipTicket_);
    // A request that had begun is logged; a connection that never sent one is not.
    if (requestKind_ != rkNone) WriteAccessLogLine();
  }
  ClearReply();
  ReturnToWorker();
}

TProxyBackendClient* ReverseProxyClientClass::Backend() const { return backend_; }

uintptr_t ReverseProxyClientClass::DetachBackendClientForReturn() {
  rproxyClient* client = backend_;
  if (client != nullptr) {
    UnwireBackend();
    // A request still running cannot hand its connection on.
    if (client->State() != httpReady) client->Abort();
    client->OwnerConnection = nullptr;
  }
  backend_ = nullptr;
  return reinterpret_cast<uintptr_t>(client);
}

}  // namespace ky
