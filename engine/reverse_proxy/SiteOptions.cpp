// Site configuration: connection options and the section that also keeps
// the rewrite and anti-hot-link rules' texts; the host-name cache.
#include <exception>

#include "common/SettingGroups.h"
#include "engine/settings/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The keys whose presence turns their rewrite switch on.
constexpr std::string_view kRewriteRulesKey = SettingOf(kRewriteFields, &RewriteSettings::URLRewriteRules).key;
constexpr std::string_view kRequestRewriteRulesKey =
    SettingOf(kRewriteFields, &RewriteSettings::RequestRewriteRules).key;
constexpr std::string_view kResponseRewriteRulesKey =
    SettingOf(kRewriteFields, &RewriteSettings::ResponseRewriteRules).key;

}  // namespace

void ReverseProxyPermissions::LoadOptions() {
  RewriteSettings values;
  SiteOptions options = *options_.Get();
  const bool read = WithSiteFile(false, [&](TMemIniFile& ini) {
    const std::string section = SiteSectionName();
    values.URLRewriteEnabled = !ini.ReadMultiLine(section, kRewriteRulesKey, "").empty();
    values.HeaderRewriteEnabled = !ini.ReadString(section, kRequestRewriteRulesKey, "").empty() ||
                                  !ini.ReadString(section, kResponseRewriteRulesKey, "").empty();
    ReadIniSettings<RewriteSettings>(ini, section, kRewriteFields, values);
    ReadIniSettings<KeepAliveSettings>(ini, section, kKeepAliveFields, options);
    ReadIniSettings<LinkTranslationSettings>(ini, section, kLinkTranslationFields, options);
  });
  if (!read) return;
  options_.Update([&](SiteOptions& o) {
    static_cast<KeepAliveSettings&>(o) = options;
    static_cast<LinkTranslationSettings&>(o) = options;
  });
  // The rules compile here, after the file has been let go.
  SetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  SetHeaderRewriteRules(values.HeaderRewriteEnabled, values.RequestRewriteRules, values.ResponseLineByLine,
                        values.ResponseRewriteRules);
  SetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
}

void ReverseProxyPermissions::SaveOptions() {
  RewriteSettings values;
  GetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  GetHeaderRewriteRules(values.HeaderRewriteEnabled, values.RequestRewriteRules, values.ResponseLineByLine,
                        values.ResponseRewriteRules);
  GetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
  const std::shared_ptr<const SiteOptions> options = options_.Get();
  WithSiteFile(true, [&](TMemIniFile& ini) {
    const std::string section = SiteSectionName();
    // The rewrite rules, the keep-alive group, then link translation and
    // cookies: the order of the keys in the section.
    WriteIniSettings<RewriteSettings>(ini, section, kRewriteFields, values);
    WriteIniSettings<KeepAliveSettings>(ini, section, kKeepAliveFields, *options);
    WriteIniSettings<LinkTranslationSettings>(ini, section, kLinkTranslationFields, *options);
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
