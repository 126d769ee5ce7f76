// What a reverse-proxy site and a content-proxy instance share as owners of
// their listener threads: a name, the listening side's settings under a
// lock, the configuration object (permissions), and for each listener (a
// site has two, HTTP and HTTPS; an instance one) its thread, the totals and
// client count its thread reports, and the start and stop of that thread.
// Each proxy adds its settings file keys (its table of listener rows and
// what it keeps besides) and what it says when a listener starts, cannot
// start or stops.
//
// Threads and locks: everything here runs on the service thread (the
// server container, the administration commands), except
// GetListenerSettings, which listener threads and connections call; the
// owner lock guards the settings and nothing else. A listener thread is
// started and joined only from the service thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/SettingGroups.h"
#include "engine/service/ListenerOwners.h"
#include "engine/settings/IniFileCache.h"
#include "platform/DateTime.h"
#include "platform/Loop.h"
#include "platform/SysUtils.h"

namespace ky {

class THttpMTServer;

// A listener thread's server takes the address, `port`, backlog and client
// limit (at most kMaxListenerClients) of `settings` (SettingGroups.h, which
// the listener copies when it starts).
void ApplyListenerSettings(THttpMTServer& server, const ListenerSettings& settings, uint16_t port);

// Interface: ReverseProxyInterface or ContentProxyInterface. Thread: the
// listener thread class, made with MakeListenerThread and complete where
// the owner's members are defined.
template <class Interface, class Settings, class PermissionsT, class Thread, size_t kListeners>
class TListenerOwner : public Interface {
 public:
  TListenerOwner(const TListenerOwner&) = delete;
  TListenerOwner& operator=(const TListenerOwner&) = delete;

  // --- ListenerOwner ---
  const std::string& GetName() const override { return name_; }
  // Loads the settings and the configuration, then starts the listeners
  // that ran when the owner was last closed.
  void Open() override {
    ClearClientCounts();
    LoadSettings();
    permissions_->LoadAll();
    for (size_t i = 0; i < kListeners; ++i) {
      if (listeners_[i].runNextTime) RestartListener(i);
    }
  }
  // Stops the listeners, remembering which ran, and saves everything.
  void Close() override {
    for (size_t i = 0; i < kListeners; ++i) listeners_[i].runNextTime = ListenerRunning(i);
    try {
      for (size_t i = 0; i < kListeners; ++i) StopListener(i);
    } catch (const std::exception&) {
    }
    ClosePermissions();
    SaveSettings();
  }
  void SaveSettings() override {
    const Settings settings = GetListenerSettings();
    WithSettingsFile([&](TMemIniFile& ini) {
      WriteSettings(ini, settings);
      SaveIniFile(ini);
    });
  }
  void SavePermissions() override { permissions_->SaveAll(); }
  void RevertToStored() override {
    LoadSettings();
    permissions_->RevertToStored();
  }

  // Reads the settings file; what cannot be read keeps its value from
  // SettingsBeforeLoad, and a missing switch means "run".
  void LoadSettings() {
    Settings loaded = SettingsBeforeLoad();
    std::array<bool, kListeners> run;
    run.fill(true);
    WithSettingsFile([&](const TMemIniFile& ini) { ReadSettings(ini, loaded, run); });
    std::lock_guard lock(lock_);
    settings_ = loaded;
    for (size_t i = 0; i < kListeners; ++i) listeners_[i].runNextTime = run[i];
  }
  // Whether the listener starts when the owner opens (saved in the file).
  bool RunNextTime(size_t listener = 0) const { return listeners_[listener].runNextTime; }

  PermissionsT& Permissions() const { return *permissions_; }
  // The cache and report handle the engine lent; fixed for the owner's life.
  const ListenerServices& Services() const { return services_; }
  // Any thread, under the owner lock.
  Settings GetListenerSettings() const {
    std::lock_guard lock(lock_);
    return settings_;
  }
  void SetListenerSettings(const Settings& settings) {
    std::lock_guard lock(lock_);
    settings_ = settings;
  }

  // The listener's last reported client count and totals (upload = bytes
  // from clients, download = bytes to them).
  int32_t GetClientCount(size_t listener = 0) const { return listeners_[listener].clientCount; }
  uint64_t UploadTotal(size_t listener = 0) const { return listeners_[listener].upload; }
  uint64_t DownloadTotal(size_t listener = 0) const { return listeners_[listener].download; }
  // When the listener's thread was last started (0: never).
  double StartTime(size_t listener = 0) const { return listeners_[listener].startTime; }
  // The port the listener is bound to now, "" when it does not run (tests
  // and the start lines use it).
  std::string BoundPort(size_t listener = 0) const {
    return ListenerRunning(listener) ? listeners_[listener].thread->BoundPort() : std::string();
  }

 protected:
  explicit TListenerOwner(std::string name, ListenerServices services = {})
      : name_(std::move(name)), services_(services), permissions_(std::make_unique<PermissionsT>(name_)) {}
  // The derived owner stops its listeners in its own destructor (where the
  // thread class is complete), before anything they read goes.
  ~TListenerOwner() override = default;

  // The kind's settings file keys, read and written.
  virtual void ReadSettings(const TMemIniFile& ini, Settings& settings, std::array<bool, kListeners>& run) = 0;
  virtual void WriteSettings(TMemIniFile& ini, const Settings& settings) const = 0;
  // Where LoadSettings starts from.
  virtual Settings SettingsBeforeLoad() const { return Settings(); }
  // The configuration's part of Close.
  virtual void ClosePermissions() = 0;
  // A new, not started thread for the listener.
  virtual std::unique_ptr<Thread> MakeListenerThread(size_t listener) = 0;
  // The listener listens (thread) or could not start (nullptr: the thread
  // ends by itself and the listener is reported as not running).
  virtual void ReportStart(size_t listener, const Thread* thread) = 0;
  // After the listener's thread has ended.
  virtual void ReportStop(size_t listener) { (void)listener; }

  bool ListenerRunning(size_t listener) const {
    return listeners_[listener].thread != nullptr && listeners_[listener].thread->Running();
  }
  // The running listener's statistics samples newer than `key`; empty
  // while it does not run.
  std::string StatsSince(size_t listener, int64_t key) const {
    const Thread* thread = RunningListenerThread(listener);
    return thread != nullptr ? thread->GetStatsSince(key) : std::string();
  }
  // The running listener's thread, or null.
  const Thread* RunningListenerThread(size_t listener) const {
    return ListenerRunning(listener) ? listeners_[listener].thread.get() : nullptr;
  }
  HandleId ListenerThreadIdOf(size_t listener) const {
    return listeners_[listener].thread ? listeners_[listener].thread->ThreadId() : 0;
  }
  void StoreTraffic(size_t listener, uint64_t uploadBytes, uint64_t downloadBytes) {
    listeners_[listener].upload = uploadBytes;
    listeners_[listener].download = downloadBytes;
  }
  void StoreClientCount(size_t listener, uint64_t count) {
    listeners_[listener].clientCount = static_cast<int32_t>(count);
  }
  void ClearClientCounts() {
    for (Listener& listener : listeners_) listener.clientCount = 0;
  }

  // Starts the listener's thread unless it runs, and waits until it listens
  // or gave up.
  void StartListener(size_t listener) {
    Listener& slot = listeners_[listener];
    if (ListenerRunning(listener)) return;
    slot.thread.reset();
    std::unique_ptr<Thread> thread = MakeListenerThread(listener);
    slot.startTime = Now();
    if (!thread->Start() || !thread->WaitStarted()) {
      ReportStart(listener, nullptr);
      return;
    }
    ReportStart(listener, thread.get());
    slot.thread = std::move(thread);
  }
  // Stops the listener's thread and waits for it (its connections close).
  void StopListener(size_t listener) {
    Listener& slot = listeners_[listener];
    if (slot.thread == nullptr) return;
    slot.thread->Terminate();
    slot.thread->WaitFor();
    slot.thread.reset();
    ReportStop(listener);
    slot.clientCount = 0;
  }
  void RestartListener(size_t listener) {
    StopListener(listener);
    StartListener(listener);
  }

  const std::string name_;
  const ListenerServices services_;
  mutable std::mutex lock_;  // the owner lock: the settings
  Settings settings_;

 private:
  // Runs `use` on the owner's settings file; an error ends it quietly, and
  // what was done so far stays.
  template <class Use>
  void WithSettingsFile(Use&& use) const {
    try {
      IniFileHandle ini(name_, "1");
      if (ini.get() != nullptr) use(*ini);
    } catch (const std::exception&) {
    }
  }

  struct Listener {
    std::unique_ptr<Thread> thread;
    int32_t clientCount = 0;
    uint64_t upload = 0;
    uint64_t download = 0;
    double startTime = 0;
    bool runNextTime = true;
  };
  // Declared first, so that it goes last: the threads read it.
  const std::unique_ptr<PermissionsT> permissions_;
  std::array<Listener, kListeners> listeners_;
};

}  // namespace ky
