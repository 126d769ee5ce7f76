// One client connection of a site listener: a pooled object that serves
// many connections, one at a time, each wholly on one worker thread.
//
// The stages of a request are TProxyConnection's (engine/pipeline/
// ProxyConnection.h); this class adds what only a site does:
//   intake (ClientIntake.cpp)          the site host, URL rule, keep-alive,
//                                      gzip acceptance and the header list
//                                      to forward
//   dispatch (ClientDispatch.cpp)      method families, per-client limit,
//                                      user check, document verdict
//                                      (back-end choice, the wait for a
//                                      server at its cap), redirect answers
//   local answers (ClientLocalAnswers.cpp)  401, 403, 404 with failover, 501,
//                                      the overload answer of a wait
//   form login (ClientFormLogin.cpp)   the login form of rule types 5 and
//                                      6, the posted form checked (PAM off
//                                      the loop), the login redirect
//   back-end request (ClientBackendRequest.cpp)  URL, header towards the
//                                      back end
//   relay (ClientRelay.cpp)            answer header lines, the choice of
//                                      compression
//   finish (ClientFinish.cpp)          per-connection and per-request
//                                      resets, the site's books of an end
//   access (ClientAccess.cpp)          client filters at connect, with the
//                                      country and the reverse lookup
//   log lines (ClientLogLines.cpp)     trace line, W3C record, refusal
//   throttling (ClientThrottle.cpp)    the rule's budgets (the accounting,
//                                      holds, tick and resume are shared)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/pipeline/ConnectionThrottle.h"
#include "engine/pipeline/ProxyConnection.h"
#include "engine/log/RequestLogData.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/HttpFraming.h"

namespace ky {

class ReverseProxyThread;

class ReverseProxyClientClass : public TProxyConnectionFor<rproxyClient> {
 public:
  // Made by the listener's connection pool; owner is the listener's server.
  explicit ReverseProxyClientClass(THttpMTServer* owner);
  ~ReverseProxyClientClass() override;

  // ---- pooled life (listener and worker) ----
  void PrepareConnection() override;
  void ReleaseConnection() override;
  // Logs the refusal of a client by the access rules and closes it; the
  // client gets no HTTP answer.
  void RefuseClient() override;
  // The listener's connect event: country, host name and the site's
  // filters. A client whose reverse lookup must run stays paused and is
  // judged when it ends.
  void CheckClientAtConnect();
  const std::string& ClientCountry() const { return clientCountry_; }
  const std::string& ClientHostName() const { return clientHostName_; }
  // The rule of the connection's latest request (the default rule before).
  const ReverseProxyPermissions::RulePtr& CurrentRule() const { return rule_; }

  // ---- for the listener's document handler ----
  int32_t GetAuthType() const { return authType_; }
  // The rule's authentication type passes the request's user: the rule's
  // users for Basic and Digest, the connection's login for NTLM, a login
  // token for the HTML form.
  bool SiteUserAuthorized();
  // Writes the request's trace line when the rule logs in that format.
  void WriteTraceLine();
  // Chooses the back-end server for the request (sticky cookie, kept
  // target, tried servers). A routed server is held for the request until
  // it ends (ServerSlot); when every server it may use is at its cap the
  // request waits for one (suspended) and goes on by itself.
  enum class ServerChoice { Chosen, Waiting, None };
  ServerChoice ChooseBackendServer();
  // The document verdict of a choice: the request goes to the back end
  // (hgAcceptData for a post-like one), waits, or gets the 404 page.
  static THttpGetFlag VerdictOf(ServerChoice choice, bool post);

  // ---- inspection (tests, logs) ----
  const std::vector<std::string>& TriedServers() const { return triedServers_; }

 protected:
  // intake
  void TakeRequest() override;
  // dispatch
  void ProcessRequest() override;
  bool AnswerBeforeVerdict(bool postLike) override;
  THttpGetFlag CheckUser() override;
  bool AnswerRedirect() override;
  void OtherPostVerdict(THttpGetFlag flag) override;
  // local answers
  void Answer401() override;
  void Answer403() override;
  void Answer404() override;
  void Answer501() override;
  // reply pump and relay
  void CountListenerBytes(uint64_t bytes, bool download) override;
  bool ReadingPausedElsewhere() const override { return lookupRunning_; }
  // back-end request
  void StartBackendRequest() override;
  void BackendBeforeHeaderSend(const std::string& method, std::vector<std::string>& lines) override;
  // relay
  void BackendHeaderEnd() override;
  void StartRelay() override;
  void BackendFailedBeforeAnswer(int error) override;

 private:
  // intake
  bool TakeHeaderLines();
  bool TakeHostValue(std::string_view value);
  bool TakeAbsoluteTarget();
  bool TakeRequestPath();
  bool TakeRewrittenTarget();
  void SettleRequest();
  void ReadQueryWords();
  // dispatch
  void AnswerObjectMoved();
  // form login
  void TakeLoginPost();
  void CheckLoginForm();
  void AnswerLoginResult(bool valid);
  void AnswerLoginForm();
  void AnswerLoginRedirect(const std::string& token);
  // What a login token of the current rule is bound to: its type and URL.
  std::string LoginScope() const;
  // back-end request
  std::string BuildBackendPath() const;
  std::string BuildBackendBasePath() const;
  // relay
  void RewriteLocation();
  // link rewriting in pages (ClientPageLinks.cpp)
  bool RewritesLinksIn(std::string_view contentType) const;
  PageVerdict ProcessWholePage(std::string& body) override;
  void AddStickyCookie(std::string& block) const;
  // access at connect
  void JudgeClient();
  void OnReverseLookupDone(int error, const std::string& name);
  // log lines
  void FillLogData(RequestLogData& data) const;
  void WriteAccessLogLine();
  // rewrite, hot link
  bool ApplyURLRewrite(const std::string& host);
  void CheckHotLink();
  void RewriteResponseHeader();
  // throttling: the rule's budgets
  void RefreshRuleLimits();
  // finish
  void ResetRequestState() override;
  void CloseRequestBooks(RequestEnd how, bool open) override;
  void BeforeTimeoutAnswer() override;
  // A wait for a server outlasted the request time-out: the overload answer.
  bool AnswerWaitTimeout() override;
  // The wait's wake-up: the request goes on with the server handed over
  // (or chooses again when it is gone).
  void TakeGrantedServer();
  // The chosen server's scheme and address kind for the back-end request.
  void NoteChosenServer();

  // ---- fixed for the pooled life ----
  ReverseProxyThread& listener_;
  ReverseProxyPermissions& permissions_;
  const bool https_;
  std::string siteName_;
  std::string listenerPort_, httpPort_, httpsPort_;
  bool persistentCookies_ = false;
  bool absoluteURLTranslation_ = false;
  ReverseProxyPermissions::RulePtr defaultRule_;

  // ---- per request ----
  ReverseProxyPermissions::RulePtr rule_;
  std::string lookupURL_;  // the URL the current rule was found for
  std::string matchedRuleURL_, rulePathPrefix_, rulePath_;
  bool preservePath_ = false;
  int32_t authType_ = 0;
  std::string siteHost_, requestHost_, requestHostAndPort_;
  // kyrptarget / kyrpfailover query words
  bool targetGiven_ = false, noFailover_ = false;
  std::string targetScheme_ = "http", targetHost_, targetPort_, targetPath_ = "/";

  // the chosen server
  std::vector<std::string> triedServers_;
  BackEndChoice choice_;
  std::string backendScheme_;  // "http" / "https" / redirect schemes
  bool backendHostIsIP_ = false;
  // The last chosen host and whether it was an address: a connection
  // mostly asks the same back end again, so its text is read once.
  std::string lastChosenHost_;
  bool lastChosenHostIsIP_ = false;
  std::string backendPath_, backendBasePath_;
  bool localFailure_ = false;
  // The chosen server answered (its head came): whatever follows, it is
  // not counted as failed and the request does not fail over.
  bool serverAnswered_ = false;

  std::string loginUser_;  // the user of a posted login form

  // answer
  std::string ruleLookupScratch_;    // the URL a request's rule is looked up by
  std::string cacheKeyPath_;         // the path of an escaped request's cache key
  std::string mimeType_;
  bool answerGzip_ = false;

  // ---- the client, judged at connect ----
  std::string clientCountry_ = "-";
  std::string clientHostName_ = "-";
  bool lookupRunning_ = false;
  uint64_t lookupId_ = 0;

  // ---- the routed server the request holds, or waits for ----
  ServerSlot serverSlot_;

  // ---- rewrite and hot link (switches read at each adoption) ----
  bool urlRewrite_ = false;
  bool requestHeaderRewrite_ = false, responseHeaderRewrite_ = false;
  bool hotLinkBlocked_ = false;

};

}  // namespace ky
