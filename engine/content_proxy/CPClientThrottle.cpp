// Throttling of a content-proxy connection: the instance's per-connection
// budgets and its shared Bandwidth, read at each new client and again at
// most once a second at a request's intake, so a changed limit reaches
// pooled connections too. The accounting, the holds
// and the tick's resume are the shared connection's
// (engine/pipeline/ProxyThrottle.cpp); a tunnel holds both of its sockets.
#include "engine/content_proxy/ConnectTunnel.h"
#include "engine/content_proxy/ContentProxyClientClass.h"

namespace ky {

void ContentProxyClientClass::RefreshInstanceLimits() {
  if (!LimitsRefreshDue(&permissions_)) return;
  // The instance outlives its connections: the shared budget is not owned.
  SetTransferLimits(*permissions_.Limits().Get(),
                    std::shared_ptr<ConnectionLimits>(std::shared_ptr<void>(), &permissions_.Limits()));
}

bool ContentProxyClientClass::HoldOwnTransfer(bool held) {
  if (!tunnelOpen_ || tunnel_ == nullptr) return false;
  tunnel_->SetThrottleHold(held);
  return true;
}

}  // namespace ky
