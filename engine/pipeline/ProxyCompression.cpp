// Buffered answers, the same for both proxies: an answer whose media type
// has a compression level and whose length fits the compression window is
// collected whole, gzip-compressed and sent with its length; one that
// outgrows the window is relayed after all. A page the proxy must see whole
// (the content proxy's content filter, the site's link rewriting) is
// collected up to kWholePageLimit and handed to ProcessWholePage first.
#include <zlib.h>

#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "engine/http/HeaderRoutines.h"
#include "platform/SysUtils.h"

namespace ky {

void TProxyConnection::ChooseCompression(int level, bool encoded, int status, bool bodiless) {
  compressionTypeLevel_ = level;
  compressionLevel_ = ZlibLevelOf(level) ? level : 0;
  if (encoded || statusText_[0] == '5' || status == 206 || bodiless || compressionMaxSize_ <= 0 ||
      (answerLength_ >= 0 && !answerNoLength_ &&
       (answerLength_ < compressionMinSize_ || answerLength_ > compressionMaxSize_))) {
    compressionLevel_ = 0;
  }
}

bool TProxyConnection::BeginBufferedReply() {
  if (compressionLevel_ <= 0 && !wholePage_) return false;
  if (wholePage_ && answerLength_ > kWholePageLimit) {
    if (refuseLargerPage_) {
      RefuseLargerPage();
      return true;
    }
    // Relayed as it comes, maybe compressed after all.
    wholePage_ = false;
    if (compressionLevel_ <= 0) return false;
  }
  replyMode_ = ReplyMode::Buffered;
  buffered_.clear();
  if (answerLength_ > 0) buffered_.reserve(static_cast<size_t>(answerLength_));
  // A joined answer begins with the held part.
  if (completion_ == Completion::Joined) CollectHeldPart();
  return true;
}

void TProxyConnection::RefuseLargerPage() {
  AbortBackend();
  std::string().swap(buffered_);
  replyMode_ = ReplyMode::None;
  Answer403();
}

void TProxyConnection::BackendDocData(std::string_view data) {
  if (Released() || requestFinished_ || backend_ == nullptr) return;
  TouchActivity();
  const bool rest = completion_ == Completion::Joined || completion_ == Completion::Rest;
  if (rest && !CountRestPiece(data)) return;
  if (completion_ == Completion::Joined) {
    // The held part goes out first; the rest waits for it.
    completionRest_.append(data);
    backend_->PauseReading(false);
    return;
  }
  if (cacheFilling_) {
    FeedCacheEntries(data);
    // The last piece of a body framed by its length: the entries are made
    // whole before the client has the last byte and asks again.
    if (completion_ == Completion::None && !answerChunked_ && !answerNoLength_ && answerLength_ >= 0 &&
        backend_->RcvdCount() == static_cast<uint64_t>(answerLength_)) {
      CommitCacheEntries();
    }
  }
  if (replyMode_ == ReplyMode::Buffered) {
    CollectBodyPiece(data);
  } else if (replyMode_ == ReplyMode::Relay && rest) {
    RelayRestPiece(data);
  } else if (replyMode_ == ReplyMode::Relay) {
    RelayBodyPiece(data);
  }
}

void TProxyConnection::CollectBodyPiece(std::string_view data) {
  buffered_.append(data);
  if (static_cast<int64_t>(buffered_.size()) <= (wholePage_ ? kWholePageLimit : compressionMaxSize_)) return;
  if (wholePage_ && refuseLargerPage_) {
    RefuseLargerPage();
    return;
  }
  // Too large to compress (or look at) after all: relay what came and the
  // rest.
  compressionLevel_ = 0;
  wholePage_ = false;
  if (answerNoLength_ && KeepAlive) CloseAfterAnswer();
  StartRelay();
  std::string held;
  held.swap(buffered_);
  RelayBodyPiece(held);
}

void TProxyConnection::FinishBufferedReply() {
  std::string body;
  body.swap(buffered_);
  if (wholePage_) {
    switch (ProcessWholePage(body)) {
      case PageVerdict::Refused:
        Answer403();
        return;
      case PageVerdict::Decoded:
        RemoveHeader("Content-Encoding", replyBlock_);
        RemoveHeader("Vary", replyBlock_);
        break;
      case PageVerdict::Kept:
        break;
    }
  }
  const int64_t size = static_cast<int64_t>(body.size());
  if (size < compressionMinSize_ || size > compressionMaxSize_) compressionLevel_ = 0;
  if (compressionLevel_ > 0) {
    std::string packed;
    if (GzipCompress(body, ZlibLevelOf(compressionLevel_).value_or(Z_DEFAULT_COMPRESSION), packed)) {
      body.swap(packed);
      SetHeaderValue("Content-Encoding", "gzip", true, replyBlock_, false);
      SetHeaderValue("Vary", "Accept-Encoding", true, replyBlock_, false);
    }
  }
  RemoveHeader("Transfer-Encoding", replyBlock_);
  SetHeaderValue("Content-Length", IntToStr(static_cast<int64_t>(body.size())), true, replyBlock_, false);
  // The body now has a length: the connection may stay open.
  if (answerNoLength_ && !KeepAlive && keepAliveEnabled_ && connectionText_ == "close" &&
      (Version == "HTTP/1.1" ? !HasToken(RequestConnection, "close") : HasToken(RequestConnection, "keep-alive"))) {
    KeepAlive = true;
    connectionText_ = "keep-alive";
  }
  SettleBodyRest();
  SetHeaderValue("Connection", connectionText_, true, replyBlock_, false);
  SetHeaderValue("Proxy-Connection", connectionText_, true, replyBlock_, false);
  relayedBytes_ = body.size();
  replyStarted_ = true;
  StartReply(replyBlock_ + "\r\n", std::move(body));
}

}  // namespace ky
