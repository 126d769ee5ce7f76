// The site's rewrite rules on the way of a request: the URL before the rule
// is looked up, the anti-hot-link verdict, the request header towards the
// back end and the answer header towards the client. The rule lists are
// published snapshots: no lock is taken, and a pattern that hits its match
// limit counts as no match.
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "platform/SysUtils.h"

namespace ky {

// `host` is the request's host (the local address when it named none); the
// site host becomes the host the rules answer. True when they rewrote the
// path.
bool ReverseProxyClientClass::ApplyURLRewrite(const std::string& host) {
  std::string uri = Path;
  if (!Params.empty()) {
    uri += '?';
    uri += Params;
  }
  std::string query, path, outHost;
  const bool rewritten = permissions_.RewriteURL(host, uri, query, path, outHost);
  if (rewritten) {
    Path = std::move(path);
    Params = query;
    request_.Query = std::move(query);
  }
  siteHost_ = std::move(outHost);
  LowerCaseInPlace(siteHost_);
  return rewritten;
}

void ReverseProxyClientClass::CheckHotLink() {
  hotLinkBlocked_ = false;
  if (RequestReferer.empty()) return;
  std::string extension = ExtractExtension(Path);
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  if (extension.empty()) extension = "folder";
  std::string proto, user, pass, refererHost, port, path;
  ParseURL(RequestReferer, proto, user, pass, refererHost, port, path);
  // Read as hosts are: a fully qualified name's trailing dot dropped.
  if (!refererHost.empty() && refererHost.back() == '.') refererHost.pop_back();
  std::string_view requestHost = requestHostAndPort_;
  requestHost = requestHost.substr(0, requestHost.find(':'));
  hotLinkBlocked_ = permissions_.IsHotLinkBlocked(refererHost, extension, requestHost);
}

// The answer's header block (status line first) through the response rules.
void ReverseProxyClientClass::RewriteResponseHeader() {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < replyBlock_.size()) {
    size_t end = replyBlock_.find("\r\n", start);
    if (end == std::string::npos) end = replyBlock_.size();
    lines.emplace_back(replyBlock_, start, end - start);
    start = end + 2;
  }
  permissions_.RewriteHeaders(false, lines);
  replyBlock_.clear();
  for (const std::string& line : lines) {
    // A rule cannot smuggle a line end into a header line.
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) continue;
    replyBlock_ += line;
    replyBlock_ += "\r\n";
  }
}

}  // namespace ky
