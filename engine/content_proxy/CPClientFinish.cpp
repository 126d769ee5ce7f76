// The pooled life of a content-proxy connection and the end of each
// request: the per-connection reset, the request time-out, keep-alive with
// pipelined requests, the close, and the hand-back of the outgoing client.
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/SysUtils.h"

namespace ky {

void ContentProxyClientClass::SetBackendClient(cproxyClient* client) {
  if (backend_ != nullptr && backend_ != client) backend_->OwnerConnection = nullptr;
  backend_ = client;
  if (backend_ != nullptr) backend_->OwnerConnection = this;
}

void ContentProxyClientClass::PrepareConnection() {
  TProxyConnection::PrepareConnection();
  KeepAliveTimeoutMs = keepAliveTimeout_ > 0 ? static_cast<uint64_t>(keepAliveTimeout_) * 1000 : 0;
  returning_ = false;
  clientCountry_ = "-";
  clientHostName_.clear();
  hostLookupId_ = 0;
  ResetRequestState();
  requestFinished_ = true;  // no request yet
}

void ContentProxyClientClass::ResetRequestState() {
  requestFinished_ = false;
  methodGroup_ = cmNone;
  absoluteTarget_ = false;
  target_ = ContentTarget{};
  targetAddress_.clear();
  badTarget_ = false;
  lookupId_ = 0;
  resolving_ = false;
  userName_.clear();
  password_.clear();
  authorizationValue_.clear();
  authType_ = 0;
  ipTicket_ = ContentProxyPermissions::ClientIPTicket{};
  forwardHeader_.clear();
  hostLineSeen_ = false;
  connectionText_ = "close";
  gzipAccepted_ = false;
  passThrough_ = false;
  processing_ = false;
  verdict_ = hgSendDoc;
  bodyRelay_ = false;
  bodyHeadSent_ = false;
  bodyExpected_ = bodyReceived_ = 0;
  replyMode_ = ReplyMode::None;
  replyStarted_ = false;
  backendDone_ = false;
  replyBlock_.clear();
  statusText_.clear();
  answerChunked_ = rechunk_ = answerNoLength_ = false;
  relayedBytes_ = 0;
}

void ContentProxyClientClass::ReleaseConnection() {
  CancelLookups();
  UnwireBackend();
  forwardHeader_.clear();
  TProxyConnection::ReleaseConnection();
}

void ContentProxyClientClass::CheckTimeout(TWorkerThreadBase& worker) {
  TProxyConnection::CheckTimeout(worker);
  if (Finished() || ClosePending() || requestFinished_ || RequestState != 2 || InCloseWait()) return;
  if (requestTimeout_ <= 0) return;
  if (MonotonicMs() - GetLastActivity() < static_cast<uint64_t>(requestTimeout_) * 1000) return;
  if (!replyStarted_ && !BodyIncomplete()) {
    // The origin never answered: the client gets the 404 page.
    CancelLookups();
    Resume();
    AbortBackend();
    Answer404();
    return;
  }
  PostClose();
}

void ContentProxyClientClass::LeaveClientIP() {
  if (ipTicket_.Counted) permissions_.Limits().LeaveClientIP(ClientAddress, ipTicket_);
}

void ContentProxyClientClass::FinishRequest() {
  if (requestFinished_ || Released()) return;
  requestFinished_ = true;
  CancelLookups();
  if (backendRunning_) {
    AbortBackend();
  } else {
    UnwireBackend();
  }
  if (backend_ != nullptr) backend_->ResumeReading();
  LeaveClientIP();
  // TODO(logs): the W3C access-log line of the request when the instance
  // logs in mode 2.
  ContinueAfterRequest();
}

// The request cannot go on: the origin request is dropped and the client's
// connection reset (it may have seen part of an answer).
void ContentProxyClientClass::FailRequest(int) {
  AbortBackend();
  CancelLookups();
  if (!requestFinished_) {
    requestFinished_ = true;
    LeaveClientIP();
  }
  KeepAlive = false;
  ClearReply();
  if (State() != wsClosed) Abort();
}

void ContentProxyClientClass::RequestClose() {
  if (returning_) return;
  returning_ = true;
  AbortBackend();
  CancelLookups();
  if (!requestFinished_) {
    requestFinished_ = true;
    LeaveClientIP();
  }
  ClearReply();
  ReturnToWorker();
}

TProxyBackendClient* ContentProxyClientClass::Backend() const { return backend_; }

uintptr_t ContentProxyClientClass::DetachBackendClientForReturn() {
  cproxyClient* client = backend_;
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
