// Content-proxy instance: which targets a request may reach (the target
// domain and country lists, with the client lists' rules), the URL and
// content keyword filters, and the per-connection limits.
#include "engine/http/HeaderRoutines.h"
#include "common/Kystring.h"
#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/core/CountryLookup.h"
#include "platform/IniFile.h"

namespace ky {

namespace {

constexpr std::string_view kURLFilterEnabledKey = "URLFilterEnabled";
constexpr std::string_view kContentFilterEnabledKey = "ContentFilterEnabled";
constexpr std::string_view kURLFilterKeywordsKey = "URLFilterKeywords";
constexpr std::string_view kContentFilterKeywordsKey = "ContentFilterKeywords";

// Host names compare in one form: lower case, without the trailing dot of
// a fully qualified name.
std::string NormalizedTargetHost(std::string_view hostName) {
  if (!hostName.empty() && hostName.back() == '.') hostName.remove_suffix(1);
  return QuickLowerCase(hostName);
}

}  // namespace

void ContentProxyPermissions::GetTargetFiltersEnabled(bool& domainFlag, bool& countryFlag) const {
  const std::shared_ptr<const ClientFilterSet> set = targetFilters_.GetFilterSet();
  domainFlag = set->Lists().DomainListMode >= 0;
  countryFlag = set->Lists().CountryListMode >= 0;
}

bool ContentProxyPermissions::MatchTargetDomain(std::string_view hostName) const {
  return targetFilters_.GetFilterSet()->DomainListAdmits(NormalizedTargetHost(hostName));
}

std::string ContentProxyPermissions::LookUpTargetCountry(std::string_view address) const {
  return ::ky::LookUpCountry(address);
}

bool ContentProxyPermissions::MatchTargetCountry(std::string_view country, std::string_view address) const {
  return targetFilters_.GetFilterSet()->CountryListAdmits(country, address);
}

bool ContentProxyPermissions::CheckTargetAccess(std::string_view hostName, std::string_view address,
                                                bool checkDomain, bool checkCountry) const {
  const std::shared_ptr<const ClientFilterSet> set = targetFilters_.GetFilterSet();
  if (checkDomain && !set->DomainListAdmits(NormalizedTargetHost(hostName))) return false;
  if (!checkCountry) return true;
  const std::string country = address.empty() ? std::string(kNoCountry) : LookUpTargetCountry(address);
  return set->CountryListAdmits(country, address);
}

void ContentProxyPermissions::GetContentFilterSettings(bool& urlFilterEnabled, bool& contentFilterEnabled,
                                                       std::string& urlKeywords,
                                                       std::string& contentKeywords) const {
  const std::shared_ptr<const ContentFilterSettings> settings = contentFilter_.Load();
  urlFilterEnabled = settings->URLFilterEnabled;
  contentFilterEnabled = settings->ContentFilterEnabled;
  urlKeywords = settings->URLFilterKeywords;
  contentKeywords = settings->ContentFilterKeywords;
}

void ContentProxyPermissions::SetContentFilterSettings(bool urlFilterEnabled, bool contentFilterEnabled,
                                                       std::string urlKeywords, std::string contentKeywords) {
  std::lock_guard<std::mutex> guard(contentFilterLock_);
  contentFilter_.Publish(
      ContentFilterSettings{urlFilterEnabled, contentFilterEnabled, std::move(urlKeywords), std::move(contentKeywords)});
}

void ContentProxyPermissions::GetFilterKeywords(bool& urlFilterEnabled, bool& contentFilterEnabled,
                                                std::string& urlKeywords, std::string& contentKeywords) const {
  const std::shared_ptr<const ContentFilterSettings> settings = contentFilter_.Load();
  urlFilterEnabled = settings->URLFilterEnabled;
  contentFilterEnabled = settings->ContentFilterEnabled;
  if (urlFilterEnabled) urlKeywords = settings->URLFilterKeywords;
  if (contentFilterEnabled) contentKeywords = settings->ContentFilterKeywords;
}

bool ContentProxyPermissions::IsURLFiltered(std::string_view url) const {
  return contentFilter_.Visit([&](const ContentFilterSettings& settings) {
    return settings.URLFilterEnabled && ContainsKeyword(url, settings.URLFilterKeywords);
  });
}

void ContentProxyPermissions::LoadFilterCountryList() {
  WithInstanceFile(false, [&](TMemIniFile& ini) { targetFilters_.LoadCountryList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::LoadFilterDomainList() {
  WithInstanceFile(false, [&](TMemIniFile& ini) { targetFilters_.LoadDomainList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::SaveFilterCountryList() {
  WithInstanceFile(true, [&](TMemIniFile& ini) { targetFilters_.SaveCountryList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::SaveFilterDomainList() {
  WithInstanceFile(true, [&](TMemIniFile& ini) { targetFilters_.SaveDomainList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::LoadContentFilterSettings() {
  WithInstanceFile(false, [&](TMemIniFile& ini) {
    const std::string_view section = kCProxyServerDataSection;
    SetContentFilterSettings(ini.ReadBool(section, kURLFilterEnabledKey, false),
                             ini.ReadBool(section, kContentFilterEnabledKey, false),
                             ini.ReadString(section, kURLFilterKeywordsKey, ""),
                             ini.ReadString(section, kContentFilterKeywordsKey, ""));
  });
}

void ContentProxyPermissions::SaveContentFilterSettings() {
  const std::shared_ptr<const ContentFilterSettings> settings = contentFilter_.Load();
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    const std::string_view section = kCProxyServerDataSection;
    ini.WriteBool(section, kURLFilterEnabledKey, settings->URLFilterEnabled);
    ini.WriteBool(section, kContentFilterEnabledKey, settings->ContentFilterEnabled);
    ini.WriteString(section, kURLFilterKeywordsKey, settings->URLFilterKeywords);
    ini.WriteString(section, kContentFilterKeywordsKey, settings->ContentFilterKeywords);
  });
}

}  // namespace ky
