// The intake of both proxies: the base's values of the head, then the body
// phase: once the request is dispatched, the client's bytes are the request
// body, relayed to the back end or read and dropped before a local answer
// (or after an answer that came before the body's end); bytes after the
// body wait in the socket as the next request.
#include "engine/pipeline/ProxyConnection.h"
#include "platform/HttpFraming.h"

namespace ky {

void TProxyConnection::ParseRequest() {
  THttpMTConnection::ParseRequest();
  for (char& c : Method)  // in place: no allocation per request
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  ResetProxyRequest();
  request_.Idempotent = IsIdempotentMethod(Method);
  CountListenerBytes(TakeRequestHeadBytes(), false);
  TakeRequest();
}

void TProxyConnection::ConnectionDataAvailable(int error) {
  if (Released()) return;
  TouchActivity();
  if (RequestState == 2 && !AnswerPending() && !InCloseWait()) {
    HandleBodyData(error);
    return;
  }
  THttpMTConnection::ConnectionDataAvailable(error);
}

// The base raises this after the head when the request is in its body
// phase; the body handling reads (or leaves) the bytes itself.
void TProxyConnection::TriggerPostedData(int error) { HandleBodyData(error); }

void TProxyConnection::HandleBodyData(int error) {
  if (discardingBody_ && !Released()) {
    DiscardBodyRest();
    return;
  }
  if (Released() || requestFinished_ || RequestSuspended() || BodyWaits()) return;
  if (error != 0) {
    FailRequest(error);
    return;
  }
  if (request_.BodyRelay) {
    PumpRequestBody();
  } else if (BodyIncomplete() && !replyStarted_) {
    DrainRequestBody();
  }
  // Otherwise the bytes are the next request: they wait in the socket.
}

void TProxyConnection::SettleBodyRest() {
  if (request_.BodyExpected - request_.BodyReceived > kDiscardBodyLimit) CloseAfterAnswer();
}

void TProxyConnection::StartBodyDiscard() {
  discardingBody_ = true;
  discardSinceMs_ = MonotonicMs();
  // Answered: as an idle connection, a full listener may close it to make
  // room.
  SetIdleSinceMs(GetLastActivity());
  DiscardBodyRest();
}

void TProxyConnection::DiscardBodyRest() {
  // More comes with the next data event (the time-out ends a wait too long).
  if (!DrainBodyBytes(request_.BodyExpected, request_.BodyReceived)) return;
  discardingBody_ = false;
  SetLineMode(true);
  WaitForNextRequest();
}

}  // namespace ky
