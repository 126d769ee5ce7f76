// Answers a site makes itself: 401, 403, 404 "Target Server Not Found"
// (with the failover to the next back-end server) and 501, each with a
// built-in page or the site's custom page file.
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/core/LocalAnswerPages.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/SysUtils.h"

namespace ky {

std::string ReverseProxyClientClass::CustomPage(const std::string& path, std::string& contentType) const {
  std::string page;
  if (!ReadPageFile(path, page, contentType)) return {};
  return page;
}

// An answer cannot be made while an earlier one is partly sent or the
// client still sends body bytes that were partly taken: the connection
// closes instead.
bool ReverseProxyClientClass::CannotAnswer() {
  if (!replyStarted_ && !(bodyReceived_ > 0 && BodyIncomplete())) return false;
  KeepAlive = false;
  PostClose();
  return true;
}

void ReverseProxyClientClass::SendLocalAnswer(std::string_view statusLine, std::string page,
                                              std::string_view contentType, std::string_view extraLines) {
  compressionLevel_ = 0;
  // Body bytes not taken cannot be skipped once we answered: end the
  // connection after the answer.
  if (BodyIncomplete()) {
    KeepAlive = false;
    connectionText_ = "close";
  }
  std::string head = LocalAnswerHead(Version, statusLine, extraLines, page.size(), contentType, connectionText_, false);
  if (requestKind_ == rkHead) page.clear();
  replyMode_ = ReplyMode::Local;
  replyStarted_ = true;
  StartReply(std::move(head), std::move(page));
}

void ReverseProxyClientClass::Answer401() {
  if (CannotAnswer()) return;
  statusText_ = "401";
  std::string type = "text/html";
  std::string page = CustomPage(permissions_.ErrorPages().Get()->Error401, type);
  if (page.empty()) {
    type = "text/html";
    page = "<HTML><HEAD><TITLE>401 Authorization Required</TITLE></HEAD><BODY><FONT FACE=\"Verdana\">"
           "<H1>Authorization Required</H1><BR>This server could not verify that you are authorized to access the "
           "document requested. Either you supplied the wrong credentials (e.g. bad password), or your browser "
           "doesn't understand how to supply the credentials required. You may want to contact the server "
           "administrator here: " +
           MailtoLink(adminEmail_) + ".<P><BR><HR><I><B>Brantlow Ky Proxy Server</B><BR>" + std::string(kProductLink) +
           "</I><HR></FONT></BODY></HTML>";
  }
  // TODO(authentication): Digest, NTLM and the login form add their own
  // challenge lines; until then Basic is asked for.
  std::string realm = HtmlEscape(siteHost_);
  SendLocalAnswer("401 Authorization Required", std::move(page), type,
                  "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\n");
}

void ReverseProxyClientClass::Answer403() {
  if (CannotAnswer()) return;
  statusText_ = "403";
  std::string type;
  std::string page = CustomPage(permissions_.ErrorPages().Get()->Error403, type);
  if (page.empty()) {
    type = "text/html";
    page = "<HTML><HEAD><TITLE>403 Content Blocked</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>Blocked/Forbidden"
           "</H1>The requested URL \"" +
           HtmlEscape(JoinUrlPath(requestHostAndPort_, Path)) +
           "\" was not available. This could be because either maximum number of client connections from this IP (" +
           HtmlEscape(ClientAddress) +
           ") has been reached or you may have reached this site with a hot-link and anti hot-linking is enabled. "
           "You may want to contact the server administrator here: " +
           MailtoLink(adminEmail_) + ".<P><BR><HR><I><B>" + std::string(kProductName) + "</B><BR>" +
           std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>\r\n";
    PadLocalPage(page);
  }
  SendLocalAnswer("403 Blocked", std::move(page), type, "");
}

void ReverseProxyClientClass::Answer404() {
  if (CannotAnswer()) return;
  // Failover: a chosen server failed for a reason that is not ours; count
  // it and ask the listener again, without the servers tried so far.
  if (!localFailure_ && !choice_.Host.empty() && !choice_.Redirect && verdict_ != hg404) {
    permissions_.ServerPool().AddServerFailure(choice_.Host, choice_.Port);
    std::string tried = backendScheme_ == "https" ? "ssl://" : "http://";
    tried += QuickLowerCase(JoinUrlPath(choice_.Host + ":" + choice_.Port, choice_.Path));
    triedServers_.push_back(std::move(tried));
    choice_ = BackEndChoice{};
    backendPath_.clear();
    backendBasePath_.clear();
    ProcessRequest();
    return;
  }
  statusText_ = "404";
  std::string type;
  std::string page = CustomPage(permissions_.ErrorPages().Get()->Error404, type);
  if (page.empty()) {
    type = "text/html";
    std::string url = https_ ? "https://" : "http://";
    url += JoinUrlPath(requestHostAndPort_, Path);
    if (!Params.empty()) url += "?" + Params;
    page = "<HTML><HEAD><TITLE>404 Target Server Not Found</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>Target "
           "Server Not Found</H1>The server(s) responsible for the requested URL \"" +
           HtmlEscape(url) +
           "\" was not available. This could be because no servers were assigned for the URL or servers are down or "
           "unhealthy. You may want to contact the server administrator here: " +
           MailtoLink(adminEmail_) + ".<P><BR><HR><I><B>" + std::string(kProductName) + "</B><BR>" +
           std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>\r\n";
    PadLocalPage(page);
  }
  SendLocalAnswer("404 Server Not Found", std::move(page), type, "");
}

void ReverseProxyClientClass::Answer501() {
  if (CannotAnswer()) return;
  statusText_ = "501";
  std::string type;
  std::string page = CustomPage(permissions_.ErrorPages().Get()->Error501, type);
  if (page.empty()) {
    type = "text/html";
    page = "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>Not "
           "Implemented</H1>The request does not conform to HTTP 1.1 protocol standart.<BR><HR><I><B>Brantlow Ky "
           "Proxy Server</B><BR>" +
           std::string(kProductLink) + "</I><HR></FONT></BODY></HTML>\r\n";
    PadLocalPage(page);
  }
  SendLocalAnswer("501 Not Implemented", std::move(page), type, "");
}

}  // namespace ky
