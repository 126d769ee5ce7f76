// A content-proxy (forward proxy) instance: one named listener with its
// configuration (ContentProxyPermissions). The instance keeps the listening
// side's settings (address, port, client limit, administrator e-mail,
// worker-pool sizes, whether to run) in section CProxyServerData of its
// settings file, starts and stops its listener thread and keeps the totals
// the listener reports.
//
// Driven from the service thread (server container, administration); the
// listener thread reads the settings through GetListenerSettings.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/core/ListenerOwners.h"

namespace ky {

class ContentProxyThread;

// What the listener thread copies from its instance when it starts.
struct ContentListenerSettings {
  std::string ListenAddress = "0.0.0.0";
  uint16_t Port = 8080;
  int32_t ClientLimit = 1000;
  std::string AdminEmail = "No webmaster email specified";
  int32_t ClientsPerThread = 512;
  int32_t MaxThreadsPooled = 64;
};

// A listener applies at most this many clients.
inline constexpr int32_t kMaxContentProxyClients = 20000;

class ContentProxy : public ContentProxyInterface {
 public:
  explicit ContentProxy(std::string name);
  ~ContentProxy() override;
  ContentProxy(const ContentProxy&) = delete;
  ContentProxy& operator=(const ContentProxy&) = delete;

  // --- ListenerOwner ---
  const std::string& GetName() const override { return name_; }
  void Open() override;
  void Close() override;
  void SaveSettings() override;
  void SavePermissions() override { permissions_->SaveAll(); }

  // --- ContentProxyInterface ---
  bool IsRunning() const override;
  HandleId ListenerThreadId() const override;
  void SetTraffic(uint64_t uploadBytes, uint64_t downloadBytes) override;
  void SetClientCount(uint64_t count) override { clientCount_ = static_cast<int32_t>(count); }

  void LoadSettings();
  void Start();
  void Stop();
  void Restart();

  int32_t GetClientCount() const { return clientCount_; }
  uint64_t UploadTotal() const { return upload_; }
  uint64_t DownloadTotal() const { return download_; }
  ContentListenerSettings GetListenerSettings() const;
  void SetListenerSettings(const ContentListenerSettings& settings);
  bool RunNextTime() const { return runNextTime_; }
  // The port the listener is bound to now, "" when it does not run.
  std::string BoundPort() const;

  ContentProxyPermissions& Permissions() const { return *permissions_; }

 private:
  const std::string name_;
  mutable std::mutex lock_;  // the settings, read by the listener thread
  ContentListenerSettings settings_;
  bool runNextTime_ = true;
  int32_t clientCount_ = 0;
  uint64_t upload_ = 0, download_ = 0;
  double startTime_ = 0;
  std::unique_ptr<ContentProxyThread> listener_;
  const std::unique_ptr<ContentProxyPermissions> permissions_;
};

}  // namespace ky
