// A reverse-proxy site: one named HTTP listener and one HTTPS listener that
// share a configuration (ReverseProxyPermissions). The site keeps the
// listening side's settings (address, ports, client limit, worker-pool
// sizes, TLS files) in its settings file, starts and stops its two listener
// threads and keeps the totals they report.
//
// Driven from the service thread (server container, administration). The
// listener threads and the connections read the settings through
// GetListenerSettings and the two port getters, under the site lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/ListenerOwners.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

class ReverseProxyThread;
class ReverseProxy;

// Posts a listener's totals and client count to the server container's
// window (nothing when no container runs).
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

// What a listener thread copies from its site when it starts.
struct SiteListenerSettings {
  std::string ListenAddress = "0.0.0.0";
  uint16_t HttpPort = 80;
  uint16_t HttpsPort = 443;
  int32_t ClientLimit = 1000;
  std::string AdminEmail = "No webmaster email specified";
  int32_t ClientsPerThread = 512;
  int32_t MaxThreadsPooled = 64;
  EncryptionSettings Encryption;
};

// A listener applies at most this many clients.
inline constexpr int32_t kMaxSiteClients = 20000;

class ReverseProxy : public ReverseProxyInterface {
 public:
  explicit ReverseProxy(std::string name);
  ~ReverseProxy() override;
  ReverseProxy(const ReverseProxy&) = delete;
  ReverseProxy& operator=(const ReverseProxy&) = delete;

  // --- ListenerOwner ---
  const std::string& GetName() const override { return name_; }
  void Open() override;
  void Close() override;
  void SaveSettings() override;
  void SavePermissions() override { permissions_->SaveAll(); }

  // --- ReverseProxyInterface ---
  bool IsHttpRunning() const override;
  bool IsHttpsRunning() const override;
  HandleId HttpListenerThreadId() const override;
  HandleId HttpsListenerThreadId() const override;
  void SetHttpTraffic(uint64_t uploadBytes, uint64_t downloadBytes) override;
  void SetHttpsTraffic(uint64_t uploadBytes, uint64_t downloadBytes) override;
  void SetHttpClientCount(uint64_t count) override { httpClientCount_ = static_cast<int32_t>(count); }
  void SetHttpsClientCount(uint64_t count) override { httpsClientCount_ = static_cast<int32_t>(count); }

  void LoadSettings();
  void StartHttp();
  void StartHttps();
  void StopHttp();
  void StopHttps();
  void RestartHttp();
  void RestartHttps();

  int32_t GetClientCount() const { return httpClientCount_; }
  // "%hu" texts, under the site lock (read by every new connection object).
  std::string GetWebServerPort() const;
  std::string GetSecureWebServerPort() const;
  SiteListenerSettings GetListenerSettings() const;
  void SetListenerSettings(const SiteListenerSettings& settings);
  // The port the listener of `scheme` (0 HTTP, 1 HTTPS) is bound to now, ""
  // when it does not run (tests and the start line use it).
  std::string BoundPort(int scheme) const;

  ReverseProxyPermissions& Permissions() const { return *permissions_; }

 private:
  void Start(int scheme);
  void Stop(int scheme);

  const std::string name_;
  mutable std::mutex lock_;  // the site lock: settings read by other threads
  SiteListenerSettings settings_;
  bool runHttp_ = true;
  bool runHttps_ = true;

  int32_t httpClientCount_ = 0;
  int32_t httpsClientCount_ = 0;
  uint64_t httpUpload_ = 0, httpDownload_ = 0, httpsUpload_ = 0, httpsDownload_ = 0;
  double httpStartTime_ = 0, httpsStartTime_ = 0;

  std::unique_ptr<ReverseProxyThread> listeners_[2];
  const std::unique_ptr<ReverseProxyPermissions> permissions_;
};

}  // namespace ky
