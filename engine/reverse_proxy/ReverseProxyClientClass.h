// One client connection of a site listener: a pooled object that serves
// many connections, one at a time, each wholly on one worker thread.
//
// The way of a request:
//   intake (ClientIntake.cpp)          the base reads and checks the head;
//                                      the site host, URL rule, keep-alive,
//                                      gzip acceptance and the header list
//                                      to forward are settled
//   dispatch (ClientDispatch.cpp)      method families, per-client limit,
//                                      document verdict, redirect answers
//   local answers (ClientLocalAnswers.cpp)  401, 403, 404 with failover, 501
//   back-end request (ClientBackendRequest.cpp)  URL, header towards the
//                                      back end, request-body relay
//   relay (ClientRelay.cpp)            answer headers, relayed or buffered
//                                      body, compression
//   finish (ClientFinish.cpp)          end of a request, keep-alive and
//                                      pipelining, close
//   access (ClientAccess.cpp)          client filters at connect, with the
//                                      country and the reverse lookup
//   log lines (ClientLogLines.cpp)     trace line, W3C record, refusal
//   throttling (ClientThrottle.cpp)    byte accounting, per-connection and
//                                      rule budgets, tick, resume, time-outs
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/ConnectionThrottle.h"
#include "engine/core/ProxyConnection.h"
#include "engine/core/RequestLogData.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/HttpFraming.h"

namespace ky {

class ReverseProxyThread;
class rproxyClient;

// Method families.
enum TRequestKind { rkNone = -1, rkGetLike = 0, rkHead = 1, rkPostLike = 2 };

class ReverseProxyClientClass : public TProxyConnection {
 public:
  // Made by the listener's connection pool; owner is the listener's server.
  explicit ReverseProxyClientClass(THttpMTServer* owner);
  ~ReverseProxyClientClass() override;

  // ---- pooled life (listener and worker) ----
  rproxyClient* GetBackendClient() const { return backend_; }
  void SetBackendClient(rproxyClient* client);
  void PrepareConnection() override;
  void ReleaseConnection() override;
  void CheckTimeout(TWorkerThreadBase& worker) override;
  void RequestClose() override;
  // Logs the refusal of a client by the access rules and closes it; the
  // client gets no HTTP answer.
  void RefuseClient();
  // The listener's connect event: country, host name and the site's
  // filters. A client whose reverse lookup must run stays paused and is
  // judged when it ends.
  void CheckClientAtConnect();
  const std::string& ClientCountry() const { return clientCountry_; }
  const std::string& ClientHostName() const { return clientHostName_; }
  // The rule of the connection's latest request (the default rule before).
  const ReverseProxyPermissions::RulePtr& CurrentRule() const { return rule_; }
  // The connection's copy of that rule's log mode.
  int32_t HttpLogMode() const { return httpLogMode_; }
  // Any thread (the listener's recount): the back-end server the request
  // in progress is attached to.
  bool GetAttachedServer(std::string& host, std::string& port) const;

  // ---- for the listener's document handler ----
  int32_t GetAuthType() const { return authType_; }
  // Writes the request's trace line when the rule logs in that format.
  void WriteTraceLine();
  // Chooses the back-end server for the request (sticky cookie, kept
  // target, tried servers); true when a host was chosen.
  bool ChooseBackendServer();

  void WndProc(Message& message) override;

  // ---- inspection (tests, logs) ----
  const std::vector<std::string>& TriedServers() const { return triedServers_; }

 protected:
  // intake
  void ConnectionDataAvailable(int error) override;
  void ParseRequest() override;
  void TriggerPostedData(int error) override;
  // dispatch
  void ProcessRequest() override;
  void ProcessGet() override;
  void ProcessHead() override;
  void ProcessPost() override;
  void SendDocument() override;
  // local answers
  void Answer401() override;
  void Answer403() override;
  void Answer404() override;
  void Answer501() override;
  // reply pump and relay
  uintptr_t DetachBackendClientForReturn() override;
  void CountReplyBytes(uint64_t bytes) override { CountTransferredBytes(static_cast<int64_t>(bytes), true); }
  bool HoldSending() const override { return sendHeld_; }
  void CountRequestBodyBytes(uint64_t bytes) override { CountTransferredBytes(static_cast<int64_t>(bytes), false); }
  bool HoldReceiving() const override { return receiveHeld_; }

 private:
  // intake
  void TakeHeaderLines();
  void SettleRequest();
  void ReadQueryWords();
  // dispatch
  void DispatchByVerdict(THttpGetFlag flag);
  void AnswerObjectMoved();
  // request body
  void HandleBodyData(int error);
  void PumpRequestBody();
  void DrainRequestBody();
  // local answers
  void SendLocalAnswer(std::string_view statusLine, std::string page, std::string_view contentType,
                       std::string_view extraLines);
  std::string CustomPage(const std::string& path, std::string& contentType) const;
  bool CannotAnswer();
  // back-end request
  void StartBackendRequest();
  void WireBackendEvents();
  void UnwireBackend();
  void AbortBackend();
  std::string BuildBackendPath() const;
  std::string BuildBackendBasePath() const;
  void BackendBeforeHeaderSend(const std::string& method, std::vector<std::string>& lines);
  void BackendSendBegin();
  void BackendSendData();
  // relay
  void BackendHeaderEnd();
  void BackendDocData(std::string_view data);
  void BackendDocEnd();
  void BackendRequestDone(int error);
  void StartRelay();
  void SendRelayed(std::string_view data);
  void FinishBufferedReply();
  void RewriteLocation();
  void AddStickyCookie(std::string& block) const;
  // access at connect
  void JudgeClient();
  void OnReverseLookupDone(int error, const std::string& name);
  // log lines
  void FillLogData(RequestLogData& data) const;
  void WriteAccessLogLine();
  // rewrite, hot link
  void ApplyURLRewrite(const std::string& host);
  void CheckHotLink();
  void RewriteResponseHeader();
  // throttling and time-outs
  void RefreshRuleLimits();
  // Every byte moved for a request: toClient for the answer, else the
  // request body.
  void CountTransferredBytes(int64_t bytes, bool toClient);
  void HoldTransfer(bool toClient);
  void ReleaseHolds();
  void OnResume();
  // finish
  TProxyBackendClient* Backend() const override;
  void FinishRequest() override;
  void ResetRequestState();
  void FailRequest(int error) override;

  // ---- fixed for the pooled life ----
  ReverseProxyThread& listener_;
  ReverseProxyPermissions& permissions_;
  const bool https_;
  std::string siteName_;
  std::string listenerPort_, httpPort_, httpsPort_;
  std::string adminEmail_;
  bool keepAliveEnabled_ = true;
  int32_t keepAliveTimeout_ = 300;  // seconds
  int32_t requestTimeout_ = 180;    // seconds
  bool persistentCookies_ = false;
  bool absoluteURLTranslation_ = false;
  int64_t compressionMinSize_ = 0, compressionMaxSize_ = 0;
  ReverseProxyPermissions::RulePtr defaultRule_;

  rproxyClient* backend_ = nullptr;

  // ---- per request ----
  ReverseProxyPermissions::RulePtr rule_;
  std::string lookupURL_;  // the URL the current rule was found for
  std::string matchedRuleURL_, rulePathPrefix_, rulePath_;
  bool preservePath_ = false;
  int32_t authType_ = 0;
  ClientIPTicket ipTicket_;
  std::string hostValue_;  // Host without user information and port
  std::string siteHost_, requestHost_, requestHostAndPort_;
  std::string userName_ = "Guest", password_;
  std::string cookieText_, serverId_, formLoginCookie_;
  bool hasServerId_ = false;
  std::string forwardedFor_;            // the client's own X-Forwarded-For values
  std::vector<std::string> forwardHeader_;  // header lines to forward, in order
  std::vector<std::string> forwardSpare_;  // the last request's line strings, for reuse
  std::string connectionText_ = "close";
  bool gzipAccepted_ = false;
  int compressionLevel_ = 0;
  TRequestKind requestKind_ = rkNone;
  bool passThrough_ = false;
  THttpGetFlag verdict_ = hgSendDoc;
  std::string query_;  // the query forwarded
  // kyrptarget / kyrpfailover query words
  bool targetGiven_ = false, noFailover_ = false;
  std::string targetScheme_ = "http", targetHost_, targetPort_, targetPath_ = "/";

  // the chosen server
  std::vector<std::string> triedServers_;
  BackEndChoice choice_;
  std::string backendScheme_;  // "http" / "https" / redirect schemes
  bool backendHostIsIP_ = false;
  std::string backendPath_, backendBasePath_;
  bool localFailure_ = false;

  // answer
  std::string replyBlock_;  // status line and header lines, each with CR LF
  HopByHopHeaders answerHopByHop_;  // the answer's Connection names, reused
  std::string ruleLookupScratch_;    // the URL a request's rule is looked up by
  std::string statusText_;
  std::string mimeType_;
  bool answerChunked_ = false;   // the back end sent it chunked
  bool rechunk_ = false;         // we send it chunked to the client
  bool answerGzip_ = false;
  bool answerNoLength_ = false;
  int64_t answerLength_ = -1;
  std::string buffered_;
  uint64_t relayedBytes_ = 0;
  uint64_t requestStartMs_ = 0;
  bool returning_ = false;

  // ---- the client, judged at connect ----
  std::string clientCountry_ = "-";
  std::string clientHostName_ = "-";
  bool lookupRunning_ = false;
  uint64_t lookupId_ = 0;

  // ---- the back-end server of the request in progress (recount) ----
  mutable std::mutex attachedLock_;
  bool attached_ = false;
  std::string attachedHost_, attachedPort_;
  void SetAttachedServer(bool attached);

  // ---- logs ----
  int32_t httpLogMode_ = 0;
  int64_t replyBytesSent_ = 0;  // head and body bytes of the answer

  // ---- rewrite and hot link (switches read at each adoption) ----
  bool urlRewrite_ = false;
  bool requestHeaderRewrite_ = false, responseHeaderRewrite_ = false;
  bool hotLinkBlocked_ = false;

  // ---- throttling ----
  TransferBudget budget_;
  ReverseProxyPermissions::RulePtr bandwidthRule_;  // a rule with a Bandwidth
  const ReverseProxyURLPermissions* limitsRule_ = nullptr;  // rule of the last refresh
  uint64_t limitsRefreshMs_ = 0;
  bool bandwidthExceeded_ = false;
  bool sendHeld_ = false;      // the answer waits for the next tick or resume
  bool receiveHeld_ = false;   // the request body waits
};

}  // namespace ky
