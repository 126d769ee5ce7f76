// Link rewriting in the HTML pages a site relays (HtmlLinkRewriting.h):
// with the site's link and content translation on, a "text/html" answer is
// collected whole, and links to the back end's own address and paths are
// turned towards the site's public address and the rule's path. A gzip page
// is decoded first; a page with no changed link goes out as it came.
#include "common/TextRoutines.h"
#include "engine/http/HeaderRoutines.h"
#include "engine/reverse_proxy/HtmlLinkRewriting.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "platform/NumericAddress.h"

namespace ky {

bool ReverseProxyClientClass::RewritesLinksIn(std::string_view contentType) const {
  return permissions_.Options().Visit([contentType](const SiteOptions& options) {
    bool content = false;
    return options.TranslationForContentType(contentType, content) && content;
  });
}

ReverseProxyClientClass::PageVerdict ReverseProxyClientClass::ProcessWholePage(std::string& body) {
  const std::string encoding = Trim(GetHeaderValue("Content-Encoding", replyBlock_));
  if (!encoding.empty() && encoding != "gzip") return PageVerdict::Kept;  // no way to read it
  LinkRewriteContext context;
  context.PublicAddress = requestHostAndPort_;
  // A back end addressed by number knows itself by the name the client used.
  if (backendHostIsIP_ && !RequestHost.empty()) {
    context.InternalAddress = request_.Target.Host + ":" + choice_.Port;
    if (SameText(context.InternalAddress, context.PublicAddress)) return PageVerdict::Kept;
  } else {
    context.InternalAddress = choice_.Host + ":" + choice_.Port;
  }
  context.Secure = https_;
  context.PublicBasePath = rulePath_;
  context.BackendBasePath = backendBasePath_;
  if (!RewriteRelayedPage(body, answerGzip_, context, static_cast<size_t>(kWholePageLimit))) return PageVerdict::Kept;
  return answerGzip_ ? PageVerdict::Decoded : PageVerdict::Kept;
}

}  // namespace ky
