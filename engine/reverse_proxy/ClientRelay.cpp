// The back end's answer on its way to the client: the site's header lines
// (Server line, sticky cookie, Location rewrite, header rewrite) and the
// choice of compression; the shared part relays the body, or collects and
// compresses it (engine/pipeline/ProxyCompression.cpp).
#include <algorithm>

#include "engine/http/HeaderRoutines.h"
#include "engine/http/HttpDate.h"
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyData.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/DateTime.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"
#include "platform/ThrottledLog.h"

namespace ky {

namespace {

// A machine out of descriptors fails every connection at once: one line a
// second tells the administrator without flooding the log.
void LogLocalConnectFailure(const std::string& site, const std::string& host, const std::string& port, int error) {
  static ThrottledLog shortage;
  shortage.Write("KyEngine: site " + site + ": no connection to the back end " + host + ":" + port + ": " +
                 SocketErrorDesc(error) + " (a shortage of this machine; the server is not counted as failed)");
}


const std::string& ServerText() {
  static const std::string text = std::string(kProductName) + ' ' + std::string(kProductVersion);
  return text;
}

}  // namespace

void ReverseProxyClientClass::AddStickyCookie(std::string& block) const {
  std::string key = backendScheme_ == "https" ? "ssl://" : "http://";
  key += QuickLowerCase(JoinUrlPath(choice_.Host + ":" + choice_.Port, choice_.Path));
  std::string date = FormatHttpDate(NowUtc() + 7.0);
  if (date.size() > 4 && date.compare(date.size() - 4, 4, " GMT") == 0) date.resize(date.size() - 4);
  block += "Set-Cookie: KyDomain=" + MakeServerId(key) + "; PATH=" + rulePathPrefix_ + "; EXPIRES=" + date +
           " GMT;\r\n";
}

void ReverseProxyClientClass::BackendHeaderEnd() {
  if (!BeginAnswerHead()) return;
  // Any answer shows the server is up: what it failed before is forgotten.
  serverAnswered_ = true;
  permissions_.ServerPool().ClearServerFailures(choice_.Host, choice_.Port);
  const std::vector<std::string>& head = backend_->RcvdHeader();
  const int status = backend_->StatusCode();
  if (persistentCookies_) AddStickyCookie(replyBlock_);
  const HopByHopHeaders& hopByHop = answerHopByHop_;
  answerGzip_ = false;
  bool encoded = false;
  // Our Server line takes the place of the back end's first one.
  bool serverWritten = false;
  auto writeServer = [this, &serverWritten] {
    replyBlock_ += "Server: ";
    replyBlock_ += ServerText();
    replyBlock_ += "\r\n";
    serverWritten = true;
  };
  for (size_t i = 1; i < head.size(); ++i) {
    const std::string& line = head[i];
    if (hopByHop.IsHopByHop(line)) continue;
    if (!serverWritten && HeaderNameIs(line, "Server")) {
      writeServer();
      continue;
    }
    if (HeaderNameIs(line, "Content-Encoding")) {
      encoded = true;
      answerGzip_ = SameText(HeaderValue(line), "gzip");
    }
    replyBlock_ += line;
    replyBlock_ += "\r\n";
  }
  answerChunked_ = backend_->Chunked();
  answerLength_ = request_.Family == mfHead ? 0 : backend_->ContentLength();
  answerNoLength_ = request_.Family != mfHead && !answerChunked_ && backend_->ContentLength() < 0;
  // None is HTML.
  MediaTypeOf(backend_->ContentType(), mimeType_);
  if (mimeType_.empty()) mimeType_ = "text/html";
  const bool noBody = request_.Family == mfHead || status == 204 || status == 304 || (status >= 100 && status < 200) ||
                      (!answerChunked_ && backend_->ContentLength() == 0);

  ChooseCompression(request_.GzipAccepted
                        ? static_cast<int>(StrToInt64Def(permissions_.Compression().Get()->LevelOf(mimeType_), 0))
                        : 0,
                    encoded, status, noBody);
  if (!noBody && RewritesLinksIn(mimeType_)) CollectWholePage(false);
  if (!serverWritten) writeServer();
  if (absoluteURLTranslation_ && (status == 301 || status == 302)) RewriteLocation();
  if (StoreBackendAnswer()) return;
  if (responseHeaderRewrite_) RewriteResponseHeader();
  if (BeginBufferedReply()) return;
  // A body that ends with the back end's close ends the client's
  // connection too (a buffered one gets a length instead).
  if (answerNoLength_ && KeepAlive) CloseAfterAnswer();
  StartRelay();
}

// Sends the header and switches the client socket to the relay.
void ReverseProxyClientClass::StartRelay() {
  const int status = backend_ != nullptr ? backend_->StatusCode() : 200;
  const bool noBody = request_.Family == mfHead || status == 204 || status == 304 ||
                      (!answerChunked_ && !answerNoLength_ && answerLength_ == 0);
  // The copy dropped every hop-by-hop line; only a rewrite adds lines.
  StartRelayedAnswer(noBody, answerChunked_, status, /*connectionLinesAbsent=*/!responseHeaderRewrite_);
}

void ReverseProxyClientClass::CountListenerBytes(uint64_t bytes, bool download) {
  download ? listener_.AddDownloadBytes(bytes) : listener_.AddUploadBytes(bytes);
}

// Our own abort, a local address problem or a shortage of this machine
// (descriptors, memory, local ports) is no fault of the server.
void ReverseProxyClientClass::BackendFailedBeforeAnswer(int error) {
  const bool shortage = IsLocalConnectFailure(error);
  localFailure_ = error == kErrorAddressInUse || error == kErrorLocallyAborted || shortage;
  if (shortage) LogLocalConnectFailure(siteName_, choice_.Host, choice_.Port, error);
}

// A redirect of the back end that names the back end itself is turned
// towards the site.
void ReverseProxyClientClass::RewriteLocation() {
  std::string location = GetHeaderValue("Location", replyBlock_);
  // GetHeaderValue lower-cases; take the value as sent.
  for (const std::string& line : backend_->RcvdHeader()) {
    if (HeaderNameIs(line, "Location")) location = std::string(HeaderValue(line));
  }
  if (location.empty()) return;
  std::string newLocation;
  if (QuickPos(location, "://") > 0) {
    std::string proto, user, pass, host, port, path;
    ParseURL(location, proto, user, pass, host, port, path);
    if (SameText(host, "localhost")) host = "127.0.0.1";
    if (port.empty()) port = SameText(proto, "https") ? "443" : "80";
    std::string backendHost = SameText(choice_.Host, "localhost") ? std::string("127.0.0.1") : choice_.Host;
    const std::string reference = backendHostIsIP_ ? request_.Target.Host : std::string();
    if (!((SameText(host, reference) || SameText(host, backendHost)) && SameText(port, choice_.Port))) return;
    std::string scheme, newPort;
    if (SameText(proto, "http")) {
      scheme = https_ ? "https://" : "http://";
      newPort = https_ ? httpsPort_ : GetXPort();
    } else {
      scheme = https_ ? "https://" : "http://";
      newPort = https_ ? GetXPort() : httpPort_;
    }
    const size_t slash = path.find('/');
    std::string rest = slash == std::string::npos ? std::string("/") : path.substr(slash);
    if (StartsWithText(rest, backendBasePath_)) rest = JoinUrlPath(rulePath_, rest.substr(backendBasePath_.size()));
    newLocation = scheme;
    if (!user.empty()) newLocation += user + (pass.empty() ? "" : ":" + pass) + "@";
    newLocation += JoinUrlPath(requestHost_ + ":" + newPort, rest);
  } else if (!location.empty() && location.front() == '/' && StartsWithText(location, backendBasePath_)) {
    newLocation = JoinUrlPath(rulePath_, location.substr(backendBasePath_.size()));
  } else {
    return;
  }
  SetHeaderValue("Location", newLocation, true, replyBlock_, false);
}

}  // namespace ky
