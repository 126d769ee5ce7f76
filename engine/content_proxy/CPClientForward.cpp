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

void ContentProxyClientClass::WireBackendEvents() {
  cproxyClient& client = *backend_;
  client.ClearRequestEvents();
  client.OnBeforeHeaderSend = [this](THttpCli&, const std::string&, std::vector<std::string>& lines) {
    OriginBeforeHeaderSend(lines);
  };
  client.OnHeaderEnd = [this](THttpCli&) { OriginHeaderEnd(); };
  client.OnDocData = [this](THttpCli&, std::string_view data) { OriginDocData(data); };
  client.OnDocEnd = [this](THttpCli&) { OriginDocEnd(); };
  client.OnSendBegin = [this](THttpCli&) { OriginSendBegin(); };
  client.OnSendData = [this](THttpCli&, uint64_t) { OriginSendData(); };
  client.OnRequestDone = [this](THttpCli&, THttpRequest, int error) { OriginRequestDone(error); };
}

// No event of an abandoned request may reach the connection afterwards.
void ContentProxyClientClass::UnwireBackend() {
  if (backend_ != nullptr) backend_->ClearRequestEvents();
}

// Ends a running origin request; its connection is reset, never reused.
void ContentProxyClientClass::AbortBackend() {
  if (backend_ == nullptr) return;
  UnwireBackend();
  if (backendRunning_ || backend_->State() != httpReady) backend_->Abort();
  backend_->ResumeReading();
  backendRunning_ = false;
}

void ContentProxyClientClass::StartForwarding() {
  if (Released() || requestFinished_) return;
  if (backend_ == nullptr || backendRunning_ || badTarget_ || targetAddress_.empty() || targetAddress_ == "-") {
    Answer404();
    return;
  }
  backend_->RcvdStream = nullptr;
  backend_->Connection = "keep-alive";
  backend_->RequestVer = "1.1";
  // The request connects to the address the checks judged; https keeps the
  // name, which its certificate is verified against.
  std::string host = target_.Scheme == "https" ? target_.Host : targetAddress_;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = target_.Scheme + "://" + host + ":" + target_.Port + Path;
  if (!Params.empty()) url += "?" + Params;
  backend_->URL = std::move(url);
  WireBackendEvents();
  if (!StartBackendTransfer(methodGroup_ == cmHead)) {
    UnwireBackend();
    Answer404();
    return;
  }
  backendRunning_ = true;
  TouchActivity();
}

// The request header as the origin receives it: the client's method and
// header lines, with the target's Host, the connection words of this hop
// and without the proxy's own lines.
void ContentProxyClientClass::OriginBeforeHeaderSend(std::vector<std::string>& lines) {
  if (Released() || requestFinished_ || lines.empty()) return;
  std::string requestLine = lines.front();
  lines.clear();
  const size_t blank = requestLine.find(' ');
  if (blank != std::string::npos) requestLine = Method + requestLine.substr(blank);
  lines.push_back(std::move(requestLine));
  std::string host = target_.Host.find(':') != std::string::npos ? "[" + target_.Host + "]" : target_.Host;
  if (target_.Port != (target_.Scheme == "https" ? "443" : "80")) host += ":" + target_.Port;
  bool lengthSent = false;
  for (const std::string& line : forwardHeader_) {
    if (HeaderNameIs(line, "Host")) {
      lines.push_back("Host: " + host);
    } else if (HeaderNameIs(line, "Connection")) {
      lines.push_back("Connection: " + connectionText_);
    } else if (HeaderNameIs(line, "Keep-Alive")) {
      lines.push_back("Keep-Alive: " + IntToStr(keepAliveTimeout_));
    } else if (HeaderNameIs(line, "Accept-Encoding")) {
      if (gzipAccepted_) lines.push_back("Accept-Encoding: gzip");
    } else if (HeaderNameIs(line, "If-Modified-Since")) {
      if (RFCToDateTime(Trim(HeaderValue(line)))) lines.push_back(line);
    } else {
      if (HeaderNameIs(line, "Content-Length")) lengthSent = true;
      lines.push_back(line);
    }
  }
  // An HTTP/1.1 origin needs a Host line even when the client sent none.
  if (!hostLineSeen_) lines.push_back("Host: " + host);
  if (bodyRelay_ && !lengthSent) lines.push_back("Content-Length: " + IntToStr(bodyExpected_));
}

// The request head went out: body pieces may follow.
void ContentProxyClientClass::OriginSendBegin() {
  if (Released() || requestFinished_) return;
  bodyHeadSent_ = true;
  PumpRequestBody();
}

// The origin has taken what it held: the next piece may come.
void ContentProxyClientClass::OriginSendData() {
  if (Released() || requestFinished_) return;
  TouchActivity();
  PumpRequestBody();
}

void ContentProxyClientClass::PumpRequestBody() {
  if (!bodyRelay_ || !bodyHeadSent_ || backend_ == nullptr || !backendRunning_) return;
  const int64_t moved = PumpBodyPieces(*backend_, bodyExpected_, bodyReceived_);
  if (moved > 0) listener_.AddUploadBytes(static_cast<uint64_t>(moved));
  if (moved < 0) FailRequest(EPIPE);
}

}  // namespace ky
