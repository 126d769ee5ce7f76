// Site configuration: the back-end server administration commands and the
// back-end choice for a request's matched rule, both forwarded to the
// site's server pool.
//
// Lock order: SetServersData holds the pool's list lock while it renames
// keys in the rules (rule-list lock, then each rule's lock). Nothing here
// calls into the pool while holding the rule-list lock or a rule's lock, and
// the choice takes no lock at all: it reads the rule's target snapshots and
// the pool's server snapshot.
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

namespace {

ReverseProxyServerPool::RuleUpdater RuleUpdaterOf(ReverseProxyPermissions& site, bool updateRules) {
  if (!updateRules) return {};
  return [&site](bool redirect, const std::string& oldKey, const std::optional<std::string>& newKey) {
    site.UpdateRuleTargets(redirect, oldKey, newKey);
  };
}

// The rule's two target lists as they stand now, held for one choice.
struct RuleTargets {
  explicit RuleTargets(const ReverseProxyURLPermissions& rule)
      : Servers(rule.TargetServersSnapshot()), Redirects(rule.TargetRedirServersSnapshot()) {}
  BackEndTargets Get() const { return BackEndTargets{*Servers, *Redirects}; }

  std::shared_ptr<const std::vector<std::string>> Servers;
  std::shared_ptr<const std::vector<std::string>> Redirects;
};

}  // namespace

std::string ReverseProxyPermissions::GetServersData() const { return serverPool_->GetServersData(); }

std::string ReverseProxyPermissions::GetRedirectServersData() const { return serverPool_->GetRedirectServersData(); }

void ReverseProxyPermissions::SetServersData(std::string_view text, bool updateRules) {
  serverPool_->SetServersData(text, RuleUpdaterOf(*this, updateRules));
}

void ReverseProxyPermissions::SetRedirectServersData(std::string_view text, bool updateRules) {
  serverPool_->SetRedirectServersData(text, RuleUpdaterOf(*this, updateRules));
}

std::string ReverseProxyPermissions::GetServerSettings(std::string_view url) const {
  return serverPool_->GetServerSettings(url);
}

void ReverseProxyPermissions::SetServerSettings(std::string_view url, std::string_view optionsText) {
  serverPool_->SetServerSettings(url, optionsText);
}

bool ReverseProxyPermissions::ChooseBackEnd(const ReverseProxyURLPermissions& rule,
                                            const std::vector<std::string>& tried, BackEndChoice& choice) const {
  return serverPool_->ChooseBackEnd(RuleTargets(rule).Get(), tried, choice);
}

bool ReverseProxyPermissions::ChooseBackEndById(const ReverseProxyURLPermissions& rule,
                                                const std::vector<std::string>& tried, std::string_view id,
                                                BackEndChoice& choice) const {
  return serverPool_->ChooseBackEndById(RuleTargets(rule).Get(), tried, id, choice);
}

bool ReverseProxyPermissions::ChooseBackEndKeepingCurrent(const ReverseProxyURLPermissions& rule,
                                                          const std::vector<std::string>& tried, bool noFallback,
                                                          BackEndChoice& choice) const {
  return serverPool_->ChooseBackEndKeepingCurrent(RuleTargets(rule).Get(), tried, noFallback, choice);
}

}  // namespace ky
