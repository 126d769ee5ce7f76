// The complete configuration and shared run-time state of one content-proxy
// (forward proxy) instance, apart from the listener's own settings: client
// access lists, target filters and keyword filters, proxy users and the
// authentication type, bandwidth and per-connection limits, keep-alive
// settings, compression, cache exceptions, error answers, the DNS result
// caches and the per-address request table, and the access log with its
// screen log.
//
// The instance keeps it all in section "CProxyServerData" of its ini file
// (GetIniFile(instance name, "1")); the error answers of an instance not
// named "Default" live in "CProxyServerData-<name>".
//
// Threads: the service thread (instance open and close, administration
// commands) changes members; the listener thread and the workers read them
// for every connection and request. Readers on the request path take no
// lock the administration holds while it works: lists and grouped settings
// are immutable snapshots replaced whole, single values are atomics, and
// the per-address table and the caches each have a small lock of their own.
// Every loader and saver holds the ini file (and with it the global ini
// lock) for its own step only.
//
// Client address list: an instance whose file has never stored one admits
// only loopback and private (10/8, 172.16/12, 192.168/16) clients, says so
// in its log when it opens, and stores no address list until the
// administrator sets one.
//
// Implementation by concern: ContentProxyPermissions.cpp (life, load and
// save order, settings keys), ContentProxyClientAccess.cpp,
// ContentProxyTargetFilters.cpp, ContentProxyCaches.cpp,
// ContentProxyCompression.cpp, ContentProxyUsers.cpp; the access log is the
// shared writer (AccessLog.h), reached through the forwarders below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/StringList.h"
#include "engine/core/AccessLog.h"
#include "engine/core/ClientFilters.h"
#include "engine/core/ProxyLimits.h"
#include "engine/core/ProxyUsers.h"
#include "engine/core/PublishedSnapshot.h"

namespace ky {

class TMemIniFile;

inline constexpr std::string_view kCProxyServerDataSection = "CProxyServerData";

// "CProxyServerData" for the instances "Default" and "*://Default" (any
// case), else "CProxyServerData-<name>".
std::string ContentProxyErrorPageSection(std::string_view instanceName);

// The address list in effect while the file stores none: loopback and the
// private blocks of RFC 1918, admitted in mode 0.
extern const std::array<std::string_view, 4> kDefaultClientAddressPatterns;

// AuthType values.
enum ContentProxyAuthType : int32_t {
  cpAuthNone = 0,
  cpAuthBasic = 1,
  cpAuthDigest = 2,
  cpAuthBasicOrDigest = 3,
  cpAuthNTLM = 4,
};

struct ContentFilterSettings {
  bool URLFilterEnabled = false;
  bool ContentFilterEnabled = false;
  std::string URLFilterKeywords;      // ";"-separated
  std::string ContentFilterKeywords;  // ";"-separated
};

struct ContentProxyCompression {
  int64_t MinSize = 0;  // bytes
  int64_t MaxSize = 0;  // bytes; 0 compresses nothing
  std::vector<std::string> Types;  // "type type ...*level" lines
  std::unordered_map<std::string, std::string> LevelByType;  // lower-cased type -> level, from Types
};

struct ContentProxyOptions {
  bool KeepAliveEnabled = true;
  int32_t KeepAliveTimeout = 300;  // seconds
  int32_t RequestTimeout = 180;    // seconds
  std::vector<std::string> CacheExceptions;  // extensions, lower case, no dot
};

struct ContentProxyErrorPages {
  std::string Error401;
  std::string Error403;
  std::string Error404;
  std::string Error407;
};

class ContentProxyPermissions {
 public:
  // Bounds of the shared tables.
  static constexpr size_t kMaxClientIPEntries = 65536;
  static constexpr size_t kMaxDnsCacheEntries = 65536;
  // The listener empties the DNS caches at this period of its tick clock.
  static constexpr uint64_t kDnsCacheClearPeriodMs = 600000;

  explicit ContentProxyPermissions(std::string instanceName);
  // Does not close the log file: Close does.
  ~ContentProxyPermissions();
  ContentProxyPermissions(const ContentProxyPermissions&) = delete;
  ContentProxyPermissions& operator=(const ContentProxyPermissions&) = delete;

  const std::string& InstanceName() const { return instanceName_; }

  // ---- life (service thread) ----
  // Every loader in order: client lists (IP, country, domain), target lists
  // (country, domain), compression, cache exceptions, error answers,
  // keyword filters, settings; then the W3C header when logging in mode 2,
  // and the log line of the default client list when it is in effect.
  // Runs once per object: the list loaders append.
  void LoadAll();
  // Every saver in order: IP, domain, country lists; target country and
  // domain lists; compression, error answers, cache exceptions; keyword
  // filters; settings. Each writes the file.
  void SaveAll();
  // The log file written out and closed, then SaveAll.
  void Close();
  void LoadSettings();
  void SaveSettings();
  // Once a second from the listener thread.
  void ResetBandwidthCounter() { SetBandwidthCounter(0); }
  // From the listener's one-second tick: empties the DNS caches when the
  // millisecond clock is a non-zero multiple of kDnsCacheClearPeriodMs.
  void OnListenerSecond(uint64_t tickMilliseconds);

  // ---- client access lists (ContentProxyClientAccess.cpp) ----
  // Address, then country, then host-name list; the first refusal decides.
  // `hostName`: the forward-confirmed reverse name, "localhost" for
  // 127.0.0.1, "-" when the lookup failed, none while it still runs
  // (then Pending when the address and country lists admit the client and
  // the host-name list is on).
  ClientVerdict CheckClientAccess(std::string_view address, std::string_view country,
                                  std::optional<std::string_view> hostName) const;
  // Whether the listener must look up the client's country (else it passes
  // "-") and the connection the client's host name.
  bool NeedsCountry() const { return clientFilters_.NeedsCountry(); }
  bool NeedsHostName() const { return clientFilters_.NeedsHostName(); }
  // The country name of a client address, or "-".
  std::string LookUpCountry(std::string_view address) const;
  // True while the default address list is in effect (the file stores none
  // and the administrator has not set one).
  bool UsesDefaultClientList() const { return defaultClientList_.load(std::memory_order_relaxed); }

  int32_t GetIPListMode() const { return clientFilters_.GetIPListMode(); }
  void SetIPListMode(int32_t mode);
  void ClearIPList();
  // False for an invalid pattern; a listed one (ignoring case) answers true
  // and is not added again.
  bool AddIPListEntry(std::string_view pattern);
  void GetIPListData(TStringList& list) const { clientFilters_.GetIPListData(list); }
  int32_t GetCountryListMode() const { return clientFilters_.GetCountryListMode(); }
  void SetCountryListMode(int32_t mode) { clientFilters_.SetCountryListMode(mode); }
  void ClearCountryList() { clientFilters_.ClearCountryList(); }
  bool AddCountryListEntry(std::string_view name) { return clientFilters_.AddCountryListEntry(name); }
  void GetCountryListData(TStringList& list) const { clientFilters_.GetCountryListData(list); }
  int32_t GetDomainListMode() const { return clientFilters_.GetDomainListMode(); }
  void SetDomainListMode(int32_t mode) { clientFilters_.SetDomainListMode(mode); }
  void ClearDomainList() { clientFilters_.ClearDomainList(); }
  bool AddDomainListEntry(std::string_view mask) { return clientFilters_.AddDomainListEntry(mask); }
  void GetDomainListData(TStringList& list) const { clientFilters_.GetDomainListData(list); }
  // The SET_CPROXY_*_FIREWALL_MODE_DATA commands: mode and entries applied
  // together; false when some entry was refused (the others are kept).
  bool SetIPFilter(int32_t mode, const std::vector<std::string>& entries);
  bool SetCountryFilter(int32_t mode, const std::vector<std::string>& entries) {
    return clientFilters_.SetCountryFilter(mode, entries);
  }
  bool SetDomainFilter(int32_t mode, const std::vector<std::string>& entries) {
    return clientFilters_.SetDomainFilter(mode, entries);
  }
  void LoadIPList();
  void LoadCountryList();
  void LoadDomainList();
  void SaveIPList();
  void SaveCountryList();
  void SaveDomainList();

  // ---- target filters, keyword filters, per-connection limits
  //      (ContentProxyTargetFilters.cpp) ----
  // Whether each target list is on (mode not negative).
  void GetTargetFiltersEnabled(bool& domainFlag, bool& countryFlag) const;
  // Verdicts of one list; the host is lower-cased and a trailing dot
  // dropped first. A non-public target address (the empty text included)
  // is judged as "LAN Subnet"; the country "-" is refused in mode 0 only.
  bool MatchTargetDomain(std::string_view hostName) const;
  std::string LookUpTargetCountry(std::string_view address) const;
  bool MatchTargetCountry(std::string_view country, std::string_view address) const;
  // The connection's target check with one state of both lists: the domain
  // list when `checkDomain`, then, while allowed and with `checkCountry`,
  // the country of `address` (looked up unless the address is empty).
  bool CheckTargetAccess(std::string_view hostName, std::string_view address, bool checkDomain,
                         bool checkCountry) const;

  int32_t GetFilterCountryListMode() const { return targetFilters_.GetCountryListMode(); }
  void SetFilterCountryListMode(int32_t mode) { targetFilters_.SetCountryListMode(mode); }
  void ClearFilterCountryList() { targetFilters_.ClearCountryList(); }
  bool AddFilterCountryListEntry(std::string_view name) { return targetFilters_.AddCountryListEntry(name); }
  void GetFilterCountryListData(TStringList& list) const { targetFilters_.GetCountryListData(list); }
  bool SetFilterCountryFilter(int32_t mode, const std::vector<std::string>& entries) {
    return targetFilters_.SetCountryFilter(mode, entries);
  }
  int32_t GetFilterDomainListMode() const { return targetFilters_.GetDomainListMode(); }
  void SetFilterDomainListMode(int32_t mode) { targetFilters_.SetDomainListMode(mode); }
  void ClearFilterDomainList() { targetFilters_.ClearDomainList(); }
  bool AddFilterDomainListEntry(std::string_view mask) { return targetFilters_.AddDomainListEntry(mask); }
  void GetFilterDomainListData(TStringList& list) const { targetFilters_.GetDomainListData(list); }
  bool SetFilterDomainFilter(int32_t mode, const std::vector<std::string>& entries) {
    return targetFilters_.SetDomainFilter(mode, entries);
  }

  void GetContentFilterSettings(bool& urlFilterEnabled, bool& contentFilterEnabled, std::string& urlKeywords,
                                std::string& contentKeywords) const;
  void SetContentFilterSettings(bool urlFilterEnabled, bool contentFilterEnabled, std::string urlKeywords,
                                std::string contentKeywords);
  // Both switches; each keyword text only when its filter is on (a text
  // whose filter is off is left as the caller had it).
  void GetFilterKeywords(bool& urlFilterEnabled, bool& contentFilterEnabled, std::string& urlKeywords,
                         std::string& contentKeywords) const;
  std::shared_ptr<const ContentFilterSettings> GetContentFilterSnapshot() const { return contentFilter_.Load(); }
  // Whether a request URL holds a keyword of the URL filter (false while
  // the filter is off).
  bool IsURLFiltered(std::string_view url) const;

  // kB per second per connection; 0 or negative: no limit.
  int64_t GetULBWLimit() const { return ulbwLimit_.load(std::memory_order_relaxed); }
  void SetULBWLimit(int64_t kilobytes) { ulbwLimit_.store(kilobytes, std::memory_order_relaxed); }
  int64_t GetDLBWLimit() const { return dlbwLimit_.load(std::memory_order_relaxed); }
  void SetDLBWLimit(int64_t kilobytes) { dlbwLimit_.store(kilobytes, std::memory_order_relaxed); }
  // Open requests per client address; 0 or negative: no limit, and the
  // per-address table is emptied.
  int32_t GetConnectionsPerIP() const { return clientIPs_.GetLimit(); }
  void SetConnectionsPerIP(int32_t limit) { clientIPs_.SetLimit(limit); }

  void LoadFilterCountryList();
  void LoadFilterDomainList();
  void LoadContentFilterSettings();
  void SaveFilterCountryList();
  void SaveFilterDomainList();
  void SaveContentFilterSettings();

  // ---- per-address request table and DNS caches (ContentProxyCaches.cpp) ----
  using ClientIPTicket = ClientIPTable::Ticket;
  // One more open request of the address; false when it exceeds
  // ConnectionsPerIP (it stays counted until it leaves). The ticket records
  // what was counted; LeaveClientIP uncounts exactly that.
  bool EnterClientIP(std::string_view address, ClientIPTicket& ticket) { return clientIPs_.Enter(address, ticket); }
  void LeaveClientIP(std::string_view address, ClientIPTicket& ticket) { clientIPs_.Leave(address, ticket); }
  uint32_t GetClientIPCount(std::string_view address) const { return clientIPs_.Count(address); }
  size_t GetClientIPEntryCount() const { return clientIPs_.Size(); }
  // Target host name -> the address found, or "-" after a failed lookup.
  void StoreHostAddress(std::string_view hostName, std::string_view address);
  std::string FindHostAddress(std::string_view hostName) const;  // empty: not cached
  // Client address -> host name found, or "-" after a failed lookup.
  void StoreHostName(std::string_view address, std::string_view hostName);
  std::string FindHostName(std::string_view address) const;  // empty: not cached
  void ClearDnsCaches();
  size_t GetHostAddressCacheSize() const { return hostAddresses_.Size(); }
  size_t GetHostNameCacheSize() const { return hostNames_.Size(); }

  // ---- compression, cache exceptions, error answers, keep-alive
  //      (ContentProxyCompression.cpp) ----
  // The level text for a MIME type; "0": do not compress.
  std::string GetCompressionLevel(std::string_view mimeType) const;
  // Appends the text before and after the "*" of each line that has one.
  void GetCompressionTypes(TStringList& mimeTypes, TStringList& levels) const;
  // Lines "type*level" from entries of equal index, as many as the shorter
  // list holds.
  void SetCompressionTypes(const TStringList& mimeTypes, const TStringList& levels);
  void SetCompressionMinSize(int64_t bytes);
  void SetCompressionMaxSize(int64_t bytes);
  void GetCompressionSizes(int64_t& minSize, int64_t& maxSize) const;
  int GetCompressionTypeLineCount() const;
  std::string GetCompressionTypeLine(int index) const;
  void AddCompressionTypeLine(std::string_view line);
  std::shared_ptr<const ContentProxyCompression> GetCompressionSnapshot() const { return compression_.Load(); }

  bool IsCacheException(std::string_view extension) const;
  std::string GetCacheExceptions() const;  // each entry followed by one blank
  void SetCacheExceptions(std::string_view text);

  std::string GetError401Page() const;
  std::string GetError403Page() const;
  std::string GetError404Page() const;
  std::string GetError407Page() const;
  void SetError401Page(std::string text);
  void SetError403Page(std::string text);
  void SetError404Page(std::string text);
  void SetError407Page(std::string text);

  void GetKeepAliveSettings(bool& enabled, int32_t& keepAliveTimeout, int32_t& requestTimeout) const;
  void SetKeepAliveSettings(bool enabled, int32_t keepAliveTimeout, int32_t requestTimeout);

  void LoadCompression();
  void LoadCacheExceptions();
  void LoadErrorPages();
  void SaveCompression();
  void SaveCacheExceptions();
  void SaveErrorPages();

  // ---- proxy users, authentication type, bandwidth (ContentProxyUsers.cpp) ----
  // Replaces the users from the stored AuthUserData text.
  void ParseUsers(std::string_view storedText);
  // The stored form: passwords complemented.
  std::string GetAuthUserData() const;
  std::string GetAuthUserList() const;  // comma text of the names
  bool UserExists(std::string_view name) const;
  // False for a name that exists (any case), is empty or holds "*".
  bool AddAuthUser(std::string_view name, std::string_view password);
  bool RemoveAuthUser(std::string_view name);
  bool SetAuthUserPassword(std::string_view name, std::string_view password);
  bool CheckUser(std::string_view name, std::string_view password) const;
  std::string GetUserPassword(std::string_view name) const;
  std::string ExportUsers() const;
  bool ImportUsers(std::string_view text, std::string& message);
  int32_t GetAuthType() const { return authType_.load(std::memory_order_relaxed); }
  void SetAuthType(int32_t type) { authType_.store(type, std::memory_order_relaxed); }

  // kB per second for the whole instance; 0 or negative: no limit.
  int64_t GetBandwidth() const { return bandwidth_.load(std::memory_order_relaxed); }
  void SetBandwidth(int64_t kilobytes) { bandwidth_.store(kilobytes, std::memory_order_relaxed); }
  // Adds to this second's count; true when the budget is used up. Never
  // true while there is no limit.
  bool AddBandwidthBytes(int64_t bytes);
  bool IsBandwidthExceeded() const;
  void SetBandwidthCounter(int64_t bytes) { bandwidthBytes_.store(bytes, std::memory_order_relaxed); }

  // ---- access log and screen log ----
  int32_t GetHTTPLogMode() const { return log_.GetHTTPLogMode(); }
  void SetHTTPLogMode(int32_t mode) { log_.SetHTTPLogMode(mode); }
  bool GetFileLoggingEnabled() const { return log_.GetFileLoggingEnabled(); }
  void SetFileLoggingEnabled(bool enabled) { log_.SetFileLoggingEnabled(enabled); }
  bool GetScreenLoggingEnabled() const { return log_.GetScreenLoggingEnabled(); }
  void SetScreenLoggingEnabled(bool enabled) { log_.SetScreenLoggingEnabled(enabled); }
  std::string GetHTTPLogFile() const { return log_.GetHTTPLogFile(); }
  void SetHTTPLogFile(std::string path) { log_.SetHTTPLogFile(std::move(path)); }
  std::string GetHTTPLogFileELFF() const { return log_.GetHTTPLogFileELFF(); }
  void SetHTTPLogFileELFF(std::string path) { log_.SetHTTPLogFileELFF(std::move(path)); }
  int32_t GetLogFileRotationDay() const { return log_.GetLogFileRotationDay(); }
  void SetLogFileRotationDay(int32_t days) { log_.SetLogFileRotationDay(days); }
  int32_t GetLogFileRotationHour() const { return log_.GetLogFileRotationHour(); }
  void SetLogFileRotationHour(int32_t hours) { log_.SetLogFileRotationHour(hours); }
  std::string GetLogRotationStamp() const { return log_.GetLogCounter(); }
  void SetLogRotationStamp(std::string stamp) { log_.SetLogCounter(std::move(stamp)); }
  std::string GetLogFields() const { return log_.GetLogFields(); }
  void SetLogFields(std::string_view commaText) { log_.SetLogFields(commaText); }
  LogFieldSwitchArray GetLogFieldSwitches() const { return log_.GetLogFieldSwitches(); }
  void LockLog() { log_.LockLog(); }
  void UnlockLog() { log_.UnlockLog(); }
  std::string WriteElffHeader(bool toFile) { return log_.WriteElffHeader(toFile); }
  void WriteElffHeaderAtLoad() { log_.WriteLoadHeader(); }
  void WriteAccessLog(std::string_view line) { log_.WriteAccessLog(line); }
  // A trace line or "! " event line, shown under `client` on the screen log.
  void Log(std::string_view line, std::string_view client) { log_.Log(line, client); }
  void AddScreenLogLine(std::string_view text) { log_.AddScreenLine(text); }
  ScreenLogRead GetLogText(int64_t lastReadTime) const { return log_.GetLogText(lastReadTime); }
  void ClearScreenLog() { log_.ClearScreenLog(); }
  bool OpenLogFile() { return log_.OpenLogFile(); }
  void CloseLogFile() { log_.CloseLogFile(); }
  bool IsLogRotationDue() const { return log_.IsRotationDue(); }
  // The writer itself, for the request-line builders of the connection.
  AccessLog& GetAccessLog() { return log_; }

 private:
  // Runs f(ini) on the instance file; a saver (`write`) writes the file
  // after it. Any failure ends the step quietly.
  void WithInstanceFile(bool write, const std::function<void(TMemIniFile&)>& f);
  // The log line and the stderr note of the default address list.
  void ReportDefaultClientList();

  const std::string instanceName_;

  // Client lists (IPList..., CountryList..., DomainList...) and target lists
  // (FilterCountryList..., FilterDomainList...; their address list is off).
  ClientFilters clientFilters_;
  ClientFilters targetFilters_{"Filter"};
  std::atomic<bool> defaultClientList_{false};

  std::mutex contentFilterLock_;  // writers of the keyword settings
  PublishedSnapshot<ContentFilterSettings> contentFilter_;

  std::mutex optionsLock_;  // writers of keep-alive settings and cache exceptions
  PublishedSnapshot<ContentProxyOptions> options_;

  std::mutex compressionLock_;  // writers of the compression group
  PublishedSnapshot<ContentProxyCompression> compression_;

  mutable std::mutex errorPageLock_;
  ContentProxyErrorPages errorPages_;

  std::mutex userLock_;  // writers of the user list
  PublishedSnapshot<ProxyUserList> users_;
  std::atomic<int32_t> authType_{0};

  std::atomic<int64_t> bandwidth_{0};
  std::atomic<int64_t> bandwidthBytes_{0};
  std::atomic<int64_t> ulbwLimit_{0};
  std::atomic<int64_t> dlbwLimit_{0};
  ClientIPTable clientIPs_{kMaxClientIPEntries};

  BoundedTextCache hostAddresses_{kMaxDnsCacheEntries};  // forward: host -> address
  BoundedTextCache hostNames_{kMaxDnsCacheEntries};      // reverse: address -> host

  AccessLog log_{ProxyKind::ContentProxy};
};

}  // namespace ky
