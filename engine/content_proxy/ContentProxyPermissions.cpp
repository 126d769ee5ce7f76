// Content-proxy instance configuration: its life, the order of the loaders
// and savers, and the settings keys that are not list data (log, users,
// limits, keep-alive), described once as a table.
#include "engine/content_proxy/ContentProxyPermissions.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "common/SettingGroups.h"
#include "common/TextRoutines.h"
#include "engine/auth/ClientAuthentication.h"
#include "engine/settings/IniFileCache.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The rows of the section's keys that are not list data, in the order they
// are written: log, users, limits, keep-alive.
template <class Values>
void ReadGroup(const TMemIniFile& ini, std::span<const IniSetting<Values>> table, Values& values) {
  ReadIniSettings<Values>(ini, kCProxyServerDataSection, table, values);
}
template <class Values>
void WriteGroup(TMemIniFile& ini, std::span<const IniSetting<Values>> table, const Values& values) {
  WriteIniSettings<Values>(ini, kCProxyServerDataSection, table, values);
}

}  // namespace

// LoadErrorPages and SaveErrorPages both take their section from here, so changing the mapping
// would leave answers stored under the old section unread. "DEFAULT" shares the main section,
// while "Branch" gets "CProxyServerData-Branch".
std::string ContentProxyErrorPageSection(std::string_view instanceName) {
  if (SameText(instanceName, "Default") || SameText(instanceName, "*://Default")) {
    return std::string(kCProxyServerDataSection);
  }
  return std::string(kCProxyServerDataSection) + "-" + std::string(instanceName);
}

ContentProxyPermissions::ContentProxyPermissions(std::string instanceName)
    : instanceName_(std::move(instanceName)) {}

ContentProxyPermissions::~ContentProxyPermissions() { ClearDnsCaches(); }

// The header and the default-list report come last because both use the log, whose settings
// LoadSettings puts in place at the end of RevertToStored. Keeping them out of RevertToStored
// means that a later revert does not repeat them.
void ContentProxyPermissions::LoadAll() {
  RevertToStored();
  WriteElffHeaderAtLoad();
  if (UsesDefaultClientList()) ReportDefaultClientList();
}

void ContentProxyPermissions::RevertToStored() {
  // The country lookup is the engine's one database (CountryLookup.h),
  // opened by the server container; nothing to create per instance.
  LoadIPList();
  LoadCountryList();
  LoadDomainList();
  LoadFilterCountryList();
  LoadFilterDomainList();
  LoadCompression();
  LoadCacheExceptions();
  LoadErrorPages();
  LoadContentFilterSettings();
  LoadSettings();
}

void ContentProxyPermissions::SaveAll() {
  SaveIPList();
  SaveDomainList();
  SaveCountryList();
  SaveFilterCountryList();
  SaveFilterDomainList();
  SaveCompression();
  SaveErrorPages();
  SaveCacheExceptions();
  SaveContentFilterSettings();
  SaveSettings();
}

// SaveSettings still reads the log's settings after the file is closed, so closing must not
// discard them.
void ContentProxyPermissions::Close() {
  log_.CloseLogFile();
  SaveAll();
}

void ContentProxyPermissions::OnListenerSecond(uint64_t tickMilliseconds) {
  ResetBandwidthCounter();
  log_.FlushBufferedLines();
  // The tick must land exactly on a multiple: 600000 and 1200000 clear the caches, 601000 does
  // not. Zero is excluded because its remainder is 0 too.
  if (tickMilliseconds != 0 && tickMilliseconds % kDnsCacheClearPeriodMs == 0) ClearDnsCaches();
}

void ContentProxyPermissions::LoadSettings() {
  AccessLogSettings log;
  log.HTTPLogFile = DefaultAccessLogPath(instanceName_, instanceName_, false);
  log.HTTPLogFileELFF = DefaultAccessLogPath(instanceName_, instanceName_, true);
  UserSettings users;
  LimitSettings limits;
  KeepAliveSettings keepAlive;
  const bool read = WithInstanceFile(false, [&](TMemIniFile& ini) {
    std::error_code ignored;
    // The error_code overload keeps a folder that cannot be created from throwing and ending the
    // whole load step.
    std::filesystem::create_directories(AccessLogFolder(), ignored);
    // Any non-zero value selects kAuthBasicOrDigest. This runs before the user table is read, so a
    // type which that table supplies replaces it.
    users.AuthType = ini.ReadInteger(kCProxyServerDataSection, kAuthRequiredKey, 0) != 0 ? kAuthBasicOrDigest
                                                                                          : kAuthNone;
    ReadGroup<AccessLogSettings>(ini, kAccessLogFields, log);
    ReadGroup<UserSettings>(ini, kContentProxyUserFields, users);
    ReadGroup<LimitSettings>(ini, kLimitFields, limits);
    ReadGroup<KeepAliveSettings>(ini, kKeepAliveFields, keepAlive);
  });
  // The groups were read into locals, so a failed read leaves the settings in force untouched.
  if (!read) return;
  log_.SetSettings(std::move(log));
  SetAuthType(users.AuthType);
  users_.SetStored(users.AuthUserData);
  SetKeepAlive(keepAlive);
  limits_.Set(limits);
}

void ContentProxyPermissions::SaveSettings() {
  AccessLogSettings log = *log_.Settings();
  log.HTTPLogFile = ReplaceChar(log.HTTPLogFile, '*', '_');
  log.HTTPLogFileELFF = ReplaceChar(log.HTTPLogFileELFF, '*', '_');
  UserSettings users;
  users.AuthType = GetAuthType();
  users.AuthUserData = users_.Stored();
  // The shared pointers keep these snapshots alive and unchanged while they are written, even if
  // an administrator replaces the groups meanwhile. Gathering the values first also keeps the time
  // the ini file is held down to the writing.
  const std::shared_ptr<const LimitSettings> limits = limits_.Get();
  const std::shared_ptr<const KeepAliveSettings> keepAlive = keepAlive_.Get();
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    WriteGroup<AccessLogSettings>(ini, kAccessLogFields, log);
    WriteGroup<UserSettings>(ini, kContentProxyUserFields, users);
    WriteGroup<LimitSettings>(ini, kLimitFields, *limits);
    WriteGroup<KeepAliveSettings>(ini, kKeepAliveFields, *keepAlive);
  });
}

}  // namespace ky
