// Recording stand-ins for the objects the container and the service drive,
// and a temporary data folder with a service loop for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/settings/IniFileCache.h"
#include "engine/service/ListenerOwners.h"
#include "engine/service/ServerContainer.h"
#include "platform/Loop.h"
#include "platform/ProgramFolder.h"
#include "platform/Thread.h"
#include "tests/support/FolderTest.h"

namespace ky::test {

// Runs the loop until `done` holds or `timeoutMs` passes; answers done().
inline bool RunUntilTrue(Loop& loop, const std::function<bool()>& done, int timeoutMs) {
  // The deadline follows real time even when a test overrides the clock, so a wait still ends
  // while a ManualClock stands still.
  uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  // The condition is tested before the deadline, so one that already holds gives true even with a
  // time-out of 0, and without running the loop.
  while (!done()) {
    if (MonotonicMs() >= deadline) return false;
    // Short turns bring control back to done() even when another thread makes it true and no
    // message arrives here. The last turn may overrun the deadline slightly.
    loop.RunOnce(10);
  }
  return true;
}

// Everything the fakes do, in order, as "<name>:<what>".
struct EventLog {
  // There is no lock, so the fakes must be driven from the thread that reads the lines.
  std::vector<std::string> lines;
  void Add(const std::string& line) { lines.push_back(line); }
};

// A listener thread that keeps the ticks it is sent.
class TickListener : public LoopThread {
 public:
  // The thread starts in the constructor's body, when the mutex and the vector already exist for
  // the first message.
  TickListener() { Start(); }
  // The thread must be joined here and not in the base class: it calls this class's override and
  // touches ticks_, both of which are gone once this destructor has finished.
  ~TickListener() override {
    Terminate();
    WaitFor();
  }
  std::vector<uint64_t> Ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 protected:
  // Runs on the listener's own thread, hence the lock. Messages other than ticks are dropped;
  // `first` carries the container's counter, such as 0 and then 1000.
  void HandleThreadMessage(Message& message) override {
    if (message.message != msgListenerTick) return;
    std::lock_guard lock(mutex_);
    ticks_.push_back(message.first);
  }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> ticks_;
};

// Open and Close only log. Whether the site counts as running depends on the listeners a test puts
// in `http` and `https`, so Close leaves that state as it was.
class FakeSite : public ReverseProxyInterface {
 public:
  FakeSite(std::string_view name, EventLog* log) : name_(name), log_(log) { log_->Add(name_ + ":create"); }
  // Logged apart from "close", so a test can see that a removed site lives on while someone holds
  // it. The log must outlive the site.
  ~FakeSite() override { log_->Add(name_ + ":delete"); }

  const std::string& GetName() const override { return name_; }
  void Open() override { log_->Add(name_ + ":open"); }
  void Close() override { log_->Add(name_ + ":close"); }
  void SaveSettings() override { log_->Add(name_ + ":save"); }
  // Permissions are logged as "saveall", settings as "save"; tests compare these exact words.
  void SavePermissions() override { log_->Add(name_ + ":saveall"); }
  bool IsHttpRunning() const override { return http != nullptr; }
  bool IsHttpsRunning() const override { return https != nullptr; }
  // Without a listener the id is 0, in step with IsHttpRunning answering false.
  HandleId HttpListenerThreadId() const override { return http ? http->ThreadId() : 0; }
  HandleId HttpsListenerThreadId() const override { return https ? https->ThreadId() : 0; }
  // Each report replaces the last one; nothing is added up.
  void SetHttpTraffic(uint64_t up, uint64_t down) override { httpTraffic = {up, down}; }
  void SetHttpsTraffic(uint64_t up, uint64_t down) override { httpsTraffic = {up, down}; }
  void SetHttpClientCount(uint64_t count) override { httpCount = count; }
  void SetHttpsClientCount(uint64_t count) override { httpsCount = count; }

  // Filling this starts a real thread, and resetting it stops and joins that thread.
  std::unique_ptr<TickListener> http;
  std::unique_ptr<TickListener> https;
  TrafficTotals httpTraffic{}, httpsTraffic{};
  uint64_t httpCount = 0, httpsCount = 0;
  ListenerServices services;  // as the factory was handed them

 private:
  std::string name_;
  EventLog* log_;
};

// Uses the same event words as FakeSite with one listener instead of two. A site and an instance
// that are both named "Both" log identical lines, so only their order tells them apart.
class FakeInstance : public ContentProxyInterface {
 public:
  FakeInstance(std::string_view name, EventLog* log) : name_(name), log_(log) { log_->Add(name_ + ":create"); }
  ~FakeInstance() override { log_->Add(name_ + ":delete"); }

  const std::string& GetName() const override { return name_; }
  void Open() override { log_->Add(name_ + ":open"); }
  void Close() override { log_->Add(name_ + ":close"); }
  void SaveSettings() override { log_->Add(name_ + ":save"); }
  void SavePermissions() override { log_->Add(name_ + ":saveall"); }
  bool IsRunning() const override { return listener != nullptr; }
  HandleId ListenerThreadId() const override { return listener ? listener->ThreadId() : 0; }
  void SetTraffic(uint64_t up, uint64_t down) override { traffic = {up, down}; }
  void SetClientCount(uint64_t count) override { clientCount = count; }

  std::unique_ptr<TickListener> listener;
  TrafficTotals traffic{};
  uint64_t clientCount = 0;
  ListenerServices services;  // as the factory was handed them

 private:
  std::string name_;
  EventLog* log_;
};

// Updates and saves are logged and time-out checks counted, while calls that look up a domain by
// name throw, as the domain list is empty.
class FakeDynDns : public DynDnsUpdaterInterface {
 public:
  explicit FakeDynDns(EventLog* log) : log_(log) {}
  void UpdateAddress(std::string_view address, bool forced) override {
    log_->Add("dyndns:update " + std::string(address) + (forced ? " forced" : ""));
  }
  bool SaveSettings() override {
    log_->Add("dyndns:save");
    return true;
  }
  // Counted and not logged, so timer ticks leave the log's lines alone: three ticks give 3 here
  // and no line.
  void CheckRequestTimeout() override { ++timeoutChecks; }
  // The domain list is not driven by the container; an empty list serves.
  TStringList GetDomainNames() const override { return {}; }
  void AddDomain(std::string_view) override {}
  void DeleteDomain(std::string_view) override {}
  std::string GetUserName(std::string_view name) const override { return Missing(name); }
  std::string GetPassword(std::string_view name) const override { return Missing(name); }
  std::string GetType(std::string_view name) const override { return Missing(name); }
  // Missing() throws before the comparison is reached; the comparison only gives the expression
  // the bool type the interface asks for.
  bool GetAutoDetectIP(std::string_view name) const override { return !Missing(name).empty(); }
  std::string GetManualIP(std::string_view name) const override { return Missing(name); }
  void SetParameters(std::string_view name, std::string_view, std::string_view, bool, std::string_view,
                     std::string_view) override {
    Missing(name);
  }
  std::string GetStatus(std::string_view name) override { return Missing(name); }
  void ResetStatus(std::string_view name) override { Missing(name); }

  int timeoutChecks = 0;

 private:
  // Never returns. The string return type lets the getters above use it directly in their return
  // statements.
  static std::string Missing(std::string_view name) { throw std::out_of_range("no domain " + std::string(name)); }

  EventLog* log_;
};

// Parts that build the fakes, logging to `log`; `sites`/`instances` see
// every object made.
inline ContainerParts FakeParts(EventLog* log, std::vector<FakeSite*>* sites = nullptr,
                                std::vector<FakeInstance*>* instances = nullptr) {
  ContainerParts parts;
  // The pointers are captured by value because the factory runs after FakeParts has returned. The
  // log and the vectors must therefore outlive the container.
  parts.createReverseProxy = [log, sites](std::string_view name, const ListenerServices& services) {
    auto site = std::make_unique<FakeSite>(name, log);
    site->services = services;
    // Taken before the move below empties `site`. The vector does not own the object, so the
    // pointer dangles once its last holder lets go.
    if (sites) sites->push_back(site.get());
    // Built from a pointer to FakeSite itself, so the registry can later find the object as that
    // class and not merely as the interface.
    return MadeListener<ReverseProxyInterface>(std::move(site));
  };
  parts.createContentProxy = [log, instances](std::string_view name, const ListenerServices& services) {
    auto instance = std::make_unique<FakeInstance>(name, log);
    instance->services = services;
    if (instances) instances->push_back(instance.get());
    return MadeListener<ContentProxyInterface>(std::move(instance));
  };
  // The updater is not handed out through a vector; a test reaches it with GetDynDns() and casts
  // it to FakeDynDns.
  parts.createDynDns = [log](serverContainer&) { return std::make_unique<FakeDynDns>(log); };
  return parts;
}

// A fresh data folder (FolderTest) and a loop on the test's thread.
class DataFolderTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    loop_ = std::make_unique<Loop>();
  }
  // Undoes SetUp in reverse. A fixture that keeps a container as a member must release it before
  // calling this, while the loop still exists.
  void TearDown() override {
    loop_.reset();
    FolderTest::TearDown();
  }
  std::string KyIniPath() const { return folder_ + "Ky.ini"; }
  // Call this before building the container, which creates its listeners from the names in the
  // file.
  void WriteKyIni(const std::string& text) const { WriteFile("Ky.ini", text); }
  std::string ReadKyIni() const { return ReadFile("Ky.ini"); }
  bool KyIniExists() const { return std::filesystem::exists(KyIniPath()); }
  // Ky.ini as a fresh reader sees it on disk.
  TMemIniFile DiskIni() const { return TMemIniFile(KyIniPath()); }

  std::unique_ptr<Loop> loop_;
};

}  // namespace ky::test
