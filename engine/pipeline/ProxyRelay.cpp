// The back end's answer on its way to the client, the same for both
// proxies: the start of the client's head (status line, hop-by-hop names),
// its framing (re-chunked for an HTTP/1.1 client, close-delimited for an
// HTTP/1.0 one), the body relayed piece by piece with flow control both
// ways, and the end of the back-end request. Each proxy writes the header
// lines of its own answer (BackendHeaderEnd).
#include <cstdio>

#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "engine/http/HeaderRoutines.h"
#include "platform/Descriptors.h"
#include "platform/SysUtils.h"

namespace ky {

bool TProxyConnection::BeginAnswerHead() {
  if (Released() || requestFinished_ || backend_ == nullptr) return false;
  TouchActivity();
  if (State() != wsConnected || CloseInvoked()) {
    PostClose();
    return false;
  }
  // The status as three digits, without a formatting call.
  const int status = backend_->StatusCode();
  if (status >= 0 && status <= 999) {
    const char code[3] = {static_cast<char>('0' + status / 100), static_cast<char>('0' + status / 10 % 10),
                          static_cast<char>('0' + status % 10)};
    statusText_.assign(code, 3);
  } else {
    statusText_ = std::to_string(status);
  }
  replyBlock_.clear();
  replyBlock_ += Version.empty() ? std::string_view("HTTP/1.0") : std::string_view(Version);
  replyBlock_ += ' ';
  replyBlock_ += statusText_;
  replyBlock_ += ' ';
  replyBlock_ += backend_->ReasonPhrase();
  replyBlock_ += "\r\n";
  answerHopByHop_.Clear();
  answerHopByHop_.CollectFrom(backend_->RcvdHeader());
  return true;
}

void TProxyConnection::StartRelayedAnswer(bool bodiless, bool chunked, int status, bool connectionLinesAbsent) {
  replyMode_ = ReplyMode::Relay;
  HookDataSent();
  // A transfer coding overrides the back end's Content-Length: passed on,
  // the length would frame the body another way than our chunks do.
  // Every line goes, a repeated one too. (A joined answer is framed by
  // the entity's length, which JoinHeldPartHead set.)
  if (backend_ != nullptr && backend_->TransferCoded() && completion_ != Completion::Joined) {
    RemoveEveryHeader("Content-Length", replyBlock_);
  }
  SettleBodyRest();
  rechunk_ = FrameRelayedHead(replyBlock_, bodiless, chunked, status, connectionText_, connectionLinesAbsent);
  replyStarted_ = true;
  CountListenerBytes(SendRelayedHead(replyBlock_), true);
  if (completion_ == Completion::Joined) SendHeldPart();
}

bool TProxyConnection::RelayBodyPiece(std::string_view data) {
  if (data.empty() || State() != wsConnected || CloseInvoked()) return false;
  SendRelayedPiece(data, rechunk_);
  relayedBytes_ += data.size();
  CountListenerBytes(data.size(), true);
  if (BufferedByteCount() > kRelayHighWater && backend_ != nullptr) backend_->PauseReading(false);
  return true;
}

void TProxyConnection::BackendDocEnd() {
  if (Released() || requestFinished_) return;
  if (replyMode_ != ReplyMode::Relay) return;
  // The whole body is in: the entries are made whole now, before the client
  // sees the answer end and asks again, not once the back-end request's end
  // has come round the loop. (A joined answer's rest may still wait behind
  // the held part; that one commits when it has gone.)
  if (!EndJoinedRest()) return;
  if (cacheFilling_ && completion_ == Completion::None) CommitCacheEntries();
  SendRelayEnd(rechunk_);
}

void TProxyConnection::BackendRequestDone(int error) {
  backendRunning_ = false;
  if (backend_ != nullptr && backend_->RequestWritten()) request_.Written = true;
  UnwireBackend();
  if (Released() || requestFinished_) return;
  if (completion_ == Completion::AskAgain) {
    completion_ = Completion::None;
    StartBackendRequest();
    return;
  }
  if (completion_ == Completion::Joined) {
    // The held part is still going out: the end waits for it.
    completionDone_ = true;
    completionError_ = error;
    return;
  }
  if (error != 0) {
    // The server closed the kept connection as the request came (its idle
    // close crossing it): an idempotent request is sent again, once, on a
    // new connection to the same server when its body can go whole, as the
    // client does itself for a request without one. No failure counts: the
    // server did nothing wrong. (Any other request had a connection of its
    // own.)
    if (error == httperrKeptConnectionLost && RequestMayGoAgain()) {
      sendAgainOnNewConnection_ = true;
      StartBackendRequest();
      return;
    }
    // The body broke off (no last chunk, short of its length, or a failed
    // connection): what the entries took of a body of known length stays
    // held as a part, nothing of it as whole.
    KeepCachedParts();
    if (replyStarted_ || replyMode_ == ReplyMode::Buffered) {
      // Part of the answer went out, or its head came and it is being
      // collected: the client can only see the close.
      FailRequest(error);
      return;
    }
    if (IsDescriptorShortage(error)) {
      AnswerDescriptorShortage("a back-end connection", error);
      return;
    }
    BackendFailedBeforeAnswer(error);
    Answer404();
    return;
  }
  if (!EndJoinedRest()) return;
  backendDone_ = true;
  if (cacheFilling_) CommitCacheEntries();
  if (replyMode_ == ReplyMode::Buffered) {
    FinishBufferedReply();
  } else if (replyMode_ == ReplyMode::Relay) {
    if (BufferedByteCount() == 0) FinishRequest();
  } else if (!replyStarted_) {
    // An answer without a header end (cannot happen with a whole answer).
    FailRequest(EPROTO);
  }
}

bool TProxyConnection::FrameRelayedHead(std::string& block, bool bodiless, bool chunked, int status,
                                        std::string& connectionText, bool connectionLinesAbsent) {
  bool rechunk = false;
  if (bodiless) {
    if (GetHeaderValue("Content-Length", block).empty() && status != 304)
      SetHeaderValue("Content-Length", "0", true, block, false);
  } else if (chunked) {
    if (Version == "HTTP/1.1") {
      rechunk = true;
      block += "Transfer-Encoding: chunked\r\n";
    } else {
      // An HTTP/1.0 client gets the body delimited by the close.
      KeepAlive = false;
      connectionText = "close";
    }
  }
  if (connectionLinesAbsent && FindFirstOf(connectionText, "\r\n") == std::string_view::npos) {
    // Nothing to replace: both lines go to the end, as below.
    for (const std::string_view name : {"Connection: ", "Proxy-Connection: "}) {
      block += name;
      block += connectionText;
      block += "\r\n";
    }
  } else {
    SetHeaderValue("Connection", connectionText, true, block, false);
    SetHeaderValue("Proxy-Connection", connectionText, true, block, false);
  }
  return rechunk;
}

size_t TProxyConnection::SendRelayedHead(const std::string& block) {
  // Queued: the first body piece usually comes in the same turn and leaves
  // with the head in one write; otherwise the socket sends the head alone
  // at the end of the turn.
  PutDataInSendBuffer(block.data(), block.size());
  PutDataInSendBuffer("\r\n", 2);
  Send(nullptr, 0);
  CountReplyBytes(block.size() + 2);
  return block.size() + 2;
}

void TProxyConnection::SendRelayedPiece(std::string_view data, bool rechunk) {
  if (data.empty() || State() != wsConnected || CloseInvoked()) return;
  size_t sent = data.size();
  if (rechunk) {
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%zX\r\n", data.size());
    SendParts({std::string_view(size, static_cast<size_t>(n)), data, "\r\n"});
    sent += static_cast<size_t>(n) + 2;
  } else {
    SendParts({data});
  }
  CountReplyBytes(sent);
}

void TProxyConnection::SendRelayEnd(bool rechunk) {
  if (!rechunk || State() != wsConnected || CloseInvoked()) return;
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  SendStr(kLastChunk);
  CountReplyBytes(kLastChunk.size());
}

}  // namespace ky
