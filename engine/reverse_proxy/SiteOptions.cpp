// Site configuration: connection options and the section that also keeps
// the rewrite and anti-hot-link settings; the host-name cache.
#include <exception>

#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "engine/core/IniFileCache.h"
#include "engine/core/IniSettingTable.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The option section's values as they sit in the file.
struct OptionIniValues {
  bool URLRewriteEnabled = false;
  std::string URLRewriteRules;
  bool IncludeDomain = false;
  bool HeaderRewriteEnabled = false;
  std::vector<std::string> RequestRewriteRules;
  std::vector<std::string> ResponseRewriteRules;
  bool ResponseLineByLine = true;
  bool AntiHotlinkEnabled = false;
  std::string AntiHotlinkExtensions;
  std::string AntiHotlinkWhitelist;
  bool KeepAliveEnabled = true;
  int32_t KeepAliveTimeout = 300;
  int32_t RequestTimeout = 180;
  bool AbsoluteURLTranslation = false;
  bool ContentTranslation = true;
  bool PersistentCookies = false;
};

constexpr std::string_view kRewriteRulesKey = "Rewrite Rules";
constexpr std::string_view kRequestRewriteRulesKey = "Request Rewrite Rules";
constexpr std::string_view kResponseRewriteRulesKey = "Response Rewrite Rules";

// In the order the keys are written. The two rewrite switches default to
// on when their rules are present, which is worked out before the read.
const IniSetting<OptionIniValues> kOptionSettings[] = {
    {"Enable URL Rewrite", &OptionIniValues::URLRewriteEnabled, std::nullopt},
    {kRewriteRulesKey, &OptionIniValues::URLRewriteRules, "", true},
    {"Rewrite Rules Include Domain", &OptionIniValues::IncludeDomain, "0"},
    {"Header Rewrite Enabled", &OptionIniValues::HeaderRewriteEnabled, std::nullopt},
    {kRequestRewriteRulesKey, &OptionIniValues::RequestRewriteRules, ""},
    {kResponseRewriteRulesKey, &OptionIniValues::ResponseRewriteRules, ""},
    {"Response Rewrite Line By Line", &OptionIniValues::ResponseLineByLine, "1"},
    {"Anti Hot-Link Enabled", &OptionIniValues::AntiHotlinkEnabled, "0"},
    {"Anti Hot-Link Extensions", &OptionIniValues::AntiHotlinkExtensions, kDefaultAntiHotlinkExtensions},
    {"Anti Hot-Link Whitelist", &OptionIniValues::AntiHotlinkWhitelist, kDefaultAntiHotlinkWhitelist, true},
    {"Keep-Alive Enabled", &OptionIniValues::KeepAliveEnabled, "1"},
    {"Keep-Alive Timeout", &OptionIniValues::KeepAliveTimeout, "300"},
    {"Request Timeout", &OptionIniValues::RequestTimeout, "180"},
    {"Absolute URL Translation", &OptionIniValues::AbsoluteURLTranslation, "0"},
    {"Content Translation", &OptionIniValues::ContentTranslation, "1"},
    {"Persistent Cookies", &OptionIniValues::PersistentCookies, "0"},
};

std::vector<std::string> TextLines(std::string_view text) {
  TStringList lines;
  lines.SetText(text);
  return lines.Items();
}

std::string JoinLines(const std::vector<std::string>& lines) { return TStringList(lines).Text(); }

// Blank-separated words, lower-cased, up to the first empty word.
std::vector<std::string> ExtensionWords(std::string_view text) {
  std::vector<std::string> words;
  std::string rest(text);
  while (!rest.empty()) {
    std::string word = FetchToken(rest, " ", true);
    if (word.empty()) break;
    words.push_back(LowerCase(word));
  }
  return words;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += word;
    text += ' ';
  }
  return text;
}

}  // namespace

void ReverseProxyPermissions::LoadOptions() {
  OptionIniValues values;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string section = SiteSectionName();
    values.URLRewriteEnabled = !ini->ReadMultiLine(section, kRewriteRulesKey, "").empty();
    values.HeaderRewriteEnabled = !ini->ReadString(section, kRequestRewriteRulesKey, "").empty() ||
                                  !ini->ReadString(section, kResponseRewriteRulesKey, "").empty();
    ReadIniSettings<OptionIniValues>(*ini, section, kOptionSettings, values);
  } catch (const std::exception&) {
    return;
  }
  ChangeOptions([&](SiteOptions& o) {
    o.AbsoluteURLTranslation = values.AbsoluteURLTranslation;
    o.ContentTranslation = values.ContentTranslation;
    o.PersistentCookies = values.PersistentCookies;
  });
  SetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  {
    std::lock_guard<std::mutex> guard(rewriteLock_);
    rewrite_.HeaderRewriteEnabled = values.HeaderRewriteEnabled;
    rewrite_.RequestRewriteRules = values.RequestRewriteRules;
    rewrite_.ResponseLineByLine = values.ResponseLineByLine;
    rewrite_.ResponseRewriteRules = values.ResponseRewriteRules;
  }
  SetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
  SetKeepAliveSettings(values.KeepAliveEnabled, values.KeepAliveTimeout, values.RequestTimeout);
}

void ReverseProxyPermissions::SaveOptions() {
  OptionIniValues values;
  const RewriteSettings rewrite = GetRewriteSettings();
  values.URLRewriteEnabled = rewrite.URLRewriteEnabled;
  values.URLRewriteRules = rewrite.URLRewriteRules;
  values.IncludeDomain = rewrite.IncludeDomain;
  values.HeaderRewriteEnabled = rewrite.HeaderRewriteEnabled;
  values.RequestRewriteRules = rewrite.RequestRewriteRules;
  values.ResponseRewriteRules = rewrite.ResponseRewriteRules;
  values.ResponseLineByLine = rewrite.ResponseLineByLine;
  values.AntiHotlinkEnabled = rewrite.AntiHotlinkEnabled;
  values.AntiHotlinkExtensions = JoinWords(rewrite.AntiHotlinkExtensions);
  values.AntiHotlinkWhitelist = JoinLines(rewrite.AntiHotlinkWhitelist);
  const std::shared_ptr<const SiteOptions> options = options_.Load();
  values.KeepAliveEnabled = options->KeepAliveEnabled;
  values.KeepAliveTimeout = options->KeepAliveTimeout;
  values.RequestTimeout = options->RequestTimeout;
  values.AbsoluteURLTranslation = options->AbsoluteURLTranslation;
  values.ContentTranslation = options->ContentTranslation;
  values.PersistentCookies = options->PersistentCookies;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    WriteIniSettings<OptionIniValues>(*ini, SiteSectionName(), kOptionSettings, values);
    ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

// ------------------------------------------------------------ connection options

void ReverseProxyPermissions::GetKeepAliveSettings(bool& enabled, int32_t& keepAliveTimeout,
                                                   int32_t& requestTimeout) const {
  const std::shared_ptr<const SiteOptions> options = options_.Load();
  enabled = options->KeepAliveEnabled;
  keepAliveTimeout = options->KeepAliveTimeout;
  requestTimeout = options->RequestTimeout;
}

void ReverseProxyPermissions::SetKeepAliveSettings(bool enabled, int32_t keepAliveTimeout, int32_t requestTimeout) {
  ChangeOptions([&](SiteOptions& o) {
    o.KeepAliveEnabled = enabled;
    o.KeepAliveTimeout = keepAliveTimeout;
    o.RequestTimeout = requestTimeout;
  });
}

bool ReverseProxyPermissions::GetAbsoluteURLTranslation() const { return options_.Load()->AbsoluteURLTranslation; }

void ReverseProxyPermissions::SetAbsoluteURLTranslation(bool value) {
  ChangeOptions([&](SiteOptions& o) { o.AbsoluteURLTranslation = value; });
}

bool ReverseProxyPermissions::GetContentTranslation() const { return options_.Load()->ContentTranslation; }

void ReverseProxyPermissions::SetContentTranslation(bool value) {
  ChangeOptions([&](SiteOptions& o) { o.ContentTranslation = value; });
}

bool ReverseProxyPermissions::GetPersistentCookies() const { return options_.Load()->PersistentCookies; }

void ReverseProxyPermissions::SetPersistentCookies(bool value) {
  ChangeOptions([&](SiteOptions& o) { o.PersistentCookies = value; });
}

bool ReverseProxyPermissions::GetTranslationForContentType(std::string_view contentType, bool& contentFlag) const {
  const std::shared_ptr<const SiteOptions> options = options_.Load();
  if (!options->AbsoluteURLTranslation) return false;
  contentFlag = contentType == "text/html" ? options->ContentTranslation : false;
  return true;
}

// ------------------------------------------------------------ rewrite settings as stored

void ReverseProxyPermissions::SetRegExRules(bool enabled, std::string_view rulesText, bool includeDomain) {
  std::lock_guard<std::mutex> guard(rewriteLock_);
  rewrite_.URLRewriteEnabled = enabled;
  rewrite_.URLRewriteRules = JoinLines(TextLines(rulesText));
  rewrite_.IncludeDomain = includeDomain;
}

void ReverseProxyPermissions::GetRegExRules(bool& enabled, std::string& rulesText, bool& includeDomain) const {
  std::lock_guard<std::mutex> guard(rewriteLock_);
  enabled = rewrite_.URLRewriteEnabled;
  rulesText = rewrite_.URLRewriteRules;
  includeDomain = rewrite_.IncludeDomain;
}

void ReverseProxyPermissions::SetHeaderRewriteRules(bool enabled, std::string_view requestRules, bool lineByLine,
                                                    std::string_view responseRules) {
  std::lock_guard<std::mutex> guard(rewriteLock_);
  rewrite_.HeaderRewriteEnabled = enabled;
  rewrite_.RequestRewriteRules = FromCommaText(requestRules);
  rewrite_.ResponseLineByLine = lineByLine;
  rewrite_.ResponseRewriteRules = FromCommaText(responseRules);
}

void ReverseProxyPermissions::SetAntiHotlinkSettings(bool enabled, std::string_view extensions,
                                                     std::string_view whitelist) {
  std::lock_guard<std::mutex> guard(rewriteLock_);
  rewrite_.AntiHotlinkEnabled = enabled;
  rewrite_.AntiHotlinkExtensions = ExtensionWords(extensions);
  rewrite_.AntiHotlinkWhitelist = TextLines(whitelist);
}

void ReverseProxyPermissions::GetAntiHotlinkSettings(bool& enabled, std::string& extensions,
                                                     std::string& whitelist) const {
  std::lock_guard<std::mutex> guard(rewriteLock_);
  enabled = rewrite_.AntiHotlinkEnabled;
  extensions = JoinWords(rewrite_.AntiHotlinkExtensions);
  whitelist = JoinLines(rewrite_.AntiHotlinkWhitelist);
}

RewriteSettings ReverseProxyPermissions::GetRewriteSettings() const {
  std::lock_guard<std::mutex> guard(rewriteLock_);
  return rewrite_;
}

// ------------------------------------------------------------ host-name cache

void ReverseProxyPermissions::StoreHostName(std::string_view address, std::string_view hostName) {
  std::lock_guard<std::mutex> guard(filterLock_);
  auto it = hostNames_.find(address);
  if (it != hostNames_.end()) {
    it->second = hostName;
    return;
  }
  // Bounded: a flood of client addresses evicts an older entry; the cache
  // is emptied every ten minutes anyway.
  if (hostNames_.size() >= kMaxHostNameCacheEntries) hostNames_.erase(hostNames_.begin());
  hostNames_.emplace(std::string(address), std::string(hostName));
}

std::string ReverseProxyPermissions::FindHostName(std::string_view address) const {
  std::lock_guard<std::mutex> guard(filterLock_);
  auto it = hostNames_.find(address);
  return it == hostNames_.end() ? std::string() : it->second;
}

void ReverseProxyPermissions::ClearHostNameCache() {
  std::lock_guard<std::mutex> guard(filterLock_);
  hostNames_.clear();
}

}  // namespace ky
