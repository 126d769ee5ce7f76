// Content-proxy instance configuration: its life, the order of the loaders
// and savers, and the settings keys that are not list data (log, users,
// limits, keep-alive), described once as a table.
#include "engine/content_proxy/ContentProxyPermissions.h"

#include <exception>
#include <filesystem>
#include <iostream>

#include "common/TextRoutines.h"
#include "engine/core/IniFileCache.h"
#include "engine/core/IniSettingTable.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The settings keys as they sit in the file.
struct SettingsIniValues {
  bool FileLoggingEnabled = false;
  bool ScreenLoggingEnabled = false;
  int32_t HTTPLogMode = 0;
  std::string HTTPLogFile;
  std::string HTTPLogFileELFF;
  int32_t LogFileRotationDay = 0;
  int32_t LogFileRotationHour = 0;
  std::string LogCounter;
  std::array<bool, kLogFieldCount> LogFieldSwitches = kDefaultLogFieldSwitches;
  int32_t AuthType = 0;
  std::string AuthUserData;
  int64_t Bandwidth = 0;
  int64_t ULBWLimit = 0;
  int64_t DLBWLimit = 0;
  int32_t ConnectionsPerIP = 0;
  bool KeepAliveEnabled = true;
  int32_t KeepAliveTimeout = 300;
  int32_t RequestTimeout = 180;
};

// In the order the keys are written. Entries without a fallback take the
// value put into the struct before the read: the log paths (from the
// instance name), the switches and AuthType (3 while the older key
// AuthRequired is set, else 0).
const IniSetting<SettingsIniValues> kSettings[] = {
    {"FileLoggingEnabled", &SettingsIniValues::FileLoggingEnabled, "0"},
    {"ScreenLoggingEnabled", &SettingsIniValues::ScreenLoggingEnabled, "0"},
    {"HTTPLogMode", &SettingsIniValues::HTTPLogMode, "0"},
    {"HTTPLogFile", &SettingsIniValues::HTTPLogFile, std::nullopt},
    {"HTTPLogFileELFF", &SettingsIniValues::HTTPLogFileELFF, std::nullopt},
    {"LogFileRotationDay", &SettingsIniValues::LogFileRotationDay, "0"},
    {"LogFileRotationHour", &SettingsIniValues::LogFileRotationHour, "0"},
    {"LogCounter", &SettingsIniValues::LogCounter, ""},
    {"LogField ", &SettingsIniValues::LogFieldSwitches, std::nullopt},
    {"AuthType", &SettingsIniValues::AuthType, std::nullopt},
    {"AuthUserData", &SettingsIniValues::AuthUserData, ""},
    {"Bandwidth", &SettingsIniValues::Bandwidth, "0"},
    {"ULBWLimit", &SettingsIniValues::ULBWLimit, "0"},
    {"DLBWLimit", &SettingsIniValues::DLBWLimit, "0"},
    {"ConnectionsPerIP", &SettingsIniValues::ConnectionsPerIP, "0"},
    {"Keep-Alive Enabled", &SettingsIniValues::KeepAliveEnabled, "1"},
    {"Keep-Alive Timeout", &SettingsIniValues::KeepAliveTimeout, "300"},
    {"Request Timeout", &SettingsIniValues::RequestTimeout, "180"},
};

// Read only, to choose the default of AuthType in files of older versions.
constexpr std::string_view kAuthRequiredKey = "AuthRequired";

}  // namespace

std::string ContentProxyErrorPageSection(std::string_view instanceName) {
  if (SameText(instanceName, "Default") || SameText(instanceName, "*://Default")) {
    return std::string(kCProxyServerDataSection);
  }
  return std::string(kCProxyServerDataSection) + "-" + std::string(instanceName);
}

ContentProxyPermissions::ContentProxyPermissions(std::string instanceName)
    : instanceName_(std::move(instanceName)) {}

ContentProxyPermissions::~ContentProxyPermissions() { ClearDnsCaches(); }

void ContentProxyPermissions::WithInstanceFile(bool write, const std::function<void(TMemIniFile&)>& f) {
  try {
    IniFileHandle ini(instanceName_, "1");
    if (ini.get() == nullptr) return;
    f(*ini);
    if (write) ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

void ContentProxyPermissions::LoadAll() {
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
  WriteElffHeaderAtLoad();
  if (UsesDefaultClientList()) ReportDefaultClientList();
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

void ContentProxyPermissions::Close() {
  CloseLogFile();
  SaveAll();
}

void ContentProxyPermissions::OnListenerSecond(uint64_t tickMilliseconds) {
  ResetBandwidthCounter();
  if (tickMilliseconds != 0 && tickMilliseconds % kDnsCacheClearPeriodMs == 0) ClearDnsCaches();
}

void ContentProxyPermissions::LoadSettings() {
  SettingsIniValues values;
  values.HTTPLogFile = DefaultAccessLogPath(instanceName_, instanceName_, false);
  values.HTTPLogFileELFF = DefaultAccessLogPath(instanceName_, instanceName_, true);
  bool read = false;
  WithInstanceFile(false, [&](TMemIniFile& ini) {
    std::error_code ignored;
    std::filesystem::create_directories(AccessLogFolder(), ignored);
    values.AuthType = ini.ReadInteger(kCProxyServerDataSection, kAuthRequiredKey, 0) != 0 ? cpAuthBasicOrDigest
                                                                                           : cpAuthNone;
    ReadIniSettings<SettingsIniValues>(ini, kCProxyServerDataSection, kSettings, values);
    read = true;
  });
  if (!read) return;
  // The mode and both paths before file logging opens the file.
  SetHTTPLogMode(values.HTTPLogMode);
  SetScreenLoggingEnabled(values.ScreenLoggingEnabled);
  SetHTTPLogFile(values.HTTPLogFile);
  SetHTTPLogFileELFF(values.HTTPLogFileELFF);
  SetFileLoggingEnabled(values.FileLoggingEnabled);
  SetLogFileRotationDay(values.LogFileRotationDay);
  SetLogFileRotationHour(values.LogFileRotationHour);
  SetLogRotationStamp(values.LogCounter);
  log_.SetLogFieldSwitches(values.LogFieldSwitches);
  SetAuthType(values.AuthType);
  ParseUsers(values.AuthUserData);
  SetKeepAliveSettings(values.KeepAliveEnabled, values.KeepAliveTimeout, values.RequestTimeout);
  SetBandwidth(values.Bandwidth);
  SetULBWLimit(values.ULBWLimit);
  SetDLBWLimit(values.DLBWLimit);
  SetConnectionsPerIP(values.ConnectionsPerIP);
}

void ContentProxyPermissions::SaveSettings() {
  SettingsIniValues values;
  const AccessLogSettings log = log_.GetSettings();
  values.FileLoggingEnabled = log.FileLoggingEnabled;
  values.ScreenLoggingEnabled = log.ScreenLoggingEnabled;
  values.HTTPLogMode = log.HTTPLogMode;
  values.HTTPLogFile = ReplaceChar(log.HTTPLogFile, '*', '_');
  values.HTTPLogFileELFF = ReplaceChar(log.HTTPLogFileELFF, '*', '_');
  values.LogFileRotationDay = log.LogFileRotationDay;
  values.LogFileRotationHour = log.LogFileRotationHour;
  values.LogCounter = log.LogCounter;
  values.LogFieldSwitches = log.LogFieldSwitches;
  values.AuthType = GetAuthType();
  values.AuthUserData = GetAuthUserData();
  values.Bandwidth = GetBandwidth();
  values.ULBWLimit = GetULBWLimit();
  values.DLBWLimit = GetDLBWLimit();
  values.ConnectionsPerIP = GetConnectionsPerIP();
  GetKeepAliveSettings(values.KeepAliveEnabled, values.KeepAliveTimeout, values.RequestTimeout);
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    WriteIniSettings<SettingsIniValues>(ini, kCProxyServerDataSection, kSettings, values);
  });
}

}  // namespace ky
