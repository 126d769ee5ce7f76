// The settings groups of both proxies, each one struct with its table of
// rows (SettingTable.h): the engine loads and saves a group through its
// table, the administration commands read and answer their fields through
// the same rows, and the program's pages name the same fields. A group is
// replaced whole; where the two proxies really differ (the error answers
// they replace, the authentication types they know, their listeners' keys)
// each has a table of its own over the same struct, and a group only sites
// keep has one table.
//
// The tables keep the order in which the keys are written, so a file read
// and saved with nothing changed keeps its bytes. A row's administration
// field is the zt:: word of the commands that carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/KyConstants.h"
#include "common/LogFieldSwitches.h"
#include "common/SettingTable.h"
#include "common/ZtTypes.h"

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
    {kFileLoggingEnabledKey, &AccessLogSettings::FileLoggingEnabled, "0", zt::fileLogsEnabled},
    {kScreenLoggingEnabledKey, &AccessLogSettings::ScreenLoggingEnabled, "0", zt::screenLogsEnabled},
    {kHTTPLogModeKey, &AccessLogSettings::HTTPLogMode, "0", zt::logFormat, SettingRange{0, 2}},
    {kHTTPLogFileKey, &AccessLogSettings::HTTPLogFile, std::nullopt, zt::logFile},
    {kHTTPLogFileELFFKey, &AccessLogSettings::HTTPLogFileELFF, std::nullopt, zt::logFile},
    {kLogFileRotationDayKey, &AccessLogSettings::LogFileRotationDay, "0", zt::logRotationDay},
    {kLogFileRotationHourKey, &AccessLogSettings::LogFileRotationHour, "0", zt::logRotationHour},
    {kLogCounterKey, &AccessLogSettings::LogCounter, ""},
    {"LogField ", &AccessLogSettings::LogFieldSwitches, std::nullopt, zt::logFieldsString},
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

// Read only, for the default of AuthType in a file without that key: 3
// while it is set, else 0.
inline constexpr std::string_view kAuthRequiredKey = "AuthRequired";

inline constexpr IniSetting<UserSettings> kSiteRuleUserFields[] = {
    {"AuthType", &UserSettings::AuthType, std::nullopt, zt::authMode, SettingRange{0, 6}},
    {"AuthHTMLFormPath", &UserSettings::AuthHTMLFormPath, "", zt::authHTMLForm},
    {"AuthUserData", &UserSettings::AuthUserData, ""},
};
inline constexpr IniSetting<UserSettings> kContentProxyUserFields[] = {
    {"AuthType", &UserSettings::AuthType, std::nullopt, zt::authMode, SettingRange{0, 4}},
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
    {"Bandwidth", &LimitSettings::Bandwidth, "0", zt::bandwidthLimit, kRateRange},
    {"ULBWLimit", &LimitSettings::ULBWLimit, "0", zt::ulbwLimit, kRateRange},
    {"DLBWLimit", &LimitSettings::DLBWLimit, "0", zt::dlbwLimit, kRateRange},
    {"ConnectionsPerIP", &LimitSettings::ConnectionsPerIP, "0", zt::connectionsPerIP},
};

// ---- keep-alive: how long connections wait ----
struct KeepAliveSettings {
  bool KeepAliveEnabled = true;
  int32_t KeepAliveTimeout = 300;  // seconds
  int32_t RequestTimeout = 180;    // seconds

  bool operator==(const KeepAliveSettings&) const = default;
};

// A time-out is a number of seconds, 0 for none. A negative one means
// nothing (it would reach back ends as "Keep-Alive: -9999"): the commands
// refuse it, and the pages take no sign there.
inline constexpr SettingRange kTimeoutRange{0, INT32_MAX};

inline constexpr IniSetting<KeepAliveSettings> kKeepAliveFields[] = {
    {"Keep-Alive Enabled", &KeepAliveSettings::KeepAliveEnabled, "1", zt::keepAliveEnabled},
    {"Keep-Alive Timeout", &KeepAliveSettings::KeepAliveTimeout, "300", zt::keepAliveTimeout, kTimeoutRange},
    {"Request Timeout", &KeepAliveSettings::RequestTimeout, "180", zt::requestTimeout, kTimeoutRange},
};

// ---- compression: the sizes of the answers a proxy compresses, in kB (its
// type lines and their file keys are the engine's own) ----
// The administration commands take a size up to the largest whose byte
// count the file keeps exactly (32-bit arithmetic of the settings pages).
inline constexpr SettingRange kCompressionSizeRange{0, 2097151};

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
    {kWebServerError401AnswerKey, &ErrorPageSettings::Error401, "", zt::Error401Page},
    {kWebServerError403AnswerKey, &ErrorPageSettings::Error403, "", zt::Error403Page},
    {kWebServerError404AnswerKey, &ErrorPageSettings::Error404, "", zt::Error404Page},
    {kWebServerError501AnswerKey, &ErrorPageSettings::Error501, "", zt::Error501Page},
};
// A content proxy keeps a 401 page that no command sets.
inline constexpr IniSetting<ErrorPageSettings> kContentProxyErrorPageFields[] = {
    {kWebServerError401AnswerKey, &ErrorPageSettings::Error401, ""},
    {kWebServerError403AnswerKey, &ErrorPageSettings::Error403, "", zt::Error403Page},
    {kWebServerError404AnswerKey, &ErrorPageSettings::Error404, "", zt::Error404Page},
    {kWebServerError407AnswerKey, &ErrorPageSettings::Error407, "", zt::Error407Page},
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
    {"URLFilterEnabled", &ContentFilterSettings::URLFilterEnabled, "0", zt::urlFilterEnabled},
    {"ContentFilterEnabled", &ContentFilterSettings::ContentFilterEnabled, "0", zt::contentFilterEnabled},
    {"URLFilterKeywords", &ContentFilterSettings::URLFilterKeywords, "", zt::urlFilterData},
    {"ContentFilterKeywords", &ContentFilterSettings::ContentFilterKeywords, "", zt::contentFilterData},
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

// ---- listener: a listener's own keys, in its section of its file (a
// site's [ServerData], an instance's [CProxyServerData]) ----

// A listener applies at most this many clients; the commands refuse more.
inline constexpr int32_t kMaxListenerClients = 20000;

// A listener's worker pool where its file names none: the clients one
// worker serves before the pool starts another, and the pool's largest size.
inline constexpr int32_t kDefaultClientsPerThread = 512;
inline constexpr int32_t kDefaultMaxThreadsPooled = 64;

struct ListenerSettings {
  std::string ListenAddress = "0.0.0.0";
  int32_t Port = 80;            // the HTTP listener's (an instance's default is its table's)
  uint32_t ClientLimit = 1000;  // more than kMaxListenerClients counts as that many
  // Whether the listener starts when its owner opens, as the file holds it:
  // the owner keeps the switch of a running engine and puts it in to save.
  bool RunNextTime = true;
  int32_t SecurePort = 443;        // sites: the HTTPS listener's
  bool RunSecureNextTime = true;  // sites: the HTTPS listener's switch
  std::string AdminEmail = "No webmaster email specified";
  int32_t ClientsPerThread = kDefaultClientsPerThread;
  int32_t MaxThreadsPooled = kDefaultMaxThreadsPooled;
};

inline constexpr SettingRange kPortRange{1, 65535};

// The rows both kinds of listener share.
inline constexpr IniSetting<ListenerSettings> kListenAddressRow{kUserSetHTTPServerIPKey,
                                                                &ListenerSettings::ListenAddress, "0.0.0.0", zt::ip};
inline constexpr IniSetting<ListenerSettings> kClientLimitRow{kWebServerConnectionsKey, &ListenerSettings::ClientLimit,
                                                              "1000", zt::connectionLimit,
                                                              SettingRange{0, kMaxListenerClients}};
inline constexpr IniSetting<ListenerSettings> kRunNextTimeRow{kRunWebServerNextTimeKey, &ListenerSettings::RunNextTime,
                                                              "1"};
inline constexpr IniSetting<ListenerSettings> kAdminEmailRow{"AdminEmailAddress", &ListenerSettings::AdminEmail,
                                                             "No webmaster email specified", zt::adminEmail};
// The commands' defaults for a pool field that is no number (32 clients a
// thread, 512 threads) are not the file's, on purpose: they are the
// administration protocol's, on which an administration program that sends
// the fields empty relies.
inline constexpr IniSetting<ListenerSettings> kClientsPerThreadRow{
    .key = "ClientsPerThread",
    .field = &ListenerSettings::ClientsPerThread,
    .fallback = kDecimalText<kDefaultClientsPerThread>,
    .adminField = zt::clientsPerThread,
    .range = SettingRange{1, INT32_MAX},
    .adminFallback = "32"};
inline constexpr IniSetting<ListenerSettings> kMaxThreadsPooledRow{
    .key = "MaxThreadsPooled",
    .field = &ListenerSettings::MaxThreadsPooled,
    .fallback = kDecimalText<kDefaultMaxThreadsPooled>,
    .adminField = zt::maxThreadsPooled,
    .range = SettingRange{1, INT32_MAX},
    .adminFallback = "512"};

// A port outside its range, in the file too, takes the default.
inline constexpr IniSetting<ListenerSettings> kSiteListenerFields[] = {
    kListenAddressRow,
    {.key = kWebServerPortKey, .field = &ListenerSettings::Port, .fallback = "80", .adminField = zt::listeningPort,
     .range = kPortRange, .checkedInFile = true},
    kClientLimitRow,
    kRunNextTimeRow,
    {.key = "SecureWebServerPort", .field = &ListenerSettings::SecurePort, .fallback = "443",
     .adminField = zt::secureServerPort, .range = kPortRange, .checkedInFile = true},
    {"RunSecureWebServerNextTime", &ListenerSettings::RunSecureNextTime, "1"},
    kAdminEmailRow,
    kClientsPerThreadRow,
    kMaxThreadsPooledRow,
};
inline constexpr IniSetting<ListenerSettings> kContentProxyListenerFields[] = {
    kListenAddressRow,
    {.key = kWebServerPortKey, .field = &ListenerSettings::Port, .fallback = "8080", .adminField = zt::listeningPort,
     .range = kPortRange, .checkedInFile = true},
    kClientLimitRow,
    kRunNextTimeRow,
    kAdminEmailRow,
    kClientsPerThreadRow,
    kMaxThreadsPooledRow,
};

// ---- failover: when a site stops choosing a back-end server (the site's
// options section) ----
struct FailoverSettings {
  uint32_t MaxFailureLimit = 3;            // a routed server with this many failures is not chosen
  uint32_t FailureExpirePeriod = 600;      // seconds between resets of all failure counts; 0 never
  uint32_t PreferredServerPingLimit = 10;  // ms; a measured ping at or above it leaves the weighted draw

  bool operator==(const FailoverSettings&) const = default;
};

inline constexpr IniSetting<FailoverSettings> kFailoverFields[] = {
    {"Max Failure Limit", &FailoverSettings::MaxFailureLimit, "3", zt::maxFailTimes},
    {"Failure Expire Period", &FailoverSettings::FailureExpirePeriod, "600", zt::failureResetPeriod},
    {"Preferred Server Ping Limit", &FailoverSettings::PreferredServerPingLimit, "10", zt::maxPreferredPingLimit},
};

// ---- link translation: a site's rewriting of links to its back ends, and
// its sticky cookies (the site's options section) ----
struct LinkTranslationSettings {
  bool AbsoluteURLTranslation = false;
  bool ContentTranslation = true;
  bool PersistentCookies = false;
};

inline constexpr IniSetting<LinkTranslationSettings> kLinkTranslationFields[] = {
    {"Absolute URL Translation", &LinkTranslationSettings::AbsoluteURLTranslation, "0", zt::URLTranslate},
    {"Content Translation", &LinkTranslationSettings::ContentTranslation, "1", zt::translateContent},
    {"Persistent Cookies", &LinkTranslationSettings::PersistentCookies, "0", zt::persistentCookie},
};

// ---- rewriting: a site's URL and header rewrite rules and anti-hot-link
// lists as its options section holds them, the rules as the texts the
// commands carry ----
struct RewriteSettings {
  bool URLRewriteEnabled = false;
  std::string URLRewriteRules;
  bool IncludeDomain = false;
  bool HeaderRewriteEnabled = false;
  std::string RequestRewriteRules;   // comma text
  std::string ResponseRewriteRules;  // comma text
  bool ResponseLineByLine = true;
  bool AntiHotlinkEnabled = false;
  std::string AntiHotlinkExtensions;
  std::string AntiHotlinkWhitelist;
};

// Anti-hot-link lists of a site whose file sets none.
inline constexpr std::string_view kDefaultAntiHotlinkExtensions = "gif jpg png mp3 wmv wma asx avi exe zip rar";
inline constexpr std::string_view kDefaultAntiHotlinkWhitelist = "*.google.*";

// The two rewrite switches default to on when their rules are present,
// which is worked out before the read. In the file the keep-alive group
// and link translation follow these keys.
inline constexpr IniSetting<RewriteSettings> kRewriteFields[] = {
    {"Enable URL Rewrite", &RewriteSettings::URLRewriteEnabled, std::nullopt, zt::urlRewriteEnabled},
    {"Rewrite Rules", &RewriteSettings::URLRewriteRules, "", zt::regExRules, std::nullopt, true},
    {"Rewrite Rules Include Domain", &RewriteSettings::IncludeDomain, "0", zt::regExIncludesDomain},
    {"Header Rewrite Enabled", &RewriteSettings::HeaderRewriteEnabled, std::nullopt, zt::headerRewriteEnabled},
    {"Request Rewrite Rules", &RewriteSettings::RequestRewriteRules, "", zt::requestRewriteRules},
    {"Response Rewrite Rules", &RewriteSettings::ResponseRewriteRules, "", zt::responseRewriteRules},
    {"Response Rewrite Line By Line", &RewriteSettings::ResponseLineByLine, "1", zt::rewriteRulesLineByLine},
    {"Anti Hot-Link Enabled", &RewriteSettings::AntiHotlinkEnabled, "0", zt::antiHotlinkEnabled},
    {"Anti Hot-Link Extensions", &RewriteSettings::AntiHotlinkExtensions, kDefaultAntiHotlinkExtensions,
     zt::antiHotlinkExtensions},
    {"Anti Hot-Link Whitelist", &RewriteSettings::AntiHotlinkWhitelist, kDefaultAntiHotlinkWhitelist,
     zt::hotlinkWhitelist, std::nullopt, true},
};

// ---- rule targets and path: a site rule's own keys around the shared
// groups (log, targets, users, limits, path handling, in the order they
// are written). Both target lists travel in one field, with their servers'
// settings. ----
struct RuleTargetSettings {
  std::vector<std::string> TargetServers;
  std::vector<std::string> TargetRedirServers;
};
inline constexpr IniSetting<RuleTargetSettings> kRuleTargetFields[] = {
    {"TargetServers", &RuleTargetSettings::TargetServers, "", zt::serversAssignmentData},
    {"TargetRedirServers", &RuleTargetSettings::TargetRedirServers, "", zt::serversAssignmentData},
};
struct RulePathSettings {
  bool PreservePath = false;
};
inline constexpr IniSetting<RulePathSettings> kRulePathFields[] = {
    {"PreservePath", &RulePathSettings::PreservePath, "0", zt::preservePath},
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
// extension lists and the levels side by side (ProxyCache's settings). A
// size that is no number, or outside its range, takes the row's default, in
// the file too. A command's size field that is no number sets no disk tier and a
// 16 MiB memory object limit, not the file's defaults, on purpose: they are
// the administration protocol's, on which an administration program that
// sends the fields empty relies.
inline constexpr IniSetting<CacheSettings> kCacheFields[] = {
    {.key = kCacheSizeKey, .field = &CacheSettings::CacheSize, .fallback = "256", .adminField = zt::cacheSize,
     .range = kMiBRange, .checkedInFile = true},
    {.key = "DiskCacheSize", .field = &CacheSettings::DiskCacheSize, .fallback = "4096",
     .adminField = zt::diskCacheSize, .range = kMiBRange, .checkedInFile = true, .adminFallback = "0"},
    {"DiskCacheFolder", &CacheSettings::DiskCacheFolder, std::nullopt, zt::diskCacheFolder},
    {.key = "CacheMaxFileSize", .field = &CacheSettings::CacheMaxFileSize, .fallback = "32",
     .adminField = zt::cacheMaxObjectSize, .range = kMiBRange, .checkedInFile = true, .adminFallback = "16"},
    {.key = "DiskCacheMaxFileSize", .field = &CacheSettings::DiskCacheMaxFileSize, .fallback = "4096",
     .adminField = zt::diskCacheMaxObjectSize, .range = kMiBRange, .checkedInFile = true, .adminFallback = "0"},
    {"VerifyFrequencyStandard", &CacheSettings::VerifyFrequencyStandard, "1"},
    {"VerifyFrequencyTypes", &CacheSettings::VerifyFrequencyTypes, ""},
    {"VerifyFrequencyOverride", &CacheSettings::VerifyFrequencyOverride, "0", zt::overrideServerFrequency},
};

inline constexpr std::string_view kStandardFrequencyTypes[] = {
    "folder htm html css js php php3 php4 pl rb asp aspx py cfm cfc jsp*60",
    "gif jpg png bmp mp2 mp3 aiff wmv wma avi flv swf class txt*3600",
};

// ---- every table: where its rows are kept and which commands carry them ----

// The file sections the tables' rows are kept in. One section holds each
// key once, whichever table's row writes it.
enum class SettingSection : uint8_t {
  kEngine,               // Ky.ini [ServerData]
  kSiteListener,         // a site's [ServerData]
  kSiteOptions,          // a site's own section, [HTTPServerData-<site>]
  kSiteRule,             // a site rule's section
  kContentProxy,         // an instance's [CProxyServerData]
  kContentProxyOptions,  // an instance's own section, [CProxyServerData-<instance>]
};

// A section a table's rows are kept in, and a GET command whose answer and
// the SET command beside it whose request carry some of their fields there
// (both empty where no command carries them).
struct SettingCarrier {
  SettingSection section;
  std::string_view get;
  std::string_view set;
};

template <class Values>
struct SettingTableEntry {
  using ValuesType = Values;
  std::string_view name;
  std::span<const IniSetting<Values>> rows;
  std::span<const SettingCarrier> carriers;
};

namespace setting_carriers {
using S = SettingSection;
using namespace zt;
inline constexpr SettingCarrier kAccessLog[] = {
    {S::kSiteRule, GET_RPROXY_LOG_SETTINGS, SET_RPROXY_LOG_SETTINGS},
    {S::kSiteRule, GET_RPROXY_LOG_FIELDS, SET_RPROXY_LOG_FIELDS},
    {S::kContentProxy, GET_CPROXY_LOG_SETTINGS, SET_CPROXY_LOG_SETTINGS},
    {S::kContentProxy, GET_CPROXY_LOG_FIELDS, SET_CPROXY_LOG_FIELDS},
};
inline constexpr SettingCarrier kSiteRuleUsers[] = {
    {S::kSiteRule, GET_URL_DATA, SET_AUTH_MODE},
    {S::kSiteRule, GET_URL_DATA, AUTH_HTML_FORM},
};
inline constexpr SettingCarrier kContentProxyUsers[] = {{S::kContentProxy, GET_CPROXY_AUTH_DATA, SET_CPROXY_AUTH_DATA}};
inline constexpr SettingCarrier kAccountCheck[] = {{S::kEngine, {}, {}}};
inline constexpr SettingCarrier kLimits[] = {
    {S::kSiteRule, GET_BANDWIDTH_LIMIT, SET_BANDWIDTH_LIMIT},
    {S::kContentProxy, GET_CPROXY_OPTIONS, SET_CPROXY_SERVER_OPTIONS},
};
inline constexpr SettingCarrier kKeepAlive[] = {
    {S::kSiteOptions, GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS},
    {S::kContentProxy, GET_CPROXY_OPTIONS, SET_CPROXY_SERVER_OPTIONS},
};
inline constexpr SettingCarrier kSiteErrorPages[] = {{S::kSiteOptions, GET_RPROXY_ERROR_PAGES, SET_RPROXY_ERROR_PAGES}};
inline constexpr SettingCarrier kContentProxyErrorPages[] = {
    {S::kContentProxyOptions, GET_CPROXY_ERROR_PAGES, SET_CPROXY_ERROR_PAGES}};
inline constexpr SettingCarrier kContentFilter[] = {
    {S::kContentProxy, GET_CPROXY_CONTENT_FILTER_SETTINGS, SET_CPROXY_CONTENT_FILTER_SETTINGS}};
inline constexpr SettingCarrier kTunnels[] = {{S::kContentProxy, {}, {}}};
inline constexpr SettingCarrier kSiteListener[] = {
    {S::kSiteListener, GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS},
    {S::kSiteListener, GET_RPROXY_ERROR_PAGES, SET_RPROXY_ERROR_PAGES},
};
inline constexpr SettingCarrier kContentProxyListener[] = {
    {S::kContentProxy, GET_CPROXY_OPTIONS, SET_CPROXY_SERVER_OPTIONS},
    {S::kContentProxy, GET_CPROXY_ERROR_PAGES, SET_CPROXY_ERROR_PAGES},
};
inline constexpr SettingCarrier kSiteOptions[] = {{S::kSiteOptions, GET_RPROXY_OPTIONS, SET_RPROXY_SERVER_OPTIONS}};
inline constexpr SettingCarrier kRewrite[] = {
    {S::kSiteOptions, GET_REG_EX_RULES, SET_REG_EX_RULES},
    {S::kSiteOptions, GET_HEADER_REWRITE_RULES, SET_HEADER_REWRITE_RULES},
    {S::kSiteOptions, GET_ANTI_HOTLINK_SETTINGS, SET_ANTI_HOTLINK_SETTINGS},
};
inline constexpr SettingCarrier kRuleTargets[] = {{S::kSiteRule, GET_URL_DATA, SET_URL_DATA}};
inline constexpr SettingCarrier kRulePath[] = {{S::kSiteRule, GET_PRESERVE_PATH, SET_PRESERVE_PATH}};
inline constexpr SettingCarrier kCache[] = {{S::kEngine, GET_CACHE_OPTIONS, SET_CACHE_OPTIONS}};
}  // namespace setting_carriers

// The one list of the settings tables: code that walks every table takes
// them from here (ForEachSettingTable), so a table added here is walked too.
inline constexpr std::tuple kSettingTables{
    SettingTableEntry<AccessLogSettings>{"log", kAccessLogFields, setting_carriers::kAccessLog},
    SettingTableEntry<UserSettings>{"site rule users", kSiteRuleUserFields, setting_carriers::kSiteRuleUsers},
    SettingTableEntry<UserSettings>{"content proxy users", kContentProxyUserFields,
                                    setting_carriers::kContentProxyUsers},
    SettingTableEntry<AccountCheckSettings>{"account check", kAccountCheckFields, setting_carriers::kAccountCheck},
    SettingTableEntry<LimitSettings>{"limits", kLimitFields, setting_carriers::kLimits},
    SettingTableEntry<KeepAliveSettings>{"keep-alive", kKeepAliveFields, setting_carriers::kKeepAlive},
    SettingTableEntry<ErrorPageSettings>{"site error pages", kSiteErrorPageFields, setting_carriers::kSiteErrorPages},
    SettingTableEntry<ErrorPageSettings>{"content proxy error pages", kContentProxyErrorPageFields,
                                         setting_carriers::kContentProxyErrorPages},
    SettingTableEntry<ContentFilterSettings>{"filters", kContentFilterFields, setting_carriers::kContentFilter},
    SettingTableEntry<TunnelSettings>{"tunnels", kTunnelFields, setting_carriers::kTunnels},
    SettingTableEntry<ListenerSettings>{"site listener", kSiteListenerFields, setting_carriers::kSiteListener},
    SettingTableEntry<ListenerSettings>{"content proxy listener", kContentProxyListenerFields,
                                        setting_carriers::kContentProxyListener},
    SettingTableEntry<FailoverSettings>{"failover", kFailoverFields, setting_carriers::kSiteOptions},
    SettingTableEntry<LinkTranslationSettings>{"link translation", kLinkTranslationFields,
                                               setting_carriers::kSiteOptions},
    SettingTableEntry<RewriteSettings>{"rewriting", kRewriteFields, setting_carriers::kRewrite},
    SettingTableEntry<RuleTargetSettings>{"rule targets", kRuleTargetFields, setting_carriers::kRuleTargets},
    SettingTableEntry<RulePathSettings>{"rule path", kRulePathFields, setting_carriers::kRulePath},
    SettingTableEntry<CacheSettings>{"cache", kCacheFields, setting_carriers::kCache},
};

// Calls `visit` with each entry of kSettingTables, in its order.
template <class Visit>
constexpr void ForEachSettingTable(Visit&& visit) {
  std::apply([&](const auto&... table) { (visit(table), ...); }, kSettingTables);
}

// The range of the number that command `set` carries in `adminField`, from
// the row of a table that command writes: what the command refuses outside
// it, and a page checks before it sends. None for a field no table row of
// that command carries, and for texts.
inline std::optional<SettingRange> CommandFieldRange(std::string_view set, std::string_view adminField) {
  std::optional<SettingRange> range;
  ForEachSettingTable([&](const auto& table) {
    if (range) return;
    for (const SettingCarrier& carrier : table.carriers) {
      if (carrier.set.empty() || carrier.set != set) continue;
      if (const auto* row = FindSettingByAdminField(table.rows, adminField)) range = SettingRangeOf(*row);
      return;
    }
  });
  return range;
}

}  // namespace ky
