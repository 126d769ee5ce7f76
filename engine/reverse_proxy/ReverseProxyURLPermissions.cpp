// URL rule: identity, plain accessors and the rule's settings section.
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "common/FileRoutines.h"
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/core/IniFileCache.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace ky {

bool IsDefaultRuleName(std::string_view name) { return SameText(name, kDefaultRuleUrl) || SameText(name, "Default"); }

std::string ServerDataSectionName(std::string_view name) {
  std::string section(kHTTPServerDataSection);
  if (!IsDefaultRuleName(name)) {
    section += '-';
    section += name;
  }
  return section;
}

namespace {

// The rule's settings as they sit in its section.
struct RuleIniValues : RuleLogSettings {
  std::vector<std::string> TargetServers;
  std::vector<std::string> TargetRedirServers;
  int32_t AuthType = 0;
  std::string AuthHTMLFormPath;
  std::string AuthUserData;
  int64_t Bandwidth = 0;
  int64_t ULBWLimit = 0;
  int64_t DLBWLimit = 0;
  int32_t ConnectionsPerIP = 0;
  bool PreservePath = false;
};

// In the order the keys are written. Defaults left empty are computed before
// the read: the log file names depend on site and rule, AuthType on the
// read-only key AuthRequired, the log field switches on RuleLogSettings.
const IniSetting<RuleIniValues> kRuleSettings[] = {
    {"FileLoggingEnabled", &RuleIniValues::FileLoggingEnabled, "0"},
    {"ScreenLoggingEnabled", &RuleIniValues::ScreenLoggingEnabled, "0"},
    {"HTTPLogMode", &RuleIniValues::HTTPLogMode, "0"},
    {"HTTPLogFile", &RuleIniValues::HTTPLogFile, std::nullopt},
    {"HTTPLogFileELFF", &RuleIniValues::HTTPLogFileELFF, std::nullopt},
    {"LogFileRotationDay", &RuleIniValues::LogFileRotationDay, "0"},
    {"LogFileRotationHour", &RuleIniValues::LogFileRotationHour, "0"},
    {"LogCounter", &RuleIniValues::LogCounter, ""},
    {"LogField ", &RuleIniValues::LogFieldSwitches, std::nullopt},
    {"TargetServers", &RuleIniValues::TargetServers, ""},
    {"TargetRedirServers", &RuleIniValues::TargetRedirServers, ""},
    {"AuthType", &RuleIniValues::AuthType, std::nullopt},
    {"AuthHTMLFormPath", &RuleIniValues::AuthHTMLFormPath, ""},
    {"AuthUserData", &RuleIniValues::AuthUserData, ""},
    {"Bandwidth", &RuleIniValues::Bandwidth, "0"},
    {"ULBWLimit", &RuleIniValues::ULBWLimit, "0"},
    {"DLBWLimit", &RuleIniValues::DLBWLimit, "0"},
    {"ConnectionsPerIP", &RuleIniValues::ConnectionsPerIP, "0"},
    {"PreservePath", &RuleIniValues::PreservePath, "0"},
};

constexpr std::string_view kAuthRequiredKey = "AuthRequired";  // read only, from older files

// Keys saved without a scheme are older entries for plain servers.
void AddMissingScheme(std::vector<std::string>& keys, std::string_view scheme) {
  for (std::string& key : keys) {
    if (QuickPos(key, "://") == 0) key.insert(0, scheme);
  }
}

std::string StarsToUnderscores(std::string_view path) { return ReplaceChar(path, '*', '_'); }

}  // namespace

ReverseProxyURLPermissions::ReverseProxyURLPermissions(std::string siteName, std::string ruleURL)
    : siteName_(std::move(siteName)), ruleURL_(std::make_shared<const std::string>(std::move(ruleURL))) {}

ReverseProxyURLPermissions::~ReverseProxyURLPermissions() = default;

// ---------------------------------------------------------------- log settings

int32_t ReverseProxyURLPermissions::GetHTTPLogMode() const { return accessLog_.GetHTTPLogMode(); }
void ReverseProxyURLPermissions::SetHTTPLogMode(int32_t mode) { accessLog_.SetHTTPLogMode(mode); }
bool ReverseProxyURLPermissions::GetFileLoggingEnabled() const { return accessLog_.GetFileLoggingEnabled(); }
void ReverseProxyURLPermissions::SetFileLoggingEnabled(bool enabled) { accessLog_.SetFileLoggingEnabled(enabled); }
bool ReverseProxyURLPermissions::GetScreenLoggingEnabled() const { return accessLog_.GetScreenLoggingEnabled(); }
void ReverseProxyURLPermissions::SetScreenLoggingEnabled(bool enabled) { accessLog_.SetScreenLoggingEnabled(enabled); }
std::string ReverseProxyURLPermissions::GetHTTPLogFile() const { return accessLog_.GetHTTPLogFile(); }
void ReverseProxyURLPermissions::SetHTTPLogFile(std::string path) { accessLog_.SetHTTPLogFile(std::move(path)); }
std::string ReverseProxyURLPermissions::GetHTTPLogFileELFF() const { return accessLog_.GetHTTPLogFileELFF(); }
void ReverseProxyURLPermissions::SetHTTPLogFileELFF(std::string path) { accessLog_.SetHTTPLogFileELFF(std::move(path)); }
int32_t ReverseProxyURLPermissions::GetLogFileRotationDay() const { return accessLog_.GetLogFileRotationDay(); }
void ReverseProxyURLPermissions::SetLogFileRotationDay(int32_t days) { accessLog_.SetLogFileRotationDay(days); }
int32_t ReverseProxyURLPermissions::GetLogFileRotationHour() const { return accessLog_.GetLogFileRotationHour(); }
void ReverseProxyURLPermissions::SetLogFileRotationHour(int32_t hours) { accessLog_.SetLogFileRotationHour(hours); }
std::string ReverseProxyURLPermissions::GetLogCounter() const { return accessLog_.GetLogCounter(); }
void ReverseProxyURLPermissions::SetLogCounter(std::string counter) { accessLog_.SetLogCounter(std::move(counter)); }
RuleLogSettings ReverseProxyURLPermissions::GetLogSettings() const { return accessLog_.GetSettings(); }

// ---------------------------------------------------------------- server keys

void ReverseProxyURLPermissions::SetTargetServers(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> guard(serverKeysLock_);
  targetServers_.Publish(std::move(keys));
}

void ReverseProxyURLPermissions::SetTargetRedirServers(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> guard(serverKeysLock_);
  targetRedirServers_.Publish(std::move(keys));
}

bool ReverseProxyURLPermissions::ReplaceTargetKey(bool redirect, std::string_view oldKey,
                                                  const std::optional<std::string>& newKey) {
  std::lock_guard<std::mutex> guard(serverKeysLock_);
  PublishedSnapshot<std::vector<std::string>>& list = redirect ? targetRedirServers_ : targetServers_;
  std::vector<std::string> keys = *list.Load();
  const std::string wanted = QuickLowerCase(oldKey);
  for (size_t i = keys.size(); i-- > 0;) {
    if (QuickLowerCase(keys[i]) != wanted) continue;
    if (newKey) {
      keys[i] = *newKey;
    } else {
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    }
    list.Publish(std::move(keys));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- authentication

std::string ReverseProxyURLPermissions::GetAuthHTMLFormPath() const {
  std::lock_guard<std::mutex> guard(authLock_);
  return authHTMLFormPath_;
}

void ReverseProxyURLPermissions::SetAuthHTMLFormPath(std::string path) {
  std::lock_guard<std::mutex> guard(authLock_);
  authHTMLFormPath_ = std::move(path);
}

// ---------------------------------------------------------------- settings section

std::string ReverseProxyURLPermissions::SectionName(const TMemIniFile* forReading) const {
  const std::string url = GetRuleURL();
  std::string section = ServerDataSectionName(url);
  if (forReading == nullptr || forReading->SectionExists(section)) return section;
  // Sections written before rule URLs carried a scheme.
  const size_t p = QuickPos(url, "://");
  if (p > 0 && url.size() > p + 2) section = "HTTPServerData-" + url.substr(p + 2);
  return section;
}

void ReverseProxyURLPermissions::Load() {
  LoadSettings();
  WriteLoadHeader();
}

void ReverseProxyURLPermissions::Save() { SaveSettings(); }

void ReverseProxyURLPermissions::CloseLogAndSave() {
  CloseLogFile();
  SaveSettings();
}

void ReverseProxyURLPermissions::LoadSettings() {
  std::error_code ignored;
  std::filesystem::create_directories(AccessLogFolder(), ignored);

  RuleIniValues values;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string section = SectionName(ini.get());
    values.HTTPLogFile = DefaultAccessLogPath(siteName_, GetRuleURL(), false);
    values.HTTPLogFileELFF = DefaultAccessLogPath(siteName_, GetRuleURL(), true);
    values.AuthType = ini->ReadInteger(section, kAuthRequiredKey, 0) != 0 ? 3 : 0;
    ReadIniSettings<RuleIniValues>(*ini, section, kRuleSettings, values);
  } catch (const std::exception&) {
    // An unreadable file or a refused name leaves the rule as it is.
    return;
  }

  AddMissingScheme(values.TargetServers, "http://");
  AddMissingScheme(values.TargetRedirServers, "rdhttp://");
  if (values.AuthHTMLFormPath.empty()) values.AuthHTMLFormPath = JoinFilePath(GetProgramFolder(), "authHTMLForm.htm");

  SetHTTPLogMode(values.HTTPLogMode);
  SetScreenLoggingEnabled(values.ScreenLoggingEnabled);
  SetHTTPLogFile(values.HTTPLogFile);
  SetHTTPLogFileELFF(values.HTTPLogFileELFF);
  SetFileLoggingEnabled(values.FileLoggingEnabled);
  SetLogFileRotationDay(values.LogFileRotationDay);
  SetLogFileRotationHour(values.LogFileRotationHour);
  SetLogCounter(values.LogCounter);
  accessLog_.SetLogFieldSwitches(values.LogFieldSwitches);
  SetTargetServers(std::move(values.TargetServers));
  SetTargetRedirServers(std::move(values.TargetRedirServers));
  SetAuthType(values.AuthType);
  SetAuthHTMLFormPath(std::move(values.AuthHTMLFormPath));
  SetAuthUserData(values.AuthUserData);
  SetBandwidth(values.Bandwidth);
  SetULBWLimit(values.ULBWLimit);
  SetDLBWLimit(values.DLBWLimit);
  SetConnectionsPerIP(values.ConnectionsPerIP);
  SetPreservePath(values.PreservePath);
}

void ReverseProxyURLPermissions::SaveSettings() {
  RuleIniValues values;
  static_cast<RuleLogSettings&>(values) = GetLogSettings();
  values.HTTPLogFile = StarsToUnderscores(values.HTTPLogFile);
  values.HTTPLogFileELFF = StarsToUnderscores(values.HTTPLogFileELFF);
  values.TargetServers = GetTargetServers();
  values.TargetRedirServers = GetTargetRedirServers();
  values.AuthType = GetAuthType();
  values.AuthHTMLFormPath = GetAuthHTMLFormPath();
  values.AuthUserData = GetAuthUserData();
  values.Bandwidth = GetBandwidth();
  values.ULBWLimit = GetULBWLimit();
  values.DLBWLimit = GetDLBWLimit();
  values.ConnectionsPerIP = GetConnectionsPerIP();
  values.PreservePath = GetPreservePath();
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    WriteIniSettings<RuleIniValues>(*ini, SectionName(nullptr), kRuleSettings, values);
    ini->UpdateFile();
  } catch (const std::exception&) {
    // A value that cannot be stored or a failed write leaves the file as it
    // was on disk; the rule keeps its settings in memory.
  }
}

void ReverseProxyURLPermissions::DeleteSettings() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string section = SectionName(ini.get());
    // The default rule's section and the site's own option section are
    // shared with other settings: a rule never takes them with it.
    if (SameText(section, kHTTPServerDataSection) || SameText(section, ServerDataSectionName(siteName_))) return;
    EraseIniSection(section, ini.get());
  } catch (const std::exception&) {
  }
}

}  // namespace ky
