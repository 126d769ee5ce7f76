// Pieces of the answers both proxies make themselves (401/403/404/407/501
// pages): escaping of request and settings texts put into the pages, the
// padding of short pages, the link and mail link of the built-in pages, an
// administrator's page file with its content type, and the header block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ky {

// The A element of the built-in pages that links the product's site.
extern const std::string_view kProductLink;

// Texts from the request or the settings, made safe inside HTML.
std::string HtmlEscape(std::string_view text);
// A page of 1024 bytes or less gets leading blanks up to 1025 bytes.
void PadLocalPage(std::string& page);
// "<A HREF="mailto:e">e</A>", escaped.
std::string MailtoLink(std::string_view email);
// A built-in page as data: in the message, "{url}" stands for the
// request's URL and "{client}" for the client's address (both escaped); a
// page with a `contact` ends its message by naming that administrator's
// mail link. The page is signed with `signature` and the product link; a
// padded page ends with CR LF and is padded (PadLocalPage).
struct BuiltInPageText {
  std::string_view title, heading, message, contact, signature;
  bool padded;
};
extern const BuiltInPageText kSiteAuthorizationPage, kSiteBlockedPage, kSiteNotFoundPage, kSiteNotImplementedPage;
extern const BuiltInPageText kProxyAuthorizationPage, kProxyBlockedPage, kProxyUnreachablePage,
    kProxyNotImplementedPage;
std::string BuiltInPage(const BuiltInPageText& text, std::string_view url, std::string_view client,
                        std::string_view adminEmail);
// The MIME type the pages' file name gives (by its extension).
std::string ContentTypeOfFile(std::string_view path);
// The largest page file: each answer reads its page whole, so a page
// costs its size once for every client it is going to at that moment.
inline constexpr int64_t kMaxPageFileSize = 1024 * 1024;
// True when `path` names a file that may be a page: a regular file that
// can be opened (a link to one included), not a folder, device, pipe or a
// file of the kernel's own file systems (/proc, /sys), of at most
// kMaxPageFileSize bytes, that any account may read and that is none of the
// engine's own files (OwnFiles.h).
bool IsPageFile(const std::string& path);
// True when `path` may be set as a page: empty, naming no file (the
// built-in page goes out while it is missing), or naming a page file
// (IsPageFile).
bool IsSettablePagePath(const std::string& path);
// The bytes of an administrator's page file with its content type; false
// when the path is empty, the file cannot be read or is no page file.
bool ReadPageFile(const std::string& path, std::string& page, std::string& contentType);

// The header block of a local answer, with its closing empty line:
// version + " " + status, the extra lines (each ending CR LF), then
// Content-Length, [Content-Type (when one is given),] [Proxy-Connection,]
// Connection, "Cache-Control: private" and "Server: " + the product name.
std::string LocalAnswerHead(std::string_view version, std::string_view status, std::string_view extraLines,
                            size_t contentLength, std::string_view contentType, std::string_view connection,
                            bool withProxyConnection);

}  // namespace ky
