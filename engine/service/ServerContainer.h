// The engine's root object: owns the reverse-proxy sites and content-proxy
// instances by name, the engine-wide settings of Ky.ini ([ServerData] and the
// two listener lists), the outgoing proxy chain and the one-second timer that
// drives every listener thread. It lives on the service thread: its handle
// (a Handle on the service loop) takes the listeners' totals and counts, and
// nothing here needs a lock. Other threads only read GetHandle() and
// post to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "engine/cache/ProxyCache.h"
#include "engine/service/ExternalAddressGetter.h"
#include "engine/service/HeapGiveBack.h"
#include "engine/service/ListenerOwners.h"
#include "engine/service/ListenerRegistry.h"
#include "engine/server/ThreadMessages.h"
#include "platform/Handle.h"
#include "platform/IniFile.h"
#include "platform/Loop.h"

namespace ky {

// For listener threads: post a new TrafficTotals block (msgHttpTraffic,
// msgHttpsTraffic or msgContentTraffic) for `owner`. When the post fails the
// block is freed here.
bool PostTrafficTotals(HandleId containerHandle, uint32_t message, const ListenerOwner* owner, uint64_t uploadBytes,
                       uint64_t downloadBytes);
// msgHttpClientCount, msgHttpsClientCount or msgContentClientCount.
bool PostClientCount(HandleId containerHandle, uint32_t message, const ListenerOwner* owner, uint64_t count);

// The outgoing proxy settings of an HTTP client, as ApplyProxySettings
// fills them in.
struct ProxyClientSettings {
  std::string Proxy;
  std::string ProxyPort;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

class serverContainer {
 public:
  static constexpr uint64_t kMiB = 1048576;
  static constexpr uint64_t kTimerInterval = 1000;
  static constexpr uint64_t kExternalAddressPeriod = 300000;

  // On the service thread, which must run a Loop. Loads Ky.ini (nothing is
  // written) and creates every configured site and instance, not opened.
  explicit serverContainer(ContainerParts parts = {});
  ~serverContainer();
  serverContainer(const serverContainer&) = delete;
  serverContainer& operator=(const serverContainer&) = delete;

  void LoadSettings();
  // Writes its part of Ky.ini; when that fails, its values go back to what
  // the file holds and the answer is false.
  bool SaveSettings();

  // Sites. Names are unique without regard to case; a name that cannot be
  // part of a file name is refused. startNow opens the site at once;
  // otherwise it waits in the start queue for StartAll. Removing closes the
  // site (ListenerRegistry: a hold keeps it in memory until released).
  bool AddReverseProxy(std::string_view name, bool startNow);
  void RemoveReverseProxy(std::string_view name);
  // Content-proxy instances, as the two above.
  bool AddContentProxy(std::string_view name, bool startNow);
  void RemoveContentProxy(std::string_view name);
  // Where the sites and instances are found by name (and listed).
  const ListenerRegistry& Listeners() const { return listeners_; }

  // Opens the queued sites and then instances, lets the cache delete what a
  // crash left in its folder, starts the timer, and takes a public LAN
  // address as the external address.
  void StartAll();
  // Closes every site then every instance, first to last, then saves Ky.ini.
  void StopAll();

  // After an administration command of `requestType` for `serverName`.
  // False when anything it saved could not be written.
  bool SaveAfterChange(std::string_view serverName, std::string_view requestType);

  // The engine-wide response cache: every connection's, for the life of
  // the container.
  ProxyCache& GetCache() { return *cache_; }

  // New sizes trim each tier of the cache at once (0 empties it).
  void SetCacheSizes(uint64_t memoryBytes, uint64_t diskBytes);
  void GetCacheSizes(uint64_t& memoryBytes, uint64_t& diskBytes) const;
  void SetMaxObjectSizes(uint64_t memoryBytes, uint64_t diskBytes);
  void GetMaxObjectSizes(uint64_t& memoryBytes, uint64_t& diskBytes) const;
  const std::string& GetDiskCacheFolder() const { return cacheSettings_.DiskCacheFolder; }
  // False, changing nothing, for a folder text Ky.ini cannot hold. A new
  // folder closes the disk tier in the old one and opens the new one's.
  bool SetDiskCacheFolder(std::string_view folder);
  // The country database file (Ky.ini "Country Database"), opened by
  // LoadSettings for the whole engine.
  const std::string& GetCountryDatabase() const { return countryDatabase_; }
  // The verify-frequency table as comma text of "<extensions>*<seconds>".
  std::string GetFrequencyTypesText() const { return ToCommaText(cacheSettings_.VerifyFrequencyTypes); }
  bool GetOverrideServerFrequency() const { return cacheSettings_.VerifyFrequencyOverride; }
  // Replaces the table by the entries extensions[i] + "*" + levels[i] for
  // every index both lists have, and stores the override flag. False,
  // changing nothing, when an entry holds a text Ky.ini cannot hold.
  bool SetFrequencySettings(bool overrideServerFrequency, const TStringList& extensions, const TStringList& levels);
  // The table split at each entry's first "*" (entries without one are
  // left out).
  void GetFrequencySettings(bool& overrideServerFrequency, TStringList& extensions, TStringList& levels) const;

  // False, changing nothing, for a text that Ky.ini cannot hold: CR, LF or
  // NUL in a text, or a password byte that scrambles into one of them.
  bool SetProxyChain(bool use, std::string_view address, std::string_view port, std::string_view userName,
                     std::string_view password);
  void GetProxyChain(bool& use, std::string& address, std::string& port, std::string& userName,
                     std::string& password) const;
  void ApplyProxySettings(ProxyClientSettings& client) const;

  // The handle other threads post to.
  HandleId GetHandle() const { return handle_.GetHandle(); }
  // Returns 1 for a message it handled, 0 otherwise.
  int DeliverMessage(Message& message);
  void OnTimer();
  bool TimerEnabled() const { return timerId_ != 0; }
  uint64_t GetTickCounter() const { return tickCounter_; }

  const TStringList& GetIPGetterURLList() const { return addressGetter_->urlList; }
  double GetIPGetterURLTime() const { return addressGetter_->urlListTime; }
  const std::string& GetExternalAddress() const { return externalAddress_; }
  void SetExternalAddress(std::string_view address) { externalAddress_ = address; }
  // The address check's outcome for the administration program.
  const std::string& GetIPStatusString() const { return addressGetter_->GetIPStatusString(); }
  ExternalAddressGetter& GetAddressGetter() { return *addressGetter_; }
  // The external-address refresh (every five minutes from the timer).
  void RefreshExternalAddress() { addressGetter_->RefreshExternalAddress(); }
  DynDnsUpdaterInterface* GetDynDns() const { return dynDns_.get(); }

 private:
  template <class Interface>
  bool AddEntry(ListenerList<Interface>& list, std::vector<Interface*>& queue,
                const ListenerFactory<Interface>& factory, std::string_view name, bool startNow);
  template <class Interface>
  void RemoveEntry(ListenerList<Interface>& list, std::vector<Interface*>& queue, std::string_view name);
  // Runs what is queued for the handle so the blocks it carries are freed.
  void ProcessPendingMessages();
  void OnHandleMessage(Message& message);

  // The values of Ky.ini that the container holds itself (cache, address
  // getter, outgoing proxy), not the listener lists.
  void ReadStoredValues(const TMemIniFile& ini);

  ContainerParts parts_;
  uint64_t tickCounter_ = 0;

  ListenerRegistry listeners_;
  std::vector<ReverseProxyInterface*> siteStartQueue_;
  std::vector<ContentProxyInterface*> instanceStartQueue_;

  bool useProxyChain_ = false;
  std::string proxyIP_;
  std::string proxyPort_;
  std::string proxyUsername_;
  std::string proxyPassword_;  // plain in memory, scrambled in the file

  // The response cache and its settings as Ky.ini holds them.
  std::unique_ptr<ProxyCache> cache_;
  CacheSettings cacheSettings_;
  std::string countryDatabase_;
  AccountCheckSettings accountCheck_;  // PAM, for form logins against the host's accounts

  Handle handle_;
  Loop* loop_ = nullptr;
  bool drained_ = false;
  uint64_t timerId_ = 0;
  std::string externalAddress_;
  std::unique_ptr<ExternalAddressGetter> addressGetter_;
  std::unique_ptr<DynDnsUpdaterInterface> dynDns_;
  THeapGiveBack heapGiveBack_{&Loop::ReleaseBurstMemory};
};

}  // namespace ky
