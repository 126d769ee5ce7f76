// The origin's answer on its way to the client: the header block for the
// client (hop-by-hop lines out, the Via line in), the choice of compression
// and of the content filter, then the body relayed piece by piece as it
// arrives, with flow control both ways, or collected whole by the shared
// part (engine/pipeline/ProxyCompression.cpp) for the filter and gzip.
#include <cstdio>

#include "engine/http/HeaderRoutines.h"
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

bool ContentProxyClientClass::AnswerBodiless(int status) const {
  return request_.Family == mfHead || status == 204 || status == 304 || (status >= 100 && status < 200) ||
         (!answerChunked_ && !answerNoLength_ && answerLength_ == 0);
}

void ContentProxyClientClass::BackendHeaderEnd() {
  if (!BeginAnswerHead()) return;
  const std::vector<std::string>& head = backend_->RcvdHeader();
  const int status = backend_->StatusCode();
  answerEncoded_ = answerGzip_ = false;
  for (size_t i = 1; i < head.size(); ++i) {
    const std::string& line = head[i];
    if (answerHopByHop_.IsHopByHop(line)) continue;
    if (HeaderNameIs(line, "Content-Encoding")) {
      answerEncoded_ = true;
      answerGzip_ = Trim(HeaderValue(line)) == "gzip";
    }
    replyBlock_ += line;
    replyBlock_ += "\r\n";
  }
  answerChunked_ = backend_->Chunked();
  answerLength_ = request_.Family == mfHead ? 0 : backend_->ContentLength();
  answerNoLength_ = request_.Family != mfHead && !answerChunked_ && answerLength_ < 0;
  const bool bodiless = AnswerBodiless(status);
  if (bodiless) answerNoLength_ = false;
  std::string via(kProductName);
  via += ' ';
  via += kProductVersion;
  SetHeaderValue("Via", via, true, replyBlock_, false);
  // The media type without its parameters; none is HTML.
  const std::string_view contentType = backend_->ContentType();
  answerContentType_.assign(contentType);
  std::string type;
  MediaTypeOf(contentType, type);
  if (type.empty()) type = "text/html";
  const int level =
      request_.GzipAccepted ? static_cast<int>(StrToInt64Def(permissions_.Compression().Get()->LevelOf(type), 0)) : 0;
  ChooseCompression(level, answerEncoded_, status, bodiless);
  // The content filter reads HTML pages.
  pageFilter_.reset();
  if (!bodiless && type == "text/html") {
    std::shared_ptr<const ContentProxyPermissions::CompiledKeywordFilters> filters = permissions_.KeywordFilters();
    if (filters->Source->ContentFilterEnabled && !filters->ContentKeywords.Empty()) {
      pageFilter_ = std::move(filters);
      CollectWholePage(/*refuseLarger=*/true);
    }
  }
  // A page the filter reads is never stored: a held copy would skip it.
  if (pageFilter_ == nullptr && StoreBackendAnswer()) return;
  if (BeginBufferedReply()) return;
  // A body that ends with the origin's close ends the client's connection.
  if (answerNoLength_ && KeepAlive) CloseAfterAnswer();
  StartRelay();
}

void ContentProxyClientClass::StartRelay() {
  const int status = backend_ != nullptr ? backend_->StatusCode() : 200;
  const bool bodiless = AnswerBodiless(status);
  StartRelayedAnswer(bodiless, answerChunked_ && !bodiless, status, /*connectionLinesAbsent=*/false);
}

void ContentProxyClientClass::CountListenerBytes(uint64_t bytes, bool download) {
  download ? listener_.AddDownloadBytes(bytes) : listener_.AddUploadBytes(bytes);
}

}  // namespace ky
