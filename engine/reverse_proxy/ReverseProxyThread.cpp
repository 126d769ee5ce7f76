/*
 * Runs a site's listener on its own thread: it builds the plain or TLS server from the site's
 * settings, starts it, and does the periodic work while it runs. CreateServer ties the server's
 * events to this object and copies the settings, so StartListener finds the TLS context filled in
 * and has only to initialise it. Document events end in the connection's own back-end choice,
 * whose outcome is turned into the flag the server acts on. OnSecond drives the totals, pings,
 * counter checks and log flushes. Pings live in one list of jobs on the thread's loop, which
 * OnThreadEnd empties before the base class finishes.
 */
#include "engine/reverse_proxy/ReverseProxyThread.h"

#include <arpa/inet.h>

#include <algorithm>

#include "common/KyConstants.h"
#include "engine/log/PellionLogLine.h"
#include "engine/reverse_proxy/ReverseProxy.h"
#include "platform/DnsResolver.h"
#include "platform/Ping.h"
#include "platform/SysUtils.h"

namespace ky {

// One health echo of a server line: a name is looked up first.
struct ReverseProxyThread::PingJob {
  std::string Host;
  // Null in a job that is looking up a name. When the lookup succeeds, that job is dropped and
  // StartEcho adds a new one that owns the echo.
  std::unique_ptr<Ping> Echo;
  // Not 0 only while a lookup is pending, which is how StopPings knows that there is something to
  // cancel.
  uint64_t LookupId = 0;
};

void StorePingResult(ReverseProxyServerPool& pool, std::string_view host, int32_t result) {
  // Tested before the sign check below, so that this result leaves the stored ping alone instead
  // of being stored as a number.
  if (result == kEchoNotAllowed) return;
  pool.StorePing(host, result < 0 ? kPingNoReply : static_cast<uint32_t>(result));
}

ReverseProxyThread::ReverseProxyThread(ReverseProxy& site, int scheme)
    : site_(site), permissions_(site.Permissions()), scheme_(scheme), siteName_(site.GetName()) {
  // These two values are read once, at construction; the port, TLS and other listener settings are
  // read again each time CreateServer runs.
  const SiteListenerSettings settings = site.GetListenerSettings();
  ClientsPerThread = settings.ClientsPerThread;
  MaxThreadsPooled = settings.MaxThreadsPooled;
}

// The thread uses this object's members and its callbacks hold `this`, so it must be joined before
// the members are destroyed.
ReverseProxyThread::~ReverseProxyThread() {
  Terminate();
  WaitFor();
}

std::unique_ptr<THttpMTServer> ReverseProxyThread::CreateServer() {
  std::unique_ptr<THttpMTServer> server;
  if (scheme_ == 0) {
    server = std::make_unique<ReverseProxyServer>(*this);
  } else {
    server = std::make_unique<ReverseProxySSLServer>(*this);
  }
  server->OnClientConnect = [this](THttpMTServer&, THttpMTConnection& client, int) { OnClientConnect(client); };
  server->OnClientDisconnect = [this](THttpMTServer&, THttpMTConnection& client, int) {
    OnClientDisconnect(client);
  };
  server->OnGetDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    DocumentHandler(client, flag, false);
  };
  // A copy of the handler, so it has to follow the assignment of OnGetDocument. HEAD and GET thus
  // share one path, and only POST passes true.
  server->OnHeadDocument = server->OnGetDocument;
  server->OnPostDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    DocumentHandler(client, flag, true);
  };
  CopyListenerSettings(*server);
  return server;
}

void ConfigureSiteTlsContext(SslContext& context, const EncryptionSettings& tls, std::string_view siteName) {
  context.SslCertFile = tls.CertFile;
  context.SslPassPhrase = tls.PassPhrase;
  context.SslPrivKeyFile = tls.PrivateKey;
  context.SslCAFile = tls.CAFile;
  context.SslCAPath = tls.CAPath;
  context.SslVerifyPeer = false;
  context.SslVerifyDepth = 9;
  context.SslVerifyPeerModes |= SslVerifyMode_PEER;
  context.SslCipherList = "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH";
  context.SslVersionMethod = sslV23_SERVER;
  context.SslSessionTimeout = 300;
  context.SslSessionCacheSize = 20480;
  context.SslDefaultSessionIDContext = std::string(siteName);
  context.SslSessionCacheModes =
      sslSESS_CACHE_SERVER | sslSESS_CACHE_NO_INTERNAL_LOOKUP | sslSESS_CACHE_NO_INTERNAL_STORE;
  // The three protocol bits are cleared first, so the site's switches alone decide them; other
  // option bits already set in the context are kept.
  uint32_t options = context.SslOptions & ~(sslOpt_NO_SSLv2 | sslOpt_NO_SSLv3 | sslOpt_NO_TLSv1);
  if (!tls.UseSSLv2) options |= sslOpt_NO_SSLv2;
  if (!tls.UseSSLv3) options |= sslOpt_NO_SSLv3;
  if (!tls.UseTLSv1) options |= sslOpt_NO_TLSv1;
  context.SslOptions = options;
}

// Tries the settings on a context of its own, so a running listener's context is not touched. The
// trial context is released whether or not it loaded.
bool CanLoadSiteTlsSettings(const EncryptionSettings& tls, std::string_view siteName) {
  SslContext context;
  ConfigureSiteTlsContext(context, tls, siteName);
  const bool loaded = context.InitContext(sslContextServer);
  context.DeInitContext();
  return loaded;
}

// Read under the site lock in this thread: a hop to the service thread
// would deadlock against a stop that joins this thread.
void ReverseProxyThread::CopyListenerSettings(THttpMTServer& server) {
  const SiteListenerSettings settings = site_.GetListenerSettings();
  ApplyListenerSettings(server, settings, static_cast<uint16_t>(scheme_ == 0 ? settings.Port : settings.SecurePort));
  if (scheme_ == 1) {
    const EncryptionSettings& tls = settings.Encryption;
    ConfigureSiteTlsContext(sslContext_, tls, siteName_);
    useSSLv2_ = tls.UseSSLv2;
    useSSLv3_ = tls.UseSSLv3;
    useTLSv1_ = tls.UseTLSv1;
  }
  adminEmail_ = settings.AdminEmail;
}

bool ReverseProxyThread::StartListener() {
  THttpMTServer* server = Server();
  bool started = true;
  // The context must be initialised and attached before the server starts. If that fails, Start is
  // skipped and the same "cannot start" line is logged as for a failed Start.
  if (scheme_ == 1) {
    started = sslContext_.InitContext(sslContextServer);
    if (started) server->SocketServer()->SetSslContext(&sslContext_);
  }
  if (started) started = server->Start();
  if (!started) {
    LogThroughDefaultRule(ListenerCannotStartLine(ProxyKind::ReverseProxy, scheme_ == 1));
    return false;
  }
  // Reported at once, so the site's totals need not wait for the first whole second in OnSecond.
  ReportSiteTotals(site_, scheme_, UploadBytes(), DownloadBytes(), static_cast<uint64_t>(server->GetClientCount()));
  LogThroughDefaultRule(ListenerStartedLine(ProxyKind::ReverseProxy, scheme_ == 1));
  // The servers' ping times are measured from the start on.
  StartPings();
  return true;
}

void ReverseProxyThread::OnThreadEnd() {
  StopPings();
  TMTListenerThread::OnThreadEnd();
}

// Drops the line silently when there is no default rule or its log mode is not 1.
void ReverseProxyThread::LogThroughDefaultRule(const std::string& line) {
  ReverseProxyPermissions::RulePtr rule = permissions_.GetURLRule(kDefaultRuleUrl, false);
  if (rule != nullptr && rule->RuleAccessLog().GetHTTPLogMode() == 1) rule->Log(line, kDefaultRuleUrl);
}

ReverseProxyThread& ListenerOf(THttpMTServer* server) {
  if (auto* plain = dynamic_cast<ReverseProxyServer*>(server)) return plain->Thread;
  // The reference form of the cast throws std::bad_cast if the server is neither of the two
  // listener types.
  return dynamic_cast<ReverseProxySSLServer&>(*server).Thread;
}

void ReverseProxyThread::OnSecond(uint64_t tickMs) {
  if (Terminated()) return;
  // The slower jobs are nested here, so their periods must be multiples of 1000. At tick 30000
  // both the pings (2 x 15000) and the count check (5 x 6000) run; at 7000 neither does. TickPools
  // below runs on calls between whole seconds too.
  if (tickMs != 0 && tickMs % 1000 == 0) {
    const int32_t clients = Server() != nullptr ? Server()->GetClientCount() : 0;
    ReportSiteTotals(site_, scheme_, UploadBytes(), DownloadBytes(), static_cast<uint64_t>(clients));
    AddStatsSample(clients);
    if (tickMs % 15000 == 0) StartPings();
    if (tickMs % 6000 == 0) permissions_.ServerPool().CheckConnectionCounts();
    permissions_.ServerPool().ResetServerFailuresOnTick(tickMs);
    permissions_.ResetRuleBandwidth(MonotonicMs());
    permissions_.FlushRuleLogs();
    if (tickMs % 600000 == 0) permissions_.ClearHostNameCache();
  }
  TickPools();
}

// Limits of 5 and 20 give 20, while 5 and 0 give 0, meaning no limit. An empty rule list also
// gives 0.
int32_t ReverseProxyThread::ConnectionsPerAddressLimit() const {
  int32_t largest = 0;
  for (const RuleListEntry& entry : permissions_.GetRuleListSnapshot()->Rules) {
    const int32_t limit =
        entry.Rule->Limits().Visit([](const LimitSettings& limits) { return limits.ConnectionsPerIP; });
    if (limit <= 0) return 0;
    largest = std::max(largest, limit);
  }
  return largest;
}

void ReverseProxyThread::StartPings() {
  const std::shared_ptr<const ServerSnapshot> servers = permissions_.ServerPool().Snapshot();
  std::vector<std::string> hosts;
  for (size_t i = servers->Servers.size(); i-- > 0;) hosts.push_back(servers->Servers[i]->Host);
  for (size_t i = servers->RedirectServers.size(); i-- > 0;) hosts.push_back(servers->RedirectServers[i]->Host);
  // The hosts were copied out of the snapshot, and a host listed on two lines is pinged twice.
  // Numeric IPv4 addresses and "localhost" go straight to an echo; other names are looked up
  // first.
  for (const std::string& host : hosts) {
    if (host.empty()) continue;
    in_addr numeric{};
    const std::string address = SameText(host, "localhost") ? std::string("127.0.0.1") : host;
    if (inet_pton(AF_INET, address.c_str(), &numeric) == 1) {
      StartEcho(host, address);
      continue;
    }
    auto job = std::make_unique<PingJob>();
    job->Host = host;
    PingJob* raw = job.get();
    // The list owns the job before the lookup starts, so the callback can find it by its raw
    // pointer and StopPings can cancel it.
    pings_.push_back(std::move(job));
    try {
      raw->LookupId = DnsResolver::ForLoop(GetLoop())
                          .Lookup(host, dnsIPv4, [this, raw](int error, std::vector<std::string> addresses) {
                            raw->LookupId = 0;
                            // Copied because the next statement destroys the job. The result is
                            // stored under the listed name, not the address it resolved to, since
                            // the pool finds servers by host.
                            const std::string name = raw->Host;
                            std::erase_if(pings_, [raw](const auto& p) { return p.get() == raw; });
                            if (error != 0 || addresses.empty()) {
                              StorePingResult(permissions_.ServerPool(), name, kEchoNoReply);
                            } else {
                              StartEcho(name, addresses.front());
                            }
                          });
    } catch (const std::exception&) {
      // A lookup that could not be started leaves no job behind and stores no result; the next
      // round of pings tries again.
      std::erase_if(pings_, [raw](const auto& p) { return p.get() == raw; });
    }
  }
}

void ReverseProxyThread::StartEcho(const std::string& host, const std::string& address) {
  auto job = std::make_unique<PingJob>();
  job->Host = host;
  job->Echo = std::make_unique<Ping>(GetLoop());
  PingJob* raw = job.get();
  pings_.push_back(std::move(job));
  raw->Echo->Start(address, kHealthPingTimeoutMs, kHealthPingTtl, [this, raw](int32_t result) {
    // Must come before the erase, which destroys the job that holds the host name and the echo.
    StorePingResult(permissions_.ServerPool(), raw->Host, result);
    std::erase_if(pings_, [raw](const auto& p) { return p.get() == raw; });
  });
}

// Results of echoes still running are dropped.
void ReverseProxyThread::StopPings() {
  for (auto& job : pings_) {
    if (job->Echo) job->Echo->Stop();
    if (job->LookupId != 0) {
      // An exception from one cancel is swallowed so that the remaining jobs are still stopped and
      // the list is cleared.
      try {
        DnsResolver::ForLoop(GetLoop()).Cancel(job->LookupId);
      } catch (const std::exception&) {
      }
    }
  }
  pings_.clear();
}

void ReverseProxyThread::OnClientConnect(THttpMTConnection& client) {
  static_cast<ReverseProxyClientClass&>(client).CheckClientAtConnect();
}

void ReverseProxyThread::OnClientDisconnect(THttpMTConnection& client) {
  // Connections closed while the listener is stopping are not logged.
  if (Terminated()) return;
  auto& connection = static_cast<ReverseProxyClientClass&>(client);
  const ReverseProxyPermissions::RulePtr& rule = connection.CurrentRule();
  // A connection that has no rule has no log to write to.
  if (rule == nullptr || rule->RuleAccessLog().GetHTTPLogMode() != 1) return;
  rule->Log(ClientDisconnectedLine(connection.ClientHostName(), connection.ClientCountry()), rule->GetRuleURL());
}

bool ReverseProxyThread::IsUserAuthorized(ReverseProxyClientClass& client) const {
  return client.SiteUserAuthorized();
}

void ReverseProxyThread::DocumentHandler(THttpMTConnection& client, THttpGetFlag& flag, bool post) {
  auto& connection = static_cast<ReverseProxyClientClass&>(client);
  flag = ReverseProxyClientClass::VerdictOf(connection.ChooseBackendServer(), post);
}

}  // namespace ky
