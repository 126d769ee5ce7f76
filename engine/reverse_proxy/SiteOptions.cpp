// Site configuration: connection options and the section that also keeps
// the rewrite and anti-hot-link rules' texts; the host-name cache.
#include <exception>

#include "common/SettingGroups.h"
#include "engine/core/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The option section's values as they sit in the file: the rewrite rules
// as the texts their setters take and their getters give.
struct OptionIniValues {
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

constexpr std::string_view kRewriteRulesKey = "Rewrite Rules";
constexpr std::string_view kRequestRewriteRulesKey = "Request Rewrite Rules";
constexpr std::string_view kResponseRewriteRulesKey = "Response Rewrite Rules";

// In the order the keys are written: the rewrite rules, the keep-alive
// group (kKeepAliveFields), then link translation and cookies. The two
// rewrite switches default to on when their rules are present, which is
// worked out before the read.
const IniSetting<OptionIniValues> kRewriteSettings[] = {
    {"Enable URL Rewrite", &OptionIniValues::URLRewriteEnabled, std::nullopt, "urlRewriteEnabled"},
    {kRewriteRulesKey, &OptionIniValues::URLRewriteRules, "", "urlRewriteRules", std::nullopt, true},
    {"Rewrite Rules Include Domain", &OptionIniValues::IncludeDomain, "0", "includeDomain"},
    {"Header Rewrite Enabled", &OptionIniValues::HeaderRewriteEnabled, std::nullopt, "headerRewriteEnabled"},
    {kRequestRewriteRulesKey, &OptionIniValues::RequestRewriteRules, "", "requestRewriteRules"},
    {kResponseRewriteRulesKey, &OptionIniValues::ResponseRewriteRules, "", "responseRewriteRules"},
    {"Response Rewrite Line By Line", &OptionIniValues::ResponseLineByLine, "1", "rewriteRulesLineByLine"},
    {"Anti Hot-Link Enabled", &OptionIniValues::AntiHotlinkEnabled, "0", "antiHotlinkEnabled"},
    {"Anti Hot-Link Extensions", &OptionIniValues::AntiHotlinkExtensions, kDefaultAntiHotlinkExtensions,
     "antiHotlinkExtensions"},
    {"Anti Hot-Link Whitelist", &OptionIniValues::AntiHotlinkWhitelist, kDefaultAntiHotlinkWhitelist,
     "antiHotlinkWhitelist", std::nullopt, true},
};
const IniSetting<SiteOptions> kTranslationSettings[] = {
    {"Absolute URL Translation", &SiteOptions::AbsoluteURLTranslation, "0", "URLTranslate"},
    {"Content Translation", &SiteOptions::ContentTranslation, "1", "translateContent"},
    {"Persistent Cookies", &SiteOptions::PersistentCookies, "0", "persistentCookie"},
};

}  // namespace

void ReverseProxyPermissions::LoadOptions() {
  OptionIniValues values;
  SiteOptions options = *options_.Get();
  const bool read = WithSiteFile(false, [&](TMemIniFile& ini) {
    const std::string section = SiteSectionName();
    values.URLRewriteEnabled = !ini.ReadMultiLine(section, kRewriteRulesKey, "").empty();
    values.HeaderRewriteEnabled = !ini.ReadString(section, kRequestRewriteRulesKey, "").empty() ||
                                  !ini.ReadString(section, kResponseRewriteRulesKey, "").empty();
    ReadIniSettings<OptionIniValues>(ini, section, kRewriteSettings, values);
    ReadIniSettings<KeepAliveSettings>(ini, section, kKeepAliveFields, options);
    ReadIniSettings<SiteOptions>(ini, section, kTranslationSettings, options);
  });
  if (!read) return;
  options_.Update([&](SiteOptions& o) {
    static_cast<KeepAliveSettings&>(o) = options;
    o.AbsoluteURLTranslation = options.AbsoluteURLTranslation;
    o.ContentTranslation = options.ContentTranslation;
    o.PersistentCookies = options.PersistentCookies;
  });
  // The rules compile here, after the file has been let go.
  SetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  SetHeaderRewriteRules(values.HeaderRewriteEnabled, values.RequestRewriteRules, values.ResponseLineByLine,
                        values.ResponseRewriteRules);
  SetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
}

void ReverseProxyPermissions::SaveOptions() {
  OptionIniValues values;
  GetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  GetHeaderRewriteRules(values.HeaderRewriteEnabled, values.RequestRewriteRules, values.ResponseLineByLine,
                        values.ResponseRewriteRules);
  GetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
  const std::shared_ptr<const SiteOptions> options = options_.Get();
  WithSiteFile(true, [&](TMemIniFile& ini) {
    const std::string section = SiteSectionName();
    WriteIniSettings<OptionIniValues>(ini, section, kRewriteSettings, values);
    WriteIniSettings<KeepAliveSettings>(ini, section, kKeepAliveFields, *options);
    WriteIniSettings<SiteOptions>(ini, section, kTranslationSettings, *options);
  });
}

// ------------------------------------------------------------ connection options

bool SiteOptions::TranslationForContentType(std::string_view contentType, bool& contentFlag) const {
  if (!AbsoluteURLTranslation) return false;
  contentFlag = contentType == "text/html" ? ContentTranslation : false;
  return true;
}

// ------------------------------------------------------------ host-name cache

void ReverseProxyPermissions::StoreHostName(std::string_view address, std::string_view hostName) {
  std::lock_guard<std::mutex> guard(hostNameLock_);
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
  std::lock_guard<std::mutex> guard(hostNameLock_);
  auto it = hostNames_.find(address);
  return it == hostNames_.end() ? std::string() : it->second;
}

void ReverseProxyPermissions::ClearHostNameCache() {
  std::lock_guard<std::mutex> guard(hostNameLock_);
  hostNames_.clear();
}

}  // namespace ky
