// Request intake of a site connection: the base connection reads the request
// line and header lines under the framing rules and limits; at the end of
// the head this file takes the values the rest of the request needs and
// the header list to forward, then finds the URL rule.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "engine/http/HeaderRoutines.h"
#include "engine/http/RequestPath.h"
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/pipeline/RequestTarget.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Takes the first parameter called `name` (in any letter case) out of
// `query` and answers its value. A parameter begins at the query's start
// or after an "&" and runs to the next "&"; a name is the whole text
// before its "=". One "&" next to the parameter goes with it (the one
// after it, or before the last), so the others stay as they were written.
std::optional<std::string> TakeQueryParameter(std::string& query, std::string_view name) {
  size_t start = 0;
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view parameter = std::string_view(query).substr(start, end - start);
    if (parameter.size() > name.size() && parameter[name.size()] == '=' &&
        SameText(parameter.substr(0, name.size()), name)) {
      std::string value(parameter.substr(name.size() + 1));
      if (end < query.size()) {
        query.erase(start, end + 1 - start);
      } else {
        query.erase(start == 0 ? 0 : start - 1);
      }
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

ReverseProxyClientClass::ReverseProxyClientClass(THttpMTServer* owner)
    : TProxyConnectionFor(owner, ListenerOf(owner).Site().Services().cache), listener_(ListenerOf(owner)),
      permissions_(listener_.Permissions()),
      https_(listener_.Scheme() != 0),
      serverSlot_(permissions_.ServerPool()) {
  ReverseProxyThread& listener = listener_;
  SetBufSize(kPumpPieceSize);
  emptyPageFileIsNone_ = true;
  siteName_ = listener.SiteName();
  listenerPort_ = owner != nullptr ? owner->Port() : std::string();
  if (https_) {
    httpsPort_ = listenerPort_;
    httpPort_ = listener.Site().GetWebServerPort();
  } else {
    httpPort_ = listenerPort_;
    httpsPort_ = listener.Site().GetSecureWebServerPort();
  }
  adminEmail_ = listener.AdminEmail();
  defaultRule_ = permissions_.GetURLRule(kDefaultRuleUrl, false);
  rule_ = defaultRule_;
  cacheRules_ = &permissions_;
  throttled_ = true;
}

ReverseProxyClientClass::~ReverseProxyClientClass() { UnwireBackend(); }

void ReverseProxyClientClass::TakeRequest() {
  // RFC 9112 section 3.2: an HTTP/1.1 request names its host.
  if (!TakeHeaderLines() || (!request_.HostLineSeen && Version == "HTTP/1.1")) {
    AnswerRequestError(400, {});
    return;
  }
  if (TakeAbsoluteTarget() && TakeRequestPath()) SettleRequest();
}

// An absolute URI in the request line gives the path and the host, which
// stands in for the Host line's (RFC 9112 section 3.2.2): the rule is found,
// and the back end addressed, by the host the client named. False when its
// authority is no host, or one with more than one trailing dot (answered
// 400; the parser dropped one).
bool ReverseProxyClientClass::TakeAbsoluteTarget() {
  if (Path.empty() || Path.front() == '/') return true;  // origin form, the usual case
  RequestTarget target;
  if (!ParseAbsoluteTarget(Path, false, target)) return true;
  if (target.Host.empty() || target.Host.back() == '.') {
    AnswerRequestError(400, {});
    return false;
  }
  Path = target.Path;
  request_.Target.Host = target.Host.find(':') == std::string::npos ? target.Host : "[" + target.Host + "]";
  return true;
}

// The path in the form a back end reads (RequestPath.h): the rule is found,
// its checks made, the cache keyed and the back end addressed by that one
// form. The target as the client wrote it stays for its credentials, which
// were made over it. False when the path has no safe form (answered 400).
bool ReverseProxyClientClass::TakeRequestPath() {
  std::string normalized;
  switch (NormalizeRequestPath(Path, normalized)) {
    case PathForm::AsSent:
      return true;
    case PathForm::Normalized:
      request_.TargetAsSent = Params.empty() ? Path : Path + "?" + Params;
      Path.swap(normalized);
      return true;
    case PathForm::Refused:
      break;
  }
  AnswerRequestError(400, {});
  return false;
}

// What the URL rewrite made of the target takes the form a client's target
// has: a path from "/" in the form a back end reads (a rule may give a
// path without its "/", or one with dot segments or escapes), nothing a
// request line cannot hold, and a host (a rule may take it from the path)
// without its trailing dot, as a Host value is read. False when it has no
// such form (answered 400).
bool ReverseProxyClientClass::TakeRewrittenTarget() {
  auto writable = [](std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '\x7F' || c == '#';
    });
  };
  if (!siteHost_.empty() && siteHost_.back() == '.') siteHost_.pop_back();
  const bool hostUsable = siteHost_.empty() || (siteHost_.back() != '.' && IsHostAndPort(siteHost_));
  EnsureLeadingSlash(Path);
  std::string normalized;
  const PathForm form = hostUsable && writable(Path) && writable(Params) ? NormalizeRequestPath(Path, normalized)
                                                                          : PathForm::Refused;
  if (form == PathForm::Normalized) Path.swap(normalized);
  if (form != PathForm::Refused) return true;
  AnswerRequestError(400, {});
  return false;
}

// The header lines: values the request needs, and the list forwarded to
// the back end (hop-by-hop lines, every copy of the proxy's own cookies
// in every Cookie line, the client's Front-End-Https and the names that
// pose as the proxy's own taken out).
// The Host line decides the rule even when Connection names it: only its
// forwarding ends there, and the back end gets the proxy's Host anyway.
// False when the Host value names no host a server would read as written.
bool ReverseProxyClientClass::TakeHeaderLines() {
  bool hostUsable = true;
  HopByHopHeaders hopByHop(HopByHopHeaders::kKeepConnection | HopByHopHeaders::kKeepKeepAlive);
  hopByHop.CollectFrom(RequestHeader);
  for (const std::string& line : RequestHeader) {
    if (HeaderNameIs(line, "Host")) {
      request_.HostLineSeen = true;
      hostUsable = TakeHostValue(HeaderValue(line));
      if (hopByHop.IsHopByHop(line)) continue;
    } else if (hopByHop.IsHopByHop(line) || HeaderNameIs(line, "Front-End-Https") || PosesAsProxyHeader(line)) {
      continue;
    }
    if (HeaderNameIs(line, "X-Forwarded-For")) {
      std::string_view value = HeaderValue(line);
      if (!value.empty()) {
        if (!request_.ForwardedFor.empty()) request_.ForwardedFor += ", ";
        request_.ForwardedFor.append(value);
      }
      continue;
    }
    if (HeaderNameIs(line, "If-Modified-Since")) {
      // passes as received
    } else if (HeaderNameIs(line, "Cookie")) {
      std::string cookies(HeaderValue(line));
      if (persistentCookies_) {
        std::string id = ParseCookieHeader(cookies, "KyDomain", true);
        if (!id.empty()) request_.ServerId = id;
      }
      std::string login = ParseCookieHeader(cookies, "KyRPAuthLogin", true);
      if (!login.empty()) request_.LoginCookie = login;
      if (Trim(cookies).empty()) continue;
      if (!request_.Cookies.empty()) request_.Cookies += "; ";
      request_.Cookies += cookies;
      request_.AddForwardLine().assign("Cookie: ").append(cookies);
      continue;
    }
    request_.AddForwardLine() = line;
  }
  request_.EndForwardLines();
  return hostUsable;
}

// The host of a Host value, without its port and in the form servers read
// it: a trailing dot dropped, in lower case. The head checker refused
// values that cannot be an authority (user information among them). False
// for a name of empty labels only at its end ("." or "a.."), which servers
// refuse or read otherwise.
bool ReverseProxyClientClass::TakeHostValue(std::string_view value) {
  std::string_view host = value;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    host = host.substr(0, close == std::string_view::npos ? host.size() : close + 1);
  } else {
    host = host.substr(0, host.find(':'));
    if (!host.empty() && host.back() == '.') {
      host.remove_suffix(1);
      if (host.empty() || host.back() == '.') return false;
    }
  }
  // One spelling of the name, written over the string of the last request.
  std::string& name = request_.Target.Host;
  name.resize(host.size());
  std::transform(host.begin(), host.end(), name.begin(), AsciiLower);
  return true;
}

// The end of the head: site host, rule, keep-alive, gzip, query words.
void ReverseProxyClientClass::SettleRequest() {
  const std::string& localAddress = GetXAddr();
  // The target as asked, for the credential check: a rewrite may change it.
  auto askedTarget = [this] {
    if (!request_.TargetAsSent.empty()) return request_.TargetAsSent;
    return Params.empty() ? Path : Path + "?" + Params;
  };
  std::string targetBeforeRewrite;
  if (urlRewrite_) targetBeforeRewrite = askedTarget();
  request_.Query = Params;
  // A request that names no host (HTTP/1.0 without Host, or an empty one)
  // asks the listener's address: its rule and its cache key alike.
  requestHost_ = request_.Target.Host.empty() ? localAddress : request_.Target.Host;
  siteHost_ = requestHost_;
  requestHostAndPort_.assign(requestHost_);
  requestHostAndPort_ += ':';
  requestHostAndPort_ += listenerPort_;
  if (urlRewrite_ && ApplyURLRewrite(requestHost_) && !TakeRewrittenTarget()) return;
  if (siteHost_.empty()) {
    siteHost_ = std::string(kDefaultRuleUrl);
    matchedRuleURL_ = "/";
    rule_ = defaultRule_;
    rulePathPrefix_ = "/";
    lookupURL_.clear();
  } else {
    // Scheme, host and path; built in a member so its memory is reused.
    std::string& url = ruleLookupScratch_;
    url.assign(https_ ? "ssl://" : "http://");
    url += siteHost_;
    EnsureTrailingSlash(url);
    url += std::string_view(Path).substr(!Path.empty() && Path.front() == '/' ? 1 : 0);
    if (!SameText(url, lookupURL_) || rule_ == nullptr) {
      lookupURL_ = url;
      std::string matched;
      rule_ = permissions_.FindURLRule(url, true, &matched, false);
      if (rule_ == nullptr) rule_ = defaultRule_;
      const size_t scheme = matched.find("://");
      matchedRuleURL_ = scheme == std::string::npos ? matched : matched.substr(scheme + 3);
    }
    const size_t slash = matchedRuleURL_.find('/');
    if (slash == std::string::npos)
      rulePathPrefix_ = "/";
    else
      rulePathPrefix_.assign(matchedRuleURL_, slash, std::string::npos);
    EnsureTrailingSlash(rulePathPrefix_);
  }
  if (rule_ != nullptr) {
    preservePath_ = rule_->GetPreservePath();
    authType_ = rule_->GetAuthType();
  }
  RefreshRuleLimits();
  if (authType_ != kAuthNone && rule_ != nullptr) {
    const std::string scope = request_.LoginCookie.empty() ? std::string() : LoginScope();
    const std::string requestTarget = urlRewrite_ ? targetBeforeRewrite : askedTarget();
    const CredentialRequest request{authType_, RequestAuth,  request_.LoginCookie, Method, requestTarget,
                                    requestHost_, {}, scope};
    ReadClientCredentials(listener_.Site().Authenticator(), request,
                          [rule = rule_](std::string_view user) { return rule->Users().Password(user); });
  }
  if (request_.UserName.empty()) request_.UserName = std::string(kGuestUserName);

  // The base decided keep-alive by the version and the Connection value.
  if (!keepAliveEnabled_) KeepAlive = false;
  connectionText_ = KeepAlive ? "keep-alive" : "close";

  request_.GzipAccepted = ContainsNoCase(RequestAcceptEncoding, "gzip");
  for (size_t i = 0; i < RequestHeader.size() && !request_.GzipAccepted; ++i) {
    const std::string& line = RequestHeader[i];
    if (HeaderNameIs(line, "Content-Encoding")) request_.GzipAccepted = ContainsNoCase(HeaderValue(line), "gzip");
  }
  compressionLevel_ = request_.GzipAccepted ? -1 : 0;

  // Rule path: the matched URL without its host, with slashes at both ends.
  std::string rest = matchedRuleURL_;
  EnsureTrailingSlash(rest);
  const size_t firstSlash = rest.find('/');
  rulePath_ = firstSlash == std::string::npos ? std::string() : rest.substr(firstSlash + 1);
  EnsureLeadingSlash(rulePath_);
  EnsureTrailingSlash(rulePath_);

  ReadQueryWords();
  CheckHotLink();
  if (requestHeaderRewrite_) permissions_.RewriteHeaders(true, request_.ForwardHeader);
  // A site that rewrites the links of its pages for each request's address
  // keeps none in the cache: a held copy would go out unrewritten.
  if (CacheInUse() && !RewritesLinksIn("text/html")) {
    // One key for every spelling of a resource, compared exactly: the
    // hosts in lower case, the path as it is sent with its escapes' hex
    // digits in upper case, the query as sent. A host the URL rewrite
    // changed keys it beside the request's own host, which an addressed
    // back end gets as its Host.
    std::string_view keyPath = Path;
    if (Path.find('%') != std::string::npos) {
      cacheKeyPath_.assign(Path);
      UpperCaseEscapes(cacheKeyPath_);
      keyPath = cacheKeyPath_;
    }
    using namespace std::string_view_literals;
    const bool hostRewritten = siteHost_ != requestHost_;
    SetCacheKey({"<RProxy:", siteName_, ">", requestHost_, hostRewritten ? ">"sv : ""sv,
                 hostRewritten ? std::string_view(siteHost_) : ""sv, ":", listenerPort_, keyPath,
                 Params.empty() ? ""sv : "?"sv, Params},
                Path);
  }
  triedServers_.clear();
}

// "kyrptarget=<url>" names the back-end server to keep; "kyrpfailover=false"
// forbids falling back to another one. The words are parameter names in
// any letter case and leave the query; the rest of it goes on as the
// client wrote it.
void ReverseProxyClientClass::ReadQueryWords() {
  targetGiven_ = noFailover_ = false;
  targetScheme_ = "http";
  targetHost_.clear();
  targetPort_.clear();
  targetPath_ = "/";
  std::string& query = request_.Query;
  const std::optional<std::string> url = TakeQueryParameter(query, "kyrptarget");
  if (!url) return;
  std::string proto, user, pass;
  ParseURL(*url, proto, user, pass, targetHost_, targetPort_, targetPath_);
  EnsureTrailingSlash(targetPath_);
  targetScheme_ = SameText(proto, "https") ? "ssl" : (proto.empty() ? "http" : QuickLowerCase(proto));
  if (targetPort_.empty()) targetPort_ = targetScheme_ == "ssl" ? "443" : "80";
  const std::optional<std::string> failover = TakeQueryParameter(query, "kyrpfailover");
  if (failover && SameText(*failover, "false")) noFailover_ = true;
  targetGiven_ = true;
}

}  // namespace ky
