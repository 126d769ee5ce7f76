// Answers a content proxy makes itself: 403 (refused target, URL keywords,
// per-address limit, the engine's own endpoints), 404 (the origin cannot be
// reached), 407 (proxy authentication) and 501 (unknown method), each with
// a built-in page or the administrator's page file (501: built-in only).
#include "common/KyConstants.h"
#include "common/TextRoutines.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/core/LocalAnswerPages.h"

namespace ky {

namespace {

constexpr std::string_view kProxyRealm = "Ky Proxy Server";

}  // namespace

// An answer cannot be made while an earlier one is partly sent or the
// client still sends body bytes that were partly taken: the connection
// closes instead.
bool ContentProxyClientClass::CannotAnswer() {
  if (!replyStarted_ && !(bodyReceived_ > 0 && BodyIncomplete())) return false;
  KeepAlive = false;
  PostClose();
  return true;
}

std::string ContentProxyClientClass::TargetUrlText(bool withScheme) const {
  std::string host = target_.Host.find(':') != std::string::npos ? "[" + target_.Host + "]" : target_.Host;
  std::string url = JoinUrlPath(host + ":" + target_.Port, Path);
  if (!withScheme) return url;
  url.insert(0, target_.Scheme + "://");
  if (!Params.empty()) url += "?" + Params;
  return url;
}

void ContentProxyClientClass::SendLocalAnswer(std::string_view status, std::string page, std::string_view contentType,
                                              std::string_view extraLines) {
  // Body bytes not taken cannot be skipped once we answered: the connection
  // ends after the answer.
  if (BodyIncomplete()) {
    KeepAlive = false;
    connectionText_ = "close";
  }
  statusText_.assign(status.substr(0, 3));
  std::string head = LocalAnswerHead(Version, status, extraLines, page.size(), contentType, connectionText_, true);
  if (methodGroup_ == cmHead) page.clear();
  replyMode_ = ReplyMode::Local;
  replyStarted_ = true;
  listener_.AddDownloadBytes(head.size() + page.size());
  StartReply(std::move(head), std::move(page));
}

void ContentProxyClientClass::Answer403() {
  if (CannotAnswer()) return;
  std::string type, page;
  if (!ReadPageFile(permissions_.ErrorPages().Get()->Error403, page, type)) {
    type = "text/html";
    page = "<HTML><HEAD><TITLE>403 Client/Site/Content Blocked</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>"
           "Client/Site/Content Blocked</H1>The requested URL \"" +
           HtmlEscape(TargetUrlText(false)) +
           "\" was forbidden. Either maximum number of client connections from this IP (" + HtmlEscape(ClientAddress) +
           ") has been reached or the target site itself is blocked. This could be either the site, the country it "
           "resides in or the content itself is forbidden. You may want to contact the proxy server administrator "
           "here: " +
           MailtoLink(adminEmail_) + ".<P><BR><HR><I><B>" + std::string(kProductName) + "</B><BR>" +
           std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>\r\n";
    PadLocalPage(page);
  }
  SendLocalAnswer("403 Blocked", std::move(page), type, "");
}

void ContentProxyClientClass::Answer404() {
  if (CannotAnswer()) return;
  std::string type, page;
  if (!ReadPageFile(permissions_.ErrorPages().Get()->Error404, page, type)) {
    type = "text/html";
    page = "<HTML><HEAD><TITLE>404 Web Server Unreachable</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>Web Server "
           "Unreachable</H1>The server(s) responsible for the requested URL \"" +
           HtmlEscape(TargetUrlText(true)) +
           "\" was not available. This could be because the proxy has no TCP/IP connection to the site or the server "
           "is down. You may want to contact the proxy server administrator here: " +
           MailtoLink(adminEmail_) + ".<P><BR><HR><I><B>" + std::string(kProductName) + "</B><BR>" +
           std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>\r\n";
    PadLocalPage(page);
  }
  SendLocalAnswer("404 Server Not Found", std::move(page), type, "");
}

void ContentProxyClientClass::Answer407() {
  if (CannotAnswer()) return;
  std::string type, page;
  if (!ReadPageFile(permissions_.ErrorPages().Get()->Error407, page, type)) {
    type = "text/html";
    page = "<HTML><HEAD><TITLE>407 Proxy Authorization Required</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>Proxy "
           "Authorization Required</H1><BR>This server could not verify that you are authorized to access the "
           "document requested. Either you supplied the wrong credentials (e.g. bad password), or your browser "
           "doesn't understand how to supply the credentials required. You may want to contact the proxy server "
           "administrator here: " +
           MailtoLink(adminEmail_) + ".<P><BR><HR><I><B>" + std::string(kProductName) + "</B><BR>" +
           std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>";
  }
  std::string challenge;
  if (authType_ == cpAuthBasic || authType_ == cpAuthBasicOrDigest) {
    challenge = "Proxy-Authenticate: Basic realm=\"" + std::string(kProxyRealm) + "\"\r\n";
  } else if (authType_ == cpAuthNTLM) {
    challenge = "Proxy-Authenticate: NTLM\r\n";
  }
  // TODO(authentication): the Digest challenge (types 2 and 3) and the NTLM
  // exchange come with the authentication layer.
  SendLocalAnswer("407 Proxy Authorization Required", std::move(page), type, challenge);
}

void ContentProxyClientClass::Answer501() {
  if (CannotAnswer()) return;
  std::string page = "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>Not "
                     "Implemented</H1>The request does not conform to HTTP 1.1 protocol standart.<BR><HR><I><B>"
                     "Brantlow Ky Content Proxy</B><BR>" +
                     std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>\r\n";
  PadLocalPage(page);
  SendLocalAnswer("501 Not Implemented", std::move(page), "text/html", "");
}

}  // namespace ky
