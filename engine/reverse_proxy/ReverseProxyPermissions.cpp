// Site configuration: construction and the ordered list of URL rules.
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

#include <algorithm>

#include "common/KyConstants.h"
#include "common/TextRoutines.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The ini file keeps one line per value, so such a URL could never be saved.
bool IsStorableURL(std::string_view url) { return url.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

ReverseProxyPermissions::ReverseProxyPermissions(std::string siteName)
    : ReverseProxyPermissions(std::move(siteName), &ReverseProxyServerPool::DefaultRandom) {}

ReverseProxyPermissions::ReverseProxyPermissions(std::string siteName, ReverseProxyServerPool::RandomSource random)
    : siteName_(std::move(siteName)), serverPool_(std::make_unique<ReverseProxyServerPool>(std::move(random))) {
  // Values before the first load: the option defaults; compression off
  // until its settings are read; no servers.
}

ReverseProxyPermissions::~ReverseProxyPermissions() {
  ClearHostNameCache();
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  // Rules still held by connections outlive the site's list; they must not
  // reach back into a configuration that is gone.
  for (const RulePtr& rule : ruleList_) rule->SetOwner(nullptr);
  ruleList_.clear();
  defaultRule_.reset();
  rules_.Publish(RuleListSnapshot{});
}

ReverseProxyPermissions::RulePtr ReverseProxyPermissions::AddURLRule(std::string_view url, bool load) {
  std::string normalized = NormalizeUrlScheme(url);
  if (!IsStorableURL(normalized)) return nullptr;
  auto rule = std::make_shared<ReverseProxyURLPermissions>(siteName_, std::move(normalized));
  rule->SetOwner(this);
  // Loaded before it is published, so no request sees it half set up.
  if (load) rule->Load();
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  if (defaultRule_ == nullptr && rule->GetRuleURL() == kDefaultRuleUrl) defaultRule_ = rule;
  // The default rule stays last: a new rule goes in before it.
  auto at = std::find(ruleList_.begin(), ruleList_.end(), defaultRule_);
  ruleList_.insert(rule == defaultRule_ ? ruleList_.end() : at, rule);
  PublishRuleList();
  return rule;
}

void ReverseProxyPermissions::DeleteURLRule(std::string_view url) {
  RulePtr rule;
  {
    std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
    auto it = std::find_if(ruleList_.begin(), ruleList_.end(),
                           [&](const RulePtr& r) { return r->GetRuleURL() == url; });
    if (it == ruleList_.end() || *it == defaultRule_) return;
    rule = *it;
    ruleList_.erase(it);
    PublishRuleList();
  }
  // Outside the list lock: these take the rule's log lock and the ini lock.
  rule->RuleAccessLog().CloseLogFile();
  rule->DeleteSettings();
  // Connections that still hold the rule keep it alive until they let go.
}

ReverseProxyPermissions::RulePtr ReverseProxyPermissions::FindURLRuleByName(std::string_view url) const {
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  for (const RulePtr& rule : ruleList_) {
    if (rule->GetRuleURL() == url) return rule;
  }
  return nullptr;
}

std::vector<std::string> ReverseProxyPermissions::GetURLRuleList() const {
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  std::vector<std::string> urls;
  urls.reserve(ruleList_.size());
  for (const RulePtr& rule : ruleList_) urls.push_back(rule->GetRuleURL());
  return urls;
}

std::vector<std::string> ReverseProxyPermissions::GetURLNameList() const { return GetURLRuleList(); }

void ReverseProxyPermissions::SetURLOrder(const std::vector<std::string>& urls) {
  auto isListed = [&](const std::string& url) {
    return std::any_of(urls.begin(), urls.end(), [&](const std::string& listed) { return SameText(listed, url); });
  };

  // 1. Rules the list does not name go, last first; the default rule stays
  // whatever the list says.
  std::vector<RulePtr> doomed;
  {
    std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
    for (size_t i = ruleList_.size(); i-- > 0;) {
      if (ruleList_[i] == defaultRule_ || isListed(ruleList_[i]->GetRuleURL())) continue;
      doomed.push_back(ruleList_[i]);
      ruleList_.erase(ruleList_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    PublishRuleList();
  }
  for (const RulePtr& rule : doomed) {
    rule->RuleAccessLog().CloseLogFile();
    rule->DeleteSettings();
  }

  // 2. and 3. The listed order: each listed URL takes the first rule of
  // that URL unless it was taken already; the default rule ends the list.
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  const RulePtr defaultRule =
      std::find(ruleList_.begin(), ruleList_.end(), defaultRule_) != ruleList_.end() ? defaultRule_ : nullptr;
  std::vector<RulePtr> ordered;
  ordered.reserve(ruleList_.size());
  for (const std::string& listed : urls) {
    auto it = std::find_if(ruleList_.begin(), ruleList_.end(), [&](const RulePtr& rule) {
      return rule != defaultRule && SameText(rule->GetRuleURL(), listed);
    });
    if (it == ruleList_.end() || std::find(ordered.begin(), ordered.end(), *it) != ordered.end()) continue;
    ordered.push_back(*it);
  }
  if (defaultRule) ordered.push_back(defaultRule);
  ruleList_ = std::move(ordered);
  PublishRuleList();
}

void ReverseProxyPermissions::UpdateRuleTargets(bool redirect, const std::string& oldKey,
                                                const std::optional<std::string>& newKey) {
  std::lock_guard<std::recursive_mutex> guard(ruleListLock_);
  for (const RulePtr& rule : ruleList_) rule->ReplaceTargetKey(redirect, oldKey, newKey);
}

}  // namespace ky
