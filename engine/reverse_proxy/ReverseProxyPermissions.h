// The complete configuration of one reverse-proxy site: its ordered URL
// rules (the default rule "*://Default" always last), connection options,
// compression and cache-exception settings, custom error pages, the
// host-name cache, the back-end server pool, the client filters and the
// rewrite and anti-hot-link rules.
//
// A request's path through it: the client filters admit the client
// (GetClientFilterSet, with the country from LookUpCountry); RewriteURL
// rewrites the URL; FindURLRule matches it against the published rule list;
// IsHotLinkBlocked tests the referer; ChooseBackEnd (or its sticky and
// keep-current forms) draws a server for the matched rule from the pool's
// published server lists; RewriteHeaders rewrites both header blocks; the
// matched rule's access log takes the request's lines. Only that last step
// takes a lock the administration side also takes (the rule's log lock,
// held for a log settings change or a file open, never across a save).
//
// The administration side (service thread) changes the configuration under
// the group locks; the request path never waits for it. Rule matching reads
// an immutable snapshot of the rule list that is replaced after every change
// of the list, and a rule taken from it stays valid for as long as the
// caller holds it, even after the administrator deleted it. Options,
// compression, filter lists and rewrite groups are snapshots too.
//
// Lock order wherever several are held: the global ini lock, the server
// list lock, a settings group's lock, the rule-list lock, one rule's own lock.
// The filter lists' lock and a rule's log lock are only ever taken alone
// or right under the ini lock.
//
// Implementation by concern: ReverseProxyPermissions.cpp (rule list),
// ReverseProxyPermissionsLoadSave.cpp, UrlRuleMatching.cpp, SiteServers.cpp,
// UrlRuleAdministration.cpp, SiteOptions.cpp, CompressionSettings.cpp
// (compression, cache exceptions, error pages), SiteFilters.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/StringList.h"
#include "common/SettingGroups.h"
#include "engine/filters/ClientFilters.h"
#include "engine/settings/IniFileCache.h"
#include "engine/pipeline/ProxySettingGroups.h"
#include "engine/settings/PublishedSnapshot.h"
#include "engine/settings/SettingsGroup.h"
#include "engine/reverse_proxy/ReverseProxyServerPool.h"
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"
#include "engine/reverse_proxy/RewriteRules.h"
#include "platform/FileMask.h"

namespace ky {

// One rule as the matcher sees it: the URL split once when the list is
// published, so a request costs no parsing of rule URLs.
struct RuleListEntry {
  std::shared_ptr<ReverseProxyURLPermissions> Rule;
  std::string URL;
  std::string Scheme;    // up to and including "://"
  std::string Host;      // may hold "*" labels
  std::string HostMask;  // Host in host form (common/DomainMasks.h); empty: none
  std::string Path;      // with a trailing "/"
  TMask PathPrefix;      // Path, escapes decoded, followed by "*"
};

struct RuleListSnapshot {
  std::vector<RuleListEntry> Rules;  // in rule order; the default rule last
};

// Connection options of the site, read by connections when they are created
// and for each answer: the keep-alive group, link translation and cookies.
struct SiteOptions : KeepAliveSettings, LinkTranslationSettings {
  // Link translation on or off; when on, `contentFlag` tells whether the
  // body of that content type is translated too.
  bool TranslationForContentType(std::string_view contentType, bool& contentFlag) const;
};

class ReverseProxyPermissions : public ProxySettingGroups {
 public:
  using RulePtr = std::shared_ptr<ReverseProxyURLPermissions>;

  // Client addresses the host-name cache holds at most.
  static constexpr size_t kMaxHostNameCacheEntries = 65536;

  explicit ReverseProxyPermissions(std::string siteName);
  // The back-end choice draws from `random` (see ReverseProxyServerPool).
  ReverseProxyPermissions(std::string siteName, ReverseProxyServerPool::RandomSource random);
  ~ReverseProxyPermissions();
  ReverseProxyPermissions(const ReverseProxyPermissions&) = delete;
  ReverseProxyPermissions& operator=(const ReverseProxyPermissions&) = delete;

  const std::string& SiteName() const { return siteName_; }
  // "HTTPServerData" for the site "Default", else "HTTPServerData-<name>".
  std::string SiteSectionName() const { return ServerDataSectionName(siteName_); }

  // --- load and save (service thread) ---
  void LoadAll();         // when the site opens
  void SaveAll();         // after each administration change
  void SaveAllOnClose();  // when the site closes: also closes the rules' logs
  void LoadURLRuleList();
  void SaveURLRuleList();
  // What LoadAll reads, read again into the running site (after a save
  // that failed): the rule list becomes the stored one.
  void RevertToStored();
  // The rule URLs the settings file lists, the default rule left out.
  std::vector<std::string> StoredURLRuleList() const;
  // Every settings group but the rules (LoadAll's first part).
  void LoadSiteGroups();
  // A copy of the rule list, taken under its lock.
  std::vector<RulePtr> RulesNow() const;

  // --- the rule list ---
  // Creates a rule for the URL (normalised), appends it and, with `load`,
  // loads its settings. Answers the rule, or none for a URL that could
  // never be stored (it holds CR, LF or NUL).
  RulePtr AddURLRule(std::string_view url, bool load);
  // Takes the rule whose URL equals `url` exactly out of the list, closes
  // its log and erases its own section. Unknown URLs and the default rule
  // change nothing.
  void DeleteURLRule(std::string_view url);
  RulePtr FindURLRuleByName(std::string_view url) const;
  std::vector<std::string> GetURLRuleList() const;
  std::vector<std::string> GetURLNameList() const;
  // Deletes every rule not named (ignoring case; the default rule is kept)
  // and orders the rest as named, the default rule last when not named.
  void SetURLOrder(const std::vector<std::string>& urls);

  // --- matching (request path: no lock) ---
  std::shared_ptr<const RuleListSnapshot> GetRuleListSnapshot() const { return rules_.Load(); }
  // The first rule that matches the URL, trying parent URLs after it and,
  // with `fallback`, the default rule last. `matchedURL` receives the
  // matched rule's URL. Paths compare with every escape decoded once, the
  // URL's and the rules' alike, as servers read them. Exact: scheme
  // exactly, host and path as written but for letter case, no wildcards, no
  // parent steps. Reads `list`, or the current snapshot.
  RulePtr FindURLRule(std::string_view url, bool fallback, std::string* matchedURL, bool exact,
                      const RuleListSnapshot* list = nullptr) const;
  // The rule whose URL is `url` (normalised first); none without a match.
  RulePtr GetURLRule(std::string_view url, bool exact, const RuleListSnapshot* list = nullptr) const;
  // Zeroes every rule's bandwidth counter, at most once per second of the
  // given millisecond clock, however many listeners of the site call it.
  void ResetRuleBandwidth(uint64_t nowMilliseconds);
  // Writes every rule's buffered access-log lines (each listener's second).
  void FlushRuleLogs();

  // --- URL-rule administration (GET_URL_LIST ... SET_URL_DATA) ---
  std::string GetURLList() const;
  bool SetURLList(std::string_view commaText);
  bool AddURLData(std::string_view url);
  bool EditURLData(std::string_view url, std::string_view newURL);
  bool RemoveURLData(std::string_view url);
  std::string GetURLData(std::string_view url) const;
  bool SetURLData(std::string_view url, std::string_view commaText);

  // Called by the server pool, under its lock, when a server's key changed
  // (newKey) or the server was removed (no newKey): in every rule, the last
  // entry equal to oldKey without regard to case is replaced or removed.
  void UpdateRuleTargets(bool redirect, const std::string& oldKey, const std::optional<std::string>& newKey);

  // --- back-end servers (SiteServers.cpp; SET_SERVERS_DATA and friends) ---
  // Comma texts of the administration lines, in list order.
  std::string GetServersData() const;
  std::string GetRedirectServersData() const;
  // One administration edit (the text is the complete new list); with
  // `updateRules`, a server's key that the edit changed or removed is
  // renamed or removed in every rule's target list as well.
  void SetServersData(std::string_view text, bool updateRules);
  void SetRedirectServersData(std::string_view text, bool updateRules);
  // The 14-field connection options of the routed server the URL names, or "".
  std::string GetServerSettings(std::string_view url) const;
  void SetServerSettings(std::string_view url, std::string_view optionsText);
  FailoverSettings GetFailoverSettings() const { return serverPool_->GetFailoverSettings(); }
  void SetFailoverSettings(const FailoverSettings& settings) { serverPool_->SetFailoverSettings(settings); }
  // Health counters, pings and the listener's per-second failure reset.
  ReverseProxyServerPool& ServerPool() const { return *serverPool_; }

  // --- back-end choice for a matched rule (request path: no lock) ---
  // `rule` is the rule FindURLRule answered; its target lists are read as
  // they stand now. `tried` holds the lower-case keys of servers that already
  // failed for the request. The caller sets the starting values of `choice`
  // (see BackEndChoice); an empty host after the call means no server. A
  // request's `slot` holds the routed server chosen (ServerSlot).
  bool ChooseBackEnd(const ReverseProxyURLPermissions& rule, const std::vector<std::string>& tried,
                     BackEndChoice& choice, ServerSlot* slot = nullptr);
  // Sticky: the server whose id is `id` (the KyDomain cookie) when it is a
  // usable candidate, else as ChooseBackEnd.
  bool ChooseBackEndById(const ReverseProxyURLPermissions& rule, const std::vector<std::string>& tried,
                         std::string_view id, BackEndChoice& choice, ServerSlot* slot = nullptr);
  // Keeps the back-end already in `choice` while it is a healthy candidate;
  // else as ChooseBackEnd, or an empty host with `noFallback`.
  bool ChooseBackEndKeepingCurrent(const ReverseProxyURLPermissions& rule, const std::vector<std::string>& tried,
                                   bool noFallback, BackEndChoice& choice, ServerSlot* slot = nullptr);

  // --- connection options and host-name cache (SiteOptions.cpp) ---
  void LoadOptions();
  void SaveOptions();
  // Replaced whole (Update).
  SettingsGroup<SiteOptions>& Options() { return options_; }
  const SettingsGroup<SiteOptions>& Options() const { return options_; }
  void StoreHostName(std::string_view address, std::string_view hostName);
  std::string FindHostName(std::string_view address) const;
  void ClearHostNameCache();

  // --- rewrite and anti-hot-link rules (RewriteRules.h; compiled when set) ---
  void SetRegExRules(bool enabled, std::string_view rulesText, bool includeDomain) {
    rewriteRules_.SetRegExRules(enabled, rulesText, includeDomain);
  }
  void GetRegExRules(bool& enabled, std::string& rulesText, bool& includeDomain) const {
    rewriteRules_.GetRegExRules(enabled, rulesText, includeDomain);
  }
  void SetHeaderRewriteRules(bool enabled, std::string_view requestRules, bool lineByLine,
                             std::string_view responseRules) {
    rewriteRules_.SetHeaderRewriteRules(enabled, requestRules, lineByLine, responseRules);
  }
  void GetHeaderRewriteRules(bool& enabled, std::string& requestRules, bool& lineByLine,
                             std::string& responseRules) const {
    rewriteRules_.GetHeaderRewriteRules(enabled, requestRules, lineByLine, responseRules);
  }
  void SetAntiHotlinkSettings(bool enabled, std::string_view extensions, std::string_view whitelist) {
    rewriteRules_.SetAntiHotlinkSettings(enabled, extensions, whitelist);
  }
  void GetAntiHotlinkSettings(bool& enabled, std::string& extensions, std::string& whitelist) const {
    rewriteRules_.GetAntiHotlinkSettings(enabled, extensions, whitelist);
  }
  static std::string TestRegEx(std::string_view rulesText, std::string_view url) {
    return RewriteRules::TestRegEx(rulesText, url);
  }
  // Request path (no lock): each call reads one whole published rule list.
  bool IsURLRewriteEnabled() const { return rewriteRules_.IsURLRewriteEnabled(); }
  bool RewriteURL(std::string_view host, std::string_view uri, std::string& query, std::string& path,
                  std::string& outHost) const {
    return rewriteRules_.RewriteURL(host, uri, query, path, outHost);
  }
  void GetHeaderRewriteState(bool& requestActive, bool& responseActive) const {
    rewriteRules_.GetHeaderRewriteState(requestActive, responseActive);
  }
  void RewriteHeaders(bool request, std::vector<std::string>& lines) const {
    rewriteRules_.RewriteHeaders(request, lines);
  }
  bool IsHotLinkBlocked(std::string_view refererHost, std::string_view extension,
                        std::string_view requestHost) const {
    return rewriteRules_.IsHotLinkBlocked(refererHost, extension, requestHost);
  }
  // The compiled groups themselves, for a caller that applies one group
  // several times and wants the same rules each time.
  const RewriteRules& GetRewriteRules() const { return rewriteRules_; }

  // --- client access filters (ClientFilters.h; SiteFilters.cpp) ---
  // Request path (no lock): the filters as they stand now. The listener
  // asks NeedsCountry() and passes LookUpCountry's answer (CountryLookup.h)
  // or "-"; the connection asks again with the host name once its lookup
  // has ended.
  ClientFilters& Filters() { return clientFilters_; }
  const ClientFilters& Filters() const { return clientFilters_; }
  // Steps of LoadAll and of the saves: the three lists in the section
  // "HTTPServerData" of the site's file, under the ini lock.
  void LoadClientFilters();
  void SaveClientFilters();

  // --- compression, cache exceptions and custom error pages
  //     (ProxySettingGroups; CompressionSettings.cpp, kSiteErrorPageFields) ---
  void LoadCompressionSettings();
  void SaveCompressionSettings();
  void LoadCacheExceptions();
  void SaveCacheExceptions();
  void LoadErrorPages();
  void SaveErrorPages();

 private:
  // Publishes the rule list for the matcher; called with ruleListLock_ held
  // after every change of the list or of a rule's URL.
  void PublishRuleList();
  // Both saves after the ini lock is taken; `closing` also closes the logs.
  void SaveAllSteps(bool closing);
  // One load or save step on the site's file (WithListenerIniFile).
  bool WithSiteFile(bool write, const std::function<void(TMemIniFile&)>& f) {
    return WithListenerIniFile(siteName_, write, f);
  }

  // The server pool's storage steps of LoadAll and the saves: the server
  // lists in section "ServerData", the failover settings in the site's own
  // section, each under the site's ini file.
  void LoadServerLists();
  void SaveServerLists();
  void LoadFailoverSettings();
  void SaveFailoverSettings();
  void ResetServerFailures();

  const std::string siteName_;

  SettingsGroup<SiteOptions> options_;

  // URL rewrite, header rewrite and anti-hot-link: each group an immutable
  // compiled snapshot.
  RewriteRules rewriteRules_;

  // The three filter lists, with their own lock and published snapshot.
  ClientFilters clientFilters_;

  // Guards the host-name cache.
  mutable std::mutex hostNameLock_;
  std::map<std::string, std::string, std::less<>> hostNames_;

  // ServerList and RedirectServerList with their lock, the failover
  // settings and the request side's server snapshot. Its lock comes before
  // the rule-list lock: SetServersData renames rule targets while holding it.
  const std::unique_ptr<ReverseProxyServerPool> serverPool_;

  // Rule list: the administration side changes `ruleList_` under the lock
  // and publishes `rules_`; the request path reads only `rules_`.
  mutable std::recursive_mutex ruleListLock_;
  std::vector<RulePtr> ruleList_;
  // The rule added as "*://Default" first (by the load); it is never
  // removed, whatever other rules carry a default-like URL.
  RulePtr defaultRule_;
  PublishedSnapshot<RuleListSnapshot> rules_;
  std::atomic<uint64_t> lastBandwidthReset_{0};
};

}  // namespace ky
