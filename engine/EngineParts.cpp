/*
 * Fills a ServiceParts with factories that choose the concrete administration server, dynamic-DNS
 * updater and both proxy listeners; no subsystem is built here, only later when its factory is
 * called.
 */
#include "engine/EngineParts.h"

#include "engine/admin/AdminServer.h"
#include "engine/content_proxy/ContentProxy.h"
#include "engine/dyndns/DynDnsInfoList.h"
#include "engine/reverse_proxy/ReverseProxy.h"

namespace ky {

ServiceParts DefaultServiceParts() {
  ServiceParts parts;
  parts.createAdminServer = [](serverContainer& container) { return std::make_unique<AdminServer>(&container); };
  parts.container.createDynDns = [](serverContainer& owner) -> std::unique_ptr<DynDnsUpdaterInterface> {
    return std::make_unique<dynDNSInfoList>(&owner);
  };
  // Made as their own classes, so the registry finds them as such.
  parts.container.createReverseProxy = [](std::string_view name,
                                          const ListenerServices& services) -> MadeListener<ReverseProxyInterface> {
    // The name is copied into a string of its own, because the view may refer to text that ends
    // with the call.
    return std::make_unique<ReverseProxy>(std::string(name), services);
  };
  parts.container.createContentProxy = [](std::string_view name,
                                          const ListenerServices& services) -> MadeListener<ContentProxyInterface> {
    return std::make_unique<ContentProxy>(std::string(name), services);
  };
  return parts;
}

}  // namespace ky
