// URL rule: identity, server keys, authentication and the rule's settings
// section.
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/FileRoutines.h"
#include "common/KyConstants.h"
#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/settings/IniFileCache.h"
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

// A key saved without a scheme names a plain server.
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

// ---------------------------------------------------------------- server keys

void ReverseProxyURLPermissions::SetTargetServers(std::vector<std::string> keys) {
  // Readers need no lock, but ReplaceTargetKey copies, edits and publishes under this one. Without
  // it a list set in the middle of that edit would be overwritten by the edited older copy.
  std::lock_guard<std::mutex> guard(serverKeysLock_);
  targetServers_.Publish(std::move(keys));
}

void ReverseProxyURLPermissions::SetTargetRedirServers(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> guard(serverKeysLock_);
  targetRedirServers_.Publish(std::move(keys));
}

// Edits a private copy and publishes it whole, so a request still holding the old snapshot is not
// disturbed. With the keys {"A", "b", "a"}, removing "a" leaves {"A", "b"}: the last match goes
// and the earlier one stays.
bool ReverseProxyURLPermissions::ReplaceTargetKey(bool redirect, std::string_view oldKey,
                                                  const std::optional<std::string>& newKey) {
  std::lock_guard<std::mutex> guard(serverKeysLock_);
  PublishedSnapshot<std::vector<std::string>>& list = redirect ? targetRedirServers_ : targetServers_;
  std::vector<std::string> keys = *list.Load();
  const std::string wanted = QuickLowerCase(oldKey);
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping and an
  // empty list skips the loop.
  for (size_t i = keys.size(); i-- > 0;) {
    if (QuickLowerCase(keys[i]) != wanted) continue;
    if (newKey) {
      keys[i] = *newKey;
    } else {
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The copy is moved away here, so the method must return at once rather than go on with the
    // loop.
    list.Publish(std::move(keys));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- authentication

std::string ReverseProxyURLPermissions::GetAuthHTMLFormPath() const {
  // The path is a plain string, so reader and writer both lock and the caller gets a copy; the
  // type beside it is atomic and needs no lock.
  std::lock_guard<std::mutex> guard(authLock_);
  return authHTMLFormPath_;
}

void ReverseProxyURLPermissions::SetAuthHTMLFormPath(std::string path) {
  std::lock_guard<std::mutex> guard(authLock_);
  authHTMLFormPath_ = std::move(path);
}

// ---------------------------------------------------------------- settings section

std::string ReverseProxyURLPermissions::SectionName(const TMemIniFile* forReading) const {
  // Loaded once, so that both forms of the name come from the same URL even if the rule is renamed
  // meanwhile.
  const std::string url = GetRuleURL();
  std::string section = ServerDataSectionName(url);
  if (forReading == nullptr || forReading->SectionExists(section)) return section;
  // Else the section named by the URL without its scheme.
  const size_t p = QuickPos(url, "://");
  if (p > 0 && url.size() > p + 2) section = "HTTPServerData-" + url.substr(p + 2);
  return section;
}

void ReverseProxyURLPermissions::Load() {
  // Settings come first, so that the header is written under the log settings just loaded.
  LoadSettings();
  accessLog_.WriteLoadHeader();
}

void ReverseProxyURLPermissions::Save() { SaveSettings(); }

void ReverseProxyURLPermissions::CloseLogAndSave() {
  accessLog_.CloseLogFile();
  SaveSettings();
}

// Everything is read into local groups first, and the rule is changed only after the try block. A
// missing handle or an exception halfway through therefore leaves all the settings in force as
// they were.
void ReverseProxyURLPermissions::LoadSettings() {
  std::error_code ignored;
  // The error_code form reports a folder that cannot be created without throwing, and the load
  // goes on regardless.
  std::filesystem::create_directories(AccessLogFolder(), ignored);

  AccessLogSettings log;
  RuleTargetSettings targets;
  UserSettings users;
  LimitSettings limits;
  RulePathSettings path;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string section = SectionName(ini.get());
    // These defaults must be set before the log group is read; set after it, they would overwrite
    // the stored paths.
    log.HTTPLogFile = DefaultAccessLogPath(siteName_, GetRuleURL(), false);
    log.HTTPLogFileELFF = DefaultAccessLogPath(siteName_, GetRuleURL(), true);
    // An on/off key seeds the type: nonzero gives 3 (Basic or Digest), zero or no key gives 0. The
    // users group is read afterwards and can replace it.
    users.AuthType = ini->ReadInteger(section, kAuthRequiredKey, 0) != 0 ? 3 : 0;
    ReadIniSettings<AccessLogSettings>(*ini, section, kAccessLogFields, log);
    ReadIniSettings<RuleTargetSettings>(*ini, section, kRuleTargetFields, targets);
    ReadIniSettings<UserSettings>(*ini, section, kSiteRuleUserFields, users);
    ReadIniSettings<LimitSettings>(*ini, section, kLimitFields, limits);
    ReadIniSettings<RulePathSettings>(*ini, section, kRulePathFields, path);
  } catch (const std::exception&) {
    // An unreadable file or a refused name leaves the rule as it is.
    return;
  }

  // The completed keys are what the rule holds from now on, so the next SaveSettings writes them
  // with their scheme.
  AddMissingScheme(targets.TargetServers, "http://");
  AddMissingScheme(targets.TargetRedirServers, "rdhttp://");
  if (users.AuthHTMLFormPath.empty()) users.AuthHTMLFormPath = JoinFilePath(GetProgramFolder(), "authHTMLForm.htm");

  accessLog_.SetSettings(std::move(log));
  SetTargetServers(std::move(targets.TargetServers));
  SetTargetRedirServers(std::move(targets.TargetRedirServers));
  SetAuthType(users.AuthType);
  SetAuthHTMLFormPath(std::move(users.AuthHTMLFormPath));
  users_.SetStored(users.AuthUserData);
  limits_.Set(limits);
  SetPreservePath(path.PreservePath);
}

// Takes its copies of the settings before opening the file, so none of the rule's own locks is
// held during the writing.
void ReverseProxyURLPermissions::SaveSettings() {
  AccessLogSettings log = *accessLog_.Settings();
  // Only the copy is changed: "a*b.log" is stored as "a_b.log" while the running log keeps its
  // setting. A star cannot stand in a Windows file name.
  log.HTTPLogFile = StarsToUnderscores(log.HTTPLogFile);
  log.HTTPLogFileELFF = StarsToUnderscores(log.HTTPLogFileELFF);
  const RuleTargetSettings targets{GetTargetServers(), GetTargetRedirServers()};
  const UserSettings users{GetAuthType(), GetAuthHTMLFormPath(), users_.Stored()};
  const std::shared_ptr<const LimitSettings> limits = limits_.Get();
  const RulePathSettings path{GetPreservePath()};
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    // With no file to look in, the name is always the full one, even if the settings were loaded
    // from the section without the scheme. Later loads then find the full name first.
    const std::string section = SectionName(nullptr);
    WriteIniSettings<AccessLogSettings>(*ini, section, kAccessLogFields, log);
    WriteIniSettings<RuleTargetSettings>(*ini, section, kRuleTargetFields, targets);
    WriteIniSettings<UserSettings>(*ini, section, kSiteRuleUserFields, users);
    WriteIniSettings<LimitSettings>(*ini, section, kLimitFields, *limits);
    WriteIniSettings<RulePathSettings>(*ini, section, kRulePathFields, path);
    SaveIniFile(*ini);
  } catch (const std::exception&) {
    // A value that cannot be stored or a failed write leaves the file as it
    // was on disk; the rule keeps its settings in memory.
  }
}

void ReverseProxyURLPermissions::DeleteSettings() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    // Asks for the name as a load does, so the section erased is the one the settings would be
    // read from.
    const std::string section = SectionName(ini.get());
    // The default rule's section and the site's own option section are
    // shared with other settings: a rule never takes them with it.
    if (SameText(section, kHTTPServerDataSection) || SameText(section, ServerDataSectionName(siteName_))) return;
    EraseIniSection(section, ini.get());
  } catch (const std::exception&) {
  }
}

}  // namespace ky
