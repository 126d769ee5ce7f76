// The settings groups both proxies keep, each one struct with its table of
// rows (SettingTable.h): the engine loads and saves a group through its
// table, the administration commands read their fields through the same
// rows, and the program's pages name the same fields. A group is replaced
// whole; where the two proxies really differ (the error answers they
// replace, the authentication types they know, their default ports) each
// has a table of its own over the same struct.
//
// The tables keep the order in which the keys are written: a file written
// before keeps its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/KyConstants.h"
#include "common/LogFieldSwitches.h"
#include "common/SettingTable.h"

namespace ky {

// ---- log: an access log's format, files, rotation and field switches ----
struct AccessLogSettings {
  int32_t HTTPLogMode = 0;  // 0 none, 1 the Pellion line format, 2 W3C extended
  bool FileLoggingEnabled = false;
  bool ScreenLoggingEnabled = false;
  std::string HTTPLogFile;      // path of the Pellion-format file
  std::string HTTPLogFileELFF;  // path of the W3C file
  int32_t LogFileRotationDay = 0;   // calendar days; 0 = off
  int32_t LogFileRotationHour = 0;  // hours beyond the days; 0 = off
  std::string LogCounter;           // stamp of the last rotation, or empty
  LogFieldSwitchArray LogFieldSwitches = kDefaultLogFieldSwitches;
};

// The two paths default to names made of the owner's name, put into the
// struct before the read; the switches keep the struct's values.
inline constexpr IniSetting<AccessLogSettings> kAccessLogFields[] = {
    {kFileLoggingEnabledKey, &AccessLogSettings::FileLoggingEnabled, "0", "fileLogsEnabled"},
    {kScreenLoggingEnabledKey, &AccessLogSettings::ScreenLoggingEnabled, "0", "screenLogsEnabled"},
    {kHTTPLogModeKey, &AccessLogSettings::HTTPLogMode, "0", "logFormat", SettingRange{0, 2}},
    {kHTTPLogFileKey, &AccessLogSettings::HTTPLogFile, std::nullopt, "logFile"},
    {kHTTPLogFileELFFKey, &AccessLogSettings::HTTPLogFileELFF, std::nullopt, "logFile"},
    {kLogFileRotationDayKey, &AccessLogSettings::LogFileRotationDay, "0", "logRotationDay"},
    {kLogFileRotationHourKey, &AccessLogSettings::LogFileRotationHour, "0", "logRotationHour"},
    {kLogCounterKey, &AccessLogSettings::LogCounter, ""},
    {"LogField ", &AccessLogSettings::LogFieldSwitches, std::nullopt, "logFieldsString"},
};

// ---- users: how clients authenticate, and the stored user list ----
struct UserSettings {
  // Site rules: 0 none, 1 Basic, 2 Digest, 3 Basic or Digest, 4 NTLM, 5 HTML
  // form against the rule's users, 6 HTML form against the host's accounts.
  // Content proxies know 0 to 4.
  int32_t AuthType = 0;
  std::string AuthHTMLFormPath;  // site rules only
  std::string AuthUserData;      // comma text of "name*password", passwords complemented
};

// Read only, to choose the default of AuthType in files of older versions:
// 3 while it is set, else 0.
inline constexpr std::string_view kAuthRequiredKey = "AuthRequired";

inline constexpr IniSetting<UserSettings> kSiteRuleUserFields[] = {
    {"AuthType", &UserSettings::AuthType, std::nullopt, "authMode", SettingRange{0, 6}},
    {"AuthHTMLFormPath", &UserSettings::AuthHTMLFormPath, "", "authHTMLForm"},
    {"AuthUserData", &UserSettings::AuthUserData, ""},
};
inline constexpr IniSetting<UserSettings> kContentProxyUserFields[] = {
    {"AuthType", &UserSettings::AuthType, std::nullopt, "authMode", SettingRange{0, 4}},
    {"AuthUserData", &UserSettings::AuthUserData, ""},
};

// ---- account check: how form logins of type 6 reach the host's accounts (PAM) ----
struct AccountCheckSettings {
  std::string PamService = "kyengine";
  std::string PamConfigFolder;  // empty: the system's PAM configuration

  bool operator==(const AccountCheckSettings&) const = default;
};

// Ky.ini, [ServerData].
inline constexpr IniSetting<AccountCheckSettings> kAccountCheckFields[] = {
    {"PamService", &AccountCheckSettings::PamService, "kyengine"},
    {"PamConfigFolder", &AccountCheckSettings::PamConfigFolder, ""},
};

// ---- limits and bandwidth: of a site rule's or an instance's connections ----
struct LimitSettings {
  int64_t Bandwidth = 0;  // kB per second, all connections together; 0 or below: none
  int64_t ULBWLimit = 0;  // kB per second, one connection's upload
  int64_t DLBWLimit = 0;  // kB per second, one connection's download
  int32_t ConnectionsPerIP = 0;  // open requests per client address; 0 or below: none

  bool operator==(const LimitSettings&) const = default;
};

// The administration commands read the three rates in 32 bits.
inline constexpr SettingRange kRateRange{INT32_MIN, INT32_MAX};

inline constexpr IniSetting<LimitSettings> kLimitFields[] = {
    {"Bandwidth", &LimitSettings::Bandwidth, "0", "bandwidthLimit", kRateRange},
    {"ULBWLimit", &LimitSettings::ULBWLimit, "0", "ulbwLimit", kRateRange},
    {"DLBWLimit", &LimitSettings::DLBWLimit, "0", "dlbwLimit", kRateRange},
    {"ConnectionsPerIP", &LimitSettings::ConnectionsPerIP, "0", "connectionsPerIP"},
};

// ---- keep-alive: how long connections wait ----
struct KeepAliveSettings {
  bool KeepAliveEnabled = true;
  int32_t KeepAliveTimeout = 300;  // seconds
  int32_t RequestTimeout = 180;    // seconds

  bool operator==(const KeepAliveSettings&) const = default;
};

inline constexpr IniSetting<KeepAliveSettings> kKeepAliveFields[] = {
    {"Keep-Alive Enabled", &KeepAliveSettings::KeepAliveEnabled, "1", "keepAliveEnabled"},
    {"Keep-Alive Timeout", &KeepAliveSettings::KeepAliveTimeout, "300", "keepAliveTimeout"},
    {"Request Timeout", &KeepAliveSettings::RequestTimeout, "180", "requestTimeout"},
};

// ---- error pages: files or texts that replace built-in answers ----
struct ErrorPageSettings {
  std::string Error401;
  std::string Error403;
  std::string Error404;
  std::string Error407;  // content proxies
  std::string Error501;  // sites

  bool operator==(const ErrorPageSettings&) const = default;
};

inline constexpr IniSetting<ErrorPageSettings> kSiteErrorPageFields[] = {
    {kWebServerError401AnswerKey, &ErrorPageSettings::Error401, "", "Error401Page"},
    {kWebServerError403AnswerKey, &ErrorPageSettings::Error403, "", "Error403Page"},
    {kWebServerError404AnswerKey, &ErrorPageSettings::Error404, "", "Error404Page"},
    {kWebServerError501AnswerKey, &ErrorPageSettings::Error501, "", "Error501Page"},
};
inline constexpr IniSetting<ErrorPageSettings> kContentProxyErrorPageFields[] = {
    {kWebServerError401AnswerKey, &ErrorPageSettings::Error401, "", "Error401Page"},
    {kWebServerError403AnswerKey, &ErrorPageSettings::Error403, "", "Error403Page"},
    {kWebServerError404AnswerKey, &ErrorPageSettings::Error404, "", "Error404Page"},
    {kWebServerError407AnswerKey, &ErrorPageSettings::Error407, "", "Error407Page"},
};

// ---- filters: a content proxy's keyword filters ----
struct ContentFilterSettings {
  bool URLFilterEnabled = false;
  bool ContentFilterEnabled = false;
  std::string URLFilterKeywords;      // ";"-separated
  std::string ContentFilterKeywords;  // ";"-separated

  bool operator==(const ContentFilterSettings&) const = default;
};

inline constexpr IniSetting<ContentFilterSettings> kContentFilterFields[] = {
    {"URLFilterEnabled", &ContentFilterSettings::URLFilterEnabled, "0", "urlFilterEnabled"},
    {"ContentFilterEnabled", &ContentFilterSettings::ContentFilterEnabled, "0", "contentFilterEnabled"},
    {"URLFilterKeywords", &ContentFilterSettings::URLFilterKeywords, "", "urlFilterData"},
    {"ContentFilterKeywords", &ContentFilterSettings::ContentFilterKeywords, "", "contentFilterData"},
};

// ---- tunnels: the ports a content proxy's CONNECT tunnels may reach ----
// Read from the instance file only (no administration field writes it):
// unchecked, a tunnel would reach any service of any host.
struct TunnelSettings {
  std::vector<std::string> ConnectPorts{"443"};

  bool operator==(const TunnelSettings&) const = default;
};

inline constexpr IniSetting<TunnelSettings> kTunnelFields[] = {
    {"ConnectPorts", &TunnelSettings::ConnectPorts, "443"},
};

// ---- listener: the ports a listener binds ----
struct ListenerPorts {
  int32_t Port = 0;
  int32_t SecurePort = 0;  // sites' HTTPS listener
};

inline constexpr SettingRange kPortRange{1, 65535};

inline constexpr IniSetting<ListenerPorts> kSiteListenerPortFields[] = {
    {kWebServerPortKey, &ListenerPorts::Port, "80", "listeningPort", kPortRange},
    {"SecureWebServerPort", &ListenerPorts::SecurePort, "443", "secureServerPort", kPortRange},
};
inline constexpr IniSetting<ListenerPorts> kContentProxyListenerPortFields[] = {
    {kWebServerPortKey, &ListenerPorts::Port, "8080", "listeningPort", kPortRange},
};

// ---- cache: the response cache's sizes, disk folder and verify frequencies
// (Ky.ini [ServerData]); sizes in MiB as the file and the commands hold them ----
struct CacheSettings {
  int64_t CacheSize = 256;              // memory tier
  int64_t DiskCacheSize = 4096;         // disk tier
  std::string DiskCacheFolder;          // default: "cache" in the program folder, put in before the read
  int64_t CacheMaxFileSize = 32;        // largest object kept in memory
  int64_t DiskCacheMaxFileSize = 4096;  // largest object kept on disk
  // Read only: while set the standard table stands in for
  // VerifyFrequencyTypes; every save writes it clear.
  bool VerifyFrequencyStandard = true;
  std::vector<std::string> VerifyFrequencyTypes;  // "<extensions>*<seconds>"
  bool VerifyFrequencyOverride = false;
};

inline constexpr SettingRange kMiBRange{0, INT64_MAX / 1048576};

// The verify-frequency table travels in two administration fields, the
// extension lists and the levels side by side (ProxyCache's settings).
inline constexpr IniSetting<CacheSettings> kCacheFields[] = {
    {kCacheSizeKey, &CacheSettings::CacheSize, "256", "cacheSize", kMiBRange},
    {"DiskCacheSize", &CacheSettings::DiskCacheSize, "4096", "diskCacheSize", kMiBRange},
    {"DiskCacheFolder", &CacheSettings::DiskCacheFolder, std::nullopt, "diskCacheFolder"},
    {"CacheMaxFileSize", &CacheSettings::CacheMaxFileSize, "32", "cacheMaxObjectSize", kMiBRange},
    {"DiskCacheMaxFileSize", &CacheSettings::DiskCacheMaxFileSize, "4096", "diskCacheMaxObjectSize", kMiBRange},
    {"VerifyFrequencyStandard", &CacheSettings::VerifyFrequencyStandard, "1"},
    {"VerifyFrequencyTypes", &CacheSettings::VerifyFrequencyTypes, ""},
    {"VerifyFrequencyOverride", &CacheSettings::VerifyFrequencyOverride, "0", "overrideServerFrequency"},
};

inline constexpr std::string_view kStandardFrequencyTypes[] = {
    "folder htm html css js php php3 php4 pl rb asp aspx py cfm cfc jsp*60",
    "gif jpg png bmp mp2 mp3 aiff wmv wma avi flv swf class txt*3600",
};

// A number of the file under a row's key: the value when it is a number
// the row takes, else the row's default. `section` is the listener's.
template <class Values>
int64_t ReadCheckedNumber(const TMemIniFile& ini, std::string_view section, const IniSetting<Values>& setting) {
  const int64_t fallback = setting.fallback ? StrToInt64Def(*setting.fallback, 0) : 0;
  const int64_t value = StrToInt64Def(ini.ReadString(section, setting.key, ""), fallback);
  return SettingAccepts(setting, value) ? value : fallback;
}

}  // namespace ky
