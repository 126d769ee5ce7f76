// Request dispatch of a site connection: method families, the per-client
// limit, the listener's verdict (user check and back-end choice), redirect
// answers, and the request body that is read but not forwarded.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/KyConstants.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/NumericAddress.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::array<std::string_view, 11> kGetLikeMethods = {
    "GET", "NOTIFY", "MOVE", "DELETE", "MKCOL", "COPY", "UNLOCK", "X-MS-ENUMATTS", "OPTIONS", "SUBSCRIBE",
    "UNSUBSCRIBE"};
constexpr std::array<std::string_view, 9> kPostLikeMethods = {"POST",  "BCOPY", "BDELETE", "BMOVE",    "BPROPPATCH",
                                                              "POLL",  "PUT",   "LOCK",    "PROPPATCH"};
constexpr std::array<std::string_view, 3> kPostLikeUnmarkedMethods = {"PROPFIND", "BPROPFIND", "SEARCH"};

template <size_t N>
bool IsOneOf(const std::array<std::string_view, N>& list, std::string_view method) {
  return std::find(list.begin(), list.end(), method) != list.end();
}

}  // namespace

void ReverseProxyClientClass::ProcessRequest() {
  const bool firstPass = requestKind_ == rkNone;
  RequestState = 2;
  if (LineMode()) SetLineMode(false);  // the body is read as raw bytes
  if (firstPass) {
    requestStartMs_ = MonotonicMs();
    bodyExpected_ = RequestContentLength;
    bodyReceived_ = 0;
    if (rule_ != nullptr && rule_->GetConnectionsPerIP() > 0 && !rule_->EnterClientIP(ClientAddress, ipTicket_)) {
      KeepAlive = false;
      connectionText_ = "close";
      requestKind_ = rkGetLike;
      Answer403();
      return;
    }
  }
  const std::string& method = Method;
  if (IsOneOf(kGetLikeMethods, method)) {
    requestKind_ = rkGetLike;
    passThrough_ = method != "GET";
    ProcessGet();
  } else if (method == "HEAD") {
    requestKind_ = rkHead;
    ProcessHead();
  } else if (IsOneOf(kPostLikeMethods, method)) {
    requestKind_ = rkPostLike;
    passThrough_ = true;
    ProcessPost();
  } else if (IsOneOf(kPostLikeUnmarkedMethods, method)) {
    requestKind_ = rkPostLike;
    ProcessPost();
  } else {
    requestKind_ = rkGetLike;
    Answer501();
  }
}

void ReverseProxyClientClass::ProcessGet() {
  // A GET-like request that carries a body is forwarded with its body, so
  // its bytes are never read as the next request.
  if (bodyExpected_ > 0) {
    ProcessPost();
    return;
  }
  bodyRelay_ = false;
  if (hotLinkBlocked_) {
    Answer403();
    return;
  }
  // TODO(cache): the cache lookup for GET comes here, before the verdict.
  THttpGetFlag flag = hgSendDoc;
  TriggerGetDocument(flag);
  verdict_ = flag;
  if (choice_.Redirect) {
    AnswerObjectMoved();
    return;
  }
  DispatchByVerdict(flag);
}

void ReverseProxyClientClass::ProcessHead() {
  bodyRelay_ = false;
  if (hotLinkBlocked_) {
    Answer403();
    return;
  }
  // TODO(cache): the headers-only cache lookup for HEAD comes here.
  THttpGetFlag flag = hgSendDoc;
  TriggerHeadDocument(flag);
  verdict_ = flag;
  if (choice_.Redirect) {
    AnswerObjectMoved();
    return;
  }
  DispatchByVerdict(flag);
}

void ReverseProxyClientClass::DispatchByVerdict(THttpGetFlag flag) {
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

void ReverseProxyClientClass::ProcessPost() {
  bodyRelay_ = false;
  THttpGetFlag flag = hg404;
  if (hotLinkBlocked_) {
    // The body is read to its end before the answer.
    verdict_ = hg403;
    if (BodyIncomplete()) {
      DrainRequestBody();
    } else {
      Answer403();
    }
    return;
  }
  TriggerPostDocument(flag);
  verdict_ = flag;
  if (choice_.Redirect) {
    AnswerObjectMoved();
    return;
  }
  if (flag == hgAcceptData) {
    bodyRelay_ = true;
    SendDocument();
    return;
  }
  if (flag != hg404 && flag != hg401) {
    if (!KeepAlive) CloseDelayed();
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

void ReverseProxyClientClass::SendDocument() {
  // TODO(cache): which cache entries stay open for the answer.
  StartBackendRequest();
}

bool ReverseProxyClientClass::ChooseBackendServer() {
  choice_ = BackEndChoice{};
  if (rule_ == nullptr) return false;
  if (targetGiven_) {
    choice_.Scheme = targetScheme_;
    choice_.Host = targetHost_;
    choice_.Port = targetPort_;
    choice_.Path = targetPath_;
    permissions_.ChooseBackEndKeepingCurrent(*rule_, triedServers_, noFailover_, choice_);
  } else if (hasServerId_) {
    permissions_.ChooseBackEndById(*rule_, triedServers_, serverId_, choice_);
  } else {
    permissions_.ChooseBackEnd(*rule_, triedServers_, choice_);
  }
  backendHostIsIP_ = IsNumericAddress(choice_.Host, AddressFamilies::kIPv4);
  backendScheme_ = choice_.Scheme;
  if (SameText(backendScheme_, "ssl") || SameText(backendScheme_, "rdssl")) backendScheme_ = "https";
  return !choice_.Host.empty();
}

void ReverseProxyClientClass::AnswerObjectMoved() {
  if (replyStarted_ || BodyIncomplete()) {
    KeepAlive = false;
    PostClose();
    return;
  }
  compressionLevel_ = 0;
  statusText_ = choice_.RedirectCode.empty() ? "302" : choice_.RedirectCode;
  std::string path = choice_.Relative ? BuildBackendPath() : choice_.Path;
  std::string head = Version + " " + statusText_ + " Object Moved.\r\nContent-Length: 0\r\nLocation: ";
  head += backendScheme_ == "https" ? "https://" : "http://";
  head += choice_.Host + ":" + choice_.Port + path + "\r\n";
  head += "Connection: " + connectionText_ + "\r\nCache-Control: private\r\nServer: ";
  head += kProductName;
  head += "\r\n\r\n";
  replyMode_ = ReplyMode::Local;
  replyStarted_ = true;
  StartReply(std::move(head), std::string());
}

// The body of a request that is answered locally: read and dropped.
void ReverseProxyClientClass::DrainRequestBody() {
  // More comes with the next data event or, after a hold, the throttle's resume.
  if (!DrainBodyBytes(bodyExpected_, bodyReceived_)) return;
  DispatchByVerdict(verdict_);
}

void ReverseProxyClientClass::HandleBodyData(int error) {
  if (Released() || requestFinished_) return;
  if (error != 0) {
    FailRequest(error);
    return;
  }
  if (bodyRelay_) {
    PumpRequestBody();
  } else if (BodyIncomplete() && !replyStarted_) {
    DrainRequestBody();
  }
  // Otherwise the bytes are the next request: they wait in the socket.
}

}  // namespace ky
