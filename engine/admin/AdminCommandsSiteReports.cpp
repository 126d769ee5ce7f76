// A site's client filters, its rules' logs, its listeners' statistics and
// its error pages. The log commands name a rule by domainName, found
// exactly as the rule commands find it.
#include <memory>

#include "common/TimeRoutines.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/ProxyAdminBranches.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

namespace {

using RulePtr = ReverseProxyPermissions::RulePtr;

// The rule of domainName; none without a site.
RulePtr LogRuleOf(ReverseProxy* site, const ZtData& request) {
  // Null stands for a missing site as well as for a missing rule; a caller that must tell them
  // apart uses RequireLog.
  return site == nullptr ? nullptr : site->Permissions().GetURLRule(request.GetValue(zt::domainName), true);
}

// Returns a log that lives inside the rule, so the caller passes in hold and keeps it for as long
// as it uses the log. Without it, a rule deleted meanwhile by another command could take the log
// away. A missing site and a missing rule fail with different texts.
AccessLog& RequireLog(ReverseProxy* site, const ZtData& request, RulePtr& hold) {
  RequireSite(site);
  hold = LogRuleOf(site, request);
  if (hold == nullptr) throw AdminCommandFailure("no such rule");
  return hold->RuleAccessLog();
}

// Null in, null out. The pointer is good only while the rule lives; in the calls below the
// temporary RulePtr lasts until the whole call has ended.
AccessLog* LogOf(const RulePtr& rule) { return rule ? &rule->RuleAccessLog() : nullptr; }

// The kind is a template argument, so each instance is a plain function with the signature that a
// command row needs, and one body serves the IP, country and domain lists.
template <FilterListKind kKind>
void SetFilter(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  SetFilterList(RequireSite(site).Permissions().Filters(), kKind, request, answer);
}

// Reads back the list that SetFilter writes for the same kind.
template <FilterListKind kKind>
void GetFilter(ReverseProxy* site, const ZtData&, ZtData& answer) {
  GetFilterList(RequireSite(site).Permissions().Filters(), kKind, answer);
}

void SetLogSettingsOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  RulePtr rule;
  AccessLog& log = RequireLog(site, request, rule);
  // RequireLog has already refused a null site, so site can be used directly. The log is told
  // whether at least one of the two listeners is running.
  SetLogSettings(log, site->IsHttpRunning() || site->IsHttpsRunning(), request, answer);
}

void GetLogSettingsOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  RulePtr rule;
  GetLogSettings(RequireLog(site, request, rule), answer);
}

// A missing site or rule is no failure here: GetLogFileLocation receives a null log and decides on
// the answer.
void GetLogFileLocationOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  GetLogFileLocation(LogOf(LogRuleOf(site, request)), request, answer);
}

// Needs a real log, so unlike the file location command it fails when the site or the rule is
// missing.
void GetLogTextOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  RulePtr rule;
  GetLogText(RequireLog(site, request, rule), request, answer);
}

// Passes a null log on when there is no site or no rule, as the two log field commands below do.
void ClearScreenLogOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ClearScreenLog(LogOf(LogRuleOf(site, request)), answer);
}

void SetLogFieldsOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  SetLogFields(LogOf(LogRuleOf(site, request)), request, answer);
}

void GetLogFieldsOfRule(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  GetLogFields(LogOf(LogRuleOf(site, request)), answer);
}

void GetStats(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxy& found = RequireSite(site);
  // The time the client got as lastReadTime from its previous read; both listeners' samples are
  // selected with this one value.
  const int64_t since = LastReadTimeField(request);
  // Taken before the samples are read: a sample added meanwhile comes again
  // with the next read rather than never.
  answer.SetValue(zt::lastReadTime, MakeTimestampId());
  // Listener 0 is HTTP and 1 is HTTPS, the order used by the status command.
  answer.SetValue(zt::httpStats, found.GetStats(0, since));
  answer.SetValue(zt::sslStats, found.GetStats(1, since));
}

void SetErrorPages(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxy& found = RequireSite(site);
  // Pages and e-mail are both read before anything is stored, so a refused e-mail does not leave
  // new pages behind.
  const ErrorPageSettings pages = ErrorPagesField(request, kSiteErrorPageFields);
  const std::string email = StorableField(request, zt::adminEmail);
  // Copies just the four pages a site has commands for; other members of the settings keep their
  // values.
  found.Permissions().ErrorPages().Update([&](ErrorPageSettings& settings) {
    settings.Error401 = pages.Error401;
    settings.Error403 = pages.Error403;
    settings.Error404 = pages.Error404;
    settings.Error501 = pages.Error501;
  });
  // The e-mail address belongs to the listener settings, not to the error pages, hence a second
  // read, change and store of the whole structure.
  SiteListenerSettings listener = found.GetListenerSettings();
  listener.AdminEmail = email;
  found.SetListenerSettings(listener);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetErrorPages(ReverseProxy* site, const ZtData&, ZtData& answer) {
  ReverseProxy& found = RequireSite(site);
  // The object returned by Get() lasts until the end of this statement, long enough for the pages
  // to be copied into the answer.
  AnswerErrorPages(*found.Permissions().ErrorPages().Get(), kSiteErrorPageFields, answer);
  answer.SetValue(zt::adminEmail, found.GetListenerSettings().AdminEmail);
}

// Binds each command name to its body. Of these rows only the one that sets a rule's log settings
// is marked kChanged.
constexpr SiteCommand kSiteReportCommands[] = {
    {zt::SET_RPROXY_IP_FIREWALL_MODE_DATA, SetFilter<FilterListKind::IP>, OwnFiles::kKept},
    {zt::GET_RPROXY_IP_FIREWALL_MODE_DATA, GetFilter<FilterListKind::IP>, OwnFiles::kKept},
    {zt::SET_RPROXY_COUNTRY_FIREWALL_MODE_DATA, SetFilter<FilterListKind::Country>, OwnFiles::kKept},
    {zt::GET_RPROXY_COUNTRY_FIREWALL_MODE_DATA, GetFilter<FilterListKind::Country>, OwnFiles::kKept},
    {zt::SET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, SetFilter<FilterListKind::Domain>, OwnFiles::kKept},
    {zt::GET_RPROXY_DOMAIN_FIREWALL_MODE_DATA, GetFilter<FilterListKind::Domain>, OwnFiles::kKept},
    {zt::SET_RPROXY_LOG_SETTINGS, SetLogSettingsOfRule, OwnFiles::kChanged},
    {zt::GET_RPROXY_LOG_SETTINGS, GetLogSettingsOfRule, OwnFiles::kKept},
    {zt::GET_RPROXY_LOG_FILE_LOC, GetLogFileLocationOfRule, OwnFiles::kKept},
    {zt::GET_RPROXY_LOG_TEXT, GetLogTextOfRule, OwnFiles::kKept},
    {zt::CLEAR_RPROXY_SCREEN_LOGS, ClearScreenLogOfRule, OwnFiles::kKept},
    {zt::SET_RPROXY_LOG_FIELDS, SetLogFieldsOfRule, OwnFiles::kKept},
    {zt::GET_RPROXY_LOG_FIELDS, GetLogFieldsOfRule, OwnFiles::kKept},
    {zt::GET_RPROXY_STATS, GetStats, OwnFiles::kKept},
    {zt::SET_RPROXY_ERROR_PAGES, SetErrorPages, OwnFiles::kKept},
    {zt::GET_RPROXY_ERROR_PAGES, GetErrorPages, OwnFiles::kKept},
};

}  // namespace

// The rows reach the catalogue through AllSiteCommands; the array is static, so the span does not
// expire.
std::span<const SiteCommand> SiteReportCommands() { return kSiteReportCommands; }

}  // namespace ky
