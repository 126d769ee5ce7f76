// The pooled life of a proxy connection and the end of each request, the
// same for both proxies: the lent back-end client, the request time-out,
// the end of an answered, failed or closed request with keep-alive and
// pipelining, and the hand-back of the back-end client. Each proxy keeps
// its own books of a request's end (CloseRequestBooks).
#include <algorithm>
#include <cerrno>

#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "platform/SysUtils.h"

namespace ky {

void TProxyConnection::AttachBackendClient(TProxyBackendClient* client) {
  if (backend_ != nullptr && backend_ != client) backend_->OwnerConnection = nullptr;
  backend_ = client;
  if (backend_ != nullptr) backend_->OwnerConnection = this;
}

void TProxyConnection::PrepareConnection() {
  THttpMTConnection::PrepareConnection();
  KeepAliveTimeoutMs = keepAliveTimeout_ > 0 ? static_cast<uint64_t>(keepAliveTimeout_) * 1000 : 0;
  returning_ = false;
  discardingBody_ = false;
}

// Strings are cleared, not replaced: they keep their memory for the next
// request.
void TProxyConnection::ResetProxyRequest() {
  requestFinished_ = false;
  CancelSuspension();
  verdict_ = hgSendDoc;
  passThrough_ = false;
  // connectionText_ is settled by every request's intake.
  request_.Reset();
  keptBody_.clear();
  sendAgainOnNewConnection_ = false;
  cacheShortageEased_ = cacheLookedUp_ = false;
  WipeTakenBody();
  // Lookups and fills happen only for a request with a key.
  if (!cacheKey_.empty()) {
    cacheKey_.clear();
    DropCacheEntries();
  }
  credentials_.Clear();
  credentialsTooLarge_ = false;
  replyMode_ = ReplyMode::None;
  replyStarted_ = false;
  backendDone_ = false;
  replyBlock_.clear();
  statusText_.clear();
  answerChunked_ = rechunk_ = answerNoLength_ = false;
  relayedBytes_ = 0;
  answerLength_ = -1;
  buffered_.clear();
  compressionLevel_ = compressionTypeLevel_ = 0;
  wholePage_ = refuseLargerPage_ = false;
  replyBytesSent_ = 0;
  sendHeld_ = receiveHeld_ = false;
  ResetRequestState();
}

void TProxyConnection::FreeIdleMemory() {
  std::string().swap(replyBlock_);
  std::string().swap(statusText_);
  std::string().swap(cacheHead_);
  if (!pumpActive_) std::string().swap(pumpBody_);
  std::string().swap(bodyPiece_);
  std::string().swap(keptBody_);
  if (backend_ != nullptr && !backendRunning_) backend_->FreeIdleMemory();
}

void TProxyConnection::UnwireBackend() {
  if (backend_ != nullptr) backend_->ClearWiredEvents();
}

void TProxyConnection::AbortBackend() {
  if (backend_ == nullptr) return;
  UnwireBackend();
  if (backendRunning_ || backend_->State() != httpReady) backend_->Abort();
  backend_->ResumeReading();
  backendRunning_ = false;
}

void TProxyConnection::CheckTimeout(TWorkerThreadBase& worker) {
  THttpMTConnection::CheckTimeout(worker);
  if (Finished() || ClosePending()) return;
  const uint64_t now = MonotonicMs();
  if (discardingBody_) {
    if (now - discardSinceMs_ < kDiscardBodyTimeoutMs) return;
    // The rest of the body is too slow to wait for: the lingering close,
    // whose time counts from the answer's end, as for a connection told
    // close (it has passed: the connection ends at the next check).
    discardingBody_ = false;
    RequestState = 0;
    KeepAlive = false;
    StartCloseWait(discardSinceMs_);
    return;
  }
  if (requestFinished_ || RequestState != 2 || InCloseWait()) return;
  if (!WaitsForRequestBody()) {
    // Time the body is held on our side does not count against the client.
    bodyReadMs_ = now;
  } else {
    bodyWaitedMs_ += now - bodyCheckMs_;
    if (now - bodyReadMs_ >= RequestBodyReadTimeoutMs() || RequestBodyTooSlow()) {
      AnswerRequestBodyTimeout();
      return;
    }
  }
  bodyCheckMs_ = now;
  if (requestTimeout_ <= 0) return;
  if (now - GetLastActivity() < static_cast<uint64_t>(requestTimeout_) * 1000) return;
  if (RequestSuspended() && AnswerWaitTimeout()) return;
  if (!replyStarted_ && replyMode_ != ReplyMode::Buffered && !BodyIncomplete()) {
    // The back end (or a suspended stage) never answered: the client gets
    // the 404 page. (An answer being collected is cut: closed below.)
    CancelSuspension();
    BeforeTimeoutAnswer();
    AbortBackend();
    Answer404();
    return;
  }
  PostClose();
}

bool TProxyConnection::WaitsForRequestBody() const {
  if (!BodyIncomplete() || BodyWaits() || RequestSuspended() || HoldReceiving()) return false;
  if (request_.BodyRelay) return request_.BodyHeadSent && backendRunning_ && backend_ != nullptr && backend_->BodyBytesQueued() == 0;
  return !replyStarted_;  // read and dropped before a local answer
}

uint64_t TProxyConnection::RequestBodyReadTimeoutMs() const {
  const uint64_t requestTimeoutMs = requestTimeout_ > 0 ? static_cast<uint64_t>(requestTimeout_) * 1000 : 0;
  return requestTimeoutMs > 0 && requestTimeoutMs < kRequestBodyReadTimeoutMs ? requestTimeoutMs
                                                                              : kRequestBodyReadTimeoutMs;
}

bool TProxyConnection::RequestBodyTooSlow() const {
  const uint64_t received = static_cast<uint64_t>(std::max<int64_t>(request_.BodyReceived, 0));
  return bodyWaitedMs_ > RequestBodyReadTimeoutMs() + received * 1000 / kMinimumRequestBodyRate;
}

void TProxyConnection::AnswerRequestBodyTimeout() {
  AbortBackend();
  if (replyStarted_) {
    FailRequest(ETIMEDOUT);
    return;
  }
  CloseAfterAnswer();
  SendLocalAnswer("408 Request Timeout", "408 Request Timeout\r\n", "text/plain", "");
}

void TProxyConnection::FinishRequest() {
  if (requestFinished_ || Released()) return;
  requestFinished_ = true;
  CancelSuspension();
  DropCacheEntries();
  if (backendRunning_) {
    AbortBackend();
  } else {
    UnwireBackend();
  }
  if (backend_ != nullptr) backend_->ResumeReading();
  LeaveClientIP();
  CloseRequestBooks(RequestEnd::Answered, true);
  // Holds of this request end with it.
  sendHeld_ = false;
  if (receiveHeld_) ReleaseHolds();
  ContinueAfterRequest();
}

void TProxyConnection::FailRequest(int) {
  AbortBackend();
  DropCacheEntries();
  const bool open = !requestFinished_;
  requestFinished_ = true;
  CancelSuspension();
  LeaveClientIP();
  CloseRequestBooks(RequestEnd::Failed, open);
  KeepAlive = false;
  ClearReply();
  if (State() != wsClosed) Abort();
}

void TProxyConnection::RequestClose() {
  if (returning_) return;
  returning_ = true;
  AbortBackend();
  DropCacheEntries();
  const bool open = !requestFinished_;
  requestFinished_ = true;
  CancelSuspension();
  LeaveClientIP();
  CloseRequestBooks(RequestEnd::Closed, open);
  ClearReply();
  ReturnToWorker();
}

uintptr_t TProxyConnection::DetachBackendClientForReturn() {
  TProxyBackendClient* client = backend_;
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
