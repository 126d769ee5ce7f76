// Throttling of a site connection: the budgets are its rule's (per
// connection, and the rule's shared Bandwidth of the second), read again
// when the rule changes and at most once a second. The accounting, the
// holds and the tick's resume are the shared connection's
// (engine/core/ProxyThrottle.cpp).
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"

namespace ky {

namespace {
// The rule's limits and log mode are read again at most this often while
// the rule stays the same.
constexpr uint64_t kLimitsRefreshMs = 1000;
}  // namespace

void ReverseProxyClientClass::RefreshRuleLimits() {
  const uint64_t now = MonotonicMs();
  if (rule_.get() == limitsRule_ && now - limitsRefreshMs_ <= kLimitsRefreshMs) return;
  limitsRule_ = rule_.get();
  limitsRefreshMs_ = now;
  if (rule_ == nullptr) {
    ClearTransferLimits();
    httpLogMode_ = 0;
    return;
  }
  // The rule's limits, kept alive with the rule.
  SetTransferLimits(*rule_->Limits().Get(), std::shared_ptr<ConnectionLimits>(rule_, &rule_->Limits()));
  httpLogMode_ = rule_->RuleAccessLog().GetHTTPLogMode();
}

}  // namespace ky
