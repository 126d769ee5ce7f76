// Site configuration: which URL rule governs a request. The request path
// reads the published snapshot of the rule list and takes no lock.
#include <climits>

#include "common/KyConstants.h"
#include "common/DomainMasks.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/PercentEncoding.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kAnyScheme = "*://";

// scheme: up to and including the first "://" ("*://" without one); host:
// up to the next "/"; path: from there, with a trailing "/" ("/" alone
// when the text has no path).
void SplitRuleURL(std::string_view url, std::string& scheme, std::string& host, std::string& path) {
  std::string_view rest = url;
  const size_t p = url.find("://");
  if (p == std::string_view::npos) {
    scheme = kAnyScheme;
  } else {
    scheme = url.substr(0, p + 3);
    rest = url.substr(p + 3);
  }
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    host = rest;
    path.assign(1, '/');
  } else {
    host = rest.substr(0, slash);
    path = rest.substr(slash);
    EnsureTrailingSlash(path);
  }
}

// The path of a URL with every escape decoded once, as servers read a path
// before they pick a location: "/c%2B%2B/" is "/c++/". A URL without "%"
// is left as it is.
void DecodePathEscapes(std::string& url) {
  const size_t scheme = url.find("://");
  const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos || url.find('%', path) == std::string::npos) return;
  url.replace(path, std::string::npos, PercentDecode(std::string_view(url).substr(path)));
}

}  // namespace

void ReverseProxyPermissions::PublishRuleList() {
  RuleListSnapshot snapshot;
  snapshot.Rules.reserve(ruleList_.size());
  for (const RulePtr& rule : ruleList_) {
    std::string url = rule->GetRuleURL();
    std::string scheme, host, path;
    SplitRuleURL(url, scheme, host, path);
    // A rule's path is met however a request escapes its characters.
    std::string decodedPath = path;
    DecodePathEscapes(decodedPath);
    TMask prefix(decodedPath + "*");
    // A rule without a host is one for every host; one whose host has no
    // host form meets requests by its exact text only.
    std::string hostMask = host.empty() ? std::string("*") : HostFormOfDomainMask(host).value_or(std::string());
    snapshot.Rules.push_back(RuleListEntry{rule, std::move(url), std::move(scheme), std::move(host),
                                           std::move(hostMask), std::move(path), std::move(prefix)});
  }
  rules_.Publish(std::move(snapshot));
}

ReverseProxyPermissions::RulePtr ReverseProxyPermissions::FindURLRule(std::string_view url, bool fallback,
                                                                      std::string* matchedURL, bool exact,
                                                                      const RuleListSnapshot* list) const {
  if (list == nullptr) {
    // The thread's cached snapshot, read without touching its shared count.
    return rules_.Visit([&](const RuleListSnapshot& current) {
      return FindURLRule(url, fallback, matchedURL, exact, &current);
    });
  }
  std::string current(url);
  if (!exact) DecodePathEscapes(current);
  std::string scheme, host, path;
  for (;;) {
    RemoveTrailingSlash(current);
    SplitRuleURL(current, scheme, host, path);
    for (const RuleListEntry& entry : list->Rules) {
      const bool schemeMatches = entry.Scheme == scheme || (!exact && entry.Scheme == kAnyScheme);
      if (!schemeMatches) continue;
      const bool hostAndPathMatch = (SameText(entry.Path, path) && SameText(host, entry.Host)) ||
                                    (!exact && entry.PathPrefix.Matches(path) && MatchDomainMask(host, entry.HostMask));
      if (!hostAndPathMatch) continue;
      if (matchedURL != nullptr) *matchedURL = entry.URL;
      return entry.Rule;
    }
    if (exact) return nullptr;
    // Each step drops at least one "/", so the walk ends.
    const bool hadSlash = current.find('/') != std::string::npos;
    current = ParentPath(current);
    if (hadSlash) continue;
    if (fallback) return FindURLRule(kDefaultRuleUrl, true, matchedURL, true, list);
    return nullptr;
  }
}

ReverseProxyPermissions::RulePtr ReverseProxyPermissions::GetURLRule(std::string_view url, bool exact,
                                                                     const RuleListSnapshot* list) const {
  const std::string normalized = NormalizeUrlScheme(url);
  std::string scheme(kAnyScheme);
  std::string rest = normalized;
  const size_t p = normalized.find("://");
  if (p != std::string::npos) {
    scheme = normalized.substr(0, p + 3);
    rest = normalized.substr(p + 3);
  }
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    std::string path = rest.substr(slash);
    RemoveTrailingSlash(path);
    rest = JoinUrlPath(rest.substr(0, slash), path);
  }
  return FindURLRule(scheme + rest, false, nullptr, exact, list);
}

void ReverseProxyPermissions::ResetRuleBandwidth(uint64_t nowMilliseconds) {
  uint64_t last = lastBandwidthReset_.load(std::memory_order_relaxed);
  // 0 stands for "never": the first call always resets.
  if (last != 0 && nowMilliseconds - last < 1000) return;
  const uint64_t stamp = nowMilliseconds == 0 ? 1 : nowMilliseconds;
  if (!lastBandwidthReset_.compare_exchange_strong(last, stamp, std::memory_order_relaxed)) return;
  const std::shared_ptr<const RuleListSnapshot> list = rules_.Load();
  for (const RuleListEntry& entry : list->Rules) entry.Rule->Limits().SetBandwidthBytes(0);
}

void ReverseProxyPermissions::FlushRuleLogs() {
  const std::shared_ptr<const RuleListSnapshot> list = rules_.Load();
  for (const RuleListEntry& entry : list->Rules) entry.Rule->RuleAccessLog().FlushBufferedLines();
}

}  // namespace ky
