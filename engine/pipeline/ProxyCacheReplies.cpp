// The cache stage of the request pipeline, the same for both proxies: the
// lookup of a GET or HEAD, the answer from a held copy (whole, 304, 412,
// 206, 416, HEAD, gzip on the fly), the entries begun from a storable back-
// end answer and fed its body (a gzip body collected and stored decoded),
// and the end of a request's entries: committed after a clean end, given
// back on every other. What may be kept, and how a held copy answers, is
// CachePolicy's; the tiers are ProxyCache's.
#include <algorithm>
#include <cerrno>
#include <charconv>

#include "engine/cache/CachePolicy.h"
#include "engine/pipeline/ProxyBackendClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "engine/http/HeaderRoutines.h"
#include "engine/http/HttpDate.h"
#include "platform/DateTime.h"
#include "platform/HttpFraming.h"
#include "platform/PeerCloseWait.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The value of the request's first `name` line, or empty.
std::string_view RequestValue(const std::vector<std::string>& header, std::string_view name) {
  for (const std::string& line : header) {
    if (HeaderNameIs(line, name)) return HeaderValue(line);
  }
  return {};
}

// The reason phrase of a cached answer's status line.
std::string_view ReasonOf(int status) {
  switch (status) {
    case 304:
      return " Not Modified";
    case 403:
      return " Forbidden";
    case 404:
      return " Not Found";
    case 412:
      return " Precondition Failed";
    case 416:
      return " Invalid Range";
    default:
      return " OK";
  }
}

void AppendHeaderLine(std::string& block, std::string_view name, std::string_view value) {
  block += name;
  block += ": ";
  block += value;
  block += "\r\n";
}

// The Age of an answer from a copy the origin made at `writtenUnixMs`:
// whole seconds, never below 0. Written in place: no string of its own.
void AppendAgeLine(std::string& block, int64_t writtenUnixMs) {
  const int64_t age = std::max<int64_t>(0, NowUnixMs() - writtenUnixMs) / 1000;
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, age);
  AppendHeaderLine(block, "Age", std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

// The media type of a kept header.
std::string MediaTypeOfHeader(std::string_view block) {
  std::string type;
  MediaTypeOf(GetHeaderValue("Content-Type", block), type);
  return type;
}

}  // namespace

void TProxyConnection::SetCacheKey(std::initializer_list<std::string_view> parts, std::string_view path) {
  cacheKey_.clear();
  for (std::string_view part : parts)
    if (!part.empty()) cacheKey_ += part;
  // The extension of the path's last segment ("html" of "/a/b.html").
  const size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = segment.rfind('.');
  cacheExtension_.assign(dot == std::string_view::npos ? std::string_view() : segment.substr(dot + 1));
}

bool TProxyConnection::AnswerFromCache(bool headersOnly) {
  if (cacheKey_.empty() || (Method != "GET" && Method != "HEAD")) return false;
  if (cacheRules_ != nullptr && !cacheExtension_.empty() && cacheRules_->IsCacheException(cacheExtension_)) {
    cacheKey_.clear();  // neither looked up nor stored
    return false;
  }
  // A lookup after a shortage or a failover is the same request's: counted once.
  cacheLookup_ = cache_->Lookup(cacheKey_, cacheExtension_, headersOnly, cacheLookedUp_);
  cacheLookedUp_ = true;
  if (cacheLookup_.descriptorShortage != 0) {
    // The copy stays held. The connections waiting for their servers'
    // close go first, on every loop, and the lookup runs once more after
    // they have; a request that still finds no descriptor cannot read the
    // copy, nor (as a rule) reach the back end.
    if (!cacheShortageEased_ && GetLoop() != nullptr) {
      cacheShortageEased_ = true;
      const ResumeTicket ticket = SuspendRequest([this](int64_t) { LookUpAndFollowVerdict(true); });
      if (LetPeerCloseWaitsGo(*GetLoop(), [ticket] { PostResume(ticket, 0); })) return true;
      CancelSuspension();
    }
    AnswerDescriptorShortage("a held copy's file", cacheLookup_.descriptorShortage);
    return true;
  }
  if (cacheLookup_.ram.state == kCacheFresh) {
    return ServeFromCache(std::move(cacheLookup_.ram.reader), std::move(cacheLookup_.ram.facts));
  }
  if (cacheLookup_.disk.state != kCacheFresh) {
    PlanCacheCompletion(headersOnly);
    return false;
  }
  // A disk hit fills the memory tier with the bytes it sends, when the
  // answer is the whole body.
  CacheReader& disk = cacheLookup_.disk.reader;
  if (!headersOnly && RequestValue(RequestHeader, "Range").empty() && disk.IsComplete()) {
    CacheStoreRequest copy;
    copy.expiry = disk.GetExpireTime();
    copy.modified = disk.GetModifiedTime();
    copy.written = disk.GetWriteTime();
    copy.size = disk.GetSize();
    CacheStoreResult memory =
        cache_->BeginStore(CacheTier::RAM, cacheKey_, std::move(cacheLookup_.ram.reader), copy);
    if (memory.state == kCacheFill) {
      CacheResponseInfo info = disk.GetResponseInfo();
      memory.fill.SetResponseInfo(std::move(info));
      ramFill_ = std::move(memory.fill);
    }
  }
  if (ServeFromCache(std::move(disk), std::move(cacheLookup_.disk.facts))) return true;
  ramFill_.Abort();
  return false;
}

bool TProxyConnection::ServeFromCache(CacheReader reader, CacheObject::AnswerFacts facts) {
  if (!reader) return false;
  const CacheResponseInfo& info = *facts.info;
  const uint64_t size = facts.size;
  CacheRequestView view;
  view.head = HeadRequest();
  view.range = RequestValue(RequestHeader, "Range");
  view.ifModifiedSince = RequestValue(RequestHeader, "If-Modified-Since");
  view.ifUnmodifiedSince = RequestValue(RequestHeader, "If-Unmodified-Since");
  const CacheAnswerPlan plan = PlanCacheAnswer(view, info.status, facts.modified, size);
  if (plan.length > 0 && reader.HeldFrom(plan.first) < plan.length) return false;

  // gzip on the fly: a whole body of a type the listener compresses, within
  // its window; never a range.
  std::optional<int> level;
  if (request_.GzipAccepted && plan.status == 200 && plan.length > 0 && cacheRules_ != nullptr &&
      compressionMaxSize_ > 0 && static_cast<int64_t>(size) >= compressionMinSize_ &&
      static_cast<int64_t>(size) <= compressionMaxSize_) {
    level = ZlibLevelOf(StrToInt64Def(cacheRules_->Compression().Get()->LevelOf(MediaTypeOfHeader(info.header)), 0));
  }
  std::string packed;
  if (level) {
    std::string body(static_cast<size_t>(plan.length), '\0');
    if (reader.Read(plan.first, body.data(), body.size()) != body.size() || !GzipCompress(body, *level, packed)) {
      level.reset();
      packed.clear();
    }
  }
  const bool gzipped = level.has_value();

  statusText_ = std::to_string(plan.status);
  SettleBodyRest();
  std::string& head = cacheHead_;
  head.clear();
  head += Version.empty() ? std::string_view("HTTP/1.0") : std::string_view(Version);
  head += ' ';
  head += statusText_;
  head += ReasonOf(plan.status);
  head += "\r\n";
  uint64_t bodyLength = plan.length;
  // The whole entity as kept: its lines are the same for every such answer
  // but the connection's, so the first one prepares them for the rest.
  const bool whole = plan.status == 200 && !gzipped && plan.contentRange.empty();
  if (whole && facts.prepared != nullptr) {
    head += *facts.prepared;
    AppendAgeLine(head, facts.writtenUnixMs);
    AppendHeaderLine(head, "Connection", connectionText_);
    if (answersProxyConnection_) AppendHeaderLine(head, "Proxy-Connection", connectionText_);
  } else {
    const size_t statusLine = head.size();
    if (plan.status == 412 || plan.status == 416) {
      head += "Content-Length: 0\r\n";
      if (!plan.contentRange.empty()) head += "Content-Range: " + plan.contentRange + "\r\n";
    } else {
      head += info.header;
      if (plan.status == 304) {
        RemoveEveryHeader("Content-Length", head);
      } else {
        if (gzipped) {
          SetHeaderValue("Vary", "Accept-Encoding", true, head, false);
          SetHeaderValue("Content-Encoding", "gzip", true, head, false);
          bodyLength = packed.size();
        }
        if (!plan.contentRange.empty()) SetHeaderValue("Content-Range", plan.contentRange, true, head, false);
        SetHeaderValue("Content-Length", IntToStr(static_cast<int64_t>(gzipped ? bodyLength : plan.contentLength)),
                       true, head, false);
      }
    }
    // (A copy kept before the age was worked out may hold the Age it came with.)
    RemoveEveryHeader("Age", head);
    if (whole) PrepareCachedHead(reader, facts.generation, std::string_view(head).substr(statusLine));
    AppendAgeLine(head, facts.writtenUnixMs);
    SetHeaderValue("Connection", connectionText_, true, head, false);
    if (answersProxyConnection_) SetHeaderValue("Proxy-Connection", connectionText_, true, head, false);
  }
  head += "\r\n";

  replyMode_ = ReplyMode::Local;
  replyStarted_ = true;
  compressionLevel_ = 0;
  relayedBytes_ = bodyLength;
  // The memory copy of a disk answer takes the whole body only.
  CacheFill* copy = ramFill_ && reader.Tier() == CacheTier::Disk && plan.status == 200 && plan.first == 0 &&
                            plan.length == size && !gzipped
                        ? &ramFill_
                        : nullptr;
  if (copy == nullptr) ramFill_.Abort();
  cacheCopying_ = copy != nullptr;
  cacheFilling_ = false;  // the back end's body, if any, is not ours
  if (gzipped) {
    StartReply(std::move(head), std::move(packed));
  } else {
    StartCacheReply(head, std::move(reader), plan.first, plan.length, copy);
  }
  return true;
}

void TProxyConnection::PrepareCachedHead(const CacheReader& reader, uint64_t generation, std::string_view lines) {
  // Kept only when the connection's lines would be added after them, as
  // the prepared answer adds them; otherwise every answer builds its own.
  std::string probe(lines);
  SetHeaderValue("Connection", "x", true, probe, false);
  SetHeaderValue("Proxy-Connection", "x", true, probe, false);
  constexpr std::string_view kAppended = "Connection: x\r\nProxy-Connection: x\r\n";
  if (probe.size() != lines.size() + kAppended.size() || !probe.starts_with(lines) || !probe.ends_with(kAppended)) {
    return;
  }
  reader.SetPreparedHead(generation, std::make_shared<const std::string>(lines));
}

void TProxyConnection::PlanCacheCompletion(bool headersOnly) {
  completion_ = Completion::None;
  completionHeld_.Release();
  if (headersOnly || Method != "GET") return;
  // A client's own range or condition is answered by the back end as asked.
  for (std::string_view name :
       {"Range", "If-Range", "If-Match", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since"}) {
    for (const std::string& line : RequestHeader) {
      if (HeaderNameIs(line, name)) return;
    }
  }
  const CacheReader& held = cacheLookup_.ram.state == kCacheVerify ? cacheLookup_.ram.reader : cacheLookup_.disk.reader;
  if (!held || held.IsComplete()) return;
  const uint64_t heldBytes = held.HeldFrom(0);
  if (heldBytes == 0 || heldBytes >= held.GetSize()) return;
  const CacheResponseInfo info = held.GetResponseInfo();
  if (info.status != "200") return;
  completionValidator_ = CompletionValidator(info.header);
  if (completionValidator_.empty()) return;
  completion_ = Completion::Asked;
  completionFrom_ = heldBytes;
  completionHeld_ = held;
}

void TProxyConnection::AddCompletionLines(std::vector<std::string>& lines) const {
  if (completion_ != Completion::Asked || lines.empty()) return;
  // The rest as stored: plain bytes. Blank lines are not sent.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (HeaderNameIs(lines[i], "Accept-Encoding")) lines[i].clear();
  }
  lines.push_back("Range: " + CompletionRange(completionFrom_));
  lines.push_back("If-Range: " + completionValidator_);
}

bool TProxyConnection::TakeCompletionAnswer() {
  const uint64_t size = completionHeld_.GetSize();
  std::string block;
  for (const std::string& line : backend_->RcvdHeader()) {
    block += line;
    block += "\r\n";
  }
  // The rest framed by its length, or chunked (then counted as it comes);
  // never one that ends with the close, which cannot be told from a cut.
  const uint64_t rest = size - completionFrom_;
  const bool framed =
      answerChunked_ || (!answerNoLength_ && answerLength_ >= 0 && static_cast<uint64_t>(answerLength_) == rest);
  if (framed &&
      ContinuesHeldEntity(statusText_, block, completionHeld_.GetResponseInfo().header, completionFrom_, size)) {
    completion_ = Completion::Joined;
    completionRestLeft_ = rest;
    return true;
  }
  // Another entity, or the back end ignored the range: the entry goes.
  completionHeld_.Release();
  cache_->Remove(cacheKey_);
  if (statusText_ != "206" && statusText_ != "416") {
    completion_ = Completion::None;
    return true;
  }
  // Its part cannot answer a whole request: the back end is asked again
  // when this request is done (BackendRequestDone).
  completion_ = Completion::AskAgain;
  backend_->Abort();
  return false;
}

void TProxyConnection::JoinHeldPartHead() {
  const uint64_t size = completionHeld_.GetSize();
  replyBlock_.replace(0, replyBlock_.find("\r\n"),
                      std::string(Version.empty() ? std::string_view("HTTP/1.0") : std::string_view(Version)) +
                          " 200 OK");
  statusText_ = "200";
  RemoveEveryHeader("Content-Range", replyBlock_);
  // (A chunked rest may have named a length of its own as well.)
  RemoveEveryHeader("Content-Length", replyBlock_);
  SetHeaderValue("Content-Length", IntToStr(static_cast<int64_t>(size)), true, replyBlock_, false);
  answerLength_ = static_cast<int64_t>(size);
  // The client's framing is the entity's length, whatever the rest's.
  answerChunked_ = false;
  // Compressed as the whole 200 it is now (the 206 was not); the rest is
  // neither content- nor transfer-coded (ContinuesHeldEntity).
  ChooseCompression(compressionTypeLevel_, false, 200, false);
}

CacheFill* TProxyConnection::HeldPartCopy() {
  return ramFill_ && ramFill_.Position() == 0     ? &ramFill_
         : diskFill_ && diskFill_.Position() == 0 ? &diskFill_
                                                  : nullptr;
}

void TProxyConnection::SendHeldPart() {
  if (backend_ != nullptr) backend_->PauseReading(false);
  relayedBytes_ += completionFrom_;
  StartCacheReply(std::string(), std::move(completionHeld_), 0, completionFrom_, HeldPartCopy());
}

bool TProxyConnection::CollectHeldPart() {
  const size_t held = static_cast<size_t>(completionFrom_);
  buffered_.resize(held);
  if (completionHeld_.Read(0, buffered_.data(), held) != held) {
    // As a pumped part that comes up short: the copy goes, and the client
    // sees the close rather than a wrong body.
    cache_->Remove(completionHeld_.Key());
    FailRequest(EIO);
    return false;
  }
  if (CacheFill* copy = HeldPartCopy(); copy != nullptr && !copy->Write(buffered_)) copy->Abort();
  completionHeld_.Release();
  completion_ = Completion::Rest;
  return true;
}

void TProxyConnection::HeldPartSent(int error) {
  completion_ = Completion::Rest;
  if (error != 0) {
    FailRequest(error);
    return;
  }
  if (!completionRest_.empty()) {
    std::string rest;
    rest.swap(completionRest_);
    if (cacheFilling_) FeedCacheEntries(rest);
    RelayRestPiece(rest);
  }
  if (completionDone_) {
    completionDone_ = false;
    BackendRequestDone(completionError_);
    return;
  }
  RelayDataSent(0);
}

bool TProxyConnection::CountRestPiece(std::string_view data) {
  if (data.size() > completionRestLeft_) {
    RefuseJoinedRest();
    return false;
  }
  completionRestLeft_ -= data.size();
  return true;
}

void TProxyConnection::RefuseJoinedRest() {
  // This back end's rest cannot complete the part: the entry goes from
  // both tiers, so that the next request asks for the whole, not the same
  // rest again.
  cache_->Remove(cacheKey_);
  FailRequest(EPROTO);
}

void TProxyConnection::RelayRestPiece(std::string_view data) {
  if (completionRestLeft_ == 0 && !data.empty()) {
    completionRest_.assign(1, data.back());
    data.remove_suffix(1);
  }
  RelayBodyPiece(data);
}

bool TProxyConnection::EndJoinedRest() {
  if (completion_ != Completion::Rest) return true;
  completion_ = Completion::None;
  if (completionRestLeft_ != 0) {
    RefuseJoinedRest();
    return false;
  }
  std::string last;
  last.swap(completionRest_);
  RelayBodyPiece(last);
  return true;
}

bool TProxyConnection::StoreBackendAnswer() {
  if (cacheKey_.empty() || Method != "GET" || backend_ == nullptr) return false;
  if (completion_ == Completion::Asked && !TakeCompletionAnswer()) return true;
  if (BeginCacheEntries()) {
    completion_ = Completion::None;
    completionHeld_.Release();
    return true;
  }
  if (completion_ == Completion::Joined) JoinHeldPartHead();
  return false;
}

bool TProxyConnection::BeginCacheEntries() {
  // A body that ends with the back end's close cannot be told from one
  // cut short: it is never kept.
  if (answerNoLength_) return false;
  const std::vector<std::string>& lines = backend_->RcvdHeader();
  if (lines.empty()) return false;
  std::string block;
  block.reserve(1024);
  bool gzip = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i > 0) {
      if (answerHopByHop_.IsHopByHop(line)) continue;
      if (HeaderNameIs(line, "Content-Encoding")) {
        const std::string_view coding = HeaderValue(line);
        // A stored body is plain: gzip is decoded, other codings not kept.
        if (SameText(coding, "gzip") || SameText(coding, "x-gzip")) {
          gzip = true;
        } else if (!SameText(coding, "identity")) {
          return false;
        }
      }
    }
    block += line;
    block += "\r\n";
  }
  StoreQuestion question;
  question.method = Method;
  question.requestHasAuthorization = !RequestValue(RequestHeader, "Authorization").empty();
  question.requestHasCookie = !RequestValue(RequestHeader, "Cookie").empty();
  question.status = statusText_;
  question.responseHeader = block;
  question.now = Now();
  StoreVerdict verdict = DecideStore(question);
  if (!verdict.store || (gzip && (statusText_ != "200" || !verdict.wholeEntity))) return false;

  // The kept header: no status line, no coding of the sent body.
  std::string& header = verdict.header;
  header.erase(0, std::min(header.size(), header.find('\n') + 1));
  RemoveEveryHeader("Vary", header);
  RemoveEveryHeader("Content-Encoding", header);
  if (!cacheKeepsServerLine_) RemoveEveryHeader("Server", header);
  CacheStoreRequest store;
  store.expiry = verdict.expiry;
  store.modified = verdict.modified;
  store.size = gzip ? 0 : verdict.size;  // a decoded length is known at the end
  store.wholeEntity = verdict.wholeEntity;
  store.first = verdict.first;
  store.last = verdict.last;
  store.written = verdict.written;
  store.validators = std::move(verdict.validators);

  for (CacheTier tier : {CacheTier::RAM, CacheTier::Disk}) {
    CacheLookupResult::Tier& looked = tier == CacheTier::RAM ? cacheLookup_.ram : cacheLookup_.disk;
    // A joined answer fills a tier without the part from its first byte,
    // and the part's tier as the same entity (its validators matched).
    CacheStoreRequest tierStore = store;
    if (completion_ == Completion::Joined) {
      if (!looked.reader) {
        tierStore.wholeEntity = true;
      } else {
        tierStore.modified = completionHeld_.GetModifiedTime();
      }
    }
    CacheStoreResult result = cache_->BeginStore(tier, cacheKey_, std::move(looked.reader), tierStore);
    if (result.state == kCacheServeHeld) {
      // The back end shows the held copy unchanged: it answers.
      // (A memory fill begun above takes the bytes it sends.)
      CacheObject::AnswerFacts facts = result.reader.GetAnswerFacts();
      if (ServeFromCache(std::move(result.reader), std::move(facts))) {
        AbortBackend();
        diskFill_.Abort();
        cacheLookup_.disk.reader.Release();
        return true;
      }
      continue;
    }
    if (result.state != kCacheFill) continue;
    result.fill.SetResponseInfo(CacheResponseInfo{header, std::string(Path), verdict.status});
    result.fill.SetModifiedTime(tierStore.modified);
    (tier == CacheTier::RAM ? ramFill_ : diskFill_) = std::move(result.fill);
  }
  cacheFilling_ = ramFill_ || diskFill_;
  if (!cacheFilling_) return false;
  if (gzip) {
    uint64_t ramLimit = 0, diskLimit = 0, ramLargest = 0, diskLargest = 0;
    cache_->GetLimits(ramLimit, diskLimit, ramLargest, diskLargest);
    cacheDecodes_ = true;
    cacheDecodeLimit_ = std::max(ramFill_ ? ramLargest : 0, diskFill_ ? diskLargest : 0);
    cacheGzipBody_.clear();
  }
  // The cache decides freshness itself: the client is told when this copy
  // is asked about again.
  if (ramFill_ && cache_->GetOverrideServerFrequency()) {
    const int64_t seconds = StrToInt64Def(cache_->GetFrequencyLevel(cacheExtension_), 2);
    SetHeaderValue("Expires", FormatHttpDate(NowUtc() + static_cast<double>(seconds) / kSecsPerDay), true,
                   replyBlock_, false);
  }
  return false;
}

void TProxyConnection::FeedCacheEntries(std::string_view data) {
  if (cacheDecodes_) {
    if (cacheGzipBody_.size() + data.size() <= cacheDecodeLimit_) {
      cacheGzipBody_.append(data);
      return;
    }
    DropCacheEntries();  // larger than any tier keeps
    return;
  }
  for (CacheFill* fill : {&ramFill_, &diskFill_}) {
    if (*fill && !fill->Write(data)) fill->Abort();
  }
  cacheFilling_ = ramFill_ || diskFill_;
}

void TProxyConnection::CommitCacheEntries() {
  if (cacheDecodes_ && cacheFilling_) {
    std::string decoded;
    if (GzipDecompress(cacheGzipBody_, decoded, static_cast<size_t>(cacheDecodeLimit_))) {
      cacheDecodes_ = false;
      FeedCacheEntries(decoded);
    } else {
      ramFill_.Abort();  // a body that does not decode whole is not kept
      diskFill_.Abort();
    }
  }
  if (ramFill_) ramFill_.Commit();
  if (diskFill_) diskFill_.Commit();
  DropCacheEntries();
}

void TProxyConnection::KeepCachedParts() {
  if (!cacheFilling_ || cacheDecodes_) return;
  for (CacheFill* fill : {&ramFill_, &diskFill_}) {
    if (*fill) fill->CommitPart();
  }
  cacheFilling_ = false;
}

void TProxyConnection::DropCacheEntries() {
  completion_ = Completion::None;
  completionHeld_.Release();
  completionRest_.clear();
  completionDone_ = false;
  ramFill_.Abort();
  diskFill_.Abort();
  cacheLookup_.ram.reader.Release();
  cacheLookup_.disk.reader.Release();
  cacheFilling_ = cacheDecodes_ = cacheCopying_ = false;
  if (!cacheGzipBody_.empty()) std::string().swap(cacheGzipBody_);
}

}  // namespace ky
