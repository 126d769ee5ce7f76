// One client connection of a content-proxy (forward proxy) listener: a
// pooled object that serves many client connections, one at a time, each
// wholly on one worker thread.
//
// The stages of a request are TProxyConnection's (engine/core/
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
//   relay (CPClientRelay.cpp)        answer header lines (the Via line)
//   finish (CPClientFinish.cpp)      per-connection and per-request resets,
//                                    the books of a request's end
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/content_proxy/cproxyClient.h"
#include "engine/core/ProxyConnection.h"
#include "engine/core/RequestTarget.h"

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
  // decide; a refused client is closed without an answer.
  // TODO(logs): the refusal line (mode 1) or a W3C line with status 403
  // (mode 2) through the instance's log.
  void CheckClientAtConnect();
  // A tunnel's client events go to the tunnel.
  void ConnectionDataAvailable(int error) override;
  void ConnectionDataSent(int error) override;

  // ---- for the listener's document handler ----
  int32_t GetAuthType() const { return authType_; }
  const std::string& UserName() const { return request_.UserName; }
  const std::string& Password() const { return request_.Password; }
  // The instance's authentication type passes the request's user: the
  // user list for Basic and Digest, the connection's login for NTLM.
  bool ProxyUserAuthorized() const;
  // Target lists, and the engine's own listening endpoints (refused).
  bool CheckTargetAccess() const;
  void WriteTraceLine();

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
  void CountListenerBytes(uint64_t bytes, bool download) override;
  void LocalAnswerStarting(uint64_t bytes) override;

 private:
  // intake
  void ResetRequestState() override;
  void TakeTarget();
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
  // finish
  void CloseRequestBooks(RequestEnd how, bool open) override;
  void BeforeTimeoutAnswer() override;
  void LeaveClientIP();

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
  ContentProxyPermissions::ClientIPTicket ipTicket_;
  bool processing_ = false;  // ProcessRequest ran for this request
  std::unique_ptr<ConnectTunnel> tunnel_;
  bool tunnelOpen_ = false;  // the client's data events go to tunnel_
};

}  // namespace ky
