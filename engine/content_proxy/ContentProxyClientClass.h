// One client connection of a content-proxy (forward proxy) listener: a
// pooled object that serves many client connections, one at a time, each
// wholly on one worker thread.
//
// The stages of a request are TProxyConnection's (engine/pipeline/
// ProxyConnection.h); this class adds what only a content proxy does:
//   intake (CPClientIntake.cpp)      the target (the absolute URI's
//                                    authority, the Host header only for
//                                    origin-form), keep-alive, gzip
//                                    acceptance, the proxy credentials and
//                                    the header list to forward
//   dispatch (CPClientDispatch.cpp)  URL keywords, per-address limit, method
//                                    families, the target's address, the
//                                    listener's verdict (target access, the
//                                    engine's own endpoints, proxy user);
//                                    the client access check at connect
//   tunnels (CPClientTunnel.cpp)     CONNECT: allowed ports, the verdict,
//                                    the tunnel to the target
//   local answers (CPClientLocalAnswers.cpp)  403, 404, 407, 501
//   forwarding (CPClientForward.cpp) URL, request header towards the origin
//   relay (CPClientRelay.cpp)        answer header lines (the Via line),
//                                    compression and the content filter's
//                                    choice
//   content filter (CPClientContentFilter.cpp)  the keywords in a page's
//                                    visible text
//   throttling (CPClientThrottle.cpp) the instance's limits, a tunnel's
//                                    holds
//   log lines (CPClientLogLines.cpp) trace line, W3C record, refusal line
//   finish (CPClientFinish.cpp)      per-connection and per-request resets,
//                                    the books of a request's end
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/content_proxy/cproxyClient.h"
#include "engine/pipeline/ProxyConnection.h"
#include "engine/pipeline/RequestTarget.h"

namespace ky {

// The realm of a content proxy's Basic and Digest challenges.
inline constexpr std::string_view kProxyRealm = "Ky Proxy Server";

class ConnectTunnel;
class ContentProxyThread;

// The family of an upper-case method word.
TMethodFamily ContentMethodGroup(std::string_view method);

class ContentProxyClientClass : public TProxyConnectionFor<cproxyClient> {
 public:
  // Made by the listener's connection pool; owner is the listener's server.
  explicit ContentProxyClientClass(THttpMTServer* owner);
  ~ContentProxyClientClass() override;

  // ---- pooled life (listener and worker) ----
  void PrepareConnection() override;
  void ReleaseConnection() override;
  // Connect time: the client access lists (address, country, host name)
  // decide; a refused client is closed without an answer, and logged (the
  // refusal line in mode 1, a W3C record with status 403 in mode 2).
  void CheckClientAtConnect();
  void RefuseClient() override;
  // A tunnel's client events go to the tunnel.
  void ConnectionDataAvailable(int error) override;
  void ConnectionDataSent(int error) override;

  // ---- for the listener's document handler ----
  int32_t GetAuthType() const { return authType_; }
  const std::string& UserName() const { return request_.UserName; }
  const std::string& Password() const { return request_.Password; }
  // The instance's authentication type passes the request's user: the
  // user list for Basic and Digest, the connection's login for NTLM.
  bool ProxyUserAuthorized();
  // Target lists, and the engine's own listening endpoints (refused).
  bool CheckTargetAccess() const;
  void WriteTraceLine();
  // The client went away: its line in log mode 1.
  void WriteDisconnectLine();

 protected:
  // intake
  void TakeRequest() override;
  bool BodyWaits() const override { return resolving_; }
  // dispatch
  void ProcessRequest() override;
  // local answers: 401 is the listener's verdict, answered 407
  void Answer401() override;
  void Answer403() override;
  void Answer404() override;
  void Answer501() override;
  // back-end request and relay
  void StartBackendRequest() override;
  void BackendBeforeHeaderSend(const std::string& method, std::vector<std::string>& lines) override;
  void BackendHeaderEnd() override;
  void StartRelay() override;
  PageVerdict ProcessWholePage(std::string& body) override;
  std::optional<int> ZlibLevelOf(int64_t setting) const override { return ContentProxyZlibLevel(setting); }
  void CountListenerBytes(uint64_t bytes, bool download) override;
  // throttling
  bool HoldOwnTransfer(bool held) override;
  // A lookup (the target's, or the client's name at connect) keeps the
  // client socket paused whatever the throttle does.
  bool ReadingPausedElsewhere() const override { return resolving_ || hostLookupId_ != 0; }

 private:
  // intake
  void ResetRequestState() override;
  bool TakeTarget();
  void TakeHeaderLines();
  void SettleRequest(const std::string& requestTarget);
  // dispatch
  void ResolveTarget();
  void TargetResolved(int error, const std::vector<std::string>& addresses);
  void DispatchByGroup();
  void HostNameLookupDone(int error, const std::string& name);
  void CancelLookups();
  // tunnels
  void ProcessConnect();
  void TunnelConnected(int error);
  void CloseTunnel();
  // local answers
  std::string TargetUrlText(bool withScheme) const;
  // relay
  bool AnswerBodiless(int status) const;
  // throttling
  void RefreshInstanceLimits();
  // log lines
  void FillLogData(RequestLogData& data) const;
  void WriteAccessLogLine();
  // finish
  void CloseRequestBooks(RequestEnd how, bool open) override;
  void BeforeTimeoutAnswer() override;

  // ---- fixed for the pooled life ----
  ContentProxyThread& listener_;
  ContentProxyPermissions& permissions_;
  std::string instanceName_;

  // ---- per connection ----
  std::string clientCountry_ = "-";
  std::string clientHostName_;
  uint64_t hostLookupId_ = 0;

  // ---- per request ----
  std::string targetAddress_;  // numeric address the request goes to
  uint64_t lookupId_ = 0;
  bool resolving_ = false;
  int32_t authType_ = 0;
  bool processing_ = false;  // ProcessRequest ran for this request
  std::unique_ptr<ConnectTunnel> tunnel_;
  bool tunnelOpen_ = false;  // the client's data events go to tunnel_
  // the answer's encoding and type, and the filter it is judged by
  bool answerEncoded_ = false, answerGzip_ = false;
  std::string answerContentType_;
  std::shared_ptr<const ContentProxyPermissions::CompiledKeywordFilters> pageFilter_;
  // The instance reads the text of its pages for keywords.
  bool ContentFilterInForce() const;
};

}  // namespace ky
