#include "engine/admin/AdminConnection.h"

#include <algorithm>

#include "engine/admin/AdminServer.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// After a refusal the rest of what the client sends is read and dropped
// for this long, so that it gets the answer instead of a reset.
constexpr uint64_t kLingerMs = 5000;
constexpr size_t kReadChunk = 16384;

}  // namespace

AdminConnection::AdminConnection(AdminServer& server, uint64_t id, AdminPeer peer, SslContext* context)
    : server_(server), id_(id), peer_(std::move(peer)) {
  if (context != nullptr) {
    socket_.SetSslContext(context);
    socket_.SetSslMode(sslModeServer);
    socket_.SetSslEnable(true);
  }
  socket_.SetLineMode(true);
  socket_.SetLineEnd("\n");
  // A request line or header line with its CR LF.
  socket_.SetLineLimit(std::max(kMaxRequestLineBytes, kMaxHeaderLineBytes) + 2);
  socket_.OnDataAvailable = [this](Socket&, int) { OnDataAvailable(); };
  socket_.OnDataSent = [this](Socket&, int) { OnDataSent(); };
  socket_.OnSessionClosed = [this](Socket&, int) { Closed(); };
  socket_.OnLineLimitExceeded = [this](Socket&, size_t, bool& clearData) {
    clearData = true;
    if (phase_ != Phase::Head) return;
    if (requestLineRead_) {
      Refuse(431, "Request Header Fields Too Large");
    } else {
      Refuse(414, "URI Too Long");
    }
  };
}

AdminConnection::~AdminConnection() {
  StopDeadline();
  StopDelay();
}

void AdminConnection::Start(int fd) {
  // A connection that sends nothing holds a place in a table of 64: it
  // gets only a short while for its first request head.
  ArmDeadline(AdminServer::kFirstHeadDeadlineMs);
  socket_.Dup(fd);
}

void AdminConnection::OnDataAvailable() {
  switch (phase_) {
    case Phase::Head:
      ReadHead();
      break;
    case Phase::Body:
      ReadBody();
      break;
    case Phase::Closing: {
      char buffer[kReadChunk];
      while (socket_.Receive(buffer, sizeof buffer) > 0) {
      }
      break;
    }
    case Phase::Waiting:
    case Phase::Sending:
      // The next request waits until this one has been answered.
      break;
  }
}

void AdminConnection::ReadHead() {
  while (phase_ == Phase::Head) {
    std::string line = socket_.ReceiveStr();
    if (line.empty()) return;
    // Empty lines before a request line are tolerated (RFC 9112 2.2).
    if (!requestLineRead_ && StripLineEnd(line).empty()) continue;
    RequestHeadChecker::Result result = checker_.FeedLine(line);
    if (result == RequestHeadChecker::Result::Error) {
      Refuse(checker_.Status(), checker_.Reason());
      return;
    }
    if (!requestLineRead_) {
      requestLineRead_ = true;
      RequestLineParts parts;
      if (!SplitRequestLine(line, parts)) {
        Refuse(400, "Bad Request");
        return;
      }
      method_ = parts.method;
      http10_ = parts.version == "HTTP/1.0";
      keepAlive_ = !http10_;
      continue;
    }
    std::string_view header = StripLineEnd(line);
    if (HeaderNameIs(header, "connection") && HasToken(HeaderValue(header), "close")) keepAlive_ = false;
    if (HeaderNameIs(header, "expect") && HasToken(HeaderValue(header), "100-continue")) expectContinue_ = true;
    if (result == RequestHeadChecker::Result::HeadComplete) HeadComplete();
  }
  if (phase_ == Phase::Body) ReadBody();
}

void AdminConnection::HeadComplete() {
  // Method names are case-sensitive (RFC 9110 9.1).
  if (method_ == "GET" || method_ == "HEAD") {
    Refuse(403, "Forbidden");
    return;
  }
  if (method_ != "POST") {
    Refuse(501, "Not Implemented");
    return;
  }
  if (checker_.Framing() == BodyFraming::Chunked) {
    Refuse(411, "Length Required");
    return;
  }
  contentLength_ = checker_.ContentLength();
  if (contentLength_ > AdminServer::kMaxBodyBytes) {
    Refuse(413, "Payload Too Large");
    return;
  }
  if (!completedARequest_) ArmDeadline(AdminServer::kReadDeadlineMs);
  // Capped above: the whole body in one allocation, not regrown as it comes.
  body_.clear();
  body_.reserve(contentLength_);
  phase_ = Phase::Body;
  socket_.SetLineMode(false);
  if (expectContinue_ && !http10_ && contentLength_ > 0) socket_.SendStr("HTTP/1.1 100 Continue\r\n\r\n");
}

void AdminConnection::ReadBody() {
  char buffer[kReadChunk];
  while (phase_ == Phase::Body && body_.size() < contentLength_) {
    size_t want = std::min<uint64_t>(sizeof buffer, contentLength_ - body_.size());
    int got = socket_.Receive(buffer, want);
    // 0: nothing more now; -1: closed (the close event follows).
    if (got <= 0) return;
    body_.append(buffer, static_cast<size_t>(got));
  }
  if (phase_ == Phase::Body) BodyComplete();
}

void AdminConnection::BodyComplete() {
  StopDeadline();
  completedARequest_ = true;
  phase_ = Phase::Waiting;
  uint64_t delay = server_.Throttle().DelayFor(peer_.key, MonotonicMs());
  if (delay == 0) {
    Answer();
    return;
  }
  Loop* loop = socket_.GetLoop();
  if (loop == nullptr) return;
  delayTimer_ = loop->SetTimer(delay, [this] {
    delayTimer_ = 0;
    Answer();
  });
}

void AdminConnection::Answer() {
  std::string answer = server_.ProcessRequest(body_, peer_);
  std::string().swap(body_);
  SendAnswer(200, "OK", "application/xml", answer, !keepAlive_);
}

void AdminConnection::Refuse(int status, std::string_view reason) {
  SendAnswer(status, reason, {}, {}, true);
}

void AdminConnection::SendAnswer(int status, std::string_view reason, std::string_view contentType,
                                 std::string_view body, bool close) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!contentType.empty()) text += "Content-Type: " + std::string(contentType) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  text += body;
  closeAfterSend_ = close;
  answerSent_ = status == 200;
  phase_ = Phase::Sending;
  // The client has this long to take the answer.
  ArmDeadline(AdminServer::kReadDeadlineMs);
  socket_.SendStr(text);
}

void AdminConnection::OnDataSent() {
  if (phase_ != Phase::Sending || socket_.BufferedByteCount() > 0) return;
  if (answerSent_) {
    answerSent_ = false;
    // The listeners move only now that the answer is out.
    server_.AnswerSent();
  }
  if (!closeAfterSend_) {
    BeginRequest();
    return;
  }
  // End our side and drop what the client still sends until it closes.
  phase_ = Phase::Closing;
  socket_.SetLineMode(false);
  socket_.Shutdown(1);
  StopDeadline();
  if (Loop* loop = socket_.GetLoop()) {
    deadlineTimer_ = loop->SetTimer(kLingerMs, [this] {
      deadlineTimer_ = 0;
      socket_.Close();
    });
  }
  OnDataAvailable();
}

void AdminConnection::BeginRequest() {
  phase_ = Phase::Head;
  checker_.Reset();
  requestLineRead_ = false;
  method_.clear();
  http10_ = false;
  keepAlive_ = true;
  expectContinue_ = false;
  contentLength_ = 0;
  socket_.SetLineMode(true);
  ArmDeadline(AdminServer::kReadDeadlineMs);
  ReadHead();
}

void AdminConnection::ArmDeadline(uint64_t ms) {
  StopDeadline();
  Loop* loop = socket_.GetLoop();
  if (loop == nullptr) return;
  deadlineTimer_ = loop->SetTimer(ms, [this] {
    deadlineTimer_ = 0;
    socket_.Close();
  });
}

void AdminConnection::StopDeadline() {
  if (deadlineTimer_ == 0) return;
  if (Loop* loop = socket_.GetLoop()) loop->KillTimer(deadlineTimer_);
  deadlineTimer_ = 0;
}

void AdminConnection::StopDelay() {
  if (delayTimer_ == 0) return;
  if (Loop* loop = socket_.GetLoop()) loop->KillTimer(delayTimer_);
  delayTimer_ = 0;
}

void AdminConnection::Closed() {
  // Destroys this connection: nothing may follow.
  server_.ConnectionClosed(id_);
}

}  // namespace ky
