// One client connection of a content-proxy (forward proxy) listener: a
// pooled object that serves many client connections, one at a time, each
// wholly on one worker thread.
//
// The way of a request:
//   intake (CPClientIntake.cpp)      the base reads and checks the head; the
//                                    target (the absolute URI's authority,
//                                    the Host header only for origin-form),
//                                    keep-alive, gzip acceptance, the proxy
//                                    credentials and the header list to
//                                    forward are settled
//   dispatch (CPClientDispatch.cpp)  URL keywords, per-address limit, method
//                                    families, the target's address, the
//                                    listener's verdict (target access, the
//                                    engine's own endpoints, proxy user)
//   local answers (CPClientLocalAnswers.cpp)  403, 404, 407, 501
//   forwarding (CPClientForward.cpp) URL, request header towards the origin,
//                                    request-body relay
//   relay (CPClientRelay.cpp)        answer header, body relayed piece by
//                                    piece with flow control both ways
//   finish (CPClientFinish.cpp)      end of a request, keep-alive and
//                                    pipelining, time-outs, close
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/core/ProxyConnection.h"

namespace ky {

class ContentProxyThread;
class cproxyClient;

// Method families of a content proxy.
enum TContentMethodGroup { cmNone = -1, cmGetLike = 0, cmHead = 1, cmPostLike = 2, cmConnect = 3 };

// The family of an upper-case method word.
TContentMethodGroup ContentMethodGroup(std::string_view method);

// The target of a request line: an absolute URI ("http://" or "https://",
// scheme in any case) or a CONNECT authority. User information is dropped,
// the host lower-cased and a trailing dot removed; IPv6 hosts lose their
// brackets. False for origin-form targets (a path).
struct ContentTarget {
  std::string Scheme = "http";  // "http" or "https"
  std::string Host;
  std::string Port = "80";
  std::string Path = "/";
};
bool ParseAbsoluteTarget(std::string_view target, bool connect, ContentTarget& out);
// "host[:port]" (IPv6 in brackets) with its default port; false when the
// port is not a number of 1 to 65535 or the host is empty.
bool SplitAuthority(std::string_view authority, std::string_view defaultPort, std::string& host, std::string& port);

class ContentProxyClientClass : public TProxyConnection {
 public:
  // Made by the listener's connection pool; owner is the listener's server.
  explicit ContentProxyClientClass(THttpMTServer* owner);
  ~ContentProxyClientClass() override;

  // ---- pooled life (listener and worker) ----
  cproxyClient* GetBackendClient() const { return backend_; }
  void SetBackendClient(cproxyClient* client);
  void PrepareConnection() override;
  void ReleaseConnection() override;
  void CheckTimeout(TWorkerThreadBase& worker) override;
  void RequestClose() override;
  // Connect time: the client access lists (address, country, host name)
  // decide; a refused client is closed without an answer.
  void CheckClientAtConnect();
  void RefuseClient();

  // ---- for the listener's document handler ----
  int32_t GetAuthType() const { return authType_; }
  const std::string& UserName() const { return userName_; }
  const std::string& Password() const { return password_; }
  // Target lists, and the engine's own listening endpoints (refused).
  bool CheckTargetAccess() const;
  void WriteTraceLine();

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
  void Answer403() override;
  void Answer404() override;
  void Answer501() override;
  void Answer407();
  // reply pump and relay
  uintptr_t DetachBackendClientForReturn() override;

 private:
  // intake
  void ResetRequestState();
  void TakeTarget();
  void TakeHeaderLines();
  void SettleRequest();
  // dispatch
  void ResolveTarget();
  void TargetResolved(int error, const std::vector<std::string>& addresses);
  void DispatchByGroup();
  void DispatchByVerdict(THttpGetFlag flag);
  void HandleBodyData(int error);
  void DrainRequestBody();
  void PumpRequestBody();
  void HostNameLookupDone(int error, const std::string& name);
  void CancelLookups();
  // local answers
  bool CannotAnswer();
  void SendLocalAnswer(std::string_view status, std::string page, std::string_view contentType,
                       std::string_view extraLines);
  std::string TargetUrlText(bool withScheme) const;
  // forwarding
  void StartForwarding();
  void WireBackendEvents();
  void UnwireBackend();
  void AbortBackend();
  void OriginBeforeHeaderSend(std::vector<std::string>& lines);
  void OriginSendBegin();
  void OriginSendData();
  // relay
  void OriginHeaderEnd();
  void OriginDocData(std::string_view data);
  void OriginDocEnd();
  void OriginRequestDone(int error);
  void SendRelayed(std::string_view data);
  // finish
  TProxyBackendClient* Backend() const override;
  void FinishRequest() override;
  void FailRequest(int error) override;
  void LeaveClientIP();

  // ---- fixed for the pooled life ----
  ContentProxyThread& listener_;
  ContentProxyPermissions& permissions_;
  std::string instanceName_;
  std::string adminEmail_;
  bool keepAliveEnabled_ = true;
  int32_t keepAliveTimeout_ = 300;  // seconds
  int32_t requestTimeout_ = 180;    // seconds

  cproxyClient* backend_ = nullptr;

  // ---- per connection ----
  std::string clientCountry_ = "-";
  std::string clientHostName_;
  uint64_t hostLookupId_ = 0;

  // ---- per request ----
  TContentMethodGroup methodGroup_ = cmNone;
  bool absoluteTarget_ = false;
  ContentTarget target_;
  std::string targetAddress_;  // numeric address the request goes to
  bool badTarget_ = false;     // the target's authority cannot be used
  uint64_t lookupId_ = 0;
  bool resolving_ = false;
  std::string userName_ = "Guest", password_;
  std::string authorizationValue_;
  int32_t authType_ = 0;
  ContentProxyPermissions::ClientIPTicket ipTicket_;
  std::vector<std::string> forwardHeader_;  // header lines to forward, in order
  bool hostLineSeen_ = false;
  std::string connectionText_ = "close";
  bool gzipAccepted_ = false;
  bool passThrough_ = false;
  bool processing_ = false;  // ProcessRequest ran for this request
  THttpGetFlag verdict_ = hgSendDoc;

  // answer
  std::string replyBlock_;
  std::string statusText_;
  bool answerChunked_ = false;
  bool rechunk_ = false;
  bool answerNoLength_ = false;
  uint64_t relayedBytes_ = 0;
  uint64_t requestStartMs_ = 0;
  bool returning_ = false;
};

}  // namespace ky
