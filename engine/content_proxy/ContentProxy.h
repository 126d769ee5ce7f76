// A content-proxy (forward proxy) instance: one named listener with its
// configuration (ContentProxyPermissions). The instance keeps the listening
// side's settings (address, port, client limit, administrator e-mail,
// worker-pool sizes, whether to run) in section CProxyServerData of its
// settings file, starts and stops its listener thread and keeps the totals
// the listener reports.
//
// Driven from the service thread (server container, administration); the
// listener thread reads the settings through GetListenerSettings, under the
// instance lock (TListenerOwner).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/service/ListenerOwnerBase.h"
#include "engine/service/ListenerOwners.h"

namespace ky {

class ContentProxyThread;

// What the listener thread copies from its instance when it starts: the
// listener's keys (kContentProxyListenerFields; no HTTPS listener).
struct ContentListenerSettings : ListenerSettings {
  ContentListenerSettings() { Port = 8080; }
};

// One listener, index 0.
using ContentProxyOwner =
    TListenerOwner<ContentProxyInterface, ContentListenerSettings, ContentProxyPermissions, ContentProxyThread, 1>;

class ContentProxy : public ContentProxyOwner {
 public:
  explicit ContentProxy(std::string name, ListenerServices services = {});
  ~ContentProxy() override;

  // --- ContentProxyInterface: the one listener's state and counters ---
  HandleId ListenerThreadId() const override;
  bool IsRunning() const override;
  void SetTraffic(uint64_t uploadBytes, uint64_t downloadBytes) override {
    StoreTraffic(0, uploadBytes, downloadBytes);
  }
  void SetClientCount(uint64_t count) override { StoreClientCount(0, count); }

  // (Defined with the listener thread's class, which this header only names.)
  void Start();
  void Stop();
  void Restart();
  // The listener's statistics samples newer than `key`; empty while it
  // does not run.
  std::string GetStats(int64_t key) const;

 protected:
  void ReadSettings(const TMemIniFile& ini, ContentListenerSettings& settings, std::array<bool, 1>& run) override;
  void WriteSettings(TMemIniFile& ini, const ContentListenerSettings& settings) const override;
  void ClosePermissions() override { Permissions().Close(); }
  std::unique_ptr<ContentProxyThread> MakeListenerThread(size_t listener) override;
  void ReportStart(size_t listener, const ContentProxyThread* thread) override;
  void ReportStop(size_t listener) override;
};

}  // namespace ky
