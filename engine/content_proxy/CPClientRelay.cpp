// The origin's answer on its way to the client: the header block for the
// client (hop-by-hop lines out, the Via line in), then the body relayed
// piece by piece as it arrives, with flow control both ways.
#include <cstdio>

#include "engine/http/HeaderRoutines.h"
#include "common/KyConstants.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/HttpFraming.h"

namespace ky {

namespace {

// The client socket holds at most this much of a relayed body before the
// origin is paused.
constexpr size_t kRelayHighWater = 256 * 1024;

}  // namespace

void ContentProxyClientClass::OriginHeaderEnd() {
  if (Released() || requestFinished_ || backend_ == nullptr) return;
  TouchActivity();
  if (State() != wsConnected || CloseInvoked()) {
    PostClose();
    return;
  }
  const std::vector<std::string>& head = backend_->RcvdHeader();
  const int status = backend_->StatusCode();
  char code[8];
  std::snprintf(code, sizeof code, "%03d", status);
  statusText_ = code;
  replyBlock_ = Version + " " + statusText_ + " " + backend_->ReasonPhrase() + "\r\n";
  HopByHopHeaders hopByHop;
  hopByHop.CollectFrom(head);
  for (size_t i = 1; i < head.size(); ++i) {
    if (hopByHop.IsHopByHop(head[i])) continue;
    replyBlock_ += head[i];
    replyBlock_ += "\r\n";
  }
  answerChunked_ = backend_->Chunked();
  const int64_t length = backend_->ContentLength();
  const bool bodiless = methodGroup_ == cmHead || status == 204 || status == 304 || (status >= 100 && status < 200) ||
                        (!answerChunked_ && length == 0);
  answerNoLength_ = !bodiless && !answerChunked_ && length < 0;
  // A body that ends with the origin's close ends the client's connection.
  if (answerNoLength_ && KeepAlive) {
    KeepAlive = false;
    connectionText_ = "close";
  }
  std::string via(kProductName);
  via += ' ';
  via += kProductVersion;
  SetHeaderValue("Via", via, true, replyBlock_, false);
  // TODO(cache): the cache store decision and the Expires override.
  // TODO(compression): gzip and the content filter buffer the body here.
  replyMode_ = ReplyMode::Relay;
  HookDataSent();
  rechunk_ = FrameRelayedHead(replyBlock_, bodiless, answerChunked_ && !bodiless, status, connectionText_);
  replyStarted_ = true;
  listener_.AddDownloadBytes(SendRelayedHead(replyBlock_));
}

void ContentProxyClientClass::SendRelayed(std::string_view data) {
  if (data.empty() || State() != wsConnected || CloseInvoked()) return;
  SendRelayedPiece(data, rechunk_);
  relayedBytes_ += data.size();
  listener_.AddDownloadBytes(data.size());
  if (BufferedByteCount() > kRelayHighWater && backend_ != nullptr) backend_->PauseReading(false);
}

void ContentProxyClientClass::OriginDocData(std::string_view data) {
  if (Released() || requestFinished_ || backend_ == nullptr) return;
  TouchActivity();
  if (replyMode_ == ReplyMode::Relay) SendRelayed(data);
}

void ContentProxyClientClass::OriginDocEnd() {
  if (Released() || requestFinished_) return;
  if (replyMode_ == ReplyMode::Relay) SendRelayEnd(rechunk_);
}

void ContentProxyClientClass::OriginRequestDone(int error) {
  backendRunning_ = false;
  UnwireBackend();
  if (Released() || requestFinished_) return;
  if (error != 0) {
    if (replyStarted_) {
      // Part of the answer went out: the client can only see the close.
      FailRequest(error);
      return;
    }
    Answer404();
    return;
  }
  backendDone_ = true;
  if (replyMode_ == ReplyMode::Relay) {
    if (BufferedByteCount() == 0) FinishRequest();
  } else if (!replyStarted_) {
    FailRequest(EPROTO);
  }
}

}  // namespace ky
