// Request dispatch of a site connection: method families, the per-client
// limit, the user check, the listener's verdict (back-end choice), redirect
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

bool ReverseProxyClientClass::SiteUserAuthorized() {
  // Most rules ask for nobody: no check is built for them.
  if (rule_ == nullptr || authType_ == kAuthNone) return authType_ == kAuthNone;
  return ClientAuthorized(authType_, [rule = rule_](std::string_view user, std::string_view password) {
    return rule->Users().Check(user, password);
  });
}

void ReverseProxyClientClass::ProcessRequest() {
  const bool firstPass = request_.Family == mfNone;
  RequestState = 2;
  if (LineMode()) SetLineMode(false);  // the body is read as raw bytes
  if (firstPass) {
    requestStartMs_ = MonotonicMs();
    request_.BodyExpected = RequestContentLength;
    request_.BodyReceived = 0;
    if (credentialsTooLarge_) {
      request_.Family = mfGetLike;
      AnswerRequestError(431, "");
      return;
    }
    if (rule_ != nullptr && !EnterClientIP(rule_, rule_->Limits())) {
      request_.Family = mfGetLike;
      AnswerOverClientIPLimit();
      return;
    }
  }
  const std::string& method = Method;
  if (IsOneOf(kGetLikeMethods, method)) {
    request_.Family = mfGetLike;
    passThrough_ = method != "GET";
    ProcessGet();
  } else if (method == "HEAD") {
    request_.Family = mfHead;
    ProcessHead();
  } else if (IsOneOf(kPostLikeMethods, method)) {
    request_.Family = mfPostLike;
    passThrough_ = true;
    ProcessPost();
  } else if (IsOneOf(kPostLikeUnmarkedMethods, method)) {
    request_.Family = mfPostLike;
    ProcessPost();
  } else {
    request_.Family = mfGetLike;
    Answer501();
  }
}

// A hot link is refused before the verdict; the body of a post-like
// request is read to its end before the answer. A posted login form is the
// site's own to answer.
bool ReverseProxyClientClass::AnswerBeforeVerdict(bool postLike) {
  if (!hotLinkBlocked_) {
    if (request_.Family != mfPostLike || !IsLoginFormPath(authType_, Path)) return false;
    TakeLoginPost();
    return true;
  }
  if (!postLike) {
    Answer403();
    return true;
  }
  verdict_ = hg403;
  if (BodyIncomplete()) {
    DrainRequestBody();
  } else {
    Answer403();
  }
  return true;
}

// The request's trace line, then the rule's user check; the back-end
// choice follows in the listener's verdict, after the cache lookup.
THttpGetFlag ReverseProxyClientClass::CheckUser() {
  WriteTraceLine();
  return listener_.IsUserAuthorized(*this) ? hgSendDoc : hg401;
}

bool ReverseProxyClientClass::AnswerRedirect() {
  if (!choice_.Redirect) return false;
  AnswerObjectMoved();
  return true;
}

// A post verdict that neither relays nor answers 401 or 404 leaves the
// answer to the listener; a connection not kept alive ends after it.
void ReverseProxyClientClass::OtherPostVerdict(THttpGetFlag) {
  if (!KeepAlive) CloseDelayed();
}

ReverseProxyClientClass::ServerChoice ReverseProxyClientClass::ChooseBackendServer() {
  // A request that fails over leaves the server it tried.
  serverSlot_.Release();
  // An edit of the servers between a choice and its wait leaves the wait
  // nothing to wait for: the request chooses again, a few times at most.
  constexpr int kChoices = 4;
  for (int i = 0; i < kChoices; ++i) {
    choice_ = BackEndChoice{};
    if (rule_ == nullptr) return ServerChoice::None;
    if (targetGiven_) {
      choice_.Scheme = targetScheme_;
      choice_.Host = targetHost_;
      choice_.Port = targetPort_;
      choice_.Path = targetPath_;
      permissions_.ChooseBackEndKeepingCurrent(*rule_, triedServers_, noFailover_, choice_, &serverSlot_);
    } else if (!request_.ServerId.empty()) {
      permissions_.ChooseBackEndById(*rule_, triedServers_, request_.ServerId, choice_, &serverSlot_);
    } else {
      permissions_.ChooseBackEnd(*rule_, triedServers_, choice_, &serverSlot_);
    }
    if (!choice_.Host.empty() || !serverSlot_.RoomWanted()) break;
    // Every server the request may use is at its cap: it waits its turn.
    const ResumeTicket ticket = SuspendRequest([this](int64_t) { TakeGrantedServer(); });
    const bool held =
        permissions_.ServerPool().WaitForRoom(serverSlot_, [ticket] { return PostResume(ticket, 0); }, choice_);
    if (!held && serverSlot_.Waiting()) return ServerChoice::Waiting;
    CancelSuspension();
    if (held) break;
  }
  NoteChosenServer();
  return choice_.Host.empty() ? ServerChoice::None : ServerChoice::Chosen;
}

THttpGetFlag ReverseProxyClientClass::VerdictOf(ServerChoice choice, bool post) {
  switch (choice) {
    case ServerChoice::Chosen:
      return post ? hgAcceptData : hgSendDoc;
    case ServerChoice::Waiting:
      return hgWillSendMySelf;
    case ServerChoice::None:
      break;
  }
  return hg404;
}

void ReverseProxyClientClass::TakeGrantedServer() {
  ServerChoice chosen = ServerChoice::Chosen;
  if (permissions_.ServerPool().TakeGrantedRoom(serverSlot_, choice_)) {
    NoteChosenServer();
  } else {
    chosen = ChooseBackendServer();
    if (chosen == ServerChoice::Waiting) return;
  }
  ContinueAfterVerdict(VerdictOf(chosen, verdictWay_ == VerdictWay::Post));
}

void ReverseProxyClientClass::NoteChosenServer() {
  if (choice_.Host != lastChosenHost_) {
    lastChosenHost_ = choice_.Host;
    lastChosenHostIsIP_ = IsNumericAddress(choice_.Host, AddressFamilies::kIPv4);
  }
  backendHostIsIP_ = lastChosenHostIsIP_;
  backendScheme_ = choice_.Scheme;
  if (SameText(backendScheme_, "ssl") || SameText(backendScheme_, "rdssl")) backendScheme_ = "https";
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

}  // namespace ky
