/*
 * Builds the parts of an answer the proxy gives by itself: escaped text, a page body, its content
 * type and the header block. A page is read or composed first, then padded, and only then
 * measured, because LocalAnswerHead writes the length it is given without seeing the body.
 */
#include "engine/core/LocalAnswerPages.h"

#include <fstream>
#include <sstream>

#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "platform/SysUtils.h"

namespace ky {

const std::string_view kProductLink = "<A HREF=\"https://kyproxy.example/\">kyproxy.example</A>";

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each source byte is replaced once, so the "&" of an inserted entity is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

void PadLocalPage(std::string& page) {
  // Pages of up to 1024 bytes grow to exactly 1025 with leading spaces: a page of 1000 bytes gets
  // 25. This changes the size, so it has to come before Content-Length is set.
  if (page.size() <= 1024) page.insert(0, 1025 - page.size(), ' ');
}

std::string MailtoLink(std::string_view email) {
  // Quotes are escaped too, so the address cannot end the HREF attribute early.
  const std::string e = HtmlEscape(email);
  return "<A HREF=\"mailto:" + e + "\">" + e + "</A>";
}

std::string ContentTypeOfFile(std::string_view path) {
  const std::string ext = QuickLowerCase(ExtractExtension(path));
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".txt") return "text/plain";
  if (ext == ".css") return "text/css";
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

bool ReadPageFile(const std::string& path, std::string& page, std::string& contentType) {
  if (path.empty()) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  // An empty file still counts as read: inserting nothing marks only bytes as failed, and page
  // becomes empty.
  bytes << file.rdbuf();
  if (file.bad()) return false;
  page = bytes.str();
  contentType = ContentTypeOfFile(path);
  return true;
}

std::string LocalAnswerHead(std::string_view version, std::string_view status, std::string_view extraLines,
                            size_t contentLength, std::string_view contentType, std::string_view connection,
                            bool withProxyConnection) {
  std::string head(version.empty() ? std::string_view("HTTP/1.0") : version);
  head += ' ';
  head += status;
  head += "\r\n";
  // Copied as it stands, so each extra line must bring its own CR LF; empty text adds nothing.
  head += extraLines;
  head += "Content-Length: " + IntToStr(static_cast<int64_t>(contentLength)) + "\r\nContent-Type: ";
  head += contentType;
  head += "\r\n";
  if (withProxyConnection) {
    head += "Proxy-Connection: ";
    head += connection;
    head += "\r\n";
  }
  head += "Connection: ";
  head += connection;
  head += "\r\nCache-Control: private\r\nServer: ";
  head += kProductName;
  // The empty line ends the header block, so the body can follow directly.
  head += "\r\n\r\n";
  return head;
}

}  // namespace ky
