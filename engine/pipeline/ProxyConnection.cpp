#include "engine/pipeline/ProxyConnection.h"

#include "engine/pipeline/ProxyBackendClient.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "engine/http/HeaderRoutines.h"
#include "platform/DnsResolver.h"
#include "platform/HttpCli.h"
#include "platform/SysUtils.h"

namespace ky {

bool GzipCompress(std::string_view input, int level, std::string& output) {
  output.clear();
  z_stream stream{};
  if (deflateInit2(&stream, std::clamp(level, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION), Z_DEFLATED, 31, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  output.resize(deflateBound(&stream, static_cast<uLong>(input.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int result = deflate(&stream, Z_FINISH);
  const size_t produced = output.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    output.clear();
    return false;
  }
  output.resize(produced);
  return true;
}

bool GzipDecompress(std::string_view input, std::string& output, size_t limit) {
  output.clear();
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  char piece[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof piece;
    result = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = sizeof piece - stream.avail_out;
    if (output.size() + produced > limit) {
      result = Z_BUF_ERROR;
      break;
    }
    output.append(piece, produced);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    output.clear();
    return false;
  }
  return true;
}

TProxyConnection::TProxyConnection(THttpMTServer* owner, ProxyCache* cache) : THttpMTConnection(owner), cache_(cache) {}

void TProxyConnection::HookDataSent() {
  OnDataSent = [this](Socket&, int error) { ConnectionDataSent(error); };
}

void TProxyConnection::StartReply(std::string head, std::string body) {
  pumpBody_ = std::move(body);
  pumpLength_ = pumpBody_.size();
  pumpReader_.Release();
  pumpCopy_ = nullptr;
  StartPump(std::move(head));
}

void TProxyConnection::StartCacheReply(std::string_view head, CacheReader reader, uint64_t first, uint64_t length,
                                       CacheFill* copy) {
  pumpBody_.clear();
  pumpLength_ = length;
  pumpReader_ = std::move(reader);
  pumpFirst_ = first;
  pumpCopy_ = copy;
  if (pumpPiece_ == nullptr && pumpReader_.Tier() == CacheTier::Disk) {
    pumpPiece_ = std::make_unique<char[]>(kPumpPieceSize);
  }
  StartPump(head);
}

void TProxyConnection::StartPump(std::string_view head) {
  pumpActive_ = true;
  pumpHeld_ = false;
  pumpOffset_ = 0;
  // Every pumped answer (a local page, a collected body, a held copy)
  // counts whole towards the listener's download total.
  CountListenerBytes(head.size() + pumpLength_, true);
  HookDataSent();
  // The first piece leaves with the head, in one system call.
  std::string_view first;
  if (pumpLength_ > 0 && !NextPumpPiece(first)) {
    ClearReply();
    ReplySent(EIO);
    return;
  }
  CountReplyBytes(head.size() + first.size());
  if (SendParts({head, first}) < 0) {
    pumpActive_ = false;
    ReplySent(State() == wsConnected ? EPIPE : ENOTCONN);
  }
}

bool TProxyConnection::NextPumpPiece(std::string_view& piece) {
  const uint64_t left = pumpLength_ - pumpOffset_;
  if (!pumpReader_) {
    piece = std::string_view(pumpBody_).substr(static_cast<size_t>(pumpOffset_),
                                               static_cast<size_t>(std::min<uint64_t>(left, kPumpPieceSize)));
  } else {
    if (pumpReader_.Tier() == CacheTier::RAM) {
      // Sent from the object's memory in place: a metered connection takes
      // budget-sized pieces, any other as much as the relay lets the
      // socket hold.
      const uint64_t most = Metered() ? kPumpPieceSize : kRelayHighWater;
      piece = pumpReader_.HeldBytes(pumpFirst_ + pumpOffset_, static_cast<size_t>(std::min(left, most)));
    } else {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(left, kPumpPieceSize));
      piece = std::string_view(pumpPiece_.get(), pumpReader_.Read(pumpFirst_ + pumpOffset_, pumpPiece_.get(), length));
    }
    if (piece.empty()) {
      // The held copy is shorter than it claims: it goes, and the client
      // sees the close rather than a wrong body.
      if (cache_ != nullptr) cache_->Remove(pumpReader_.Key());
      return false;
    }
    if (pumpCopy_ != nullptr && *pumpCopy_ && !pumpCopy_->Write(piece)) pumpCopy_->Abort();
  }
  pumpOffset_ += piece.size();
  return true;
}

void TProxyConnection::ReleaseConnection() {
  ntlm_.reset();  // a login holds for one connection only
  ClearReply();
  bodyPiece_.clear();
  bodyPiece_.shrink_to_fit();
  keptBody_.clear();
  keptBody_.shrink_to_fit();
  request_.Release();
  WipeTakenBody();
  takenBody_.shrink_to_fit();
  buffered_.clear();
  buffered_.shrink_to_fit();
  CancelSuspension();
  LeaveClientIP();  // before the address goes
  THttpMTConnection::ReleaseConnection();
}

void TProxyConnection::ClearReply() {
  pumpActive_ = false;
  pumpHeld_ = false;
  pumpBody_.clear();
  pumpBody_.shrink_to_fit();
  pumpReader_.Release();
  pumpCopy_ = nullptr;
  pumpLength_ = pumpOffset_ = 0;
}

void TProxyConnection::ConnectionDataSent(int error) {
  if (AnswerPending()) {
    THttpMTConnection::ConnectionDataSent(error);
    return;
  }
  if (Released()) return;
  if (!pumpActive_) {
    RelayDataSent(error);
    return;
  }
  if (error == 0 && pumpOffset_ < pumpLength_) {
    if (HoldSending()) {
      pumpHeld_ = true;
      return;
    }
    std::string_view piece;
    if (NextPumpPiece(piece)) {
      TouchActivity();
      CountReplyBytes(piece.size());
      if (Send(piece.data(), piece.size()) >= 0) return;
      error = EPIPE;
    } else {
      error = EIO;
    }
  }
  ClearReply();
  if (completion_ == Completion::Joined) {
    HeldPartSent(error);
    return;
  }
  ReplySent(error);
}

void TProxyConnection::ResumeReplyPump() {
  if (!pumpActive_ || !pumpHeld_) return;
  pumpHeld_ = false;
  ConnectionDataSent(0);
}

void TProxyConnection::ReplySent(int error) {
  if (Released() || requestFinished_) return;
  if (error != 0) {
    FailRequest(error);
    return;
  }
  // The memory copy that a disk answer filled is whole now. (No other
  // entry is: a local answer sent in place of the back end's leaves its
  // body unfinished.)
  if (cacheCopying_) CommitCacheEntries();
  FinishRequest();
}

void TProxyConnection::RelayDataSent(int error) {
  if (Released() || requestFinished_ || replyMode_ != ReplyMode::Relay) return;
  if (error != 0) {
    FailRequest(error);
    return;
  }
  TouchActivity();
  if (backendDone_) {
    FinishRequest();
    return;
  }
  if (TProxyBackendClient* backend = Backend()) backend->ResumeReadingUnlessHeld();
}

bool TProxyConnection::StartBackendTransfer(bool head) {
  TProxyBackendClient* backend = Backend();
  if (backend == nullptr) return false;
  backend->ResumeReading();
  request_.BodyHeadSent = false;
  // Where a kept connection's idle close cannot cross it, so that it never
  // needs sending again.
  backend->OwnConnection = !request_.Idempotent;
  backend->NewConnection = sendAgainOnNewConnection_;
  sendAgainOnNewConnection_ = false;
  if (request_.BodyRelay) {
    if (request_.BodyExpected == 0) {
      backend->SetSendStream(std::string());
      return backend->PostASync();
    }
    backend->SetStreamedBody(request_.BodyExpected);
    if (!backend->PostASync()) return false;
    // Sent again (another server after one that failed, or the same one
    // on a new connection): the bytes read so far, all kept
    // (RequestMayGoAgain), go out right after the head.
    if (!keptBody_.empty()) backend->SendBody(keptBody_);
    return true;
  }
  return head ? backend->HeadASync() : backend->GetASync();
}

void TProxyConnection::ContinueAfterRequest() {
  OnDataSent = nullptr;
  ClearReply();
  replyMode_ = ReplyMode::None;
  if (BodyIncomplete()) {
    // The answer came before the whole body (SettleBodyRest): a kept
    // connection reads and drops the rest, any other (or a rest the head
    // was not framed for) has the lingering close.
    if (KeepAlive && request_.BodyExpected - request_.BodyReceived <= kDiscardBodyLimit) {
      StartBodyDiscard();
      return;
    }
    RequestState = 0;
    KeepAlive = false;
    StartCloseWait();
    return;
  }
  RequestState = 0;
  if (!KeepAlive) {
    EndConnectionAfterAnswer();
    return;
  }
  SetLineMode(true);
  WaitForNextRequest();
}

uint64_t TProxyConnection::StartClientNameLookup(std::function<void(int error, std::string name)> done) {
  Loop* loop = GetLoop();
  if (loop == nullptr) {
    done(kDnsBadName, std::string());
    return 0;
  }
  Pause();
  try {
    return DnsResolver::ForLoop(*loop).ReverseLookup(ClientAddress, std::move(done), GetHandle());
  } catch (const std::exception&) {
    done(kDnsBadName, std::string());
    return 0;
  }
}

bool TProxyConnection::SettleClientVerdict(ClientVerdict verdict) {
  switch (verdict) {
    case ClientVerdict::Admitted:
      return true;
    case ClientVerdict::Refused:
      RefuseClient();
      return true;
    case ClientVerdict::Pending:
      break;
  }
  return false;
}

void TProxyConnection::RefuseClient() {
  if (State() == wsConnected && !CloseInvoked()) CloseDelayed();
}

bool TProxyConnection::DrainBodyBytes(int64_t expected, int64_t& received, std::string* keep) {
  char scratch[kPumpPieceSize];
  while (received < expected) {
    if (HoldReceiving()) return false;  // the throttle's resume reads on
    const size_t want = static_cast<size_t>(std::min<int64_t>(expected - received, sizeof scratch));
    const size_t kept = keep != nullptr ? keep->size() : 0;
    if (keep != nullptr) keep->resize(kept + want);
    const int got = Receive(keep != nullptr ? keep->data() + kept : scratch, want);
    if (keep != nullptr) keep->resize(kept + static_cast<size_t>(std::max(got, 0)));
    if (got <= 0) return false;
    received += got;
    bodyReadMs_ = MonotonicMs();
    // The rest of an answered request's body is dropped unmetered: no
    // tick of the throttle would lift a hold after the request's end.
    if (!requestFinished_) CountRequestBodyBytes(static_cast<uint64_t>(got));
    CountListenerBytes(static_cast<uint64_t>(got), false);
  }
  return true;
}

int64_t TProxyConnection::PumpBodyPieces(THttpCli& client, int64_t expected, int64_t& received, std::string* keep,
                                         size_t pieces) {
  int64_t moved = 0;
  // A kept body is read in place: the piece is its new end.
  std::string& buffer = keep != nullptr ? *keep : bodyPiece_;
  if (keep != nullptr && keep->empty()) keep->reserve(static_cast<size_t>(expected));
  for (; pieces > 0 && received < expected && !HoldReceiving() && client.BodyBytesQueued() == 0; --pieces) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(expected - received, kPumpPieceSize));
    const size_t start = keep != nullptr ? keep->size() : 0;
    buffer.resize(start + want);
    const int got = Receive(buffer.data() + start, want);
    buffer.resize(start + static_cast<size_t>(std::max(got, 0)));
    if (got <= 0) break;
    received += got;
    moved += got;
    TouchActivity();
    bodyReadMs_ = GetLastActivity();
    CountRequestBodyBytes(static_cast<uint64_t>(got));
    if (client.SendBody(std::string_view(buffer.data() + start, static_cast<size_t>(got))) < 0) break;
  }
  return moved;
}

}  // namespace ky
