// Throttling of a site connection: the budgets are its rule's (per
// connection, and the rule's shared Bandwidth of the second), read again
// when the rule changes and at most once a second. The accounting, the
// holds and the tick's resume are the shared connection's
// (engine/pipeline/ProxyThrottle.cpp).
#include "engine/reverse_proxy/ReverseProxyClientClass.h"
#include "engine/reverse_proxy/ReverseProxyThread.h"

namespace ky {

void ReverseProxyClientClass::RefreshRuleLimits() {
  if (!LimitsRefreshDue(rule_.get())) return;
  if (rule_ == nullptr) {
    ClearTransferLimits();
    return;
  }
  // The rule's limits, kept alive with the rule.
  SetTransferLimits(*rule_->Limits().Get(), std::shared_ptr<ConnectionLimits>(rule_, &rule_->Limits()));
}

}  // namespace ky
