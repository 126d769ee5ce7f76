#include "engine/reverse_proxy/ReverseProxyThread.h"

#include <algorithm>

#include "engine/reverse_proxy/ReverseProxy.h"
#include "platform/SysUtils.h"

namespace ky {

ReverseProxyThread::ReverseProxyThread(ReverseProxy& site, int scheme)
    : site_(site), permissions_(site.Permissions()), scheme_(scheme), siteName_(site.GetName()) {
  const SiteListenerSettings settings = site.GetListenerSettings();
  ClientsPerThread = settings.ClientsPerThread;
  MaxThreadsPooled = settings.MaxThreadsPooled;
}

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
  server->ListenBacklog = 200;
  server->OnClientConnect = [this](THttpMTServer&, THttpMTConnection& client, int) { OnClientConnect(client); };
  server->OnGetDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    DocumentHandler(client, flag, false);
  };
  server->OnHeadDocument = server->OnGetDocument;
  server->OnPostDocument = [this](THttpMTServer&, THttpMTConnection& client, THttpGetFlag& flag) {
    DocumentHandler(client, flag, true);
  };
  CopyListenerSettings(*server);
  return server;
}

// Read under the site lock in this thread: a hop to the service thread
// would deadlock against a stop that joins this thread.
void ReverseProxyThread::CopyListenerSettings(THttpMTServer& server) {
  const SiteListenerSettings settings = site_.GetListenerSettings();
  server.SetAddr(settings.ListenAddress);
  server.SetPort(IntToStr(scheme_ == 0 ? settings.HttpPort : settings.HttpsPort));
  server.DefaultDoc.clear();
  const uint32_t limit = static_cast<uint32_t>(settings.ClientLimit);
  server.SetMaxClients(limit > static_cast<uint32_t>(kMaxSiteClients) ? kMaxSiteClients : static_cast<int32_t>(limit));
  if (scheme_ == 1) {
    const EncryptionSettings& tls = settings.Encryption;
    sslContext_.SslCertFile = tls.CertFile;
    sslContext_.SslPassPhrase = tls.PassPhrase;
    sslContext_.SslPrivKeyFile = tls.PrivateKey;
    sslContext_.SslCAFile = tls.CAFile;
    sslContext_.SslCAPath = tls.CAPath;
    sslContext_.SslVerifyPeer = false;
    sslContext_.SslVerifyDepth = 9;
    sslContext_.SslVerifyPeerModes |= SslVerifyMode_PEER;
    sslContext_.SslCipherList = "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH";
    sslContext_.SslVersionMethod = sslV23_SERVER;
    sslContext_.SslSessionTimeout = 300;
    sslContext_.SslSessionCacheSize = 20480;
    sslContext_.SslDefaultSessionIDContext = siteName_;
    sslContext_.SslSessionCacheModes =
        sslSESS_CACHE_SERVER | sslSESS_CACHE_NO_INTERNAL_LOOKUP | sslSESS_CACHE_NO_INTERNAL_STORE;
    useSSLv2_ = tls.UseSSLv2;
    useSSLv3_ = tls.UseSSLv3;
    useTLSv1_ = tls.UseTLSv1;
    uint32_t options = sslContext_.SslOptions & ~(sslOpt_NO_SSLv2 | sslOpt_NO_SSLv3 | sslOpt_NO_TLSv1);
    if (!useSSLv2_) options |= sslOpt_NO_SSLv2;
    if (!useSSLv3_) options |= sslOpt_NO_SSLv3;
    if (!useTLSv1_) options |= sslOpt_NO_TLSv1;
    sslContext_.SslOptions = options;
  }
  adminEmail_ = settings.AdminEmail;
}

bool ReverseProxyThread::StartListener() {
  THttpMTServer* server = Server();
  if (scheme_ == 1) {
    if (!sslContext_.InitContext(sslContextServer)) return false;
    server->SocketServer()->Context = &sslContext_;
  }
  if (!server->Start()) return false;
  boundPort_ = server->GetXPort();
  return true;
}

ReverseProxyThread& ListenerOf(THttpMTServer* server) {
  if (auto* plain = dynamic_cast<ReverseProxyServer*>(server)) return plain->Thread;
  return dynamic_cast<ReverseProxySSLServer&>(*server).Thread;
}

void ReverseProxyThread::OnSecond(uint64_t tickMs) {
  TickPools();
  permissions_.ResetRuleBandwidth(MonotonicMs());
  permissions_.ServerPool().ResetServerFailuresOnTick(tickMs);
  ReportSiteTotals(site_, scheme_, UploadBytes(), DownloadBytes(),
                   Server() != nullptr ? static_cast<uint64_t>(Server()->GetClientCount()) : 0);
}

void ReverseProxyThread::OnClientConnect(THttpMTConnection& client) {
  auto& connection = static_cast<ReverseProxyClientClass&>(client);
  // TODO(client filters): the site's address, country and host-name filters
  // decide here once they are part of the configuration.
  if (connection.IsRefused()) connection.RefuseClient();
}

bool ReverseProxyThread::IsUserAuthorized(ReverseProxyClientClass& client) const {
  // Basic, Digest, NTLM and the form logins are checked by the
  // authentication layer; until it is part of the engine, a rule that asks
  // for any of them answers 401.
  return client.GetAuthType() == 0;
}

void ReverseProxyThread::DocumentHandler(THttpMTConnection& client, THttpGetFlag& flag, bool post) {
  auto& connection = static_cast<ReverseProxyClientClass&>(client);
  connection.WriteTraceLine();
  if (!IsUserAuthorized(connection)) {
    flag = hg401;
    return;
  }
  if (!connection.ChooseBackendServer()) {
    flag = hg404;
    return;
  }
  flag = post ? hgAcceptData : hgSendDoc;
}

}  // namespace ky
