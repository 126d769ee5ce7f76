/*
 * Serves HTTP requests on pooled connections and runs the listener that accepts them. Buffered
 * bytes are cut into lines, checked and gathered into a request, which goes to the document
 * handlers; once the answer is sent, the connection either reads its next request or moves towards
 * its close. RequestState (0 request line, 1 header lines, 2 body) and the flags answerPending_,
 * closeWait_ and released_ decide which step may run. A connection is prepared before each use and
 * goes back to its worker once at the end. The server copies its settings into each accepted
 * connection and passes the connections' events on to its own handlers.
 */
#include "engine/server/HttpMTSrv.h"

#include "engine/server/WorkerThread.h"
#include "platform/SysUtils.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <random>

namespace ky {

namespace {

// Folds only A to Z, so the result does not depend on the locale; all other bytes must be equal.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Used where no reason came with the status; a status missing from the list reads "Error".
std::string_view ReasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 411: return "Length Required";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

}  // namespace

// ---- THttpMTConnection: construction and pooled life -------------------------

THttpMTConnection::THttpMTConnection(THttpMTServer* owner) : HttpServer(owner) {
  // With LF alone as the line end, lines closed by CR LF and by a bare LF are both cut.
  SetLineMode(true);
  SetLineEnd("\n");
  // A request or header line may hold 8 KiB before its line end.
  SetLineLimit(kMaxHeaderLineBytes + 2);
  OnLineLimitExceeded = [this](Socket&, size_t received, bool& clearData) { HandleLineLimit(received, clearData); };
  HookDataHandler();
}

// The handlers capture this object, so they go before the base classes are destroyed and could
// still raise an event.
THttpMTConnection::~THttpMTConnection() {
  OnDataAvailable = nullptr;
  OnDataSent = nullptr;
}

void THttpMTConnection::HookDataHandler() {
  OnDataAvailable = [this](Socket&, int error) { ConnectionDataAvailable(error); };
}

// CheckTimeout subtracts this stamp from MonotonicMs(), so the loop's turn time and that clock
// must share one time base.
void THttpMTConnection::TouchActivity() {
  Loop* loop = GetLoop();
  lastActivityMs_ = loop != nullptr ? loop->TurnMs() : MonotonicMs();
}

// Undoes what the last use left behind: ReleaseConnection leaves released_ set and the handlers
// empty. With returned_ still set, ReturnToWorker would ignore the end of the new connection and
// it would never come back.
void THttpMTConnection::PrepareConnection() {
  finished_ = released_ = closePending_ = returned_ = false;
  answerPending_ = closeWait_ = false;
  SetClosingSinceMs(0);
  RequestState = 0;
  ResetRequest();
  KeepAlive = false;
  Authenticated = false;
  HookDataHandler();
  OnDataSent = nullptr;
  SetLineMode(true);
  TouchActivity();
  BeginHead(lastActivityMs_);  // the first head is due from the adoption on
}

// released_ is set first, so that the events Close may raise find it and return:
// TriggerSessionClosed then does not hand the connection back from in here. EndHead gives back the
// address's slow-head count, if one is held.
void THttpMTConnection::ReleaseConnection() {
  released_ = true;
  EndHead();
  SetIdleSinceMs(0);
  SetClosingSinceMs(0);
  OnDataAvailable = nullptr;
  OnDataSent = nullptr;
  if (State() != wsClosed) Close();
  DeleteBufferedData();
  ResetRequest();  // the few short spare lines stay for the next connection
  lineScratch_ = std::string();
  ClientAddress.clear();
  AuthUserName.clear();
  AuthPassword.clear();
  PreparePascalVariablesForReuse();
  ThreadDetach();
}

// Only remembers where to count; CountSlowHead takes the count later. The table is kept by pointer
// and must outlive its use here. Call this while no count is held: headCounted_ is cleared without
// a Leave.
void THttpMTConnection::CountHeadsIn(ClientAddressCounts& counts, const RawAddress& address, int32_t limit) {
  headCounts_ = &counts;
  headCountAddress_ = address;
  headCountLimit_ = limit;
  headCounted_ = false;
}

// Gives back a count still held and forgets the table; from then on CountSlowHead lets every head
// pass uncounted.
void THttpMTConnection::LeaveHeadCount() {
  if (headCounted_) headCounts_->Leave(headCountAddress_);
  headCounted_ = false;
  headCounts_ = nullptr;
}

// A connection is either idle or inside a head, so starting the head clock clears the idle stamp.
void THttpMTConnection::BeginHead(uint64_t ms) {
  SetIdleSinceMs(0);
  SetHeadStartMs(ms);
}

// May be called at any time and repeatedly: headCounted_ is cleared along with the Leave, so one
// Enter is never given back twice.
void THttpMTConnection::EndHead() {
  SetHeadStartMs(0);
  if (!headCounted_) return;
  headCounted_ = false;
  headCounts_->Leave(headCountAddress_);
}

// False only when the address already has its full share of slow heads. With SlowHeadMs() 2000 and
// a head begun at 10000, a check at 11500 passes without counting and one at 12000 enters the
// table; with a limit of 3 and three heads counted, a fourth gets false and CheckTimeout closes
// it. The caller makes sure a head has begun, since a start of 0 would look as old as the clock
// itself.
bool THttpMTConnection::CountSlowHead(uint64_t nowMs) {
  if (headCounts_ == nullptr || headCounted_ || Server == nullptr) return true;
  const uint64_t headStart = HeadStartMs();
  // The times are unsigned: without the first test, a start later than nowMs would wrap to an
  // enormous age.
  if (headStart > nowMs || nowMs - headStart < Server->SlowHeadMs()) return true;
  if (!headCounts_->Enter(headCountAddress_, headCountLimit_)) return false;
  headCounted_ = true;
  return true;
}

// The one way back to the worker; returned_ lets only the first call through. The back-end client
// is detached beforehand and travels in the message beside the connection's address, so the object
// has to stay alive until that message is handled. It leaves the worker's list before the post, so
// the worker no longer holds it there when the message arrives.
void THttpMTConnection::ReturnToWorker() {
  if (returned_) return;
  returned_ = true;
  finished_ = true;
  released_ = true;
  uintptr_t backend = DetachBackendClientForReturn();
  if (worker_ == nullptr) return;
  worker_->RemoveConnection(this);
  // The worker's loop ends only after its connections came back, or when the
  // listener tears everything down; a failed post then loses nothing.
  ky::PostMessage(worker_->ThreadId(), msgConnectionFinished, reinterpret_cast<uintptr_t>(this),
                  static_cast<int64_t>(backend));
}

void THttpMTConnection::RequestClose() { ReturnToWorker(); }

// Closes by message, so that the data handler or timeout check calling this can finish first.
// closePending_ keeps CheckTimeout from posting another close on its next round.
void THttpMTConnection::PostClose() {
  if (released_) return;
  closePending_ = true;
  PostMessage(msgConnClose);
}

// Closed() is read before the base call, which may change it; only the first close event hands the
// connection back.
void THttpMTConnection::TriggerSessionClosed(int error) {
  if (released_) return;
  bool first = !Closed();
  TWSocketMTClient::TriggerSessionClosed(error);
  if (first) RequestClose();
}

// Takes the close and tick messages itself and leaves the rest to the base. A close sent to make
// room is weighed again here, because the connection may have moved on between the post and its
// delivery; any other close request is carried out as it stands.
void THttpMTConnection::DeliverMessage(Message& message) {
  if (message.message == msgConnClose) {
    if (finished_) return;
    if (message.first == kCloseToMakeRoom && Server != nullptr && !Closed()) {
      // Taken out of the list a moment ago: a request started since then
      // is served, and the connection counts again. `second`: the age from
      // which its head may go (0: any, its address held beyond its share).
      const uint64_t headAgeMs = static_cast<uint64_t>(message.second);
      const bool closing = ClosingSinceMs() != 0;
      const bool idle = !closing && IdleSinceMs() != 0;
      // Spares a connection that no longer waits, and an idle one whose next request has begun to
      // arrive. For example, 40 unread bytes on an idle connection save it when headAgeMs is 5000,
      // but not when it is 0.
      if (WaitingSinceMs(MonotonicMs(), headAgeMs) == 0 || (idle && headAgeMs != 0 && RcvdCount() > 0)) {
        Server->ListAgain(*this);
        return;
      }
      // An idle connection is ended as a server ends a kept one; the client
      // opens another for its next request. One that waits to close had
      // its answer.
      if (idle || closing) {
        Close();
        return;
      }
    }
    // Plain close requests end here, and so do connections closed for room in the middle of a
    // head. If the socket is closed already, the connection is handed back directly; otherwise it
    // is aborted.
    if (Closed() && State() == wsClosed) {
      RequestClose();
    } else {
      Abort();
    }
    return;
  }
  if (message.message == msgConnTick) return;  // the connection classes throttle here
  TWSocketMTClient::DeliverMessage(message);
}

// Applies one rule according to the phase: the close wait, the head deadline, the keep-alive
// limit, or the release of idle memory. A connection already ending is left alone.
void THttpMTConnection::CheckTimeout(TWorkerThreadBase&) {
  if (finished_ || closePending_) return;
  const uint64_t now = MonotonicMs();
  if (closeWait_) {
    // From the start of the wait: what the peer sends meanwhile does not
    // prolong it.
    const uint64_t since = ClosingSinceMs();
    // The first test guards the unsigned subtraction against a start stamped after now.
    if (since <= now && now - since >= CloseWaitTimeoutMs) PostClose();
    return;
  }
  // While an answer is going out or a body is coming in, none of the limits below applies.
  if (answerPending_ || RequestState >= 2) return;
  // Bytes of a head that has no complete line yet start its deadline too.
  if (HeadStartMs() == 0 && RcvdCount() > 0) BeginHead(now);
  // The deadline covers the whole head and is not moved by arriving lines. With HeaderTimeoutMs
  // 30000, a head begun at 5000 is closed at the first check from 35000 on, even if a line came at
  // 34000.
  if (const uint64_t headStart = HeadStartMs(); headStart != 0) {
    // A slow head beyond its address's share goes unread.
    if (now - headStart >= HeaderTimeoutMs || !CountSlowHead(now)) PostClose();
  } else if (KeepAliveTimeoutMs > 0 && now - lastActivityMs_ >= KeepAliveTimeoutMs) {
    // Reached only while no head has begun. A KeepAliveTimeoutMs of 0 turns this limit off.
    PostClose();
  } else if (RcvdCount() == 0 && now - lastActivityMs_ >= 1000) {
    // Idle between requests: the buffers' and the last local answer's
    // memory go back until the next request comes. Thousands of idle
    // keep-alive clients would otherwise each hold a request's worth.
    FreeReceiveBuffer();
    FreeSendBuffer();
    // The swap really returns the memory; clear() would keep the capacity.
    std::string().swap(answerText_);
    FreeIdleMemory();
  }
}

// Waits until the send buffer is empty, because the close wait shuts the write side. After a send
// error there is nothing left to wait for, so it starts at once.
void THttpMTConnection::OnRefusalSent(int error) {
  if (released_) return;
  KeepAlive = false;
  if (error != 0 || BufferedByteCount() == 0) StartCloseWait();
}

// ---- request path ------------------------------------------------------------

void THttpMTConnection::ResetRequest() {
  // clear() leaves the strings their capacity, so the next request on this connection can fill the
  // same memory.
  Method.clear();
  Version.clear();
  Path.clear();
  Params.clear();
  // The line strings wait for the next request's lines (a few of them).
  for (std::string& line : RequestHeader) {
    // Both limits keep a request with many or very long header lines from leaving its memory with
    // the connection: at most kSpareLines strings are kept, and none above kSpareLineCapacity.
    if (spareLines_.size() >= kSpareLines) break;
    if (line.capacity() <= kSpareLineCapacity) spareLines_.push_back(std::move(line));
  }
  RequestHeader.clear();
  Document.clear();
  RequestContentLength = 0;
  RequestContentType.clear();
  RequestAccept.clear();
  RequestReferer.clear();
  RequestAcceptLanguage.clear();
  RequestAcceptEncoding.clear();
  RequestUserAgent.clear();
  RequestAuth.clear();
  RequestCookies.clear();
  RequestHost.clear();
  RequestHostName.clear();
  RequestHostPort.clear();
  RequestConnection.clear();
  AcceptPostedData = false;
  RangeList.clear();
  DocSent = DocSize = 0;
}

// Takes every complete line already buffered and hands it on by RequestState. The conditions are
// tested again before each line, since handling one may start an answer, a body or the close.
// WaitForNextRequest and StartCloseWait call this directly for bytes that arrived earlier and may
// raise no further event.
void THttpMTConnection::ConnectionDataAvailable(int error) {
  if (released_) return;
  if (closeWait_) {
    // Answered and not kept alive: what still comes is read and dropped, so
    // that our close does not turn into a reset that destroys the answer.
    char scratch[16384];
    int got;
    while ((got = Receive(scratch, sizeof scratch)) > 0) {
      closeWaitDropped_ += static_cast<uint64_t>(got);
      // Bounds how much a peer can make the connection read after its answer; CheckTimeout bounds
      // the time.
      if (closeWaitDropped_ > kCloseWaitDropLimit) {
        Pause();  // nothing more is read before the close
        PostClose();
        return;
      }
    }
    return;
  }
  while (RequestState < 2 && !answerPending_ && !closeWait_ && !released_) {
    ReceiveStr(lineScratch_);
    // Empty means that no complete line is there yet. A blank line is not empty at this point, as
    // it still carries its line end.
    if (lineScratch_.empty()) return;
    TouchActivity();
    RcvdLine.swap(lineScratch_);  // both keep their memory for the next lines
    if (RequestState == 0) {
      HandleRequestLine(RcvdLine);
    } else {
      HandleHeaderLine(RcvdLine);
    }
  }
  // When the loop has just finished the head of a POST or PUT, body bytes already buffered reach
  // the handler in this same call.
  if (RequestState == 2 && !answerPending_ && !released_) TriggerPostedData(error);
}

void THttpMTConnection::HandleRequestLine(const std::string& line) {
  // Done before the blank-line test, so a client that sends nothing but blank lines still runs
  // into the head deadline.
  if (HeadStartMs() == 0) BeginHead(lastActivityMs_);
  if (StripLineEnd(line).empty()) return;  // empty lines before a request line are ignored
  ResetRequest();
  // Assigned here and added to in HandleHeaderLine, so the sum covers this request's head without
  // blank lines in front of it.
  requestHeadBytes_ = line.size();
  checker_.Reset();
  if (checker_.FeedLine(line) == RequestHeadChecker::Result::Error) {
    AnswerRequestError(checker_.Status(), checker_.Reason());
    return;
  }
  RequestLineParts parts;
  if (!SplitRequestLine(line, parts)) {
    AnswerRequestError(400, ReasonOf(400));
    return;
  }
  Method.assign(parts.method);
  Version.assign(parts.version);
  // Only the first "?" divides: "/a?b?c" gives the path "/a" and the parameters "b?c".
  size_t question = parts.target.find('?');
  if (question == std::string_view::npos) {
    Path.assign(parts.target);
  } else {
    Path.assign(parts.target.substr(0, question));
    Params.assign(parts.target.substr(question + 1));
  }
  RequestState = 1;
}

// The checker decides what each line means: an error is answered at once, NeedMore stores the
// line, and HeadComplete lets the request be parsed and processed.
void THttpMTConnection::HandleHeaderLine(const std::string& line) {
  requestHeadBytes_ += line.size();
  switch (checker_.FeedLine(line)) {
    case RequestHeadChecker::Result::Error:
      AnswerRequestError(checker_.Status(), checker_.Reason());
      return;
    case RequestHeadChecker::Result::NeedMore:
      if (spareLines_.empty()) {
        RequestHeader.emplace_back(StripLineEnd(line));
      } else {
        // A spare string is moved in and refilled, so a line that fits its capacity needs no new
        // allocation.
        RequestHeader.push_back(std::move(spareLines_.back()));
        spareLines_.pop_back();
        RequestHeader.back().assign(StripLineEnd(line));
      }
      return;
    case RequestHeadChecker::Result::HeadComplete:
      break;
  }
  // The head clock and the slow-head count stop before any handler runs, so the time spent serving
  // the request is not charged to the head.
  EndHead();
  ParseRequest();
  if (checker_.Framing() == BodyFraming::Chunked) {
    // The base does not take chunked bodies in.
    AnswerRequestError(411, ReasonOf(411));
    return;
  }
  TriggerBeforeProcessRequest();
  // The handler just called may have answered or released the connection itself; processing must
  // not go on then.
  if (released_ || answerPending_ || closeWait_) return;
  ProcessRequest();
}

// Fills the request fields from the stored lines. If the checker lets a name through twice, the
// last line wins.
void THttpMTConnection::ParseRequest() {
  for (const std::string& line : RequestHeader) {
    std::string_view name = HeaderName(line);
    std::string_view value = HeaderValue(line);
    if (EqualsNoCase(name, "Host")) {
      RequestHost.assign(value);
      std::string_view host = value, port;
      // A bracketed IPv6 address has colons of its own: "[::1]:8080" gives the host "[::1]" and
      // the port "8080". The search for the last colon below would cut a plain "[::1]" into "[:"
      // and "1]".
      if (!value.empty() && value.front() == '[') {
        size_t close = value.find(']');
        host = value.substr(0, close == std::string_view::npos ? value.size() : close + 1);
        if (close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == ':')
          port = value.substr(close + 2);
      } else if (size_t colon = value.rfind(':'); colon != std::string_view::npos) {
        // "example.org:8080" gives "example.org" and "8080"; without a colon the whole value is
        // the host and the port stays empty.
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
      }
      RequestHostName.assign(host);
      RequestHostPort.assign(port);
    } else if (EqualsNoCase(name, "Connection")) {
      RequestConnection.assign(value);
    } else if (EqualsNoCase(name, "Content-Type")) {
      RequestContentType.assign(value);
    } else if (EqualsNoCase(name, "Accept")) {
      RequestAccept.assign(value);
    } else if (EqualsNoCase(name, "Referer")) {
      RequestReferer.assign(value);
    } else if (EqualsNoCase(name, "Accept-Language")) {
      RequestAcceptLanguage.assign(value);
    } else if (EqualsNoCase(name, "Accept-Encoding")) {
      RequestAcceptEncoding.assign(value);
    } else if (EqualsNoCase(name, "User-Agent")) {
      RequestUserAgent.assign(value);
    } else if (EqualsNoCase(name, "Authorization")) {
      RequestAuth.assign(value);
    } else if (EqualsNoCase(name, "Cookie")) {
      RequestCookies.assign(value);
    } else if (EqualsNoCase(name, "Range")) {
      RangeList = ParseRangeHeader(value);
    }
  }
  // Taken from the checker, not read again from the header, so the length and the framing come
  // from the same judgement.
  RequestContentLength = static_cast<int64_t>(checker_.ContentLength());
  // HTTP/1.1 stays open unless the client says "close"; any other version stays open only when it
  // asks for "keep-alive".
  KeepAlive = Version == "HTTP/1.1" ? !HasToken(RequestConnection, "close") : HasToken(RequestConnection, "keep-alive");
}

// Method names must match in exact case, so "get" is answered with 501.
void THttpMTConnection::ProcessRequest() {
  if (Method == "GET") {
    ProcessGet();
  } else if (Method == "HEAD") {
    ProcessHead();
  } else if (Method == "POST" || Method == "PUT") {
    ProcessPost();
  } else {
    Answer501();
  }
}

namespace {

// Turns a handler's verdict into an answer. hgWillSendMySelf sends nothing, as the handler answers
// by itself; a flag without a case, such as hgAcceptData on a GET, ends as 404.
template <class Connection>
void ActOnVerdict(Connection& c, THttpGetFlag flag) {
  switch (flag) {
    case hgSendDoc:
    case hgSendStream:
      c.SendDocument();
      break;
    case hgWillSendMySelf:
      break;
    case hg403:
      c.Answer403();
      break;
    case hg401:
      c.Answer401();
      break;
    default:
      c.Answer404();
      break;
  }
}

}  // namespace

void THttpMTConnection::ProcessGet() {
  THttpGetFlag flag = hgSendDoc;
  TriggerGetDocument(flag);
  ActOnVerdict(*this, flag);
}

void THttpMTConnection::ProcessHead() {
  THttpGetFlag flag = hgSendDoc;
  TriggerHeadDocument(flag);
  ActOnVerdict(*this, flag);
}

// Starts from hg404, so a body is taken in only if a handler sets hgAcceptData; every other
// verdict is answered without reading it.
void THttpMTConnection::ProcessPost() {
  THttpGetFlag flag = hg404;
  TriggerPostDocument(flag);
  if (flag != hgAcceptData) {
    ActOnVerdict(*this, flag);
    return;
  }
  AcceptPostedData = true;
  RequestState = 2;
  // Body bytes need not contain line ends, so they must not be held back until one arrives.
  SetLineMode(false);
  // A body of length 0 is already complete, so the handler is told at once.
  if (RequestContentLength == 0) TriggerPostedData(0);
}

// To be called once the whole body has been taken: it leaves state 2 and restores line mode,
// without which the next request could not be read as lines.
void THttpMTConnection::PostedDataReceived() {
  AcceptPostedData = false;
  SetLineMode(true);
  RequestState = 0;
}

void THttpMTConnection::SendDocument() { Answer404(); }

void THttpMTConnection::Answer404() {
  AnswerString("404 Not Found", "text/html", "",
               "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
               "The requested URL was not found on this server.<P></BODY></HTML>\r\n");
}

void THttpMTConnection::Answer403() {
  AnswerString("403 Forbidden", "text/html", "",
               "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden</H1>"
               "You don't have permission to access this resource.<P></BODY></HTML>\r\n");
}

// An empty AuthTypes offers Basic alone; otherwise just the listed schemes are offered, each in
// its own header line.
void THttpMTConnection::Answer401() {
  std::string header;
  bool basic = AuthTypes.empty() ||
               std::find(AuthTypes.begin(), AuthTypes.end(), THttpAuthType::atBasic) != AuthTypes.end();
  if (basic) header += "WWW-Authenticate: Basic realm=" + QuotedRealm(AuthRealm) + "\r\n";
  if (std::find(AuthTypes.begin(), AuthTypes.end(), THttpAuthType::atDigest) != AuthTypes.end()) {
    std::string challenge;
    GenerateDigestChallenge(challenge);
    header += "WWW-Authenticate: " + challenge + "\r\n";
  }
  AnswerString("401 Access Denied", "text/html", header,
               "<HTML><HEAD><TITLE>401 Access Denied</TITLE></HEAD><BODY><H1>401 Access Denied</H1>"
               "The page requires a login.<P></BODY></HTML>\r\n");
}

void THttpMTConnection::Answer501() {
  KeepAlive = false;  // the body of an unknown method cannot be skipped safely
  AnswerString("501 Not Implemented", "text/html", "",
               "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>501 Not Implemented</H1>"
               "The method is not supported.<P></BODY></HTML>\r\n");
}

// The connection cannot be kept, since after a refused head it is not known where the next request
// would begin. Status 431 with an empty reason gives "431 Request Header Fields Too Large", both
// as the status and as the body.
void THttpMTConnection::AnswerRequestError(int status, std::string_view reason) {
  KeepAlive = false;
  if (reason.empty()) reason = ReasonOf(status);
  std::string statusText = IntToStr(status);
  statusText += ' ';
  statusText += reason;
  AnswerString(statusText, "text/plain", "", statusText + "\r\n");
}

// Sends a complete local answer, and does nothing while another is pending or the connection is
// ending. `header` goes in as it is, so each of its lines must bring its own CR LF.
void THttpMTConnection::AnswerString(std::string_view status, std::string_view contentType, std::string_view header,
                                     std::string_view body) {
  if (released_ || answerPending_ || closeWait_) return;
  // Built in a member whose memory serves the next answer too (a large one
  // gives it back below).
  std::string& text = answerText_;
  text.clear();
  text.reserve(160 + header.size() + body.size());
  text += "HTTP/1.1 ";
  text += status;
  text += "\r\n";
  if (!contentType.empty()) {
    text += "Content-Type: ";
    text += contentType;
    text += "\r\n";
  }
  text += "Content-Length: ";
  // A 64-bit size has at most 20 digits, so the conversion always has room.
  char length[24];
  text.append(length, std::to_chars(length, length + sizeof length, body.size()).ptr);
  text += "\r\n";
  // HTTP/1.1 keeps connections open by default and needs no header for it; a 1.0 client has to be
  // told.
  if (!KeepAlive) {
    text += "Connection: close\r\n";
  } else if (Version == "HTTP/1.0") {
    text += "Connection: keep-alive\r\n";
  }
  text += header;
  text += "\r\n";
  // An answer to HEAD still announces the length of the body it leaves out.
  if (Method != "HEAD") text += body;
  // The flag and the handler are in place before SendStr, so that a sent event finds them however
  // soon it comes.
  answerPending_ = true;
  OnDataSent = [this](Socket&, int error) { ConnectionDataSent(error); };
  CountOwnAnswer(text.size());
  SendStr(text);
  if (text.capacity() > kKeptAnswerCapacity) std::string().swap(text);
  // Nothing follows a closing answer, so its FIN leaves right behind it.
  // Otherwise the client reads the answer and closes first, and every closed
  // connection leaves TIME_WAIT on the client's side, whose connects then
  // slow down hunting for free ports. When the whole answer is with the
  // kernel and nothing unread waits, the descriptor closes at once (the
  // request-done and closed events follow from the loop as usual); else only
  // the write side ends, and the close wait or delayed close comes after.
  if (!KeepAlive) {
    if (BufferedByteCount() == 0 && RcvdCount() == 0)
      CloseDelayed();
    else
      Shutdown(1);
  }
}

// After a send error the rest of the answer cannot arrive, so the connection is aborted without
// the request-done event.
void THttpMTConnection::ConnectionDataSent(int error) {
  if (released_ || !answerPending_) return;
  if (error != 0) {
    answerPending_ = false;
    Abort();
    return;
  }
  AnswerDone();
}

void THttpMTConnection::AnswerDone() {
  if (released_) return;
  answerPending_ = false;
  OnDataSent = nullptr;
  TriggerHttpRequestDone();
  // The request-done handler may have released the connection, which must then not be set to wait
  // or close.
  if (released_) return;
  if (!KeepAlive) {
    EndConnectionAfterAnswer();
    return;
  }
  WaitForNextRequest();
}

// RequestState has to be 0, and answerPending_ already cleared by AnswerDone, or the last call
// would read nothing. If a line is buffered, handling it starts a head, which clears the idle
// stamp set here.
void THttpMTConnection::WaitForNextRequest() {
  RequestState = 0;
  EndHead();
  TouchActivity();
  SetIdleSinceMs(lastActivityMs_);
  ConnectionDataAvailable(0);  // pipelined requests already buffered
}

// Unread bytes have to be drained first; closing over them could reset the connection and cost the
// client its answer.
void THttpMTConnection::EndConnectionAfterAnswer() {
  if (RcvdCount() > 0) {
    StartCloseWait();
  } else {
    CloseDelayed();
  }
}

// Shuts the write side and reads on until the peer closes, the drop limit is passed or
// CheckTimeout ends the wait. A nonzero answeredMs dates the wait from that moment: with 9000,
// CloseWaitTimeoutMs 2000 and a clock at 10500, 500 ms remain.
void THttpMTConnection::StartCloseWait(uint64_t answeredMs) {
  if (closeWait_) return;
  closeWait_ = true;
  closeWaitDropped_ = 0;
  TouchActivity();
  SetClosingSinceMs(answeredMs != 0 ? answeredMs : lastActivityMs_);
  SetLineMode(false);
  Shutdown(1);
  // Drops what is buffered already, since those bytes may raise no new event.
  if (OnDataAvailable) ConnectionDataAvailable(0);
}

// The overlong line is discarded in any case. It is answered only if no answer is under way: 414
// for a request line, 431 for a header line.
void THttpMTConnection::HandleLineLimit(size_t, bool& clearData) {
  clearData = true;
  if (released_ || answerPending_ || closeWait_) return;
  AnswerRequestError(RequestState == 0 ? 414 : 431, "");
}

// The handler is copied before the call, so it may replace or clear the event without destroying
// the function that is running. The triggers below do the same.
void THttpMTConnection::TriggerGetDocument(THttpGetFlag& flag) {
  if (DocumentEvent handler = OnGetDocument) handler(*this, flag);
}

void THttpMTConnection::TriggerHeadDocument(THttpGetFlag& flag) {
  if (DocumentEvent handler = OnHeadDocument) handler(*this, flag);
}

void THttpMTConnection::TriggerPostDocument(THttpGetFlag& flag) {
  if (DocumentEvent handler = OnPostDocument) handler(*this, flag);
}

void THttpMTConnection::TriggerPostedData(int error) {
  if (PostedDataEvent handler = OnPostedData) handler(*this, error);
}

void THttpMTConnection::TriggerHttpRequestDone() {
  if (NotifyEvent handler = OnHttpRequestDone) handler(*this);
}

void THttpMTConnection::TriggerBeforeProcessRequest() {
  if (NotifyEvent handler = OnBeforeProcessRequest) handler(*this);
}

// Only parses the Authorization value; the user name is what the client claims, and no response is
// verified here. On false the earlier fields stay as they were; a nonce without a readable time
// gives 0.
bool THttpMTConnection::AuthDigestGetParams() {
  std::optional<TAuthDigestRequest> request = AuthDigestGetRequest(RequestAuth);
  if (!request) return false;
  AuthDigest = std::move(*request);
  AuthUserName = AuthDigest.username;
  AuthDigestNonceTime = ky::AuthDigestNonceTime(AuthDigest.nonce).value_or(0);
  return true;
}

// The new nonce and opaque replace those of the connection's previous challenge.
void THttpMTConnection::GenerateDigestChallenge(std::string& challenge) {
  TAuthDigestChallenge generated = AuthDigestGenerateChallenge(AuthRealm, AuthDigestStale);
  AuthDigestServerNonce = generated.nonce;
  AuthDigestServerOpaque = generated.opaque;
  challenge = generated.Value();
}

// ---- THttpMTServer -------------------------------------------------------------

THttpMTServer::THttpMTServer() {
  // The plain version is named on purpose: the derived part does not exist yet during this
  // constructor, so TSslHttpMTServer turns TLS on in its own.
  socket_ = THttpMTServer::CreateSocket();
  HookSocket();
}

THttpMTServer::~THttpMTServer() {
  // Closes the socket without raising OnServerStopped, unlike Stop.
  if (socket_) socket_->Close();
}

std::unique_ptr<TSslWSocketMTServer> THttpMTServer::CreateSocket() {
  auto socket = std::make_unique<TSslWSocketMTServer>();
  socket->SslEnable = false;
  return socket;
}

// The handlers belong to one socket object, so Start hooks them again whenever it has to create a
// new one.
void THttpMTServer::HookSocket() {
  socket_->OnCreateClient = [this](TCustomWSocketMTServer& sender, int fd) { WSocketServerCreateClient(sender, fd); };
  socket_->OnClientConnect = [this](TCustomWSocketMTServer& sender, TWSocketMTClient& client, int error) {
    WSocketServerClientConnect(sender, client, error);
  };
  socket_->OnClientDisconnect = [this](TCustomWSocketMTServer&, TWSocketMTClient& client, int error) {
    if (auto* connection = dynamic_cast<THttpMTConnection*>(&client)) TriggerClientDisconnect(*connection, error);
  };
}

// A running listener is stopped and started to take the new port, raising both events. The result
// of Start is not passed on, so Listening() tells whether it succeeded.
void THttpMTServer::SetPort(std::string port) {
  port_ = std::move(port);
  if (Listening()) {
    Stop();
    Start();
  }
}

void THttpMTServer::SetAddr(std::string address) {
  addr_ = std::move(address);
  if (Listening()) {
    Stop();
    Start();
  }
}

int32_t THttpMTServer::MaxClients() const { return maxClients_; }

// Reaches an existing socket at once, with no restart.
void THttpMTServer::SetMaxClients(int32_t value) {
  maxClients_ = value;
  if (socket_) socket_->SetMaxClients(value);
}

// Makes the path absolute by text alone. In the working folder "/opt/app", "docs/" becomes
// "/opt/app/docs"; "/srv/www/" loses its slash and "/" stays.
void THttpMTServer::SetDocDir(std::string_view path) {
  std::string text(path);
  if (!text.empty() && text.back() == '/' && text.size() > 1) text.pop_back();
  if (text.empty() || text.front() != '/') {
    char buffer[PATH_MAX];
    std::string base = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    if (base.back() != '/') base += '/';
    text = base + text;
  }
  docDir_ = std::move(text);
}

// Does nothing and reports true when already listening. The settings are copied to the socket on
// every start because setters such as SetPort only store them; all of them and a new secret are in
// place before Listen. If listening fails, no started event is raised.
bool THttpMTServer::Start() {
  if (!socket_) {
    socket_ = CreateSocket();
    HookSocket();
  }
  if (Listening()) return true;
  socket_->SetBanner("");
  socket_->SetPort(port_);
  socket_->SetAddr(addr_);
  socket_->SetMaxClients(maxClients_);
  socket_->SetListenBacklog(ListenBacklog);
  socket_->SetBannerTooBusy(std::string(kOverloadAnswer));
  // A plain listener tells a client it cannot take for want of descriptors
  // what it tells one over its limit; a TLS client could not read it
  // before a handshake.
  socket_->SetShortageAnswer(socket_->SslEnable ? std::string() : std::string(kOverloadAnswer) + "\n");
  CreateServerSecret();
  if (!socket_->Listen()) return false;
  TriggerServerStarted();
  return true;
}

void THttpMTServer::Stop() {
  if (!socket_ || !Listening()) return;
  socket_->Close();
  TriggerServerStopped();
}

void THttpMTServer::CreateServerSecret() {
  std::random_device random;
  std::uniform_int_distribution<uint32_t> draw(0, 2147483646u);
  secret_[0] = draw(random);
  secret_[1] = draw(random);
}

void THttpMTServer::WSocketServerCreateClient(TCustomWSocketMTServer&, int fd) { TriggerCreateClient(fd); }

// Settings are copied when the client connects, so a later change reaches only new connections.
// The handlers capture the server, which must therefore outlive the connections it has set up.
void THttpMTServer::WSocketServerClientConnect(TCustomWSocketMTServer&, TWSocketMTClient& client, int error) {
  client.SetLingerOnOff(LingerOnOff);
  client.SetLingerTimeout(LingerTimeout);
  auto* connection = dynamic_cast<THttpMTConnection*>(&client);
  if (connection == nullptr) return;
  connection->Options = Options;
  connection->HttpServer = this;
  connection->SetLineMode(true);
  connection->SetLineEnd("\n");
  connection->DocDir = docDir_;
  connection->AuthRealm = AuthRealm;
  connection->HeaderTimeoutMs = HeaderTimeoutMs;
  connection->CloseWaitTimeoutMs = CloseWaitTimeoutMs;
  connection->OnGetDocument = [this](THttpMTConnection& sender, THttpGetFlag& flag) { TriggerGetDocument(sender, flag); };
  connection->OnHeadDocument = [this](THttpMTConnection& sender, THttpGetFlag& flag) {
    TriggerHeadDocument(sender, flag);
  };
  connection->OnPostDocument = [this](THttpMTConnection& sender, THttpGetFlag& flag) {
    TriggerPostDocument(sender, flag);
  };
  connection->OnPostedData = [this](THttpMTConnection& sender, int postError) { TriggerPostedData(sender, postError); };
  TriggerClientConnect(*connection, error);
}

void THttpMTServer::TriggerServerStarted() {
  if (NotifyEvent handler = OnServerStarted) handler(*this);
}

void THttpMTServer::TriggerServerStopped() {
  if (NotifyEvent handler = OnServerStopped) handler(*this);
}

// The descriptor passes to the handler; without one it is closed here, or it would leak.
void THttpMTServer::TriggerCreateClient(int fd) {
  if (CreateClientEvent handler = OnCreateClient) {
    handler(*this, fd);
  } else {
    close(fd);
  }
}

void THttpMTServer::TriggerClientConnect(THttpMTConnection& client, int error) {
  if (ClientEvent handler = OnClientConnect) handler(*this, client, error);
}

void THttpMTServer::TriggerClientDisconnect(THttpMTConnection& client, int error) {
  if (ClientEvent handler = OnClientDisconnect) handler(*this, client, error);
}

// Without a handler the flag keeps the connection's default: hgSendDoc for GET and HEAD, hg404 for
// POST and PUT.
void THttpMTServer::TriggerGetDocument(THttpMTConnection& client, THttpGetFlag& flag) {
  if (OnGetDocument) OnGetDocument(*this, client, flag);
}

void THttpMTServer::TriggerHeadDocument(THttpMTConnection& client, THttpGetFlag& flag) {
  if (OnHeadDocument) OnHeadDocument(*this, client, flag);
}

void THttpMTServer::TriggerPostDocument(THttpMTConnection& client, THttpGetFlag& flag) {
  if (OnPostDocument) OnPostDocument(*this, client, flag);
}

void THttpMTServer::TriggerPostedData(THttpMTConnection& client, int error) {
  if (OnPostedData) OnPostedData(*this, client, error);
}

void THttpMTServer::TriggerHttpRequestDone(THttpMTConnection& client) {
  if (OnHttpRequestDone) OnHttpRequestDone(*this, client);
}

void THttpMTServer::TriggerBeforeProcessRequest(THttpMTConnection& client) {
  if (OnBeforeProcessRequest) OnBeforeProcessRequest(*this, client);
}

// ---- TSslHttpMTServer ----------------------------------------------------------

TSslHttpMTServer::TSslHttpMTServer() { HookTlsEvents(); }

void TSslHttpMTServer::HookTlsEvents() {
  TSslWSocketMTServer* socket = SocketServer();
  socket->SslEnable = true;
  socket->SslMode = sslModeServer;
  socket->OnSslHandshakeDone = [this](Socket& sender, int error) { TransferSslHandshakeDone(sender, error); };
}

std::unique_ptr<TSslWSocketMTServer> TSslHttpMTServer::CreateSocket() {
  auto socket = THttpMTServer::CreateSocket();
  socket->SslEnable = true;
  return socket;
}

// The handshake event is hooked before the base call, so it is in place when the OnClientConnect
// handler runs.
void TSslHttpMTServer::WSocketServerClientConnect(TCustomWSocketMTServer& sender, TWSocketMTClient& client,
                                                  int error) {
  client.OnSslHandshakeDone = [this](Socket& socket, int handshakeError) {
    TransferSslHandshakeDone(socket, handshakeError);
  };
  THttpMTServer::WSocketServerClientConnect(sender, client, error);
}

// Serves both the listening socket's event and the clients' own; a sender that is not an HTTP
// connection is ignored.
void TSslHttpMTServer::TransferSslHandshakeDone(Socket& sender, int error) {
  auto* connection = dynamic_cast<THttpMTConnection*>(&sender);
  if (connection == nullptr) return;
  if (ClientEvent handler = OnSslHandshakeDone) handler(*this, *connection, error);
}

}  // namespace ky
