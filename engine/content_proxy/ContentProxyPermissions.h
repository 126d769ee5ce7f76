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
// ContentProxyCompression.cpp. The settings groups are the shared ones
// (SettingGroups.h), each replaced whole: the access log (AccessLog.h), the
// users (ProxyUserGroup), the limits (ConnectionLimits), compression, error
// answers, keep-alive and the keyword filters.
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

#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "engine/log/AccessLog.h"
#include "engine/pipeline/CompressionTypes.h"
#include "engine/filters/ClientFilters.h"
#include "engine/settings/IniFileCache.h"
#include "engine/pipeline/ProxyLimits.h"
#include "engine/http/KeywordMatcher.h"
#include "engine/pipeline/ProxySettingGroups.h"
#include "engine/settings/PublishedSnapshot.h"
#include "engine/auth/ProxyUsers.h"
#include "engine/settings/SettingsGroup.h"

namespace ky {

class TMemIniFile;

inline constexpr std::string_view kCProxyServerDataSection = "CProxyServerData";

// "CProxyServerData" for the instances "Default" and "*://Default" (any
// case), else "CProxyServerData-<name>".
std::string ContentProxyErrorPageSection(std::string_view instanceName);

// The address list in effect while the file stores none: loopback and the
// private blocks of RFC 1918, admitted in mode 0.
extern const std::array<std::string_view, 4> kDefaultClientAddressPatterns;


class ContentProxyPermissions : public ProxySettingGroups {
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
  // What LoadAll reads, read again into the running instance (after a save
  // that failed).
  void RevertToStored();
  // Every saver in order: IP, domain, country lists; target country and
  // domain lists; compression, error answers, cache exceptions; keyword
  // filters; settings. Each writes the file.
  void SaveAll();
  // The log file written out and closed, then SaveAll.
  void Close();
  void LoadSettings();
  void SaveSettings();
  // Once a second from the listener thread.
  void ResetBandwidthCounter() { limits_.SetBandwidthBytes(0); }
  // From the listener's one-second tick: writes the access log's buffered
  // lines, and empties the DNS caches when the millisecond clock is a
  // non-zero multiple of kDnsCacheClearPeriodMs.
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

  // The client lists as they stand, and the country and host-name lists'
  // administration. The address list changes only through the four calls
  // below, which also end the default address list.
  ClientFilters& Filters() { return clientFilters_; }
  const ClientFilters& Filters() const { return clientFilters_; }
  void SetIPListMode(int32_t mode);
  void ClearIPList();
  // False for an invalid pattern; a listed one (ignoring case) answers true
  // and is not added again.
  bool AddIPListEntry(std::string_view pattern);
  // SET_CPROXY_IP_FIREWALL_MODE_DATA: mode and entries applied together;
  // false when some entry was refused (the others are kept).
  bool SetIPFilter(int32_t mode, const std::vector<std::string>& entries);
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
  // list when `checkDomain` (a numeric host, IsNumericHost, by `address`,
  // the one form of the address it connects to), then, while allowed and
  // with `checkCountry`, the country of `address` (looked up unless the
  // address is empty).
  bool CheckTargetAccess(std::string_view hostName, std::string_view address, bool checkDomain,
                         bool checkCountry) const;

  // The target lists ("FilterCountryList...", "FilterDomainList..."; their
  // address list is off).
  ClientFilters& TargetFilters() { return targetFilters_; }
  const ClientFilters& TargetFilters() const { return targetFilters_; }

  // The keyword filters (kContentFilterFields), replaced whole.
  SettingsGroup<ContentFilterSettings>& ContentFilters() { return contentFilter_; }
  const SettingsGroup<ContentFilterSettings>& ContentFilters() const { return contentFilter_; }
  // Both switches; each keyword text only when its filter is on (a text
  // whose filter is off is left as the caller had it).
  void GetFilterKeywords(bool& urlFilterEnabled, bool& contentFilterEnabled, std::string& urlKeywords,
                         std::string& contentKeywords) const;
  // Whether a request URL holds a keyword of the URL filter, as written or
  // percent-decoded (false while the filter is off).
  bool IsURLFiltered(std::string_view url) const;
  // The keyword texts of the current filter settings, compiled once per
  // settings change.
  struct CompiledKeywordFilters {
    std::shared_ptr<const ContentFilterSettings> Source;
    KeywordMatcher URLKeywords;
    KeywordMatcher ContentKeywords;
  };
  std::shared_ptr<const CompiledKeywordFilters> KeywordFilters() const;
  // Whether a CONNECT tunnel may reach `port` (kTunnelFields, read with
  // the filters).
  bool ConnectPortAllowed(std::string_view port) const;
  SettingsGroup<TunnelSettings>& Tunnels() { return tunnels_; }

  // The filter lists and the content filter's settings, each loaded and
  // saved on its own.
  void LoadFilterCountryList();
  void SaveFilterCountryList();
  void LoadFilterDomainList();
  void SaveFilterDomainList();
  void LoadContentFilterSettings();
  void SaveContentFilterSettings();

  // Bandwidth of the whole instance, per-connection rates and open requests
  // per client address (kLimitFields), with their counters.
  ConnectionLimits& Limits() { return limits_; }
  const ConnectionLimits& Limits() const { return limits_; }

  // ---- DNS caches (ContentProxyCaches.cpp) ----
  using ClientIPTicket = ConnectionLimits::Ticket;
  // Target host name -> the address found, or "-" after a failed lookup.
  void StoreHostAddress(std::string_view hostName, std::string_view address);
  std::string FindHostAddress(std::string_view hostName) const;  // empty: not cached
  // Client address -> host name found, or "-" after a failed lookup.
  void StoreHostName(std::string_view address, std::string_view hostName);
  std::string FindHostName(std::string_view address) const;  // empty: not cached
  void ClearDnsCaches();
  size_t GetHostAddressCacheSize() const { return hostAddresses_.Size(); }
  size_t GetHostNameCacheSize() const { return hostNames_.Size(); }

  // ---- compression, cache exceptions, error answers (ProxySettingGroups),
  //      keep-alive (ContentProxyCompression.cpp) ----
  std::shared_ptr<const KeepAliveSettings> GetKeepAlive() const { return keepAlive_.Get(); }
  void SetKeepAlive(const KeepAliveSettings& keepAlive) { keepAlive_.Set(keepAlive); }

  void LoadCompression();
  void LoadCacheExceptions();
  void LoadErrorPages();
  void SaveCompression();
  void SaveCacheExceptions();
  void SaveErrorPages();

  // ---- proxy users, authentication type ----
  ProxyUserGroup& Users() { return users_; }
  const ProxyUserGroup& Users() const { return users_; }
  int32_t GetAuthType() const { return authType_.load(std::memory_order_relaxed); }
  void SetAuthType(int32_t type) { authType_.store(type, std::memory_order_relaxed); }

  // ---- access log and screen log (the log group: AccessLog.h) ----
  void WriteElffHeaderAtLoad() { log_.WriteLoadHeader(); }
  // A trace line or "! " event line, shown under `client` on the screen log.
  void Log(std::string_view line, std::string_view client) { log_.Log(line, client); }
  // The writer itself, for the request-line builders of the connection.
  AccessLog& GetAccessLog() { return log_; }
  const AccessLog& GetAccessLog() const { return log_; }

 private:
  // Runs f(ini) on the instance file; a saver (`write`) writes the file
  // after it. Any failure ends the step quietly.
  bool WithInstanceFile(bool write, const std::function<void(TMemIniFile&)>& f) {
    return WithListenerIniFile(instanceName_, write, f);
  }
  // The log line and the stderr note of the default address list.
  void ReportDefaultClientList();

  const std::string instanceName_;

  // Client lists (IPList..., CountryList..., DomainList...) and target lists
  // (FilterCountryList..., FilterDomainList...; their address list is off).
  ClientFilters clientFilters_;
  ClientFilters targetFilters_{"Filter"};
  std::atomic<bool> defaultClientList_{false};

  SettingsGroup<ContentFilterSettings> contentFilter_;
  // Readers publish what they compiled (PublishedSnapshot: its guard is
  // visible to ThreadSanitizer, std::atomic<std::shared_ptr>'s is not).
  mutable PublishedSnapshot<CompiledKeywordFilters> keywordFilters_{nullptr};
  SettingsGroup<TunnelSettings> tunnels_;
  SettingsGroup<KeepAliveSettings> keepAlive_;

  ProxyUserGroup users_;
  std::atomic<int32_t> authType_{0};

  ConnectionLimits limits_{kMaxClientIPEntries};

  BoundedTextCache hostAddresses_{kMaxDnsCacheEntries};  // forward: host -> address
  BoundedTextCache hostNames_{kMaxDnsCacheEntries};      // reverse: address -> host

  AccessLog log_{ProxyKind::ContentProxy};
};

}  // namespace ky
