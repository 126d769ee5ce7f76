// The URL rules of a site: the list and its order, each rule's back-end
// assignment, authentication, users, limits and path handling. A rule named
// by URL is found exactly (normalised, no fallback to the default rule).
#include <memory>
#include <string>
#include <utility>

#include "common/KyConstants.h"
#include "common/StringList.h"
#include "engine/admin/AdminFields.h"
#include "engine/admin/ProxyAdminBranches.h"
#include "engine/admin/SiteAdminCommands.h"
#include "engine/http/LocalAnswerPages.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

namespace {

using RulePtr = ReverseProxyPermissions::RulePtr;

// Looks the rule up by the URL field; the list commands that use domainName do their own lookup.
// The result may be null, and each caller chooses between failing and a substitute answer.
RulePtr RuleOf(ReverseProxy& site, const ZtData& request) {
  return site.Permissions().GetURLRule(request.GetValue(zt::URL), true);
}

// For commands that make no sense without a rule. Commands with an answer for a missing rule test
// the RulePtr themselves.
ReverseProxyURLPermissions& RequireRule(const RulePtr& rule) {
  if (rule == nullptr) throw AdminCommandFailure("no such rule");
  return *rule;
}

// ---- the rule list ----

void GetDomainList(ReverseProxy* site, const ZtData&, ZtData& answer) {
  // The rule names are joined into one comma text, so the client has to split them by the same
  // quoting rules.
  answer.SetValue(zt::domainList, ToCommaText(RequireSite(site).Permissions().GetURLRuleList()));
}

void GetUrlList(ReverseProxy* site, const ZtData&, ZtData& answer) {
  answer.SetValue(zt::URLList, RequireSite(site).Permissions().GetURLList());
}

void SetUrlList(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  // A list that is not taken gives a false result, not a failed command.
  answer.SetValue(zt::result, BoolText(RequireSite(site).Permissions().SetURLList(request.GetValue(zt::URLList))));
}

void AddDomain(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxyPermissions& permissions = RequireSite(site).Permissions();
  const std::string url = StorableField(request, zt::domainName);
  // Null means that the URL was not accepted as a rule, which refuses the value; a false result is
  // never answered here.
  if (permissions.AddURLRule(url, true) == nullptr) throw AdminValueRefused("rule URL");
  answer.SetValue(zt::result, zt::kTrue);
}

void DeleteDomain(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxyPermissions& permissions = RequireSite(site).Permissions();
  const std::string url = request.GetValue(zt::domainName);
  // Looked up only to fail on an unknown name: DeleteURLRule's outcome is not examined, and the
  // answer below is true.
  RequireRule(permissions.FindURLRuleByName(url));
  permissions.DeleteURLRule(url);
  answer.SetValue(zt::result, zt::kTrue);
}

void AddUrlData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const std::string url = request.GetValue(zt::URL);
  // The default rule cannot be added. The code depends on AnswerChanged not returning when it is
  // given false, since site is used further down.
  if (site == nullptr || SameText(url, kDefaultRuleUrl)) AnswerChanged(false, answer);
  RequireStorable(url);
  AnswerChanged(site->Permissions().AddURLData(url), answer);
}

void EditUrlData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const std::string url = request.GetValue(zt::URL);
  const std::string renamed = request.GetValue(zt::URLTo);
  if (site == nullptr) AnswerChanged(false, answer);
  // Only the new name is checked, because only that one will be stored; the old one merely finds
  // the rule.
  RequireStorable(renamed);
  // The rule checks both names as normalised (the default rule's spellings).
  AnswerChanged(site->Permissions().EditURLData(url, renamed), answer);
}

void RemoveUrlData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const std::string url = request.GetValue(zt::URL);
  // The default rule cannot be removed. This is tested before the site is looked up, so the
  // refusal does not depend on whether the site exists.
  if (IsDefaultRuleName(url)) AnswerChanged(false, answer);
  AnswerChanged(RequireSite(site).Permissions().RemoveURLData(url), answer);
}

// ---- back-end assignment ----

void GetUrlData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxy& found = RequireSite(site);
  // The assignment text is answered even when no rule is found; the authentication fields are
  // added only for an existing rule, so a client must be ready to find them absent.
  answer.SetValue(zt::serversAssignmentData, found.Permissions().GetURLData(request.GetValue(zt::URL)));
  if (const RulePtr rule = RuleOf(found, request)) {
    answer.SetValue(zt::authMode, IntToStr(rule->GetAuthType()));
    answer.SetValue(zt::authHTMLForm, rule->GetAuthHTMLFormPath());
  }
}

void SetUrlData(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxy& found = RequireSite(site);
  const std::string keys = StorableField(request, zt::serversAssignmentData);
  // Server keys only: a text without a key's scheme would come back from
  // the file as another key.
  for (const std::string& key : FromCommaText(keys)) {
    bool known = false;
    for (std::string_view scheme : {"http://", "ssl://", "rdhttp://", "rdssl://"}) known = known || key.starts_with(scheme);
    if (!known) throw AdminValueRefused("server key");
  }
  AnswerChanged(found.Permissions().SetURLData(request.GetValue(zt::URL), keys), answer);
}

// ---- authentication and users ----

void SetAuthHtmlForm(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxyURLPermissions& rule = RequireRule(RuleOf(RequireSite(site), request));
  // The form goes to anonymous clients, as the error pages do.
  std::string path = StorableField(request, zt::authHTMLForm);
  // Checked before the rule is touched, so a refused path leaves the old form in use.
  if (!IsSettablePagePath(path)) throw AdminValueRefused("AuthHTMLFormPath is no page file");
  rule.SetAuthHTMLFormPath(std::move(path));
  answer.SetValue(zt::result, zt::kTrue);
}

void SetAuthMode(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ReverseProxyURLPermissions& rule = RequireRule(RuleOf(RequireSite(site), request));
  // The field name and its accepted values come from the AuthType row of the settings table, so
  // this command follows any change made to that row.
  rule.SetAuthType(
      static_cast<int32_t>(SettingField(request, SettingOf(kSiteRuleUserFields, &UserSettings::AuthType))));
  answer.SetValue(zt::result, zt::kTrue);
}

void GetAuthUserList(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const RulePtr rule = RuleOf(RequireSite(site), request);
  // A rule that is not found gives a null user list, not a failure; a missing site still fails.
  AnswerUserNames(rule ? &rule->Users() : nullptr, answer);
}

void AddAuthUser(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  // The temporary RulePtr lives until the statement ends, so the rule's user list stays valid
  // throughout the call. The remove, password and export commands rely on the same thing.
  AddUser(RequireRule(RuleOf(RequireSite(site), request)).Users(), request, answer);
}

void RemoveAuthUser(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  RemoveUser(RequireRule(RuleOf(RequireSite(site), request)).Users(), request, answer);
}

void SetAuthUserPassword(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  SetUserPassword(RequireRule(RuleOf(RequireSite(site), request)).Users(), request, answer);
}

void ExportUsers(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  ExportUserData(RequireRule(RuleOf(RequireSite(site), request)).Users(), answer);
}

void ImportUsers(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const RulePtr rule = RuleOf(RequireSite(site), request);
  // Unlike the export, the import passes null on when there is no rule and leaves the answer to
  // ImportUserData.
  ImportUserData(rule ? &rule->Users() : nullptr, request, answer);
}

// ---- limits and path handling ----

void GetBandwidthLimit(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const RulePtr rule = RuleOf(RequireSite(site), request);
  // Without a rule the default limits are answered. The conditional yields a copy of the settings,
  // so nothing refers to the snapshot after it is gone.
  AnswerSettings<LimitSettings>(kLimitFields, rule ? *rule->Limits().Get() : LimitSettings(), answer);
}

// Every value must be a number the limit takes; there is no default.
void SetBandwidthLimit(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const RulePtr rule = RuleOf(RequireSite(site), request);
  // As in AddUrlData, this relies on AnswerChanged leaving the function when given false: rule is
  // dereferenced at the end.
  if (rule == nullptr) AnswerChanged(false, answer);
  // Filled completely before the rule sees it. If the last field is refused, the limits already
  // read are dropped and the rule keeps its old ones.
  LimitSettings limits;
  for (const IniSetting<LimitSettings>& row : kLimitFields) {
    // Text that is no number gives an empty optional. "500" becomes 500 and is stored if the row
    // accepts it; "abc" is refused, with the field's name as the reason.
    const std::optional<int64_t> value = NumberText(request.GetValue(row.adminField));
    if (!value || !SettingAccepts(row, *value)) throw AdminValueRefused(std::string(row.adminField));
    // The row holds a pointer to one of several member types, and visit calls the lambda with the
    // actual one, so a single loop serves all the limits.
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(limits.*member)>;
          // The constexpr test keeps the cast from being compiled for members that are not
          // integers; such members keep their defaults. The row has accepted the value before it
          // is narrowed to T.
          if constexpr (std::is_integral_v<T>) limits.*member = static_cast<T>(*value);
        },
        row.field);
  }
  // One call replaces all the limits together, so no mixture of old and new values is set.
  rule->Limits().Set(limits);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetPreservePath(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const RulePtr rule = RuleOf(RequireSite(site), request);
  // A missing rule answers "0", the same as a switched-off flag, so the client cannot tell the two
  // apart. Both branches are made strings to give the conditional one type.
  answer.SetValue(zt::preservePath, rule ? std::string(BoolText(rule->GetPreservePath())) : std::string("0"));
}

void SetPreservePath(ReverseProxy* site, const ZtData& request, ZtData& answer) {
  const RulePtr rule = RuleOf(RequireSite(site), request);
  // Here too the next line needs AnswerChanged(false, answer) to leave the function, because rule
  // is null.
  if (rule == nullptr) AnswerChanged(false, answer);
  rule->SetPreservePath(TextToBool(request.GetValue(zt::preservePath)));
  answer.SetValue(zt::result, zt::kTrue);
}

// Marked kChanged are SetUrlList and the commands that add or remove rules. Renaming with
// EditUrlData is kKept, as are the commands that change a rule's own settings or users.
constexpr SiteCommand kUrlRuleCommands[] = {
    {zt::GET_RPROXY_DOMAIN_LIST, GetDomainList, OwnFiles::kKept},
    {zt::GET_URL_LIST, GetUrlList, OwnFiles::kKept},
    {zt::SET_URL_LIST, SetUrlList, OwnFiles::kChanged},
    {zt::ADD_RPROXY_DOMAIN, AddDomain, OwnFiles::kChanged},
    {zt::DELETE_RPROXY_DOMAIN, DeleteDomain, OwnFiles::kChanged},
    {zt::ADD_URL_DATA, AddUrlData, OwnFiles::kChanged},
    {zt::EDIT_URL_DATA, EditUrlData, OwnFiles::kKept},
    {zt::REMOVE_URL_DATA, RemoveUrlData, OwnFiles::kChanged},
    {zt::GET_URL_DATA, GetUrlData, OwnFiles::kKept},
    {zt::SET_URL_DATA, SetUrlData, OwnFiles::kKept},
    {zt::AUTH_HTML_FORM, SetAuthHtmlForm, OwnFiles::kKept},
    {zt::SET_AUTH_MODE, SetAuthMode, OwnFiles::kKept},
    {zt::GET_AUTH_USER_LIST, GetAuthUserList, OwnFiles::kKept},
    {zt::ADD_AUTH_USER, AddAuthUser, OwnFiles::kKept},
    {zt::REMOVE_AUTH_USER, RemoveAuthUser, OwnFiles::kKept},
    {zt::SET_AUTH_USER_PASSWORD, SetAuthUserPassword, OwnFiles::kKept},
    {zt::EXPORT_USER_DATA, ExportUsers, OwnFiles::kKept},
    {zt::IMPORT_USER_DATA, ImportUsers, OwnFiles::kKept},
    {zt::GET_BANDWIDTH_LIMIT, GetBandwidthLimit, OwnFiles::kKept},
    {zt::SET_BANDWIDTH_LIMIT, SetBandwidthLimit, OwnFiles::kKept},
    {zt::GET_PRESERVE_PATH, GetPreservePath, OwnFiles::kKept},
    {zt::SET_PRESERVE_PATH, SetPreservePath, OwnFiles::kKept},
};

}  // namespace

// Hands out the static rows for AllSiteCommands to copy; a body missing from the table cannot be
// called by a client.
std::span<const SiteCommand> UrlRuleCommands() { return kUrlRuleCommands; }

}  // namespace ky
