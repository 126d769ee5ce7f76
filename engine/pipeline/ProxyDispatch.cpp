// The dispatch tail of both proxies: the listener's verdict carried out,
// the request body read before a local answer, the hand-over to the
// back-end request, whether a local answer can still be made, and the
// answer to a request that found no descriptor.
#include <openssl/crypto.h>

#include "engine/http/LocalAnswerPages.h"
#include "engine/pipeline/ProxyConnection.h"
#include "platform/ThrottledLog.h"

namespace ky {

void TProxyConnection::ProcessGet() {
  if (request_.BodyExpected > 0) {
    ProcessPost();
    return;
  }
  FollowDocumentVerdict(false);
}

void TProxyConnection::ProcessHead() { FollowDocumentVerdict(true); }

void TProxyConnection::FollowDocumentVerdict(bool head) {
  request_.BodyRelay = false;
  if (AnswerBeforeVerdict(false)) return;
  verdictWay_ = head ? VerdictWay::Head : VerdictWay::Document;
  ContinueAfterUserCheck(CheckUser());
}

void TProxyConnection::ProcessPost() {
  request_.BodyRelay = false;
  // The body's first byte is awaited from now.
  bodyReadMs_ = bodyCheckMs_ = MonotonicMs();
  bodyWaitedMs_ = 0;
  if (AnswerBeforeVerdict(true)) return;
  verdictWay_ = VerdictWay::Post;
  ContinueAfterUserCheck(CheckUser());
}

void TProxyConnection::ContinueAfterUserCheck(THttpGetFlag flag) {
  if (flag == hgWillSendMySelf) return;  // the check resumes the request later
  if (flag == hgSendDoc && verdictWay_ != VerdictWay::Post) {
    LookUpAndFollowVerdict(false);
    return;
  }
  if (flag == hgSendDoc) {
    flag = hg404;
    TriggerPostDocument(flag);
  }
  if (flag == hgWillSendMySelf && RequestSuspended()) return;
  ContinueAfterVerdict(flag);
}

void TProxyConnection::LookUpAndFollowVerdict(bool again) {
  const bool head = verdictWay_ == VerdictWay::Head;
  THttpGetFlag flag = hgSendDoc;
  if (!lookupAfterVerdict_ && AnswerFromCache(head)) return;
  // A lookup after the verdict runs again with the verdict it followed.
  if (!again || !lookupAfterVerdict_) head ? TriggerHeadDocument(flag) : TriggerGetDocument(flag);
  if (lookupAfterVerdict_ && flag == hgSendDoc && AnswerFromCache(head)) return;
  if (flag == hgWillSendMySelf && RequestSuspended()) return;
  ContinueAfterVerdict(flag);
}

void TProxyConnection::ContinueAfterVerdict(THttpGetFlag flag) {
  verdict_ = flag;
  if (AnswerRedirect()) return;
  if (verdictWay_ == VerdictWay::Post) {
    FollowPostVerdict(flag);
  } else {
    DispatchByVerdict(flag);
  }
}

void TProxyConnection::DispatchByVerdict(THttpGetFlag flag) {
  switch (flag) {
    case hgSendDoc:
    case hgAcceptData:
      SendDocument();
      break;
    case hgWillSendMySelf:
      break;
    case hg404:
      Answer404();
      break;
    case hg401:
      Answer401();
      break;
    case hg403:
      Answer403();
      break;
    default:
      if (!KeepAlive) CloseDelayed();
      break;
  }
}

bool TProxyConnection::EnterCountedClientIP(std::shared_ptr<ConnectionLimits> limits) {
  LeaveClientIP();
  const bool within = limits->EnterClientIP(ClientAddress, clientIPTicket_);
  if (clientIPTicket_.Counted) clientIPLimits_ = std::move(limits);
  return within;
}

void TProxyConnection::AnswerOverClientIPLimit() {
  CloseAfterAnswer();
  Answer403();
}

void TProxyConnection::LeaveClientIP() {
  if (!clientIPTicket_.Counted) return;
  clientIPLimits_->LeaveClientIP(ClientAddress, clientIPTicket_);
  clientIPLimits_.reset();
}

void TProxyConnection::FollowPostVerdict(THttpGetFlag flag) {
  if (flag == hgAcceptData) {
    request_.BodyRelay = true;
    SendDocument();
    return;
  }
  if (flag != hg404 && flag != hg401) {
    OtherPostVerdict(flag);
    return;
  }
  // Not forwarded: the body is read to its end first, so the connection
  // stays usable, then the answer follows.
  if (BodyIncomplete()) {
    DrainRequestBody();
  } else {
    DispatchByVerdict(flag);
  }
}

void TProxyConnection::DrainRequestBody() {
  // More comes with the next data event or, after a hold, the throttle's resume.
  if (!DrainBodyBytes(request_.BodyExpected, request_.BodyReceived, bodyTaken_ ? &takenBody_ : nullptr)) return;
  if (bodyTaken_) {
    const std::function<void()> taken = std::move(bodyTaken_);
    bodyTaken_ = nullptr;
    taken();
    return;
  }
  DispatchByVerdict(verdict_);
}

void TProxyConnection::TakeRequestBody(std::function<void()> taken) {
  WipeTakenBody();
  // Room for the whole body at once: no growth leaves a copy behind.
  takenBody_.reserve(static_cast<size_t>(request_.BodyExpected - request_.BodyReceived));
  bodyTaken_ = std::move(taken);
  DrainRequestBody();
}

void TProxyConnection::WipeTakenBody() {
  bodyTaken_ = nullptr;
  if (!takenBody_.empty()) OPENSSL_cleanse(takenBody_.data(), takenBody_.size());
  takenBody_.clear();
}

void TProxyConnection::SendDocument() {
  if (!cacheKey_.empty() && Method != "GET" && Method != "HEAD") cache_->Remove(cacheKey_);
  StartBackendRequest();
}

bool TProxyConnection::CannotAnswer() {
  if (!replyStarted_) return false;
  KeepAlive = false;
  PostClose();
  return true;
}

void TProxyConnection::AnswerDescriptorShortage(std::string_view what, int error) {
  // Every request fails alike until descriptors are freed: one line a
  // second tells the administrator without flooding the log.
  static ThrottledLog shortage;
  shortage.Write("KyEngine: no descriptor for " + std::string(what) + ": " + SocketErrorDesc(error) +
                 " (answered 503: server overloaded)");
  // The listener's own answer to a client it cannot serve, then the close.
  SendOverloadAnswer();
}

void TProxyConnection::SendPageAnswer(std::string_view status, const std::string& pagePath,
                                      const BuiltInPageText& builtIn, std::string_view url,
                                      std::string_view extraLines) {
  std::string type, page;
  if (!ReadPageFile(pagePath, page, type) || (emptyPageFileIsNone_ && page.empty())) {
    type = "text/html";
    page = BuiltInPage(builtIn, url, ClientAddress, adminEmail_);
  }
  SendLocalAnswer(status, std::move(page), type, extraLines);
}

void TProxyConnection::SendLocalAnswer(std::string_view status, std::string page, std::string_view contentType,
                                       std::string_view extraLines) {
  SettleBodyRest();
  std::string head =
      LocalAnswerHead(Version, status, extraLines, page.size(), contentType, connectionText_, answersProxyConnection_);
  StartLocalReply(status.substr(0, 3), std::move(head), std::move(page));
}

void TProxyConnection::SendOverloadAnswer() {
  if (CannotAnswer()) return;
  CloseAfterAnswer();
  const size_t bodyStart = kOverloadAnswer.find("\r\n\r\n") + 4;
  StartLocalReply("503", std::string(kOverloadAnswer.substr(0, bodyStart)),
                  std::string(kOverloadAnswer.substr(bodyStart)));
}

void TProxyConnection::StartLocalReply(std::string_view statusCode, std::string head, std::string page) {
  statusText_.assign(statusCode);
  if (HeadRequest()) page.clear();
  replyMode_ = ReplyMode::Local;
  replyStarted_ = true;
  compressionLevel_ = 0;  // local answers are never compressed
  StartReply(std::move(head), std::move(page));
}

}  // namespace ky
