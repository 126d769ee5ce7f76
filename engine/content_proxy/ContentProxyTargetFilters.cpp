// Content-proxy instance: which targets a request may reach (the target
// domain and country lists, with the client lists' rules), the URL and
// content keyword filters.
#include "common/Kystring.h"
#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/filters/CountryLookup.h"
#include "engine/http/HeaderRoutines.h"
#include "platform/IniFile.h"
#include "platform/NumericAddress.h"
#include "platform/PercentEncoding.h"

namespace ky {

namespace {

// Host names compare in one form: lower case, without the trailing dot of
// a fully qualified name.
std::string NormalizedTargetHost(std::string_view hostName) {
  // The emptiness test comes first because back() on an empty view is undefined. One dot goes, no
  // more: "Example.COM." becomes "example.com", but "a.." becomes "a.".
  if (!hostName.empty() && hostName.back() == '.') hostName.remove_suffix(1);
  return QuickLowerCase(hostName);
}

}  // namespace

// A list mode of 0 or above counts as enabled and a negative one as off. Both flags are set in one
// visit of the filter set.
void ContentProxyPermissions::GetTargetFiltersEnabled(bool& domainFlag, bool& countryFlag) const {
  targetFilters_.VisitFilterSet([&](const ClientFilterSet& set) {
    domainFlag = set.Lists().DomainListMode >= 0;
    countryFlag = set.Lists().CountryListMode >= 0;
  });
}

// Judges the name alone. Unlike CheckTargetAccess, it does not swap a numeric host for the address
// it connects to.
bool ContentProxyPermissions::MatchTargetDomain(std::string_view hostName) const {
  return targetFilters_.GetFilterSet()->DomainListAdmits(NormalizedTargetHost(hostName));
}

std::string ContentProxyPermissions::LookUpTargetCountry(std::string_view address) const {
  return ::ky::LookUpCountry(address);
}

bool ContentProxyPermissions::MatchTargetCountry(std::string_view country, std::string_view address) const {
  return targetFilters_.GetFilterSet()->CountryListAdmits(country, address);
}

// Holds one filter set for the whole call, so the domain and country verdicts come from the same
// lists even if these are replaced meanwhile. The domain goes first, and a refusal there saves the
// country lookup. With both check flags false the answer is true.
bool ContentProxyPermissions::CheckTargetAccess(std::string_view hostName, std::string_view address,
                                                bool checkDomain, bool checkCountry) const {
  const std::shared_ptr<const ClientFilterSet> set = targetFilters_.GetFilterSet();
  // A numeric target is judged by the address it connects to, in its one
  // form: a list that names 127.0.0.1 also holds 0.0.0.0, 0127.0.0.1 and
  // [::ffff:7f00:1] off.
  if (checkDomain && !set->DomainListAdmits(IsNumericHost(hostName) && !address.empty()
                                                ? std::string(address)
                                                : NormalizedTargetHost(hostName)))
    return false;
  if (!checkCountry) return true;
  // With no address there is nothing to look up, so the country list is asked about kNoCountry and
  // still gives the verdict.
  const std::string country = address.empty() ? std::string(kNoCountry) : LookUpTargetCountry(address);
  return set->CountryListAdmits(country, address);
}

// A keyword string is written only when its filter is on; otherwise it keeps what the caller had
// in it, so test the flag before using the text. All four values come from one settings snapshot.
void ContentProxyPermissions::GetFilterKeywords(bool& urlFilterEnabled, bool& contentFilterEnabled,
                                                std::string& urlKeywords, std::string& contentKeywords) const {
  const std::shared_ptr<const ContentFilterSettings> settings = contentFilter_.Get();
  urlFilterEnabled = settings->URLFilterEnabled;
  contentFilterEnabled = settings->ContentFilterEnabled;
  if (urlFilterEnabled) urlKeywords = settings->URLFilterKeywords;
  if (contentFilterEnabled) contentKeywords = settings->ContentFilterKeywords;
}

bool ContentProxyPermissions::IsURLFiltered(std::string_view url) const {
  // This cheap test comes first so that keyword lists are not compiled while the filter is off.
  if (!contentFilter_.Visit([](const ContentFilterSettings& settings) { return settings.URLFilterEnabled; }))
    return false;
  const std::shared_ptr<const CompiledKeywordFilters> filters = KeywordFilters();
  // The settings may have been replaced since the test above, so the flag is read again from the
  // very snapshot these matchers were built from.
  if (!filters->Source->URLFilterEnabled) return false;
  // The origin reads "/%65vil" as "/evil": both spellings are matched
  // (the request itself goes out as the client wrote it).
  return filters->URLKeywords.Matches(url) ||
         (url.find('%') != std::string_view::npos && filters->URLKeywords.Matches(PercentDecode(url)));
}

// Returns the cached matchers while they belong to the current settings, and compiles and
// publishes new ones otherwise.
std::shared_ptr<const ContentProxyPermissions::CompiledKeywordFilters> ContentProxyPermissions::KeywordFilters() const {
  std::shared_ptr<const ContentFilterSettings> settings = contentFilter_.Get();
  std::shared_ptr<const CompiledKeywordFilters> compiled = keywordFilters_.Load();
  // Comparing pointers is enough here: Source keeps its snapshot alive, so a later one cannot turn
  // up at the same address while this entry is held.
  if (compiled && compiled->Source == settings) return compiled;
  // Two threads may compile the same snapshot at once; either result serves.
  std::shared_ptr<const CompiledKeywordFilters> fresh = std::make_shared<const CompiledKeywordFilters>(
      CompiledKeywordFilters{settings, KeywordMatcher(settings->URLFilterKeywords), KeywordMatcher(settings->ContentFilterKeywords)});
  keywordFilters_.Publish(fresh);
  return fresh;
}

// A port must lie in 1 to 65535 and appear in ConnectPorts; an empty list therefore allows none.
// Comparing numbers instead of text lets an entry with blanks around it, such as " 443 ", match
// "443".
bool ContentProxyPermissions::ConnectPortAllowed(std::string_view port) const {
  const int64_t number = StrToInt64Def(port, -1);
  if (number < 1 || number > 65535) return false;
  return tunnels_.Visit([&](const TunnelSettings& settings) {
    for (const std::string& allowed : settings.ConnectPorts) {
      // An entry that is not a number becomes -2, which can't equal a port that passed the range
      // test, so it is skipped.
      if (StrToInt64Def(Trim(allowed), -2) == number) return true;
    }
    return false;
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

// Both groups are read into locals and set only if WithInstanceFile succeeds; on failure the
// settings in force stay. The two Set calls are separate steps, so a request in between can see
// new filter settings with the old tunnel ports.
void ContentProxyPermissions::LoadContentFilterSettings() {
  ContentFilterSettings settings;
  TunnelSettings tunnels;
  if (WithInstanceFile(false, [&](TMemIniFile& ini) {
        ReadIniSettings<ContentFilterSettings>(ini, kCProxyServerDataSection, kContentFilterFields, settings);
        ReadIniSettings<TunnelSettings>(ini, kCProxyServerDataSection, kTunnelFields, tunnels);
      })) {
    contentFilter_.Set(std::move(settings));
    tunnels_.Set(std::move(tunnels));
  }
}

void ContentProxyPermissions::SaveContentFilterSettings() {
  // The snapshot is taken before the file work, so a change made during the save can't mix old and
  // new values in the file.
  const std::shared_ptr<const ContentFilterSettings> settings = contentFilter_.Get();
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    WriteIniSettings<ContentFilterSettings>(ini, kCProxyServerDataSection, kContentFilterFields, *settings);
  });
}

}  // namespace ky
