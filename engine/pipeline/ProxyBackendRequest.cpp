// The back-end request of both proxies: the lent client's events wired to
// the connection, and the request body pumped from the client socket to
// the back end one piece at a time, so that a slow back end holds the
// client back instead of filling memory (a small body is kept as it goes
// when the proxy may send it again). A back end may answer
// before it has the whole body (a refused upload, a static file); its
// answer is relayed as any other, and the rest of the body is read and
// dropped after it or the connection ends (SettleBodyRest).
#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"

namespace ky {

void TProxyConnection::WireBackendEvents() {
  TProxyBackendClient& client = *backend_;
  client.OnBeforeHeaderSend = [this](THttpCli&, const std::string& method, std::vector<std::string>& lines) {
    BackendBeforeHeaderSend(method, lines);
    AddCompletionLines(lines);
  };
  client.OnRequestHeaderBegin = [this](THttpCli&) { BackendHeadGoing(); };
  client.OnHeaderEnd = [this](THttpCli&) { BackendHeaderEnd(); };
  client.OnDocData = [this](THttpCli&, std::string_view data) { BackendDocData(data); };
  client.OnDocEnd = [this](THttpCli&) { BackendDocEnd(); };
  client.OnSendBegin = [this](THttpCli&) { BackendSendBegin(); };
  client.OnSendData = [this](THttpCli&, uint64_t) { BackendSendData(); };
  client.OnRequestDone = [this](THttpCli&, THttpRequest, int error) { BackendRequestDone(error); };
}

bool TProxyConnection::LaunchBackendRequest(bool head) {
  WireBackendEvents();
  if (!StartBackendTransfer(head)) {
    UnwireBackend();
    Answer404();
    return false;
  }
  backendRunning_ = true;
  TouchActivity();
  return true;
}

// The head is about to go out on a connection made: the body bytes at
// hand, one piece at most, go with it in one write. (Given any earlier, a
// body byte could be read for a server whose connection then fails: a
// request whose body is not kept could not go to the next server.)
void TProxyConnection::BackendHeadGoing() {
  if (Released() || requestFinished_ || request_.BodyHeadSent) return;
  MoveBodyPieces(1);
}

// The request head went out: body pieces may follow.
void TProxyConnection::BackendSendBegin() {
  if (Released() || requestFinished_) return;
  request_.BodyHeadSent = true;
  PumpRequestBody();
}

// The back end has written what it held: the next piece may come.
void TProxyConnection::BackendSendData() {
  if (Released() || requestFinished_) return;
  TouchActivity();
  PumpRequestBody();
}

void TProxyConnection::PumpRequestBody() {
  if (request_.BodyHeadSent) MoveBodyPieces(SIZE_MAX);
}

void TProxyConnection::MoveBodyPieces(size_t pieces) {
  if (!request_.BodyRelay || backend_ == nullptr || !backendRunning_) return;
  // The client refuses pieces once its request has ended (an answer may
  // come before the whole body): that end, BackendRequestDone, decides what
  // the client gets.
  const bool keep = request_.Idempotent && request_.BodyExpected <= kResendableBodyLimit;
  const int64_t moved = PumpBodyPieces(*backend_, request_.BodyExpected, request_.BodyReceived,
                                       keep ? &keptBody_ : nullptr, pieces);
  if (moved > 0) CountListenerBytes(static_cast<uint64_t>(moved), false);
}

}  // namespace ky
