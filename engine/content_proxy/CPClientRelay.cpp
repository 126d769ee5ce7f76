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

void ContentProxyClientClass::BackendHeaderEnd() {
  if (!BeginAnswerHead()) return;
  const std::vector<std::string>& head = backend_->RcvdHeader();
  const int status = backend_->StatusCode();
  for (size_t i = 1; i < head.size(); ++i) {
    if (answerHopByHop_.IsHopByHop(head[i])) continue;
    replyBlock_ += head[i];
    replyBlock_ += "\r\n";
  }
  answerChunked_ = backend_->Chunked();
  const int64_t length = backend_->ContentLength();
  const bool bodiless = request_.Family == mfHead || status == 204 || status == 304 ||
                        (status >= 100 && status < 200) || (!answerChunked_ && length == 0);
  answerNoLength_ = !bodiless && !answerChunked_ && length < 0;
  // A body that ends with the origin's close ends the client's connection.
  if (answerNoLength_ && KeepAlive) CloseAfterAnswer();
  std::string via(kProductName);
  via += ' ';
  via += kProductVersion;
  SetHeaderValue("Via", via, true, replyBlock_, false);
  if (StoreBackendAnswer()) return;
  // TODO(compression): gzip and the content filter buffer the body here.
  StartRelayedAnswer(bodiless, answerChunked_ && !bodiless, status, /*connectionLinesAbsent=*/false);
}

void ContentProxyClientClass::CountListenerBytes(uint64_t bytes, bool download) {
  download ? listener_.AddDownloadBytes(bytes) : listener_.AddUploadBytes(bytes);
}

}  // namespace ky
