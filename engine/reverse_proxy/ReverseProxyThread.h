// One listener thread of a site: scheme 0 runs the HTTP listener, scheme 1
// the HTTPS listener with its TLS context and session cache. The generic
// listener thread owns the server and the three pools; this class sets the
// server up from the site's settings and answers the document events of
// every connection (in the connection's worker): the user check and the
// choice of a back-end server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/MTListenerThread.h"
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/rproxyClient.h"
#include "platform/SslContext.h"

namespace ky {

class ReverseProxy;
class ReverseProxyThread;

using ReverseProxyServer = TListenerServer<THttpMTServer, ReverseProxyThread>;
using ReverseProxySSLServer = TListenerServer<TSslHttpMTServer, ReverseProxyThread>;

// The listener thread of a site's server (the owner of its connections).
ReverseProxyThread& ListenerOf(THttpMTServer* server);

// Stores one echo's result on every routed and redirect server of the host:
// the round-trip time, 4096 when no reply came; a host that may not be
// pinged keeps its value (4097 until it was ever measured).
void StorePingResult(ReverseProxyServerPool& pool, std::string_view host, int32_t result);

struct EncryptionSettings;
// The HTTPS listener's TLS context from the site's settings.
void ConfigureSiteTlsContext(SslContext& context, const EncryptionSettings& tls, std::string_view siteName);

// Echo time-out and time-to-live of the health pings.
inline constexpr uint32_t kHealthPingTimeoutMs = 4000;
inline constexpr int kHealthPingTtl = 32;

class ReverseProxyThread : public TMTListenerThread<ReverseProxyClientClass, rproxyClient> {
 public:
  ReverseProxyThread(ReverseProxy& site, int scheme);
  ~ReverseProxyThread() override;

  ReverseProxy& Site() const { return site_; }
  ReverseProxyPermissions& Permissions() const { return permissions_; }
  int Scheme() const { return scheme_; }
  const std::string& SiteName() const { return siteName_; }
  // Copies taken at each start.
  const std::string& AdminEmail() const { return adminEmail_; }
  bool UseSSLv2() const { return useSSLv2_; }
  bool UseSSLv3() const { return useSSLv3_; }
  bool UseTLSv1() const { return useTLSv1_; }
  // Worker threads: the user check of a request by its rule.
  bool IsUserAuthorized(ReverseProxyClientClass& client) const;

 protected:
  std::unique_ptr<THttpMTServer> CreateServer() override;
  bool StartListener() override;
  void OnSecond(uint64_t tickMs) override;
  // A head may ask any rule of the site: an address's slow heads are held
  // to the largest ConnectionsPerIP of the rules, and to none while a rule
  // has none (each rule counts its own requests in progress).
  int32_t ConnectionsPerAddressLimit() const override;
  void OnThreadEnd() override;

 private:
  // The three document events: the back-end choice (the user check ran
  // before, as its own stage of the connection).
  void DocumentHandler(THttpMTConnection& client, THttpGetFlag& flag, bool post);
  void OnClientConnect(THttpMTConnection& client);
  void OnClientDisconnect(THttpMTConnection& client);
  void CopyListenerSettings(THttpMTServer& server);
  // A "! " line through the default rule's log when it logs in mode 1.
  void LogThroughDefaultRule(const std::string& line);
  // Health pings (listener thread): one echo per server line every 15 s.
  void StartPings();
  void StopPings();
  void StartEcho(const std::string& host, const std::string& address);

  ReverseProxy& site_;
  ReverseProxyPermissions& permissions_;
  const int scheme_;
  const std::string siteName_;
  std::string adminEmail_;
  bool useSSLv2_ = false, useSSLv3_ = false, useTLSv1_ = false;
  SslContext sslContext_;
  // Running echoes and name lookups of the pings; touched only here.
  struct PingJob;
  std::vector<std::unique_ptr<PingJob>> pings_;
};

}  // namespace ky
