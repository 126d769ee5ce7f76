// One URL rule of a reverse-proxy site: the back-end servers that serve a
// URL prefix (by server key), how clients authenticate and with which
// users, the bandwidth and per-client limits, path handling and the rule's
// log settings. Each rule keeps its settings in a section of its own in the
// site's settings file.
//
// Request-path readers (the connections) take no lock that the
// administration holds while it works: single values are atomics, lists
// (server keys, users) are immutable snapshots replaced whole under the
// rule's lock, and the per-client table has a small lock of its own.
// Implementation by concern: ReverseProxyURLPermissions.cpp (identity,
// accessors, settings section), RuleUsers.cpp, RuleLimits.cpp.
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

#include "engine/core/AccessLog.h"
#include "engine/core/IniSettingTable.h"
#include "engine/core/PublishedSnapshot.h"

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

// One user of a rule: names compare without regard to ASCII case, passwords
// exactly. Held in plain in memory, complemented in the file.
struct AuthUserEntry {
  std::string Name;
  std::string Password;

  bool operator==(const AuthUserEntry&) const = default;
};
using AuthUserList = std::vector<AuthUserEntry>;

// What one connection's request entered into a rule's per-client table, so
// that it leaves exactly that: nothing when it was not counted, and nothing
// when the table has been cleared since (limit set to 0 meanwhile).
struct ClientIPTicket {
  bool Counted = false;
  uint64_t Epoch = 0;
};

// The log settings of a rule, all guarded by its log lock.
using RuleLogSettings = AccessLogSettings;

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
  // URL without its scheme gives that older name.
  std::string SectionName(const TMemIniFile* forReading) const;
  void Load();             // LoadSettings, then the W3C header when logging in mode 2
  void Save();             // SaveSettings
  void CloseLogAndSave();  // at site stop
  void LoadSettings();
  void SaveSettings();
  // Erases the rule's section; never the site's own section nor the shared
  // "HTTPServerData" of the default rule.
  void DeleteSettings();

  // --- log settings (the log's lock) ---
  int32_t GetHTTPLogMode() const;
  void SetHTTPLogMode(int32_t mode);
  bool GetFileLoggingEnabled() const;
  void SetFileLoggingEnabled(bool enabled);  // closes, and reopens when on
  bool GetScreenLoggingEnabled() const;
  void SetScreenLoggingEnabled(bool enabled);  // off empties the screen log
  std::string GetHTTPLogFile() const;
  void SetHTTPLogFile(std::string path);
  std::string GetHTTPLogFileELFF() const;
  void SetHTTPLogFileELFF(std::string path);
  int32_t GetLogFileRotationDay() const;
  void SetLogFileRotationDay(int32_t days);
  int32_t GetLogFileRotationHour() const;
  void SetLogFileRotationHour(int32_t hours);
  std::string GetLogCounter() const;
  void SetLogCounter(std::string counter);
  RuleLogSettings GetLogSettings() const;
  void LockLog() { accessLog_.LockLog(); }
  void UnlockLog() { accessLog_.UnlockLog(); }
  bool OpenLogFile() { return accessLog_.OpenLogFile(); }
  void CloseLogFile() { accessLog_.CloseLogFile(); }
  bool IsRotationDue() const { return accessLog_.IsRotationDue(); }
  std::string GetLogFields() const { return accessLog_.GetLogFields(); }
  void SetLogFields(std::string_view text) { accessLog_.SetLogFields(text); }
  // --- log writers and screen log ---
  void Log(std::string_view line, std::string_view source) { accessLog_.Log(line, source); }
  void WriteAccessLog(std::string_view line) { accessLog_.WriteAccessLog(line); }
  std::string WriteElffHeader(bool toFile) { return accessLog_.WriteElffHeader(toFile); }
  void AddScreenLine(std::string_view text) { accessLog_.AddScreenLine(text); }
  ScreenLogRead GetLogText(int64_t lastReadTime) const { return accessLog_.GetLogText(lastReadTime); }
  void ClearScreenLog() { accessLog_.ClearScreenLog(); }
  // The connection's request lines (it tests its own copy of the mode):
  // WriteRequestRecord, WriteTraceLine and WriteRefusal.
  AccessLog& RuleAccessLog() { return accessLog_; }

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

  // --- users (RuleUsers.cpp) ---
  bool AuthUserExists(std::string_view name) const;
  std::string GetAuthUserList() const;  // comma text of the names
  // False for a name that exists, is empty or holds "*".
  bool AddAuthUser(std::string_view name, std::string_view password);
  bool RemoveAuthUser(std::string_view name);
  bool SetAuthUserPassword(std::string_view name, std::string_view password);
  // The first entry of that name decides; the password compares in
  // constant time. An empty name never matches.
  bool CheckUser(std::string_view name, std::string_view password) const;
  std::string GetUserPassword(std::string_view name) const;
  std::string ExportUsers() const;
  bool ImportUsers(std::string_view text, std::string& message);
  std::string GetAuthUserData() const;  // comma text, passwords scrambled
  void SetAuthUserData(std::string_view text);
  std::shared_ptr<const AuthUserList> AuthUsersSnapshot() const { return authUsers_.Load(); }

  // --- limits (RuleLimits.cpp) ---
  // Kilobytes per second; 0 or negative means no limit.
  int64_t GetBandwidth() const { return bandwidth_.load(std::memory_order_relaxed); }
  void SetBandwidth(int64_t kilobytes) { bandwidth_.store(kilobytes, std::memory_order_relaxed); }
  int64_t GetULBWLimit() const { return ulbwLimit_.load(std::memory_order_relaxed); }
  void SetULBWLimit(int64_t kilobytes) { ulbwLimit_.store(kilobytes, std::memory_order_relaxed); }
  int64_t GetDLBWLimit() const { return dlbwLimit_.load(std::memory_order_relaxed); }
  void SetDLBWLimit(int64_t kilobytes) { dlbwLimit_.store(kilobytes, std::memory_order_relaxed); }
  int32_t GetConnectionsPerIP() const { return connectionsPerIP_.load(std::memory_order_relaxed); }
  // 0 or negative: no limit, and the per-client table is emptied.
  void SetConnectionsPerIP(int32_t limit);
  // Adds to this second's count; true when the rule's budget is used up.
  // Never true while the rule has no limit.
  bool AddBandwidthBytes(int64_t bytes);
  bool IsBandwidthExceeded() const;
  void SetBandwidthBytes(int64_t value) { bandwidthBytes_.store(value, std::memory_order_relaxed); }
  int64_t GetBandwidthBytes() const { return bandwidthBytes_.load(std::memory_order_relaxed); }
  // Counts one open request of the address; answers whether it is within
  // the limit. A refused request stays counted until it leaves. The ticket
  // records what was counted.
  bool EnterClientIP(std::string_view address, ClientIPTicket& ticket);
  void LeaveClientIP(std::string_view address, ClientIPTicket& ticket);
  // Open requests counted for the address (0 when none).
  uint32_t GetClientIPCount(std::string_view address) const;
  size_t GetClientIPEntryCount() const;

  // --- path handling ---
  bool GetPreservePath() const { return preservePath_.load(std::memory_order_relaxed); }
  void SetPreservePath(bool preserve) { preservePath_.store(preserve, std::memory_order_relaxed); }

 private:
  // Writes the W3C header block at load when logging in mode 2.
  void WriteLoadHeader() { accessLog_.WriteLoadHeader(); }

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
  PublishedSnapshot<AuthUserList> authUsers_;

  std::atomic<int64_t> bandwidth_{0};
  std::atomic<int64_t> ulbwLimit_{0};
  std::atomic<int64_t> dlbwLimit_{0};
  std::atomic<int32_t> connectionsPerIP_{0};
  std::atomic<int64_t> bandwidthBytes_{0};
  // Guards the per-client table and its epoch only; never held by the
  // administration while it does anything else.
  mutable std::mutex bandwidthLock_;
  std::map<std::string, uint32_t, std::less<>> clientIPCounts_;
  uint64_t clientIPEpoch_ = 1;

  std::atomic<bool> preservePath_{false};
};

}  // namespace ky
