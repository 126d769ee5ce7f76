// A reverse-proxy site: one named HTTP listener and one HTTPS listener that
// share a configuration (ReverseProxyPermissions). The site keeps the
// listening side's settings (address, ports, client limit, worker-pool
// sizes, TLS files) in its settings file, starts and stops its two listener
// threads and keeps the totals they report.
//
// Driven from the service thread (server container, administration). The
// listener threads and the connections read the settings through
// GetListenerSettings and the two port getters, under the site lock
// (TListenerOwner).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/auth/ClientAuthentication.h"
#include "engine/service/ListenerOwnerBase.h"
#include "engine/service/ListenerOwners.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

class ReverseProxyThread;
class ReverseProxy;

// Posts a listener's totals and client count to the handle the site reports
// to (nothing when it has none).
void ReportSiteTotals(const ReverseProxy& site, int scheme, uint64_t uploadBytes, uint64_t downloadBytes,
                      uint64_t clientCount);

struct EncryptionSettings {
  std::string CertFile;
  std::string PrivateKey;
  std::string PassPhrase;  // plain in memory, scrambled in the file
  std::string CAFile;
  std::string CAPath;
  std::string AcceptedHosts = "localhost";
  bool UseSSLv2 = true;
  bool UseSSLv3 = true;
  bool UseTLSv1 = true;
};

// Whether the files load into a fresh TLS context as the HTTPS listener
// would build it (nothing of a running listener is touched).
bool CanLoadSiteTlsSettings(const EncryptionSettings& tls, std::string_view siteName);

// What a listener thread copies from its site when it starts: the
// listener's keys (kSiteListenerFields) and the TLS settings.
struct SiteListenerSettings : ListenerSettings {
  EncryptionSettings Encryption;
};

// Listener 0 is the HTTP listener, 1 the HTTPS listener (the scheme).
class ReverseProxy : public TListenerOwner<ReverseProxyInterface, SiteListenerSettings, ReverseProxyPermissions,
                                           ReverseProxyThread, 2> {
 public:
  // (Made and destroyed where the listener thread's class is complete.)
  explicit ReverseProxy(std::string name, ListenerServices services = {});
  ~ReverseProxy() override;

  // --- ReverseProxyInterface ---
  bool IsHttpRunning() const override;
  bool IsHttpsRunning() const override;
  HandleId HttpListenerThreadId() const override;
  HandleId HttpsListenerThreadId() const override;
  void SetHttpTraffic(uint64_t uploadBytes, uint64_t downloadBytes) override {
    StoreTraffic(0, uploadBytes, downloadBytes);
  }
  void SetHttpsTraffic(uint64_t uploadBytes, uint64_t downloadBytes) override {
    StoreTraffic(1, uploadBytes, downloadBytes);
  }
  void SetHttpClientCount(uint64_t count) override { StoreClientCount(0, count); }
  void SetHttpsClientCount(uint64_t count) override { StoreClientCount(1, count); }

  // (Defined with the listener thread's class, which this header only names.)
  void StartHttp();
  void StartHttps();
  void StopHttp();
  void StopHttps();
  void RestartHttp();
  void RestartHttps();

  // The statistics samples of the listener (0 HTTP, 1 HTTPS) newer than
  // `key`; empty while it does not run.
  std::string GetStats(size_t scheme, int64_t key) const;

  // "%hu" texts, under the site lock (read by every new connection object).
  std::string GetWebServerPort() const;
  std::string GetSecureWebServerPort() const;
  // Digest nonces and form-login tokens, shared by the HTTP and HTTPS
  // listeners (a login on one holds on the other).
  ClientAuthenticator& Authenticator() { return authenticator_; }

 protected:
  void ReadSettings(const TMemIniFile& ini, SiteListenerSettings& settings, std::array<bool, 2>& run) override;
  void WriteSettings(TMemIniFile& ini, const SiteListenerSettings& settings) const override;
  // A site's settings that cannot be read keep their value.
  SiteListenerSettings SettingsBeforeLoad() const override { return GetListenerSettings(); }
  void ClosePermissions() override { Permissions().SaveAllOnClose(); }
  std::unique_ptr<ReverseProxyThread> MakeListenerThread(size_t scheme) override;
  void ReportStart(size_t scheme, const ReverseProxyThread* thread) override;
  // The stop line goes to the default rule's screen log (in the line
  // format only), never to a file.
  void ReportStop(size_t scheme) override;

 private:
  ClientAuthenticator authenticator_;
};

}  // namespace ky
