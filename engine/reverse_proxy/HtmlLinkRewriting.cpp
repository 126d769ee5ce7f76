/*
 * Finds the links in a relayed HTML page and swaps those that lead to the back end for public
 * ones. RewriteRelayedPage inflates a gzip page if need be and hands the text to RewritePageLinks,
 * which works in two phases. First the scanner collects candidate links by tag, and RewrittenLink
 * gives a new text or an empty one for no change; the changed ones go into a map. Then a walk over
 * the raw page looks up quoted texts in that map and builds the new page aside. The map's keys
 * point into the scanner's list, so the scanner has to outlive both phases.
 */
#include "engine/reverse_proxy/HtmlLinkRewriting.h"

#include <unordered_map>

#include "common/TextRoutines.h"
#include "engine/pipeline/ProxyConnection.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr size_t npos = std::string_view::npos;

// Up to four attributes per tag. Slots left out are empty views and AddTag stops at the first
// empty one, so a gap would hide the names after it.
struct LinkAttributes {
  std::string_view tag;
  std::string_view attributes[4];
};

// Attribute names have to be lower case here, because FindNoCase lowers only the page's side of
// the comparison.
constexpr LinkAttributes kLinkAttributes[] = {
    {"A", {"href"}},
    {"APPLET", {"src", "codebase"}},
    {"AREA", {"href"}},
    {"IMG", {"src", "usemap", "longdesc"}},
    {"FRAME", {"src", "longdesc"}},
    {"INPUT", {"src", "usemap"}},
    {"BLOCKQUOTE", {"cite"}},
    {"Q", {"cite"}},
    {"HEAD", {"profile"}},
    {"TD", {"background"}},
    {"IFRAME", {"src", "longdesc"}},
    {"BODY", {"background"}},
    {"FORM", {"action"}},
    {"LINK", {"href"}},
    {"BASE", {"href"}},
    {"SCRIPT", {"src"}},
    {"OBJECT", {"usemap", "archive", "codebase", "data"}},
    {"DEL", {"cite"}},
    {"INS", {"cite"}},
};


size_t FindNoCase(std::string_view text, std::string_view needle) {
  if (needle.empty() || needle.size() > text.size()) return npos;
  for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && AsciiLower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
  }
  return npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The value of an attribute as the scanner reads it: the first occurrence
// of the name anywhere in the tag, then up to a blank outside double
// quotes or a ">" (the stop included); after "="; then between the first
// two double quotes, or all of it when there is none.
std::string_view AttributeValue(std::string_view tag, std::string_view name) {
  const size_t start = FindNoCase(tag, name);
  if (start == npos) return {};
  size_t end = start;
  bool quoted = false;
  for (; end < tag.size(); ++end) {
    const char c = tag[end];
    if (c == '"') quoted = !quoted;
    if (c == '>' || (c == ' ' && !quoted)) {
      ++end;
      break;
    }
  }
  // For IMG src="a b.png" alt="x" the name src is found at 4 and the blank inside the quotes is
  // passed over, so this text is src="a b.png" plus the next blank, and a b.png is returned.
  std::string_view text = tag.substr(start, end - start);
  const size_t equals = text.find('=');
  if (equals != npos) text.remove_prefix(equals + 1);
  const size_t open = text.find('"');
  if (open == npos) return text;
  text.remove_prefix(open + 1);
  return text.substr(0, text.find('"'));
}

// The path of a back-end link without the back end's base path, when it
// starts with it.
std::string_view WithoutBackendBase(std::string_view path, std::string_view backendBase) {
  if (backendBase.size() <= 1) return path;
  const std::string_view stem = backendBase.back() == '/' ? backendBase.substr(0, backendBase.size() - 1) : backendBase;
  // With the base /app/ the stem is /app: /app/x gives /x, /app gives an empty path, and /apple
  // stays whole because a slash must follow the stem.
  if (path == stem || path.substr(0, stem.size() + 1) == std::string(stem) + "/") return path.substr(stem.size());
  return path;
}

}  // namespace

void THTMLParserForReverseProxy::Execute(std::string_view page) {
  Parsed.Hyperlinks.clear();
  std::string tag;
  bool inTag = false;
  for (char c : page) {
    if (c == '\r' || c == '\n') continue;
    if (!inTag) {
      if (c == '<') {
        inTag = true;
        tag.assign(1, '<');
      }
      continue;
    }
    tag.push_back(c);
    // The collected text begins with "<", so the rfind below has a hit. A tag still open at the
    // end of the page is dropped.
    if (c != '>') continue;
    // A second "<" inside a tag starts it anew.
    AddTag(std::string_view(tag).substr(tag.rfind('<') + 1));
    inTag = false;
  }
}

void THTMLParserForReverseProxy::AddTag(std::string_view tag) {
  // A tag with no blank, such as BODY>, keeps its closing sign in the name and matches no entry.
  const std::string_view name = tag.substr(0, tag.find(' '));
  for (const LinkAttributes& entry : kLinkAttributes) {
    if (!SameText(name, entry.tag)) continue;
    for (std::string_view attribute : entry.attributes) {
      if (attribute.empty()) break;
      AddHyperlink(AttributeValue(tag, attribute));
    }
    return;
  }
}

void THTMLParserForReverseProxy::AddHyperlink(std::string_view link) {
  if (link.empty() || link.front() == '#' || StartsWithNoCase(link, "javascript:")) return;
  Parsed.Hyperlinks.emplace_back(link);
}

std::string RewrittenLink(std::string_view link, const LinkRewriteContext& context) {
  std::string_view path;
  if (StartsWithNoCase(link, "http://") || StartsWithNoCase(link, "https://")) {
    const bool https = link[4] == 's' || link[4] == 'S';
    const std::string_view rest = link.substr(https ? 8 : 7);
    const size_t slash = rest.find('/');
    std::string host(rest.substr(0, slash));
    if (host.empty()) return {};
    // The internal address carries a port, so a link without one gets its scheme's default before
    // the comparison: host intra in an http link is compared as intra:80.
    if (host.find(':') == std::string::npos) host += https ? ":443" : ":80";
    const std::string_view internal = context.InternalAddress;
    const bool internalLink =
        SameText(host, internal) ||
        (StartsWithNoCase(internal, "localhost:") && SameText(host, "127.0.0.1" + std::string(internal.substr(9))));
    if (!internalLink) return {};
    path = slash == npos ? std::string_view() : rest.substr(slash);
    // The scheme follows the client's listener, not the link: an http link becomes https for a
    // client on the HTTPS side.
    std::string rewritten = context.Secure ? "https://" : "http://";
    rewritten += context.PublicAddress;
    rewritten += JoinUrlPath(context.PublicBasePath, WithoutBackendBase(path, context.BackendBasePath));
    return rewritten == link ? std::string() : rewritten;
  }
  // Root-relative paths only: not "//host/..." and nothing that climbs.
  if (link.size() < 2 || link[0] != '/' || link[1] == '/' || link.find("./") != npos) return {};
  std::string rewritten = JoinUrlPath(context.PublicBasePath, WithoutBackendBase(link, context.BackendBasePath));
  return rewritten == link ? std::string() : rewritten;
}

bool RewritePageLinks(std::string& page, const LinkRewriteContext& context) {
  THTMLParserForReverseProxy parser;
  parser.Execute(page);
  std::unordered_map<std::string_view, std::string> changes;
  for (const std::string& link : parser.Parsed.Hyperlinks) {
    if (changes.count(link) != 0) continue;
    std::string rewritten = RewrittenLink(link, context);
    if (!rewritten.empty()) changes.emplace(link, std::move(rewritten));
  }
  if (changes.empty()) return false;

  // One pass: a quoted text that is a changed link is replaced; any other
  // closing quote may open the next candidate.
  std::string out;
  size_t copied = 0;
  bool changed = false;
  for (size_t open = page.find('"'); open != npos; open = page.find('"', open + 1)) {
    const size_t close = page.find('"', open + 1);
    if (close == npos) break;
    const auto found = changes.find(std::string_view(page).substr(open + 1, close - open - 1));
    if (found == changes.end()) continue;
    if (!changed) out.reserve(page.size() + page.size() / 8);
    // With the quotes at 8 and 11, bytes 0 to 8 are copied, the new link follows, and copied
    // becomes 11, so the closing quote goes out with the next piece or the tail.
    out.append(page, copied, open + 1 - copied);
    out += found->second;
    copied = close;
    changed = true;
    // The search resumes after the closing quote, so that quote cannot open a candidate of its
    // own.
    open = close;
  }
  if (!changed) return false;
  out.append(page, copied, npos);
  page.swap(out);
  return true;
}

bool RewriteRelayedPage(std::string& body, bool gzipEncoded, const LinkRewriteContext& context, size_t decodedLimit) {
  if (!gzipEncoded) return RewritePageLinks(body, context);
  std::string decoded;
  // Both steps work on the decoded copy, so a false return leaves body untouched.
  if (!GzipDecompress(body, decoded, decodedLimit) || !RewritePageLinks(decoded, context)) return false;
  body.swap(decoded);
  return true;
}

}  // namespace ky
