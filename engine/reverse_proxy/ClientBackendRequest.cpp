// The back-end request of a site connection: URL and paths of the chosen
// server, the request header towards it, and the request body pumped from
// the client socket to the back end one piece at a time.
#include <algorithm>

#include "common/HeaderRoutines.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/HttpFraming.h"
#include "platform/SysUtils.h"

namespace ky {

std::string ReverseProxyClientClass::BuildBackendPath() const {
  std::string rest = Path;
  if (!preservePath_) {
    // Cut the rule's own path segments off the request path.
    std::string rule = matchedRuleURL_;
    EnsureTrailingSlash(rule);
    const size_t segments = static_cast<size_t>(std::count(rule.begin(), rule.end(), '/'));
    RemoveLeadingSlash(rest);
    for (size_t i = 1; i < segments; ++i) {
      const size_t slash = rest.find('/');
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
  }
  std::string path = JoinUrlPath(choice_.Path, rest);
  EnsureLeadingSlash(path);
  return path;
}

std::string ReverseProxyClientClass::BuildBackendBasePath() const {
  std::string base = preservePath_ ? backendPath_ : choice_.Path;
  EnsureLeadingSlash(base);
  EnsureTrailingSlash(base);
  return base;
}

void ReverseProxyClientClass::WireBackendEvents() {
  rproxyClient& client = *backend_;
  client.OnBeforeHeaderSend = [this](THttpCli&, const std::string& method, std::vector<std::string>& lines) {
    BackendBeforeHeaderSend(method, lines);
  };
  client.OnHeaderEnd = [this](THttpCli&) { BackendHeaderEnd(); };
  client.OnDocData = [this](THttpCli&, std::string_view data) { BackendDocData(data); };
  client.OnDocEnd = [this](THttpCli&) { BackendDocEnd(); };
  client.OnSendBegin = [this](THttpCli&) { BackendSendBegin(); };
  client.OnSendData = [this](THttpCli&, uint64_t) { BackendSendData(); };
  client.OnRequestDone = [this](THttpCli&, THttpRequest, int error) { BackendRequestDone(error); };
}

// No event of an abandoned request may reach the connection afterwards.
void ReverseProxyClientClass::UnwireBackend() {
  if (backend_ == nullptr) return;
  backend_->OnBeforeHeaderSend = nullptr;
  backend_->OnHeaderEnd = nullptr;
  backend_->OnDocData = nullptr;
  backend_->OnDocEnd = nullptr;
  backend_->OnSendBegin = nullptr;
  backend_->OnSendData = nullptr;
  backend_->OnRequestDone = nullptr;
}

// Ends a running back-end request; its connection is reset, never reused.
void ReverseProxyClientClass::AbortBackend() {
  if (backend_ == nullptr) return;
  UnwireBackend();
  if (backendRunning_ || backend_->State() != httpReady) backend_->Abort();
  backend_->ResumeReading();
  backendRunning_ = false;
}

void ReverseProxyClientClass::StartBackendRequest() {
  if (Released() || requestFinished_) return;
  if (backend_ == nullptr || backendRunning_) {
    localFailure_ = true;
    Answer404();
    return;
  }
  if (!backend_->ApplyConnectionOptions(choice_.Options.get()) && backendScheme_ == "https") {
    Answer404();  // the server's TLS files cannot be used: count it, try the next
    return;
  }
  backend_->NoCache = true;
  backend_->RcvdStream = nullptr;
  backend_->Connection = "keep-alive";
  backend_->RequestVer = "1.1";
  std::string host = SameText(choice_.Host, "localhost") ? std::string("127.0.0.1") : choice_.Host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  if (backendPath_.empty()) backendPath_ = BuildBackendPath();
  if (backendBasePath_.empty()) backendBasePath_ = BuildBackendBasePath();
  std::string url = (backendScheme_ == "https" ? "https://" : "http://") + host + ":" + choice_.Port + backendPath_;
  if (!query_.empty()) url += "?" + query_;
  backend_->URL = std::move(url);
  // A metered answer is read piece by piece; others in large reads.
  backend_->MaxReadSize =
      budget_.DownloadLimit > 0 || bandwidthRule_ != nullptr ? kPumpPieceSize : THttpCli::kDefaultMaxReadSize;
  WireBackendEvents();
  backend_->ResumeReading();
  bodyHeadSent_ = false;
  bool started;
  if (bodyRelay_) {
    if (bodyExpected_ > 0) {
      backend_->SetStreamedBody(bodyExpected_);
    } else {
      backend_->SetSendStream(std::string());
    }
    started = backend_->PostASync();
  } else if (requestKind_ == rkHead) {
    started = backend_->HeadASync();
  } else {
    started = backend_->GetASync();
  }
  if (!started) {
    UnwireBackend();
    Answer404();
    return;
  }
  backendRunning_ = true;
  SetAttachedServer(true);
  TouchActivity();
}

void ReverseProxyClientClass::SetAttachedServer(bool attached) {
  std::lock_guard<std::mutex> guard(attachedLock_);
  attached_ = attached;
  if (attached) {
    attachedHost_ = choice_.Host;
    attachedPort_ = choice_.Port;
  }
}

bool ReverseProxyClientClass::GetAttachedServer(std::string& host, std::string& port) const {
  std::lock_guard<std::mutex> guard(attachedLock_);
  if (!attached_) return false;
  host = attachedHost_;
  port = attachedPort_;
  return true;
}

// The request header as the back end receives it: the client's method and
// header lines, rewritten for the back end, with the forwarding headers.
void ReverseProxyClientClass::BackendBeforeHeaderSend(const std::string&, std::vector<std::string>& lines) {
  if (Released() || requestFinished_ || lines.empty()) return;
  std::string requestLine = lines.front();
  lines.clear();
  const size_t blank = requestLine.find(' ');
  if (blank != std::string::npos) requestLine = Method + requestLine.substr(blank);
  lines.push_back(std::move(requestLine));
  std::string forwarded = forwardedFor_;
  if (!forwarded.empty()) forwarded += ", ";
  forwarded += GetPeerAddr();
  lines.push_back("X-Forwarded-For: " + forwarded);
  bool hostSent = false;
  for (const std::string& line : forwardHeader_) {
    if (HeaderNameIs(line, "Host")) {
      std::string value = backendHostIsIP_ && !hostValue_.empty() ? hostValue_ : choice_.Host;
      if (choice_.Port != "80") value += ":" + choice_.Port;
      lines.push_back("Host: " + value);
      hostSent = true;
    } else if (HeaderNameIs(line, "Connection")) {
      lines.push_back("Connection: " + connectionText_);
    } else if (HeaderNameIs(line, "Keep-Alive")) {
      lines.push_back("Keep-Alive: " + IntToStr(keepAliveTimeout_));
    } else if (HeaderNameIs(line, "Authorization")) {
      // The proxy itself consumes Basic, Digest and NTLM credentials.
      if (authType_ == 0 || authType_ == 5 || authType_ == 6) lines.push_back(line);
    } else if (HeaderNameIs(line, "Accept-Encoding")) {
      if (gzipAccepted_) lines.push_back("Accept-Encoding: gzip");
    } else {
      lines.push_back(line);
    }
  }
  if (!hostSent) {
    // An HTTP/1.1 back end needs a Host line even when the client had none.
    std::string value = choice_.Host;
    if (choice_.Port != "80") value += ":" + choice_.Port;
    lines.push_back("Host: " + value);
  }
  if (https_) lines.push_back("Front-End-Https: on");
}

// The request head went out: body pieces may follow.
void ReverseProxyClientClass::BackendSendBegin() {
  if (Released() || requestFinished_) return;
  bodyHeadSent_ = true;
  PumpRequestBody();
}

// The back end has written what it held: the next piece may come.
void ReverseProxyClientClass::BackendSendData() {
  if (Released() || requestFinished_) return;
  TouchActivity();
  PumpRequestBody();
}

// One piece at a time: the client socket is read only while the back end's
// send queue is empty, so a slow back end holds the client back instead of
// filling memory.
void ReverseProxyClientClass::PumpRequestBody() {
  if (!bodyRelay_ || !bodyHeadSent_ || backend_ == nullptr || !backendRunning_) return;
  const int64_t moved = PumpBodyPieces(*backend_, bodyExpected_, bodyReceived_);
  if (moved > 0) listener_.AddUploadBytes(static_cast<uint64_t>(moved));
  if (moved < 0) FailRequest(EPIPE);
}

}  // namespace ky
