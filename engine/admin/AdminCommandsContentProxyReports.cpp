// An instance's client and target lists and keyword filters, its access
// log, its listener's statistics, compression and error answers.
#include "common/StringList.h"
#include "common/TimeRoutines.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/ContentProxyAdminCommands.h"
#include "engine/admin/ProxyAdminBranches.h"
#include "engine/content_proxy/ContentProxy.h"

namespace ky {

namespace {

// Reads and changes what a content proxy filters, logs, counts and answers, with a small body for
// each command. The bodies reach the instance through RequireInstance, directly or by way of
// PermissionsOf and LogOf, so a null instance ends in an AdminCommandFailure before a setting or
// the answer is touched. Lists, log and compression are then handed to helper functions along with
// the request or the answer, while the keyword filters, statistics and error pages are moved field
// by field here. The table at the end fixes the list kind for each filter command, and
// ContentProxyReportCommands hands it out.
ContentProxyPermissions& PermissionsOf(ContentProxy* instance) { return RequireInstance(instance).Permissions(); }

// ---- client and target lists ----

// The address list goes through the instance: setting it ends the default
// list.
void SetClientAddresses(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ContentProxyPermissions& permissions = PermissionsOf(instance);
  const FilterListValues values = FilterListField(FilterListKind::IP, request);
  // Mode and entries go over in one call, so neither is replaced without the other.
  permissions.SetIPFilter(values.mode, values.entries);
  answer.SetValue(zt::result, zt::kTrue);
}

// The kind is a template argument so that each instantiation has the plain three-parameter
// signature the table stores: SetClientFilter<FilterListKind::Country> writes the country list and
// no other. The table does not use it for IP, whose setter is SetClientAddresses.
template <FilterListKind kKind>
void SetClientFilter(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  SetFilterList(PermissionsOf(instance).Filters(), kKind, request, answer);
}

// Serves the IP kind too: only setting the addresses needs its own path, reading takes them from
// Filters() like the other kinds.
template <FilterListKind kKind>
void GetClientFilter(ContentProxy* instance, const ZtData&, ZtData& answer) {
  GetFilterList(PermissionsOf(instance).Filters(), kKind, answer);
}

// Works on TargetFilters(), which is separate from the client lists in Filters(), so a country can
// be listed on one side and not on the other.
template <FilterListKind kKind>
void SetTargetFilter(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  SetFilterList(PermissionsOf(instance).TargetFilters(), kKind, request, answer);
}

template <FilterListKind kKind>
void GetTargetFilter(ContentProxy* instance, const ZtData&, ZtData& answer) {
  GetFilterList(PermissionsOf(instance).TargetFilters(), kKind, answer);
}

// The keyword texts as sent (the file holds them, so no line ends).
void SetContentFilter(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ContentProxyPermissions& permissions = PermissionsOf(instance);
  // Filled completely before the single Set below, so a StorableField that throws on one of the
  // texts leaves the old filter in force. It starts fresh, not from the stored values.
  ContentFilterSettings filter;
  filter.URLFilterEnabled = TextToBool(request.GetValue(zt::urlFilterEnabled));
  filter.ContentFilterEnabled = TextToBool(request.GetValue(zt::contentFilterEnabled));
  filter.URLFilterKeywords = StorableField(request, zt::urlFilterData);
  filter.ContentFilterKeywords = StorableField(request, zt::contentFilterData);
  permissions.ContentFilters().Set(filter);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetContentFilter(ContentProxy* instance, const ZtData&, ZtData& answer) {
  // Held in a local so that all four fields come from one Get result; a Get for each field could
  // mix values from before and after a change.
  const auto filter = PermissionsOf(instance).ContentFilters().Get();
  answer.SetValue(zt::urlFilterEnabled, BoolText(filter->URLFilterEnabled));
  answer.SetValue(zt::contentFilterEnabled, BoolText(filter->ContentFilterEnabled));
  answer.SetValue(zt::urlFilterData, filter->URLFilterKeywords);
  answer.SetValue(zt::contentFilterData, filter->ContentFilterKeywords);
}

// ---- access log ----

AccessLog& LogOf(ContentProxy* instance) { return PermissionsOf(instance).GetAccessLog(); }

void SetInstanceLogSettings(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  // Must stay a statement of its own ahead of the next line: LogOf throws on a null instance, and
  // only then may instance-> be used. Inside one argument list, C++ would not promise that LogOf
  // runs before IsRunning.
  AccessLog& log = LogOf(instance);
  SetLogSettings(log, instance->IsRunning(), request, answer);
}

void GetInstanceLogSettings(ContentProxy* instance, const ZtData&, ZtData& answer) {
  GetLogSettings(LogOf(instance), answer);
}

void GetInstanceLogFileLocation(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  GetLogFileLocation(&LogOf(instance), request, answer);
}

void GetInstanceLogText(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  GetLogText(LogOf(instance), request, answer);
}

void ClearInstanceScreenLog(ContentProxy* instance, const ZtData&, ZtData& answer) {
  ClearScreenLog(&LogOf(instance), answer);
}

void SetInstanceLogFields(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  SetLogFields(&LogOf(instance), request, answer);
}

void GetInstanceLogFields(ContentProxy* instance, const ZtData&, ZtData& answer) {
  GetLogFields(&LogOf(instance), answer);
}

// ---- statistics ----

void GetStats(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ContentProxy& found = RequireInstance(instance);
  const int64_t since = LastReadTimeField(request);
  // Taken before the samples are read: a sample added meanwhile comes again
  // with the next read rather than never.
  answer.SetValue(zt::lastReadTime, MakeTimestampId());
  // Suppose the time above is 100 and a sample arrives at 101, before this call reads: it is in
  // this answer, and the next request, asking from 100, gets it again. Were the time taken after
  // the read, at 102, a sample of 101 that the read had just missed would not come at all.
  answer.SetValue(zt::httpStats, found.GetStats(since));
}

// ---- compression and error answers ----

// Without a maximum, the instance's own default: 2 MiB, as its file reads.
void SetCompression(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  // The last argument counts KiB: 2048 * 1024 = 2,097,152 bytes, the 2 MiB named above. It has to
  // change together with the default used for the instance's file.
  SetCompressionTypes(PermissionsOf(instance), request, answer, 2048);
}

void GetCompression(ContentProxy* instance, const ZtData&, ZtData& answer) {
  GetCompressionTypes(PermissionsOf(instance), answer);
}

void SetErrorPages(ContentProxy* instance, const ZtData& request, ZtData& answer) {
  ContentProxy& found = RequireInstance(instance);
  // Pages and mail address are both read before the first change, so a reader that throws leaves
  // both as they were.
  const ErrorPageSettings pages = ErrorPagesField(request, kContentProxyErrorPageFields);
  const std::string email = StorableField(request, zt::adminEmail);
  // The lambda assigns three members and leaves the rest of the stored settings alone; storing
  // pages as a whole would overwrite those too.
  found.Permissions().ErrorPages().Update([&](ErrorPageSettings& settings) {
    settings.Error403 = pages.Error403;
    settings.Error404 = pages.Error404;
    settings.Error407 = pages.Error407;
  });
  // The mail address belongs to the listener settings and not to the pages, so those are copied,
  // changed in one member and stored back; the other listener values stay.
  ContentListenerSettings listener = found.GetListenerSettings();
  listener.AdminEmail = email;
  found.SetListenerSettings(listener);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetErrorPages(ContentProxy* instance, const ZtData&, ZtData& answer) {
  ContentProxy& found = RequireInstance(instance);
  AnswerErrorPages(*found.Permissions().ErrorPages().Get(), kContentProxyErrorPageFields, answer);
  answer.SetValue(zt::adminEmail, found.GetListenerSettings().AdminEmail);
}

// A new row needs a body with the signature ContentProxyCommand expects, and a template body must
// name its kind. SET_CPROXY_LOG_SETTINGS is the only row marked OwnFiles::kChanged.
constexpr ContentProxyCommand kContentProxyReportCommands[] = {
    {zt::SET_CPROXY_IP_FIREWALL_MODE_DATA, SetClientAddresses, OwnFiles::kKept},
    {zt::GET_CPROXY_IP_FIREWALL_MODE_DATA, GetClientFilter<FilterListKind::IP>, OwnFiles::kKept},
    {zt::SET_CPROXY_COUNTRY_FIREWALL_MODE_DATA, SetClientFilter<FilterListKind::Country>, OwnFiles::kKept},
    {zt::GET_CPROXY_COUNTRY_FIREWALL_MODE_DATA, GetClientFilter<FilterListKind::Country>, OwnFiles::kKept},
    {zt::SET_CPROXY_DOMAIN_FIREWALL_MODE_DATA, SetClientFilter<FilterListKind::Domain>, OwnFiles::kKept},
    {zt::GET_CPROXY_DOMAIN_FIREWALL_MODE_DATA, GetClientFilter<FilterListKind::Domain>, OwnFiles::kKept},
    {zt::SET_CPROXY_COUNTRY_FILTER_MODE_DATA, SetTargetFilter<FilterListKind::Country>, OwnFiles::kKept},
    {zt::GET_CPROXY_COUNTRY_FILTER_MODE_DATA, GetTargetFilter<FilterListKind::Country>, OwnFiles::kKept},
    {zt::SET_CPROXY_DOMAIN_FILTER_MODE_DATA, SetTargetFilter<FilterListKind::Domain>, OwnFiles::kKept},
    {zt::GET_CPROXY_DOMAIN_FILTER_MODE_DATA, GetTargetFilter<FilterListKind::Domain>, OwnFiles::kKept},
    {zt::SET_CPROXY_CONTENT_FILTER_SETTINGS, SetContentFilter, OwnFiles::kKept},
    {zt::GET_CPROXY_CONTENT_FILTER_SETTINGS, GetContentFilter, OwnFiles::kKept},
    {zt::SET_CPROXY_LOG_SETTINGS, SetInstanceLogSettings, OwnFiles::kChanged},
    {zt::GET_CPROXY_LOG_SETTINGS, GetInstanceLogSettings, OwnFiles::kKept},
    {zt::GET_CPROXY_LOG_FILE_LOC, GetInstanceLogFileLocation, OwnFiles::kKept},
    {zt::GET_CPROXY_LOG_TEXT, GetInstanceLogText, OwnFiles::kKept},
    {zt::CLEAR_CPROXY_SCREEN_LOGS, ClearInstanceScreenLog, OwnFiles::kKept},
    {zt::SET_CPROXY_LOG_FIELDS, SetInstanceLogFields, OwnFiles::kKept},
    {zt::GET_CPROXY_LOG_FIELDS, GetInstanceLogFields, OwnFiles::kKept},
    {zt::GET_CPROXY_STATS, GetStats, OwnFiles::kKept},
    {zt::SET_CPROXY_COMPRESSION_TYPES, SetCompression, OwnFiles::kKept},
    {zt::GET_CPROXY_COMPRESSION_TYPES, GetCompression, OwnFiles::kKept},
    {zt::SET_CPROXY_ERROR_PAGES, SetErrorPages, OwnFiles::kKept},
    {zt::GET_CPROXY_ERROR_PAGES, GetErrorPages, OwnFiles::kKept},
};

}  // namespace

// The array has static storage, so the span stays valid after the return.
std::span<const ContentProxyCommand> ContentProxyReportCommands() { return kContentProxyReportCommands; }

}  // namespace ky
