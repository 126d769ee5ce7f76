// The request pipeline both proxies share, on top of the HTTP connection
// base (which reads and checks the head). A request goes through the same
// stages in either proxy; each proxy adds only what differs, through the
// hooks named below (virtual, called once per request or per piece, never
// per byte). The way of a request:
//   intake        the base reads the head; ParseRequest resets the request
//                 value (TProxyRequest) and the proxy's TakeRequest fills
//                 it; body data goes to HandleBodyData (ProxyIntake.cpp;
//                 hooks TakeRequest, ResetRequestState, BodyWaits)
//   filters       the client filters at connect (SettleClientVerdict,
//                 RefuseClient)
//   dispatch      the proxy's ProcessRequest; the user check, the cache,
//                 the listener's verdict; DispatchByVerdict,
//                 FollowPostVerdict and the body drain (ProxyDispatch.cpp;
//                 hooks AnswerBeforeVerdict, CheckUser, AnswerRedirect); a
//                 stage may suspend the request and resume it on this loop
//                 (ProxySuspend.cpp)
//   cache         the lookup, answers from a held copy, the entries filled
//                 from the relay and committed or given back
//                 (ProxyCacheReplies.cpp; the proxy names the key)
//   local answers CannotAnswer, SendPageAnswer, AnswerDescriptorShortage
//                 (ProxyDispatch.cpp)
//   back-end      SendDocument -> StartBackendRequest (the proxy's URL and
//   request       client), LaunchBackendRequest, the body pump
//                 (ProxyBackendRequest.cpp; hooks BackendBeforeHeaderSend,
//                 CountListenerBytes)
//   relay         BeginAnswerHead, the proxy's BackendHeaderEnd,
//                 StartRelayedAnswer, RelayBodyPiece, BackendRequestDone
//                 (ProxyRelay.cpp; hooks BackendHeaderEnd, StartRelay,
//                 BackendFailedBeforeAnswer); an answer to compress is
//                 collected and sent whole (ProxyCompression.cpp)
//   finish        FinishRequest, FailRequest, RequestClose, the time-out,
//                 keep-alive and pipelining (ProxyFinish.cpp; hooks
//                 CloseRequestBooks, BeforeTimeoutAnswer)
//   throttling    byte budgets, holds, the tick and its resume
//                 (ProxyThrottle.cpp; hook ReadingPausedElsewhere)
//
// The reply pump (this file's .cpp) sends a buffered answer (a local page
// or a collected back-end body) in socket-buffer pieces, one piece per
// data-sent event. A connection class routes its socket's data-sent events
// through ConnectionDataSent; while the pump holds a reply it takes them,
// and once the last byte has left the socket it calls ReplySent. Every
// answer byte the pump or the relay hands to the socket is reported to
// CountReplyBytes and every request-body byte read to
// CountRequestBodyBytes; no pumped piece is sent while HoldSending answers
// true and no body byte is read while HoldReceiving does (the throttle,
// ProxyThrottle.cpp). ResumeReplyPump goes on after a sending hold.
//
// Threads: one connection lives wholly on one worker thread at a time; the
// listener lends and takes back the back-end client (AttachBackendClient,
// DetachBackendClientForReturn) only while the connection is not adopted.
#pragma once

#include "common/SettingGroups.h"
#include "engine/auth/ClientAuthentication.h"
#include "engine/filters/ClientFilters.h"
#include "engine/pipeline/CompressionTypes.h"
#include "engine/server/HttpMTSrv.h"
#include "engine/pipeline/ConnectionThrottle.h"
#include "engine/http/LocalAnswerPages.h"
#include "engine/pipeline/ProxyLimits.h"
#include "engine/pipeline/ProxyRequest.h"
#include "engine/log/RequestLogData.h"
#include "engine/pipeline/ProxySettingGroups.h"
#include "engine/cache/ProxyCache.h"
#include "platform/HttpFraming.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ky {

class THttpCli;
class TProxyBackendClient;

// Gzip (window 31) of `input` at zlib level 0..9 (-1: zlib's default);
// false when zlib fails.
bool GzipCompress(std::string_view input, int level, std::string& output);
// Inflates a gzip body; false when it is not a whole gzip stream or the
// result would pass `limit` bytes.
bool GzipDecompress(std::string_view input, std::string& output, size_t limit);

class TProxyConnection : public THttpMTConnection {
 public:
  // One piece of a pumped reply; also the socket's read size.
  static constexpr size_t kPumpPieceSize = 16384;

  // cache: the engine's response cache, shared by every connection; without
  // one, answers are neither looked up nor kept.
  explicit TProxyConnection(THttpMTServer* owner = nullptr, ProxyCache* cache = nullptr);

  void ConnectionDataSent(int error) override;
  void PrepareConnection() override;
  void ReleaseConnection() override;
  // The request time-out: a back end that never answered gets the client
  // the 404 page; a request whose answer or body is under way is closed.
  // A client that sends nothing of a body we wait for gets 408 after
  // RequestBodyReadTimeoutMs, one that trickles it once it falls behind
  // kMinimumRequestBodyRate.
  void CheckTimeout(TWorkerThreadBase& worker) override;
  // The longest wait between two reads of a request body while we wait for
  // it (the request time-out when that is shorter): a client must not hold
  // its connection and a back-end connection by sending nothing.
  static constexpr uint64_t kRequestBodyReadTimeoutMs = 60000;
  // Nor by sending a byte now and then: the time we wait for a body's bytes
  // may pass RequestBodyReadTimeoutMs only by a second per this many bytes
  // received.
  static constexpr uint64_t kMinimumRequestBodyRate = 500;  // bytes a second
  // The session ended: the request in progress ends with it, then the
  // object goes back to its worker.
  void RequestClose() override;

  // ---- the lent back-end client (listener and worker) ----
  // Lends `client` to this connection (null takes it back).
  void AttachBackendClient(TProxyBackendClient* client);

  // ---- a suspended request (any thread) ----
  // Where the resume of a suspended request goes: the connection's handle
  // id at the suspension and the suspension's serial.
  struct ResumeTicket {
    HandleId Target = 0;
    uint64_t Serial = 0;
  };
  // Posts the resume with `result` to the connection's own loop. It is
  // dropped there when the request it was made for has ended meanwhile
  // (the client closed, a time-out answered, a later request runs); false
  // when no loop holds the connection's id any more.
  static bool PostResume(const ResumeTicket& ticket, int64_t result);
  void DeliverMessage(Message& message) override;

 protected:
  // Sends `head` (a complete header block with its empty line) and then
  // `body`, piece by piece. ReplySent follows once both have left.
  void StartReply(std::string head, std::string body);
  // The same with `length` body bytes of a held cache object from `first`,
  // read one piece at a time; `copy` (when set) takes each piece as well
  // (the memory tier filled from a disk answer). An object that holds
  // fewer bytes ends the request with a failure and leaves the cache.
  void StartCacheReply(std::string_view head, CacheReader reader, uint64_t first, uint64_t length, CacheFill* copy);
  bool ReplyPumpActive() const { return pumpActive_; }
  // Forgets a reply still held (the connection is closing).
  void ClearReply();
  // Bytes of the pumped body handed to the socket so far.
  uint64_t ReplyBodySent() const { return pumpOffset_; }
  // The pumped reply left the socket (error 0: the request is finished) or
  // the socket failed (the request fails).
  void ReplySent(int error);
  // Data-sent events while no reply is pumped: a relay goes on reading the
  // back end, or finishes once the back end is done.
  void RelayDataSent(int error);
  // Hooks the socket's data-sent event to ConnectionDataSent.
  void HookDataSent();
  // Byte accounting and throttling (see above): nothing is counted or held
  // on a connection that is not throttled.
  void CountReplyBytes(uint64_t bytes) {
    if (throttled_) CountTransferredBytes(static_cast<int64_t>(bytes), true);
  }
  bool HoldSending() const { return sendHeld_; }
  void CountRequestBodyBytes(uint64_t bytes) {
    if (throttled_) CountTransferredBytes(static_cast<int64_t>(bytes), false);
  }
  bool HoldReceiving() const { return receiveHeld_; }
  // Sends the next piece of a reply that a hold stopped.
  void ResumeReplyPump();

  // ---- throttling (ProxyThrottle.cpp) ----
  // Every byte moved for a request of a throttled connection counts for
  // the worker's statistics, against the connection's upload or download
  // budget of the tick, and against a shared Bandwidth of the second (a
  // site rule's or a content proxy instance's limits). A budget that runs
  // out holds the transfer: the answer (the back end's reading and the
  // reply pump) or the request body (the client socket). The worker's tick
  // starts new budgets and posts the resume, which takes a fresh verdict of
  // the shared budget before anything moves again.
  // The request's budgets: `limits` per connection, and `shared` (null for
  // none) for the shared Bandwidth; the tick's counts start again. Whether
  // requests are counted per address (EnterClientIP) is read with them.
  void SetTransferLimits(const LimitSettings& limits, std::shared_ptr<ConnectionLimits> shared);
  void ClearTransferLimits();
  // Whether the limits of `source` are to be read again: a new source, a
  // forgotten one, or a second since the last read.
  bool LimitsRefreshDue(const void* source);
  void ForgetLimitsSource() { limitsRefreshMs_ = 0; }
  static constexpr uint64_t kLimitsRefreshMs = 1000;
  // The lent back-end client reads a metered answer piece by piece, others
  // in large reads.
  void SetBackendReadSize();
  // Whether a download limit or a shared Bandwidth meters the answer.
  bool Metered() const { return budget_.DownloadLimit > 0 || sharedBandwidth_ != nullptr; }
  void CountTransferredBytes(int64_t bytes, bool toClient);
  void HoldTransfer(bool toClient);
  void ReleaseHolds();
  // The worker's tick, and the resume it posts.
  void OnThrottleTick();
  void OnThrottleResume();
  // The proxy keeps the client's socket paused for a reason of its own (a
  // lookup at connect): a released receive hold leaves it paused.
  virtual bool ReadingPausedElsewhere() const { return false; }
  // A proxy that moves the bytes itself (a tunnel) holds or releases them
  // both ways; false when it moves none and the answer and body holds
  // apply.
  virtual bool HoldOwnTransfer(bool held) {
    (void)held;
    return false;
  }
  bool throttled_ = false;  // set by the proxy for the pooled life
  TransferBudget budget_;
  std::shared_ptr<ConnectionLimits> sharedBandwidth_;  // with a Bandwidth, else null
  bool countsClientIPs_ = false;  // the limits have a ConnectionsPerIP
  bool sendHeld_ = false;     // the answer waits for the next tick or resume
  bool receiveHeld_ = false;  // the request body waits
  int64_t replyBytesSent_ = 0;  // head and body bytes of the answer
  const void* limitsSource_ = nullptr;  // the rule or instance of the last read
  uint64_t limitsRefreshMs_ = 0;        // 0: read at the next chance

  // ---- the request in progress (both proxies) ----
  enum class ReplyMode { None, Local, Relay, Buffered };
  // The back-end client lent to this connection, or null.
  TProxyBackendClient* Backend() const { return backend_; }
  // Hands the client back with the connection; a request still running on
  // it is aborted, since it cannot be handed on.
  uintptr_t DetachBackendClientForReturn() override;
  // Idle: the reply's strings and the kept back-end client's buffers.
  void FreeIdleMemory() override;
  // Takes every request event off the back-end client: no event of an
  // abandoned request may reach the connection afterwards.
  void UnwireBackend();
  // Ends a running back-end request; its connection is reset, never reused.
  void AbortBackend();
  // The answer has gone out whole: the request ends and a kept connection
  // reads its next request.
  void FinishRequest();
  // The request cannot go on (the client may have seen part of an answer):
  // the back end is dropped and the client's connection reset.
  void FailRequest(int error);
  // How a request ended, for the proxy's books.
  enum class RequestEnd { Answered, Failed, Closed };
  // The proxy's part of a request's end: its counters, log line and
  // pending lookups. `open` is false when the request had ended before (a
  // close after the answer), so only what is not per request remains.
  virtual void CloseRequestBooks(RequestEnd how, bool open) {
    (void)how;
    (void)open;
  }
  // The request time-out is about to answer 404 in place of a back end.
  virtual void BeforeTimeoutAnswer() {}
  // The request time-out passed while the request was suspended: true when
  // the proxy answered it itself (a wait for a back end at its cap), false
  // for the 404.
  virtual bool AnswerWaitTimeout() { return false; }
  // The request value and the answer state, reset whole before each
  // request (and at adoption), then the proxy's own (ResetRequestState).
  void ResetProxyRequest();
  virtual void ResetRequestState() {}

  // ---- a suspended stage ----
  // A stage that must wait for work elsewhere (a system-account check on
  // another thread) suspends the request and returns; `resume` runs later
  // on this loop with the result posted through the ticket (PostResume).
  // No body byte is read meanwhile; the request time-out still runs.
  ResumeTicket SuspendRequest(std::function<void(int64_t result)> resume);
  bool RequestSuspended() const { return resume_ != nullptr; }
  // The request ended while suspended: its resume will find nothing.
  void CancelSuspension() { resume_ = nullptr; }
  // msgConnRequestResume: the continuation runs when the message is for
  // the suspension still waiting.
  void ResumeSuspendedRequest(const Message& message);

  // ---- authentication (ProxyAuthentication.cpp) ----
  // Reads the request's credentials (ClientAuthentication.h); a user read
  // there replaces the one of the Host header. A value too large to read
  // sets credentialsTooLarge_, answered 431 by the dispatch.
  void ReadClientCredentials(ClientAuthenticator& authenticator, const CredentialRequest& request,
                             const ClientAuthenticator::PasswordLookup& passwords);
  // Whether the request's user may pass (IsUserAuthorized with the
  // connection's user and password); a user it passes is admitted, and the
  // log names them (FillRequestLogData).
  bool ClientAuthorized(int authType, const std::function<bool(std::string_view, std::string_view)>& checkUser);
  // The challenge lines of the 401 or 407 answer, a stale Digest nonce
  // marked; an NTLM handshake half done keeps the connection open even
  // when keep-alive is off.
  std::string ClientChallengeLines(ClientAuthenticator& authenticator, ChallengeRequest request);

  // ---- intake ----
  // The head was read and checked: the method is upper-cased (both proxies
  // serve "get" as "GET"), the request is reset whole, then the proxy's
  // TakeRequest fills request_ from the head. The head counts as upload.
  void ParseRequest() final;
  // The base's own answers (400, 411, 431, ...) count as download, and the
  // head they refuse as upload.
  void CountOwnAnswer(uint64_t bytes) override {
    CountListenerBytes(TakeRequestHeadBytes(), false);
    CountListenerBytes(bytes, true);
  }
  virtual void TakeRequest() {}
  // The body phase:
  // Data of a request in its body phase goes to HandleBodyData; the head
  // is read by the base.
  void ConnectionDataAvailable(int error) override;
  void TriggerPostedData(int error) override;
  // Body bytes: relayed to the back end, read and dropped before a local
  // answer or after an early one, or left in the socket as the next
  // request.
  void HandleBodyData(int error);
  // ---- the rest of a body after an early answer ----
  // An answer may go out before the request body has all come: a back end
  // answers at the head (a static file, an early 401 or 413) or fails
  // midway and we answer. Unread body bytes cannot be told from the next
  // request, so the connection stays kept only when the rest is read and
  // dropped after the answer: when it is at most kDiscardBodyLimit bytes
  // as the answer's head is framed, that head keeps the connection's
  // keep-alive (SettleBodyRest); a larger rest makes it say close, and the
  // connection ends with the lingering close (the base's close wait) so
  // that the client still reads the answer. A kept connection reads and
  // drops the rest once the answer has gone (DiscardBodyRest) and then
  // serves the next request; a rest that has not all come within
  // kDiscardBodyTimeoutMs ends it with the lingering close as well. The
  // client cannot have sent a next request meanwhile: it still owed body
  // bytes. The limit is nginx's default largest body: a client on a slow
  // link sends it within the time-out at 100 KB/s; a larger rest costs the
  // client less on a new connection than sent to be dropped. The time is
  // the base's close wait's, and the lingering close after a rest too slow
  // counts from the same answer's end: the connection costs no longer than
  // one that was told close.
  static constexpr int64_t kDiscardBodyLimit = int64_t{1} << 20;
  static constexpr uint64_t kDiscardBodyTimeoutMs = kDefaultCloseWaitTimeoutMs;
  // Called as each answer's head is framed: a rest over the limit ends
  // the connection after the answer (CloseAfterAnswer).
  void SettleBodyRest();
  // After an answer: the rest of the body read and dropped; once it is all
  // in, the connection reads the next request.
  void StartBodyDiscard();
  void DiscardBodyRest();
  bool discardingBody_ = false;
  uint64_t discardSinceMs_ = 0;
  // The proxy holds the body back (a lookup runs for the request).
  virtual bool BodyWaits() const { return false; }
  // The next body byte is up to the client: the body is incomplete and
  // neither the back end, the throttle nor a lookup holds it back.
  bool WaitsForRequestBody() const;
  uint64_t RequestBodyReadTimeoutMs() const;
  bool RequestBodyTooSlow() const;
  // The client sent no body byte in time: 408 and close (the connection
  // only closes when an answer has started), the back-end request aborted.
  void AnswerRequestBodyTimeout();

  // ---- local answers ----
  // An answer cannot be made while an earlier one is partly sent: the
  // connection closes instead (true). (Body bytes the client still sends
  // are dropped after the answer, SettleBodyRest.)
  bool CannotAnswer();
  // Sends an answer the proxy makes itself: `status` ("404 Server Not
  // Found"), the administrator's page file at `pagePath` with its content
  // type, else the built-in page as HTML (naming `url`); a HEAD request
  // gets the head alone. Body bytes not taken are dropped after it
  // (SettleBodyRest).
  void SendPageAnswer(std::string_view status, const std::string& pagePath, const BuiltInPageText& builtIn,
                      std::string_view url, std::string_view extraLines);
  void SendLocalAnswer(std::string_view status, std::string page, std::string_view contentType,
                       std::string_view extraLines);
  // The listener's overload answer (kOverloadAnswer, 503), then the close.
  void SendOverloadAnswer();
  // Sends a local answer's head and page (HEAD: the head alone), its status
  // code logged as `statusCode`.
  void StartLocalReply(std::string_view statusCode, std::string head, std::string page);
  // The request needs a descriptor (`what`: a back-end connection, a held
  // copy's file) and the process has none left (`error` EMFILE or ENFILE):
  // logged, and answered as the listener answers a client over its limit
  // (503), never as a missing server.
  void AnswerDescriptorShortage(std::string_view what, int error);
  // The log record's fields that both proxies fill alike (client, method,
  // path, status, bytes, time, request lines); each adds its own
  // (ProxyLogData.cpp).
  void FillRequestLogData(RequestLogData& data) const;

  // The request's method is HEAD (as the proxy classed it).
  bool HeadRequest() const { return request_.Family == mfHead; }
  // An empty page file counts as none (the built-in page is sent).
  bool emptyPageFileIsNone_ = false;
  // Local answers carry a Proxy-Connection line too.
  bool answersProxyConnection_ = false;

  // ---- dispatch ----
  // The method families after the proxy's checks, in one stage order:
  // answers before the verdict, the cache, the listener's verdict, its
  // redirect, then the verdict carried out. A GET-like request that
  // carries a body goes the post-like way, so that its bytes are never read
  // as the next request.
  void ProcessGet() override;
  void ProcessHead() override;
  void ProcessPost() override;
  void FollowDocumentVerdict(bool head);
  // Stage hooks, each true when it answered the request:
  // an answer before the listener's verdict (the site's hot-link refusal
  // and its posted login form);
  virtual bool AnswerBeforeVerdict(bool postLike) {
    (void)postLike;
    return false;
  }
  // the cache (AnswerFromCache, below; before the verdict, or after it
  // when lookupAfterVerdict_ is set);
  // the verdict's redirect (the site's redirecting servers).
  virtual bool AnswerRedirect() { return false; }
  // The user check, before the cache lookup: hgSendDoc lets the request
  // on, hg401 challenges it. A check that waits suspends the request
  // (SuspendRequest) and answers hgWillSendMySelf; its resume goes on with
  // ContinueAfterUserCheck.
  virtual THttpGetFlag CheckUser() { return hgSendDoc; }
  // The stages after the user check: the cache lookup, the listener's
  // verdict (the back-end choice), its redirect and the verdict carried
  // out, the way the request came (document, HEAD or post-like). A verdict
  // that suspended the request (hgWillSendMySelf) goes on later with
  // ContinueAfterVerdict.
  void ContinueAfterUserCheck(THttpGetFlag flag);
  // A GET or HEAD the user check let on: the cache lookup before the
  // verdict (or after it, lookupAfterVerdict_) and the verdict; `again`:
  // the lookup once more after a descriptor shortage, with the verdict it
  // followed when it comes after one.
  void LookUpAndFollowVerdict(bool again);
  void ContinueAfterVerdict(THttpGetFlag flag);
  // The listener's verdict: the document goes to the back end, or a local
  // answer (401 is the proxy's own challenge) follows.
  void DispatchByVerdict(THttpGetFlag flag);
  // A post-like request after its verdict: the body is relayed, or read to
  // its end before the local answer so that the connection stays usable.
  void FollowPostVerdict(THttpGetFlag flag);
  // Any other post verdict (neither relayed nor 401 nor 404).
  virtual void OtherPostVerdict(THttpGetFlag flag) { DispatchByVerdict(flag); }
  // The body of a request that is answered locally: read and dropped, then
  // the verdict is carried out; or, while TakeRequestBody waits for it,
  // kept and handed on.
  void DrainRequestBody();
  // A body the proxy answers from itself (a login form): read whole into
  // takenBody_, then `taken` runs on this loop. The caller bounds the
  // body's length. Its bytes are wiped when the request ends.
  void TakeRequestBody(std::function<void()> taken);
  std::string takenBody_;
  // Forgets a taken body, its bytes overwritten first (it may hold a password).
  void WipeTakenBody();
  // The request goes to the back end; one that may change the resource
  // (any method but GET and HEAD) takes its key out of the cache first.
  void SendDocument() override;
  virtual void StartBackendRequest() {}
  // The requests in progress per client address: while ConnectionsPerIP
  // of `limits` (a site rule's or the instance's, kept alive by `owner`,
  // as SetTransferLimits was last given them) is above 0, the proxy counts
  // the request under the client's address when it takes it; false when
  // the address then has more requests in progress than that (the proxy
  // answers AnswerOverClientIPLimit). A counted request leaves the count
  // exactly once, when it ends (answered, failed, or its client gone); a
  // connection idle between requests counts for nothing.
  template <class Owner>
  bool EnterClientIP(const std::shared_ptr<Owner>& owner, ConnectionLimits& limits) {
    if (!countsClientIPs_) return true;
    return EnterCountedClientIP(std::shared_ptr<ConnectionLimits>(owner, &limits));
  }
  // A request over ConnectionsPerIP: the proxy's 403 page, and the
  // connection ends after it.
  void AnswerOverClientIPLimit();

  // ---- the response cache (ProxyCacheReplies.cpp) ----
  // The engine's cache, shared by every connection of every listener. A
  // proxy names its request's key at intake (SetCacheKey); the pipeline
  // then looks it up (AnswerFromCache), answers from a held copy
  // (ServeFromCache: 200 or the kept status, 304, 412, 206, 416, HEAD),
  // begins the entries from the back end's answer (StoreBackendAnswer),
  // feeds them the body as it arrives (FeedCacheEntries), decodes a gzip
  // body into them and commits them at a clean end (CommitCacheEntries);
  // every other end of a request gives them back (DropCacheEntries). With
  // the cache off (both limits 0) a request sets no key and nothing here
  // runs: no allocation, no lock.
  // Whether this request may use the cache: the cache is on and the
  // proxy has not refused it.
  bool CacheInUse() const { return cache_ != nullptr && cache_->Enabled(); }
  // The key is `parts` joined, the extension that of the URL path (for the
  // exception list and the freshness levels).
  void SetCacheKey(std::initializer_list<std::string_view> parts, std::string_view path);
  // The cache stage of the pipeline: GET and HEAD look the key up; a fresh
  // copy answers the request (true). No descriptor for the copy's file:
  // the request is suspended (true) while the connections held for their
  // servers' close go, and looked up once more (LookUpAndFollowVerdict);
  // then the 503 (AnswerDescriptorShortage).
  bool AnswerFromCache(bool headersOnly);
  // Answers the request from `reader` as its Range and conditional lines
  // ask; false (nothing sent) when the held bytes do not cover the answer.
  bool ServeFromCache(CacheReader reader, CacheObject::AnswerFacts facts);
  // Keeps the header lines of a whole answer from the object (Content-
  // Length set, before the connection's lines) for its next answers.
  void PrepareCachedHead(const CacheReader& reader, uint64_t generation, std::string_view lines);
  // The back end's head is in (statusText_ and replyBlock_ built): a
  // storable answer begins the entries, and Expires is set when the cache
  // overrides the server's freshness. True when the back end confirmed a
  // held copy, which has answered the request (the back end is dropped).
  bool StoreBackendAnswer();
  void FeedCacheEntries(std::string_view data);
  void CommitCacheEntries();
  // The back end's answer broke off: an entity of known length keeps what
  // was written, as a part to complete later.
  void KeepCachedParts();
  void DropCacheEntries();
  // A partly held entity completed in one answer. A GET of the whole that
  // finds only the first part held asks the back end for the rest
  // ("Range: bytes=N-" with If-Range naming the held entity's validator).
  // A 206 of exactly those bytes of the same entity, framed by its length
  // or chunked, goes out as one 200 with the entity's length: the held part
  // first (pumped from the cache), then the back end's rest, which the
  // entries take as they fill (Joined while the held part goes, Rest
  // after). A client that takes gzip gets it compressed like any whole
  // answer of its type: the held part is collected, then the rest, and the
  // whole goes out compressed (the entries still take the plain bytes).
  // The rest is counted against the 206's promise: a byte past it, or an
  // end before it, ends the request with the close and takes the entry
  // out of the cache; its last byte reaches the client only with the back
  // end's end, so that a client never sees the whole length of a rest that
  // was longer. Any other answer goes out as it is and replaces the entry,
  // except a 206 or 416 of another entity, which cannot answer a whole
  // request: the back end is asked again for the whole.
  enum class Completion : uint8_t { None, Asked, AskAgain, Joined, Rest };
  void PlanCacheCompletion(bool headersOnly);
  void AddCompletionLines(std::vector<std::string>& lines) const;
  // The answer to the completion request: false when it is asked again.
  bool TakeCompletionAnswer();
  // The joined head (a 200 of the entity's length), and the compression
  // chosen again for it.
  void JoinHeldPartHead();
  // After the joined head: the held part, while the back end waits.
  void SendHeldPart();
  void HeldPartSent(int error);
  // A compressed joined answer: the held part read into buffered_ (the
  // tier that had no part takes it too). False when the held copy came up
  // short: the request has failed.
  bool CollectHeldPart();
  // The fill that had no part: it begins at 0, with the held part.
  CacheFill* HeldPartCopy();
  // A piece of a joined answer's rest as it comes: false when the request
  // is over (the piece passed the promised length).
  bool CountRestPiece(std::string_view data);
  // The rest passed the promised length or ended before it: the entry
  // goes, and the client sees the close rather than a body we cannot vouch
  // for.
  void RefuseJoinedRest();
  // A piece of the rest towards the client, its last byte kept back.
  void RelayRestPiece(std::string_view data);
  // The back end ended its answer: a joined rest must be whole, and its
  // last byte goes. False when it was not (the request has failed).
  bool EndJoinedRest();
  bool BeginCacheEntries();
  Completion completion_ = Completion::None;
  uint64_t completionFrom_ = 0;  // the held bytes, the first asked for
  std::string completionValidator_;
  CacheReader completionHeld_;
  // The rest's bytes that came while the held part went out; later its
  // last byte, until the back end's end.
  std::string completionRest_;
  uint64_t completionRestLeft_ = 0;  // the rest's bytes still to come
  bool completionDone_ = false;  // the back end ended meanwhile, with this error
  int completionError_ = 0;
  // The kept header of an entry: without the answer's Server line (the
  // site's answers carry its own) unless the proxy keeps it.
  bool cacheKeepsServerLine_ = false;
  // The lookup runs after the listener's verdict (the content proxy: its
  // access checks refuse before any cached page is served).
  bool lookupAfterVerdict_ = false;
  // The cache exceptions (extensions never cached) of the listener.
  const ProxySettingGroups* cacheRules_ = nullptr;

  // ---- back-end request ----
  // Connects the lent client's request events to this connection and starts
  // its request (StartBackendTransfer); a client that would not start gets
  // the 404 page. True when the request runs.
  bool LaunchBackendRequest(bool head);
  void WireBackendEvents();
  // The back-end client's events (see WireBackendEvents).
  virtual void BackendBeforeHeaderSend(const std::string& method, std::vector<std::string>& lines) {
    (void)method;
    (void)lines;
  }
  virtual void BackendHeaderEnd() {}
  // A piece of the back end's body: collected (compression) or relayed.
  void BackendDocData(std::string_view data);
  void BackendHeadGoing();
  void BackendSendBegin();
  void BackendSendData();
  void BackendDocEnd();
  void BackendRequestDone(int error);
  // One piece of the request body at a time, while the back end has taken
  // the last one, once the head went out.
  void PumpRequestBody();
  // Up to `pieces` pieces of the body to the back end (PumpBodyPieces).
  void MoveBodyPieces(size_t pieces);
  // The relayed body of an idempotent request of up to this many bytes is
  // kept while the request runs, so that it can go out whole once more:
  // to the same server on a new connection when the server closed a kept
  // connection under it (BackendRequestDone), and on a site to the next
  // server after one failed. A larger body streams without a copy: once a
  // byte of it went out, the request can go nowhere again. Nor can a
  // request whose method is not idempotent once a server may have read any
  // of it: its body is never kept.
  static constexpr int64_t kResendableBodyLimit = 64 * 1024;
  // The request goes out once more, on a new connection to the same
  // server: its kept connection closed under it (BackendRequestDone). It
  // is sent again once: that connection is no kept one.
  bool sendAgainOnNewConnection_ = false;
  // The cache's lookup found no descriptor once and waited for the
  // connections held for their servers' close to go (AnswerFromCache).
  bool cacheShortageEased_ = false;
  // The request was looked up in the cache: a lookup after a shortage or a
  // failover is the same request's, which the cache counts once.
  bool cacheLookedUp_ = false;
  // Whether the request may still go out again, to the same server on a
  // new connection or to the next one: an idempotent one when none of its
  // body was read yet or every byte read is kept; any other only while no
  // server can have read a byte of it (its connection could not be made).
  bool RequestMayGoAgain() const {
    if (!request_.Idempotent && request_.Written) return false;
    return request_.BodyReceived == 0 || static_cast<int64_t>(keptBody_.size()) == request_.BodyReceived;
  }
  // Bytes the listener's traffic totals count: every answer byte sent to
  // the client (download), and every request's head and the body bytes
  // read (upload).
  virtual void CountListenerBytes(uint64_t bytes, bool download) {
    (void)bytes;
    (void)download;
  }
  // The back-end request failed before any answer went out; a 404 (with
  // the site's failover) follows.
  virtual void BackendFailedBeforeAnswer(int error) { (void)error; }

  // ---- buffered compression (ProxyCompression.cpp) ----
  // The compression window, taken for each client (PrepareConnection).
  void TakeCompressionWindow(int64_t minSize, int64_t maxSize) {
    compressionMinSize_ = minSize;
    compressionMaxSize_ = maxSize;
  }
  // Whether the answer is collected and sent gzip-compressed at `level`
  // (the proxy's level setting for its media type, 0 for none): not an
  // answer already encoded, a server error, a partial or bodiless one, nor
  // one whose length is outside the window.
  void ChooseCompression(int level, bool encoded, int status, bool bodiless);
  // The zlib level of the proxy's level setting, none when it does not
  // compress (CompressionTypes.h): a site's by default.
  virtual std::optional<int> ZlibLevelOf(int64_t setting) const { return SiteZlibLevel(setting); }
  // Starts collecting the answer's body when it is to be compressed; false
  // when it is relayed.
  bool BeginBufferedReply();
  // A collected piece; a body that outgrows the window is relayed after
  // all, from its first byte (StartRelay).
  void CollectBodyPiece(std::string_view data);
  // The back end is done with a collected answer: compressed when it fits
  // the window, sent whole with its length.
  void FinishBufferedReply();
  // The proxy frames and starts its relayed answer (BeginAnswerHead ran).
  virtual void StartRelay() {}

  // ---- whole pages (ProxyCompression.cpp) ----
  // A page the proxy looks at whole (the content filter, link rewriting)
  // is collected up to this size, whatever the compression window.
  static constexpr int64_t kWholePageLimit = int64_t{16} << 20;
  // The answer is collected whole for ProcessWholePage; a larger one is
  // refused (403) with `refuseLarger`, else relayed as it comes.
  void CollectWholePage(bool refuseLarger) {
    wholePage_ = true;
    refuseLargerPage_ = refuseLarger;
  }
  enum class PageVerdict { Kept, Decoded, Refused };
  // The proxy's look at a page collected whole, `body` as the back end sent
  // it (maybe still encoded): Kept sends it (changed or not) with its
  // encoding, Decoded sends the decoded page `body` now holds without
  // Content-Encoding and Vary, Refused answers 403 in its place.
  virtual PageVerdict ProcessWholePage(std::string& body) {
    (void)body;
    return PageVerdict::Kept;
  }
  bool wholePage_ = false;
  bool refuseLargerPage_ = false;
 private:
  // A page too large to look at, under a filter: the back end is dropped
  // and the client gets 403.
  void RefuseLargerPage();
  bool EnterCountedClientIP(std::shared_ptr<ConnectionLimits> limits);
  void LeaveClientIP();
  std::shared_ptr<ConnectionLimits> clientIPLimits_;  // where the request is counted
  ConnectionLimits::Ticket clientIPTicket_;
 protected:
  int compressionLevel_ = 0;
  // The proxy's level for the answer's media type, as ChooseCompression
  // was given it (a joined completion chooses again as the 200 it becomes).
  int compressionTypeLevel_ = 0;
  int64_t compressionMinSize_ = 0, compressionMaxSize_ = 0;
  int64_t answerLength_ = -1;  // the back end's Content-Length (0 for HEAD)
  std::string buffered_;

  // ---- relay ----
  // The client socket holds at most this much of a relayed body before the
  // back end is paused.
  static constexpr size_t kRelayHighWater = 256 * 1024;
  // Starts the client's head of the back end's answer: statusText_ and the
  // status line in replyBlock_, and the answer's hop-by-hop names in
  // answerHopByHop_. False when the request is over or the client gone.
  bool BeginAnswerHead();
  // Frames the client's head of the answer (FrameRelayedHead), sends it
  // and switches the client socket to the relay.
  void StartRelayedAnswer(bool bodiless, bool chunked, int status, bool connectionLinesAbsent);
  // The connection ends after this answer.
  void CloseAfterAnswer() {
    KeepAlive = false;
    connectionText_ = "close";
  }
  // One piece of a relayed body towards the client; the back end pauses
  // while the socket holds too much. False when nothing was sent.
  bool RelayBodyPiece(std::string_view data);
  bool BodyIncomplete() const { return request_.BodyIncomplete(); }
  // Starts the prepared back-end request: the request body streams when it
  // is relayed (an empty one goes whole), else HEAD or GET. False when the
  // client would not start.
  bool StartBackendTransfer(bool head);
  // The end of a finished request's handling on the client side: a kept
  // connection reads its next (maybe pipelined) request, any other ends.
  void ContinueAfterRequest();

  // The request as intake read it (reset whole by ResetProxyRequest).
  TProxyRequest request_;
  // the request's cache entries (see the cache stage)
  ProxyCache* cache_ = nullptr;  // fixed for the pooled life
  std::string cacheKey_;         // empty: the request does not use the cache
  std::string cacheExtension_;
  CacheLookupResult cacheLookup_;  // the readers of a miss, for BeginStore
  CacheFill ramFill_, diskFill_;
  bool cacheFilling_ = false;      // a fill takes the back end's body
  bool cacheCopying_ = false;      // the memory fill takes the bytes of a disk answer
  bool cacheDecodes_ = false;      // the body is gzip: collected, decoded at the end
  uint64_t cacheDecodeLimit_ = 0;
  std::string cacheGzipBody_;
  std::string cacheHead_;  // the head of an answer from the cache, its memory kept
  uint64_t bodyReadMs_ = 0;    // the last body read, or the end of a hold
  uint64_t bodyCheckMs_ = 0;   // the last time-out check of the body
  uint64_t bodyWaitedMs_ = 0;  // the time the body's bytes were waited for
  // answer
  ReplyMode replyMode_ = ReplyMode::None;
  bool replyStarted_ = false;  // bytes of an answer went to the client
  bool backendRunning_ = false;
  bool backendDone_ = false;
  bool requestFinished_ = false;
  uint64_t requestStartMs_ = 0;
  bool returning_ = false;  // the object is on its way back to the worker
  THttpGetFlag verdict_ = hgSendDoc;
  bool passThrough_ = false;
  enum class VerdictWay : uint8_t { Document, Head, Post };
  VerdictWay verdictWay_ = VerdictWay::Document;
  std::string connectionText_ = "close";
  ClientCredentials credentials_;  // as ReadClientCredentials read them
  bool credentialsTooLarge_ = false;
  std::unique_ptr<NtlmAcceptor> ntlm_;  // the connection's NTLM login, made on first use
  // the answer: status line and header lines, each with CR LF, built in
  // place so that they keep their memory from request to request
  std::string replyBlock_;
  std::string statusText_;
  HopByHopHeaders answerHopByHop_;
  bool answerChunked_ = false;   // the back end sent it chunked
  bool rechunk_ = false;         // we send it chunked to the client
  bool answerNoLength_ = false;  // its end is the back end's close
  uint64_t relayedBytes_ = 0;

  // ---- fixed for the pooled life ----
  std::string adminEmail_;  // named by the built-in pages
  bool keepAliveEnabled_ = true;
  int32_t keepAliveTimeout_ = 300;  // seconds
  int32_t requestTimeout_ = 180;    // seconds
  TProxyBackendClient* backend_ = nullptr;
  // The listener's keep-alive settings, taken for each client
  // (PrepareConnection), so that a change reaches the next client.
  void TakeKeepAliveSettings(const KeepAliveSettings& settings) {
    keepAliveEnabled_ = settings.KeepAliveEnabled;
    keepAliveTimeout_ = settings.KeepAliveTimeout;
    requestTimeout_ = settings.RequestTimeout;
  }

  // ---- relayed answers ----
  // Completes the client's header block of a relayed answer (status line
  // and header lines, each ending CR LF, hop-by-hop lines already out): a
  // bodiless answer gets "Content-Length: 0" when it names no length (304
  // excepted); a chunked body is re-chunked for an HTTP/1.1 client and sent
  // close-delimited to an HTTP/1.0 one (keep-alive then ends); Connection
  // and Proxy-Connection carry `connectionText` (appended without a search
  // when the caller knows the block holds neither). Answers whether the
  // body is to be re-chunked.
  bool FrameRelayedHead(std::string& block, bool bodiless, bool chunked, int status, std::string& connectionText,
                        bool connectionLinesAbsent = false);
  // Sends that block and its empty line; answers the bytes sent.
  size_t SendRelayedHead(const std::string& block);
  // One piece of a relayed body (a chunk of its own when re-chunking).
  void SendRelayedPiece(std::string_view data, bool rechunk);
  // The end of a relayed body: the last chunk when re-chunking.
  void SendRelayEnd(bool rechunk);

  // ---- client filters at connect ----
  // For a pending verdict: pauses the connection (it reads no request) and
  // starts the forward-confirmed reverse lookup of ClientAddress on this
  // loop's resolver; `done` gets the name when it ends. Answers the
  // lookup's id, or 0 when none could start (`done` has then run with
  // kDnsBadName).
  uint64_t StartClientNameLookup(std::function<void(int error, std::string name)> done);
  // The client filters' verdict at connect: true when it settles the
  // client (admitted, or refused and closed), false when the reverse
  // lookup must decide.
  bool SettleClientVerdict(ClientVerdict verdict);
 public:
  // Closes a client the access rules refused; it gets no HTTP answer.
  virtual void RefuseClient();

 protected:

  // ---- request bodies ----
  // Reads body bytes until `received` reaches `expected`, dropped or
  // appended to `keep`; true when the body is complete (else the next data
  // event calls again).
  bool DrainBodyBytes(int64_t expected, int64_t& received, std::string* keep = nullptr);
  // Moves body bytes from the client socket to `client`, one piece while
  // the client has nothing queued, so a slow peer holds the client back
  // instead of filling memory; each piece is read onto the end of `keep`
  // when given; `pieces` at most. Answers the bytes moved; a piece
  // `client` refuses (its request has ended) ends the pumping.
  int64_t PumpBodyPieces(THttpCli& client, int64_t expected, int64_t& received, std::string* keep = nullptr,
                         size_t pieces = SIZE_MAX);

 private:
  std::function<void(int64_t)> resume_;  // set while the request is suspended
  std::function<void()> bodyTaken_;      // set while TakeRequestBody reads
  uint64_t suspendSerial_ = 0;
  // The next piece of the pumped body (nothing when a held cache object
  // came up short).
  bool NextPumpPiece(std::string_view& piece);
  void StartPump(std::string_view head);
  bool pumpActive_ = false;
  std::string pumpBody_;
  uint64_t pumpLength_ = 0;
  uint64_t pumpOffset_ = 0;
  CacheReader pumpReader_;  // the body comes from a held object
  uint64_t pumpFirst_ = 0;
  CacheFill* pumpCopy_ = nullptr;
  std::unique_ptr<char[]> pumpPiece_;  // one piece read from the cache
  bool pumpHeld_ = false;
  std::string bodyPiece_;
  std::string keptBody_;  // the relayed body's bytes read so far, when kept
};

// A proxy's connection class with its own back-end client type: the
// listener's pools lend, and its workers attach, that type.
template <class Client>
class TProxyConnectionFor : public TProxyConnection {
 public:
  using TProxyConnection::TProxyConnection;
  Client* GetBackendClient() const { return static_cast<Client*>(Backend()); }
  void SetBackendClient(Client* client) { AttachBackendClient(client); }
};

}  // namespace ky
