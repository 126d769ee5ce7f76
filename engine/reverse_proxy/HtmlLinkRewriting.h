// Link rewriting in the HTML pages a site relays: absolute links to the
// back end's own address, and root-relative links laid out for its paths,
// are changed to point at the site's public address and path.
//
// The tag scanner (THTMLParserForReverseProxy) lists the links of the tags
// and attributes that hold one, in page order. RewritePageLinks then
// replaces each link that changes wherever it stands between double quotes,
// in one pass over the page, so a rewritten link is never rewritten again.
// A page with no changed link is left byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ky {

struct TParsed {
  std::vector<std::string> Hyperlinks;  // page order, repeats kept
};

class THTMLParserForReverseProxy {
 public:
  // Scans a page: line breaks are dropped and a tag runs from its "<" to
  // the next ">" (quotes do not hide one).
  void Execute(std::string_view page);
  TParsed Parsed;

 private:
  void AddTag(std::string_view tag);
  void AddHyperlink(std::string_view link);
};

// Where a page comes from and where it is shown.
struct LinkRewriteContext {
  std::string InternalAddress;  // "host:port" of the back end as the page knows it
  std::string PublicAddress;    // "host:port" the client asked for
  bool Secure = false;          // the client came through the HTTPS listener
  std::string PublicBasePath;   // the URL rule's path, e.g. "/site/"
  std::string BackendBasePath;  // the back end's base path, ending with "/"
};

// A link's new text, or an empty text when the link stays as it is.
std::string RewrittenLink(std::string_view link, const LinkRewriteContext& context);

// Rewrites the links of `page` in place; false (page untouched) when no
// link changes.
bool RewritePageLinks(std::string& page, const LinkRewriteContext& context);

// A relayed page as the back end sent it, gzip-encoded or not. A gzip page
// is decoded first (at most `decodedLimit` bytes); true when a link changed,
// and `body` then holds the rewritten page, decoded (the caller drops its
// Content-Encoding). False leaves `body` as it came, also when it does not
// inflate whole.
bool RewriteRelayedPage(std::string& body, bool gzipEncoded, const LinkRewriteContext& context, size_t decodedLimit);

}  // namespace ky
