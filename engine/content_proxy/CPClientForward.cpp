// Forwarding a request to the origin server: the URL, the request header as
// the origin receives it, and the request body pumped from the client
// socket to the origin one piece at a time.
#include "engine/http/HeaderRoutines.h"
#include "engine/http/HttpDate.h"
#include "engine/content_proxy/ContentProxyClientClass.h"
#include "engine/content_proxy/ContentProxyThread.h"
#include "engine/content_proxy/cproxyClient.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

void ContentProxyClientClass::StartBackendRequest() {
  if (Released() || requestFinished_) return;
  if (backend_ == nullptr || backendRunning_ || request_.Target.Host.empty() || targetAddress_.empty() ||
      targetAddress_ == "-") {
    Answer404();
    return;
  }
  backend_->RcvdStream = nullptr;
  backend_->Connection = "keep-alive";
  backend_->RequestVer = "1.1";
  // The request connects to the address the checks judged, whatever the
  // name resolves to by now; the name stays in the URL, for https the one
  // the certificate is verified against.
  backend_->ConnectAddress = targetAddress_;
  std::string host = request_.Target.Host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = request_.Target.Scheme + "://" + host + ":" + request_.Target.Port + Path;
  if (!Params.empty()) url += "?" + Params;
  backend_->URL = std::move(url);
  SetBackendReadSize();
  LaunchBackendRequest(request_.Family == mfHead);
}

// The request header as the origin receives it: the client's method and
// header lines, with the target's Host, the connection words of this hop
// and without the proxy's own lines.
void ContentProxyClientClass::BackendBeforeHeaderSend(const std::string&, std::vector<std::string>& lines) {
  if (Released() || requestFinished_ || lines.empty()) return;
  std::string requestLine = lines.front();
  lines.clear();
  const size_t blank = requestLine.find(' ');
  if (blank != std::string::npos) requestLine = Method + requestLine.substr(blank);
  lines.push_back(std::move(requestLine));
  std::string host = request_.Target.Host.find(':') != std::string::npos ? "[" + request_.Target.Host + "]" : request_.Target.Host;
  if (request_.Target.Port != DefaultPortOf(request_.Target.Scheme)) host += ":" + request_.Target.Port;
  bool lengthSent = false;
  for (const std::string& line : request_.ForwardHeader) {
    if (HeaderNameIs(line, "Host")) {
      lines.push_back("Host: " + host);
    } else if (HeaderNameIs(line, "Connection")) {
      lines.push_back("Connection: " + connectionText_);
    } else if (HeaderNameIs(line, "Keep-Alive")) {
      lines.push_back("Keep-Alive: " + IntToStr(keepAliveTimeout_));
    } else if (HeaderNameIs(line, "Accept-Encoding")) {
      if (request_.GzipAccepted) lines.push_back("Accept-Encoding: gzip");
    } else if (HeaderNameIs(line, "If-Modified-Since")) {
      if (RFCToDateTime(Trim(HeaderValue(line)))) lines.push_back(line);
    } else {
      if (HeaderNameIs(line, "Content-Length")) lengthSent = true;
      lines.push_back(line);
    }
  }
  // An HTTP/1.1 origin needs a Host line even when the client sent none.
  if (!request_.HostLineSeen) lines.push_back("Host: " + host);
  if (request_.BodyRelay && !lengthSent) lines.push_back("Content-Length: " + IntToStr(request_.BodyExpected));
}

}  // namespace ky
