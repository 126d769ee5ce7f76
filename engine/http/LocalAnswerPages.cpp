/*
 * Makes the two halves of an answer as plain strings: a body, and the header block that goes in
 * front of it. The body is either a constant page record filled in by BuiltInPage or a file loaded
 * by ReadPageFile. IsPageFile, IsSettablePagePath and ReadPageFile rest on the checks in
 * OpenPageFile, so a path accepted once is judged again at each read. LocalAnswerHead is given the
 * body's length, so the body has to be finished, padding included, before the head is built.
 */
#include "engine/http/LocalAnswerPages.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/http/OwnFiles.h"
#include "platform/SysUtils.h"

namespace ky {

const std::string_view kProductLink = "<A HREF=\"https://kyproxy.example/\">kyproxy.example</A>";

// Works in one pass over the input, so the ampersand of an escape is not escaped again: a&b
// becomes a&amp;b. Both quote marks are replaced, which lets MailtoLink put the result inside a
// quoted attribute as well as in text.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
  // A page of 1000 bytes gets 25 blanks, one of 1024 gets 1 and one of 1025 stays as it is; the
  // test also keeps the unsigned subtraction from wrapping.
  if (page.size() <= 1024) page.insert(0, 1025 - page.size(), ' ');
}

std::string MailtoLink(std::string_view email) {
  const std::string e = HtmlEscape(email);
  return "<A HREF=\"mailto:" + e + "\">" + e + "</A>";
}

namespace {

// HTML already, so BuiltInPage adds it unescaped. The blank at the end separates it from the
// contact sentence that follows.
constexpr std::string_view kAuthorizationMessage =
    "<BR>This server could not verify that you are authorized to access the document requested. Either you "
    "supplied the wrong credentials (e.g. bad password), or your browser doesn't understand how to supply the "
    "credentials required. ";
constexpr std::string_view kNotImplementedMessage = "The request does not conform to HTTP 1.1 protocol standart.";

}  // namespace

const BuiltInPageText kSiteAuthorizationPage = {"401 Authorization Required", "Authorization Required",
                                                kAuthorizationMessage, "server", kProductName, false};
const BuiltInPageText kSiteBlockedPage = {
    "403 Content Blocked", "Blocked/Forbidden",
    "The requested URL \"{url}\" was not available. This could be because either maximum number of client "
    "connections from this IP ({client}) has been reached or you may have reached this site with a hot-link and "
    "anti hot-linking is enabled. ",
    "server", kProductName, true};
const BuiltInPageText kSiteNotFoundPage = {
    "404 Target Server Not Found", "Target Server Not Found",
    "The server(s) responsible for the requested URL \"{url}\" was not available. This could be because no "
    "servers were assigned for the URL or servers are down or unhealthy. ",
    "server", kProductName, true};
// The empty contact leaves out the whole contact sentence, so adminEmail has no effect on this
// page.
const BuiltInPageText kSiteNotImplementedPage = {"501 Not Implemented", "Not Implemented", kNotImplementedMessage,
                                                 "", kProductName, true};
const BuiltInPageText kProxyAuthorizationPage = {"407 Proxy Authorization Required", "Proxy Authorization Required",
                                                 kAuthorizationMessage, "proxy server", kProductName, false};
const BuiltInPageText kProxyBlockedPage = {
    "403 Client/Site/Content Blocked", "Client/Site/Content Blocked",
    "The requested URL \"{url}\" was forbidden. Either maximum number of client connections from this IP "
    "({client}) has been reached or the target site itself is blocked. This could be either the site, the "
    "country it resides in or the content itself is forbidden. ",
    "proxy server", kProductName, true};
const BuiltInPageText kProxyUnreachablePage = {
    "404 Web Server Unreachable", "Web Server Unreachable",
    "The server(s) responsible for the requested URL \"{url}\" was not available. This could be because the "
    "proxy has no TCP/IP connection to the site or the server is down. ",
    "proxy server", kProductName, true};
// Signed with its own text, so a change of kProductName does not reach this signature.
const BuiltInPageText kProxyNotImplementedPage = {"501 Not Implemented", "Not Implemented", kNotImplementedMessage,
                                                  "", "Brantlow Ky Content Proxy", true};

std::string BuiltInPage(const BuiltInPageText& text, std::string_view url, std::string_view client,
                        std::string_view adminEmail) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += text.title;
  page += "</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>";
  page += text.heading;
  page += "</H1>";
  std::string_view message = text.message;
  // Each turn copies the text before the next brace, then deals with what stands there. Inserted
  // values go straight to the page and are not scanned again, so a URL that contains {client}
  // keeps those letters.
  while (!message.empty()) {
    const size_t brace = message.find('{');
    page += message.substr(0, brace);
    if (brace == std::string_view::npos) break;
    message.remove_prefix(brace);
    if (message.substr(0, 5) == "{url}") {
      page += HtmlEscape(url);
      message.remove_prefix(5);
    } else if (message.substr(0, 8) == "{client}") {
      page += HtmlEscape(client);
      message.remove_prefix(8);
    } else {
      // A brace that starts no placeholder is plain text; taking it off the message moves the loop
      // forward.
      page += '{';
      message.remove_prefix(1);
    }
  }
  if (!text.contact.empty()) {
    page += "You may want to contact the ";
    page += text.contact;
    page += " administrator here: ";
    page += MailtoLink(adminEmail);
    page += ".<P>";
  }
  page += "<BR><HR><I><B>";
  page += text.signature;
  page += "</B><BR>";
  page += kProductLink;
  page += "</I><HR></FONT></BODY></HTML>";
  // CR LF goes in before the padding so that it counts towards the 1025 bytes: 900 bytes become
  // 902 and then get 123 blanks.
  if (text.padded) {
    page += "\r\n";
    PadLocalPage(page);
  }
  return page;
}

std::string ContentTypeOfFile(std::string_view path) {
  // Only the name decides, not the file's bytes. The extension is compared with its dot and in
  // lower case, so LOGIN.HTM gives text/html.
  const std::string ext = QuickLowerCase(ExtractExtension(path));
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".txt") return "text/plain";
  if (ext == ".css") return "text/css";
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

namespace {

// Opens `path` for reading when it is a page file: a regular file, not on
// one of the kernel's own file systems, whose "files" tell about the
// running system and this process (its environment, its memory maps), no
// larger than a page needs, and one that anyone may read and that is none
// of the engine's own (IsPublicFile): a page goes to every client. `size`
// receives the file's size.
//
// The path is followed once, to a descriptor that names the file without
// opening it (O_PATH runs no open of a device or a FIFO); every check is
// made on that descriptor, and the file is opened for reading through it,
// so whatever the path names meanwhile, what is read is what was checked.
int OpenPageFile(const std::string& path, int64_t& size) {
  if (path.empty()) return -1;
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0) return -1;
  struct stat info {};
  struct statfs fileSystem {};
  // The order matters: info holds the file's data only once fstat has succeeded, and its mode and
  // size are tested after that.
  bool page = ::fstat(found, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxPageFileSize &&
              ::fstatfs(found, &fileSystem) == 0;
  static constexpr unsigned long kKernelOwn[] = {PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC,
                                                 TRACEFS_MAGIC,      SECURITYFS_MAGIC,    CGROUP_SUPER_MAGIC,
                                                 CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,       EFIVARFS_MAGIC};
  for (unsigned long kernelOwn : kKernelOwn) {
    page = page && static_cast<unsigned long>(fileSystem.f_type) != kernelOwn;
  }
  int fd = -1;
  // IsPublicFile comes last because it costs the most: it looks up the engine's own files and each
  // folder above this one.
  if (page && IsPublicFile(found)) {
    // The descriptor's entry in /proc names the file it holds, not a path
    // that could lead elsewhere by now.
    fd = ::open(("/proc/self/fd/" + std::to_string(found)).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The reopened file must have the device and inode that were checked; otherwise it is closed
    // and the path counts as no page.
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)) {
      ::close(fd);
      fd = -1;
    }
  }
  ::close(found);
  // Set on success only, and true for the moment of the check. The caller owns the returned
  // descriptor and must close it.
  if (fd >= 0) size = info.st_size;
  return fd;
}

}  // namespace

bool IsPageFile(const std::string& path) {
  int64_t size = 0;
  const int fd = OpenPageFile(path, size);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsSettablePagePath(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link whose target is missing counts as naming no file. Other errors,
  // such as a folder that may not be searched, go on to IsPageFile.
  if (path.empty() || (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))) return true;
  return IsPageFile(path);
}

bool ReadPageFile(const std::string& path, std::string& page, std::string& contentType) {
  int64_t size = 0;
  const int fd = OpenPageFile(path, size);
  if (fd < 0) return false;
  std::string bytes;
  // The size only saves reallocations; the loop reads to the end of the file, whatever its length
  // is by then.
  bytes.reserve(static_cast<size_t>(size));
  char buffer[65536];
  ssize_t got = 0;
  // A file that grew past the limit since it was looked at is no page
  // either: reading stops one byte past the limit.
  while (bytes.size() <= static_cast<size_t>(kMaxPageFileSize) && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    // Leaves got negative, which the test after the loop takes as failure, so a partly read page
    // is dropped.
    if (got < 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  // A file of exactly the limit passes: after 16 full reads of 65536 bytes the loop reads once
  // more and gets 0. The outputs are written only below this test, so a failure leaves them
  // unchanged.
  if (got < 0 || bytes.size() > static_cast<size_t>(kMaxPageFileSize)) return false;
  page = std::move(bytes);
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
  // Added as they stand: a last line without its CR LF would run into Content-Length.
  head += extraLines;
  head += "Content-Length: " + IntToStr(static_cast<int64_t>(contentLength)) + "\r\n";
  if (!contentType.empty()) {
    head += "Content-Type: ";
    head += contentType;
    head += "\r\n";
  }
  if (withProxyConnection) {
    head += "Proxy-Connection: ";
    head += connection;
    head += "\r\n";
  }
  head += "Connection: ";
  head += connection;
  head += "\r\nCache-Control: private\r\nServer: ";
  head += kProductName;
  // The first CR LF ends the Server line and the second closes the block, so the body can follow
  // directly.
  head += "\r\n\r\n";
  return head;
}

}  // namespace ky
