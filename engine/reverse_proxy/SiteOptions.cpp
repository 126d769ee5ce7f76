// Site configuration: connection options and the section that also keeps
// the rewrite and anti-hot-link rules' texts; the host-name cache.
#include <exception>

#include "engine/core/IniFileCache.h"
#include "engine/core/IniSettingTable.h"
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
  // The rules compile here, after the file has been let go.
  SetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  SetHeaderRewriteRules(values.HeaderRewriteEnabled, values.RequestRewriteRules, values.ResponseLineByLine,
                        values.ResponseRewriteRules);
  SetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
  SetKeepAliveSettings(values.KeepAliveEnabled, values.KeepAliveTimeout, values.RequestTimeout);
}

void ReverseProxyPermissions::SaveOptions() {
  OptionIniValues values;
  GetRegExRules(values.URLRewriteEnabled, values.URLRewriteRules, values.IncludeDomain);
  GetHeaderRewriteRules(values.HeaderRewriteEnabled, values.RequestRewriteRules, values.ResponseLineByLine,
                        values.ResponseRewriteRules);
  GetAntiHotlinkSettings(values.AntiHotlinkEnabled, values.AntiHotlinkExtensions, values.AntiHotlinkWhitelist);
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
