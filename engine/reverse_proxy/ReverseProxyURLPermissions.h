// One URL rule of a reverse-proxy site: the back-end servers that serve a
// URL prefix (by server key), how clients authenticate and with which
// users, the bandwidth and per-client limits, path handling and the rule's
// log settings. Each rule keeps its settings in a section of its own in the
// site's settings file.
//
// Request-path readers (the connections) take no lock that the
// administration holds while it works: single values are atomics, groups
// and lists (limits, server keys, users) are immutable snapshots replaced
// whole under their own lock, and the per-client table has a small lock of
// its own. The settings section is read and written through the shared
// tables of the log, users and limits groups (SettingGroups.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log/AccessLog.h"
#include "common/SettingGroups.h"
#include "engine/pipeline/ProxyLimits.h"
#include "engine/auth/ProxyUsers.h"
#include "engine/settings/PublishedSnapshot.h"

namespace ky {

class ReverseProxyPermissions;
class TMemIniFile;

// "*://Default" or "Default", without regard to case.
bool IsDefaultRuleName(std::string_view name);
// The section of a site's own settings (given its name) or of a rule (given
// its URL): "HTTPServerData" for a default name, else "HTTPServerData-<name>".
std::string ServerDataSectionName(std::string_view name);
// Section of the compression and cache-exception keys in every site file.
inline constexpr std::string_view kHTTPServerDataSection = "HTTPServerData";

// What one connection's request entered into a rule's per-client table, so
// that it leaves exactly that.
using ClientIPTicket = ConnectionLimits::Ticket;

class ReverseProxyURLPermissions {
 public:
  // Open client addresses one rule counts at most; a new address beyond it
  // is admitted without being counted.
  static constexpr size_t kMaxClientIPEntries = 65536;

  ReverseProxyURLPermissions(std::string siteName, std::string ruleURL);
  ~ReverseProxyURLPermissions();
  ReverseProxyURLPermissions(const ReverseProxyURLPermissions&) = delete;
  ReverseProxyURLPermissions& operator=(const ReverseProxyURLPermissions&) = delete;

  // --- identity ---
  const std::string& SiteName() const { return siteName_; }
  std::string GetRuleURL() const { return *ruleURL_.Load(); }
  // Only the owning site renames a rule, under its rule-list lock.
  void SetRuleURL(std::string url) { ruleURL_.Publish(std::move(url)); }
  ReverseProxyPermissions* Owner() const { return owner_.load(); }
  void SetOwner(ReverseProxyPermissions* owner) { owner_.store(owner); }

  // --- settings section ---
  // "HTTPServerData" for the default rule, else "HTTPServerData-<rule URL>";
  // with `forReading`, a file that lacks that section but has one under the
  // URL without its scheme gives that one's name.
  std::string SectionName(const TMemIniFile* forReading) const;
  void Load();             // LoadSettings, then the W3C header when logging in mode 2
  void Save();             // SaveSettings
  void CloseLogAndSave();  // at site stop
  void LoadSettings();
  void SaveSettings();
  // Erases the rule's section; never the site's own section nor the shared
  // "HTTPServerData" of the default rule.
  void DeleteSettings();

  // --- the log group and its writers (AccessLog.h; the log's lock) ---
  void Log(std::string_view line, std::string_view source) { accessLog_.Log(line, source); }
  // The connection's request lines (WriteRequestRecord, WriteTraceLine and
  // WriteRefusal) and the log settings, replaced whole.
  AccessLog& RuleAccessLog() { return accessLog_; }
  const AccessLog& RuleAccessLog() const { return accessLog_; }

  // --- back-end server keys (ServerKeysLock for writers) ---
  std::vector<std::string> GetTargetServers() const { return *targetServers_.Load(); }
  std::vector<std::string> GetTargetRedirServers() const { return *targetRedirServers_.Load(); }
  // For the back-end choice: no copy, no lock.
  std::shared_ptr<const std::vector<std::string>> TargetServersSnapshot() const { return targetServers_.Load(); }
  std::shared_ptr<const std::vector<std::string>> TargetRedirServersSnapshot() const {
    return targetRedirServers_.Load();
  }
  // For the back-end choice: calls f(targetServers, targetRedirServers)
  // with both lists as they stand, without a lock or a shared write.
  template <class F>
  decltype(auto) VisitTargets(F&& f) const {
    return targetServers_.Visit([&](const std::vector<std::string>& servers) -> decltype(auto) {
      return targetRedirServers_.Visit(
          [&](const std::vector<std::string>& redirects) -> decltype(auto) { return f(servers, redirects); });
    });
  }
  void SetTargetServers(std::vector<std::string> keys);
  void SetTargetRedirServers(std::vector<std::string> keys);
  // Walks the keys from the last to the first; the first one equal to
  // `oldKey` without regard to ASCII case is replaced by `newKey`, or
  // removed when there is none. True when one was found.
  bool ReplaceTargetKey(bool redirect, std::string_view oldKey, const std::optional<std::string>& newKey);

  // --- authentication (AuthLock for writers) ---
  // 0 none, 1 Basic, 2 Digest, 3 Basic or Digest, 4 NTLM, 5 HTML form
  // against the rule's users, 6 HTML form against the host's accounts.
  int32_t GetAuthType() const { return authType_.load(std::memory_order_relaxed); }
  void SetAuthType(int32_t type) { authType_.store(type, std::memory_order_relaxed); }
  std::string GetAuthHTMLFormPath() const;
  void SetAuthHTMLFormPath(std::string path);

  // --- users ---
  ProxyUserGroup& Users() { return users_; }
  const ProxyUserGroup& Users() const { return users_; }

  // --- limits: bandwidth of the rule, per-connection rates, open requests
  //     per client address, with their counters ---
  ConnectionLimits& Limits() { return limits_; }
  const ConnectionLimits& Limits() const { return limits_; }

  // --- path handling ---
  bool GetPreservePath() const { return preservePath_.load(std::memory_order_relaxed); }
  void SetPreservePath(bool preserve) { preservePath_.store(preserve, std::memory_order_relaxed); }

 private:
  const std::string siteName_;
  PublishedSnapshot<std::string> ruleURL_;
  std::atomic<ReverseProxyPermissions*> owner_{nullptr};

  AccessLog accessLog_{ProxyKind::ReverseProxy};

  std::mutex serverKeysLock_;
  PublishedSnapshot<std::vector<std::string>> targetServers_;
  PublishedSnapshot<std::vector<std::string>> targetRedirServers_;

  mutable std::mutex authLock_;
  std::atomic<int32_t> authType_{0};
  std::string authHTMLFormPath_;
  ProxyUserGroup users_;

  ConnectionLimits limits_{kMaxClientIPEntries};

  std::atomic<bool> preservePath_{false};
};

}  // namespace ky
