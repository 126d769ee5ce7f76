// The back-end request of a site connection: URL and paths of the chosen
// server, the request header towards it, and the request body pumped from
// the client socket to the back end one piece at a time.
#include <algorithm>

#include "engine/http/HeaderRoutines.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

std::string ReverseProxyClientClass::BuildBackendPath() const {
  std::string rest = Path;
  if (!preservePath_) {
    // Cut the rule's own path segments off the request path.
    std::string rule = matchedRuleURL_;
    EnsureTrailingSlash(rule);
    const size_t segments = static_cast<size_t>(std::count(rule.begin(), rule.end(), '/'));
    RemoveLeadingSlash(rest);
    for (size_t i = 1; i < segments; ++i) {
      const size_t slash = rest.find('/');
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
  }
  std::string path = JoinUrlPath(choice_.Path, rest);
  EnsureLeadingSlash(path);
  return path;
}

std::string ReverseProxyClientClass::BuildBackendBasePath() const {
  std::string base = preservePath_ ? backendPath_ : choice_.Path;
  EnsureLeadingSlash(base);
  EnsureTrailingSlash(base);
  return base;
}

void ReverseProxyClientClass::StartBackendRequest() {
  if (Released() || requestFinished_) return;
  if (backend_ == nullptr || backendRunning_) {
    localFailure_ = true;
    Answer404();
    return;
  }
  const bool tls = backendScheme_ == "https";
  if (!GetBackendClient()->ApplyConnectionOptions(choice_.Options, tls) && tls) {
    Answer404();  // the server's TLS files cannot be used: count it, try the next
    return;
  }
  backend_->NoCache = true;
  backend_->RcvdStream = nullptr;
  backend_->Connection = "keep-alive";
  backend_->RequestVer = "1.1";
  std::string host = SameText(choice_.Host, "localhost") ? std::string("127.0.0.1") : choice_.Host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  if (backendPath_.empty()) backendPath_ = BuildBackendPath();
  if (backendBasePath_.empty()) backendBasePath_ = BuildBackendBasePath();
  // Written into the client's URL, which keeps its memory between requests.
  std::string& url = backend_->URL;
  url = backendScheme_ == "https" ? "https://" : "http://";
  url += host;
  url += ':';
  url += choice_.Port;
  url += backendPath_;
  if (!request_.Query.empty()) {
    url += '?';
    url += request_.Query;
  }
  SetBackendReadSize();
  LaunchBackendRequest(request_.Family == mfHead);
}

// The request header as the back end receives it: the client's method and
// header lines, rewritten for the back end, with the forwarding headers.
void ReverseProxyClientClass::BackendBeforeHeaderSend(const std::string&, std::vector<std::string>& lines) {
  if (Released() || requestFinished_ || lines.empty()) return;
  // Rebuilt in place: the client keeps the line strings from request to
  // request, so a head costs no allocation once they are long enough.
  std::string& requestLine = lines.front();
  const size_t blank = requestLine.find(' ');
  if (blank != std::string::npos) requestLine.replace(0, blank, Method);
  // "OPTIONS *" asks about the server itself: the target goes out as it came.
  if (Path == "*") {
    const size_t first = requestLine.find(' '), last = requestLine.rfind(' ');
    if (first != std::string::npos && last > first) requestLine.replace(first + 1, last - first - 1, "*");
  }
  ReusedLines out(lines, 1);
  auto next = [&]() -> std::string& { return out.Next(); };
  auto hostLine = [&](std::string_view host) {
    std::string& line = next();
    line += "Host: ";
    line += host;
    if (choice_.Port != "80") {
      line += ':';
      line += choice_.Port;
    }
  };
  {
    std::string& line = next();
    line += "X-Forwarded-For: ";
    line += request_.ForwardedFor;
    if (!request_.ForwardedFor.empty()) line += ", ";
    line += GetPeerAddr();
  }
  // A server named by its address gets the host the client asked for.
  const std::string& host = backendHostIsIP_ && !request_.Target.Host.empty() ? request_.Target.Host : choice_.Host;
  bool hostSent = false;
  for (const std::string& header : request_.ForwardHeader) {
    if (HeaderNameIs(header, "Host")) {
      hostLine(host);
      hostSent = true;
    } else if (HeaderNameIs(header, "Connection")) {
      next().append("Connection: ").append(connectionText_);
    } else if (HeaderNameIs(header, "Keep-Alive")) {
      next().append("Keep-Alive: ").append(IntToStr(keepAliveTimeout_));
    } else if (HeaderNameIs(header, "Authorization")) {
      // The proxy itself consumes Basic, Digest and NTLM credentials.
      if (authType_ == 0 || authType_ == 5 || authType_ == 6) next() = header;
    } else if (HeaderNameIs(header, "Accept-Encoding")) {
      if (request_.GzipAccepted) next() = "Accept-Encoding: gzip";
    } else {
      next() = header;
    }
  }
  // An HTTP/1.1 back end needs a Host line even when the client had none
  // (or Connection named it).
  if (!hostSent) hostLine(host);
  if (https_) next() = "Front-End-Https: on";
  out.Finish();
}

}  // namespace ky
