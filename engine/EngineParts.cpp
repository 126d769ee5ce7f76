// The parts built into this engine: where every subsystem's factory meets,
// so the core library needs none of them.
#include "engine/admin/AdminServer.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/service/ServiceUnit.h"
#include "engine/dyndns/DynDnsInfoList.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

ServiceParts DefaultServiceParts() {
  ServiceParts parts;
  parts.createAdminServer = [] { return std::make_unique<AdminServer>(TheServerContainer); };
  parts.container.createDynDns = [](serverContainer& owner) -> std::unique_ptr<DynDnsUpdaterInterface> {
    return std::make_unique<dynDNSInfoList>(&owner);
  };
  // Made as their own classes, so the registry finds them as such.
  parts.container.createReverseProxy = [](std::string_view name) -> MadeListener<ReverseProxyInterface> {
    return std::make_unique<ReverseProxy>(std::string(name));
  };
  parts.container.createContentProxy = [](std::string_view name) -> MadeListener<ContentProxyInterface> {
    return std::make_unique<ContentProxy>(std::string(name));
  };
  return parts;
}

}  // namespace ky
