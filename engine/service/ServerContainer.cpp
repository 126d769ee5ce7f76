/*
 * Runs the service side of the engine on one loop thread. The constructor loads the settings file,
 * sets up the response cache and lists the sites and instances; StartAll opens the queued ones and
 * sets the timer, StopAll closes them and saves, and the destructor drains what their threads
 * still posted. Listener threads report by posting to the container's handle, and DeliverMessage
 * passes a report on if its sender is still listed. In the other direction OnTimer posts ticks to
 * the running listeners. The cache setters change both the settings copy, which SaveSettings
 * writes, and the live cache.
 */
#include "engine/service/ServerContainer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/AddressRoutines.h"
#include "common/FileRoutines.h"
#include "common/KyConstants.h"
#include "common/RecordTexts.h"
#include "common/SettingGroups.h"
#include "engine/filters/CountryLookup.h"
#include "engine/settings/IniFileCache.h"
#include "engine/auth/PamAccountCheck.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kWebListenersSection = "Web Listeners";
constexpr std::string_view kContentWebListenersSection = "Content Web Listeners";

// Sent by the container to its own handle: everything queued before it has
// been handled once it comes back.
constexpr uint32_t kDrainMark = kMessageRangeLow + 128;

// A negative size counts as 0; cast directly, -1 would become an enormous unsigned limit.
uint64_t MiBToBytes(int64_t mib) { return static_cast<uint64_t>(std::max<int64_t>(mib, 0)) * serverContainer::kMiB; }

// "Count" -1 (never saved) means the single listener "Default".
std::vector<std::string> ReadListenerNames(const TMemIniFile& ini, std::string_view section) {
  std::vector<std::string> names;
  int32_t count = ini.ReadInteger(section, "Count", -1);
  if (count == -1) {
    names.emplace_back("Default");
    return names;
  }
  // The names sit under the keys "0", "1" and so on. A missing key reads as the name "0", and any
  // negative count other than -1 gives an empty list.
  for (int32_t i = 0; i < count; ++i) names.push_back(ini.ReadString(section, std::to_string(i), "0"));
  return names;
}

void WriteListenerNames(TMemIniFile& ini, std::string_view section, const TStringList& namesNewestFirst) {
  int count = namesNewestFirst.Count();
  ini.WriteInteger(section, "Count", count);
  // The list comes newest first, so the index is reversed: of three names, key "0" gets element 2,
  // the oldest. The next load then adds them in their old order. Keys left from a longer list lie
  // beyond Count and are not read.
  for (int i = 0; i < count; ++i) ini.WriteString(section, std::to_string(i), namesNewestFirst[count - 1 - i]);
}

// The length 3 is given because a view made from the literal alone would end before the NUL and
// never search for it.
bool Storable(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// The address serves as an identity: DeliverMessage compares it with the listed objects before
// anything is called on it.
int64_t OwnerParam(const ListenerOwner* owner) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(owner)); }

}  // namespace

bool PostTrafficTotals(HandleId containerHandle, uint32_t message, const ListenerOwner* owner, uint64_t uploadBytes,
                       uint64_t downloadBytes) {
  // The totals travel as a pointer inside the message. Once posted they belong to the receiver,
  // and DeliverMessage frees them; when the post fails nobody else will, so they are deleted here.
  auto* totals = new TrafficTotals{uploadBytes, downloadBytes};
  if (PostMessage(containerHandle, message, reinterpret_cast<uintptr_t>(totals), OwnerParam(owner))) return true;
  delete totals;
  return false;
}

bool PostClientCount(HandleId containerHandle, uint32_t message, const ListenerOwner* owner, uint64_t count) {
  // The count fits into the message itself, so there is nothing to free, whether or not the post
  // succeeds.
  return PostMessage(containerHandle, message, static_cast<uintptr_t>(count), OwnerParam(owner));
}

serverContainer::serverContainer(ContainerParts parts) : parts_(std::move(parts)), loop_(Loop::Current()) {
  // Without a loop on this thread neither the timer nor the listeners' reports could be handled,
  // so construction fails here rather than later.
  if (loop_ == nullptr || handle_.GetHandle() == 0) {
    throw std::logic_error("the server container needs a running loop on its thread");
  }
  handle_.OnMessage = [this](Message& message) { OnHandleMessage(message); };
  // Dates are always "yyyy-mm-dd" / "hh:mm:ss" and floats use "." in this
  // engine (platform/DateTime, SysUtils), so there is no process-wide format
  // to set here. The TLS layer needs no static lock with OpenSSL 3.
  // The address getter holds settings that LoadSettings fills in.
  addressGetter_ = std::make_unique<ExternalAddressGetter>(*this);
  // Must exist before LoadSettings, which sets its limits and folder and lends its pointer to
  // every site and instance it creates.
  cache_ = std::make_unique<ProxyCache>();
  // Files a crash left in the cache folder are deleted once the listeners
  // are open (StartAll): however many there are, no client waits for them.
  cache_->HoldLeftoverRemoval(true);
  LoadSettings();
  if (parts_.createDynDns) dynDns_ = parts_.createDynDns(*this);
}

serverContainer::~serverContainer() {
  // The timer goes first, because OnTimer uses the address getter and the updater that are
  // released next.
  if (timerId_ != 0 && loop_ != nullptr && !loop_->Ended()) loop_->KillTimer(timerId_);
  timerId_ = 0;
  dynDns_.reset();
  addressGetter_.reset();
  // Every site and instance has been closed by StopAll; their listener
  // threads have ended, so what they posted is all queued by now.
  ProcessPendingMessages();
  // The lists are emptied after the drain, so the last totals and counts still find their sender
  // listed.
  listeners_.Sites().Clear();
  listeners_.ContentProxies().Clear();
  siteStartQueue_.clear();
  instanceStartQueue_.clear();
  handle_.ThreadDetach();
}

// Turns the loop by hand until the drain mark has come back. The limit of 1000 turns keeps the
// caller from being held forever if the mark does not arrive. It does nothing on another thread or
// once the loop has ended.
void serverContainer::ProcessPendingMessages() {
  if (loop_ == nullptr || loop_->Ended() || !loop_->IsInLoopThread()) return;
  drained_ = false;
  if (!handle_.PostMessage(kDrainMark)) return;
  // A msgQuit among the queued messages ends one turn early; the next turn
  // carries on behind it.
  for (int turn = 0; turn < 1000 && !drained_ && !loop_->Ended(); ++turn) loop_->RunOnce(0);
}

void serverContainer::OnHandleMessage(Message& message) {
  if (message.message == kDrainMark) {
    drained_ = true;
    return;
  }
  DeliverMessage(message);
}

void serverContainer::LoadSettings() {
  IniFileHandle ini("Default", "Default");
  // Without the settings object nothing is loaded: no listener is listed, not even "Default".
  if (ini.get() == nullptr) return;
  ReadStoredValues(*ini);

  // Opened before any site loads: the sites' client filters and log lines
  // ask it for every client's country.
  countryDatabase_ =
      ini->ReadString(kCountryDatabaseSection, kCountryDatabaseKey, std::string(kDefaultCountryDatabase));
  OpenCountryLookup(countryDatabase_);
  ReadIniSettings<AccountCheckSettings>(*ini, kServerDataSection, kAccountCheckFields, accountCheck_);
  PamAccountCheck::Engine().SetSettings(accountCheck_);

  // Passing false only queues the objects; StartAll opens them. A name that AddEntry refuses, such
  // as a duplicate, is skipped without stopping the load, and is then absent from the next save.
  for (const std::string& name : ReadListenerNames(*ini, kWebListenersSection)) AddReverseProxy(name, false);
  for (const std::string& name : ReadListenerNames(*ini, kContentWebListenersSection)) AddContentProxy(name, false);
}

void serverContainer::ReadStoredValues(const TMemIniFile& ini) {
  // This also runs after a failed save, so it starts from fresh defaults rather than from the
  // values that are to be undone. The default folder depends on where the program lies and is
  // therefore set before the file is read.
  cacheSettings_ = CacheSettings{};
  cacheSettings_.DiskCacheFolder = JoinFilePath(GetProgramFolder(), "cache");
  ReadIniSettings<CacheSettings>(ini, kServerDataSection, kCacheFields, cacheSettings_);
  // While this flag is set, the built-in table replaces whatever entries were read. SaveSettings
  // clears the flag, and from then on the stored entries count.
  if (cacheSettings_.VerifyFrequencyStandard) {
    cacheSettings_.VerifyFrequencyTypes.assign(std::begin(kStandardFrequencyTypes), std::end(kStandardFrequencyTypes));
  }
  // Limits before the folder: the index is read against them.
  cache_->SetSizeLimits(MiBToBytes(cacheSettings_.CacheSize), MiBToBytes(cacheSettings_.DiskCacheSize));
  cache_->SetMaxObjectSizes(MiBToBytes(cacheSettings_.CacheMaxFileSize),
                            MiBToBytes(cacheSettings_.DiskCacheMaxFileSize));
  cache_->SetDiskFolder(cacheSettings_.DiskCacheFolder);
  cache_->SetOverrideServerFrequency(cacheSettings_.VerifyFrequencyOverride);
  cache_->SetFrequencyTypes(cacheSettings_.VerifyFrequencyTypes);

  addressGetter_->urlList.SetCommaText(ini.ReadString(kServerDataSection, "IPGetterURLList", ""));
  addressGetter_->urlListTime = ini.ReadFloat(kServerDataSection, "IPGetterURLTime", 0);
  addressGetter_->serviceUrl = ini.ReadString(kServerDataSection, "IPGetterServiceURL", "");

  // Any number other than 0 turns the chain on; a missing key leaves it off.
  useProxyChain_ = ini.ReadInteger(kServerDataSection, "UseProxyChain", 0) != 0;
  proxyIP_ = ini.ReadString(kServerDataSection, "ProxyIP", "");
  proxyPort_ = ini.ReadString(kServerDataSection, "ProxyPort", "");
  proxyUsername_ = ini.ReadString(kServerDataSection, "ProxyUsername", "");
  // ScrambleText serves both directions: SaveSettings applies it when writing, and applying it
  // again here brings the text back. In memory the password is kept unscrambled.
  proxyPassword_ = ScrambleText(ini.ReadString(kServerDataSection, "ProxyPassword", ""));
}

bool serverContainer::SaveSettings() {
  IniFileHandle ini("Default", "Default");
  if (ini.get() == nullptr) return false;

  // From the first save on, the table (standard entries included) is read
  // from VerifyFrequencyTypes.
  cacheSettings_.VerifyFrequencyStandard = false;
  WriteIniSettings<CacheSettings>(*ini, kServerDataSection, kCacheFields, cacheSettings_);

  ini->WriteString(kServerDataSection, "IPGetterURLList", addressGetter_->urlList.CommaText());
  ini->WriteFloat(kServerDataSection, "IPGetterURLTime", addressGetter_->urlListTime);
  ini->WriteString(kServerDataSection, "IPGetterServiceURL", addressGetter_->serviceUrl);
  ini->WriteString(kCountryDatabaseSection, kCountryDatabaseKey, countryDatabase_);
  WriteIniSettings<AccountCheckSettings>(*ini, kServerDataSection, kAccountCheckFields, accountCheck_);

  WriteListenerNames(*ini, kWebListenersSection, listeners_.Sites().Names());
  WriteListenerNames(*ini, kContentWebListenersSection, listeners_.ContentProxies().Names());

  ini->WriteString(kServerDataSection, "UseProxyChain", BoolToStr(useProxyChain_));
  ini->WriteString(kServerDataSection, "ProxyIP", proxyIP_);
  ini->WriteString(kServerDataSection, "ProxyPort", proxyPort_);
  ini->WriteString(kServerDataSection, "ProxyUsername", proxyUsername_);
  ini->WriteString(kServerDataSection, "ProxyPassword", ScrambleText(proxyPassword_));
  // The undo below reads from this same ini object, so it depends on a failed SaveIniFile leaving
  // the old values in it.
  if (SaveIniFile(*ini)) return true;
  // The file keeps the values it had; so does the running engine.
  ReadStoredValues(*ini);
  return false;
}

template <class Interface>
bool serverContainer::AddEntry(ListenerList<Interface>& list, std::vector<Interface*>& queue,
                               const ListenerFactory<Interface>& factory, std::string_view name, bool startNow) {
  // Checked before the factory runs, so no object is made for a duplicate. It is also why the
  // result of list.Add further down can be ignored.
  if (list.Contains(name)) return false;
  // The name becomes part of the listener's settings file name.
  try {
    // Called for its exception alone: a name that cannot become part of a file name is refused
    // before anything is created.
    IniFileNameFor(name, "1");
  } catch (const std::invalid_argument&) {
    return false;
  }
  MadeListener<Interface> made =
      factory ? factory(name, ListenerServices{cache_.get(), handle_.GetHandle()}) : MadeListener<Interface>();
  Interface* object = made.Object().get();
  // Listed before it is opened, so that reports from the threads Open starts find their sender.
  // The raw pointer taken above stays valid after the move, because the list now holds the object.
  list.Add(name, std::move(made));
  if (object != nullptr) {
    if (startNow) {
      object->Open();
    } else {
      // The queue does not own the object; RemoveEntry takes the pointer out again when the
      // listener is removed before StartAll.
      queue.push_back(object);
    }
  }
  return true;
}

template <class Interface>
void serverContainer::RemoveEntry(ListenerList<Interface>& list, std::vector<Interface*>& queue,
                                  std::string_view name) {
  // This hold keeps the object alive until the function ends, although the list has let go of it.
  // The result is empty for an unknown name and also for a name listed without an object, which is
  // unlisted all the same.
  std::shared_ptr<Interface> object = list.Remove(name);
  if (!object) return;
  // Otherwise StartAll would open an object that may already be deleted.
  std::erase(queue, object.get());
  object->Close();
}

bool serverContainer::AddReverseProxy(std::string_view name, bool startNow) {
  return AddEntry(listeners_.Sites(), siteStartQueue_, parts_.createReverseProxy, name, startNow);
}
void serverContainer::RemoveReverseProxy(std::string_view name) {
  RemoveEntry(listeners_.Sites(), siteStartQueue_, name);
}

bool serverContainer::AddContentProxy(std::string_view name, bool startNow) {
  return AddEntry(listeners_.ContentProxies(), instanceStartQueue_, parts_.createContentProxy, name, startNow);
}
void serverContainer::RemoveContentProxy(std::string_view name) {
  RemoveEntry(listeners_.ContentProxies(), instanceStartQueue_, name);
}

void serverContainer::StartAll() {
  for (ReverseProxyInterface* site : siteStartQueue_) site->Open();
  for (ContentProxyInterface* instance : instanceStartQueue_) instance->Open();
  cache_->HoldLeftoverRemoval(false);
  // The check keeps a second call from setting a second timer.
  if (timerId_ == 0 && loop_ != nullptr) {
    timerId_ = loop_->SetTimer(kTimerInterval, [this] { OnTimer(); }, true);
  }
  std::string address = "0.0.0.0";
  FindPublicLocalAddress(address);
  // A machine that has a public address itself can update its domains at once; otherwise this is
  // left to the periodic refresh in OnTimer.
  if (IsExternalAddress(address)) {
    externalAddress_ = address;
    if (dynDns_) dynDns_->UpdateAddress(externalAddress_, false);
  }
}

void serverContainer::StopAll() {
  // Closed objects stay listed: SaveSettings below still needs their names, and the destructor's
  // drain still delivers their last reports.
  for (const auto& entry : listeners_.Sites().Entries()) {
    if (entry.object() != nullptr) entry.object()->Close();
  }
  for (const auto& entry : listeners_.ContentProxies().Entries()) {
    if (entry.object() != nullptr) entry.object()->Close();
  }
  SaveSettings();
}

bool serverContainer::SaveAfterChange(std::string_view serverName, std::string_view requestType) {
  // This watch spans all saves of the call, while the one inside the lambda covers a single owner.
  // So a site that fails to save is reverted without touching an instance of the same name, and
  // the failure still shows in the final result.
  IniSaveWatch saves;
  if (serverName != "notFound") {
    // A type with either word anywhere in it counts as a read, so nothing is written. This applies
    // only when a server is named; with "notFound" the container's own settings are saved whatever
    // the type.
    if (requestType.find("GET") != std::string_view::npos || requestType.find("ENABLED") != std::string_view::npos) {
      return true;
    }
    // A site and an instance may share the name: both are saved, and one
    // whose files could not take the change goes back to what they hold.
    auto save = [](ListenerOwner& owner) {
      IniSaveWatch ownerSaves;
      owner.SaveSettings();
      owner.SavePermissions();
      if (!ownerSaves.AllSaved()) owner.RevertToStored();
    };
    if (std::shared_ptr<ReverseProxyInterface> site = listeners_.Sites().Find(serverName)) save(*site);
    if (std::shared_ptr<ContentProxyInterface> instance = listeners_.ContentProxies().Find(serverName)) save(*instance);
  }
  // Reached even when an owner was reverted, and both return values are dropped because the outer
  // watch answers for them.
  if (dynDns_) dynDns_->SaveSettings();
  SaveSettings();
  return saves.AllSaved();
}

void serverContainer::SetCacheSizes(uint64_t memoryBytes, uint64_t diskBytes) {
  // The settings hold whole MiB, rounded down: one and a half is stored as 1, while the cache
  // works with the exact bytes until the settings are next read.
  cacheSettings_.CacheSize = static_cast<int64_t>(memoryBytes / kMiB);
  cacheSettings_.DiskCacheSize = static_cast<int64_t>(diskBytes / kMiB);
  cache_->SetSizeLimits(memoryBytes, diskBytes);
}

void serverContainer::GetCacheSizes(uint64_t& memoryBytes, uint64_t& diskBytes) const {
  // GetLimits fills four values at once; the two object limits are not wanted here and are
  // dropped.
  uint64_t memoryLargest = 0, diskLargest = 0;
  cache_->GetLimits(memoryBytes, diskBytes, memoryLargest, diskLargest);
}

void serverContainer::SetMaxObjectSizes(uint64_t memoryBytes, uint64_t diskBytes) {
  cacheSettings_.CacheMaxFileSize = static_cast<int64_t>(memoryBytes / kMiB);
  cacheSettings_.DiskCacheMaxFileSize = static_cast<int64_t>(diskBytes / kMiB);
  cache_->SetMaxObjectSizes(memoryBytes, diskBytes);
}

void serverContainer::GetMaxObjectSizes(uint64_t& memoryBytes, uint64_t& diskBytes) const {
  uint64_t memoryLimit = 0, diskLimit = 0;
  // Here the caller's variables take the last two places, which are the largest object sizes.
  cache_->GetLimits(memoryLimit, diskLimit, memoryBytes, diskBytes);
}

bool serverContainer::SetDiskCacheFolder(std::string_view folder) {
  // A line break would split the entry in the settings file. Checking first means a refused folder
  // changes neither the settings nor the cache.
  if (!Storable(folder)) return false;
  cacheSettings_.DiskCacheFolder = folder;
  cache_->SetDiskFolder(cacheSettings_.DiskCacheFolder);
  return true;
}

bool serverContainer::SetFrequencySettings(bool overrideServerFrequency, const TStringList& extensions,
                                           const TStringList& levels) {
  std::vector<std::string> entries;
  // Pairs are formed up to the end of the shorter list: "jpg", "css", "png" with "2", "5" give
  // "jpg*2" and "css*5", and "png" is left out.
  for (int i = 0; i < extensions.Count() && i < levels.Count(); ++i) {
    entries.push_back(extensions[i] + "*" + levels[i]);
  }
  if (!Storable(ToCommaText(entries))) return false;
  cacheSettings_.VerifyFrequencyTypes = entries;
  cacheSettings_.VerifyFrequencyOverride = overrideServerFrequency;
  cache_->SetOverrideServerFrequency(overrideServerFrequency);
  // The settings took their own copy above, so the cache can be given the vector itself; this has
  // to stay its last use.
  cache_->SetFrequencyTypes(std::move(entries));
  return true;
}

void serverContainer::GetFrequencySettings(bool& overrideServerFrequency, TStringList& extensions,
                                           TStringList& levels) const {
  overrideServerFrequency = cacheSettings_.VerifyFrequencyOverride;
  for (const std::string& entry : cacheSettings_.VerifyFrequencyTypes) {
    size_t star = entry.find('*');
    // An entry without a star has no level and is left out. Results are appended, so the caller
    // should pass empty lists.
    if (star == std::string::npos) continue;
    extensions.Add(entry.substr(0, star));
    levels.Add(entry.substr(star + 1));
  }
}

bool serverContainer::SetProxyChain(bool use, std::string_view address, std::string_view port,
                                    std::string_view userName, std::string_view password) {
  // The password is tested in its scrambled form, since that is what the file has to hold and
  // scrambling may produce a character the plain text lacks. All four are tested before the first
  // assignment, so a refusal changes nothing.
  if (!Storable(address) || !Storable(port) || !Storable(userName) || !Storable(ScrambleText(password))) return false;
  useProxyChain_ = use;
  proxyIP_ = address;
  proxyPort_ = port;
  proxyUsername_ = userName;
  proxyPassword_ = password;
  return true;
}

void serverContainer::GetProxyChain(bool& use, std::string& address, std::string& port, std::string& userName,
                                    std::string& password) const {
  use = useProxyChain_;
  address = proxyIP_;
  port = proxyPort_;
  userName = proxyUsername_;
  password = proxyPassword_;
}

void serverContainer::ApplyProxySettings(ProxyClientSettings& client) const {
  // With the chain off, the client keeps the proxy address and port it already had.
  if (useProxyChain_) {
    client.Proxy = proxyIP_;
    // An empty port, or one that is not a number, becomes 8080.
    client.ProxyPort = IntToStr(StrToIntDef(proxyPort_, 8080));
  }
  client.ProxyUsername = proxyUsername_;
  client.ProxyPassword = proxyPassword_;
}

int serverContainer::DeliverMessage(Message& message) {
  // A report names its sender; one that arrives after its sender was
  // removed finds it no longer listed and is dropped.
  const auto* owner = reinterpret_cast<const ListenerOwner*>(static_cast<intptr_t>(message.second));
  switch (message.message) {
    case msgHttpTraffic:
    case msgHttpsTraffic:
    case msgContentTraffic: {
      // Ownership is taken before the sender is looked up, so the totals are freed even when the
      // report is dropped.
      std::unique_ptr<TrafficTotals> totals(reinterpret_cast<TrafficTotals*>(message.first));
      if (!totals) return 1;
      if (message.message == msgContentTraffic) {
        // Listed only compares addresses and never follows the sender's pointer, which may belong
        // to a deleted object.
        if (ContentProxyInterface* instance = listeners_.ContentProxies().Listed(owner)) {
          instance->SetTraffic(totals->uploadBytes, totals->downloadBytes);
        }
      } else if (ReverseProxyInterface* site = listeners_.Sites().Listed(owner)) {
        if (message.message == msgHttpTraffic) {
          site->SetHttpTraffic(totals->uploadBytes, totals->downloadBytes);
        } else {
          site->SetHttpsTraffic(totals->uploadBytes, totals->downloadBytes);
        }
      }
      return 1;
    }
    case msgHttpClientCount:
      if (ReverseProxyInterface* site = listeners_.Sites().Listed(owner)) site->SetHttpClientCount(message.first);
      return 1;
    case msgHttpsClientCount:
      if (ReverseProxyInterface* site = listeners_.Sites().Listed(owner)) site->SetHttpsClientCount(message.first);
      return 1;
    case msgContentClientCount:
      if (ContentProxyInterface* instance = listeners_.ContentProxies().Listed(owner)) {
        instance->SetClientCount(message.first);
      }
      return 1;
    default:
      return 0;
  }
}

void serverContainer::OnTimer() {
  // One post per running listener, never retried: a listener that misses
  // this second takes the next one.
  const auto& sites = listeners_.Sites().Entries();
  // Counts down from the newest entry; testing before the decrement lets the unsigned index stop
  // after 0 and copes with an empty list.
  for (size_t i = sites.size(); i-- > 0;) {
    ReverseProxyInterface* site = sites[i].object();
    if (site == nullptr) continue;
    // A listener without a thread has no loop to post to, so its state is asked before its thread
    // id.
    if (site->IsHttpRunning()) PostMessage(site->HttpListenerThreadId(), msgListenerTick, tickCounter_);
    if (site->IsHttpsRunning()) PostMessage(site->HttpsListenerThreadId(), msgListenerTick, tickCounter_);
  }
  const auto& instances = listeners_.ContentProxies().Entries();
  for (size_t i = instances.size(); i-- > 0;) {
    ContentProxyInterface* instance = instances[i].object();
    if (instance != nullptr && instance->IsRunning()) {
      PostMessage(instance->ListenerThreadId(), msgListenerTick, tickCounter_);
    }
  }
  // The counter grows by kTimerInterval per tick, so the period is in the same unit and should be
  // a multiple of it. With an interval of 1000 and a period of 5000, for instance, this would hold
  // on every fifth tick.
  if (tickCounter_ % kExternalAddressPeriod == 0) {
    RefreshExternalAddress();
    if (dynDns_ && IsExternalAddress(externalAddress_)) {
      dynDns_->UpdateAddress(externalAddress_, false);
      dynDns_->SaveSettings();
    }
  }
  // Every second, so that a request hangs for 15 seconds at most.
  addressGetter_->CheckTimeout();
  if (dynDns_) dynDns_->CheckRequestTimeout();
  // Must be called exactly once per tick, because the give-back measures its settling time in
  // calls.
  heapGiveBack_.Tick();
  // Advanced last, so that every listener gets the same value within one tick.
  tickCounter_ += kTimerInterval;
}

}  // namespace ky
