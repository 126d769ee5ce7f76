// Site configuration: the administration commands on URL rules
// (GET_URL_LIST, SET_URL_LIST, ADD_URL_DATA, EDIT_URL_DATA,
// REMOVE_URL_DATA, GET_URL_DATA, SET_URL_DATA). Every URL they receive is
// normalised first; the server container saves the site after each.
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

std::string ReverseProxyPermissions::GetURLList() const { return ToCommaText(GetURLNameList()); }

bool ReverseProxyPermissions::SetURLList(std::string_view commaText) {
  SetURLOrder(FromCommaText(commaText));
  return true;
}

bool ReverseProxyPermissions::AddURLData(std::string_view url) {
  const std::string normalized = NormalizeUrlScheme(url);
  if (FindURLRuleByName(normalized) != nullptr) return false;
  return AddURLRule(normalized, true) != nullptr;
}

bool ReverseProxyPermissions::EditURLData(std::string_view url, std::string_view newURL) {
  const std::string normalized = NormalizeUrlScheme(url);
  std::string renamed = NormalizeUrlScheme(newURL);
  if (renamed.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  // Compared as normalised ("Default" names the default rule too): the
  // default rule keeps its name, and no other rule takes it, or two rules
  // would save their settings into the one default section.
  if (IsDefaultRuleName(normalized) || IsDefaultRuleName(renamed)) return false;
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  const RulePtr rule = FindURLRuleByName(normalized);
  if (rule == nullptr) return false;
  // The settings stay in the old section until the next save writes the
  // new one; the old section is left in the file.
  rule->SetRuleURL(std::move(renamed));
  PublishRuleList();
  return true;
}

bool ReverseProxyPermissions::RemoveURLData(std::string_view url) {
  const std::string normalized = NormalizeUrlScheme(url);
  if (IsDefaultRuleName(normalized) || FindURLRuleByName(normalized) == nullptr) return false;
  DeleteURLRule(normalized);
  return true;
}

std::string ReverseProxyPermissions::GetURLData(std::string_view url) const {
  const RulePtr rule = GetURLRule(url, true);
  if (rule == nullptr) return {};
  std::vector<std::string> keys = rule->GetTargetServers();
  for (std::string& key : rule->GetTargetRedirServers()) keys.push_back(std::move(key));
  return ToCommaText(keys);
}

bool ReverseProxyPermissions::SetURLData(std::string_view url, std::string_view commaText) {
  const RulePtr rule = GetURLRule(url, true);
  if (rule == nullptr) return false;
  std::vector<std::string> targets;
  std::vector<std::string> redirects;
  for (std::string& key : FromCommaText(commaText)) {
    const bool isRedirect = key.size() >= 3 && key.compare(0, 2, "rd") == 0;
    (isRedirect ? redirects : targets).push_back(std::move(key));
  }
  rule->SetTargetServers(std::move(targets));
  rule->SetTargetRedirServers(std::move(redirects));
  return true;
}

}  // namespace ky
