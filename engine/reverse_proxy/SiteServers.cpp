// Site configuration: the back-end server administration commands and the
// back-end choice for a request's matched rule, both forwarded to the
// site's server pool.
//
// Lock order: SetServersData holds the pool's list lock while it renames
// keys in the rules (rule-list lock, then each rule's lock). Nothing here
// calls into the pool while holding the rule-list lock or a rule's lock, and
// the choice takes no lock at all: it reads the rule's target lists and the
// pool's server lists through their published snapshots.
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

namespace {

ReverseProxyServerPool::RuleUpdater RuleUpdaterOf(ReverseProxyPermissions& site, bool updateRules) {
  if (!updateRules) return {};
  return [&site](bool redirect, const std::string& oldKey, const std::optional<std::string>& newKey) {
    site.UpdateRuleTargets(redirect, oldKey, newKey);
  };
}

// Runs one choice of the pool on the rule's two target lists.
template <class Choose>
bool WithTargets(const ReverseProxyURLPermissions& rule, Choose choose) {
  return rule.VisitTargets([&](const std::vector<std::string>& servers, const std::vector<std::string>& redirects) {
    return choose(BackEndTargets{servers, redirects});
  });
}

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
                                            const std::vector<std::string>& tried, BackEndChoice& choice,
                                            ServerSlot* slot) {
  return WithTargets(rule, [&](const BackEndTargets& targets) {
    return serverPool_->ChooseBackEnd(targets, tried, choice, slot);
  });
}

bool ReverseProxyPermissions::ChooseBackEndById(const ReverseProxyURLPermissions& rule,
                                                const std::vector<std::string>& tried, std::string_view id,
                                                BackEndChoice& choice, ServerSlot* slot) {
  return WithTargets(rule, [&](const BackEndTargets& targets) {
    return serverPool_->ChooseBackEndById(targets, tried, id, choice, slot);
  });
}

bool ReverseProxyPermissions::ChooseBackEndKeepingCurrent(const ReverseProxyURLPermissions& rule,
                                                          const std::vector<std::string>& tried, bool noFallback,
                                                          BackEndChoice& choice, ServerSlot* slot) {
  return WithTargets(rule, [&](const BackEndTargets& targets) {
    return serverPool_->ChooseBackEndKeepingCurrent(targets, tried, noFallback, choice, slot);
  });
}

}  // namespace ky
