// Request intake of a content-proxy connection: the base connection reads
// and checks the head; at its end this file takes the target, the
// credentials, keep-alive and gzip acceptance, and the header list to
// forward.
#include <algorithm>
#include <array>

#include "engine/http/HeaderRoutines.h"
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "engine/content_proxy/ConnectTunnel.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::array<std::string_view, 11> kGetLikeMethods = {
    "GET", "NOTIFY", "MOVE", "DELETE", "MKCOL", "COPY", "UNLOCK", "X-MS-ENUMATTS", "OPTIONS", "SUBSCRIBE",
    "UNSUBSCRIBE"};
constexpr std::array<std::string_view, 12> kPostLikeMethods = {"POST", "BCOPY",     "BDELETE",   "BMOVE",
                                                               "BPROPPATCH", "POLL", "PUT",  "LOCK",
                                                               "PROPPATCH",  "PROPFIND", "BPROPFIND", "SEARCH"};

}  // namespace

TMethodFamily ContentMethodGroup(std::string_view method) {
  if (std::find(kGetLikeMethods.begin(), kGetLikeMethods.end(), method) != kGetLikeMethods.end()) return mfGetLike;
  if (method == "HEAD") return mfHead;
  if (std::find(kPostLikeMethods.begin(), kPostLikeMethods.end(), method) != kPostLikeMethods.end()) return mfPostLike;
  if (method == "CONNECT") return mfConnect;
  return mfNone;
}

ContentProxyClientClass::ContentProxyClientClass(THttpMTServer* owner)
    : TProxyConnectionFor(owner, ContentListenerOf(owner).Instance().Services().cache),
      listener_(ContentListenerOf(owner)), permissions_(listener_.Permissions()) {
  SetBufSize(kPumpPieceSize);
  answersProxyConnection_ = true;
  // Refused clients and users see no cached page; the origin's Server line
  // is kept with a page.
  lookupAfterVerdict_ = true;
  cacheKeepsServerLine_ = true;
  cacheRules_ = &permissions_;
  instanceName_ = listener_.InstanceName();
  adminEmail_ = listener_.AdminEmail();
  throttled_ = true;
}

ContentProxyClientClass::~ContentProxyClientClass() { UnwireBackend(); }

void ContentProxyClientClass::TakeRequest() {
  // The head checker let only these two through, spelled exactly.
  if (Version != "HTTP/1.1") Version.assign("HTTP/1.0");
  request_.Family = ContentMethodGroup(Method);
  TakeHeaderLines();
  // The target as the client wrote it, for the credentials' check only.
  authType_ = permissions_.GetAuthType();
  std::string requestTarget;
  if (authType_ != kAuthNone) requestTarget = Params.empty() ? Path : Path + "?" + Params;
  if (!TakeTarget()) {
    AnswerRequestError(400, {});
    return;
  }
  SettleRequest(requestTarget);
}

// The absolute URI's (or CONNECT's) authority is the target; the Host
// header names it only for a request in origin form. False when that
// authority names no host.
bool ContentProxyClientClass::TakeTarget() {
  request_.AbsoluteTarget = ParseAbsoluteTarget(Path, request_.Family == mfConnect, request_.Target);
  if (request_.AbsoluteTarget) {
    if (request_.Target.Host.empty()) return false;
    Path = request_.Target.Path;
  } else {
    request_.Target = RequestTarget{};
    request_.Target.Path = Path.empty() ? std::string("/") : Path;
    const std::string host = Trim(RequestHost);
    if (host.empty() || !SplitAuthority(host, "80", request_.Target.Host, request_.Target.Port)) request_.Target.Host.clear();
  }
  return true;
}

void ContentProxyClientClass::TakeHeaderLines() {
  HopByHopHeaders hopByHop(HopByHopHeaders::kKeepConnection | HopByHopHeaders::kKeepKeepAlive);
  hopByHop.CollectFrom(RequestHeader);
  std::string connectionWord;  // Connection and Proxy-Connection share it: the last one counts
  for (const std::string& line : RequestHeader) {
    if (HeaderNameIs(line, "Proxy-Authorization")) {
      // Read here, never forwarded.
      request_.Authorization.assign(HeaderValue(line));
      continue;
    }
    if (HeaderNameIs(line, "Proxy-Connection") || HeaderNameIs(line, "Connection")) {
      connectionWord.assign(HeaderValue(line));
      if (HeaderNameIs(line, "Proxy-Connection")) continue;
    }
    if (hopByHop.IsHopByHop(line) || PosesAsProxyHeader(line)) continue;
    if (HeaderNameIs(line, "Host")) {
      request_.HostLineSeen = true;
    } else if (HeaderNameIs(line, "Cookie") && Trim(HeaderValue(line)).empty()) {
      continue;
    }
    request_.AddForwardLine() = line;
  }
  request_.EndForwardLines();
  KeepAlive = keepAliveEnabled_ &&
              (Version == "HTTP/1.1" ? !HasToken(connectionWord, "close") : HasToken(connectionWord, "keep-alive"));
}

void ContentProxyClientClass::SettleRequest(const std::string& requestTarget) {
  RefreshInstanceLimits();
  connectionText_ = KeepAlive ? "keep-alive" : "close";
  request_.GzipAccepted = ContainsNoCase(RequestAcceptEncoding, "gzip");
  if (authType_ != kAuthNone) {
    const std::string pathTarget = Params.empty() ? Path : Path + "?" + Params;
    const CredentialRequest request{authType_, request_.Authorization, {}, Method, requestTarget, kProxyRealm,
                                    request_.AbsoluteTarget ? std::string_view(pathTarget) : std::string_view()};
    ReadClientCredentials(listener_.Authenticator(), request,
                          [this](std::string_view user) { return permissions_.Users().Password(user); });
  }
  if (request_.UserName.empty()) request_.UserName = std::string(kGuestUserName);
  // Under the keyword filter no page comes from or goes to the cache: a held
  // copy would reach the client without being read.
  // The key is the target URI (RFC 9111 section 2): the scheme too, or a
  // page fetched over plain http would answer the https URL.
  if (request_.Family != mfConnect && CacheInUse() && !ContentFilterInForce()) {
    const RequestTarget& target = request_.Target;
    const bool bracketed = target.Host.find(':') != std::string::npos;
    const bool portShown = target.Port != DefaultPortOf(target.Scheme);
    using namespace std::string_view_literals;
    SetCacheKey({"<CProxy:", instanceName_, target.Scheme == "https" ? ">https://"sv : ">http://"sv,
                 bracketed ? "["sv : ""sv, target.Host, bracketed ? "]"sv : ""sv, portShown ? ":"sv : ""sv,
                 portShown ? std::string_view(target.Port) : ""sv, Path, Params.empty() ? ""sv : "?"sv, Params},
                Path);
  }
}

}  // namespace ky
